kvt_test(skin LIBS kvt_fwui kvt_render kvt_fwcore)
