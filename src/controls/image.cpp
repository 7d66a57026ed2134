// Pictures decoded to RGBA: WebP through libwebp, PNG and JPEG through stb_image, SVG rasterised.
#include "controls/image.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <stb_image.h>
#include <webp/decode.h>

#include "core/log.h"
#include "core/svg.h"
#include "core/svg_raster.h"

// Turns encoded pictures and SVG files into RGBA buffers that the caller releases with imageFree.
// imageDecodeMemory picks a decoder from the leading bytes, checks the header's dimensions against
// IMAGE_MAX_PIXELS, then decodes and logs each failure. The two imageLoad functions go straight to
// stb_image, while svgRasterize works out its own output size. Width and height are written only
// on success, so a failed call leaves the caller's variables as they were.
#define IMAGE_LOG(...) KVT_LOG(LOG_ERROR, "src/controls/image", __VA_ARGS__)

namespace {
// stb_image takes the length as an int, so a larger size_t would not survive the casts below.
constexpr size_t kMaxInput = 2147483647u;
}

unsigned char *imageDecodeMemory(const void *bytes, size_t size, int *width, int *height) {
  if (!bytes || size == 0 || size > kMaxInput) {
    IMAGE_LOG("image: no data to decode");
    return nullptr;
  }
  const unsigned char *b = (const unsigned char *)bytes;
  int w = 0, h = 0;
  // A WebP file is a RIFF container: its tag stands at byte 0 and the form type at byte 8, after a
  // 4-byte length, so 12 bytes are needed to compare both.
  if (size >= 12 && memcmp(b, "RIFF", 4) == 0 && memcmp(b + 8, "WEBP", 4) == 0) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(b, size, &features) != VP8_STATUS_OK || features.has_animation || features.width <= 0 ||
        features.height <= 0) {
      IMAGE_LOG("image: the WebP header is damaged or the file is not a still WebP image");
      return nullptr;
    }
    w = features.width;
    h = features.height;
    // Multiplied in 64 bits because two int sides can overflow an int, for example 65536 by 65536.
    if ((int64_t)w * h > IMAGE_MAX_PIXELS) {
      IMAGE_LOG("image: WebP of %d by %d exceeds the limit of %d Mi pixels", w, h, IMAGE_MAX_PIXELS >> 20);
      return nullptr;
    }
    int dw = 0, dh = 0;
    uint8_t *px = WebPDecodeRGBA(b, size, &dw, &dh);
    if (!px || dw != w || dh != h) {
      if (px) WebPFree(px);
      IMAGE_LOG("image: WebP decode failed for a %d by %d image", w, h);
      return nullptr;
    }
    size_t n = (size_t)w * (size_t)h * 4;
    // libwebp's buffer must go back through WebPFree, but callers use imageFree, which calls free,
    // so the pixels move to a malloc block.
    unsigned char *out = (unsigned char *)malloc(n);
    if (!out) {
      WebPFree(px);
      IMAGE_LOG("image: out of memory for %d by %d pixels", w, h);
      return nullptr;
    }
    memcpy(out, px, n);
    WebPFree(px);
    if (width) *width = w;
    if (height) *height = h;
    return out;
  }
  int comp = 0;
  if (!stbi_info_from_memory(b, (int)size, &w, &h, &comp)) {
    IMAGE_LOG("image: the data is neither WebP, JPEG nor PNG: %s", stbi_failure_reason());
    return nullptr;
  }
  if (w <= 0 || h <= 0 || (int64_t)w * h > IMAGE_MAX_PIXELS) {
    IMAGE_LOG("image: %d by %d exceeds the limit of %d Mi pixels", w, h, IMAGE_MAX_PIXELS >> 20);
    return nullptr;
  }
  int dw = 0, dh = 0;
  unsigned char *out = stbi_load_from_memory(b, (int)size, &dw, &dh, &comp, 4);
  if (!out) {
    IMAGE_LOG("image: decode failed: %s", stbi_failure_reason());
    return nullptr;
  }
  if (dw != w || dh != h) {  // the header read twice must agree
    stbi_image_free(out);
    IMAGE_LOG("image: decode failed: %s", "the size changed while decoding");
    return nullptr;
  }
  if (width) *width = w;
  if (height) *height = h;
  return out;
}

unsigned char *imageLoadFile(const char *path, int *width, int *height, int *channels) {
  if (!path) return nullptr;
  int w = 0, h = 0, c = 0;
  unsigned char *out = stbi_load(path, &w, &h, &c, 4);
  if (!out) return nullptr;
  if (width) *width = w;
  if (height) *height = h;
  if (channels) *channels = c;
  return out;
}

unsigned char *imageLoadMemory(const void *bytes, int size, int *width, int *height, int *channels) {
  if (!bytes || size <= 0) return nullptr;
  int w = 0, h = 0, c = 0;
  unsigned char *out = stbi_load_from_memory((const unsigned char *)bytes, size, &w, &h, &c, 4);
  if (!out) return nullptr;
  if (width) *width = w;
  if (height) *height = h;
  if (channels) *channels = c;
  return out;
}

void imageFree(void *pixels) { free(pixels); }  // stb_image and this module both use malloc

unsigned char *svgRasterize(const char *path, int size, int *width, int *height) {
  if (!path || size <= 0) return nullptr;
  SvgImage *img = svgParseFile(path, 96.0f);
  if (!img) return nullptr;
  double L = img->width > img->height ? img->width : img->height;
  // The negated test also turns away a NaN length, which would spoil the divisions below.
  if (!(L >= 1)) {
    svgDelete(img);
    return nullptr;
  }
  // Scales the longer side to size and rounds to nearest: 200 by 100 at size 64 gives 64.5 and
  // 32.5, cut to 64 by 32. A very thin side is raised to 1 pixel.
  double fw = (double)img->width * size / L + 0.5, fh = (double)img->height * size / L + 0.5;
  int64_t w = fw >= 1 ? (int64_t)fw : 1, h = fh >= 1 ? (int64_t)fh : 1;
  // Each side is tested before the product, so the 64-bit multiplication cannot overflow.
  if (w > IMAGE_MAX_PIXELS || h > IMAGE_MAX_PIXELS || w * h > IMAGE_MAX_PIXELS) {
    svgDelete(img);
    return nullptr;
  }
  // Curves flattened to within 1/16 of an output pixel.
  SvgRasterizer *rast = svgRasterizerCreate(0.0625f, 0.0025f);
  unsigned char *out = (unsigned char *)calloc((size_t)(w * h), 4);
  int ok = rast && out && svgRasterizeImage(rast, img, 0, 0, (float)(size / L), out, (int)w, (int)h, (int)(w * 4));
  svgRasterizerDelete(rast);
  svgDelete(img);
  // A missing rasterizer, a missing buffer and a failed render all end here; free accepts null.
  if (!ok) {
    free(out);
    return nullptr;
  }
  if (width) *width = (int)w;
  if (height) *height = (int)h;
  return out;
}
