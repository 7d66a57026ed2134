// Drives a real window's Context frame by frame: a fake clock and sleep, the system button
// state, the pointer through the context's override and synthetic events in the window's own
// event ring. Header-only so that every UI test family can use it with its own libraries.
#pragma once
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "app/png.h"
#include "nelvo.h"
#include "ui/context_internal.h"

struct UiClock {
  static uint64_t &now() {
    static uint64_t n = 1000000000ull;
    return n;
  }
  static uint64_t &slept() {
    static uint64_t s = 0;
    return s;
  }
  static int &systemButtons() {
    static int b = 7;
    return b;
  }
  static uint64_t read() { return now(); }
  static void sleep(unsigned ms) {
    slept() += ms;
    now() += (uint64_t)ms * 1000000ull;
  }
  static int buttons() { return systemButtons(); }
  static int noCapture(PlatformWindow *) { return 0; }
};

// A platform event with its key fields (a key press or release; zeros for other kinds) in a
// window's own ring, drained by its next contextBegin while no pointer override is active.
inline void uiPushEvent(Context *ctx, int kind, int key, int scan, int modifiers) {
  PlatformEvent ev;
  memset(&ev, 0, sizeof ev);
  ev.kind = kind;
  ev.key = key;
  ev.scanCode = scan;
  ev.modifiers = modifiers;
  queuePushEvent(ctx->window, &ev);
}

// Whether two 0xRRGGBB words differ by at most 4 in every channel (blending rounds).
inline bool uiCloseColour(uint32_t a, uint32_t b) {
  for (int s = 0; s < 24; s += 8) {
    int d = (int)((a >> s) & 255) - (int)((b >> s) & 255);
    if (d > 4 || d < -4) return false;
  }
  return true;
}

class UiHarness {
 public:
  Context *ctx = nullptr;

  UiHarness() {
    contextClockNs = UiClock::read;
    contextSleepMs = UiClock::sleep;
    contextSystemButtons = UiClock::buttons;
    contextCapturedElsewhere = UiClock::noCapture;
    UiClock::systemButtons() = 7;
    UiClock::slept() = 0;
    memset(&pointer_, 0, sizeof pointer_);
  }
  ~UiHarness() { close(); }

  Context *open(int width = 320, int height = 240, const char *title = "ui harness") {
    ctx = contextOpenWindow(title, width, height);
    if (ctx) tick();  // takes the events of the window's creation
    return ctx;
  }
  void close() {
    contextPointerOverrideEnd();
    contextDestroy(ctx);
    ctx = nullptr;
  }

  void advanceMs(double ms) { UiClock::now() += (uint64_t)(ms * 1e6); }
  uint64_t slept() const { return UiClock::slept(); }
  void setSystemButtons(int bits) { UiClock::systemButtons() = bits; }

  // The pointer as the next frames see it (logical pixels), with its kind and modifiers.
  void pointer(float x, float y, int buttons) {
    pointer_.x = x;
    pointer_.y = y;
    pointer_.buttons = buttons;
    contextPointerOverride(&pointer_);
  }
  void pointerKind(int kind) {
    kind_ = kind;
    if (ctx) ctx->pointerKind = kind;
  }
  void modifiers(int bits) {
    pointer_.modifiers = bits;
    if (ctx) ctx->modifiers = bits;
    contextPointerOverride(&pointer_);
  }
  void wheel(float dy) {
    pointer_.wheelY = dy;
    contextPointerOverride(&pointer_);
    wheelOnce_ = true;
  }
  // Typed through the context's text ops (and typed text) in the next frame.
  void type(const char *text) { typed_.push_back(text); }
  // A key press seen by the next frame, with the pointer override kept.
  void press(int key) { keys_.push_back(key); }
  // A theme file for the window (its skins, metrics and fonts); the theme's font paths are
  // relative to programFolder (null: the working folder).
  void theme(const char *path, const char *programFolder = nullptr) {
    if (!ctx) return;
    char old[1024] = "";
    if (programFolder) {
      GetCurrentDirectoryA(sizeof old, old);
      SetCurrentDirectoryA(programFolder);
    }
    contextThemeReload(ctx, path);
    if (programFolder) SetCurrentDirectoryA(old);
  }
  // Skins off (the flat fallback drawing) or back on.
  void flat(bool on) {
    if (ctx) contextSetSkinTheme(ctx, on ? nullptr : ctx->theme);
  }
  void pointerRelease() { contextPointerOverrideEnd(); }
  // The pointer off the window without buttons or modifiers, then a frame ms later (past any
  // double-click window); false when that frame is refused.
  bool pointerAway(double ms = 600) {
    pointer(-100, -100, 0);
    modifiers(0);
    return tick(ms);
  }
  // The pointer at a logical point with the left button down for a frame of body, then up for
  // another; false when a frame is refused.
  template <class F>
  bool downUp(float x, float y, F body) {
    pointer(x, y, 1);
    if (!frame(body)) return false;
    pointer(x, y, 0);
    return frame(body);
  }
  // A left click at a logical point: the pointer up, down and up again, frame() after each.
  template <class F>
  void click(float x, float y, F frame) {
    for (int b : {0, 1, 0}) {
      pointer(x, y, b);
      frame();
    }
  }

  // A platform event in the window's own ring, drained by the next contextBegin.
  void event(int kind, int x = 0, int y = 0, int button = 0) {
    PlatformEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.kind = kind;
    ev.x = x;
    ev.y = y;
    ev.button = button;
    queuePushEvent(ctx->window, &ev);
  }
  // Events are drained only while no pointer override is active: this ends the override, and
  // the pointer stays where the override left it.
  void key(int kind, int key, int modifiers = 0) {
    pointerRelease();
    uiPushEvent(ctx, kind, key, 1, modifiers);
  }

  // One granted frame after the given time: begin, the body, end. False when refused.
  template <class F>
  bool frame(F body, double afterMs = 20) {
    advanceMs(afterMs);
    contextRequestRedraw(ctx);
    if (!contextBegin(ctx)) return false;
    if (kind_ >= 0) ctx->pointerKind = kind_;
    for (const std::string &t : typed_) contextPushTextOp(ctx, EVENT_TEXT, t.c_str());
    typed_.clear();
    for (int k : keys_) contextInjectKey(ctx, k);
    keys_.clear();
    if (wheelOnce_) {
      pointer_.wheelY = 0;
      contextPointerOverride(&pointer_);
      wheelOnce_ = false;
    }
    body(ctx);
    contextEnd(ctx);
    return true;
  }
  bool tick(double afterMs = 20) {
    return frame([](Context *) {}, afterMs);
  }

  // The window's software frame at a logical point (0xRRGGBB), 0 outside.
  uint32_t pixel(float x, float y) const {
    PlatformWindow *w = ctx->window;
    int px = (int)(x * ctx->uiScale), py = (int)(y * ctx->uiScale);
    if (!w->pixels || px < 0 || py < 0 || px >= w->softWidth || py >= w->softHeight) return 0;
    return w->pixels[py * w->softWidth + px] & 0xFFFFFF;
  }
  // savePng of another window's frame (one that this harness did not open).
  bool savePngOf(Context *window, const char *name) {
    Context *own = ctx;
    ctx = window;
    bool ok = savePng(name);
    ctx = own;
    return ok;
  }
  // Writes the software frame to $KVT_UI_PNG_DIR/name when that names a folder; true when written.
  bool savePng(const char *name) const {
    const char *dir = getenv("KVT_UI_PNG_DIR");
    PlatformWindow *w = ctx ? ctx->window : nullptr;
    if (!dir || !dir[0] || !w || !w->pixels) return false;
    std::vector<unsigned char> rgb((size_t)w->softWidth * w->softHeight * 3);
    for (size_t i = 0; i < (size_t)w->softWidth * w->softHeight; i++) {
      uint32_t p = w->pixels[i];
      rgb[3 * i] = (unsigned char)(p >> 16);
      rgb[3 * i + 1] = (unsigned char)(p >> 8);
      rgb[3 * i + 2] = (unsigned char)p;
    }
    std::string path = std::string(dir) + "/" + name;
    return pngSave(path.c_str(), w->softWidth, w->softHeight, 3, rgb.data()) == 1;
  }

 private:
  PointerOverride pointer_;
  int kind_ = -1;  // -1 leaves the context's pointer kind alone
  bool wheelOnce_ = false;
  std::vector<std::string> typed_;
  std::vector<int> keys_;
};
