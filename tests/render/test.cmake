kvt_test(render LIBS kvt_render psapi SERIAL)
# CPU devices (lavapipe, the only one on the build machines) count as cards here.
set_tests_properties(render PROPERTIES ENVIRONMENT "NEL_VK_CPU=1")
