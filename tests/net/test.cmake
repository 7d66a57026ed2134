kvt_test(net LIBS kvt_net TIMEOUT 180)
