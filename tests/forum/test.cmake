kvt_test(forum LIBS kvt_lcore TIMEOUT 180)
