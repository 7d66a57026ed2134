kvt_bench(forum LIBS kvt_wiring)
