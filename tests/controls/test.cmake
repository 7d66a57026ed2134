kvt_test(controls LIBS kvt_fwui kvt_render kvt_fwcore)
