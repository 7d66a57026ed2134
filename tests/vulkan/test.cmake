kvt_test(vulkan LIBS kvt_render SERIAL TIMEOUT 300)
# The host's validation layer, loaded beneath Wine's Vulkan bridge when it is installed; CPU
# devices (lavapipe, the only one on the build machines) count as cards here.
set_tests_properties(vulkan PROPERTIES ENVIRONMENT "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation;NEL_VK_CPU=1")
# core_free_test.cpp counts buffers freed twice through these wrappers.
target_link_options(test_vulkan PRIVATE -Wl,--wrap=free -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=realloc)
