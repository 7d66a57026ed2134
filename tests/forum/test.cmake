kvt_test(forum LIBS kvt_lcore HUB TIMEOUT 180)
