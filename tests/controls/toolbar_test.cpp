/*
 * Runs toolbar calls inside harness frames and compares cursor positions, sizes, click results and
 * pixels with values worked out by hand. The context's cursor links the calls: toolbarBegin moves
 * it to the first item, items and separators advance it, and toolbarEnd places it for whatever
 * follows the bar. Most tests copy what they need into locals inside the frame lambda and check it
 * after the frame, when the bar is closed. setMetrics has to run after open, which provides the
 * context, and before the frames, because the expected numbers are built from its values.
 */
#include <gtest/gtest.h>
#include <math.h>

#include "controls/toolbar.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "ui_harness.h"

namespace {

// Known metrics: 32-pixel items, padding.x 8, spacing (6, 4), border 1.
void setMetrics(Context *ctx) {
  // Written through the context's pointer once per test, so the tests rely on these values staying
  // in place over all their frames.
  ThemeMetrics *m = ctx->metrics;
  m->toolbar_button_size = 32;
  m->padding[0] = 8;
  m->spacing[0] = 6;
  m->spacing[1] = 4;
  m->border_width = 1;
}

TEST(Toolbar, BarAndItemSizesFollowTheSizeRecord) {
  // Bar height is item height plus padding.x: 32 + 8 = 40, or 40 + 8 = 48. A zero field means
  // unset, and one given item side serves for both, so width 50 alone gives 50 by 50 items and a
  // 58 high bar. With both sides given they stay apart: 20 by 30 items, height 30 + 8 = 38.
  const struct {
    const char *name;
    bool hasSize;
    ToolbarSize size;
    float barW, barH, itemW, itemH;
  } cases[] = {
      {"no record in a 600 container", false, {0, 0, 0}, 600, 40, 32, 32},
      {"item height 40", true, {0, 0, 40}, 600, 48, 40, 40},
      {"item width 50", true, {0, 50, 0}, 600, 58, 50, 50},
      {"own width, both item sides", true, {300, 20, 30}, 300, 38, 20, 30},
  };
  UiHarness h;
  ASSERT_TRUE(h.open(800, 200, "toolbar"));
  setMetrics(h.ctx);
  for (const auto &c : cases) {
    Toolbar bar = {};
    float itemX0 = 0, itemX1 = 0, afterY = 0, afterX = 0;
    ASSERT_TRUE(h.frame([&](Context *ctx) {
      // A start away from the origin makes the checks catch a position that ignores the cursor:
      // the first item is expected at 10 + 8 = 18 and the inner top at 20 + 8 / 2 = 24.
      ctx->cursorX = 10;
      ctx->cursorY = 20;
      containerBegin(ctx);
      containerSetWidth(ctx, 600);
      toolbarBegin(ctx, "bar", c.hasSize ? &c.size : nullptr);
      // Copied while the bar is open, since the checks run after toolbarEnd, when the depth is
      // back to 0.
      bar = *toolbarCurrent();
      itemX0 = ctx->cursorX;
      toolbarToggle(ctx, 0xE001, "one", 0);
      itemX1 = ctx->cursorX;
      toolbarEnd(ctx);
      afterX = ctx->cursorX;
      afterY = ctx->cursorY;
      containerPop(ctx);
    }));
    EXPECT_FLOAT_EQ(bar.width, c.barW) << c.name;
    EXPECT_FLOAT_EQ(bar.height, c.barH) << c.name;
    // toolbarHeight has to agree with the bar really opened, so a caller can reserve the space
    // before drawing it.
    EXPECT_FLOAT_EQ(toolbarHeight(h.ctx, c.hasSize ? &c.size : nullptr), c.barH) << c.name;
    EXPECT_FLOAT_EQ(bar.itemWidth, c.itemW) << c.name;
    EXPECT_FLOAT_EQ(bar.itemHeight, c.itemH) << c.name;
    EXPECT_FLOAT_EQ(bar.innerY, 24) << c.name;
    EXPECT_FLOAT_EQ(itemX0, 18) << c.name;               // bar x + padding
    EXPECT_FLOAT_EQ(itemX1 - itemX0, c.itemW) << c.name;  // an icon-only item is the minimum width
    EXPECT_FLOAT_EQ(afterX, 10) << c.name;                 // in a column the bar is followed below
    EXPECT_FLOAT_EQ(afterY, 20 + c.barH) << c.name;
    EXPECT_EQ(toolbarDepth(), 0);
  }
  // Outside every container the bar spans the window.
  float w = 0;
  ASSERT_TRUE(h.frame([&](Context *ctx) {
    toolbarBegin(ctx, "bar", nullptr);
    w = toolbarCurrent()->width;
    toolbarEnd(ctx);
  }));
  EXPECT_FLOAT_EQ(w, contextLogicalWidth(h.ctx));
  // Without a context there are no metrics to measure with, and the height is 0.
  EXPECT_FLOAT_EQ(toolbarHeight(nullptr, nullptr), 0);
}

TEST(Toolbar, ItemsTouchAndSeparatorsLabelsAndAlignmentAdvance) {
  UiHarness h;
  ASSERT_TRUE(h.open(800, 200, "toolbar"));
  setMetrics(h.ctx);
  // x[i] holds the cursor after i calls that advance it, so each difference below is the advance
  // of one item.
  float x[8] = {}, labelW = 0, textW = 0, customY = 0;
  ASSERT_TRUE(h.frame([&](Context *ctx) {
    ctx->cursorX = 0;
    ctx->cursorY = 0;
    toolbarBegin(ctx, "bar", nullptr);
    x[0] = ctx->cursorX;
    toolbarButton(ctx, 0xE001, nullptr, "a", 0, 1);
    x[1] = ctx->cursorX;
    toolbarButton(ctx, 0xE002, nullptr, "b", 0, 1);
    x[2] = ctx->cursorX;
    toolbarSeparator(ctx);
    x[3] = ctx->cursorX;
    toolbarButton(ctx, 0xE003, "Seuraava sivu", nullptr, 0, 1);
    x[4] = ctx->cursorX;
    labelW = controlTextWidth(ctx, "Seuraava sivu");
    toolbarLabel(ctx, "100 %");
    textW = controlTextWidth(ctx, "100 %");
    x[5] = ctx->cursorX;
    // The custom area is 70 wide and 20 high; its begin moves the cursor down to centre that
    // height, and its end moves it on by the width.
    toolbarCustomBegin(ctx, 70, 20);
    customY = ctx->cursorY;
    toolbarCustomEnd(ctx);
    x[6] = ctx->cursorX;
    // Places the cursor so that 64 pixels fit before the right padding: 800 - 8 - 64 = 728.
    toolbarAlignRight(ctx, 64);
    x[7] = ctx->cursorX;
    // 2000 pixels would put the start at a negative x, so the cursor has to stay where the items
    // before it ended.
    toolbarAlignRight(ctx, 2000);  // never moves left
    EXPECT_FLOAT_EQ(ctx->cursorX, x[7]);
    toolbarEnd(ctx);
  }));
  ASSERT_GT(labelW, 0) << "the test needs the font";
  EXPECT_FLOAT_EQ(x[1] - x[0], 32);                                        // no gap between items
  EXPECT_FLOAT_EQ(x[2] - x[1], 32);
  EXPECT_FLOAT_EQ(x[3] - x[2], 2 * 6 + 1);                                 // separator
  // Text width, padding 8, an icon share of 0.6 * 32 = 19.2 and a gap of 4, but at least the 32 of
  // an icon-only item.
  EXPECT_NEAR(x[4] - x[3], fmaxf(32, labelW + 8 + 0.6f * 32 + 4), 1e-3);  // icon and label
  EXPECT_NEAR(x[5] - x[4], textW + 8, 1e-3);                               // label
  EXPECT_FLOAT_EQ(customY, 4 + (32 - 20) / 2.0f);                          // centred in the items
  EXPECT_FLOAT_EQ(x[6] - x[5], 70);
  EXPECT_FLOAT_EQ(x[7], 800 - 8 - 64);
}

TEST(Toolbar, ClicksTogglesAndDisabledItems) {
  struct Step {
    float x, y;
    int buttons;
  };
  // The first item covers x 8 to 40 and y 4 to 36, so (16, 20) is on it and (60, 20) is past its
  // right edge. Each step is one frame; a click needs both the press and the release on the item.
  const struct {
    const char *name;
    int enabled;
    std::vector<Step> steps;
    int clicks;
  } cases[] = {
      {"click", 1, {{16, 20, 0}, {16, 20, 1}, {16, 20, 0}}, 1},
      {"held", 1, {{16, 20, 0}, {16, 20, 1}, {16, 20, 1}}, 0},
      {"released elsewhere", 1, {{16, 20, 0}, {16, 20, 1}, {300, 100, 1}, {300, 100, 0}}, 0},
      {"disabled", 0, {{16, 20, 0}, {16, 20, 1}, {16, 20, 0}}, 0},
      {"outside the item", 1, {{60, 20, 0}, {60, 20, 1}, {60, 20, 0}}, 0},
  };
  UiHarness h;
  ASSERT_TRUE(h.open(400, 200, "toolbar"));
  setMetrics(h.ctx);
  for (const auto &c : cases) {
    // Moves the pointer away with the button up for one frame, so a case that ends with the button
    // held does not leak its press into the next one.
    h.pointer(-100, -100, 0);
    ASSERT_TRUE(h.tick());
    int clicks = 0, outside = 0;
    for (const Step &s : c.steps) {
      h.pointer(s.x, s.y, s.buttons);
      ASSERT_TRUE(h.frame([&](Context *ctx) {
        ctx->cursorX = 0;
        ctx->cursorY = 0;
        // Same icon and label as the item in the bar, and drawn at the origin, so a click wrongly
        // reported without a bar would be counted here.
        outside += toolbarButton(ctx, 0xE001, nullptr, "first", 0, 1);  // no bar open: never clicks
        ctx->cursorX = 0;
        ctx->cursorY = 0;
        toolbarBegin(ctx, "bar", nullptr);
        // Summed over all the frames of a case, so a click reported twice fails as well as one
        // missed.
        clicks += toolbarButton(ctx, 0xE001, nullptr, "first", 0, c.enabled);
        toolbarEnd(ctx);
      }));
    }
    EXPECT_EQ(clicks, c.clicks) << c.name;
    EXPECT_EQ(outside, 0) << c.name;
  }
}

// A 9th begin is absorbed with its end; the 8th bar stays open until its own end.
TEST(Toolbar, NinthNestedBarIsAbsorbedWithItsEnd) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 300, "toolbar"));
  setMetrics(h.ctx);
  int depthAfterNinthEnd = -1, clickInNinth = -1, idDepth = 0, clipDepth = 0;
  ASSERT_TRUE(h.frame([&](Context *ctx) {
    // Depths from before the first begin; the nested begins and ends have to bring the id and clip
    // stacks back to exactly these.
    idDepth = ctx->idDepth;
    clipDepth = ctx->renderer->clipDepth;
    ctx->cursorX = 0;
    ctx->cursorY = 0;
    for (int i = 0; i < 9; i++) {
      toolbarBegin(ctx, "bar", nullptr);
      // Each bar after the first is opened inside a custom area of the one around it, so the ends
      // below must close the custom area before its bar.
      toolbarCustomBegin(ctx, 200, 0);
    }
    clickInNinth = toolbarButton(ctx, 0xE001, nullptr, "deep", 0, 1);
    toolbarCustomEnd(ctx);
    toolbarEnd(ctx);  // the 9th
    // Nine begins and one end leave 8: the ninth end used up the absorbed begin and did not close
    // the eighth bar.
    depthAfterNinthEnd = toolbarDepth();
    for (int i = 0; i < 8; i++) {
      toolbarCustomEnd(ctx);
      toolbarEnd(ctx);
    }
    toolbarEnd(ctx);  // one too many: nothing
    EXPECT_EQ(ctx->idDepth, idDepth);
    EXPECT_EQ(ctx->renderer->clipDepth, clipDepth);
  }));
  EXPECT_EQ(depthAfterNinthEnd, 8);
  EXPECT_EQ(clickInNinth, 0);
  EXPECT_EQ(toolbarDepth(), 0);
}

TEST(Toolbar, MeasurePassOnlyGrowsTheMeasuredSize) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 200, "toolbar"));
  setMetrics(h.ctx);
  float mw = 0, mh = 0;
  int clipInside = -1, clipBefore = -1;
  ASSERT_TRUE(h.frame([&](Context *ctx) {
    // Compared with the depth inside the bar: while measuring, the bar must not push a clip
    // rectangle.
    clipBefore = ctx->renderer->clipDepth;
    contextMeasureBegin(ctx);
    ToolbarSize size{250, 0, 0};
    toolbarBegin(ctx, "bar", &size);
    clipInside = ctx->renderer->clipDepth;
    toolbarButton(ctx, 0xE001, nullptr, "a", 0, 1);
    toolbarEnd(ctx);
    contextMeasureEnd(ctx);
    contextMeasuredSize(ctx, &mw, &mh);
  }));
  EXPECT_EQ(clipInside, clipBefore);
  EXPECT_FLOAT_EQ(mw, 250);  // the pass measures from (0, 0)
  // Default item height plus padding, 32 + 8.
  EXPECT_FLOAT_EQ(mh, 40);
}

// Flat look: the bar's fill and bottom line; a hovered enabled item gets the hover fill, a hovered
// disabled one none, and its icon takes the disabled colour.
TEST(Toolbar, FlatLookOfBarAndItems) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 200, "toolbar"));
  setMetrics(h.ctx);
  h.flat(true);
  // Packs a colour as 0xRRGGBB to compare with a pixel; (0.2, 0.4, 0.6) gives 51, 102, 153, which
  // is 0x336699. Alpha is left out.
  auto rgb = [](const Color *c) {
    return ((uint32_t)lroundf(c->r * 255) << 16) | ((uint32_t)lroundf(c->g * 255) << 8) | (uint32_t)lroundf(c->b * 255);
  };
  int bg = themeColorSlotIndex("toolbar.bg"), border = themeColorSlotIndex("toolbar.border");
  int hover = themeColorSlotIndex("toolbar.item_hover_bg");
  ColorSlot *slots = h.ctx->colorSlots;
  slots[bg].color = Color{0.2f, 0.4f, 0.6f, 1};
  slots[border].color = Color{1, 1, 0, 1};
  slots[hover].color = Color{0, 0.8f, 0, 1};
  for (int enabled = 1; enabled >= 0; enabled--) {
    h.pointer(30, 30, 0);
    // The pointer stays put for three frames, so the pixels are read after the hover has had time
    // to take effect.
    for (int i = 0; i < 3; i++)
      ASSERT_TRUE(h.frame([&](Context *ctx) {
        ctx->cursorX = 0;
        ctx->cursorY = 0;
        toolbarBegin(ctx, "bar", nullptr);
        toolbarButton(ctx, 0, nullptr, "item", 0, enabled);  // no icon: the fill alone
        toolbarEnd(ctx);
      }));
    EXPECT_EQ(h.pixel(200, 10), rgb(&slots[bg].color));
    // The bar is 40 high with a 1 pixel border, so its bottom line is row 39.
    EXPECT_EQ(h.pixel(200, 39), rgb(&slots[border].color));
    EXPECT_EQ(h.pixel(20, 20), enabled ? rgb(&slots[hover].color) : rgb(&slots[bg].color)) << enabled;
  }
}

}  // namespace
