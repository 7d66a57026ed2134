# Static libraries by layer. Each lower layer may use only the layers listed after DEPS.
# A source belongs to a layer by its folder.
#
#   framework core   subsystem 1       (nothing of ours)
#   renderer         subsystem 6       (framework core)
#   framework UI     subsystems 7 8 9  (renderer, framework core)
#   surface          src/surface       (renderer, framework core)
#   launcher core    src/launcher      (framework)
#   codecs           src/codec         (framework core: hashes only)
#   installer        src/install       (codecs, launcher core, framework)
#   game runner      src/runner        (installer, launcher core, framework)
#   net              src/net           (launcher core, game runner, framework)
#   pages            src/pages         (everything)
#   wiring           src/wiring.cpp (everything): fills every hook record, and the
#                    program's start-up, main-loop pass and teardown; main sits on it

set(KVT_SRC ${CMAKE_SOURCE_DIR}/src)

# Launcher modules live in one folder per layer; main.cpp, wiring.cpp and nelvo.cpp stay in src/.
file(GLOB _top_sources CONFIGURE_DEPENDS ${KVT_SRC}/*.cpp)
foreach(f ${_top_sources})
  get_filename_component(stem ${f} NAME_WE)
  if(NOT stem STREQUAL "main" AND NOT stem STREQUAL "wiring" AND NOT stem STREQUAL "nelvo")
    message(FATAL_ERROR "src/${stem}.cpp belongs to no layer: move it into its layer's folder (launcher, install, runner, net, pages)")
  endif()
endforeach()

# A layer library; an empty layer is an interface target so that users can link it already. Each
# layer's name and its DEPS are kept in the global properties KVT_LAYERS and KVT_LAYER_DEPS_<name>.
function(kvt_layer name)
  cmake_parse_arguments(L "" "" "SOURCES;DEPS" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY KVT_LAYERS ${name})
  set_property(GLOBAL PROPERTY KVT_LAYER_DEPS_${name} ${L_DEPS})
  if(L_SOURCES)
    add_library(${name} STATIC ${L_SOURCES})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${L_DEPS})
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
  DEPS kvt_dep_stb kvt_dep_webp kvt_dep_lz4 kvt_dep_deflate winhttp ws2_32 iphlpapi bcrypt crypt32 gdi32 user32 winmm shell32 ole32 uuid comdlg32 shlwapi dwmapi imm32)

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
kvt_layer(kvt_surface SOURCES ${_surface} DEPS kvt_render kvt_fwcore)

file(GLOB _lcore CONFIGURE_DEPENDS ${KVT_SRC}/launcher/*.cpp)
kvt_layer(kvt_lcore SOURCES ${_lcore} DEPS kvt_fwui kvt_render kvt_fwcore kvt_dep_sodium kvt_dep_lz4)

# Sources built at -O3 instead of the -O2 of cmake/common.cmake: inner loops measured faster
# there (the LZMA decoder, the software rasteriser's pixel loops).
set(KVT_HOT_SOURCES ${KVT_SRC}/codec/lzma.cpp ${KVT_SRC}/gpu/soft_raster.cpp ${KVT_SRC}/surface/nodes.cpp)
set_source_files_properties(${KVT_HOT_SOURCES} PROPERTIES COMPILE_OPTIONS -O3)
# The AVX2 noise kernel: its bits must equal the plain kernel's, so no product and sum fused.
set_source_files_properties(${KVT_SRC}/surface/noise_avx2.cpp PROPERTIES COMPILE_OPTIONS "-O3;-ffp-contract=off")

# The pure decoders behind the archive readers; they use the framework core's hashes and nothing else.
file(GLOB _codec CONFIGURE_DEPENDS ${KVT_SRC}/codec/*.cpp)
kvt_layer(kvt_codec SOURCES ${_codec} DEPS kvt_fwcore)

file(GLOB _inst CONFIGURE_DEPENDS ${KVT_SRC}/install/*.cpp)
kvt_layer(kvt_installer SOURCES ${_inst} DEPS kvt_codec kvt_lcore)

file(GLOB _run CONFIGURE_DEPENDS ${KVT_SRC}/runner/*.cpp)
kvt_layer(kvt_runner SOURCES ${_run} DEPS kvt_installer kvt_lcore)

file(GLOB _net CONFIGURE_DEPENDS ${KVT_SRC}/net/*.cpp)
kvt_layer(kvt_net SOURCES ${_net} DEPS kvt_runner kvt_lcore kvt_dep_sodium)

file(GLOB _pages CONFIGURE_DEPENDS ${KVT_SRC}/pages/*.cpp)
kvt_layer(kvt_pages SOURCES ${_pages} DEPS kvt_net kvt_runner kvt_installer kvt_lcore kvt_fwui kvt_surface)

# Above every layer, like main: the one unit that fills the hook records, and the program's
# start-up, main-loop pass and teardown over it; the program links it, and so do the tests that
# start the program's wiring.
kvt_layer(kvt_wiring SOURCES ${KVT_SRC}/wiring.cpp DEPS kvt_pages)
