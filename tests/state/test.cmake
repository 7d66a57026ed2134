kvt_test(state LIBS kvt_fwcore)
