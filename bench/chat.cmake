kvt_bench(chat LIBS kvt_net)
