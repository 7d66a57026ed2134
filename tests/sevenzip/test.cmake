# 7z reader: fixtures made by tests/fixtures/make_7z.sh into the build folder at build time.
set(_szfx ${KVT_TEST_DIR}/sevenzip_fixtures)
add_custom_command(OUTPUT ${_szfx}/done.stamp
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/fixtures/make_7z.sh ${_szfx} ${KVT_DEPS_CACHE}/samples/libarchive
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/fixtures/make_7z.sh
  COMMENT "Making the 7z fixtures" VERBATIM)
add_custom_target(sevenzip_fixtures DEPENDS ${_szfx}/done.stamp)

file(GLOB _szsrc CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/sevenzip/*.cpp)
kvt_test(sevenzip LIBS kvt_installer SOURCES ${_szsrc} TIMEOUT 300)
add_dependencies(test_sevenzip sevenzip_fixtures)
target_compile_definitions(test_sevenzip PRIVATE KVT_SEVENZIP_FIXTURES="${_szfx}")
