kvt_bench(home LIBS kvt_pages)
