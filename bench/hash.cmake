if(KVT_ZLIB_A)
  kvt_bench(hash LIBS kvt_fwcore kvt_dep_sodium ${KVT_ZLIB_A})
  target_include_directories(bench_hash PRIVATE /usr/${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32/include)
endif()
