# Theme files: copied from res/themes into the output tree beside the program.
set(_theme_outputs "")
foreach(theme velvet2)
  set(src ${CMAKE_SOURCE_DIR}/res/themes/${theme}/theme.toml)
  set(dst ${KVT_ROOT}/bin/themes/${theme}/theme.toml)
  add_custom_command(OUTPUT ${dst}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${src} ${dst}
    DEPENDS ${src} COMMENT "Theme ${theme}/theme.toml")
  list(APPEND _theme_outputs ${dst})
endforeach()
add_custom_target(kvt_themes ALL DEPENDS ${_theme_outputs})
