kvt_bench(json LIBS kvt_lcore)
