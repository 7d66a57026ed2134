# The launcher program, in the install-root-shaped output tree.
add_library(kvt_manifest OBJECT ${CMAKE_SOURCE_DIR}/res/manifest.rc)
set_source_files_properties(${CMAKE_SOURCE_DIR}/res/manifest.rc PROPERTIES
  OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/res/kvt-morvi.manifest)
target_include_directories(kvt_manifest PRIVATE ${CMAKE_SOURCE_DIR}/res)

add_executable(kvt-morvi ${CMAKE_SOURCE_DIR}/src/main.cpp $<TARGET_OBJECTS:kvt_manifest>)
target_link_libraries(kvt-morvi PRIVATE kvt_wiring)
target_link_options(kvt-morvi PRIVATE -mwindows)
set_target_properties(kvt-morvi PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KVT_ROOT}/bin)

# Run-time assets copied into the output tree by their own units.
# kvt_copy_asset(OUTPUTS SRC DST COMMENT): SRC copied to DST whenever it changes; DST appended to
# the list variable named OUTPUTS (for the unit's custom target).
function(kvt_copy_asset outputs src dst comment)
  add_custom_command(OUTPUT ${dst}
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${src} ${dst}
    DEPENDS ${src} COMMENT "${comment}")
  list(APPEND ${outputs} ${dst})
  set(${outputs} ${${outputs}} PARENT_SCOPE)
endfunction()
file(GLOB kvt_asset_units CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/assets/*.cmake)
foreach(unit ${kvt_asset_units})
  include(${unit})
endforeach()

# Benchmarks: built on request (scripts/bench.sh builds the target kvt_benches), never by the tests.
# kvt_bench(NAME LIBS libs... [SOURCES files...]); sources default to bench/NAME*.cpp.
add_custom_target(kvt_benches)
function(kvt_bench name)
  cmake_parse_arguments(B "" "" "LIBS;SOURCES" ${ARGN})
  if(NOT B_SOURCES)
    file(GLOB B_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/${name}*.cpp)
  endif()
  add_executable(bench_${name} EXCLUDE_FROM_ALL ${B_SOURCES} $<TARGET_OBJECTS:kvt_manifest>)
  target_link_libraries(bench_${name} PRIVATE ${B_LIBS})
  target_include_directories(bench_${name} PRIVATE ${CMAKE_SOURCE_DIR}/bench)
  target_compile_definitions(bench_${name} PRIVATE
    KVT_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KVT_ROOT_DIR="${KVT_ROOT}" KVT_DEPS_CACHE="${KVT_DEPS_CACHE}")
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
  add_dependencies(kvt_benches bench_${name})
endfunction()
file(GLOB kvt_bench_units CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/*.cmake)
foreach(unit ${kvt_bench_units})
  include(${unit})
endforeach()
