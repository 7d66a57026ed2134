kvt_test(profile LIBS kvt_lcore TIMEOUT 120)
