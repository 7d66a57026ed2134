# Theme files: copied from res/themes into the output tree beside the program.
set(_theme_outputs "")
foreach(theme velvet2)
  kvt_copy_asset(_theme_outputs ${CMAKE_SOURCE_DIR}/res/themes/${theme}/theme.toml
                 ${KVT_ROOT}/bin/themes/${theme}/theme.toml "Theme ${theme}/theme.toml")
endforeach()
add_custom_target(kvt_themes ALL DEPENDS ${_theme_outputs})
