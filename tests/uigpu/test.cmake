kvt_test(uigpu LIBS kvt_fwui kvt_render kvt_fwcore SERIAL TIMEOUT 300)
add_dependencies(test_uigpu kvt_fonts)
