kvt_bench(pages LIBS kvt_wiring)
