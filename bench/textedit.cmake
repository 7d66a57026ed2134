kvt_bench(textedit LIBS kvt_fwui kvt_render kvt_fwcore)
add_dependencies(bench_textedit kvt_fonts)
