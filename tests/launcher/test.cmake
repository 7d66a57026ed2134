kvt_test(launcher LIBS kvt_lcore TIMEOUT 180)
