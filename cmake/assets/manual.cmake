# The launcher's manual: docs/manual copied into the output tree.
file(GLOB_RECURSE _manual_files CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/docs/manual ${CMAKE_SOURCE_DIR}/docs/manual/*)
set(_manual_outputs "")
foreach(f ${_manual_files})
  kvt_copy_asset(_manual_outputs ${CMAKE_SOURCE_DIR}/docs/manual/${f} ${KVT_ROOT}/docs/manual/${f} "Manual ${f}")
endforeach()
add_custom_target(kvt_manual ALL DEPENDS ${_manual_outputs})
