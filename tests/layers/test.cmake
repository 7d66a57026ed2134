# The layer rule of cmake/layers.cmake checked over src/, and the checker on generated trees.
add_test(NAME layers COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/layers/layer_check.py ${CMAKE_SOURCE_DIR})
add_test(NAME layers_selftest COMMAND python3 ${CMAKE_SOURCE_DIR}/tests/layers/layer_check.py --self-test)
