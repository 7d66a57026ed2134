/*
 * Presents software-rendered frames to real windows. The first test attaches a renderer to a
 * visible popup, draws, presents, and reads the result back from the screen; the second takes the
 * native window away and checks that drawing continues in the renderer's own buffer. A renderer is
 * attached before its first frame and destroyed before its window, and messages are pumped in
 * between so that the system can act on changes.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include "core/platform_win32.h"
#include "render_fixture.h"
#include "screen_grab.h"
#include "vk/vk_swapchain.h"

namespace {
// Empties the thread's message queue twenty times with 10 ms pauses, so at least about 200 ms pass
// for the window to appear or the picture to reach the screen.
void pump(void) {
  MSG m;
  for (int i = 0; i < 20; i++) {
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&m);
      DispatchMessageW(&m);
    }
    Sleep(10);
  }
}

// The client area as it stands on the screen, 0xAARRGGBB words with alpha 0xFF.
std::vector<uint32_t> screenPixels(HWND hwnd, int w, int h) {
  std::vector<uint32_t> out;
  // A failed grab gives black pixels in the expected size, so the caller's indexing stays in range
  // and its colour checks fail.
  if (!testScreenGrab(hwnd, 0, 0, w, h, &out)) out.assign((size_t)w * h, 0);
  for (uint32_t &p : out) p |= 0xFF000000u;
  return out;
}

const Color kRed{1, 0, 0, 1};
const Color kGreen{0, 1, 0, 1};
}  // namespace

TEST(SoftPresent, FrameReachesTheScreenThroughTheWindowFrameBuffer) {
  WindowDesc d{};
  d.title = "render present";
  d.width = 64;
  d.height = 48;
  d.popup = 1;
  d.x = 40;
  d.y = 40;
  PlatformWindow *w = createWindowImpl(&d);
  ASSERT_NE(w, nullptr);
  // The pixels are read from the screen, so no other window may cover this one.
  SetWindowPos(w->hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  pump();
  Renderer *r = rendererCreateSoftware();
  ASSERT_EQ(vkSwapAttach(r, w), 1);
  const Color clear{0, 0, 1, 1};
  // Three equal frames are needed: a frame can be dropped only after one was shown and another was
  // hashed for comparison.
  for (int frame = 0; frame < 3; frame++) {
    rendererBeginFrame(r, 64, 48, 1, &clear);
    drawRect(r, 8, 8, 16, 16, &kRed);
    drawRect(r, 40, 20, 10, 20, &kGreen);
    rendererEndFrame(r);
    rendererPresent(r);
  }
  EXPECT_EQ(r->backend->soft->target, w->pixels);  // drawn straight into the window's frame
  EXPECT_EQ(rendererIsSoftware(r), 1);
  EXPECT_EQ(rendererFrameDropped(r), 1);  // the third frame was unchanged (the first shown one was hashed)
  pump();
  std::vector<uint32_t> px = screenPixels(w->hwnd, 64, 48);
  // The index is y * 64 + x: (10, 10) is in the red rectangle, (45, 30) in the green one, and the
  // last two points show the clear colour.
  EXPECT_EQ(px[10 * 64 + 10], 0xFFFF0000u);
  EXPECT_EQ(px[30 * 64 + 45], 0xFF00FF00u);
  EXPECT_EQ(px[2 * 64 + 2], 0xFF0000FFu);
  EXPECT_EQ(px[47 * 64 + 63], 0xFF0000FFu);

  // A new picture replaces it.
  rendererBeginFrame(r, 64, 48, 1, &clear);
  drawRect(r, 0, 0, 64, 48, &kGreen);
  rendererEndFrame(r);
  EXPECT_EQ(rendererFrameDropped(r), 0);
  rendererPresent(r);
  pump();
  px = screenPixels(w->hwnd, 64, 48);
  EXPECT_EQ(px[10 * 64 + 10], 0xFF00FF00u);

  vkSwapDetach(r);
  rendererDestroy(r);
  windowDestroy(w);
}

TEST(SoftPresent, WindowWithoutNativeWindowDrawsIntoTheOwnBufferAndShowsNothing) {
  // Pass 0 destroys the native window; pass 1 keeps it and sets only the flag.
  for (int destroyedFlag = 0; destroyedFlag < 2; destroyedFlag++) {
    PlatformWindow *w = windowCreatePopup("render gone", 32, 32);
    ASSERT_NE(w, nullptr);
    Renderer *r = rendererCreateSoftware();
    ASSERT_EQ(vkSwapAttach(r, w), 1);
    EXPECT_EQ(vkSwapAttach(r, nullptr), 1);  // nothing to do
    if (destroyedFlag) {
      w->destroyed = 1;  // as windowDestroy marks it
    } else {
      DestroyWindow(w->hwnd);  // the system took the native window away
      pump();
      ASSERT_EQ(w->hwnd, nullptr);
    }
    const Color clear{0, 0, 0, 1};
    rendererBeginFrame(r, 32, 32, 1, &clear);
    drawRect(r, 0, 0, 8, 8, &kRed);
    rendererEndFrame(r);
    rendererPresent(r);
    SoftRaster *s = r->backend->soft;
    EXPECT_EQ(s->target, s->ownBuffer);
    // The frame was drawn but not presented.
    EXPECT_EQ(atomicLoad(&s->drawn), 1);
    EXPECT_EQ(atomicLoad(&s->shown), 0);
    EXPECT_EQ(pixelAt(r, 1, 1), 0xFFFF0000u);
    rendererDestroy(r);
    // Takes back the mark set by hand before the real windowDestroy runs.
    w->destroyed = 0;
    windowDestroy(w);
  }
  EXPECT_EQ(vkSwapAttach(nullptr, nullptr), 0);
}
