kvt_test(program LIBS kvt_lcore SERIAL TIMEOUT 900)
add_dependencies(test_program kvt-morvi)
add_dependencies(test_program standins_windows)
add_dependencies(test_program net_host_demo)
# The build's own key pair (cmake/release_key.cmake): the update test signs its release with its seed.
target_include_directories(test_program PRIVATE ${KVT_TEST_KEY_DIR})
