kvt_test(program LIBS kvt_fwcore)
add_dependencies(test_program kvt-morvi)
