# The launcher's manual: docs/manual copied into the output tree.
file(GLOB_RECURSE _manual_files CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/docs/manual ${CMAKE_SOURCE_DIR}/docs/manual/*)
set(_manual_outputs "")
foreach(f ${_manual_files})
  set(dst ${KVT_ROOT}/docs/manual/${f})
  add_custom_command(OUTPUT ${dst}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_SOURCE_DIR}/docs/manual/${f} ${dst}
    DEPENDS ${CMAKE_SOURCE_DIR}/docs/manual/${f} COMMENT "Manual ${f}")
  list(APPEND _manual_outputs ${dst})
endforeach()
add_custom_target(kvt_manual ALL DEPENDS ${_manual_outputs})
