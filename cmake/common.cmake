# Compiler settings shared by every target of both builds.
set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS OFF)
set(CMAKE_C_STANDARD 11)
# Optimisation: -O2 for every build type and target. The configuration flags CMake adds on its
# own (Release's -O3, RelWithDebInfo's -O2 -g, ...) are dropped so this is the one level in force;
# most of the program is I/O, parsing and UI code where -O3's extra inlining and unrolling grow
# the executable without a measurable gain. The hot loops that do gain from -O3 (measured) get it
# per file in cmake/layers.cmake (KVT_HOT_SOURCES); a per-file option comes after this one.
foreach(_lang C CXX)
  foreach(_cfg RELEASE RELWITHDEBINFO MINSIZEREL DEBUG)
    string(REGEX REPLACE "(^| )-O[0-9s]( |$)" " " _flags "${CMAKE_${_lang}_FLAGS_${_cfg}}")
    set(CMAKE_${_lang}_FLAGS_${_cfg} "${_flags}")
  endforeach()
endforeach()
add_compile_options(-Wall -Wextra -O2 -fno-strict-aliasing)
add_compile_definitions(__USE_MINGW_ANSI_STDIO=1 WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00 WINVER=0x0A00)
add_link_options(-static -static-libgcc -static-libstdc++)
