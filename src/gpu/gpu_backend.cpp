// Backend attachment and teardown, the frame entry points, and the software path's table: frame
// start, span submission and the texture side (one pixel copy per slot).
#include "gpu/gpu_backend.h"

#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"

// Owns a renderer's drawing backend from attachment to teardown and carries frames to either the
// software rasteriser or Vulkan. A frame goes through gpuBeginFrame, collects spans in the
// renderer and ends in gpuSubmit or gpuDropFrame; while a rasteriser is attached it takes
// precedence over the device. The software texture functions keep three things in step: the
// Texture record, the slot table with its stack of free slots, and the rasteriser's own pixel
// copy. They quiet the rasteriser before touching a slot and call softSlotChanged after changing
// it.
static const char *kSrc = "src/gpu/renderer";
static int32_t g_liveRenderers = 0;
static uint64_t g_nextTextureId = 1;

int gpuLiveRendererCount(void) { return atomicLoad(&g_liveRenderers); }

// Counts down without going below zero; the loop relies on a failed exchange reloading n, so that
// it tests the fresh value.
static void liveDecrement(void) {
  int32_t n = atomicLoad(&g_liveRenderers);
  while (n > 0 && !atomicCompareExchange(&g_liveRenderers, &n, n - 1)) {
  }
}

GpuBackend *gpuBackendNew(Renderer *r) {
  if (!r) return nullptr;
  GpuBackend *b = (GpuBackend *)calloc(1, sizeof(GpuBackend));
  if (!b) return nullptr;
  atomicAdd(&g_liveRenderers, 1);
  b->freeCount = 0;
  // Pushed from the top down so that slot 1 is handed out first; slot 0 stays off the stack,
  // leaving GPU_TEXTURE_SLOTS - 1 usable.
  for (int s = GPU_TEXTURE_SLOTS - 1; s >= 1; s--) b->freeSlots[b->freeCount++] = s;
  r->backend = b;
  return b;
}

const GpuBackendOps *gpuDrawOps(const GpuBackend *b) {
  if (!b) return nullptr;
  if (b->soft) return b->softOps;
  return b->vk ? b->vkOps : nullptr;
}

// ---- Software path --------------------------------------------------------------------------

static void softBeginFrame(Renderer *r, int width, int height, const float clear[4]) {
  GpuBackend *b = r->backend;
  b->frameWidth = width;
  b->frameHeight = height;
  if (clear)
    memcpy(b->clearColor, clear, sizeof(b->clearColor));
  else
    memset(b->clearColor, 0, sizeof(b->clearColor));
  b->clearedThisFrame = 0;
  b->recording = 1;
  b->frameNumber++;
}

static int softReady(const GpuBackend *b) { return b->soft ? 1 : 0; }
static int softMaxTextureSize(const GpuBackend *) { return GPU_SOFT_MAX_TEXTURE; }
static int softMeshSupported(const GpuBackend *) { return 0; }

// Only checks that a slot is free; gpuTexTakeSlot pops it afterwards, so a failed calloc leaves
// the stack untouched.
Texture *gpuTexRecordNew(Renderer *r, int width, int height, int filter, const char *logSource, const char *path) {
  if (r->backend->freeCount <= 0) {
    KVT_LOG(LOG_ERROR, logSource, "%s: texture table full (%d slots)", path, GPU_TEXTURE_SLOTS);
    return nullptr;
  }
  Texture *t = (Texture *)calloc(1, sizeof(Texture));
  if (!t) return nullptr;
  t->owner = r;
  t->width = width;
  t->height = height;
  t->filter = filter;
  return t;
}

void gpuTexTakeSlot(GpuBackend *b, Texture *t) {
  t->slot = b->freeSlots[--b->freeCount];
  b->textures[t->slot] = t;
}

// Takes a slot and a record; null (logged) when the table is full.
static Texture *softTexAlloc(Renderer *r, int width, int height, int filter) {
  GpuBackend *b = r->backend;
  softRasterQuiet(b->soft);  // a stopped worker may still read the slots of the last frame
  Texture *t = gpuTexRecordNew(r, width, height, filter, kSrc, "software");
  if (!t) return nullptr;
  gpuTexTakeSlot(b, t);
  // A retired slot is handed out again, but its new texture gets a new id.
  t->id = g_nextTextureId++;
  SoftSlot &ss = b->soft->slots[t->slot];
  ss.filter = filter;
  softSlotChanged(&ss);
  t->repeat = ss.repeat;
  return t;
}

// Takes over pixels in every outcome: they are freed when the backend is suspended or no record
// can be made, so the caller must not free them after a null.
static Texture *softTexCreateOwned(Renderer *r, int width, int height, void *pixels, int filter) {
  if (r->backend->suspended) {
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
  softSlotChanged(&ss);
  return t;
}

static Texture *softTexCreate(Renderer *r, int width, int height, const void *pixels, int filter, void *owned,
                              int rows) {
  if (owned) {
    Texture *t = softTexCreateOwned(r, width, height, owned, filter);
    if (t) t->unmadeFrom = gpuTexUnmadeStart(rows, height);
    return t;
  }
  Texture *t = softTexAlloc(r, width, height, filter);
  if (!t) return nullptr;
  SoftSlot &ss = r->backend->soft->slots[t->slot];
  if (width > 0 && height > 0) {
    // A slot's buffer is reused when the size matches. If malloc fails the texture is still
    // returned, with null pixels that softTexUpdate refuses to write to.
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
  softSlotChanged(&ss);
  return t;
}

static void softTexUpdate(Texture *t, int x, int y, int w, int h, const void *pixels, int stride) {
  SoftRaster *s = t->owner->backend->soft;
  softRasterQuiet(s);
  if (t->slot < 0 || t->slot >= SOFT_SLOTS || !pixels || x < 0 || y < 0) return;
  SoftSlot &ss = s->slots[t->slot];
  // A width or height of 0 or less is refused here too, not only by the front.
  if (!ss.pixels || w <= 0 || h <= 0 || (int64_t)x + w > ss.width || (int64_t)y + h > ss.height) return;
  t->unmadeFrom = gpuTexUnmadeAfter(t, y, h);  // the pixels are whole here; kept for a later adoption
  const size_t row = (size_t)w * 4;
  // A stride of 0 or less means the source rows are packed. Pixels take four bytes: in a slot 100
  // pixels wide, row 2 at x 5 starts at 2 * 400 + 20 = 820.
  const size_t step = stride > 0 ? (size_t)stride : row;
  const size_t pitch = (size_t)ss.width * 4;
  for (int j = 0; j < h; j++)
    memcpy(ss.pixels + (size_t)(y + j) * pitch + (size_t)x * 4, (const uint8_t *)pixels + (size_t)j * step, row);
  softSlotChanged(&ss);
}

// Copies the record's filter and repeat to the slot, which is what the rasteriser's worker reads.
static void softTexChanged(Texture *t) {
  if (t->slot < 0 || t->slot >= SOFT_SLOTS) return;
  softRasterQuiet(t->owner->backend->soft);
  SoftSlot &ss = t->owner->backend->soft->slots[t->slot];
  ss.filter = t->filter;
  ss.repeat = t->repeat;
  softSlotChanged(&ss);
}

static void softTexRetire(Texture *t) {
  GpuBackend *b = t->owner->backend;
  softRasterQuiet(b->soft);
  if (t->slot < 1 || t->slot >= GPU_TEXTURE_SLOTS) return;
  SoftSlot &ss = b->soft->slots[t->slot];
  free(ss.pixels);
  ss.pixels = nullptr;
  ss.width = ss.height = 0;
  // The next texture in this slot inherits repeat from it, so the defaults are put back before the
  // slot returns to the stack.
  ss.repeat = 0;
  ss.filter = 1;
  softSlotChanged(&ss);
  if (b->textures[t->slot] == t) b->textures[t->slot] = nullptr;
  if (b->freeCount < GPU_TEXTURE_SLOTS) b->freeSlots[b->freeCount++] = t->slot;
}

// Entries follow the member order of GpuBackendOps. The device-only ones stay null, dropFrame by
// being left out, so callers must go through vkOps for them.
static const GpuBackendOps kSoftOps = {
    softBeginFrame, softSubmit,    softReady,     softMaxTextureSize, softMeshSupported, softTexCreate,
    softTexUpdate,  softTexChanged, softTexRetire, nullptr,            nullptr,
};

int gpuSoftInit(Renderer *r) {
  if (!r) return 0;
  GpuBackend *b = gpuBackendNew(r);
  if (!b) return 0;
  b->softOps = &kSoftOps;
  b->soft = softRasterCreate();
  if (!b->soft) {
    // gpuBackendNew has already counted and attached the backend, so both are undone here.
    liveDecrement();
    free(b);
    r->backend = nullptr;
    return 0;
  }
  return 1;
}

// ---- Teardown and frame entry points ----------------------------------------------------------

void gpuShutdown(Renderer *r) {
  if (!r || !r->backend) return;
  GpuBackend *b = r->backend;
  // The deferred start thread reads the renderer and owns the Vulkan fields while it runs:
  // stop it before anything is freed (it sees quit while it waits; a bring-up in progress ends first).
  if (atomicLoad(&b->running)) {
    atomicStore(&b->quit, 1);
    threadJoin(b->thread);
    b->thread = nullptr;
    atomicStore(&b->running, 0);
    atomicStore(&b->backgroundInit, 0);
  }
  liveDecrement();
  // Textures still alive keep their records; their slots die with the backend.
  if (b->vk && b->vkOps) b->vkOps->release(b);
  // Records can outlive the renderer, so they must not keep pointing at it.
  for (int i = 0; i < GPU_TEXTURE_SLOTS; i++)
    if (b->textures[i]) b->textures[i]->owner = nullptr;
  softRasterDestroy(b->soft);
  softRasterDestroy(b->parkedSoft);
  free(b);
  r->backend = nullptr;
}

void gpuBeginFrame(Renderer *r, int width, int height, const float clear[4]) {
  if (!r || !r->backend) return;
  GpuBackend *b = r->backend;
  if (!b->soft && b->vk) {
    b->vkOps->beginFrame(r, width, height, clear);
    return;
  }
  softBeginFrame(r, width, height, clear);
}

void gpuSubmit(Renderer *r) {
  if (!r) return;
  GpuBackend *b = r->backend;
  if (b && b->soft && !b->suspended)
    b->softOps->submit(r);
  else if (b && b->vk && b->vkOps->ready(b))
    b->vkOps->submit(r);
  // Emptied even when nothing was drawn, as while suspended: the next vertices start at 0, which
  // is also how a flush in mid-frame makes room.
  r->texturedCount = 0;
  r->shapeCount = 0;
  r->spanCount = 0;
  r->baseSpans = 0;
}

int gpuDropFrame(Renderer *r) {
  if (!r || !r->backend) return 0;
  GpuBackend *b = r->backend;
  // Software frames can be left out once one has been shown; before that rendererIsSoftware gives
  // 0 and the frame is submitted.
  if (b->soft) return rendererIsSoftware(r);
  if (!b->vk || !b->vkOps->ready(b) || !b->vkOps->dropFrame) return 0;
  return b->vkOps->dropFrame(r);
}

void rendererFlush(Renderer *r) {
  if (!r) return;
  // The generation is part of the frame hash. After a flush only the tail of the frame is left to
  // hash, so the bump keeps it from matching the previous frame.
  rendererGeneration++;
  rendererSortSpans(r);
  gpuSubmit(r);
}

void rendererInvalidateFrame(Renderer *r) {
  if (r) r->hashValid = 0;
}

int rendererFrameDropped(const Renderer *r) { return r ? r->frameDropped : 0; }

int rendererDeviceLost(const Renderer *r) {
  if (!r || !r->backend) return 0;
  const GpuBackend *b = r->backend;
  if (b->suspended) return 1;
  return b->vk && b->vkOps->deviceLost(b) ? 1 : 0;
}
