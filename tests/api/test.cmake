kvt_test(api LIBS kvt_lcore TIMEOUT 180)
