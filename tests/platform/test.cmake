kvt_test(platform LIBS kvt_fwcore SERIAL)
