kvt_test(program LIBS kvt_lcore SERIAL TIMEOUT 900)
add_dependencies(test_program kvt-morvi)
add_dependencies(test_program standins_windows)
