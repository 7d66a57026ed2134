kvt_test(docrows LIBS kvt_lcore TIMEOUT 60)
