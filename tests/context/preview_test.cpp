/*
 * Checks the form factor code: parsing a size, sorting window widths into size classes, and
 * running a desktop window as a simulated phone. The preview setting is made before the harness
 * opens its window, because opening is what applies it. Events and ticks then drive the window,
 * and the tests read back insets, pointer state and drawn pixels.
 */
#include <gtest/gtest.h>

#include "ui/formfactor.h"
#include "ui_harness.h"

namespace {

TEST(FormFactor, ParsesNamesAndSizes) {
  // Each side may be 100 to 8000 inclusive, hence the failures at 99 and 8001, and names are
  // case-sensitive.
  const struct {
    const char *value;
    int ok, w, h;
  } cases[] = {
      {"phone", 1, 412, 915},   {"tablet", 1, 800, 1280}, {"640x480", 1, 640, 480}, {"100x8000", 1, 100, 8000},
      {"99x480", 0, 0, 0},      {"640", 0, 0, 0},         {"8001x200", 0, 0, 0},    {"", 0, 0, 0},
      {"Phone", 0, 0, 0},       {nullptr, 0, 0, 0},
  };
  for (const auto &c : cases) {
    int w = 0, h = 0;
    EXPECT_EQ(formFactorParse(c.value, &w, &h), c.ok) << (c.value ? c.value : "null");
    if (c.ok) {
      EXPECT_EQ(w, c.w);
      EXPECT_EQ(h, c.h);
    }
  }
}

// The steps are one sequence, since the class depends on the previous one. Going up, 845 is still
// class 1 and 848 is 2; coming down, 833 keeps 2 and 831 drops to 1. The lower boundary likewise
// keeps 0 at 607 after 591.
TEST(FormFactor, SizeClassKeepsItsHysteresis) {
  UiHarness h;
  ASSERT_TRUE(h.open(700, 300, "size class"));
  ASSERT_FLOAT_EQ(h.ctx->dpiScale, 1.0f);
  const struct {
    int width, cls;
  } steps[] = {{700, 1}, {845, 1}, {848, 2}, {833, 2}, {831, 1}, {595, 1}, {591, 0}, {607, 0}, {608, 1}};
  for (const auto &s : steps) {
    windowSetClientSize(h.ctx->window, s.width, 300);
    ASSERT_TRUE(h.tick());
    ASSERT_EQ(h.ctx->width, s.width);
    EXPECT_EQ(contextSizeClass(h.ctx), s.cls) << s.width;
  }
}

// Declared ahead of the harness, so it is destroyed after it, and the setting is undone even when
// an ASSERT leaves the test early.
struct PreviewOn {
  PreviewOn() { formFactorSet(1, 412, 915); }
  ~PreviewOn() { formFactorReset(); }
};

TEST(FormFactor, PreviewWindowInsetsTouchAndRotation) {
  PreviewOn on;
  UiHarness h;
  ASSERT_TRUE(h.open(300, 200, "preview"));
  Context *ctx = h.ctx;
  EXPECT_EQ(contextPreviewOn(ctx), 1);
  EXPECT_EQ(ctx->width, 412);
  EXPECT_EQ(ctx->height, 915);
  h.pointerRelease();
  float startX = -1, startY = -1;
  ASSERT_TRUE(h.frame([&](Context *c) {
    startX = c->cursorX;
    startY = c->cursorY;
  }));
  EXPECT_EQ(ctx->insets[1], 58);
  EXPECT_EQ(ctx->insets[3], 48);
  EXPECT_FLOAT_EQ(startX, 0);
  // Insets are in window pixels while the cursor is in scaled units, hence the division.
  EXPECT_FLOAT_EQ(startY, 58 / ctx->uiScale);
  Rect safe;
  contextSafeArea(ctx, &safe);
  EXPECT_FLOAT_EQ(safe.h, (915 - 58 - 48) / ctx->uiScale);
  // A move without a button gives no hover; a click presses as touch at its position.
  h.event(EVENT_POINTER_MOVE, 100, 300);
  ASSERT_TRUE(h.tick());
  EXPECT_LT(ctx->pointerX, -1000);
  int pressedBits = 0;
  float px = 0, py = 0;
  h.event(EVENT_BUTTON_DOWN, 120, 320, BUTTON_LEFT);
  ASSERT_TRUE(h.frame([&](Context *c) {
    pressedBits = c->pressed;
    px = c->pointerX;
    py = c->pointerY;
  }));
  EXPECT_EQ(pressedBits & 1, 1);
  EXPECT_NEAR(px * ctx->uiScale, 120, 1);
  EXPECT_NEAR(py * ctx->uiScale, 320, 1);
  EXPECT_EQ(ctx->pointerKind, POINTER_TOUCH);
  h.event(EVENT_BUTTON_UP, 120, 320, BUTTON_LEFT);
  ASSERT_TRUE(h.tick());
  // A right button is dropped.
  h.event(EVENT_BUTTON_DOWN, 120, 320, BUTTON_RIGHT);
  ASSERT_TRUE(h.tick());
  EXPECT_EQ(ctx->buttons & 2, 0);
  // Ctrl+Alt+R rotates and is no key press.
  h.key(EVENT_KEY_DOWN, 'R', MOD_CTRL | MOD_ALT);
  // Starts at 1 so that a body that didn't run can't pass for an ignored key.
  int seen = 1;
  ASSERT_TRUE(h.frame([&](Context *c) { seen = contextKeyPressed(c, 'R'); }));
  ASSERT_TRUE(h.tick());
  EXPECT_EQ(seen, 0);
  EXPECT_EQ(ctx->width, 915);
  EXPECT_EQ(ctx->height, 412);
  // The new size is in place already, but the insets are checked only after one more tick.
  ASSERT_TRUE(h.tick());
  EXPECT_EQ(ctx->insets[1], 30) << "landscape status bar";
  EXPECT_EQ(ctx->insets[3], 24);
}

// The simulated chrome at phone size: status bar with the time, keyboard and home indicator.
TEST(FormFactor, ChromeAtPhoneSize) {
  PreviewOn on;
  UiHarness h;
  ASSERT_TRUE(h.open(300, 200, "preview chrome"));
  Context *ctx = h.ctx;
  h.pointerRelease();
  Rect caret{20, 120, 2, 16};
  // The request is repeated in each frame; once frames run without it the keyboard goes away.
  auto body = [&](Context *c) { contextTextInputRequest(c, TEXT_INPUT_TEXT, 1, &caret); };
  for (int i = 0; i < 4; i++) ASSERT_TRUE(h.frame(body));
  EXPECT_EQ(ctx->keyboardShown, 1);
  // 915 * 0.33 is 301.95, cut to 301, so the keyboard's top edge is at pixel 614.
  EXPECT_EQ(ctx->insets[4], (int)(915 * 0.33f));
  float s = ctx->uiScale;
  float kTop = (915 - ctx->insets[4]) / s;
  EXPECT_EQ(h.pixel(200 / s, (kTop + 40 / s)), 0x1F1F24u) << std::hex << h.pixel(200 / s, kTop + 40 / s);
  uint32_t clear = h.pixel(200 / s, 300 / s);
  EXPECT_NE(h.pixel(300 / s, 10 / s), clear) << "status bar shade";
  h.savePng("preview_phone.png");
  // The keyboard goes with the request.
  for (int i = 0; i < 3; i++) ASSERT_TRUE(h.tick());
  EXPECT_EQ(ctx->keyboardShown, 0);
  EXPECT_EQ(ctx->insets[4], 0);
}

}  // namespace
