// Textures: RGBA images drawn by their slot in the renderer's 2048-slot table. Pixels handed in
// are rows top-down, 4 bytes a pixel (red, green, blue, alpha), straight alpha.
#pragma once
#include <stdint.h>

struct Renderer;

enum TextureFilter { TEX_NEAREST = 0, TEX_LINEAR = 1 };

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
};

int rendererMaxTextureSize(const Renderer *r);
int gpuMaxTextureSize(const Renderer *r);

// Front: checks, then the backend. The pixels are copied.
Texture *textureCreate(Renderer *r, int width, int height, const void *pixels, int linear);
// Takes ownership of a malloc'ed buffer of width x height x 4 bytes on every path.
Texture *textureCreateOwned(Renderer *r, int width, int height, void *pixels, int linear);
Texture *gpuTexCreate(Renderer *r, int width, int height, const void *pixels, int filter);
Texture *gpuTexCreateOwned(Renderer *r, int width, int height, void *pixels, int filter);
// Copies a w x h rectangle (stride in bytes; 0 or less: w x 4) into the texture at (x, y).
void textureUpdate(Texture *t, int x, int y, int w, int h, const void *pixels, int stride);
void gpuTexUpdate(Texture *t, int x, int y, int w, int h, const void *pixels, int stride);
void textureSetFilter(Texture *t, unsigned filter);
void gpuTexSetFilter(Texture *t, unsigned filter);
void textureSetRepeat(Texture *t, int mode);
void gpuTexSetRepeat(Texture *t, int mode);
void textureDestroy(Texture *t);  // null ignored
void vkRetirePush(Texture *t);    // releases the texture's slot and record; null ignored

int textureWidth(const Texture *t);
int textureHeight(const Texture *t);
int gpuTexWidth(const Texture *t);
int gpuTexHeight(const Texture *t);
int textureSlot(const Texture *t);
