#include <gtest/gtest.h>

#include <vector>

#include "app/window_mgr.h"
#include "controls/control.h"
#include "log_capture.h"
#include "ui/layout.h"
#include "ui_harness.h"

namespace {

TEST(ContextFrame, OneButtonTransitionPerFrameWithLaterEventsHeld) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  h.event(EVENT_BUTTON_DOWN, 40, 30, BUTTON_LEFT);
  h.event(EVENT_POINTER_MOVE, 41, 30);
  h.event(EVENT_BUTTON_UP, 41, 30, BUTTON_LEFT);
  h.event(EVENT_POINTER_MOVE, 70, 30);
  ASSERT_TRUE(h.frame([](Context *c) {
    EXPECT_EQ(c->pressed, 1);
    EXPECT_EQ(c->released, 0);
    EXPECT_EQ(c->buttons & 1, 1);
  }));
  EXPECT_EQ(h.ctx->heldCount, 1);  // the move after the press waits; the rest stays queued
  ASSERT_TRUE(h.frame([](Context *c) {
    EXPECT_EQ(c->pressed, 0);
    EXPECT_EQ(c->released, 1);
    EXPECT_EQ(c->buttons & 1, 0);
    EXPECT_FLOAT_EQ(c->pointerX * c->uiScale, 41.0f);  // the second move waits for frame 3
  }));
  ASSERT_TRUE(h.frame([](Context *c) { EXPECT_FLOAT_EQ(c->pointerX * c->uiScale, 70.0f); }));
}

// Events that all arrive within one frame: each frame's modifiers and key or button edges. A
// press keeps the modifiers it came with; a later modifier change waits for the next frame.
TEST(ContextFrame, ChordsWithinOneFrameKeepTheirModifiers) {
  struct Ev { int kind, key, button, mods; };
  struct Seen { int mods, pressedKey, pressedButtons; };
  struct Case {
    const char *name;
    std::vector<Ev> events;
    std::vector<Seen> frames;  // per frame: modifiers, a key pressed (0: none checked), buttons pressed
  };
  const int D = EVENT_KEY_DOWN, U = EVENT_KEY_UP, BD = EVENT_BUTTON_DOWN, BU = EVENT_BUTTON_UP;
  const Case cases[] = {
      {"ctrl+a, all keys up", {{D, KEY_CTRL, 0, MOD_CTRL}, {D, 'a', 0, MOD_CTRL}, {U, 'a', 0, MOD_CTRL},
        {U, KEY_CTRL, 0, 0}}, {{MOD_CTRL, 'a', 0}, {0, 0, 0}}},
      {"ctrl held from before, then released", {{D, 'w', 0, MOD_CTRL}, {U, KEY_CTRL, 0, 0}, {U, 'w', 0, 0}},
       {{MOD_CTRL, 'w', 0}, {0, 0, 0}}},
      {"a key before ctrl goes down stays plain", {{D, 'b', 0, 0}, {U, 'b', 0, 0}, {D, KEY_CTRL, 0, MOD_CTRL},
        {D, 'a', 0, MOD_CTRL}}, {{0, 'b', 0}, {MOD_CTRL, 'a', 0}}},
      {"plain typing is one frame", {{D, 'a', 0, 0}, {U, 'a', 0, 0}, {D, 'b', 0, 0}, {U, 'b', 0, 0}},
       {{0, 'b', 0}}},
      {"ctrl+click, ctrl up before the button", {{D, KEY_CTRL, 0, MOD_CTRL}, {BD, 0, BUTTON_LEFT, MOD_CTRL},
        {U, KEY_CTRL, 0, 0}, {BU, 0, BUTTON_LEFT, 0}}, {{MOD_CTRL, 0, 1}, {0, 0, 0}}},
  };
  for (const Case &c : cases) {
    UiHarness h;
    ASSERT_TRUE(h.open());
    h.pointerRelease();
    for (const Ev &e : c.events) {
      PlatformEvent ev;
      memset(&ev, 0, sizeof ev);
      ev.kind = e.kind;
      ev.key = e.key;
      ev.scanCode = 1;
      ev.button = e.button;
      ev.x = ev.y = 20;
      ev.modifiers = e.mods;
      queuePushEvent(h.ctx->window, &ev);
    }
    for (size_t f = 0; f < c.frames.size(); f++) {
      const Seen &want = c.frames[f];
      ASSERT_TRUE(h.frame([&](Context *ctx) {
        EXPECT_EQ(contextModifiers(ctx), want.mods) << c.name << " frame " << f;
        if (want.pressedKey) EXPECT_TRUE(contextKeyPressed(ctx, want.pressedKey)) << c.name << " frame " << f;
        EXPECT_EQ(ctx->pressed, want.pressedButtons) << c.name << " frame " << f;
      }));
    }
  }
}

// After the pointer left the window, a press with no move before it (a warped pointer) acts on
// the control under it.
TEST(ContextFrame, APressRightAfterThePointerEntersActsOnTheControlUnderIt) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  h.pointerRelease();
  int clicks = 0;
  auto body = [&](Context *c) {
    Rect button = {20, 20, 80, 30};
    ControlState st;
    if (controlClick(c, 77, &button, 1, 0, &st)) clicks++;
  };
  ASSERT_TRUE(h.frame(body));
  h.event(EVENT_POINTER_LEAVE);
  ASSERT_TRUE(h.frame(body));
  int x = (int)(40 * h.ctx->uiScale), y = (int)(30 * h.ctx->uiScale);
  h.event(EVENT_BUTTON_DOWN, x, y, BUTTON_LEFT);
  ASSERT_TRUE(h.frame(body));
  h.event(EVENT_BUTTON_UP, x, y, BUTTON_LEFT);
  ASSERT_TRUE(h.frame(body));
  EXPECT_EQ(clicks, 1);
}

TEST(ContextFrame, ButtonReleasedOutsideTheWindowIsClearedFromTheSystemState) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  h.event(EVENT_BUTTON_DOWN, 10, 10, BUTTON_LEFT);
  ASSERT_TRUE(h.frame([](Context *c) { EXPECT_EQ(c->buttons, 1); }));
  h.setSystemButtons(0);
  ASSERT_TRUE(h.frame([](Context *c) {
    EXPECT_EQ(c->buttons, 0);
    EXPECT_EQ(c->released, 1);
  }));
}

TEST(ContextFrame, PhysicalButtonsHonourSwappedButtons) {
  struct Case {
    int l, r, m, swapped, contact, want;
  } cases[] = {
      {1, 0, 0, 0, 0, 1}, {0, 1, 0, 0, 0, 2}, {1, 0, 0, 1, 0, 2}, {0, 1, 0, 1, 0, 1},
      {0, 0, 1, 1, 0, 4}, {0, 0, 0, 1, 1, 1}, {1, 1, 1, 1, 0, 7}, {0, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(contextButtonsFromPhysical(c.l, c.r, c.m, c.swapped, c.contact), c.want)
        << c.l << c.r << c.m << " swapped " << c.swapped << " contact " << c.contact;
}

TEST(ContextFrame, DoubleClickNeedsTimeAndDistanceScaledByTheUi) {
  struct Case {
    double gapMs;
    float dx;
    float scale;
    int want;
  } cases[] = {
      {100, 0, 1, 1}, {290, 4.5f, 1, 1}, {310, 0, 1, 0}, {100, 5.5f, 1, 0},
      {100, 9.0f, 2, 1}, {100, 10.5f, 2, 0},
  };
  for (const Case &c : cases) {
    UiHarness h;
    ASSERT_TRUE(h.open());
    contextSetScale(h.ctx, c.scale);
    h.pointer(20, 20, 1);
    ASSERT_TRUE(h.frame([](Context *x) { EXPECT_EQ(x->doubleClicked, 0); }));
    h.pointer(20, 20, 0);
    ASSERT_TRUE(h.tick(c.gapMs / 2));
    h.pointer(20 + c.dx, 20, 1);
    ASSERT_TRUE(h.frame([&](Context *x) { EXPECT_EQ(x->doubleClicked, c.want) << c.gapMs << " " << c.dx; },
                        c.gapMs / 2));
    if (c.want) {  // a third press starts a new first click
      h.pointer(20, 20, 0);
      ASSERT_TRUE(h.tick(20));
      h.pointer(20, 20, 1);
      ASSERT_TRUE(h.frame([](Context *x) { EXPECT_EQ(x->doubleClicked, 0); }, 20));
    }
  }
}

TEST(ContextFrame, DragBetweenPressesPreventsTheDoubleClick) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  h.pointer(20, 20, 1);
  ASSERT_TRUE(h.tick());
  h.pointer(30, 20, 1);  // held and moved beyond drag_threshold
  ASSERT_TRUE(h.tick(20));
  h.pointer(20, 20, 0);
  ASSERT_TRUE(h.tick(20));
  h.pointer(20, 20, 1);
  ASSERT_TRUE(h.frame([](Context *x) { EXPECT_EQ(x->doubleClicked, 0); }, 20));
}

TEST(ContextFrame, IdleFramesAreSkippedAndBusyFramesWaitForThePeriod) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  ASSERT_TRUE(h.tick());
  uint64_t period = h.ctx->framePeriod;
  ASSERT_GT(period, 5000000ull);
  // Idle, period not over: a 2 ms sleep and no frame.
  contextDiscardInput(h.ctx);  // whatever the window system sent since
  h.ctx->redrawRequested = 0;
  h.ctx->resizeFrames = 0;  // the frames forced after the window's first size
  h.advanceMs(1);
  uint64_t before = h.slept();
  EXPECT_EQ(contextBegin(h.ctx), 0);
  EXPECT_EQ(h.slept() - before, 2u);
  // Redraw requested 3 ms after the last frame: sleeps the rest of the period, rounded up.
  uint64_t since = UiClock::now() - h.ctx->lastFrame;
  contextRequestRedraw(h.ctx);
  before = h.slept();
  ASSERT_EQ(contextBegin(h.ctx), 1);
  contextEnd(h.ctx);
  uint64_t want = (period - since + 999999) / 1000000;
  EXPECT_EQ(h.slept() - before, want < 1 ? 1 : want);
  // Idle after the period has passed: the frame is granted without sleeping.
  h.advanceMs(100);
  before = h.slept();
  EXPECT_EQ(contextBegin(h.ctx), 1);
  contextEnd(h.ctx);
  EXPECT_EQ(h.slept(), before);
}

// One pass of a main loop: begin and, when a frame is granted, a square of colour c; 1 when drawn.
int loopPass(UiHarness &h, const Color &c) {
  if (!contextBegin(h.ctx)) return 0;
  drawRect(contextRenderer(h.ctx), 0, 0, 40, 40, &c);
  contextEnd(h.ctx);
  return 1;
}

// Passes for ms of the fake clock (idle passes advance it by their sleep); the frames drawn.
int loopFor(UiHarness &h, const Color &c, double ms) {
  uint64_t end = UiClock::now() + (uint64_t)(ms * 1e6);
  int frames = 0;
  for (int i = 0; i < 100000 && UiClock::now() < end; i++) {
    if (loopPass(h, c)) frames++;
    else if (contextCloseRequested(h.ctx)) break;
  }
  return frames;
}

TEST(ContextFrame, UnchangedIdleWindowLooksLessOftenWhileInputAndTimedChangesDraw) {
  const Color grey = {0.5f, 0.5f, 0.5f, 1}, red = {1, 0, 0, 1}, blue = {0, 0, 1, 1};
  UiHarness h;
  ASSERT_TRUE(h.open());
  ASSERT_TRUE(h.tick());
  double periodMs = (double)h.ctx->framePeriod / 1e6;
  ASSERT_GT(periodMs, 5.0);
  contextDiscardInput(h.ctx);
  h.ctx->resizeFrames = 0;
  loopFor(h, grey, 200);  // unchanged frames make the window steady
  ASSERT_TRUE(rendererFrameDropped(contextRenderer(h.ctx)));
  // Steady and idle: a frame each 250 ms instead of each period, every one dropped.
  int frames = loopFor(h, grey, 1000);
  EXPECT_GE(frames, 3);
  EXPECT_LE(frames, 5);
  // A change nothing asked a redraw for (a clock-driven picture) is drawn within 250 ms, and the
  // frames after it come each period again until they are unchanged.
  uint64_t start = UiClock::now();
  for (int i = 0; i < 1000 && !loopPass(h, red); i++) {
  }
  EXPECT_LE(UiClock::now() - start, 252000000ull);
  EXPECT_FALSE(rendererFrameDropped(contextRenderer(h.ctx)));
  EXPECT_TRUE(uiCloseColour(h.pixel(20, 20), 0xFF0000)) << std::hex << h.pixel(20, 20);
  EXPECT_GE(loopFor(h, red, 2 * (periodMs + 2)), 2);  // idle passes sleep 2 ms
  loopFor(h, red, 200);
  // Input draws within a period, steady or not: a key, a move of the pointer.
  for (int kind : {EVENT_KEY_DOWN, EVENT_POINTER_MOVE}) {
    loopFor(h, blue, 200);
    ASSERT_GE(h.ctx->unchangedFrames, 3) << kind;
    if (kind == EVENT_KEY_DOWN) uiPushEvent(h.ctx, EVENT_KEY_DOWN, 'a', 30, 0);
    else h.event(EVENT_POINTER_MOVE, 25, 17);
    start = UiClock::now();
    int drawn = 0;
    for (int i = 0; i < 100 && !drawn; i++) drawn = loopPass(h, blue);
    EXPECT_TRUE(drawn) << kind;
    EXPECT_LE(UiClock::now() - start, h.ctx->framePeriod + 1000000) << kind;
    uiPushEvent(h.ctx, EVENT_KEY_UP, 'a', 30, 0);
  }
  // A window of live pictures keeps the period while idle.
  loopFor(h, grey, 200);
  contextSetLiveContent(h.ctx, 1);
  frames = loopFor(h, grey, 1000);
  EXPECT_GE(frames, (int)(1000 / (periodMs + 2)) - 1);
}

int gCaptureAsks, gCapturedElsewhere;
int countedCapture(PlatformWindow *) {
  gCaptureAsks++;
  return gCapturedElsewhere;
}

TEST(ContextFrame, CaptureElsewhereForgetsThePointerOnlyFramesAskAbout) {
  const Color grey = {0.5f, 0.5f, 0.5f, 1};
  for (int held : {0, 1}) {
    UiHarness h;
    ASSERT_TRUE(h.open());
    contextCapturedElsewhere = countedCapture;
    gCapturedElsewhere = 0;
    contextDiscardInput(h.ctx);
    h.ctx->resizeFrames = 0;
    h.event(EVENT_POINTER_MOVE, 30, 20);
    if (held) h.event(EVENT_BUTTON_DOWN, 30, 20, BUTTON_LEFT);
    ASSERT_TRUE(h.tick());
    ASSERT_EQ(h.ctx->buttons & 1, held);
    loopFor(h, grey, 300);
    // Idle passes do not ask unless a button is held; each drawn frame asks once.
    gCaptureAsks = 0;
    int frames = loopFor(h, grey, 1000);
    if (held) EXPECT_GT(gCaptureAsks, 100) << held;
    else EXPECT_EQ(gCaptureAsks, frames) << held;
    EXPECT_NEAR(h.ctx->pointerX * h.ctx->uiScale, 30.0f, 0.01f) << held;
    // Another window takes the capture: the next frame has forgotten the pointer (a held button
    // is released, which is a frame of its own).
    gCapturedElsewhere = 1;
    int drawn = 0;
    for (int i = 0; i < 100 && !drawn; i++) {
      if (!held) contextRequestRedraw(h.ctx);
      if (contextBegin(h.ctx)) {
        drawn = 1;
        EXPECT_EQ(h.ctx->pointerX, -10000.0f) << held;
        EXPECT_EQ(h.ctx->buttons, 0) << held;
        EXPECT_EQ(h.ctx->released & 1, held) << held;
        contextEnd(h.ctx);
      }
    }
    EXPECT_TRUE(drawn) << held;
  }
}

TEST(ContextFrame, FrameDeltaIsClamped) {
  struct Case {
    double ms;
    float want;
  } cases[] = {{0, 0.001f}, {0.2, 0.001f}, {50, 0.05f}, {100, 0.1f}, {5000, 0.1f}};
  UiHarness h;
  ASSERT_TRUE(h.open());
  ASSERT_TRUE(h.tick());
  for (const Case &c : cases) {
    h.advanceMs(c.ms);
    contextRequestRedraw(h.ctx);
    h.ctx->framesPresented = 0;  // no pacing sleep in the way of the measured delta
    ASSERT_EQ(contextBegin(h.ctx), 1);
    EXPECT_NEAR(contextFrameDelta(h.ctx), c.want, 1e-6) << c.ms;
    contextEnd(h.ctx);
  }
}

TEST(ContextFrame, CloseInterceptKeepsTheWindowAndReportsOnce) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  contextSetCloseIntercept(h.ctx, 1);
  h.event(EVENT_CLOSE);
  ASSERT_TRUE(h.tick());
  EXPECT_EQ(contextCloseRequested(h.ctx), 0);
  EXPECT_EQ(contextTakeCloseIntercepted(h.ctx), 1);
  EXPECT_EQ(contextTakeCloseIntercepted(h.ctx), 0);
  contextSetCloseIntercept(h.ctx, 0);
  h.event(EVENT_CLOSE);
  EXPECT_FALSE(h.tick());
  EXPECT_EQ(contextCloseRequested(h.ctx), 1);
  EXPECT_FALSE(h.tick());
}

TEST(ContextFrame, SixtyFifthKeyEventDropsTheFirst) {
  UiHarness h;
  ASSERT_TRUE(h.open());
  for (int i = 0; i < 65; i++) h.key(EVENT_KEY_DOWN, 'a' + (i % 26));
  ASSERT_TRUE(h.frame([](Context *c) {
    EXPECT_EQ(contextKeyEventCount(c), 64);
    EXPECT_EQ(contextKeyEventsDropped(c), 1);
    EXPECT_EQ(contextKeyEvent(c, 0)->key, 'b');
  }));
}

TEST(ContextFrame, SeventeenEventDrainLogsOneTraceLine) {
  for (int n : {16, 17}) {
    TestLogCapture log;
    logSetLevel(LOG_TRACE);
    UiHarness h;
    ASSERT_TRUE(h.open());
    for (int i = 0; i < n; i++) h.event(EVENT_EXPOSE);
    ASSERT_TRUE(h.tick());
    EXPECT_EQ(log.contains("NAVLOG drain 17 events"), n == 17) << n;
  }
}

}  // namespace
