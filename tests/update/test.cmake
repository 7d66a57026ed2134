kvt_test(update LIBS kvt_lcore TIMEOUT 120)
# The build's own key pair (cmake/release_key.cmake): the tests sign their manifests with its seed.
target_include_directories(test_update PRIVATE ${KVT_TEST_KEY_DIR})
