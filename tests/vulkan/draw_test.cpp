// Frames drawn through Vulkan and read back, against the software path drawing the same spans.
#include <gtest/gtest.h>

#include <functional>

#include "vk_fixture.h"

static const int W = 160, H = 120;

struct SceneTex {
  Texture *t = nullptr;
};

static std::vector<uint8_t> checkerPixels(int w, int h) {
  std::vector<uint8_t> px((size_t)w * h * 4);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      uint8_t *p = &px[((size_t)y * w + x) * 4];
      int on = ((x / 4) + (y / 4)) & 1;
      p[0] = on ? 230 : 20;
      p[1] = (uint8_t)(x * 255 / (w - 1));
      p[2] = (uint8_t)(y * 255 / (h - 1));
      p[3] = (uint8_t)(on ? 255 : 160);
    }
  return px;
}

// One scene drawn into a renderer of either kind; textures made inside the frame's renderer.
typedef std::function<void(Renderer *, Texture *)> Scene;

static std::vector<uint32_t> drawSoft(const Scene &scene, Color clear) {
  SoftFixture s;
  std::vector<uint8_t> px = checkerPixels(32, 32);
  Texture *t = textureCreate(s.r, 32, 32, px.data(), 1);
  s.frame(W, H, clear);
  scene(s.r, t);
  rendererEndFrame(s.r);
  std::vector<uint32_t> out((size_t)W * H);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) out[(size_t)y * W + x] = s.at(x, y);
  textureDestroy(t);
  return out;
}

static std::vector<uint32_t> drawVulkan(VkRendererFixture &v, const Scene &scene, Color clear) {
  std::vector<uint8_t> px = checkerPixels(32, 32);
  Texture *t = textureCreate(v.r, 32, 32, px.data(), 1);
  v.frame(W, H, clear);
  scene(v.r, t);
  std::vector<uint32_t> out = v.finish();
  textureDestroy(t);
  return out;
}

// Largest colour channel difference (alpha is not shown on screen and is not compared) over the pixels whose software neighbourhood is flat (edges and
// gradients steeper than the tolerance are left out); -1 when nothing could be compared.
static int interiorDiff(const std::vector<uint32_t> &soft, const std::vector<uint32_t> &gpu, int *compared,
                        int *worstX, int *worstY) {
  int worst = -1;
  *compared = 0;
  for (int y = 2; y < H - 2; y++)
    for (int x = 2; x < W - 2; x++) {
      uint32_t c = soft[(size_t)y * W + x];
      int flat = 1;
      for (int dy = -2; dy <= 2 && flat; dy++)
        for (int dx = -2; dx <= 2 && flat; dx++)
          if (channelDiff(c, soft[(size_t)(y + dy) * W + x + dx]) > 12) flat = 0;
      if (!flat) continue;
      (*compared)++;
      int d = channelDiff(c & 0xFFFFFF, gpu[(size_t)y * W + x] & 0xFFFFFF);
      if (d > worst) {
        worst = d;
        *worstX = x;
        *worstY = y;
      }
    }
  return worst;
}

struct SceneCase {
  const char *name;
  Scene draw;
};

static const Color kRed{0.9f, 0.1f, 0.1f, 1}, kBlue{0.1f, 0.2f, 0.9f, 0.6f}, kGreen{0.1f, 0.8f, 0.3f, 0.75f};

static void background(Renderer *r) {
  const Color a{0.2f, 0.3f, 0.4f, 1}, b{0.85f, 0.8f, 0.7f, 1};
  drawRect(r, 0, 0, W / 2, H, &a);
  drawRect(r, W / 2, 0, W / 2, H, &b);
}

static std::vector<SceneCase> scenes() {
  std::vector<SceneCase> v;
  v.push_back({"rects", [](Renderer *r, Texture *) {
                 background(r);
                 drawRect(r, 10, 10, 60, 40, &kRed);
                 drawRect(r, 40, 30, 90, 50, &kBlue);
               }});
  v.push_back({"gradients", [](Renderer *r, Texture *) {
                 drawLinearGradient(r, 0, 0, W, H / 2, &kRed, &kBlue, 0, 0, W, 0);
                 drawRadialGradient(r, 80, 90, 5, 40, &kGreen, &kRed);
               }});
  v.push_back({"soft shapes", [](Renderer *r, Texture *) {
                 background(r);
                 drawCircle(r, 40, 40, 25, &kRed);
                 drawRoundRect(r, 70, 20, 70, 50, 12, &kBlue);
                 drawRing(r, 110, 85, 12, 26, &kGreen);
                 drawStar(r, 35, 90, 5, 25, 12, &kGreen);
                 drawLine(r, 5, 115, 150, 70, 6, &kRed);
               }});
  v.push_back({"textures", [](Renderer *r, Texture *t) {
                 background(r);
                 const Color white{1, 1, 1, 1}, tint{1, 0.5f, 0.8f, 0.7f};
                 drawTexture(r, 8, 8, 64, 64, t, &white, 0, 0, 1, 1);
                 textureSetFilter(t, TEX_NEAREST);
                 drawTexture(r, 84, 40, 64, 64, t, &tint, 0, 0, 1, 1);
               }});
  for (int mode = 0; mode < 7; mode++) {
    static const char *names[7] = {"blend alpha",  "blend add",     "blend multiply",        "blend screen",
                                   "blend darken", "blend lighten", "blend reverse subtract"};
    v.push_back({names[mode], [mode](Renderer *r, Texture *t) {
                   background(r);
                   int prev = rendererSetBlend(r, mode);
                   drawRect(r, 20, 20, 120, 30, &kGreen);
                   drawCircle(r, 50, 85, 22, &kBlue);
                   const Color white{1, 1, 1, 0.8f};
                   drawTexture(r, 90, 60, 50, 50, t, &white, 0, 0, 1, 1);
                   rendererSetBlend(r, prev);
                 }});
  }
  v.push_back({"clips", [](Renderer *r, Texture *t) {
                 background(r);
                 rendererClipPush(r, 30, 20, 50, 40);
                 drawRect(r, 0, 0, W, H, &kRed);
                 rendererClipPop(r);
                 rendererClipPush(r, 500, 500, 20, 20);  // outside the frame: nothing drawn
                 drawRect(r, 0, 0, W, H, &kBlue);
                 rendererClipPop(r);
                 rendererClipPush(r, 90, 60, 40, 40);
                 const Color white{1, 1, 1, 1};
                 drawTexture(r, 70, 40, 80, 80, t, &white, 0, 0, 1, 1);
                 rendererClipPop(r);
               }});
  return v;
}

TEST(VulkanDraw, ReadBackMatchesTheSoftwarePathOnInteriorPixels) {
  VkRendererFixture v;
  REQUIRE_VULKAN(v);
  const Color clear{0.05f, 0.05f, 0.08f, 1};
  for (const SceneCase &c : scenes()) {
    SCOPED_TRACE(c.name);
    std::vector<uint32_t> soft = drawSoft(c.draw, clear);
    std::vector<uint32_t> gpu = drawVulkan(v, c.draw, clear);
    ASSERT_EQ(gpu.size(), soft.size());
    int compared = 0, wx = 0, wy = 0;
    int worst = interiorDiff(soft, gpu, &compared, &wx, &wy);
    EXPECT_GT(compared, W * H / 3);
    EXPECT_LE(worst, 4) << "at " << wx << "," << wy << " soft " << std::hex << soft[(size_t)wy * W + wx] << " gpu "
                        << gpu[(size_t)wy * W + wx];
  }
}

TEST(VulkanDraw, ClipOutsideTheFrameKeepsTheScissorOfTheNextSpan) {
  VkRendererFixture v;
  REQUIRE_VULKAN(v);
  v.frame(W, H, Color{0, 0, 0, 1});
  rendererClipPush(v.r, 10, 10, 20, 20);
  drawRect(v.r, 0, 0, W, H, &kRed);
  rendererClipPop(v.r);
  rendererClipPush(v.r, -100, -100, 50, 50);
  drawRect(v.r, 0, 0, W, H, &kRed);  // skipped
  rendererClipPop(v.r);
  std::vector<uint32_t> px = v.finish();
  ASSERT_FALSE(px.empty());
  EXPECT_GT((px[15 * W + 15] >> 16) & 255, 200u);
  EXPECT_EQ(px[60 * W + 100] & 0xFFFFFF, 0u);  // outside the first clip: still clear
}

TEST(VulkanDraw, FinishRecordingWithASmallBufferGivesTheSizeAndSubmitsNothing) {
  VkRendererFixture v;
  REQUIRE_VULKAN(v);
  v.frame(40, 30);
  drawRect(v.r, 0, 0, 10, 10, &kRed);
  rendererEndFrame(v.r);
  uint8_t small[16];
  uint64_t before = v.r->backend->submitCounter;
  EXPECT_EQ(vkFinishRecording(v.r, small, sizeof small), 40 * 30 * 4);
  EXPECT_EQ(v.r->backend->submitCounter, before);
  EXPECT_TRUE(v.r->backend->recording);
  EXPECT_EQ(vkFinishRecording(nullptr, small, 16), -1);
  SoftFixture s;
  EXPECT_EQ(vkFinishRecording(s.r, small, 16), -1);
}
