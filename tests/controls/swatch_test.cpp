#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "controls/swatch.h"
#include "core/platform_win32.h"
#include "ui/context_internal.h"
#include "ui/theme.h"
#include <math.h>
#include "ui_harness.h"

namespace {

struct Grid {
  std::vector<Color> colors;
  std::vector<unsigned char> sel;
  SwatchGridState st = {};
  SwatchGridEvents ev = {};
  int result = 0;
  float s = 0, pitch = 0;
  explicit Grid(int n) : colors(n), sel(n, 0) {
    for (int i = 0; i < n; i++) colors[i] = Color{(float)i / (float)n, 0.5f, 0.25f, 1};
  }
  ~Grid() { free(st.snapshot); }
  // One frame at (10, 10), 4 columns wide.
  void frame(UiHarness &h) {
    ASSERT_TRUE(h.frame([&](Context *ctx) {
      const ThemeMetrics *m = controlMetrics(ctx);
      s = m->swatch_size;
      pitch = s + fmaxf(1.0f, m->spacing[0] * 0.5f);
      ctx->cursorX = 10;
      ctx->cursorY = 10;
      result = swatchGrid(ctx, &st, colors.data(), nullptr, sel.data(), (int)sel.size(), nullptr, 4 * pitch - 1, 0, &ev);
    }));
  }
  float cx(int i) const { return 10 + (float)(i % 4) * pitch + s / 2; }
  float cy(int i) const { return 10 + (float)(i / 4) * pitch + s / 2; }
  std::string selected() const {
    std::string out;
    for (unsigned char c : sel) out += c ? '1' : '0';
    return out;
  }
  // A click on cell i with modifiers.
  void click(UiHarness &h, int i, int mods = 0) {
    h.modifiers(mods);
    h.pointer(cx(i), cy(i), 1);
    frame(h);
    h.pointer(cx(i), cy(i), 0);
    frame(h);
    h.modifiers(0);
  }
};

}  // namespace

TEST(SwatchGrid, ClicksRangesTogglesAndKeys) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 300, "swatches"));
  Grid g(10);
  g.frame(h);
  ASSERT_GT(g.pitch, 0);
  g.click(h, 2);
  EXPECT_EQ(g.selected(), "0010000000");
  EXPECT_EQ(g.ev.activated, 2);
  g.click(h, 5, MOD_SHIFT);
  EXPECT_EQ(g.selected(), "0011110000");
  g.click(h, 3, MOD_CTRL);
  EXPECT_EQ(g.selected(), "0010110000");
  // A click on a selected cell without moving reduces the selection to it and activates it.
  g.click(h, 4);
  EXPECT_EQ(g.selected(), "0000100000");
  EXPECT_TRUE(g.result & SWATCH_ACTIVATED);
  // Arrows move from the last pressed cell; Down moves a row of 4.
  h.press(KEY_DOWN);
  g.frame(h);
  EXPECT_EQ(g.selected(), "0000000010");
  h.modifiers(MOD_CTRL);
  h.press('a');
  g.frame(h);
  h.modifiers(0);
  EXPECT_EQ(g.selected(), "1111111111");
  // A click on empty space (right of the last row) clears the selection.
  h.pointer(10 + 3 * g.pitch + g.s / 2, g.cy(9), 1);
  g.frame(h);
  h.pointer(10 + 3 * g.pitch + g.s / 2, g.cy(9), 0);
  g.frame(h);
  EXPECT_EQ(g.selected(), "0000000000");
}

TEST(SwatchGrid, ZeroedStateShiftClickAndStaleAnchor) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 300, "swatches2"));
  Grid g(10);
  g.frame(h);
  g.click(h, 6, MOD_SHIFT);  // a zeroed state anchors at cell 0
  EXPECT_EQ(g.selected(), "1111111000");
  // The caller's array shrinks to 4 cells while the anchor still says 6: a Shift range never writes
  // past the array (the bytes after it stay as they were).
  Grid small(4);
  small.st.anchor = 9;
  small.st.keyboardCell = 9;
  small.sel.resize(4 + 8, 0x5A);  // guard bytes after the 4 cells
  small.sel[0] = small.sel[1] = small.sel[2] = small.sel[3] = 0;
  ASSERT_TRUE(h.frame([&](Context *ctx) {
    ctx->cursorX = 10;
    ctx->cursorY = 10;
    swatchGrid(ctx, &small.st, small.colors.data(), nullptr, small.sel.data(), 4, nullptr, 4 * g.pitch - 1, 0, nullptr);
  }));
  EXPECT_LE(small.st.anchor, 3);
  h.modifiers(MOD_SHIFT);
  h.pointer(g.cx(1), g.cy(1), 1);
  ASSERT_TRUE(h.frame([&](Context *ctx) {
    ctx->cursorX = 10;
    ctx->cursorY = 10;
    swatchGrid(ctx, &small.st, small.colors.data(), nullptr, small.sel.data(), 4, nullptr, 4 * g.pitch - 1, 0, nullptr);
  }));
  h.modifiers(0);
  for (size_t i = 4; i < small.sel.size(); i++) EXPECT_EQ(small.sel[i], 0x5A) << i;
  EXPECT_EQ(small.sel[1] + small.sel[2] + small.sel[3], 3);
}

TEST(SwatchGrid, MarkRectAndHeights) {
  unsigned char sel[10] = {};
  Rect r{15, 15, 30, 2};  // touches cells 0..2 of the first row (pitch 20, size 16)
  swatchMarkRect(sel, 10, 4, 0, 0, 20, 16, &r, 1);
  const unsigned char want[10] = {1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(sel, want, 10), 0);
  Rect below{0, 1000, 100, 100};
  swatchMarkRect(sel, 10, 4, 0, 0, 20, 16, &below, 1);  // rows past the grid write nothing
  EXPECT_EQ(sel[9], 0);
  Color a{0.5f, 0.5f, 0.5f, 1}, b{0.5f + 0.0019f, 0.5f, 0.5f, 1}, c{0.5f + 0.003f, 0.5f, 0.5f, 1};
  EXPECT_TRUE(swatchColorEqual(&a, &b));
  EXPECT_FALSE(swatchColorEqual(&a, &c));
  UiHarness h;
  ASSERT_TRUE(h.open(300, 200, "swatch-heights"));
  ASSERT_TRUE(h.frame([&](Context *ctx) {
    EXPECT_EQ(swatchGridHeight(ctx, 0, 100), 0);
    Color cur = a;
    Color colors[2] = {b, c};
    EXPECT_EQ(swatchPalette(ctx, colors, 0, &cur, 100), 0);
  }));
}
