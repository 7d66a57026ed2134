kvt_test(zip LIBS kvt_fwcore)
# Archives made by Python's zipfile for the reader to open.
set(_zip_fixtures ${KVT_TEST_DIR}/zip-fixtures)
add_custom_command(OUTPUT ${_zip_fixtures}/python.zip ${_zip_fixtures}/streamed.zip
  COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/zip/make_fixtures.py ${_zip_fixtures}
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/zip/make_fixtures.py VERBATIM)
add_custom_target(zip_fixtures DEPENDS ${_zip_fixtures}/python.zip ${_zip_fixtures}/streamed.zip)
add_dependencies(test_zip zip_fixtures)
