kvt_test(account LIBS kvt_lcore TIMEOUT 180)
