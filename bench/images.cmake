kvt_bench(images LIBS kvt_lcore)
