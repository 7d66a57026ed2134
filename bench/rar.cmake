kvt_bench(rar LIBS kvt_installer)
target_compile_definitions(bench_rar PRIVATE KVT_DEPS_CACHE="${KVT_DEPS_CACHE}")
