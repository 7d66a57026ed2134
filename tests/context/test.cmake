kvt_test(context LIBS kvt_fwui kvt_render kvt_fwcore SERIAL)
add_dependencies(test_context kvt_fonts)
