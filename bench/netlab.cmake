kvt_bench(netlab LIBS kvt_net)
