kvt_bench(manual LIBS kvt_lcore kvt_fwui kvt_render kvt_fwcore)
add_dependencies(bench_manual kvt_manual)
