kvt_test(arjcab LIBS kvt_installer)
# Archives made by Debian's archivers (with what they extract themselves) and hand-built cases.
set(_arjcab_fixtures ${KVT_TEST_DIR}/arjcab-fixtures)
add_custom_command(OUTPUT ${_arjcab_fixtures}/done
  COMMAND bash ${CMAKE_SOURCE_DIR}/tests/arjcab/make_fixtures.sh ${_arjcab_fixtures}
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/arjcab/make_fixtures.sh ${CMAKE_SOURCE_DIR}/tests/arjcab/make_fixtures.py
          ${CMAKE_SOURCE_DIR}/tests/arjcab/lzx_encode.py
  VERBATIM)
add_custom_target(arjcab_fixtures DEPENDS ${_arjcab_fixtures}/done)
add_dependencies(test_arjcab arjcab_fixtures)
