kvt_bench(arjcab LIBS kvt_installer)
