kvt_test(image LIBS kvt_fwcore)
