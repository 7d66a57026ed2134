kvt_bench(page_frames LIBS kvt_wiring)
