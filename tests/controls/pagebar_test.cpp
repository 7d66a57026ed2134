/*
 * Checks the layout of the page bar and the clicks on the app bar by drawing them in harness
 * windows and reading back rectangles and return values. In a compact window the page bar lies at
 * the bottom and shares the width among the pages; in a wide one it is a rail at the left. In both
 * cases it returns the rectangle left for the content, which slides for a moment after a page
 * change made by touch. The metrics are set by hand after a window opens, because the expected
 * pixels are computed from them.
 */
#include <gtest/gtest.h>
#include <math.h>

#include "controls/pagebar.h"
#include "ui/formfactor.h"
#include "ui/theme.h"
#include "testkit.h"
#include "ui_harness.h"

#include <string>

namespace {

const char *const kPages[] = {"Pelit", "Kaverit", "Asetukset"};

TEST(PageBar, CompactBottomBarSharesTheWidth) {
  // The preview is set without a context, so it is not tied to this window. It has to be on while
  // the window opens and is reset right after; the context stays in size class 0.
  formFactorSet(1, 360, 800);
  UiHarness h;
  ASSERT_TRUE(h.open(300, 300, "page bar"));
  formFactorReset();
  h.ctx->metrics->spacing[0] = 8;
  h.pointerRelease();
  ASSERT_TRUE(h.tick());
  ASSERT_EQ(contextSizeClass(h.ctx), 0);
  // Both indexes lie past the last page, 2, and have to come back as 0.
  PageBarState st = {5, 7, 0};
  Rect content = {};
  float widths[3] = {};
  ASSERT_TRUE(h.frame([&](Context *ctx) {
    // Hits added from this index on belong to the bar. If it registers fewer than three, the
    // missing widths stay 0 and the check below fails.
    int before = ctx->hitCount;
    content = pageBarText(ctx, &st, kPages, 3);
    for (int i = 0; i < 3 && before + i < ctx->hitCount; i++) widths[i] = ctx->hits[before + i].drawn.w;
  }));
  EXPECT_EQ(st.current, 0u) << "an index past the pages is reset";
  EXPECT_EQ(st.previous, 0u);
  Rect safe;
  contextSafeArea(h.ctx, &safe);
  ASSERT_GT(safe.w, 100);  // logical: the preview's width over the touch scale
  // Three items have two gaps of 8 between them: a width of 316 would give (316 - 16) / 3 = 100
  // each.
  for (float w : widths) EXPECT_NEAR(w, (safe.w - 16) / 3.0f, 0.01);
  EXPECT_NEAR(content.w, safe.w, 0.01);
  EXPECT_LT(content.y + content.h, safe.y + safe.h);  // above the bar
}

// A rail outside the preview; the content slides in after a change with a touch pointer only.
TEST(PageBar, RailAndTouchSlide) {
  UiHarness h;
  ASSERT_TRUE(h.open(600, 400, "page bar"));
  h.ctx->metrics->spacing[0] = 8;
  h.pointer(-100, -100, 0);
  PageBarState st = {};
  Rect rest = {}, c = {};
  auto run = [&](Context *ctx) { c = pageBarText(ctx, &st, kPages, 3); };
  ASSERT_TRUE(h.frame(run));
  rest = c;
  // The rail takes 80 and the gap 8, so the content starts at 88 and keeps 512 of the 600.
  EXPECT_FLOAT_EQ(rest.x, 80 + 8);
  EXPECT_FLOAT_EQ(rest.w, 600 - 88);
  // The shift shrinks faster than time passes: from 40 it is down to 5 after 100 ms and gone by
  // 250 ms. With a mouse there is none even at the moment of the change.
  const struct {
    int kind;
    double afterMs;
    float shift;
  } cases[] = {{POINTER_TOUCH, 0, 40}, {POINTER_TOUCH, 100, 5}, {POINTER_TOUCH, 250, 0}, {POINTER_MOUSE, 0, 0}};
  for (const auto &k : cases) {
    h.pointerKind(k.kind);
    st.current = 2;
    st.previous = 0;
    ASSERT_TRUE(h.frame([&](Context *ctx) {
      // Set right beside the call, so the age the bar sees is afterMs; the factor turns
      // milliseconds into nanoseconds.
      st.changedAt = contextClockNs() - (uint64_t)(k.afterMs * 1e6);
      run(ctx);
    }));
    EXPECT_NEAR(c.x - rest.x, k.shift, 0.01) << k.kind << " at " << k.afterMs;
    st.current = 0;
    st.previous = 2;
    ASSERT_TRUE(h.frame([&](Context *ctx) {
      st.changedAt = contextClockNs() - (uint64_t)(k.afterMs * 1e6);
      run(ctx);
    }));
    EXPECT_NEAR(rest.x - c.x, k.shift, 0.01) << "to a lower page it comes from the left";
  }
  EXPECT_EQ(pageBarText(nullptr, &st, kPages, 3).w, 0);
}

// The navigation button reports 0, the actions 1 and up from left to right, and -1 means no click.
// Buttons are 48 wide with 4 at the edge and between them, so the second action's centre is 400 -
// 4 - 24 = 372 and the first's 320.
TEST(AppBar, ActionsAndNavigationReportTheirIndex) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 300, "app bar"));
  ThemeMetrics *m = h.ctx->metrics;
  m->touch_target = 48;  // bar 56, buttons 48
  const uint32_t actions[] = {0xE001, 0xE002};
  struct Case {
    const char *name;
    uint32_t nav;
    float x, y;
    int want;
  } cases[] = {
      {"second action", 0, 400 - 4 - 24, 28, 2},
      {"first action", 0, 400 - 4 - 52 - 24, 28, 1},
      {"navigation", 0xE058, 4 + 24, 28, 0},
      {"title area", 0xE058, 200, 28, -1},
      {"below the bar", 0, 380, 100, -1},
  };
  for (const Case &c : cases) {
    int got = -1, hidden = 5;
    auto run = [&](Context *ctx) {
      int r = appBar(ctx, 1, "Kirjasto", c.nav, actions, 2);
      // Only the frame of the click returns an index; the -1 of the other frames must not erase
      // it.
      if (r >= 0) got = r;
      hidden = appBar(ctx, 0, "x", 0, actions, 2);
    };
    h.pointer(-100, -100, 0);
    ASSERT_TRUE(h.frame(run, 400));
    for (int b : {0, 1, 0}) {
      h.pointer(c.x, c.y, b);
      ASSERT_TRUE(h.frame(run));
    }
    EXPECT_EQ(got, c.want) << c.name;
    EXPECT_EQ(hidden, -1);
  }
  EXPECT_EQ(appBar(nullptr, 1, "x", 0, actions, 2), -1);
  // The picture: an app bar over a rail of icon items, in the shipped theme with its icon font.
  const std::string bin = std::string(testRootDir()) + "/bin";
  // Loaded after the click cases, whose coordinates rest on the metrics set above.
  h.theme((bin + "/themes/velvet2/theme.toml").c_str(), bin.c_str());
  static const uint32_t icons[] = {0xE058, 0xE1FE, 0xE038};
  PageBarState st = {1, 0, 0};
  h.pointer(-100, -100, 0);
  ASSERT_TRUE(h.frame([&](Context *ctx) {
    appBar(ctx, 1, "Kirjasto", 0xE058, actions, 2);
    pageBar(ctx, &st, kPages, icons, 3);
  }));
  h.savePng("page_app_bar.png");
}

}  // namespace
