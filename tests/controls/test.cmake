kvt_test(controls LIBS kvt_fwui kvt_render kvt_fwcore SERIAL)
add_dependencies(test_controls kvt_fonts)
