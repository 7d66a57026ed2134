# The program's own start-up, main-loop pass and teardown, and every hook record it fills walked
# member by member against the layer table.
#
# layer_table.h: the layers of cmake/layers.cmake as this build evaluated them, each unit under src/
# with its layer and each layer with the layers it may use.
get_property(_wiring_layers GLOBAL PROPERTY KVT_LAYERS)
set(_wiring_units "")
set(_wiring_deps "")
foreach(_layer ${_wiring_layers})
  get_target_property(_type ${_layer} TYPE)
  if(NOT _type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(_sources ${_layer} SOURCES)
    foreach(_source ${_sources})
      file(RELATIVE_PATH _unit ${CMAKE_SOURCE_DIR}/src ${_source})
      string(APPEND _wiring_units "    {\"${_unit}\", \"${_layer}\"},\n")
    endforeach()
  endif()
  get_property(_uses GLOBAL PROPERTY KVT_LAYER_DEPS_${_layer})
  set(_layer_uses "")
  foreach(_use ${_uses})
    if(_use IN_LIST _wiring_layers)
      string(APPEND _layer_uses " ${_use}")
    endif()
  endforeach()
  string(APPEND _wiring_deps "    {\"${_layer}\", \"${_layer_uses}\"},\n")
endforeach()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/tests/wiring/layer_table.h CONTENT
"// Made by tests/wiring/test.cmake from cmake/layers.cmake; not committed.
#pragma once
struct LayerUnit {
  const char *unit;   // path under src/
  const char *layer;  // its layer library
};
struct LayerUses {
  const char *layer;
  const char *uses;  // the layers its DEPS name, each after a space
};
constexpr LayerUnit kLayerUnits[] = {
${_wiring_units}};
constexpr LayerUses kLayerUses[] = {
${_wiring_deps}};
" @ONLY)
kvt_test(wiring LIBS kvt_wiring SERIAL)
target_include_directories(test_wiring PRIVATE ${CMAKE_BINARY_DIR}/tests/wiring)
