kvt_bench(forum LIBS kvt_pages)
