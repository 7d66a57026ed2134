kvt_bench(net_tiles LIBS kvt_net)
