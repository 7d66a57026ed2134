kvt_test(theme LIBS kvt_fwui kvt_render kvt_fwcore)
