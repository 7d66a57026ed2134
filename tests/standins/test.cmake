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

# The Windows stand-ins: a game, otvdm and a setup program in tests/standins (copied where a test
# needs them), and msiexec.exe beside the test programs, where a command "msiexec.exe" finds it
# before the system's. The 32-bit setup program comes from the x86 build (tests/standins32).
function(kvt_standin target source name folder)
  add_executable(${target} ${CMAKE_SOURCE_DIR}/tests/standins/${source})
  target_link_libraries(${target} PRIVATE gdi32 user32 shell32)
  target_link_options(${target} PRIVATE -static -mwindows)
  target_compile_definitions(${target} PRIVATE ${ARGN})
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} RUNTIME_OUTPUT_DIRECTORY ${folder})
endfunction()
kvt_standin(standin_wingame wingame_standin.cpp wingame ${KVT_TEST_DIR}/standins)
kvt_standin(standin_otvdm wingame_standin.cpp otvdm ${KVT_TEST_DIR}/standins KVT_STANDIN_OTVDM)
kvt_standin(standin_setup setup_standin.cpp setup ${KVT_TEST_DIR}/standins)
kvt_standin(standin_msiexec setup_standin.cpp msiexec ${KVT_TEST_DIR} KVT_STANDIN_MSIEXEC)
add_custom_target(standins_windows DEPENDS standin_wingame standin_otvdm standin_setup standin_msiexec kvt_x86)
# The registration helper beside the test programs too, where the install step looks for it
# (beside the running program).
add_custom_command(TARGET standins_windows POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy ${KVT_ROOT}/bin/kvt-register32.exe ${KVT_TEST_DIR}/kvt-register32.exe)
# The demo hub's hosting user for scripts/run.sh (the project's own net module on loopback).
add_executable(net_host_demo ${CMAKE_SOURCE_DIR}/tests/standins/net_host_demo.cpp)
target_link_libraries(net_host_demo PRIVATE kvt_net)
target_link_options(net_host_demo PRIVATE -static)
set_target_properties(net_host_demo PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
# Every stand-in the demo's games and runtime pack use (scripts/run.sh builds it).
add_custom_target(demo_standins DEPENDS standin_dosbox standin_wingame standin_otvdm net_host_demo)
