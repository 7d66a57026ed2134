# Pictures that the launcher reads beside its program folder ("%s/../res/..."): the backdrop mark
# and the top bar's community icon.
set(_picture_outputs "")
foreach(rel kvt_vector.svg icons/discord.svg)
  kvt_copy_asset(_picture_outputs ${CMAKE_SOURCE_DIR}/res/${rel} ${KVT_ROOT}/res/${rel} "Picture res/${rel}")
endforeach()
add_custom_target(kvt_pictures ALL DEPENDS ${_picture_outputs})
