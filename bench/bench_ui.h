// Set-up shared by the benchmarks that draw: a window on a clock that moves only between frames,
// the per-frame timer of its frames, and the text font on a software renderer.
#pragma once
#include <stdio.h>

#include <algorithm>

#include <string>

#include "bench.h"
#include "gpu/gpu_backend.h"
#include "nelvo.h"
#include "ui/context_internal.h"
#include "ui/font.h"

inline uint64_t gBenchNow = 1000000000ull;
static inline uint64_t benchFakeClock(void) { return gBenchNow; }
static inline void benchNoSleep(unsigned) {}
static inline int benchNoButtons(void) { return 0; }
static inline int benchNoCapture(PlatformWindow *) { return 0; }

// A window (px) whose frames never wait for the clock, no button held and no capture elsewhere;
// null after a "<title>: no window" line.
static inline Context *benchWindowOpen(const char *title, int width, int height) {
  contextClockNs = benchFakeClock;
  contextSleepMs = benchNoSleep;
  contextSystemButtons = benchNoButtons;
  contextCapturedElsewhere = benchNoCapture;
  Context *ctx = contextOpenWindow(title, width, height);
  if (!ctx) printf("%s: no window\n", title);
  return ctx;
}

// One frame of body 20 ms after the last, rasterised in full (unless raster is 0: an unchanged
// frame is then dropped as an idle window's is); 0 when none was begun.
template <class F>
static int benchFrame(Context *ctx, F body, int raster = 1) {
  gBenchNow += 20000000ull;
  contextRequestRedraw(ctx);
  if (raster) rendererInvalidateFrame(ctx->renderer);  // rasterised, not skipped as unchanged
  if (!contextBegin(ctx)) return 0;
  body(ctx);
  contextEnd(ctx);
  return 1;
}

// Milliseconds a frame of body, best of three runs of `frames` frames (benchFrame); granted (may
// be null) counts the frames begun over the three runs.
template <class F>
static double benchFrameMs(Context *ctx, int frames, F body, int *granted = nullptr) {
  if (granted) *granted = 0;
  double best = benchBest(3, [&] {
    for (int i = 0; i < frames; i++)
      if (benchFrame(ctx, body) && granted) (*granted)++;
  });
  return best * 1000.0 / frames;
}

// Median and longest milliseconds of single frames of body (benchFrame), frames at most 256.
template <class F>
static void benchFrameSpread(Context *ctx, int frames, F body, double *median, double *longest, int *over8 = nullptr) {
  double t[256];
  if (frames > 256) frames = 256;
  int n = 0;
  for (int i = 0; i < frames; i++) {
    double t0 = benchSeconds();
    if (benchFrame(ctx, body)) t[n++] = (benchSeconds() - t0) * 1000.0;
  }
  std::sort(t, t + n);
  *median = n ? t[n / 2] : 0;
  *longest = n ? t[n - 1] : 0;
  if (over8) *over8 = (int)(t + n - std::upper_bound(t, t + n, 8.0));
}

// The default theme's text font at 15 px into font; 0 after a "<who>: cannot load <path>" line.
static inline int benchTextFont(Renderer *r, BumpBuffer *scratch, Font *font, const char *who) {
  std::string path = std::string(KVT_ROOT_DIR) + "/bin/themes/default/fonts/Inter-Regular.ttf";
  if (fontLoad(r, scratch, font, path.c_str(), nullptr, 15.0f)) return 1;
  printf("%s: cannot load %s\n", who, path.c_str());
  return 0;
}
