kvt_test(results LIBS kvt_lcore HUB TIMEOUT 180)
