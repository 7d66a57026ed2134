kvt_test(library LIBS kvt_lcore)
