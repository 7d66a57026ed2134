#include "vk/vk_swapchain.h"

#include "core/platform_win32.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"

int vkSwapAttach(Renderer *r, PlatformWindow *window) {
  if (!r || !r->backend) return 0;
  if (!window) return 1;
  if (r->backend->soft) {
    r->backend->window = window;
    return 1;
  }
  return 0;
}

void vkSwapDetach(Renderer *r) {
  if (!r || !r->backend) return;
  if (r->backend->soft) r->backend->window = nullptr;
}

void vkSwapPresent(Renderer *r) {
  if (!r || !r->backend) return;
  GpuBackend *b = r->backend;
  SoftRaster *s = b->soft;
  if (!s) return;
  PlatformWindow *w = b->window;
  if (!w || w->destroyed || !w->hwnd || !w->memDc || !w->pixels) return;
  // A frame drawn into the own buffer is never shown.
  if (!s->drawn.load(std::memory_order_acquire) || s->target != w->pixels) return;
  if (softBufferPresent(w)) s->shown.store(1, std::memory_order_release);
}

void rendererPresent(Renderer *r) {
  if (!r || rendererFrameDropped(r)) return;
  vkSwapPresent(r);
}
