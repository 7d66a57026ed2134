# 7z reader against `7z x` on the same archives (LZMA, LZMA2, BCJ2), made into the build folder.
set(_szb ${CMAKE_BINARY_DIR}/bench/sevenzip_data)
add_custom_command(OUTPUT ${_szb}/done.stamp
  COMMAND bash ${CMAKE_SOURCE_DIR}/bench/make_7z_bench.sh ${_szb}
  DEPENDS ${CMAKE_SOURCE_DIR}/bench/make_7z_bench.sh
  COMMENT "Making the 7z benchmark archives" VERBATIM)
add_custom_target(bench_sevenzip_data DEPENDS ${_szb}/done.stamp)
kvt_bench(sevenzip LIBS kvt_installer)
add_dependencies(bench_sevenzip bench_sevenzip_data)
target_compile_definitions(bench_sevenzip PRIVATE KVT_SEVENZIP_BENCH_DATA="${_szb}")
