kvt_test(render LIBS kvt_render psapi SERIAL)
