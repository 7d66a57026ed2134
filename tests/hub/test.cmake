add_test(NAME hub COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/hub/hub_test.py)
