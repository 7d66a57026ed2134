/*
 * Runs the combo box, checkbox, table and progress bar through whole UI frames and checks what
 * they leave behind. A test sets pointer, keys or text on the harness, runs a frame whose lambda
 * draws the control, then reads caller-owned state, a change count, a measured height or a pixel.
 * Input has to be set before the frame that consumes it, so the order of those calls is part of
 * what is tested. Several combo box tests share the Combo helper for state and counting, and
 * openByClick to reach an open list.
 */
#include <gtest/gtest.h>
#include <math.h>

#include "controls/checkbox.h"
#include "controls/combobox.h"
#include "controls/popup.h"
#include "log_capture.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "ui_harness.h"

namespace {

// Three entries start with B, at 0, 2 and 4, which gives type-ahead a cycle to walk; Kurkku at 3
// is the lone K. The wanted indices in the tables below depend on this order, and Combo::count on
// there being six.
const char *const kItems[] = {"Banaani", "Appelsiini", "Bataatti", "Kurkku", "Basilika", "Omena"};

// Holds what must outlive a frame. Calling it draws the box once and adds one to changes when
// comboboxCore reports a change, so lambdas capture it by reference: a copy would count where the
// assertions do not look.
struct Combo {
  ComboboxState st = {};
  int changes = 0;
  int count = 6;
  int enabled = 1;
  void operator()(Context *ctx) {
    ctx->cursorX = 20;
    ctx->cursorY = 20;
    if (comboboxCore(ctx, &st, kItems, count, 200, enabled)) changes++;
  }
};

// The box sits at (20, 20), 200 wide; a click opens it.
void openByClick(UiHarness &h, Combo &c) {
  auto run = [&](Context *ctx) { c(ctx); };
  // The pointer rests on the box with the button up for one frame, so the click that follows
  // starts from a hover and a released button.
  h.pointer(60, 28, 0);
  ASSERT_TRUE(h.frame(run));
  ASSERT_TRUE(h.downUp(60, 28, run));
  ASSERT_EQ(c.st.open, 1);
}

// Enter reports a change even when the highlight is still on the selected item, while Tab reports
// one when the highlight has moved: from 3, Tab alone gives no change, but Down then Tab selects 4
// with one change.
TEST(Combobox, KeysOnTheOpenList) {
  struct Case {
    const char *name;
    int selected;
    std::vector<int> keys;
    int wantSelected, wantChanges, wantOpen;
  } const cases[] = {
      {"down then enter", 0, {KEY_DOWN, KEY_ENTER}, 1, 1, 0},
      {"enter on the selected item still reports", 2, {KEY_ENTER}, 2, 1, 0},
      {"end then space", 0, {KEY_END, ' '}, 5, 1, 0},
      {"up stops at the first", 1, {KEY_UP, KEY_UP, KEY_UP, KEY_ENTER}, 0, 1, 0},
      {"escape closes without a change", 0, {KEY_DOWN, KEY_ESCAPE}, 0, 0, 0},
      {"tab on the selected item closes without a change", 3, {KEY_TAB}, 3, 0, 0},
      {"tab takes a moved highlight", 3, {KEY_DOWN, KEY_TAB}, 4, 1, 0},
  };
  UiHarness h;
  ASSERT_TRUE(h.open(400, 400, "combo"));
  for (const Case &k : cases) {
    Combo c;
    // Set before the list opens, because the key sequences count from the selected item: Up from 1
    // reaches 0 and two further Ups stay there.
    c.st.selected = k.selected;
    auto run = [&](Context *ctx) { c(ctx); };
    openByClick(h, c);
    for (int key : k.keys) {
      h.press(key);
      ASSERT_TRUE(h.frame(run));
    }
    EXPECT_EQ(c.st.selected, k.wantSelected) << k.name;
    EXPECT_EQ(c.changes, k.wantChanges) << k.name;
    EXPECT_EQ(c.st.open, k.wantOpen) << k.name;
    ASSERT_TRUE(h.frame(run));
  }
}

// From item 0, "b" at short intervals steps to 2, then 4, then wraps to 0. A pause of 1200 ms
// starts a new search: "ba" stays on Banaani at 0, "bat" goes to Bataatti at 2, and "k" to 3. The
// list stays closed throughout.
TEST(Combobox, TypeAheadCyclesThroughTheLetterAndRestartsAfterASecond) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 400, "combo"));
  Combo c;
  auto run = [&](Context *ctx) { c(ctx); };
  h.pointer(-100, -100, 0);
  ASSERT_TRUE(h.frame(run));
  // Focus is set directly rather than by a click, which would open the list. The id comes from the
  // address of the state, so the state has to stay at one address across the frames.
  h.ctx->focusId = contextIdFromPointer(&c.st);
  const struct {
    const char *text;
    double afterMs;
    int want;
  } steps[] = {{"b", 20, 2}, {"b", 200, 4}, {"b", 200, 0}, {"ba", 1200, 0}, {"bat", 1200, 2}, {"k", 1200, 3}};
  for (const auto &s : steps) {
    h.type(s.text);
    ASSERT_TRUE(h.frame(run, s.afterMs));
    EXPECT_EQ(c.st.selected, s.want) << s.text;
  }
  EXPECT_EQ(c.st.open, 0);
}

// A choice needs press and release on the same row: 3 and 3 selects 3, while 1 and then 4 leaves 0
// selected. The highlight is checked as well, since a padding position must not turn into row -1
// or 6.
TEST(Combobox, ReleaseRowsOfTheOpenList) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 400, "combo"));
  struct Case {
    const char *name;
    int pressRow, releaseRow;  // -1: the list's top padding, 6: its bottom padding
    int wantSelected, wantChanges;
  } const cases[] = {
      {"release on the pressed row", 3, 3, 3, 1},
      {"released after jumping to another row", 1, 4, 0, 0},
      {"press and release in the bottom padding", 6, 6, 0, 0},
      {"press and release in the top padding", -1, -1, 0, 0},
  };
  for (const Case &k : cases) {
    Combo c;
    auto run = [&](Context *ctx) { c(ctx); };
    openByClick(h, c);
    const PopupList &l = c.st.list;
    float rowH = popupRowHeight(h.ctx), pad = controlMetrics(h.ctx)->popup_pad_y;
    ASSERT_GT(pad, 1);
    // Maps a row to a y coordinate. With rowH 20 and pad 4, row 3 gives viewTop + 4 + 60 + 10 =
    // viewTop + 74, row 6 gives viewTop + 4 + 120 + 2 = viewTop + 126, and row -1 gives viewTop +
    // 2.
    auto rowY = [&](int row) {
      if (row < 0) return l.viewTop + pad / 2;
      if (row >= 6) return l.viewTop + pad + 6 * rowH + pad / 2;
      return l.viewTop + pad + rowH * (float)row + rowH / 2;
    };
    ASSERT_GE(l.h, 6 * rowH + 2 * pad - 0.5f);  // the whole list is visible
    h.pointer(l.x + 20, rowY(k.pressRow) - 1, 0);
    ASSERT_TRUE(h.frame(run));
    h.pointer(l.x + 20, rowY(k.pressRow), 1);
    ASSERT_TRUE(h.frame(run));
    h.pointer(l.x + 20, rowY(k.releaseRow), 0);
    ASSERT_TRUE(h.frame(run));
    EXPECT_EQ(c.st.selected, k.wantSelected) << k.name;
    EXPECT_EQ(c.changes, k.wantChanges) << k.name;
    EXPECT_GE(c.st.highlight, 0) << k.name;
    EXPECT_LT(c.st.highlight, 6) << k.name;
    // Rows without a choice may leave the list open. Closing it by hand and running a frame with
    // the pointer away keeps it from lying over the box when the next row clicks.
    c.st.open = 0;
    h.pointer(-100, -100, 0);
    ASSERT_TRUE(h.frame(run));
  }
}

TEST(Combobox, ClampsSelectionTruncatesOnceAndGuardsZeroRowHeight) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 400, "combo"));
  const struct {
    int count, selected, want;
  } clamps[] = {{0, 3, -1}, {3, 7, 2}, {6, -5, 0}};
  // An empty list forces -1, index 7 of 3 items becomes the last one, 2, and -5 becomes 0. One
  // drawn frame has to be enough to correct the state.
  for (const auto &k : clamps) {
    Combo c;
    c.count = k.count;
    c.st.selected = k.selected;
    ASSERT_TRUE(h.frame([&](Context *ctx) { c(ctx); }));
    EXPECT_EQ(c.st.selected, k.want) << k.count << " " << k.selected;
  }
  std::vector<const char *> many(200, "x");
  ComboboxState st = {};
  TestLogCapture log;
  for (int i = 0; i < 3; i++)
    ASSERT_TRUE(h.frame([&](Context *ctx) { comboboxCore(ctx, &st, many.data(), 200, 0, 1); }));
  EXPECT_EQ(st.count, COMBO_ITEMS_MAX);
  std::string t = log.text();
  // Three frames ran with the same oversized list. The second search starts one character past the
  // first hit, so it finds something only if the message was logged again.
  size_t first = t.find("combobox: 200 items truncated to 128");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(t.find("combobox: 200 items truncated to 128", first + 1), std::string::npos);
  // Without a font and padding an open list has rows of no height: nothing divides by it.
  Combo c;
  auto run = [&](Context *ctx) { c(ctx); };
  openByClick(h, c);
  // The list is opened while the font and padding are still in place; they are taken away
  // afterwards, so the frames below meet an already open list whose rows have no height.
  Font *font = h.ctx->font;
  ThemeMetrics *m = h.ctx->metrics;
  float padY = m->textbox_pad_y, target = m->touch_target;
  h.ctx->font = nullptr;
  m->textbox_pad_y = 0;
  h.pointer(60, 80, 0);
  ASSERT_TRUE(h.frame(run));
  ASSERT_TRUE(h.downUp(60, 81, run));
  h.ctx->font = font;
  m->textbox_pad_y = padY;
  m->touch_target = target;
  EXPECT_GE(c.st.selected, 0);
  EXPECT_LT(c.st.selected, 6);
}

// A toggle needs press and release on the box; a touch that travels 32 px, from 28 to 60, is a
// drag instead. The flag starts at 0 and toggles at most once, so wantFlag also serves as the
// expected number of changes.
TEST(Checkbox, ClicksKeysAndDrags) {
  UiHarness h;
  ASSERT_TRUE(h.open(300, 200, "checkbox"));
  struct Case {
    const char *name;
    int kind;
    float pressX, releaseX;
    int key;
    int wantFlag;
  } const cases[] = {
      {"click", POINTER_MOUSE, 28, 28, 0, 1},
      {"release outside", POINTER_MOUSE, 28, 250, 0, 0},
      {"touch dragged beyond the slop", POINTER_TOUCH, 28, 60, 0, 0},
      {"space on the focused box", POINTER_MOUSE, -100, -100, ' ', 1},
  };
  for (const Case &k : cases) {
    int flag = 0, changes = 0;
    auto run = [&](Context *ctx) {
      ctx->cursorX = 20;
      ctx->cursorY = 20;
      changes += checkbox(ctx, "Valinta", &flag);
    };
    h.pointerKind(k.kind);
    h.pointer(k.pressX, 28, 0);
    ASSERT_TRUE(h.frame(run));
    if (k.key) {
      h.ctx->focusId = contextIdFromPointer(&flag);
      h.press(k.key);
      ASSERT_TRUE(h.frame(run));
      // This frame brings no new key: one handled twice would put the flag back to 0 and count two
      // changes.
      ASSERT_TRUE(h.frame(run));
    } else {
      h.pointer(k.pressX, 28, 1);
      ASSERT_TRUE(h.frame(run));
      ASSERT_TRUE(h.downUp(k.releaseX, 28, run));  // dragged there, then released
    }
    EXPECT_EQ(flag, k.wantFlag) << k.name;
    EXPECT_EQ(changes, k.wantFlag) << k.name;
    // The focus id was made from the address of this row's flag, which ends with the iteration;
    // the next flag may get the same address and would then start out focused.
    h.ctx->focusId = 0;
  }
  h.pointerKind(POINTER_MOUSE);
}

TEST(Table, WeightsAndEmptyDescriptions) {
  UiHarness h;
  ASSERT_TRUE(h.open(500, 300, "table"));
  static const char *const cells[4] = {"a", "b", "c", "d"};
  const float w13[2] = {1, 3}, w00[2] = {0, 0};
  struct Case {
    const char *name;
    TableDesc d;
    float wantHeight;  // rows drawn x 20
  } const cases[] = {
      {"two rows", {400, 20, 2, 2, w13, nullptr, cells, -1}, 40},
      {"zero weight sum", {400, 20, 2, 2, w00, nullptr, cells, -1}, 0},
      {"no columns", {400, 20, 0, 2, nullptr, nullptr, cells, -1}, 0},
      {"no width", {0, 20, 2, 2, nullptr, nullptr, cells, -1}, 0},
  };
  for (const Case &k : cases) {
    // Starting at -1 keeps a body that did not run from passing as a table of height 0.
    float height = -1;
    ASSERT_TRUE(h.frame([&](Context *ctx) {
      ctx->cursorX = 0;
      ctx->cursorY = 0;
      containerBeginColumn(ctx);
      table(ctx, &k.d);
      height = ctx->extentY;
      containerEnd(ctx);
    }));
    EXPECT_FLOAT_EQ(height, k.wantHeight) << k.name;
  }
}

TEST(Combobox, PlacementBelowAboveAndAsATouchSheet) {
  struct Case {
    const char *name;
    int width, height;
    float boxY;
    int kind;
    bool sheet, below;
  } const cases[] = {
      {"room below", 700, 500, 20, POINTER_MOUSE, false, true},
      {"no room below opens above", 700, 500, 440, POINTER_MOUSE, false, false},
      {"compact window on touch: a bottom sheet", 400, 500, 20, POINTER_TOUCH, true, true},
      {"compact window with a mouse: a list", 400, 500, 20, POINTER_MOUSE, false, true},
  };
  for (const Case &k : cases) {
    UiHarness h;
    ASSERT_TRUE(h.open(k.width, k.height, "combo"));
    ComboboxState st = {};
    auto run = [&](Context *ctx) {
      ctx->cursorX = 20;
      ctx->cursorY = k.boxY;
      comboboxCore(ctx, &st, kItems, 6, 200, 1);
    };
    h.pointerKind(k.kind);
    h.pointer(-100, -100, 0);
    ASSERT_TRUE(h.frame(run));
    h.ctx->focusId = contextIdFromPointer(&st);
    h.press(KEY_ENTER);
    ASSERT_TRUE(h.frame(run));
    // Fifteen frames of 20 ms, 300 ms together, give a sheet time to finish sliding before its
    // position is measured.
    for (int i = 0; i < 15; i++) ASSERT_TRUE(h.frame(run, 20));
    ASSERT_EQ(st.open, 1) << k.name;
    EXPECT_EQ(st.list.sheet != 0, k.sheet) << k.name;
    if (k.sheet) {
      EXPECT_FLOAT_EQ(st.list.x, 0) << k.name;
      EXPECT_FLOAT_EQ(st.list.w, (float)k.width) << k.name;
      EXPECT_NEAR(st.list.y + st.list.h, (float)k.height, 0.5f) << k.name;  // slid fully in
      // In the 500 high window the sheet may take at most 300, with half a pixel left for
      // rounding.
      EXPECT_LE(st.list.h, 0.6f * (float)k.height + 0.5f) << k.name;
    } else {
      EXPECT_EQ(st.list.y >= k.boxY, k.below) << k.name;
      EXPECT_LE(st.list.y + st.list.h, (float)k.height + 0.01f) << k.name;
    }
  }
}

// The height of a list of rows; rows <= 0 takes the theme's menu_max_visible, at least one row.
// An open combo box with more items than that shows exactly that many.
TEST(Combobox, ListHeightFromTheThemesVisibleRows) {
  UiHarness h;
  ASSERT_TRUE(h.open(700, 500, "combo"));
  ThemeMetrics *m = h.ctx->metrics;
  float keep = m->menu_max_visible;
  // The height is rows * rowH + pad + extra: 4 * 20 + 8 = 88. A limit of 3.9 counts as 3 rows, 60
  // + 8 + 5 = 73, and a limit of 0 as one row, 20 + 8 = 28.
  struct Case { float maxVisible; int rows; float rowH, pad, extra, want; } const cases[] = {
      {10, 4, 20, 8, 0, 88},  {10, 0, 20, 8, 0, 208}, {3.9f, -1, 20, 8, 5, 73},
      {0, 0, 20, 8, 0, 28},   {10, 1, 0, 8, 2, 10},
  };
  for (const Case &c : cases) {
    m->menu_max_visible = c.maxVisible;
    EXPECT_FLOAT_EQ(popupListHeight(h.ctx, c.rows, c.rowH, c.pad, c.extra), c.want) << c.maxVisible << " " << c.rows;
  }
  m->menu_max_visible = 3;
  ComboboxState st = {};
  auto run = [&](Context *ctx) {
    ctx->cursorX = 20;
    ctx->cursorY = 20;
    comboboxCore(ctx, &st, kItems, 6, 200, 1);
  };
  h.pointer(-100, -100, 0);
  ASSERT_TRUE(h.frame(run));
  h.ctx->focusId = contextIdFromPointer(&st);
  h.press(KEY_ENTER);
  ASSERT_TRUE(h.frame(run));
  ASSERT_TRUE(h.frame(run));
  ASSERT_EQ(st.open, 1);
  // The function adds pad once, so top and bottom padding go in together as twice popup_pad_y.
  EXPECT_FLOAT_EQ(st.list.h, popupListHeight(h.ctx, 0, popupRowHeight(h.ctx), 2 * m->popup_pad_y, 0));
  m->menu_max_visible = keep;
}

// The bar spans x 20 to 220, so the samples at 30 and 210 sit at 5 and 95 percent. A fraction of
// 0.5 fills up to 120 and reaches just the first; NaN counts as empty.
TEST(Progress, FractionsOutsideTheRangeAndNaN) {
  UiHarness h;
  ASSERT_TRUE(h.open(300, 100, "progress"));
  h.flat(true);
  const struct {
    float fraction;
    bool endFilled, startFilled;
  } cases[] = {{1.5f, true, true}, {-1, false, false}, {NAN, false, false}, {0.5f, false, true}};
  const Color *fill = controlColor(h.ctx, CC_PROGRESS_FILL);
  uint32_t want = ((uint32_t)(fill->r * 255 + 0.5f) << 16) | ((uint32_t)(fill->g * 255 + 0.5f) << 8) |
                  (uint32_t)(fill->b * 255 + 0.5f);
  // Compares channel by channel with a tolerance of 4: 0x80 matches 0x84 but not 0x85. Subtracting
  // the packed values would make one step of red look like 65536.
  auto closeTo = [](uint32_t a, uint32_t b) {
    for (int s = 0; s < 24; s += 8) {
      int d = (int)((a >> s) & 255) - (int)((b >> s) & 255);
      if (d > 4 || d < -4) return false;
    }
    return true;
  };
  for (const auto &c : cases) {
    float hh = 0;
    ASSERT_TRUE(h.frame([&](Context *ctx) {
      ctx->cursorX = 20;
      ctx->cursorY = 20;
      progressBar(ctx, c.fraction, 200);
      hh = controlMetrics(ctx)->progress_bar_height;
    }));
    EXPECT_EQ(closeTo(h.pixel(210, 20 + hh / 2), want), c.endFilled) << c.fraction;
    EXPECT_EQ(closeTo(h.pixel(30, 20 + hh / 2), want), c.startFilled) << c.fraction;
  }
  h.flat(false);
}

}  // namespace
