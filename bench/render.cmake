kvt_bench(render LIBS kvt_render)
