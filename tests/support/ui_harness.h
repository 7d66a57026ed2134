// Drives a real window's Context frame by frame: a fake clock and sleep, the system button
// state, the pointer through the context's override and synthetic events in the window's own
// event ring. Header-only so that every UI test family can use it with its own libraries.
#pragma once
#include <string.h>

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

  // The pointer as the next frames see it (logical pixels).
  void pointer(float x, float y, int buttons) {
    pointer_.x = x;
    pointer_.y = y;
    pointer_.buttons = buttons;
    contextPointerOverride(&pointer_);
  }
  void pointerRelease() { contextPointerOverrideEnd(); }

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
    PlatformEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.kind = kind;
    ev.key = key;
    ev.modifiers = modifiers;
    ev.scanCode = 1;
    queuePushEvent(ctx->window, &ev);
  }

  // One granted frame after the given time: begin, the body, end. False when refused.
  template <class F>
  bool frame(F body, double afterMs = 20) {
    advanceMs(afterMs);
    contextRequestRedraw(ctx);
    if (!contextBegin(ctx)) return false;
    body(ctx);
    contextEnd(ctx);
    return true;
  }
  bool tick(double afterMs = 20) {
    return frame([](Context *) {}, afterMs);
  }

 private:
  PointerOverride pointer_;
};
