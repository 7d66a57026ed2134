kvt_bench(controls LIBS kvt_fwui kvt_render kvt_fwcore)
