kvt_test(catalog LIBS kvt_lcore)
