kvt_bench(idle LIBS kvt_lcore psapi)
add_dependencies(bench_idle kvt-morvi)
