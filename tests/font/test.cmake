kvt_test(font LIBS kvt_fwui kvt_render kvt_fwcore)
add_dependencies(test_font kvt_fonts)
