kvt_test(surface LIBS kvt_surface)
