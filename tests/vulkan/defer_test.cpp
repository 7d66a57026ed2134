// The deferred start: software first, Vulkan adopted at a frame start, the card's first frame
// checked; a plain first frame rejects the card for the rest of the process.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <windows.h>

#include "core/platform_win32.h"
#include "vk_fixture.h"

static void pump(void) {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// One window frame: poll, draw (plain: the clear colour only), end, present.
static void windowFrame(Renderer *r, PlatformWindow *w, Texture *t, int plain) {
  pump();
  gpuSoftPoll(r, w);
  const Color clear{0.1f, 0.2f, 0.3f, 1}, red{0.9f, 0.1f, 0.1f, 1}, white{1, 1, 1, 1};
  rendererBeginFrame(r, w->width, w->height, 1.0f, &clear);
  if (!plain) {
    drawRect(r, 10, 10, 100, 60, &red);
    if (t) drawTexture(r, 120, 20, 40, 40, t, &white, 0, 0, 1, 1);
  }
  rendererEndFrame(r);
  rendererPresent(r);
}

TEST(VulkanDeferred, AdoptionVerdictAndRejection) {
  if (!vkLoaderReady() || !vkCoreCurrent()) {
    Renderer *probe = rendererCreateVulkan();
    if (!probe) GTEST_SKIP() << "no Vulkan device starts here";
    rendererDestroy(probe);
  }
  ASSERT_EQ(vkCoreCurrent(), nullptr);
  struct Env {
    const char *value;
    int defer;
  } envs[] = {{"NEL_NO_DEFER=", 1}, {"NEL_NO_DEFER=1", 0}, {"NEL_NO_DEFER=1x", 0}, {"NEL_NO_DEFER=0", 1}};
  for (const Env &e : envs) {
    _putenv(e.value);
    EXPECT_EQ(gpuDeferDecision(), e.defer) << e.value;
  }
  _putenv("NEL_NO_DEFER=");
  PlatformWindow *w = windowCreate("kvt deferred", 240, 160);
  ASSERT_NE(w, nullptr);
  windowShow(w);
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round == 0 ? "card accepted" : "plain first frame");
    LogCapture log;
    Renderer *r = rendererCreateSoftware();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(vkSwapAttach(r, w), 1);
    uint32_t px[16 * 16];
    for (int i = 0; i < 256; i++) px[i] = 0xFF00FF00u;  // opaque green
    Texture *before = textureCreate(r, 16, 16, px, 0);
    ASSERT_EQ(gpuSoftStart(r), 1);
    int adopted = 0, guard = 0;
    Texture *during = nullptr;
    for (; guard < 400 && !(adopted && !gpuVerifyPending(r)); guard++) {
      windowFrame(r, w, before, round == 1);
      if (!adopted && !r->backend->soft) {
        adopted = 1;
        // Made between adoption and the verdict: kept in the parked rasteriser too.
        during = textureCreate(r, 8, 8, px, 1);
        ASSERT_NE(during, nullptr);
      }
      if (adopted && r->backend->soft) break;  // fell back
      Sleep(5);
    }
    ASSERT_TRUE(adopted) << log.text();
    std::string text = log.text();
    EXPECT_EQ(LogCapture::count(text, "renderer: deferred GPU ready"), 1) << text;
    if (round == 0) {
      EXPECT_EQ(LogCapture::count(text, "verdict: the graphics card draws the window"), 1) << text;
      EXPECT_EQ(r->backend->soft, nullptr);
      EXPECT_EQ(r->backend->parkedSoft, nullptr);
      EXPECT_EQ(gpuCardRejected(), 0);
      // The texture made in software draws from its Vulkan image.
      windowFrame(r, w, before, 0);
      rendererBeginFrame(r, 240, 160, 1.0f, nullptr);
      const Color white{1, 1, 1, 1};
      drawTexture(r, 0, 0, 32, 32, before, &white, 0, 0, 1, 1);
      rendererEndFrame(r);
      std::vector<uint8_t> rgba(240 * 160 * 4);
      ASSERT_EQ(vkFinishRecording(r, rgba.data(), (int)rgba.size()), (int)rgba.size());
      const uint8_t *p = &rgba[((size_t)(159 - 10) * 240 + 10) * 4];
      EXPECT_EQ(p[1], 255);
      EXPECT_EQ(p[0], 0);
    } else {
      EXPECT_EQ(LogCapture::count(text, "the window is drawn by the processor instead"), 1) << text;
      EXPECT_EQ(LogCapture::count(text, "card fill test: plain image general layout kept"), 1) << text;
      EXPECT_NE(r->backend->soft, nullptr);
      EXPECT_EQ(r->backend->vk, nullptr);
      EXPECT_EQ(gpuCardRejected(), 1);
      EXPECT_EQ(gpuDeferDecision(), 0);  // the latch comes first
      EXPECT_EQ(vkCoreCurrent(), nullptr);
      ASSERT_NE(during, nullptr);
      const SoftSlot &ss = r->backend->soft->slots[during->slot];
      ASSERT_NE(ss.pixels, nullptr);
      EXPECT_EQ(ss.width, 8);
      EXPECT_EQ(ss.pixels[1], 255);
      EXPECT_EQ(r->backend->soft->slots[before->slot].width, 16);
      windowFrame(r, w, before, 0);  // keeps drawing in software
      EXPECT_EQ(atomicLoad(&r->backend->soft->shown), 1);
    }
    textureDestroy(during);
    textureDestroy(before);
    rendererDestroy(r);
  }
  windowDestroy(w);
}

TEST(VulkanDeferred, ClosingBeforeTheFirstShownFrameStopsTheThreadWithoutStartingVulkan) {
  LogCapture log;
  Renderer *r = rendererCreateSoftware();
  ASSERT_NE(r, nullptr);
  ASSERT_EQ(gpuSoftStart(r), 1);
  EXPECT_EQ(gpuSoftFramePending(r), 1);
  Sleep(20);
  rendererDestroy(r);  // the thread still waits for a shown frame: quit and join
  Sleep(2400);           // past the thread's longest wait: a thread left running would start Vulkan now
  std::string t = log.text();
  EXPECT_EQ(LogCapture::count(t, "vulkan: core "), 0) << t;
  EXPECT_EQ(gpuSoftStart(nullptr), 0);
  EXPECT_EQ(gpuSoftFramePending(nullptr), 0);
  EXPECT_EQ(gpuVerifyPending(nullptr), 0);
}

TEST(VulkanDeferred, PictureStatsOverTables) {
  struct Case {
    std::vector<uint8_t> px;
    uint32_t w, h, mean, max, varying;
    int present;
  } cases[] = {
      {{10, 10, 10, 255, 10, 10, 10, 0}, 2, 1, 10, 10, 0, 0},           // one plain colour: EMPTY
      {{0, 0, 0, 255, 9, 8, 8, 255}, 2, 1, 4, 9, 1, 1},                 // 25 over the three bytes
      {{0, 0, 0, 255, 8, 8, 8, 255}, 2, 1, 4, 8, 0, 0},                 // 24 is not above the limit
      {{200, 0, 0, 0, 0, 0, 200, 0, 0, 200, 0, 0}, 3, 1, 66, 200, 2, 1},  // alpha is not looked at
  };
  for (const Case &c : cases) {
    PictureStats s = vkPictureStats(c.px.data(), c.w, c.h);
    EXPECT_EQ(s.mean, c.mean);
    EXPECT_EQ(s.max, c.max);
    EXPECT_EQ(s.varying, c.varying);
    EXPECT_EQ(s.present, c.present);
  }
  // A 4096 x 4096 white picture: the byte sum passes 32 bits.
  std::vector<uint8_t> big((size_t)4096 * 4096 * 4, 255);
  PictureStats s = vkPictureStats(big.data(), 4096, 4096);
  EXPECT_EQ(s.mean, 255u);
  EXPECT_EQ(s.present, 0);
}
