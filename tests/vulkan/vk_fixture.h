// Shared helpers of the Vulkan tests: a Vulkan renderer (skipped where no device starts), frame
// read-back into top-down RGBA rows, and a software renderer drawing the same content.
#pragma once
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../render/render_fixture.h"
#include "core/log.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "testkit.h"
#include "vk/vk_gpu.h"
#include "vk/vk_swapchain.h"

struct VkRendererFixture {
  Renderer *r = nullptr;
  VkRendererFixture() { r = rendererCreateVulkan(); }
  ~VkRendererFixture() { rendererDestroy(r); }
  void frame(int w, int h, Color clear = Color{0, 0, 0, 1}, float scale = 1.0f) {
    rendererBeginFrame(r, w, h, scale, &clear);
  }
  // Ends the frame and reads it back as top-down 0xAARRGGBB words (the software frame format).
  std::vector<uint32_t> finish() {
    rendererEndFrame(r);
    int w = r->backend->vk->offWidth, h = r->backend->vk->offHeight;
    std::vector<uint8_t> rgba((size_t)w * h * 4);
    int n = vkFinishRecording(r, rgba.data(), (int)rgba.size());
    std::vector<uint32_t> out;
    if (n != (int)rgba.size()) return out;
    out.resize((size_t)w * h);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const uint8_t *p = &rgba[((size_t)(h - 1 - y) * w + x) * 4];  // the drawn image is bottom-up
        out[(size_t)y * w + x] = (uint32_t)p[3] << 24 | (uint32_t)p[0] << 16 | (uint32_t)p[1] << 8 | p[2];
      }
    return out;
  }
};

#define REQUIRE_VULKAN(fx)                                             \
  do {                                                                 \
    if (!(fx).r) GTEST_SKIP() << "no Vulkan device starts here";       \
  } while (0)

inline int channelDiff(uint32_t a, uint32_t b) {
  int m = 0;
  for (int s = 0; s < 32; s += 8) {
    int d = abs((int)((a >> s) & 255) - (int)((b >> s) & 255));
    if (d > m) m = d;
  }
  return m;
}
