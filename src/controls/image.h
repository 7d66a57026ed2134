// Picture input: encoded pictures (WebP through libwebp, JPEG and PNG through stb_image) and SVG
// files decoded to RGBA pixels: width x height x 4 bytes, straight alpha, rows top-down, on the
// heap and freed with imageFree. Thread-safe: several decode workers call these at once.
#pragma once
#include <stddef.h>

// Pictures decode to at most this many pixels (width x height).
enum { IMAGE_MAX_PIXELS = 4194304 };

// Decodes WebP, JPEG, PNG and the other stb_image formats; null (one log line) on failure.
// The size is checked against the limit before any pixel memory is allocated.
unsigned char *imageDecodeMemory(const void *bytes, size_t size, int *width, int *height);
// stb_image's file loader (UTF-8 path), 4 channels; *channels gets the file's own count. No log.
unsigned char *imageLoadFile(const char *path, int *width, int *height, int *channels);
// stb_image's memory loader, 4 channels; null for no data or a size of 0 or less. No log.
unsigned char *imageLoadMemory(const void *bytes, int size, int *width, int *height, int *channels);
// Frees any pixel buffer of this module or of imageThumbnailWebp; null is ignored.
void imageFree(void *pixels);
// The SVG file rendered so that its longer side is size pixels (4 x 4 supersampled); null on
// failure or when the result would exceed IMAGE_MAX_PIXELS.
unsigned char *svgRasterize(const char *path, int size, int *width, int *height);
