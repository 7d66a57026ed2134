kvt_bench(png LIBS kvt_fwcore)
