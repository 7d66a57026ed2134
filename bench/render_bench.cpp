// Software path: a 1440 x 900 frame of launcher-like content on the full band pool (beside the
// same frame with the scalar pixel loops), and an opaque full-frame fill against memset of the
// same bytes. Writes the frame to render_frame.png.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "app/png.h"
#include "bench.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "vk/vk_gpu.h"
#include "vk/vk_swapchain.h"

static const int W = 1440, H = 900;

struct Scene {
  Texture *thumbs[20];
  Texture *icons;
  Texture *atlas;
  int rects, quads, glyphs, soft;
};

static uint32_t rng = 12345;
static uint32_t rnd(void) {
  rng = rng * 1664525u + 1013904223u;
  return rng >> 8;
}

static void makeTextures(Renderer *r, Scene &s) {
  std::vector<uint8_t> px(256 * 144 * 4);
  for (int t = 0; t < 20; t++) {
    for (int y = 0; y < 144; y++)
      for (int x = 0; x < 256; x++) {
        uint8_t *p = &px[(y * 256 + x) * 4];
        p[0] = (uint8_t)(x + t * 40);
        p[1] = (uint8_t)(y * 2 + t * 13);
        p[2] = (uint8_t)((x ^ y) + t * 7);
        p[3] = 255;
      }
    s.thumbs[t] = textureCreate(r, 256, 144, px.data(), 1);
  }
  std::vector<uint8_t> ic(64 * 64 * 4);
  for (int y = 0; y < 64; y++)
    for (int x = 0; x < 64; x++) {
      int dx = x - 32, dy = y - 32;
      uint8_t *p = &ic[(y * 64 + x) * 4];
      p[0] = p[1] = p[2] = 255;
      p[3] = (uint8_t)(dx * dx + dy * dy < 900 ? 255 : 0);
    }
  s.icons = textureCreate(r, 64, 64, ic.data(), 1);
  // A glyph atlas of 16 x 16 cells of 8 x 12 with blocky anti-aliased letter-like marks.
  std::vector<uint8_t> at(128 * 192 * 4, 0);
  for (int g = 0; g < 256; g++) {
    int gx = (g % 16) * 8, gy = (g / 16) * 12;
    uint32_t bits = (uint32_t)g * 2654435761u;
    for (int y = 1; y < 11; y++)
      for (int x = 1; x < 7; x++) {
        int on = (bits >> ((x + y * 3) % 32)) & 1;
        uint8_t *p = &at[((gy + y) * 128 + gx + x) * 4];
        p[0] = p[1] = p[2] = 255;
        p[3] = on ? 255 : ((x + y) % 3 == 0 ? 96 : 0);
      }
  }
  s.atlas = textureCreate(r, 128, 192, at.data(), 0);
}

static void drawScene(Renderer *r, Scene &s) {
  s.rects = s.quads = s.glyphs = s.soft = 0;
  rng = 12345;
  const Color bg{0.08f, 0.07f, 0.10f, 1}, bar{0.14f, 0.12f, 0.18f, 1}, panel{0.11f, 0.10f, 0.14f, 1};
  const Color card{0.18f, 0.16f, 0.22f, 1}, hover{1, 1, 1, 0.06f}, accent{0.85f, 0.35f, 0.55f, 1};
  const Color text{0.92f, 0.90f, 0.95f, 1}, dim{0.65f, 0.62f, 0.70f, 1}, white{1, 1, 1, 1};
  const Color shadow{0, 0, 0, 0.45f}, glow{0.85f, 0.35f, 0.55f, 0.5f};
  drawRect(r, 0, 0, W, H, &bg);
  drawRect(r, 0, 0, W, 56, &bar);
  drawRect(r, 0, 56, 300, H - 56, &panel);
  drawRect(r, W - 280, 56, 280, H - 56, &panel);
  s.rects += 4;
  // Top bar buttons and tabs.
  for (int i = 0; i < 8; i++) {
    drawRoundRect(r, 320.0f + i * 96, 12, 88, 32, 8, i == 2 ? &accent : &card);
    s.rects++;
  }
  // Soft shadows and glows behind the featured banner.
  ShapeDesc d{};
  d.color = &shadow;
  d.kind = SHAPE_BOX;
  d.softness = 10;
  const float box[6] = {720, 180, 400, 100, 16, 0};
  memcpy(d.g, box, sizeof(box));
  drawShape(r, &d);
  ShapeDesc gl{};
  gl.color = &glow;
  gl.kind = SHAPE_CIRCLE;
  gl.softness = 12;
  gl.glow = 1;
  const float circ[6] = {1200, 120, 40, 0, 0, 0};
  memcpy(gl.g, circ, sizeof(circ));
  drawShape(r, &gl);
  gl.g[0] = 340;
  drawShape(r, &gl);
  d.g[0] = 720;
  d.g[1] = 520;
  d.g[2] = 380;
  d.g[3] = 260;
  drawShape(r, &d);
  s.soft += 4;
  // Featured banner.
  drawRoundRect(r, 330, 90, 780, 180, 16, &card);
  drawTexture(r, 340, 100, 320, 160, s.thumbs[0], &white, 0, 0, 1, 1);
  s.rects++;
  s.quads++;
  // Card grid: 5 x 4 visible cards with a thumbnail, title lines and badges.
  rendererClipPush(r, 310, 290, 820, 600);
  for (int row = 0; row < 4; row++)
    for (int col = 0; col < 5; col++) {
      float x = 320.0f + col * 162, y = 300.0f + row * 150;
      drawRoundRect(r, x, y, 150, 140, 10, &card);
      drawRoundRectOutline(r, x, y, 150, 140, 10, &hover, 1);
      drawTexture(r, x + 5, y + 5, 140, 79, s.thumbs[(row * 5 + col) % 20], &white, 0, 0, 1, 1);
      drawRect(r, x + 5, y + 5, 140, 79, &hover);
      s.rects += 3;
      s.quads++;
      for (int b = 0; b < 3; b++) {
        drawRoundRect(r, x + 8 + b * 36, y + 118, 32, 14, 7, &bar);
        s.rects++;
      }
    }
  rendererClipPop(r);
  // Side lists: rows with icons and separators.
  for (int i = 0; i < 40; i++) {
    float y = 70.0f + i * 20;
    drawRect(r, 8, y + 18, 284, 1, &hover);
    drawRect(r, W - 272, y + 18, 264, 1, &hover);
    drawTexture(r, 12, y + 2, 16, 16, s.icons, &dim, 0, 0, 1, 1);
    drawTexture(r, W - 268, y + 2, 16, 16, s.icons, &accent, 0, 0, 1, 1);
    s.rects += 2;
    s.quads += 2;
  }
  // Download bars, chips and small indicators to make up the rectangle count.
  for (int i = 0; i < 1800 - s.rects; i++) {
    float x = (float)(rnd() % (W - 40)), y = 60.0f + (float)(rnd() % (H - 80));
    if (i % 2)
      drawRect(r, x, y, 6 + (float)(rnd() % 30), 2 + (float)(rnd() % 8), i % 3 ? &hover : &bar);
    else
      drawRoundRect(r, x, y, 10 + (float)(rnd() % 30), 8 + (float)(rnd() % 8), 4, &card);
  }
  s.rects = 1800;
  for (int i = 0; i < 200; i++) drawCircle(r, 20.0f + (i % 20) * 14, 880.0f - (i / 20) * 2, 3, &accent);
  s.rects += 200;
  for (int i = s.quads; i < 200; i++) {
    drawTexture(r, 1170.0f + (i % 8) * 32, 60.0f + (i / 8) * 28, 24, 24, s.icons, &white, 0, 0, 1, 1);
  }
  s.quads = 200;
  // Text: 6000 glyph quads in lines.
  float gw = 8.0f / 128, gh = 12.0f / 192;
  for (int i = 0; i < 6000; i++) {
    int line = i / 80, k = i % 80;
    int region = line % 3;
    float x = region == 0 ? 16.0f + k * 3.4f : region == 1 ? 330.0f + k * 9.5f : W - 270.0f + k * 3.2f;
    float y = 64.0f + (line / 3) * 34.0f + (line % 3) * 2;
    int g = (int)(rnd() % 256);
    float u = (g % 16) * gw, v = (g / 16) * gh;
    const float uv[8] = {u, v, u + gw, v, u + gw, v + gh, u, v + gh};
    const Color &c = (i % 7) ? text : dim;
    addQuadUv(r, x, y, 8, 12, uv, c.r, c.g, c.b, c.a, textureSlot(s.atlas));
  }
  s.glyphs = 6000;
}

// The same frame through the Vulkan backend (no window: each frame is ended and submitted as
// without a swapchain). Throughput over a run with two frames in flight, and one frame waited for
// to completion through the read-back.
static void vulkanFrame(double softFrame) {
  _putenv("NEL_VK_CPU=1");  // a CPU device (lavapipe here) counts as a card for this figure
  Renderer *r = rendererCreateVulkan();
  if (!r) {
    printf("vulkan: no device starts here\n");
    return;
  }
  Scene s{};
  makeTextures(r, s);
  const Color clear{0.08f, 0.07f, 0.10f, 1};
  for (int i = 0; i < 5; i++) {
    rendererBeginFrame(r, W, H, 1, &clear);
    drawScene(r, s);
    rendererEndFrame(r);
    vkSwapPresent(r);
  }
  const int frames = 60;
  double best = 1e30;
  for (int run = 0; run < 3; run++) {
    double t0 = benchSeconds();
    for (int i = 0; i < frames; i++) {
      rendererBeginFrame(r, W, H, 1, &clear);
      drawScene(r, s);
      rendererEndFrame(r);
      vkSwapPresent(r);
    }
    rendererBeginFrame(r, W, H, 1, &clear);  // waits for the last frames' fences
    rendererEndFrame(r);
    vkSwapPresent(r);
    double t = (benchSeconds() - t0) / frames;
    if (t < best) best = t;
  }
  std::vector<uint8_t> px((size_t)W * H * 4);
  double whole = benchBest(10, [&]() {
    rendererBeginFrame(r, W, H, 1, &clear);
    drawScene(r, s);
    rendererEndFrame(r);
    vkFinishRecording(r, px.data(), (int)px.size());
  });
  printf("vulkan %s, %dx multisampling: frame 1440x900 %.2f ms (software path %.2f ms); one frame to completion with read-back %.2f ms\n",
         r->backend->vk->core->properties.deviceName, r->backend->vk->samples, best * 1e3, softFrame * 1e3, whole * 1e3);
  for (int t = 0; t < 20; t++) textureDestroy(s.thumbs[t]);
  textureDestroy(s.icons);
  textureDestroy(s.atlas);
  rendererDestroy(r);
}

int main(void) {
  Renderer *r = rendererCreateSoftware();
  if (!r) return 1;
  Scene s{};
  makeTextures(r, s);
  const Color clear{0, 0, 0, 1};
  SoftRaster *soft = r->backend->soft;
  rasterPoolGet(soft);
  printf("workers: %d\n", rasterPoolWorkers());
  // Warm-up frame (allocates the target and the band scratch).
  rendererBeginFrame(r, W, H, 1, &clear);
  drawScene(r, s);
  rendererEndFrame(r);
  // The parts of each timed frame: the recording (unlike the recording alone below, it writes
  // over vertex streams that the workers have read), the pool job's binning and drawing, and the
  // whole frame.
  std::vector<double> inFrame, binning, drawing, frames;
  double frame = benchBest(60, [&]() {
    double t0 = benchSeconds();
    rendererBeginFrame(r, W, H, 1, &clear);
    drawScene(r, s);
    inFrame.push_back(benchSeconds() - t0);
    rendererEndFrame(r);
    frames.push_back(benchSeconds() - t0);
    binning.push_back((double)soft->binNs * 1e-9);
    drawing.push_back((double)soft->drawNs * 1e-9);
  });
  char load[32];
  benchLoadAverage(load, sizeof load);
  auto median = [](std::vector<double> &v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  const double recordMin = *std::min_element(inFrame.begin(), inFrame.end()), recordMedian = median(inFrame);
  const double binMedian = median(binning), drawMedian = median(drawing), frameMedian = median(frames);
  softRasterScalar = 1;
  double scalarFrame = benchBest(30, [&]() {
    rendererBeginFrame(r, W, H, 1, &clear);
    drawScene(r, s);
    rendererEndFrame(r);
  });
  softRasterScalar = 0;
  uint64_t gen0 = rendererGeneration;
  rendererBeginFrame(r, W, H, 1, &clear);
  drawScene(r, s);
  int flushes = (int)(rendererGeneration - gen0);
  printf("shape vertices at frame end %d, textured %d, spans %d, mid-frame flushes %d\n", r->shapeCount,
         r->texturedCount, r->spanCount, flushes);
  rendererEndFrame(r);
  double record = benchBest(30, [&]() {
    rendererBeginFrame(r, W, H, 1, &clear);
    drawScene(r, s);
    r->texturedCount = r->shapeCount = r->spanCount = 0;
  });
  // The pixel work alone on one thread: the recorded lists drawn over the whole frame.
  rendererBeginFrame(r, W, H, 1, &clear);
  drawScene(r, s);
  double oneThread[2];
  for (int scalar = 0; scalar < 2; scalar++) {
    softRasterScalar = scalar;
    oneThread[scalar] = benchBest(10, [&]() { rasterBand(soft, r, 0, H, 0); });
  }
  softRasterScalar = 0;
  rendererEndFrame(r);
  printf("scene: %d rectangles and rounded rectangles, %d textured quads, %d glyph quads, %d soft shapes\n",
         s.rects, s.quads, s.glyphs, s.soft);
  printf("frame 1440x900: %.2f ms at load %s (best of 60; median %.2f ms); with the scalar pixel loops %.2f ms\n",
         frame * 1e3, load, frameMedian * 1e3, scalarFrame * 1e3);
  printf("parts of the timed frames (medians): recording %.2f ms, binning %.2f ms, drawing %.2f ms, the rest %.2f ms\n",
         recordMedian * 1e3, binMedian * 1e3, drawMedian * 1e3,
         (frameMedian - recordMedian - binMedian - drawMedian) * 1e3);
  printf("recording alone %.2f ms; inside the timed frames: min %.2f ms, median %.2f ms\n", record * 1e3,
         recordMin * 1e3, recordMedian * 1e3);
  printf("drawing on one thread: %.2f ms, with the scalar pixel loops %.2f ms (%.2fx)\n", oneThread[0] * 1e3,
         oneThread[1] * 1e3, oneThread[1] / oneThread[0]);

  // Save the frame for a look.
  rendererBeginFrame(r, W, H, 1, &clear);
  drawScene(r, s);
  rendererEndFrame(r);
  std::vector<uint8_t> rgba((size_t)W * H * 4);
  for (size_t i = 0; i < (size_t)W * H; i++) {
    uint32_t w = soft->target[i];
    rgba[i * 4] = (uint8_t)(w >> 16);
    rgba[i * 4 + 1] = (uint8_t)(w >> 8);
    rgba[i * 4 + 2] = (uint8_t)w;
    rgba[i * 4 + 3] = 255;
  }
  pngSave("render_frame.png", W, H, 4, rgba.data());

  // Opaque full-frame fill (no clear: the frame was cleared by an earlier flush) against memset.
  const Color fill{0.3f, 0.5f, 0.7f, 1};
  rendererBeginFrame(r, W, H, 1, &clear);
  rendererFlush(r);
  double fillT = benchBest(50, [&]() {
    drawRect(r, 0, 0, W, H, &fill);
    rendererFlush(r);
  });
  std::vector<uint8_t> ref((size_t)W * H * 4);
  volatile uint8_t sink = 0;
  double memsetT = benchBest(50, [&]() {
    memset(ref.data(), (int)(sink + 0x5A), ref.size());
    sink = sink + ref[ref.size() / 2];
  });
  double clearT = benchBest(50, [&]() {
    rendererBeginFrame(r, W, H, 1, &clear);
    rendererEndFrame(r);
  });
  printf("full-frame opaque fill: %.3f ms, memset of the same %zu bytes: %.3f ms, ratio %.2fx\n", fillT * 1e3,
         ref.size(), memsetT * 1e3, memsetT / fillT);
  printf("empty frame (clear only): %.3f ms, ratio %.2fx against memset\n", clearT * 1e3, memsetT / clearT);
  for (int t = 0; t < 20; t++) textureDestroy(s.thumbs[t]);
  textureDestroy(s.icons);
  textureDestroy(s.atlas);
  rendererDestroy(r);
  vulkanFrame(frame);
  return 0;
}
