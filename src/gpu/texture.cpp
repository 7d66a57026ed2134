// Texture front operations: checks, then the drawing path's table (gpu_backend.h).
#include "gpu/texture.h"

#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "gpu/renderer.h"

// Checks texture requests, counts changes in the shared rendererGeneration, and passes the work to
// the function table of the owner's drawing path. Calls flow from the checking fronts to their gpu
// counterparts, which look the table up again on each call and do nothing, or return null, where
// there is none. Setters store the new value in the record before telling the drawing path. A
// pixel buffer handed over with its ownership is freed here on any refusal that comes before the
// drawing path takes it.
static const char *kSrc = "src/gpu/renderer";

int gpuMaxTextureSize(const Renderer *r) {
  const GpuBackendOps *o = gpuDrawOps(r->backend);
  int size = o ? o->maxTextureSize(r->backend) : 0;
  return size > 0 ? size : GPU_DEFAULT_MAX_TEXTURE;
}

int rendererMaxTextureSize(const Renderer *r) { return r ? gpuMaxTextureSize(r) : 0; }

Texture *textureCreate(Renderer *r, int width, int height, const void *pixels, int linear) {
  if (!r || width <= 0 || height <= 0) return nullptr;
  int limit = rendererMaxTextureSize(r);
  if (width > limit || height > limit) {
    KVT_LOG(LOG_ERROR, kSrc, "textureCreate: %dx%d exceeds backend limit %d", width, height, limit);
    return nullptr;
  }
  // Raised before the attempt, so a creation that then fails has still moved the counter.
  rendererGeneration++;
  return gpuTexCreate(r, width, height, pixels, linear != 0);
}

Texture *textureCreateOwned(Renderer *r, int width, int height, void *pixels, int linear) {
  return textureCreateOwnedRows(r, width, height, pixels, linear, height);
}

Texture *textureCreateOwnedRows(Renderer *r, int width, int height, void *pixels, int linear, int rows) {
  if (!r || !pixels || width <= 0 || height <= 0) {
    // Ownership passed with the call, so each early return has to free the buffer; the caller must
    // not touch it again.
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
  return gpuTexCreateOwned(r, width, height, pixels, linear != 0, rows);
}

Texture *gpuTexCreate(Renderer *r, int width, int height, const void *pixels, int filter) {
  const GpuBackendOps *o = r ? gpuDrawOps(r->backend) : nullptr;
  return o ? o->texCreate(r, width, height, pixels, filter, nullptr, height) : nullptr;
}

Texture *gpuTexCreateOwned(Renderer *r, int width, int height, void *pixels, int filter, int rows) {
  const GpuBackendOps *o = r ? gpuDrawOps(r->backend) : nullptr;
  if (!o) {
    free(pixels);
    return nullptr;
  }
  // The owned buffer travels in the sixth argument and the copy source stays null; gpuTexCreate
  // does the reverse and gives the full height as rows.
  return o->texCreate(r, width, height, nullptr, filter, pixels, rows);
}

int gpuTexUnmadeStart(int rows, int height) { return rows >= 1 && rows < height ? rows : 0; }

int gpuTexUnmadeAfter(const Texture *t, int y, int h) {
  if (!t || t->unmadeFrom <= 0) return 0;
  // Widened to 64 bits so that y + h + 1 cannot overflow. With unmadeFrom 64 and height 512, y 60
  // and h 10 reach 71, which rounds up to 128; y 10 and h 20 reach 31 and leave 64; y 500 and h 12
  // round to 576, past the bottom, so 0.
  int64_t reach = (int64_t)y + h + 1;
  if (reach <= t->unmadeFrom) return t->unmadeFrom;
  reach = (reach + TEXTURE_ROW_BAND - 1) / TEXTURE_ROW_BAND * TEXTURE_ROW_BAND;
  return reach >= t->height ? 0 : (int)reach;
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

static const GpuBackendOps *opsOf(const Texture *t) {
  return t && t->owner ? gpuDrawOps(t->owner->backend) : nullptr;
}

void gpuTexUpdate(Texture *t, int x, int y, int w, int h, const void *pixels, int stride) {
  const GpuBackendOps *o = opsOf(t);
  if (o && pixels) o->texUpdate(t, x, y, w, h, pixels, stride);
}

void gpuTexSetFilter(Texture *t, unsigned filter) {
  // An unchanged filter returns early, which spares the drawing path a needless texChanged.
  if (!t || (unsigned)t->filter == filter) return;
  t->filter = (int)filter;
  if (const GpuBackendOps *o = opsOf(t)) o->texChanged(t);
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
  if (const GpuBackendOps *o = opsOf(t)) o->texChanged(t);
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
  const GpuBackendOps *o = opsOf(t);
  // The owner is read through t, so the slot and images must be released before the record is
  // freed; the record goes even when the backend is not ready.
  if (o && o->ready(t->owner->backend)) o->texRetire(t);
  free(t);
}

int textureWidth(const Texture *t) { return t ? t->width : 0; }
int textureHeight(const Texture *t) { return t ? t->height : 0; }
int gpuTexWidth(const Texture *t) { return t ? t->width : 0; }
int gpuTexHeight(const Texture *t) { return t ? t->height : 0; }
int textureSlot(const Texture *t) { return t ? t->slot : 0; }
