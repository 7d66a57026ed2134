kvt_test(runner LIBS kvt_runner HUB SERIAL TIMEOUT 300)
add_dependencies(test_runner standin_dosbox)
add_dependencies(test_runner standins_windows)
