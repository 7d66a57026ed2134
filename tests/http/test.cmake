kvt_test(http LIBS kvt_fwcore TIMEOUT 180)
