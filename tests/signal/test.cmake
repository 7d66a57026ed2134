kvt_test(signal LIBS kvt_lcore HUB TIMEOUT 120)
