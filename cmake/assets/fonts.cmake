# Fonts: the embedded Latin-1 fallback font (a subset made at build time, compiled into the
# Uses Debian's /usr/bin/python3, which has python3-fonttools.
# framework UI library) and the run-time font files of the themes, copied into the output tree.
set(KVT_FALLBACK_FONT_SRC /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)
set(_embedded ${CMAKE_BINARY_DIR}/generated/embedded_font.cpp)
add_custom_command(OUTPUT ${_embedded}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/scripts/embed-font.py ${KVT_FALLBACK_FONT_SRC} ${_embedded}
  DEPENDS ${CMAKE_SOURCE_DIR}/scripts/embed-font.py ${KVT_FALLBACK_FONT_SRC}
  COMMENT "Embedding the Latin-1 fallback font")
target_sources(kvt_fwui PRIVATE ${_embedded})

set(_npm ${KVT_DEPS_CACHE}/npm-fonts/node_modules)
# name in the theme folder | source file
set(KVT_THEME_FONTS
  "Inter-Regular.ttf|/usr/share/fonts/opentype/inter/Inter-Regular.otf"
  "Inter-SemiBold.ttf|/usr/share/fonts/opentype/inter/Inter-SemiBold.otf"
  "Inter-Bold.ttf|/usr/share/fonts/opentype/inter/Inter-Bold.otf"
  "DejaVuSans.ttf|/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
  "DejaVuSansMono.ttf|/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
  "Oswald-Regular.ttf|${_npm}/@expo-google-fonts/oswald/400Regular/Oswald_400Regular.ttf"
  "Oswald-Medium.ttf|${_npm}/@expo-google-fonts/oswald/500Medium/Oswald_500Medium.ttf"
  "Oswald-SemiBold.ttf|${_npm}/@expo-google-fonts/oswald/600SemiBold/Oswald_600SemiBold.ttf"
  "Oswald-Bold.ttf|${_npm}/@expo-google-fonts/oswald/700Bold/Oswald_700Bold.ttf"
  "Phosphor.ttf|${_npm}/@phosphor-icons/web/src/regular/Phosphor.ttf")
set(_font_outputs "")
foreach(theme default velvet2)
  foreach(entry ${KVT_THEME_FONTS})
    string(REPLACE "|" ";" pair "${entry}")
    list(GET pair 0 name)
    list(GET pair 1 src)
    kvt_copy_asset(_font_outputs ${src} ${KVT_ROOT}/bin/themes/${theme}/fonts/${name} "Font ${theme}/${name}")
  endforeach()
endforeach()
add_custom_target(kvt_fonts ALL DEPENDS ${_font_outputs})
