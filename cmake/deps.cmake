# Third-party libraries, installed by scripts/setup.sh (never committed).
set(_triplet ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32)
set(KVT_DEPS_PREFIX ${KVT_DEPS_CACHE}/prefix/${_triplet})
foreach(dep lz4 libdeflate libsodium libwebp)
  if(NOT EXISTS ${KVT_DEPS_PREFIX}/${dep}/lib)
    message(FATAL_ERROR "${dep} for ${_triplet} is missing under ${KVT_DEPS_PREFIX}: run scripts/setup.sh")
  endif()
endforeach()

add_library(kvt_dep_lz4 INTERFACE)
target_include_directories(kvt_dep_lz4 SYSTEM INTERFACE ${KVT_DEPS_PREFIX}/lz4/include)
target_link_libraries(kvt_dep_lz4 INTERFACE ${KVT_DEPS_PREFIX}/lz4/lib/liblz4.a)

add_library(kvt_dep_deflate INTERFACE)
target_include_directories(kvt_dep_deflate SYSTEM INTERFACE ${KVT_DEPS_PREFIX}/libdeflate/include)
target_link_libraries(kvt_dep_deflate INTERFACE ${KVT_DEPS_PREFIX}/libdeflate/lib/libdeflate.a)

add_library(kvt_dep_sodium INTERFACE)
target_include_directories(kvt_dep_sodium SYSTEM INTERFACE ${KVT_DEPS_PREFIX}/libsodium/include)
target_compile_definitions(kvt_dep_sodium INTERFACE SODIUM_STATIC)
target_link_libraries(kvt_dep_sodium INTERFACE ${KVT_DEPS_PREFIX}/libsodium/lib/libsodium.a)

add_library(kvt_dep_webp INTERFACE)
target_include_directories(kvt_dep_webp SYSTEM INTERFACE ${KVT_DEPS_PREFIX}/libwebp/include)
set(_webp_libs ${KVT_DEPS_PREFIX}/libwebp/lib/libwebp.a)
if(EXISTS ${KVT_DEPS_PREFIX}/libwebp/lib/libsharpyuv.a)
  list(APPEND _webp_libs ${KVT_DEPS_PREFIX}/libwebp/lib/libsharpyuv.a)
endif()
target_link_libraries(kvt_dep_webp INTERFACE ${_webp_libs})

# stb headers (stb_image, stb_truetype, stb_rect_pack); one implementation file each lives in our tree.
add_library(kvt_dep_stb INTERFACE)
target_include_directories(kvt_dep_stb SYSTEM INTERFACE /usr/include/stb)

# Vulkan headers only: a folder holding just vulkan/ and vk_video/.
add_library(kvt_dep_vulkan INTERFACE)
target_include_directories(kvt_dep_vulkan SYSTEM INTERFACE ${KVT_DEPS_CACHE}/vulkan-include)
target_compile_definitions(kvt_dep_vulkan INTERFACE VK_USE_PLATFORM_WIN32_KHR VK_NO_PROTOTYPES)

# zlib for benchmarks only (a reference, never linked into the program).
find_library(KVT_ZLIB_A NAMES libz.a z PATHS /usr/${_triplet}/lib NO_DEFAULT_PATH)
