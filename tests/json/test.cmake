kvt_test(json LIBS kvt_lcore)
