// Square WebP thumbnails: the centred square of a picture resampled and encoded with libwebp.
#include "app/thumbnail.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <webp/encode.h>

#include "controls/image.h"
#include "core/log.h"

// Decodes a picture, takes its largest centred square, resamples that into a zeroed side x side
// RGBA buffer and encodes the buffer as WebP. A square larger than the thumbnail goes through
// reduce; a smaller or equal one goes through enlarge. Both weight colour by alpha and leave a
// pixel without any alpha unwritten, so they rely on the buffer starting at zero.
#define THUMB_LOG(...) KVT_LOG(LOG_ERROR, "src/app/thumbnail", __VA_ARGS__)

namespace {
// Rounds to the nearest byte, 254.7 giving 255. The negated test also sends NaN to 0, which a
// plain v <= 0 would let through to the cast.
unsigned char clampByte(double v) {
  if (!(v > 0)) return 0;
  if (v >= 255) return 255;
  return (unsigned char)(int)(v + 0.5);
}

// Reduction: each output pixel averages the crop square it covers, weighted by area and alpha.
void reduce(const unsigned char *src, int srcW, int cx, int cy, int m, int side, unsigned char *dst) {
  // Source pixels per output pixel, above 1 here. With m 10 and side 4 it is 2.5: output column 1
  // covers 2.5 to 5, so source columns 2, 3 and 4 count with widths 0.5, 1 and 1.
  const double f = (double)m / side;
  for (int y = 0; y < side; y++) {
    double y0 = f * y, y1 = y0 + f;
    int sy0 = (int)floor(y0), sy1 = (int)ceil(y1);
    // Rounding in f * y + f can push the ceiling one past the crop; the clamp keeps the last row
    // inside it.
    if (sy1 > m) sy1 = m;
    for (int x = 0; x < side; x++) {
      double x0 = f * x, x1 = x0 + f;
      int sx0 = (int)floor(x0), sx1 = (int)ceil(x1);
      if (sx1 > m) sx1 = m;
      double wsum = 0, r = 0, g = 0, b = 0;
      for (int sy = sy0; sy < sy1; sy++) {
        double hy = fmin(y1, sy + 1.0) - fmax(y0, (double)sy);
        if (hy <= 0) continue;
        const unsigned char *row = src + ((size_t)(cy + sy) * (size_t)srcW + (size_t)(cx + sx0)) * 4;
        for (int sx = sx0; sx < sx1; sx++, row += 4) {
          double wx = fmin(x1, sx + 1.0) - fmax(x0, (double)sx);
          if (wx <= 0) continue;
          // Alpha is part of the weight so that the hidden colour of transparent pixels does not
          // bleed into the edges; dividing by wsum takes it out again.
          double w = wx * hy * row[3];
          wsum += w;
          r += w * row[0];
          g += w * row[1];
          b += w * row[2];
        }
      }
      unsigned char *o = dst + ((size_t)y * side + x) * 4;
      if (wsum > 0) {
        o[0] = clampByte(r / wsum);
        o[1] = clampByte(g / wsum);
        o[2] = clampByte(b / wsum);
        // The covered area is f * f, so this is the mean alpha: with f 2, two opaque and two clear
        // pixels sum to 510, and 510 / 4 rounds to 128.
        o[3] = clampByte(wsum / (f * f));
      }
    }
  }
}

// Enlargement: bilinear samples at the output pixel centres, weighted by alpha.
void enlarge(const unsigned char *src, int srcW, int cx, int cy, int m, int side, unsigned char *dst) {
  const double f = (double)m / side;
  for (int y = 0; y < side; y++) {
    // Maps pixel centre to pixel centre. With m 2 and side 4, rows 0 to 3 land on -0.25, 0.25,
    // 0.75 and 1.25; the first is raised to 0, and the last has y0 and y1 both 1, which repeats
    // the edge row.
    double sy = (y + 0.5) * f - 0.5;
    if (sy < 0) sy = 0;
    int y0 = (int)floor(sy);
    if (y0 > m - 1) y0 = m - 1;
    int y1 = y0 + 1 < m ? y0 + 1 : m - 1;
    double fy = sy - y0;
    for (int x = 0; x < side; x++) {
      double sx = (x + 0.5) * f - 0.5;
      if (sx < 0) sx = 0;
      int x0 = (int)floor(sx);
      if (x0 > m - 1) x0 = m - 1;
      int x1 = x0 + 1 < m ? x0 + 1 : m - 1;
      double fx = sx - x0;
      const int xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1};
      // The four weights sum to 1, so wsum is already the interpolated alpha and needs no
      // division.
      const double ws[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
      double wsum = 0, r = 0, g = 0, b = 0;
      for (int k = 0; k < 4; k++) {
        const unsigned char *p = src + ((size_t)(cy + ys[k]) * (size_t)srcW + (size_t)(cx + xs[k])) * 4;
        double w = ws[k] * p[3];
        wsum += w;
        r += w * p[0];
        g += w * p[1];
        b += w * p[2];
      }
      unsigned char *o = dst + ((size_t)y * side + x) * 4;
      if (wsum > 0) {
        o[0] = clampByte(r / wsum);
        o[1] = clampByte(g / wsum);
        o[2] = clampByte(b / wsum);
        o[3] = clampByte(wsum);
      }
    }
  }
}
}  // namespace

unsigned char *imageThumbnailWebp(const void *bytes, size_t size, int side, float quality, size_t *length) {
  if (!length) return nullptr;
  *length = 0;
  if (side < 1 || side > 4096) {
    THUMB_LOG("image: thumbnail side %d is outside 1 to 4096", side);
    return nullptr;
  }
  int w = 0, h = 0;
  unsigned char *src = imageDecodeMemory(bytes, size, &w, &h);
  if (!src) return nullptr;
  unsigned char *px = (unsigned char *)calloc((size_t)side * (size_t)side, 4);
  if (!px) {
    THUMB_LOG("image: out of memory for a %d by %d thumbnail", side, side);
    imageFree(src);
    return nullptr;
  }
  int m = w < h ? w : h;
  // An odd difference rounds down: 5 by 2 gives m 2 and cx 1, leaving one column on the left and
  // two on the right.
  int cx = (w - m) / 2, cy = (h - m) / 2;
  if (m > side) reduce(src, w, cx, cy, m, side, px);
  else enlarge(src, w, cx, cy, m, side, px);
  imageFree(src);

  WebPConfig config;
  WebPPicture pic;
  // Both calls return 0 when the library's ABI differs from the headers. The 75 is only a
  // placeholder, replaced by the quality set below.
  if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, 75) || !WebPPictureInit(&pic)) {
    THUMB_LOG("image: the linked libwebp does not match its headers");
    free(px);
    return nullptr;
  }
  config.quality = quality > 0 ? quality : 80;
  config.method = 4;
  // Catches a quality above 100, since only the lower end is replaced by a default.
  if (!WebPValidateConfig(&config)) {
    THUMB_LOG("image: WebP quality %.1f is invalid", (double)config.quality);
    free(px);
    return nullptr;
  }
  pic.width = side;
  pic.height = side;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  unsigned char *out = nullptr;
  if (!WebPPictureImportRGBA(&pic, px, side * 4)) {
    THUMB_LOG("image: WebP picture import failed with code %d", (int)pic.error_code);
  } else if (!WebPEncode(&config, &pic)) {
    THUMB_LOG("image: WebP encode failed with code %d", (int)pic.error_code);
  } else {
    // Copied out of the writer because its memory belongs to libwebp's allocator, while the caller
    // releases the result with free or imageFree.
    out = (unsigned char *)malloc(writer.size ? writer.size : 1);
    if (!out) {
      THUMB_LOG("image: out of memory for %zu bytes of WebP", writer.size);
    } else {
      memcpy(out, writer.mem, writer.size);
      *length = writer.size;
    }
  }
  // Reached on success and on failure alike. The picture does not own the writer's memory, so each
  // needs its own release.
  WebPPictureFree(&pic);
  WebPMemoryWriterClear(&writer);
  free(px);
  return out;
}
