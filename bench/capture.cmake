kvt_bench(capture LIBS kvt_runner)
