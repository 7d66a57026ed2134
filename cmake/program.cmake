# The launcher program, in the install-root-shaped output tree.
add_library(kvt_manifest OBJECT ${CMAKE_SOURCE_DIR}/res/manifest.rc)
set_source_files_properties(${CMAKE_SOURCE_DIR}/res/manifest.rc PROPERTIES
  OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/res/kvt-morvi.manifest)
target_include_directories(kvt_manifest PRIVATE ${CMAKE_SOURCE_DIR}/res)

add_executable(kvt-morvi ${CMAKE_SOURCE_DIR}/src/main.cpp $<TARGET_OBJECTS:kvt_manifest>)
target_link_libraries(kvt-morvi PRIVATE kvt_pages)
target_compile_definitions(kvt-morvi PRIVATE KVT_VERSION_TEXT="${KVT_VERSION_TEXT}")
target_link_options(kvt-morvi PRIVATE -mwindows)
set_target_properties(kvt-morvi PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KVT_ROOT}/bin)

# Run-time assets copied into the output tree by their own units.
file(GLOB kvt_asset_units CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/assets/*.cmake)
foreach(unit ${kvt_asset_units})
  include(${unit})
endforeach()

# Benchmarks: built on request (scripts/bench.sh), never by the tests.
file(GLOB kvt_bench_units CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cmake)
foreach(unit ${kvt_bench_units})
  include(${unit})
endforeach()
