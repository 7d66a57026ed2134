// Square WebP thumbnails of encoded pictures.
#pragma once
#include <stddef.h>

// The centred square of the picture resampled to side x side (1..4096), alpha-weighted, and
// encoded as WebP at quality (80 when 0 or less). A heap buffer for imageFree or free; null
// (one log line) on failure, with *length 0.
unsigned char *imageThumbnailWebp(const void *bytes, size_t size, int side, float quality, size_t *length);
