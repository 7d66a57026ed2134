# The 32-bit half: kvt-register32.exe and its tests, built with the i686 toolchain.
include(ExternalProject)
set(KVT_X86_BUILD ${CMAKE_BINARY_DIR}/x86)
ExternalProject_Add(kvt_x86
  SOURCE_DIR ${CMAKE_SOURCE_DIR}/cmake/x86
  BINARY_DIR ${KVT_X86_BUILD}
  CMAKE_ARGS -G Ninja
             -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchain-i686.cmake
             -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
             -DKVT_TOP=${CMAKE_SOURCE_DIR}
             -DKVT_ROOT=${KVT_ROOT}
             -DKVT_TEST_DIR=${KVT_TEST_DIR}/x86
  BUILD_ALWAYS 1
  INSTALL_COMMAND ""
  USES_TERMINAL_BUILD 1)

add_test(NAME register COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh ${KVT_TEST_DIR}/x86/test_register.exe
         WORKING_DIRECTORY ${KVT_TEST_DIR}/x86)
set_tests_properties(register PROPERTIES TIMEOUT 300)
