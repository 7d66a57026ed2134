// Pages: the launcher's vector mark in the backdrop's bottom-right corner, rasterised on a
// worker at the window's scale and handed back under a mutex.
#pragma once
#include <stdint.h>

#include "core/thread.h"

struct Context;
struct Texture;

struct BackdropState {
  Texture *texture;
  int32_t textureSize, sizeKnown;
  // Shared with the worker under `mutex`: done, pixels, width, height.
  Thread *thread;             // "backdrop raster"
  Mutex mutex;
  int32_t ready;              // set by backdropInit; nothing is drawn before it
  int32_t running;            // UI thread: thread started and not joined
  int32_t done;
  int32_t requested, wanted;  // pixel sizes of the longer side
  int32_t failed;             // a size whose raster or texture failed; not tried again
  unsigned char *pixels;
  int32_t width, height;
  char path[1100];
};

// Readies the state for drawing; 1.
int backdropInit(BackdropState *b);
// Joins a running worker, frees the pixels and the texture.
void backdropFree(BackdropState *b);
// One frame's step: takes a finished raster, starts one for the wanted size (the UI scale x 1024,
// at most the renderer's largest texture), draws the mark at (1, 1, 1, 0.015) in the corner.
// `folder` is the program folder (the file is "%s/../res/kvt_vector.svg").
void backdropMarkDraw(Context *ctx, BackdropState *b, const char *folder);
// The mark's rectangle in a W x H window: 39.44 % of W wide at 3826:3245, at most H high.
void backdropMarkRect(float W, float H, float *x, float *y, float *w, float *h);
