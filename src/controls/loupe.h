// Loupe: a magnifier an image view shows beside the pointer. It asks its caller for a square patch
// of source pixels around a source point, shows it enlarged with hard pixel edges in a framed square
// (optionally with a pixel grid) above the page, and lets the caller draw an overlay. The caller owns
// the image; the loupe keeps a texture of the patch. UI thread only.
#pragma once
#include <stdint.h>

#include "controls/control.h"

struct Texture;

struct LoupeState {  // caller-owned, zeroed once
  Texture *patch;    // null until first use
  int32_t size;      // patch side n in source pixels
  int32_t originX, originY;  // source origin of the patch in the texture; -1, -1 after it was made
  int32_t orientation;       // 1..8 as the last fetch delivered
};

struct LoupeConfig {
  int32_t size;           // logical pixels
  int32_t magnification;  // logical pixels per source pixel
  int32_t grid;           // non-zero draws the pixel grid
};

struct LoupeView {  // filled by the caller each frame
  float anchorX, anchorY;  // the loupe is placed relative to this point (logical)
  float anchorWidth;       // used when it flips to the left
  float unused;
  float rightLimit, bottomLimit;
  int32_t sourceX, sourceY;         // the image pixel under the pointer
  int32_t imageWidth, imageHeight;  // 0 when unknown
  float viewScale;                  // device pixels per source pixel the image is shown at
};

struct LoupeFetchResult {
  const void *pixels;  // n x n RGBA, rows top-down; valid until the fetch's caller returns
  int32_t stride;      // bytes; <= 0 means n x 4
  int32_t orientation; // 1..8
};
typedef int (*LoupeFetchFn)(void *user, int x, int y, int n, LoupeFetchResult *out);  // non-zero on success

struct LoupeOverlayInfo {
  float x, y, w, h;    // the loupe (logical)
  float pixel;         // one source pixel in logical pixels
  int32_t originX, originY, n;
};
typedef void (*LoupeOverlayFn)(Context *ctx, const LoupeOverlayInfo *info, void *user);

// Draws the loupe for this frame; nothing for a null argument (overlay may be null) or in a measure pass.
void loupeDraw(Context *ctx, LoupeState *state, const LoupeConfig *config, const LoupeView *view, LoupeFetchFn fetch,
               LoupeOverlayFn overlay, void *user);
// Destroys the patch texture and clears the state; null ignored.
void loupeRelease(LoupeState *state);
