kvt_test(textedit LIBS kvt_fwui kvt_render kvt_fwcore SERIAL)
add_dependencies(test_textedit kvt_fonts)
