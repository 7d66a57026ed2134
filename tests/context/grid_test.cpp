/*
 * Checks grid layout, nested grids and row wrapping against positions worked out by hand. A cell
 * is a callback with a user pointer that runs once to be measured and once to be drawn, and the
 * box behind it records where the drawing happened. A shared helper fixes the origin, width and
 * spacing, which is why the expected values can be written as plain sums.
 */
#include <gtest/gtest.h>

#include <vector>

#include "ui/context_internal.h"
#include "ui/grid.h"
#include "ui/layout.h"
#include "ui_harness.h"

namespace {

// A cell that records where it was drawn and takes w x h.
struct Box {
  // The -1 values mark a box that was never drawn, which no expected position here equals.
  float w, h;
  float x = -1, y = -1, width = -1;
  int draws = 0, measures = 0;
  static void run(Context *ctx, void *user) {
    Box *b = (Box *)user;
    if (ctx->measurePass) {
      b->measures++;
    } else {
      b->draws++;
      b->x = ctx->cursorX;
      b->y = ctx->cursorY;
      b->width = containerGetWidth(ctx);
    }
    // Runs in both passes: while measuring, this advance is what tells the grid the cell's size.
    contextAdvance(ctx, b->w, b->h, 0);
  }
};

// Runs body inside a 400-wide column container at (10, 20) with spacing 4.
template <class F>
void inContainer(UiHarness &h, F body) {
  // A failed ASSERT here returns from this helper only, and the calling test goes on to its
  // checks.
  ASSERT_TRUE(h.frame([&](Context *ctx) {
    ctx->view.spacingX = ctx->view.spacingY = 4;
    ctx->cursorX = 10;
    ctx->cursorY = 20;
    containerBeginColumn(ctx);
    containerSetWidth(ctx, 400);
    body(ctx);
    containerPop(ctx);
  }));
}

}  // namespace

TEST(Grid, ColumnsSpansAndRows) {
  UiHarness h;
  ASSERT_TRUE(h.open(500, 400, "grid"));
  Box a{30, 20}, b{30, 20}, c{30, 20}, tall{30, 100}, clamped{10, 10}, low{30, 20};
  float after = 0;
  inContainer(h, [&](Context *ctx) {
    // A width of 0 marks a flexible column. Two gaps of 4 and the fixed 100 leave 292 of 400, so
    // the two flexible ones get 146 each.
    const float widths[] = {100, 0, 0};
    beginGrid(ctx, widths, 3, 3);
    // The values run column, row, column span, row span, horizontal alignment, vertical alignment,
    // margin. Alignment 0 is start, 1 centre and 2 end.
    GridCellDesc da = {0, 0, 1, 1, 0, 0, 0}, db = {1, 0, 1, 1, 0, 0, 0}, dc = {2, 1, 1, 1, 0, 0, 0};
    GridCellDesc dt = {0, 1, 1, 2, 0, 0, 0}, dk = {7, 0, 3, 1, 2, 0, 0}, dl = {1, 2, 1, 1, 1, 2, 2};
    gridCell(ctx, &da, Box::run, &a);
    gridCell(ctx, &db, Box::run, &b);
    gridCell(ctx, &dc, Box::run, &c);
    gridCell(ctx, &dt, Box::run, &tall);
    gridCell(ctx, &dk, Box::run, &clamped);
    gridCell(ctx, &dl, Box::run, &low);
    endGrid(ctx);
    after = ctx->cursorY;
  });
  // (100, 0, 0) in 400 with spacing 4: the flexible columns are 146 wide at 104 and 254.
  EXPECT_FLOAT_EQ(a.x, 10);
  EXPECT_FLOAT_EQ(b.x, 10 + 104);
  EXPECT_FLOAT_EQ(b.width, 30) << "a cell's content is as wide as its measured content";
  EXPECT_FLOAT_EQ(c.x, 10 + 254);
  // Column 7 with span 3 in three columns is column 2, span 1, aligned to its end.
  EXPECT_FLOAT_EQ(clamped.x, 10 + 254 + 146 - 10);
  EXPECT_FLOAT_EQ(clamped.y, 20);
  // Rows 20, 20 and 24 (the margin-2 cell); the tall cell over rows 1 and 2 needs 100, so the last
  // row of its span grows to 76 and row 1 stays 20.
  EXPECT_FLOAT_EQ(c.y, 20 + 20 + 4);
  EXPECT_FLOAT_EQ(tall.y, 20 + 24);
  // Row 2 starts at 68. Its 76 less two margins of 2 and the box's 20 leaves 52 to shift by, so
  // the box ends at 142, one margin above the row's end at 144.
  EXPECT_FLOAT_EQ(low.y, 20 + 24 + 24 + 2 + (76 - 4 - 20));  // aligned to the end of its row
  EXPECT_FLOAT_EQ(low.x, 10 + 104 + 2 + (146 - 4 - 30) / 2);
  // The cursor ends at the bottom of the last row, with no spacing added after it.
  EXPECT_FLOAT_EQ(after, 20 + 24 + 24 + 76);
  for (Box *x : {&a, &b, &c, &tall, &clamped, &low}) {
    EXPECT_EQ(x->draws, 1);
    EXPECT_EQ(x->measures, 1);
  }
}

// The second of four cells runs a complete grid of its own. The two cells queued after it would be
// lost or misplaced if the inner grid disturbed the outer one's state.
TEST(Grid, ACellThatOpensAGridKeepsTheOuterOneWhole) {
  UiHarness h;
  ASSERT_TRUE(h.open(500, 400, "grid-nested"));
  Box inner{10, 10}, cells[3] = {{20, 20}, {20, 20}, {20, 20}};
  struct Nest {
    Box *inner;
    static void run(Context *ctx, void *user) {
      Box *in = ((Nest *)user)->inner;
      beginGrid(ctx, nullptr, 1, 1);
      GridCellDesc d = {0, 0, 1, 1, 0, 0, 0};
      gridCell(ctx, &d, Box::run, in);
      endGrid(ctx);
    }
  } nest{&inner};
  inContainer(h, [&](Context *ctx) {
    // Null widths make the columns equal: (400 - 4) / 2 = 198, so column 1 starts at 10 + 198 + 4
    // = 212.
    beginGrid(ctx, nullptr, 2, 2);
    GridCellDesc d0 = {0, 0, 1, 1, 0, 0, 0}, d1 = {1, 0, 1, 1, 0, 0, 0}, d2 = {0, 1, 1, 1, 0, 0, 0},
                 d3 = {1, 1, 1, 1, 0, 0, 0};
    gridCell(ctx, &d0, Box::run, &cells[0]);
    gridCell(ctx, &d1, Nest::run, &nest);
    gridCell(ctx, &d2, Box::run, &cells[1]);
    gridCell(ctx, &d3, Box::run, &cells[2]);
    endGrid(ctx);
  });
  for (Box &b : cells) EXPECT_EQ(b.draws, 1);
  EXPECT_FLOAT_EQ(cells[2].x, 10 + 198 + 4);
  EXPECT_FLOAT_EQ(cells[2].y, 20 + 24);
}

TEST(Grid, WrapAndSeparator) {
  UiHarness h;
  ASSERT_TRUE(h.open(500, 400, "wrap"));
  ASSERT_TRUE(h.frame([&](Context *ctx) {
    ctx->view.spacingX = ctx->view.spacingY = 4;
    ctx->cursorX = 10;
    ctx->cursorY = 20;
    containerBeginRow(ctx);
    containerSetWidth(ctx, 100);
    EXPECT_EQ(containerWrap(ctx, 0, 1000), 0) << "an empty line never wraps";
    contextAdvance(ctx, 60, 20, 4);
    // The line holds 60 plus a gap of 4, so 36 more reaches exactly 100 and fits, while 37 makes
    // 101 and wraps.
    EXPECT_EQ(containerWrap(ctx, 0, 36), 0) << "36 still fits";
    EXPECT_EQ(containerWrap(ctx, 0, 37), 1);
    EXPECT_FLOAT_EQ(ctx->cursorX, 10);
    EXPECT_FLOAT_EQ(ctx->cursorY, 20 + 20 + 4);
    float x = ctx->cursorX;
    containerSeparator(ctx);
    // The separator takes 2 plus the spacing of 4 along the row.
    EXPECT_FLOAT_EQ(ctx->cursorX, x + 2 + 4);
    containerPop(ctx);
    EXPECT_EQ(containerWrap(ctx, 0, 10), 0) << "only in a row";
  }));
}
