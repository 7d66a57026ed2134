kvt_bench(catalog LIBS kvt_lcore)
