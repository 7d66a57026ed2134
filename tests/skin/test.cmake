kvt_test(skin LIBS kvt_fwui kvt_render kvt_fwcore)
add_dependencies(test_skin kvt_fonts)
