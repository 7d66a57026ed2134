kvt_test(vulkan LIBS kvt_render SERIAL TIMEOUT 300)
