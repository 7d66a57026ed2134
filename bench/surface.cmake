kvt_bench(surface LIBS kvt_surface)
