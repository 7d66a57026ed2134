kvt_test(undo LIBS kvt_fwcore)
