kvt_bench(font LIBS kvt_fwui kvt_render kvt_fwcore)
add_dependencies(bench_font kvt_fonts)
