// Texture front operations and their software side (one pixel copy per slot).
#include "gpu/texture.h"

#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "vk/vk_gpu.h"

static const char *kSrc = "src/gpu/renderer";
static uint64_t g_nextTextureId = 1;

int gpuMaxTextureSize(const Renderer *r) {
  if (!r->backend) return GPU_DEFAULT_MAX_TEXTURE;
  if (r->backend->soft) return GPU_SOFT_MAX_TEXTURE;
  if (r->backend->vk && r->backend->vk->core) return (int)r->backend->vk->core->properties.limits.maxImageDimension2D;
  return GPU_DEFAULT_MAX_TEXTURE;
}

int rendererMaxTextureSize(const Renderer *r) { return r ? gpuMaxTextureSize(r) : 0; }

Texture *textureCreate(Renderer *r, int width, int height, const void *pixels, int linear) {
  if (!r || width <= 0 || height <= 0) return nullptr;
  int limit = rendererMaxTextureSize(r);
  if (width > limit || height > limit) {
    KVT_LOG(LOG_ERROR, kSrc, "textureCreate: %dx%d exceeds backend limit %d", width, height, limit);
    return nullptr;
  }
  rendererGeneration++;
  return gpuTexCreate(r, width, height, pixels, linear != 0);
}

Texture *textureCreateOwned(Renderer *r, int width, int height, void *pixels, int linear) {
  if (!r || !pixels || width <= 0 || height <= 0) {
    free(pixels);
    return nullptr;
  }
  int limit = rendererMaxTextureSize(r);
  if (width > limit || height > limit) {
    KVT_LOG(LOG_ERROR, kSrc, "textureCreateOwned: %dx%d exceeds backend limit %d", width, height, limit);
    free(pixels);
    return nullptr;
  }
  rendererGeneration++;
  return gpuTexCreateOwned(r, width, height, pixels, linear != 0);
}

// Takes a slot and a record; null (logged) when the table is full.
static Texture *softTexAlloc(Renderer *r, int width, int height, int filter) {
  GpuBackend *b = r->backend;
  if (b->freeCount <= 0) {
    KVT_LOG(LOG_ERROR, kSrc, "software: texture table full (%d slots)", GPU_TEXTURE_SLOTS);
    return nullptr;
  }
  Texture *t = (Texture *)calloc(1, sizeof(Texture));
  if (!t) return nullptr;
  int slot = b->freeSlots[--b->freeCount];
  t->owner = r;
  t->width = width;
  t->height = height;
  t->filter = filter;
  t->slot = slot;
  t->id = g_nextTextureId++;
  b->textures[slot] = t;
  SoftSlot &ss = b->soft->slots[slot];
  ss.filter = filter;
  t->repeat = ss.repeat;
  return t;
}

static int onVulkan(const Renderer *r) { return r && r->backend && !r->backend->soft && r->backend->vk; }

Texture *gpuTexCreate(Renderer *r, int width, int height, const void *pixels, int filter) {
  if (onVulkan(r)) return vkTexCreate(r, width, height, pixels, filter, nullptr);
  if (!r || !r->backend || !r->backend->soft) return nullptr;
  Texture *t = softTexAlloc(r, width, height, filter);
  if (!t) return nullptr;
  SoftSlot &ss = r->backend->soft->slots[t->slot];
  if (width > 0 && height > 0) {
    if (!ss.pixels || ss.width != width || ss.height != height) {
      free(ss.pixels);
      ss.pixels = (uint8_t *)malloc((size_t)width * (size_t)height * 4);
      ss.width = width;
      ss.height = height;
    }
    if (pixels && ss.pixels) {
      const size_t row = (size_t)width * 4;
      for (int y = 0; y < height; y++)
        memcpy(ss.pixels + (size_t)y * row, (const uint8_t *)pixels + (size_t)y * row, row);
    }
  }
  return t;
}

Texture *gpuTexCreateOwned(Renderer *r, int width, int height, void *pixels, int filter) {
  if (onVulkan(r)) return vkTexCreate(r, width, height, nullptr, filter, pixels);
  if (!r || !r->backend || !r->backend->soft || r->backend->suspended) {
    free(pixels);
    return nullptr;
  }
  Texture *t = softTexAlloc(r, width, height, filter);
  if (!t) {
    free(pixels);
    return nullptr;
  }
  SoftSlot &ss = r->backend->soft->slots[t->slot];
  free(ss.pixels);
  ss.pixels = (uint8_t *)pixels;
  ss.width = width;
  ss.height = height;
  return t;
}

void textureUpdate(Texture *t, int x, int y, int w, int h, const void *pixels, int stride) {
  if (!t || !pixels) return;
  if (w > 0 && h > 0 && x >= 0 && y >= 0) {
    rendererGeneration++;
    gpuTexUpdate(t, x, y, w, h, pixels, stride > 0 ? stride : w * 4);
    return;
  }
  KVT_LOG(LOG_ERROR, kSrc, "textureUpdate: invalid rect %d,%d %dx%d", x, y, w, h);
}

void gpuTexUpdate(Texture *t, int x, int y, int w, int h, const void *pixels, int stride) {
  if (t && onVulkan(t->owner)) {
    if (pixels) vkTexUpdate(t, x, y, w, h, pixels, stride);
    return;
  }
  if (!t || !t->owner || !t->owner->backend || !t->owner->backend->soft) return;
  SoftRaster *s = t->owner->backend->soft;
  if (t->slot < 0 || t->slot >= SOFT_SLOTS || !pixels || x < 0 || y < 0) return;
  SoftSlot &ss = s->slots[t->slot];
  // A width or height of 0 or less is refused here too, not only by the front.
  if (!ss.pixels || w <= 0 || h <= 0 || (int64_t)x + w > ss.width || (int64_t)y + h > ss.height) return;
  const size_t row = (size_t)w * 4;
  const size_t step = stride > 0 ? (size_t)stride : row;
  const size_t pitch = (size_t)ss.width * 4;
  for (int j = 0; j < h; j++)
    memcpy(ss.pixels + (size_t)(y + j) * pitch + (size_t)x * 4, (const uint8_t *)pixels + (size_t)j * step, row);
}

static SoftSlot *softSlotOf(const Texture *t) {
  if (!t->owner || !t->owner->backend || !t->owner->backend->soft) return nullptr;
  if (t->slot < 0 || t->slot >= SOFT_SLOTS) return nullptr;
  return &t->owner->backend->soft->slots[t->slot];
}

void gpuTexSetFilter(Texture *t, unsigned filter) {
  if (!t || (unsigned)t->filter == filter) return;
  t->filter = (int)filter;
  if (SoftSlot *ss = softSlotOf(t)) ss->filter = (int)filter;
  if (onVulkan(t->owner)) vkTexChanged(t);
}

void textureSetFilter(Texture *t, unsigned filter) {
  if (!t) return;
  if (filter >= 2) {
    KVT_LOG(LOG_ERROR, kSrc, "textureSetFilter: invalid filter %d", (int)filter);
    return;
  }
  rendererGeneration++;
  gpuTexSetFilter(t, filter);
}

void gpuTexSetRepeat(Texture *t, int mode) {
  if (!t || t->repeat == mode) return;
  t->repeat = mode;
  if (SoftSlot *ss = softSlotOf(t)) ss->repeat = mode;
  if (onVulkan(t->owner)) vkTexChanged(t);
}

void textureSetRepeat(Texture *t, int mode) {
  if (!t) return;
  rendererGeneration++;
  gpuTexSetRepeat(t, mode == 1 ? 1 : 0);
}

void textureDestroy(Texture *t) {
  if (!t) return;
  rendererGeneration++;
  vkRetirePush(t);
}

void vkRetirePush(Texture *t) {
  if (!t) return;
  Renderer *r = t->owner;
  if (onVulkan(r) && r->backend->vk->device) {
    vkTexRetire(t);
    free(t);
    return;
  }
  if (r && r->backend && r->backend->soft && t->slot >= 1 && t->slot < GPU_TEXTURE_SLOTS) {
    GpuBackend *b = r->backend;
    SoftSlot &ss = b->soft->slots[t->slot];
    free(ss.pixels);
    ss.pixels = nullptr;
    ss.width = ss.height = 0;
    ss.repeat = 0;
    ss.filter = 1;
    if (b->textures[t->slot] == t) b->textures[t->slot] = nullptr;
    if (b->freeCount < GPU_TEXTURE_SLOTS) b->freeSlots[b->freeCount++] = t->slot;
  }
  free(t);
}

int textureWidth(const Texture *t) { return t ? t->width : 0; }
int textureHeight(const Texture *t) { return t ? t->height : 0; }
int gpuTexWidth(const Texture *t) { return t ? t->width : 0; }
int gpuTexHeight(const Texture *t) { return t ? t->height : 0; }
int textureSlot(const Texture *t) { return t ? t->slot : 0; }
