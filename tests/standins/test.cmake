# The stand-in dosbox.exe and the placeholder runtime files, installed into the "res" folder
# beside the program's and the tests' folders (the runner looks in "%s/../res").
add_executable(standin_dosbox ${CMAKE_SOURCE_DIR}/tests/standins/dosbox_standin.cpp)
target_link_libraries(standin_dosbox PRIVATE gdi32 user32)
target_link_options(standin_dosbox PRIVATE -static -mwindows)
set_target_properties(standin_dosbox PROPERTIES OUTPUT_NAME dosbox RUNTIME_OUTPUT_DIRECTORY
                      ${CMAKE_BINARY_DIR}/res/dosbox-staging)
add_custom_command(TARGET standin_dosbox POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${KVT_ROOT}/res/dosbox-staging ${KVT_ROOT}/res/runtime
          ${CMAKE_BINARY_DIR}/res/runtime
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:standin_dosbox> ${KVT_ROOT}/res/dosbox-staging/dosbox.exe
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/tests/standins/host.map ${KVT_ROOT}/res/host.map
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/tests/standins/host.map ${CMAKE_BINARY_DIR}/res/host.map
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/tests/standins/CWSDPMI.VER ${KVT_ROOT}/res/runtime/CWSDPMI.VER
  COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/tests/standins/CWSDPMI.VER
          ${CMAKE_BINARY_DIR}/res/runtime/CWSDPMI.VER)
