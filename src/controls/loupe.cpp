// Loupe: the enlarged pixel patch beside the pointer, its frame, grid and the caller's overlay.
#include "controls/loupe.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "gpu/renderer.h"
#include "gpu/texture.h"
#include "ui/context_internal.h"

namespace {

// Shows a magnified patch of the caller's image near an anchor point. loupeDraw derives a whole
// number of device pixels per source pixel, then the patch side n, and has ensureTexture supply a
// texture of that size. The caller's fetch runs only when the patch origin differs from the one in
// LoupeState; otherwise the stored texture is drawn again. Frame, grid and overlay go into one
// layer around it, and positions are rounded to device pixels so the edges stay sharp.
float snapDevice(float v, float s) {
  float d = s * v;
  d = d < 0 ? -floorf(-d + 0.5f) : floorf(d + 0.5f);
  return d / s;
}

// The patch texture of side n: kept when it has that size, else made anew (zeroed, nearest).
bool ensureTexture(Renderer *r, LoupeState *st, int n) {
  if (st->patch && st->size == n) return true;
  if (st->patch) textureDestroy(st->patch);
  // Cleared before allocating, so a failure below leaves an empty state and the next draw tries
  // again.
  st->patch = nullptr;
  st->size = 0;
  void *blank = calloc((size_t)n * (size_t)n, 4);
  if (!blank) {
    KVT_LOG(LOG_ERROR, "src/controls/loupe", "loupe: cannot allocate a %dx%d patch", n, n);
    return false;
  }
  st->patch = textureCreate(r, n, n, blank, 0);
  free(blank);
  if (!st->patch) return false;
  st->size = n;
  // Marks the texture as not yet filled; origins clamped to a known image start at 0, so the next
  // comparison leads to a fetch.
  st->originX = st->originY = -1;
  return true;
}

}  // namespace

void loupeDraw(Context *ctx, LoupeState *st, const LoupeConfig *cfg, const LoupeView *view, LoupeFetchFn fetch,
               LoupeOverlayFn overlay, void *user) {
  if (!ctx || !st || !cfg || !view || !fetch || ctx->measurePass) return;
  Renderer *r = controlRenderer(ctx);
  if (!r) return;
  float s = ctx->uiScale > 0 ? ctx->uiScale : 1;
  float bf = floorf(s * (float)cfg->magnification);
  // The range is tested on the float, since converting an oversized float to int is undefined.
  int b = bf >= 1 && bf < 65536 ? (int)bf : (bf >= 65536 ? 65536 : 1);
  if (s * view->viewScale >= (float)b) return;  // the image is already shown this large
  // With scale 1.5, magnification 8 and size 120, b is 12 and n is 180 / 12 = 15 source pixels.
  float nf = floorf(s * (float)cfg->size / (float)b + 0.5f);
  int n = nf >= 3 ? (nf < 4096 ? (int)nf : 4096) : 3;
  // Also guarantees that imageWidth - n and imageHeight - n below are not negative.
  if (view->imageWidth > 0 && view->imageHeight > 0 && (view->imageWidth < n || view->imageHeight < n)) return;
  if (!ensureTexture(r, st, n)) return;
  int ox = view->sourceX - n / 2, oy = view->sourceY - n / 2;
  if (view->imageWidth > 0 && view->imageHeight > 0) {
    // At an image edge the patch stops moving, so the pointer's pixel leaves the centre.
    ox = ox < 0 ? 0 : (ox > view->imageWidth - n ? view->imageWidth - n : ox);
    oy = oy < 0 ? 0 : (oy > view->imageHeight - n ? view->imageHeight - n : oy);
  }
  if (ox != st->originX || oy != st->originY) {
    LoupeFetchResult res = {};
    if (!fetch(user, ox, oy, n, &res) || !res.pixels) return;
    int stride = res.stride > 0 ? res.stride : n * 4;
    // A stride shorter than a row would read rows of the wrong pixels (and past the caller's buffer).
    if (stride < n * 4) return;
    textureUpdate(st->patch, 0, 0, n, n, res.pixels, stride);
    st->orientation = res.orientation;
    // Recorded only after the upload, so a failed fetch is tried again on the next draw.
    st->originX = ox;
    st->originY = oy;
  }
  float m = (float)b / s, L = m * (float)n, gap = 12 * s;
  float x = view->anchorX + gap, y = view->anchorY + gap;
  if (x + L + gap > view->rightLimit && y + L + gap > view->bottomLimit) x = view->anchorX + view->anchorWidth - gap - L;
  // At scale 1.5, x = 10.3 is 15.45 device pixels, rounded to 15 and returned as 10.
  x = snapDevice(x, s);
  y = snapDevice(y, s);
  // One device pixel in logical units; the border lies this far outside the patch and covers none
  // of it.
  float e = 1 / s;
  drawLayerBegin(r, 1, x - e, y - e, L + 2 * e, L + 2 * e);
  const Color white = {1, 1, 1, 1};
  drawTextureOriented(r, x, y, L, L, st->patch, &white, st->orientation);
  static int cGrid = -2, cBorder = -2;
  // Below 6 device pixels per source pixel the one-pixel grid lines would hide too much of the
  // picture.
  if (b >= 6 && cfg->grid) {
    const Color *g = controlColorNamed(ctx, "loupe.grid", &cGrid);
    for (int i = 1; i < n; i++) {
      drawRectEx(r, x + m * (float)i, y, e, L, g, nullptr, 0);
      drawRectEx(r, x, y + m * (float)i, L, e, g, nullptr, 0);
    }
  }
  if (overlay) {
    // The info lives on the stack, so the overlay must not keep its address.
    LoupeOverlayInfo info = {x, y, L, L, m, st->originX, st->originY, n};
    overlay(ctx, &info, user);
  }
  drawRectOutline(r, x - e, y - e, L + 2 * e, L + 2 * e, controlColorNamed(ctx, "loupe.border", &cBorder));
  drawLayerEnd(r);
}

// Zeroing the whole state allows reuse: the null patch makes the next draw build a new texture.
void loupeRelease(LoupeState *st) {
  if (!st) return;
  if (st->patch) textureDestroy(st->patch);
  memset(st, 0, sizeof *st);
}
