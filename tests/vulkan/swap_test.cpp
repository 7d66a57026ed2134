// A real swapchain on the test display: a window presenting Vulkan frames.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <windows.h>

#include "core/boottrace.h"
#include "core/platform_win32.h"
#include "vk_fixture.h"

static void pumpMessages(void) {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// The circle moved right by `shift` pixels.
static void drawPicture(Renderer *r, int w, int h, int shift = 0) {
  const Color red{0.9f, 0.1f, 0.1f, 1}, green{0.1f, 0.8f, 0.2f, 1}, blue{0.2f, 0.3f, 0.95f, 1};
  rendererBeginFrame(r, w, h, 1.0f, &blue);
  drawRect(r, 0, 0, (float)w / 2, (float)h / 2, &red);  // top left
  drawCircle(r, (float)w * 0.75f + (float)shift, (float)h * 0.7f, (float)h / 5, &green);
  rendererEndFrame(r);
  rendererPresent(r);
}

TEST(VulkanSwapchain, WindowPresentsFramesAndFollowsAResize) {
  VkRendererFixture v;
  REQUIRE_VULKAN(v);
  PlatformWindow *w = windowCreate("kvt vulkan present", 320, 240);
  ASSERT_NE(w, nullptr);
  windowShow(w);
  pumpMessages();
  LogCapture log;
  ASSERT_EQ(vkSwapAttach(v.r, w), 1);
  VkSwapState *s = v.r->backend->vk->swap;
  ASSERT_NE(s, nullptr);
  EXPECT_GE(s->imageCount, 2u);
  EXPECT_LE(s->imageCount, (uint32_t)VK_SWAP_IMAGES_MAX);
  int cw = 0, ch = 0;
  windowClientSize(w, &cw, &ch);
  uint64_t before = v.r->backend->submitCounter;
  for (int i = 0; i < 6; i++) {
    pumpMessages();
    drawPicture(v.r, cw, ch, i);
  }
  EXPECT_EQ(v.r->backend->submitCounter, before + 6);
  EXPECT_EQ(rendererDeviceLost(v.r), 0);
  // A larger frame rebuilds the drawn image and then the swapchain at its size.
  int rebuilds = v.r->targetRebuilds;
  drawPicture(v.r, cw + 40, ch + 20);
  EXPECT_EQ(v.r->targetRebuilds, rebuilds + 1);
  drawPicture(v.r, cw, ch);
  // Held on screen for a screenshot when asked (KVT_VK_HOLD_MS).
  const char *hold = getenv("KVT_VK_HOLD_MS");
  for (int t = 0, n = hold ? atoi(hold) : 0; t < n; t += 50) {
    pumpMessages();
    drawPicture(v.r, cw, ch);
    Sleep(50);
  }
  std::string text = log.text();
  EXPECT_EQ(LogCapture::count(text, "vulkan: frame presented"), 1) << text;
  EXPECT_EQ(LogCapture::count(text, "vulkan: swapchain format"), 1) << text;  // logged once, unchanged at the rebuild
  vkSwapDetach(v.r);
  EXPECT_EQ(v.r->backend->vk->swap, nullptr);
  // Frames without a swapchain are still submitted, so the frame fences keep signalling.
  before = v.r->backend->submitCounter;
  drawPicture(v.r, cw, ch);
  EXPECT_EQ(v.r->backend->submitCounter, before + 1);
  windowDestroy(w);
}

TEST(VulkanSwapchain, UnchangedFramesAreNeitherSubmittedNorPresentedUntilARebuild) {
  VkRendererFixture v;
  REQUIRE_VULKAN(v);
  PlatformWindow *w = windowCreate("kvt vulkan idle", 320, 240);
  ASSERT_NE(w, nullptr);
  windowShow(w);
  pumpMessages();
  LogCapture log;
  ASSERT_EQ(vkSwapAttach(v.r, w), 1);
  int cw = 0, ch = 0;
  windowClientSize(w, &cw, &ch);
  GpuBackend *b = v.r->backend;
  drawPicture(v.r, cw, ch);
  EXPECT_EQ(rendererFrameDropped(v.r), 0);
  // Far more unchanged frames than frame slots: none is submitted, and the frame fences stay
  // signalled for the next changed frame.
  uint64_t before = b->submitCounter;
  for (int i = 0; i < 8; i++) {
    pumpMessages();
    drawPicture(v.r, cw, ch);
    EXPECT_EQ(rendererFrameDropped(v.r), 1) << i;
  }
  EXPECT_EQ(b->submitCounter, before);
  struct Step {
    const char *what;
    int shift, rebuild, invalidate, submitted;
  } steps[] = {
      {"changed content", 3, 0, 0, 1},
      {"the same again", 3, 0, 0, 0},
      {"swapchain rebuilt", 3, 1, 0, 1},
      {"after the rebuild's present", 3, 0, 0, 0},
      {"invalidated (an expose)", 3, 0, 1, 1},
      {"back to the first picture", 0, 0, 0, 1},
  };
  for (const Step &s : steps) {
    if (s.rebuild) ASSERT_EQ(vkSwapRebuild(b), 1);
    if (s.invalidate) rendererInvalidateFrame(v.r);
    before = b->submitCounter;
    uint64_t t0 = timeNowNs();
    drawPicture(v.r, cw, ch, s.shift);
    EXPECT_LT(timeNowNs() - t0, 500000000ull) << s.what;  // no wait on a fence that never signals
    EXPECT_EQ(b->submitCounter - before, (uint64_t)s.submitted) << s.what;
    EXPECT_EQ(rendererFrameDropped(v.r), !s.submitted) << s.what;
  }
  EXPECT_EQ(rendererDeviceLost(v.r), 0);
  std::string text = log.text();
  EXPECT_EQ(LogCapture::count(text, "frame fence pending"), 0) << text;
  vkSwapDetach(v.r);
  windowDestroy(w);
}

// The picture of drawPicture read back from the drawn image instead of presented.
static std::vector<uint32_t> drawnPicture(VkRendererFixture &v, int w, int h, int shift, int draw = 1) {
  const Color red{0.9f, 0.1f, 0.1f, 1}, green{0.1f, 0.8f, 0.2f, 1}, blue{0.2f, 0.3f, 0.95f, 1};
  rendererInvalidateFrame(v.r);
  rendererBeginFrame(v.r, w, h, 1.0f, &blue);
  if (draw) {
    drawRect(v.r, 0, 0, (float)w / 2, (float)h / 2, &red);
    drawCircle(v.r, (float)w * 0.75f + (float)shift, (float)h * 0.7f, (float)h / 5, &green);
  }
  return v.finish();
}

TEST(VulkanSwapchain, AnIdleWindowOnACpuDeviceGivesItsDrawnImagesBackAndRemakesThemForTheNextPicture) {
  VkRendererFixture v;
  REQUIRE_VULKAN(v);
  VkBackendState *s = v.r->backend->vk;
  if (s->core->properties.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU) GTEST_SKIP() << "kept on a graphics card";
  PlatformWindow *w = windowCreate("kvt vulkan release", 320, 240);
  ASSERT_NE(w, nullptr);
  windowShow(w);
  pumpMessages();
  ASSERT_EQ(vkSwapAttach(v.r, w), 1);
  int cw = 0, ch = 0;
  windowClientSize(w, &cw, &ch);
  const std::vector<uint32_t> picture = drawnPicture(v, cw, ch, 5), blank = drawnPicture(v, cw, ch, 0, 0);
  ASSERT_EQ(picture.size(), (size_t)cw * ch);
  ASSERT_EQ(blank.size(), picture.size());
  EXPECT_EQ(blank[0], blank[(size_t)cw * ch / 2]);
  EXPECT_NE(picture, blank);
  int rebuilds = v.r->targetRebuilds;
  drawPicture(v.r, cw, ch);
  for (int i = 0; i < VK_IDLE_RELEASE_DROPS; i++) {
    EXPECT_EQ(s->offReleased, 0) << i;
    drawPicture(v.r, cw, ch);
    EXPECT_EQ(rendererFrameDropped(v.r), 1) << i;
  }
  EXPECT_EQ(s->offReleased, 1);
  EXPECT_EQ(s->msImage, VK_NULL_HANDLE);
  EXPECT_EQ(s->drawnImage, VK_NULL_HANDLE);
  EXPECT_EQ(s->offWidth, cw);
  // Further unchanged frames make nothing again.
  for (int i = 0; i < 4; i++) drawPicture(v.r, cw, ch);
  EXPECT_EQ(s->offReleased, 1);
  // The next pictures, drawn or empty, come out as before the release; a changed frame is presented.
  EXPECT_EQ(drawnPicture(v, cw, ch, 5), picture);
  EXPECT_EQ(s->offReleased, 0);
  for (int i = 0; i < VK_IDLE_RELEASE_DROPS + 1; i++) drawPicture(v.r, cw, ch);
  EXPECT_EQ(s->offReleased, 1);
  EXPECT_EQ(drawnPicture(v, cw, ch, 0, 0), blank);
  for (int i = 0; i < VK_IDLE_RELEASE_DROPS + 1; i++) drawPicture(v.r, cw, ch);
  uint64_t before = v.r->backend->submitCounter;
  drawPicture(v.r, cw, ch, 7);
  EXPECT_EQ(v.r->backend->submitCounter, before + 1);
  EXPECT_EQ(rendererFrameDropped(v.r), 0);
  EXPECT_EQ(s->offReleased, 0);
  EXPECT_EQ(v.r->targetRebuilds, rebuilds);  // made again at the same size, not a resize
  EXPECT_EQ(rendererDeviceLost(v.r), 0);
  vkSwapDetach(v.r);
  windowDestroy(w);
}
