# Pictures that the launcher reads beside its program folder ("%s/../res/..."): the backdrop mark
# and the top bar's community icon.
set(_picture_outputs "")
foreach(rel kvt_vector.svg icons/discord.svg)
  set(src ${CMAKE_SOURCE_DIR}/res/${rel})
  set(dst ${KVT_ROOT}/res/${rel})
  add_custom_command(OUTPUT ${dst}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${src} ${dst}
    DEPENDS ${src} COMMENT "Picture res/${rel}")
  list(APPEND _picture_outputs ${dst})
endforeach()
add_custom_target(kvt_pictures ALL DEPENDS ${_picture_outputs})
