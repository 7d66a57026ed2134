// A UI window with the GPU seam filled: it starts on the software path, moves to Vulkan after
// its first shown frame, passes the card check and keeps drawing the same picture.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/log.h"
#include "gpu/renderer.h"
#include "nelvo.h"
#include "testkit.h"
#include "wait.h"
#include "ui/context_internal.h"
#include "ui/context_gpu.h"
#include "vk/vk_gpu.h"

namespace {

// Fills two opposite quarters of the 320 x 240 window, red at the top left and green at the bottom
// right. A picture that is flipped or has its channels swapped would therefore fail the pixel
// checks.
void drawPage(Context *ctx) {
  Renderer *r = ctx->renderer;
  const Color red{0.9f, 0.1f, 0.1f, 1}, green{0.1f, 0.8f, 0.2f, 1};
  drawRect(r, 0, 0, 160, 120, &red);
  drawRect(r, 160, 120, 160, 120, &green);
}

TEST(DeferredWindow, StartsInSoftwareThenAdoptsVulkanAfterTheCardCheck) {
  // A trial renderer decides whether the machine can run this test. It is destroyed at once, and
  // no Vulkan core may remain, so the window really begins without one.
  Renderer *probe = rendererCreateVulkan();
  if (!probe) GTEST_SKIP() << "no Vulkan device starts here";
  rendererDestroy(probe);
  ASSERT_EQ(vkCoreCurrent(), nullptr);

  std::string dir = testMakeDir("uigpulog");
  logOpen(dir.c_str(), LOG_INFO);
  // An empty value removes the variable from the environment on Windows.
  _putenv("NEL_NO_DEFER=");
  contextGpuApiInstall();
  Context *ctx = contextOpenWindow("kvt deferred window", 320, 240);
  ASSERT_NE(ctx, nullptr);
  ASSERT_NE(ctx->renderer->backend->soft, nullptr);  // the first window starts in software
  EXPECT_EQ(ctx->renderer->backend->vk, nullptr);
  windowShow(ctx->window);

  int adopted = 0;
  for (int frame = 0; frame < 600; frame++) {
    contextRequestRedraw(ctx);
    if (contextBegin(ctx)) {
      drawPage(ctx);
      contextEnd(ctx);
    }
    // The software backend disappearing marks the switch. The loop still draws on until the
    // verification is no longer pending, and gives up after 600 rounds.
    if (!ctx->renderer->backend->soft) adopted = 1;
    if (adopted && !gpuVerifyPending(ctx->renderer)) break;
    Sleep(5);
  }
  // Closed before reading, so the file holds the complete log.
  logClose();
  std::string text = testReadFile(dir + "/bin/log.txt");
  ASSERT_TRUE(adopted) << text << "soft=" << (void *)ctx->renderer->backend->soft << " vk=" << (void *)ctx->renderer->backend->vk;
  EXPECT_NE(text.find("renderer: deferred GPU ready"), std::string::npos) << text;
  EXPECT_NE(text.find("verdict: the graphics card draws the window"), std::string::npos) << text;
  EXPECT_EQ(ctx->renderer->backend->soft, nullptr);
  EXPECT_EQ(gpuCardRejected(), 0);

  // The Vulkan frame holds the same picture.
  contextRequestRedraw(ctx);
  ASSERT_TRUE(testWaitFor("a frame of the window", 10000, [&] { return contextBegin(ctx) != 0; }, 5));
  drawPage(ctx);
  std::vector<uint8_t> rgba(320 * 240 * 4);
  // Ends the frame by hand instead of through contextEnd, so that vkFinishRecording can copy the
  // pixels into rgba. It must return the full 320 * 240 * 4 = 307200 bytes.
  rendererEndFrame(ctx->renderer);
  ASSERT_EQ(vkFinishRecording(ctx->renderer, rgba.data(), (int)rgba.size()), (int)rgba.size());
  // Rows are stored bottom first, so y is flipped: the point (40, 40) lies in row 199.
  auto at = [&](int x, int y) { return &rgba[((size_t)(239 - y) * 320 + x) * 4]; };
  // Limits leave room for rounding: red 0.9 is about 230 of 255, green 0.8 about 204, and the 0.1
  // channels about 26.
  EXPECT_GT(at(40, 40)[0], 200);
  EXPECT_LT(at(40, 40)[1], 60);
  EXPECT_GT(at(250, 200)[1], 170);
  EXPECT_LT(at(250, 200)[0], 60);
  contextDestroy(ctx);
  // The seam is global, so it is emptied again for whatever runs next in this process.
  memset(&contextGpuApi, 0, sizeof contextGpuApi);
}

}  // namespace
