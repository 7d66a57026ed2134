kvt_bench(svg LIBS kvt_fwcore)
