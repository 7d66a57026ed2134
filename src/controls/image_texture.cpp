// Textures made from pictures: a rasterised SVG file, or decoded WebP, PNG or JPEG bytes.
#include "controls/image_texture.h"

#include "controls/image.h"
#include "core/log.h"
#include "gpu/renderer.h"

// Decodes a picture through controls/image.h and passes the pixels to textureCreateOwned, without
// freeing them here. A null result can mean a failed decode or a failed texture.
static const char kSrc[] = "src/controls/image";

Texture *textureLoadSvg(Renderer *r, const char *path, int size) {
  int w = 0, h = 0;
  unsigned char *pixels = path ? svgRasterize(path, size, &w, &h) : nullptr;
  if (!pixels) {
    // svgRasterize logs nothing itself, so its failure is reported here.
    logWrite(LOG_ERROR, kSrc, __LINE__, "textureLoadSvg", "textureLoadSvg: %s could not be rasterized",
             path ? path : "(null)");
    return nullptr;
  }
  return textureCreateOwned(r, w, h, pixels, 1);
}

Texture *textureLoadWebp(Renderer *r, const void *bytes, size_t size) {
  int w = 0, h = 0;
  unsigned char *pixels = imageDecodeMemory(bytes, size, &w, &h);
  // imageDecodeMemory has already logged the reason.
  if (!pixels) return nullptr;
  Texture *t = textureCreateOwned(r, w, h, pixels, 1);
  if (!t) logWrite(LOG_ERROR, kSrc, __LINE__, "textureLoadWebp", "image: a %d by %d texture could not be created", w, h);
  return t;
}
