kvt_test(manual LIBS kvt_fwui kvt_render kvt_fwcore SERIAL)
add_dependencies(test_manual kvt_fonts kvt_manual)
