kvt_test(uigpu LIBS kvt_fwui kvt_render kvt_fwcore SERIAL TIMEOUT 300)
add_dependencies(test_uigpu kvt_fonts)
# CPU devices (lavapipe, the only one on the build machines) count as cards here.
set_tests_properties(uigpu PROPERTIES ENVIRONMENT "NEL_VK_CPU=1")
