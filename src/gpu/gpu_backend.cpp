// Backend attachment, teardown and the frame entry points. The software path is the only
// backend drawn here; the Vulkan side plugs in beside it.
#include "gpu/gpu_backend.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "vk/vk_gpu.h"
#include "vk/vk_swapchain.h"

static std::atomic<int> g_liveRenderers{0};

int gpuLiveRendererCount(void) { return g_liveRenderers.load(); }

static void liveDecrement(void) {
  int n = g_liveRenderers.load();
  while (n > 0 && !g_liveRenderers.compare_exchange_weak(n, n - 1)) {
  }
}

static void fillFreeSlots(GpuBackend *b) {
  b->freeCount = 0;
  for (int s = GPU_TEXTURE_SLOTS - 1; s >= 1; s--) b->freeSlots[b->freeCount++] = s;
}

int gpuSoftInit(Renderer *r) {
  if (!r) return 0;
  GpuBackend *b = (GpuBackend *)calloc(1, sizeof(GpuBackend));
  if (!b) return 0;
  g_liveRenderers.fetch_add(1);
  fillFreeSlots(b);
  b->soft = softRasterCreate();
  if (!b->soft) {
    liveDecrement();
    free(b);
    return 0;
  }
  r->backend = b;
  return 1;
}

void gpuShutdown(Renderer *r) {
  if (!r || !r->backend) return;
  GpuBackend *b = r->backend;
  liveDecrement();
  // Textures still alive keep their records; their slots die with the backend.
  if (b->vk) {
    gpuVulkanTeardown(b);
    free(b->vk);
    b->vk = nullptr;
  }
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
    vkGpuBeginFrame(r, width, height, clear);
    return;
  }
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

void gpuSubmit(Renderer *r) {
  if (!r) return;
  if (r->backend && r->backend->soft && !r->backend->suspended)
    softSubmit(r);
  else if (r->backend && r->backend->vk && r->backend->vk->device)
    vkGpuSubmit(r);
  r->texturedCount = 0;
  r->shapeCount = 0;
  r->spanCount = 0;
}

void rendererFlush(Renderer *r) {
  if (!r) return;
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
  if (r->backend->suspended) return 1;
  const VkBackendState *v = r->backend->vk;
  return v && v->core && v->core->deviceLost.load() ? 1 : 0;
}

// A Vulkan backend for a renderer without one; 1 when the device is up. A failure leaves the
// renderer without a backend.
int rendererAttachVulkan(Renderer *r) {
  if (!r || r->backend) return 0;
  GpuBackend *b = (GpuBackend *)calloc(1, sizeof(GpuBackend));
  if (!b) return 0;
  g_liveRenderers.fetch_add(1);
  fillFreeSlots(b);
  r->backend = b;
  return gpuVulkanInitBody(r);
}

Renderer *rendererCreateVulkan(void) {
  Renderer *r = rendererAlloc();
  if (!r) return nullptr;
  if (!rendererAttachVulkan(r)) {
    rendererDestroy(r);
    return nullptr;
  }
  return r;
}
