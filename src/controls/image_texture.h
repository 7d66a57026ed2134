// Textures made from pictures: an SVG file rasterised at a size, or WebP/PNG/JPEG bytes decoded.
// These sit above the renderer; the decoding itself is controls/image.h.
#pragma once
#include <stddef.h>

struct Renderer;
struct Texture;

// Rasterises the SVG file at size pixels (the longer side) into a linear-filtered texture.
Texture *textureLoadSvg(Renderer *r, const char *path, int size);
// Decodes the picture bytes into a linear-filtered texture.
Texture *textureLoadWebp(Renderer *r, const void *bytes, size_t size);
