add_test(NAME version COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/version/version_test.py
         ${CMAKE_COMMAND} ${CMAKE_SOURCE_DIR}/cmake/version.cmake ${CMAKE_BINARY_DIR}/version.txt ${CMAKE_SOURCE_DIR})
