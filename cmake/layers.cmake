# Static libraries by layer. Each lower layer may use only the layers listed after DEPS.
# A source belongs to a layer by its path; launcher modules in src/ are listed by stem.
#
#   framework core   subsystem 1       (nothing of ours)
#   renderer         subsystem 6       (framework core)
#   framework UI     subsystems 7 8 9  (renderer, framework core)
#   surface          subsystem 12      (framework core)
#   launcher core    subsystem 2       (framework)
#   codecs           src/codec         (framework core: hashes only)
#   installer        subsystem 3       (codecs, launcher core, framework)
#   game runner      subsystem 5       (installer, launcher core, framework)
#   net              subsystem 11      (launcher core, game runner, framework)
#   pages            subsystem 10      (everything) and main

set(KVT_SRC ${CMAKE_SOURCE_DIR}/src)

# Launcher modules in src/ by layer (file stems). Add a stem here when adding a file to src/.
set(KVT_LCORE_STEMS   plat ui_texts library catalog update account sync images documents json api files endpoints
                      files_list catalog_merge update_helper removal history launcher pump sync_sections
                      drafts join_signal results doc_rows chat_start sha512 prefs forum_data profile net_shared)
set(KVT_INSTALL_STEMS install install_plan install_extract install_finish startfile install_win
                      rar sevenzip arj archive_zip cab archive wine sound setup_native)
set(KVT_RUNNER_STEMS  play play_win play_wine_win play_dos play_sound play_capture game_window screenshot
                      overlay play_hooks game_start)
set(KVT_NET_STEMS     chat stun net net_host net_guest chat_window)
set(KVT_PAGES_STEMS   ui backdrop prefs_window home selaa forum pages gallery downloads signin remove cards facts docpage play_end
                      game_page game_actions
                      editors shots update_window
                      home_page selaa_page library_list webview)

function(kvt_stem_sources out)
  set(files "")
  foreach(s ${ARGN})
    if(EXISTS ${KVT_SRC}/${s}.cpp)
      list(APPEND files ${KVT_SRC}/${s}.cpp)
    endif()
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# Every src/*.cpp must belong to a layer.
file(GLOB _top_sources CONFIGURE_DEPENDS ${KVT_SRC}/*.cpp)
foreach(f ${_top_sources})
  get_filename_component(stem ${f} NAME_WE)
  if(NOT stem IN_LIST KVT_LCORE_STEMS AND NOT stem IN_LIST KVT_INSTALL_STEMS AND NOT stem IN_LIST KVT_RUNNER_STEMS
     AND NOT stem IN_LIST KVT_NET_STEMS AND NOT stem IN_LIST KVT_PAGES_STEMS AND NOT stem STREQUAL "main"
     AND NOT stem STREQUAL "nelvo")
    message(FATAL_ERROR "src/${stem}.cpp belongs to no layer: add its stem in cmake/layers.cmake")
  endif()
endforeach()

# A layer library; an empty layer is an interface target so that users can link it already.
function(kvt_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS" ${ARGN})
  if(L_SOURCES)
    add_library(${name} STATIC ${L_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${L_DEPS})
    target_compile_definitions(${name} PRIVATE KVT_VERSION_TEXT="${KVT_VERSION_TEXT}")
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${L_DEPS})
  endif()
endfunction()

file(GLOB _fwcore CONFIGURE_DEPENDS ${KVT_SRC}/core/*.cpp ${KVT_SRC}/app/*.cpp ${KVT_SRC}/asset/*.cpp)
list(REMOVE_ITEM _fwcore ${KVT_SRC}/core/textbuffer.cpp ${KVT_SRC}/app/window_mgr.cpp)
foreach(f ${KVT_SRC}/controls/image.cpp ${KVT_SRC}/ui/file_dialog.cpp)
  if(EXISTS ${f})
    list(APPEND _fwcore ${f})
  endif()
endforeach()
kvt_layer(kvt_fwcore SOURCES ${_fwcore}
  DEPS kvt_dep_stb kvt_dep_webp kvt_dep_lz4 winhttp ws2_32 iphlpapi bcrypt crypt32 gdi32 user32 winmm shell32 ole32 uuid comdlg32 shlwapi dwmapi imm32)

file(GLOB _render CONFIGURE_DEPENDS ${KVT_SRC}/gpu/*.cpp ${KVT_SRC}/vk/*.cpp)
kvt_layer(kvt_render SOURCES ${_render} DEPS kvt_fwcore kvt_dep_vulkan)

file(GLOB _fwui CONFIGURE_DEPENDS ${KVT_SRC}/ui/*.cpp ${KVT_SRC}/controls/*.cpp)
list(REMOVE_ITEM _fwui ${KVT_SRC}/ui/file_dialog.cpp ${KVT_SRC}/controls/image.cpp)
foreach(f ${KVT_SRC}/core/textbuffer.cpp ${KVT_SRC}/app/window_mgr.cpp ${KVT_SRC}/nelvo.cpp)
  if(EXISTS ${f})
    list(APPEND _fwui ${f})
  endif()
endforeach()
kvt_layer(kvt_fwui SOURCES ${_fwui} DEPS kvt_render kvt_fwcore)

file(GLOB _surface CONFIGURE_DEPENDS ${KVT_SRC}/surface/*.cpp)
kvt_layer(kvt_surface SOURCES ${_surface} DEPS kvt_fwcore)

kvt_stem_sources(_lcore ${KVT_LCORE_STEMS})
kvt_layer(kvt_lcore SOURCES ${_lcore} DEPS kvt_fwui kvt_render kvt_fwcore kvt_dep_sodium kvt_dep_lz4)

# Sources built at -O3 instead of the -O2 of cmake/common.cmake: inner loops measured faster
# there (the LZMA decoder, the software rasteriser's pixel loops).
set(KVT_HOT_SOURCES ${KVT_SRC}/codec/lzma.cpp ${KVT_SRC}/gpu/soft_raster.cpp)
set_source_files_properties(${KVT_HOT_SOURCES} PROPERTIES COMPILE_OPTIONS -O3)

# The pure decoders behind the archive readers; they use the framework core's hashes and nothing else.
file(GLOB _codec CONFIGURE_DEPENDS ${KVT_SRC}/codec/*.cpp)
kvt_layer(kvt_codec SOURCES ${_codec} DEPS kvt_fwcore)

kvt_stem_sources(_inst ${KVT_INSTALL_STEMS})
kvt_layer(kvt_installer SOURCES ${_inst} DEPS kvt_codec kvt_lcore)

kvt_stem_sources(_run ${KVT_RUNNER_STEMS})
kvt_layer(kvt_runner SOURCES ${_run} DEPS kvt_installer kvt_lcore)

kvt_stem_sources(_net ${KVT_NET_STEMS})
kvt_layer(kvt_net SOURCES ${_net} DEPS kvt_runner kvt_lcore kvt_dep_sodium)

kvt_stem_sources(_pages ${KVT_PAGES_STEMS})
kvt_layer(kvt_pages SOURCES ${_pages} DEPS kvt_net kvt_runner kvt_installer kvt_lcore kvt_fwui kvt_surface)
