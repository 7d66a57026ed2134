// The one implementation unit of stb_image, built for PNG and JPEG only. Narrow file names are UTF-8
// (the process code page is UTF-8 too, but the wide calls keep names outside the ANSI code page
// working); the failure reason is per thread because several decode workers run at once.
#include "core/stb_image_impl.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#define STBI_WINDOWS_UTF8
#define STBI_THREAD_LOCAL thread_local
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wunused-but-set-variable"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif
