// Textures: RGBA images drawn by their slot in the renderer's 2048-slot table. Pixels handed in
// are rows top-down, 4 bytes a pixel (red, green, blue, alpha), straight alpha.
#pragma once
#include <stdint.h>

struct Renderer;

enum TextureFilter { TEX_NEAREST = 0, TEX_LINEAR = 1 };

enum { TEXTURE_ROW_BAND = 64 };  // rows a texture's unmade tail is made in at a time

struct Texture {
  Renderer *owner;
  int32_t width;
  int32_t height;
  int32_t slot;  // 1..2047
  int32_t filter;
  int32_t repeat;  // 1 wraps, anything else clamps
  int32_t initialised;
  uint32_t creationSubmission;
  uint64_t id;
  int32_t imported;
  uint64_t image, memory, view;  // Vulkan handles; zero on the software path
  // Rows from here down hold zero and nothing samples them before an update writes there: a
  // device path has not made them yet (0: every row is made).
  int32_t unmadeFrom;
};

// Largest side: 0 for null; 2048 without a backend or device limit; 16384 in software; else the device's.
int rendererMaxTextureSize(const Renderer *r);
int gpuMaxTextureSize(const Renderer *r);  // the same for a renderer known to exist

// Fronts check, log a side above the limit and bump rendererGeneration; the gpu* calls go straight
// to the drawing path (gpu_backend.h). All return null on failure.
Texture *textureCreate(Renderer *r, int width, int height, const void *pixels, int linear);  // pixels copied; null pixels: blank
// Takes ownership of a malloc'ed width x height x 4 buffer on every path (freed on failure).
Texture *textureCreateOwned(Renderer *r, int width, int height, void *pixels, int linear);
// textureCreateOwned for a buffer whose rows from `rows` down are zero and are sampled only after
// an update has written them (a glyph atlas filled from the top): a device path makes only the
// rows in use. `rows` at or past the height (or below 1) means every row.
Texture *textureCreateOwnedRows(Renderer *r, int width, int height, void *pixels, int linear, int rows);
Texture *gpuTexCreate(Renderer *r, int width, int height, const void *pixels, int filter);
Texture *gpuTexCreateOwned(Renderer *r, int width, int height, void *pixels, int filter, int rows);  // owns pixels
// unmadeFrom once rows y .. y + h - 1 are written: unchanged while they and the row past them (a
// linear filter reads one texel beyond a box) are made, else the next band edge past them (0 at
// the bottom). Both paths keep it, so an adopted texture makes what the other path wrote.
int gpuTexUnmadeAfter(const Texture *t, int y, int h);
int gpuTexUnmadeStart(int rows, int height);  // unmadeFrom of a new texture: rows when 1 .. height - 1, else 0
// Copies a w x h rectangle (stride in bytes; 0 or less: w x 4) to (x, y); null texture or pixels:
// nothing; a negative origin or an empty size is logged; a rectangle past the texture is ignored.
void textureUpdate(Texture *t, int x, int y, int w, int h, const void *pixels, int stride);
void gpuTexUpdate(Texture *t, int x, int y, int w, int h, const void *pixels, int stride);
void textureSetFilter(Texture *t, unsigned filter);  // TEX_NEAREST or TEX_LINEAR; 2 or more logged, ignored
void gpuTexSetFilter(Texture *t, unsigned filter);   // unchecked, no generation bump
void textureSetRepeat(Texture *t, int mode);         // 1 wraps, anything else clamps
void gpuTexSetRepeat(Texture *t, int mode);          // stored as given
void textureDestroy(Texture *t);  // bumps the generation, then vkRetirePush; null ignored
void vkRetirePush(Texture *t);    // releases the texture's slot, images and record; null ignored

int textureWidth(const Texture *t);   // 0 for null
int textureHeight(const Texture *t);  // 0 for null
int gpuTexWidth(const Texture *t);    // textureWidth
int gpuTexHeight(const Texture *t);   // textureHeight
int textureSlot(const Texture *t);    // 0 for null
