kvt_test(documents LIBS kvt_lcore)
