kvt_bench(startup LIBS kvt_lcore)
add_dependencies(bench_startup kvt-morvi)
