/*
 * Runs the platform layer against real Win32 windows and compares the fields kept in each
 * PlatformWindow with what the system itself reports. The sizing, refresh, scale and placement
 * rules need no window, so they run from tables of inputs and wanted results. Tests that change
 * size, focus or pointer position drain the message queue before they read the fields, because a
 * record may follow the system through messages. Two kinds of state outlive a window, the
 * platformUserApi table and the system's cursor clip, and the tests that touch them also see them
 * put back. Owned windows are destroyed before their owner.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <stdio.h>
#include <string.h>
#include <string>

#include "core/platform_win32.h"
#include "testkit.h"
#include "window_events.h"

namespace {

// Reads the title back from the system rather than from the record. The 1024 units leave room for
// titles longer than the 512-unit limit tested below, so a wrongly accepted long title would not
// be hidden by a short buffer. A result of 0 gives an empty string.
std::wstring titleOf(PlatformWindow *w) {
  wchar_t buf[1024];
  int n = GetWindowTextW(w->hwnd, buf, 1024);
  return std::wstring(buf, n > 0 ? n : 0);
}

UINT WINAPI dpi144Window(HWND) { return 144; }
UINT WINAPI dpi144System(void) { return 144; }

// Replaces both DPI entries while it is in scope, so 144 / 96 gives a scale of 1.5 on any screen.
// The whole table is copied first and written back in the destructor, which also runs when an
// ASSERT leaves the test early. It must be declared before the window whose scale it should
// affect.
struct DpiStandIn {
  PlatformUserApi saved;
  DpiStandIn() {
    saved = platformUserApi;
    platformUserApi.getDpiForWindow = dpi144Window;
    platformUserApi.getDpiForSystem = dpi144System;
  }
  ~DpiStandIn() { platformUserApi = saved; }
};

}  // namespace

TEST(PlatformCodePage, NarrowCallsTakeUtf8) {
  // The executables carry a manifest with the UTF-8 process code page.
  EXPECT_EQ(GetACP(), 65001u);
  // Six bytes stand for three characters: one for T, two for ä and three for €. Read as UTF-8 they
  // become three UTF-16 units; under another code page each byte could become a character of its
  // own and the comparison would fail.
  const char *name = "T\xC3\xA4\xE2\x82\xAC";  // "Tä€"
  HWND h = CreateWindowExA(0, "STATIC", name, WS_POPUP, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
  ASSERT_NE(h, nullptr);
  wchar_t wide[16] = {0};
  GetWindowTextW(h, wide, 16);
  EXPECT_EQ(std::wstring(wide), std::wstring(L"T\u00E4\u20AC"));
  DestroyWindow(h);

  std::string dir = testMakeDir("cp");
  // The same characters in a file name check the narrow C runtime call as well as the narrow
  // window call.
  std::string path = dir + "/f\xC3\xA4\xE2\x82\xAC.txt";
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("x", f);
  fclose(f);
  EXPECT_TRUE(testFileExists(path));  // the wide form finds the same name
  EXPECT_NE(platformFileStamp(path.c_str()), 0u);
}

TEST(PlatformWindowRules, PureHelpers) {
  struct Extent { int value; float scale; int logical; int want; };
  // With logical 0 the scale is ignored, so 1440 at 1.5 stays 1440. Fractions go to the nearest
  // whole number: 3 x 1.25 = 3.75 gives 4 and 5 x 1.25 = 6.25 gives 6. Zero and negative results
  // are raised to 1, so a window is never asked for without an extent.
  const Extent extents[] = {
      {1440, 1.5f, 1, 2160}, {900, 1.5f, 1, 1350}, {1440, 1.5f, 0, 1440}, {0, 1.0f, 0, 1},
      {0, 2.0f, 1, 1},       {-5, 1.0f, 0, 1},     {3, 1.25f, 1, 4},      {5, 1.25f, 1, 6},
  };
  for (const Extent &c : extents)
    EXPECT_EQ(windowCreateExtent(c.value, c.scale, c.logical), c.want) << c.value << " x " << c.scale;

  struct Refresh { int reported, want; };
  // Reported rates below 20 count as unknown and become 60. The pair 19 and 20 holds that border
  // in place; Windows uses 0 and 1 to mean the hardware's default rate.
  const Refresh refreshes[] = {{0, 60}, {1, 60}, {19, 60}, {20, 20}, {59, 59}, {144, 144}};
  for (const Refresh &c : refreshes) EXPECT_EQ(windowRefreshOf(c.reported), c.want) << c.reported;

  struct Scale { unsigned dpi; int logPixels; float want; };
  // A nonzero dpi wins over logPixels, as in {144, 96}, which gives 1.5. With dpi 0 the second
  // value is used, 120 / 96 = 1.25, and if that is not positive either, the scale is 1.
  const Scale scales[] = {{96, 0, 1.0f}, {144, 96, 1.5f}, {0, 120, 1.25f}, {0, 0, 1.0f}, {0, -3, 1.0f}};
  for (const Scale &c : scales) EXPECT_FLOAT_EQ(platformScaleOf(c.dpi, c.logPixels), c.want) << c.dpi;

  // Placement on a work area: cut to it, centred over the given rectangle, kept inside.
  struct Place {
    const char *name;
    RECT work;
    bool over;
    RECT overRect;
    int x, y, w, h;            // asked
    int wantX, wantY, wantW, wantH;
  };
  // The rows depend on the order cut, centre, shift. For "parent near the edge" the parent's
  // centre is (1700, 850), so an 800 x 600 window would start at (1300, 550) and end at (2100,
  // 1150). Shifting it back inside 1920 x 1040 gives (1120, 440). For "parent larger than its
  // screen" the width is cut from 1296 to 1280 first, and the centred position (88, -30) then
  // becomes (0, 0).
  const Place places[] = {
      {"fits, kept where it is", {0, 0, 1920, 1040}, false, {}, 100, 50, 800, 600, 100, 50, 800, 600},
      {"taller than the screen", {0, 0, 1280, 960}, false, {}, 0, 0, 1296, 999, 0, 0, 1280, 960},
      {"wider and taller", {0, 40, 1024, 768}, false, {}, 0, 0, 2000, 1500, 0, 40, 1024, 728},
      {"past the right and bottom edges", {0, 0, 1920, 1040}, false, {}, 1500, 900, 800, 600, 1120, 440, 800, 600},
      {"on a second monitor", {1920, 0, 3200, 1024}, false, {}, 1900, -20, 400, 300, 1920, 0, 400, 300},
      {"centred over the parent", {0, 0, 1920, 1040}, true, {100, 100, 1100, 900}, 0, 0, 400, 300, 400, 350, 400, 300},
      {"centred, odd sizes", {0, 0, 1920, 1040}, true, {0, 0, 101, 101}, 0, 0, 50, 50, 25, 25, 50, 50},
      {"parent near the edge", {0, 0, 1920, 1040}, true, {1500, 700, 1900, 1000}, 0, 0, 800, 600, 1120, 440, 800, 600},
      {"parent larger than its screen", {0, 0, 1280, 1000}, true, {0, 0, 1456, 939}, 0, 0, 1296, 999, 0, 0, 1280, 999},
      {"parent on the second monitor", {1920, 0, 3840, 1080}, true, {2000, 100, 3000, 900}, 0, 0, 600, 400, 2200, 300, 600, 400},
  };
  for (const Place &c : places) {
    // windowPlace changes position and size through its pointers, so it works on copies and the
    // table row stays as the record of what was asked.
    int x = c.x, y = c.y, w = c.w, h = c.h;
    // A null rectangle means no centring: the asked position is used and only corrected to fit.
    windowPlace(&c.work, c.over ? &c.overRect : nullptr, &x, &y, &w, &h);
    EXPECT_EQ(x, c.wantX) << c.name;
    EXPECT_EQ(y, c.wantY) << c.name;
    EXPECT_EQ(w, c.wantW) << c.name;
    EXPECT_EQ(h, c.wantH) << c.name;
  }

  // A scale as small as 0.005 counts as unset, just like 0. The null window below gets the same
  // neutral answers, scale 1 and 60 Hz.
  EXPECT_FLOAT_EQ(windowScaleOrOne(0.005f), 1.0f);
  EXPECT_FLOAT_EQ(windowScaleOrOne(0.0f), 1.0f);
  EXPECT_FLOAT_EQ(windowScaleOrOne(2.0f), 2.0f);
  EXPECT_FLOAT_EQ(windowScale(nullptr), 1.0f);
  EXPECT_EQ(windowRefreshHz(nullptr), 60);
}

TEST(PlatformWindows, TopLevelOwnedAndPopup) {
  PlatformWindow *top = windowCreate("Top \xC3\xA4\xE2\x82\xAC", 320, 200);
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->width, 320);
  EXPECT_EQ(top->height, 200);
  int cw = 0, ch = 0;
  // The size asked for is the client area, not the outer frame, so the fields and the measured
  // client size must both equal it.
  windowClientSize(top, &cw, &ch);
  EXPECT_EQ(cw, 320);
  EXPECT_EQ(ch, 200);
  EXPECT_FLOAT_EQ(top->scale, 1.0f);  // Wine reports 96 DPI
  // Whatever the screen reports, the refresh rule tested above allows nothing below 20.
  EXPECT_GE(top->refreshHz, 20);
  EXPECT_EQ(titleOf(top), std::wstring(L"Top \u00E4\u20AC"));
  EXPECT_TRUE(windowIsVisible(top));
  HINSTANCE inst = nullptr;
  HWND hwnd = nullptr;
  EXPECT_EQ(windowNativeHandles(top, &inst, &hwnd), 1);
  EXPECT_EQ(hwnd, top->hwnd);
  EXPECT_EQ(inst, (HINSTANCE)GetModuleHandleW(NULL));

  ASSERT_EQ(windowMove(top, 120, 90), 1);
  int px = 0, py = 0;
  EXPECT_EQ(windowPosition(top, &px, &py), 1);
  EXPECT_EQ(px, 120);
  EXPECT_EQ(py, 90);

  // Owned at (0, 0): centred over the parent, with the parent's scale.
  top->scale = 1.25f;
  PlatformWindow *owned = windowCreateOwned("Owned", 200, 80, top, 0, 0);  // above the least captioned width
  ASSERT_NE(owned, nullptr);
  EXPECT_EQ(GetWindow(owned->hwnd, GW_OWNER), top->hwnd);
  // The screen gave the parent 1.0 before the field was changed by hand, so 1.25 shows that the
  // scale came from the parent's record and was not measured again.
  EXPECT_FLOAT_EQ(owned->scale, 1.25f);
  RECT tr, orc;
  ASSERT_TRUE(GetWindowRect(top->hwnd, &tr));
  ASSERT_TRUE(GetWindowRect(owned->hwnd, &orc));
  // Dividing by 2.0 keeps half pixels. When the two sizes differ by an odd number the centres
  // cannot coincide, which is why one pixel of difference is accepted.
  EXPECT_NEAR((orc.left + orc.right) / 2.0, (tr.left + tr.right) / 2.0, 1.0);
  EXPECT_NEAR((orc.top + orc.bottom) / 2.0, (tr.top + tr.bottom) / 2.0, 1.0);
  EXPECT_EQ(windowPosition(owned, &px, &py), 1);
  EXPECT_EQ(px, owned->x);
  EXPECT_EQ(py, owned->y);
  // Position means the corner of the outer window rectangle, frame included, while width and
  // height describe the client area. Code that combines them has to allow for the frame.
  EXPECT_EQ(px, orc.left);

  // An owned popup given a position keeps it; its client is exactly the asked size.
  PlatformWindow *pop = windowCreateOwnedPopup(nullptr, 64, 48, top, 300, 310);
  ASSERT_NE(pop, nullptr);
  // A null title gives the same fallback name as one that is too long.
  EXPECT_EQ(titleOf(pop), std::wstring(L"Nelvo"));
  EXPECT_EQ(pop->width, 64);
  EXPECT_EQ(pop->height, 48);
  EXPECT_EQ(windowPosition(pop, &px, &py), 1);
  EXPECT_EQ(px, 300);
  EXPECT_EQ(py, 310);
  // WS_CAPTION is made of two style bits, and a result of 0 shows that neither is set.
  EXPECT_EQ(GetWindowLongPtrW(pop->hwnd, GWL_STYLE) & WS_CAPTION, 0);

  // A size of 0 x 0 gives a 1 x 1 client area (popup: no frame minimum applies).
  WindowDesc d = {};
  d.popup = 1;
  PlatformWindow *tiny = createWindowImpl(&d);
  ASSERT_NE(tiny, nullptr);
  EXPECT_EQ(tiny->width, 1);
  EXPECT_EQ(tiny->height, 1);

  // Titles: one that needs more than 512 UTF-16 units gives Nelvo; setting one leaves the old.
  std::string longTitle(600, 'x');
  PlatformWindow *named = windowCreatePopup(longTitle.c_str(), 10, 10);
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(titleOf(named), std::wstring(L"Nelvo"));
  windowSetTitle(named, "Uusi \xE2\x82\xAC");
  EXPECT_EQ(titleOf(named), std::wstring(L"Uusi \u20AC"));
  windowSetTitle(named, longTitle.c_str());
  EXPECT_EQ(titleOf(named), std::wstring(L"Uusi \u20AC"));
  // 511 characters and the closing zero fill exactly 512 units, so this title is still accepted
  // whole.
  std::string fits(511, 'y');
  windowSetTitle(named, fits.c_str());
  EXPECT_EQ(titleOf(named).size(), 511u);

  windowSetMinSize(top, 200, 150);
  EXPECT_EQ(top->minWidth, 200);
  // 260 x 170 lies above the minimum of 200 x 150 set just before, so the minimum does not alter
  // the result.
  windowSetClientSize(top, 260, 170);
  testDrainEvents(top);
  EXPECT_EQ(top->width, 260);
  EXPECT_EQ(top->height, 170);

  // The system destroys an owned window with its owner; the record forgets the dead handle.
  PlatformWindow *owner = windowCreatePopup("Owner", 30, 30);
  ASSERT_NE(owner, nullptr);
  PlatformWindow *follower = windowCreateOwnedPopup("Follower", 20, 20, owner, 10, 10);
  ASSERT_NE(follower, nullptr);
  // Destroying the handle directly, not through windowDestroy, leaves both records alive. Each
  // must have its hwnd cleared by the destruction, or later calls would use a handle that the
  // system may give to another window.
  DestroyWindow(owner->hwnd);
  EXPECT_EQ(owner->hwnd, nullptr);
  EXPECT_EQ(follower->hwnd, nullptr);
  EXPECT_EQ(windowNativeHandles(follower, nullptr, nullptr), 0);
  // A record whose window is already gone still has to be given back through windowDestroy, which
  // must accept a null hwnd.
  windowDestroy(follower);
  windowDestroy(owner);

  windowDestroy(named);
  windowDestroy(tiny);
  windowDestroy(pop);
  // Both pop and owned belong to top and go first. In the other order the system would destroy
  // them along with it.
  windowDestroy(owned);
  windowDestroy(top);
  windowDestroy(nullptr);
}

// Windows larger than the screen are cut to the monitor's work area; an owned one is centred over
// its parent and kept on the screen; windowCentreOver moves one back over its parent.
TEST(PlatformWindows, WindowsFitTheWorkAreaAndCentreOverTheirParent) {
  RECT work;
  HMONITOR mon = MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY);
  MONITORINFO mi;
  // GetMonitorInfoW reads cbSize to learn which structure it was given and fails if it is not set.
  mi.cbSize = sizeof mi;
  ASSERT_TRUE(GetMonitorInfoW(mon, &mi));
  work = mi.rcWork;
  // The right and bottom edges of a RECT lie just outside the area, so equality with the work area
  // still counts as inside. A window whose rectangle cannot be read counts as outside.
  auto inside = [&](PlatformWindow *w) {
    RECT r;
    if (!GetWindowRect(w->hwnd, &r)) return false;
    return r.left >= work.left && r.top >= work.top && r.right <= work.right && r.bottom <= work.bottom;
  };
  int workW = work.right - work.left, workH = work.bottom - work.top;
  // The client area alone exceeds the work area in both directions, so the size has to be cut
  // whatever the frame measures.
  PlatformWindow *huge = windowCreate("Huge", workW + 400, workH + 300);
  ASSERT_NE(huge, nullptr);
  EXPECT_TRUE(inside(huge));
  int cw = 0, ch = 0;
  windowClientSize(huge, &cw, &ch);
  EXPECT_LT(cw, workW + 1);
  EXPECT_LT(ch, workH + 1);
  // The record must hold the size the window really got, not the one asked for; drawing code that
  // trusted the asked size would cover more than the client area.
  EXPECT_EQ(huge->width, cw);
  EXPECT_EQ(huge->height, ch);

  PlatformWindow *main = windowCreate("Main", 600, 400);
  ASSERT_NE(main, nullptr);
  // The 600 x 400 client area starts 500 and 300 pixels before the work area's ends, so it hangs
  // over both. A larger child centred there would hang over too, and shifting it back makes its
  // right and bottom edges meet the limits exactly.
  ASSERT_EQ(windowMove(main, work.right - 500, work.bottom - 300), 1);  // partly off the screen
  PlatformWindow *child = windowCreateOwned("Child", 800, 600, main, 0, 0);
  ASSERT_NE(child, nullptr);
  EXPECT_TRUE(inside(child));
  RECT cr;
  ASSERT_TRUE(GetWindowRect(child->hwnd, &cr));
  EXPECT_EQ(cr.right, work.right);
  EXPECT_EQ(cr.bottom, work.bottom);

  ASSERT_EQ(windowMove(main, work.left + 100, work.top + 100), 1);
  // Moving an owner does not move the windows it owns, so the child is still in the corner until
  // this call.
  ASSERT_EQ(windowCentreOver(child, main), 1);
  RECT mr;
  ASSERT_TRUE(GetWindowRect(main->hwnd, &mr));
  ASSERT_TRUE(GetWindowRect(child->hwnd, &cr));
  // The offset of 100 just leaves room for true centring. With equal frames the parent's centre
  // lies 100 + 300 pixels plus half a frame from the left, and half the child is 400 plus half a
  // frame, so the child starts at the work area's left edge without being shifted. Downwards it is
  // 100 + 200 against 300.
  EXPECT_NEAR((cr.left + cr.right) / 2.0, (mr.left + mr.right) / 2.0, 1.0);
  EXPECT_NEAR((cr.top + cr.bottom) / 2.0, (mr.top + mr.bottom) / 2.0, 1.0);
  EXPECT_TRUE(inside(child) || cr.left == work.left || cr.top == work.top);
  windowDestroy(child);
  windowDestroy(main);
  windowDestroy(huge);
}

TEST(PlatformWindows, ScaleFromTheSystemDpi) {
  DpiStandIn dpi;
  EXPECT_FLOAT_EQ(platformSystemScale(), 1.5f);
  // The asked size is in logical units and the record holds pixels: 200 x 1.5 = 300 and 100 x 1.5
  // = 150.
  PlatformWindow *w = windowCreateScaled("Scaled", 200, 100);
  ASSERT_NE(w, nullptr);
  EXPECT_FLOAT_EQ(w->scale, 1.5f);
  EXPECT_EQ(w->width, 300);
  EXPECT_EQ(w->height, 150);
  windowDestroy(w);
}

TEST(PlatformWindows, SoftwareFrameReusedAndReplaced) {
  PlatformWindow *w = windowCreatePopup("Frame", 96, 64);
  ASSERT_NE(w, nullptr);
  // Presenting reports 0 until a frame exists, and the two refused sizes after it must not create
  // one.
  EXPECT_EQ(softBufferPresent(w), 0);  // no frame yet
  EXPECT_EQ(softBufferEnsure(w, 0, 10), 0);
  EXPECT_EQ(softBufferEnsure(w, 10, -1), 0);

  uint32_t *px = windowSoftFramePixels(w, 96, 64);
  ASSERT_NE(px, nullptr);
  HBITMAP dib = w->dib;
  EXPECT_EQ(w->softWidth, 96);
  EXPECT_EQ(w->softHeight, 64);
  // The bytes from the top are alpha, red, green and blue. A COLORREF keeps red lowest, so the
  // check further down builds its value with RGB instead of comparing the raw number.
  for (int i = 0; i < 96 * 64; i++) px[i] = 0xFF2080C0u;
  EXPECT_EQ(softBufferEnsure(w, 96, 64), 1);
  EXPECT_EQ(w->pixels, px);  // same size: the same frame, contents kept
  EXPECT_EQ(w->dib, dib);
  EXPECT_EQ(w->pixels[100], 0xFF2080C0u);

  EXPECT_EQ(softBufferPresent(w), 1);
  // GDI may hold drawing calls in a batch for the thread; flushing makes the presented frame reach
  // the window before the pixel is read.
  GdiFlush();
  HDC dc = GetDC(w->hwnd);
  COLORREF c = GetPixel(dc, 10, 10);
  ReleaseDC(w->hwnd, dc);
  EXPECT_EQ(c, RGB(0x20, 0x80, 0xC0));

  // A different size replaces the frame, so px must not be used from here on. Callers have to take
  // the pointer from the record again after each change of size.
  ASSERT_EQ(windowSoftFrameEnsure(w, 80, 40), 1);
  EXPECT_EQ(w->softWidth, 80);
  EXPECT_EQ(w->softHeight, 40);
  ASSERT_NE(w->pixels, nullptr);
  EXPECT_EQ(w->pixels[0], 0u);  // a new frame, not the old one
  EXPECT_EQ(w->pixels[80 * 40 - 1], 0u);
  EXPECT_EQ(softBufferPresent(w), 1);

  // At four bytes a pixel this would need 40,000,000,000 bytes, more than 32 bits can count. The
  // failure also drops the 80 x 40 frame, so presenting fails until a new frame is made.
  EXPECT_EQ(softBufferEnsure(w, 100000, 100000), 0);  // too large: no frame left
  EXPECT_EQ(w->pixels, nullptr);
  EXPECT_EQ(w->softWidth, 0);
  EXPECT_EQ(softBufferPresent(w), 0);
  EXPECT_EQ(softBufferPresent(nullptr), 0);
  windowDestroy(w);
}

TEST(PlatformWindows, CursorShapeAndRelativeMouse) {
  PlatformWindow *w = windowCreatePopup("Cursor", 120, 90);
  ASSERT_NE(w, nullptr);
  RECT r;
  GetWindowRect(w->hwnd, &r);
  // The pointer is put inside the window because cursor changes are expected to show at once only
  // there. Draining next lets the movement be handled before the shapes are tested.
  SetCursorPos(r.left + 20, r.top + 20);
  testDrainEvents(w);
  // Shape numbers 11 and 200 are stored as 0, while 10 below is accepted as it is.
  windowSetCursor(w, 11);
  EXPECT_EQ(w->cursorShape, 0);
  windowSetCursor(w, 200);
  EXPECT_EQ(w->cursorShape, 0);
  windowSetCursor(w, 10);
  EXPECT_EQ(w->cursorShape, 10);
  EXPECT_EQ(GetCursor(), cursorLoad(10));
  windowSetCursor(w, 1);  // hidden at once while the pointer is over the window
  EXPECT_EQ(w->cursorShape, 1);
  EXPECT_EQ(GetCursor(), nullptr);
  EXPECT_EQ(cursorLoad(1), nullptr);
  // Shape 9 shares the cursor of 7, and an unknown number such as 42 falls back to that of 0. Null
  // is kept for shape 1, the hidden pointer.
  EXPECT_EQ(cursorLoad(9), cursorLoad(7));
  EXPECT_EQ(cursorLoad(42), cursorLoad(0));
  windowSetCursor(w, 0);
  windowSetCursor(nullptr, 3);

  EXPECT_EQ(windowSetRelativeMouse(nullptr, 1), 0);
  w->cursorClipped = 1;  // off when never on still releases a held clip
  w->rawDx = 3;
  EXPECT_EQ(windowSetRelativeMouse(w, 0), 1);
  EXPECT_EQ(w->cursorClipped, 0);
  EXPECT_FLOAT_EQ(w->rawDx, 0.0f);
  EXPECT_EQ(windowSetRelativeMouse(w, 1), 1);
  EXPECT_EQ(w->relativeMouse, 1);
  // Switching on twice succeeds and needs just one switch off, so the calls are not counted.
  EXPECT_EQ(windowSetRelativeMouse(w, 1), 1);
  EXPECT_EQ(windowSetRelativeMouse(w, 0), 1);
  EXPECT_EQ(w->relativeMouse, 0);
  // Starting from 1 shows that the function writes its result even when no motion has been summed.
  float dx = 1, dy = 1;
  windowTakeRawMotion(w, &dx, &dy);
  EXPECT_FLOAT_EQ(dx, 0.0f);
  windowDestroy(w);
}

// A caller must be ready for null here, since no ordinary window is given in place of a layer.
TEST(PlatformWindows, LayerSurfacesAreRefused) { EXPECT_EQ(windowCreateLayer(), nullptr); }

TEST(PlatformWindows, RelativeMouseClipFollowsActivationAndSize) {
  PlatformWindow *w = windowCreatePopup("Relative", 100, 80);
  ASSERT_NE(w, nullptr);
  testDrainEvents(w);
  ASSERT_EQ(windowSetRelativeMouse(w, 1), 1);
  // SendMessageW runs the window procedure before it returns, so no drain is needed and the
  // outcome does not depend on which window the desktop really activates. The low word of WPARAM
  // holds the activation state and the high word the minimised flag.
  SendMessageW(w->hwnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 0), 0);
  ASSERT_EQ(windowCursorClipped(w), 1);
  // Half of the 100 x 80 client area. The clip is a rectangle of one pixel there, which is why
  // right and bottom are one more than left and top.
  POINT c = {50, 40};
  ClientToScreen(w->hwnd, &c);
  RECT clip;
  GetClipCursor(&clip);
  EXPECT_EQ(clip.left, c.x);
  EXPECT_EQ(clip.top, c.y);
  EXPECT_EQ(clip.right, c.x + 1);
  EXPECT_EQ(clip.bottom, c.y + 1);

  // A resize clips again at the new centre.
  windowSetClientSize(w, 60, 30);
  testDrainEvents(w);
  POINT c2 = {30, 15};
  ClientToScreen(w->hwnd, &c2);
  GetClipCursor(&clip);
  EXPECT_EQ(clip.left, c2.x);
  EXPECT_EQ(clip.top, c2.y);

  // Deactivation releases the clip and the summed motion; activation while minimised does not clip.
  w->rawDx = 4;
  SendMessageW(w->hwnd, WM_ACTIVATE, MAKEWPARAM(WA_INACTIVE, 0), 0);
  EXPECT_EQ(windowCursorClipped(w), 0);
  EXPECT_FLOAT_EQ(w->rawDx, 0.0f);
  SendMessageW(w->hwnd, WM_ACTIVATE, MAKEWPARAM(WA_ACTIVE, 1), 0);
  EXPECT_EQ(windowCursorClipped(w), 0);
  SendMessageW(w->hwnd, WM_ACTIVATE, MAKEWPARAM(WA_CLICKACTIVE, 0), 0);
  EXPECT_EQ(windowCursorClipped(w), 1);
  windowDestroy(w);  // releases the clip with the relative mode
  GetClipCursor(&clip);
  // A width of 1 would mean that the pointer is still held after its window has gone.
  EXPECT_NE(clip.right - clip.left, 1);
}

TEST(PlatformWindows, FocusFollowsTheSystemFocus) {
  PlatformWindow *a = windowCreate("Focus A", 120, 80);
  PlatformWindow *b = windowCreate("Focus B", 120, 80);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  PlatformWindow *order[] = {a, b, a, nullptr};  // null: the focus taken away
  for (int step = 0; step < 4; step++) {
    PlatformWindow *want = order[step];
    SetFocus(want ? want->hwnd : NULL);
    // A focus change concerns the window that loses it as well as the one that gains it, so both
    // are drained before either is checked.
    testDrainEvents(a);
    testDrainEvents(b);
    for (PlatformWindow *w : {a, b}) {
      // The first check ties the record to the system's answer, and the second shows that the
      // system did give the focus to the window asked for.
      EXPECT_EQ(windowIsFocused(w), GetFocus() == w->hwnd ? 1 : 0) << step;
      EXPECT_EQ(windowIsFocused(w), w == want ? 1 : 0) << step;
    }
  }
  windowDestroy(b);
  windowDestroy(a);
  EXPECT_EQ(windowIsFocused(nullptr), 0);
}
