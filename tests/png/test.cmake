kvt_test(png LIBS kvt_fwcore)
