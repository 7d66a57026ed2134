kvt_test(files LIBS kvt_lcore)
