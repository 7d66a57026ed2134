// Pages: the launcher's vector mark in the backdrop's bottom-right corner, rasterised on a
// worker at the window's scale and handed back under a mutex.
#include "pages/backdrop.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "controls/image.h"
#include "core/log.h"
#include "gpu/renderer.h"
#include "gpu/texture.h"
#include "ui/context.h"

// Shows a very faint vector picture in the window's corner without making the UI thread wait for
// its rasterising. Once backdropInit has set the ready flag, each backdropMarkDraw call drops a
// texture of the wrong size, collects a finished raster under the mutex, starts a worker when one
// is needed and draws what it has. The UI thread alone starts and joins the worker, and
// backdropFree must join it before the state goes away.
#define BACKDROP_SRC "src/ui"

int backdropInit(BackdropState *b) {
  b->ready = 1;
  return 1;
}

static int backdropRasterThread(void *arg) {
  BackdropState *b = (BackdropState *)arg;
  // The path and requested size are read without the lock: the UI thread writes them before the
  // start and leaves them alone while the worker runs.
  int w = 0, h = 0;
  unsigned char *pixels = svgRasterize(b->path, b->requested, &w, &h);
  mutexLock(&b->mutex);
  b->pixels = pixels;
  b->width = pixels ? w : 0;
  b->height = pixels ? h : 0;
  b->done = 1;
  mutexUnlock(&b->mutex);
  return 0;
}

void backdropFree(BackdropState *b) {
  // The worker may still store its pixels, so the join comes first; the free below then covers a
  // raster no frame collected.
  if (b->running) {
    threadJoin(b->thread);
    b->thread = nullptr;
    b->running = 0;
  }
  free(b->pixels);
  b->pixels = nullptr;
  textureDestroy(b->texture);
  b->texture = nullptr;
  b->ready = 0;
}

void backdropMarkRect(float W, float H, float *x, float *y, float *w, float *h) {
  // At 1000 x 800 the mark is 394.4 x 334.5; at 3000 x 800 the height would be 1003.5, so it
  // becomes 943.2 x 800.
  float mw = 0.3944f * W, mh = mw * 3245.0f / 3826.0f;
  if (mh > H) {
    mh = H;
    mw = H * 3826.0f / 3245.0f;
  }
  *x = W - mw;
  *y = H - mh;
  *w = mw;
  *h = mh;
}

void backdropMarkDraw(Context *ctx, BackdropState *b, const char *folder) {
  if (!b->ready) return;
  Renderer *r = contextRenderer(ctx);
  int wanted = (int)lroundf(contextScale(ctx) * 1024.0f);
  if (wanted < 1) wanted = 1;
  int limit = rendererMaxTextureSize(r);
  if (limit > 0 && wanted > limit) wanted = limit;
  if (!b->sizeKnown || wanted != b->textureSize) {
    textureDestroy(b->texture);
    b->texture = nullptr;
    b->sizeKnown = 1;
    b->textureSize = wanted;
  }
  b->wanted = wanted;
  mutexLock(&b->mutex);
  if (b->done) {
    unsigned char *pixels = b->pixels;
    int w = b->width, h = b->height;
    b->pixels = nullptr;
    b->done = 0;
    mutexUnlock(&b->mutex);
    if (b->running) {
      threadJoin(b->thread);
      b->thread = nullptr;
      b->running = 0;
    }
    if (!pixels) {
      // Just one failed size is remembered, so another scale gets its own attempt.
      b->failed = b->requested;
      KVT_LOG(LOG_WARN, BACKDROP_SRC, "images: the backdrop mark could not be rasterized");
    } else if (b->requested != b->wanted) {
      // The scale changed while the worker ran; the test below starts the new size in this same
      // frame.
      free(pixels);
    } else {
      b->texture = textureCreateOwned(r, w, h, pixels, 1);
      if (!b->texture) b->failed = b->requested;  // a size the renderer refuses is not tried again
    }
  } else {
    mutexUnlock(&b->mutex);
  }
  if (!b->texture && !b->running && b->wanted != b->failed) {
    b->requested = b->wanted;
    b->width = b->height = 0;
    b->done = 0;
    snprintf(b->path, sizeof b->path, "%s/../res/kvt_vector.svg", folder ? folder : ".");
    b->thread = threadStart("backdrop raster", backdropRasterThread, b);
    if (!b->thread) {
      b->failed = b->wanted;
      KVT_LOG(LOG_WARN, BACKDROP_SRC, "images: the backdrop mark's raster could not start");
    }
    else b->running = 1;
  }
  // Keeps frames coming, so a finished raster is collected without any input.
  if (b->running) contextRequestRedraw(ctx);
  if (b->texture && r) {
    float x, y, w, h;
    backdropMarkRect(contextLogicalWidth(ctx), contextLogicalHeight(ctx), &x, &y, &w, &h);
    const Color tint = {1, 1, 1, 0.015f};
    drawTexture(r, x, y, w, h, b->texture, &tint, 0, 0, 1, 1);
  }
}
