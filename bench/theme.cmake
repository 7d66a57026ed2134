kvt_bench(theme LIBS kvt_fwui kvt_render kvt_fwcore)
