// The small controls driven frame by frame: what each returns, stores and draws.
#include <gtest/gtest.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "controls/checkbox.h"
#include "controls/control.h"
#include "controls/frame.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "ui_harness.h"

namespace {

// Returns a reference into the context, so an assignment recolours the slot for the frames that
// follow.
Color &slot(Context *ctx, const char *name) { return ctx->colorSlots[themeColorSlotIndex(name)].color; }

// A press on another tab selects it in the press frame; a press on the selected tab returns 0.
TEST(Widgets, TabStripActivatesOnPress) {
  UiHarness h;
  ASSERT_TRUE(h.open(500, 200, "tabs"));
  const char *const labels[3] = {"Yleiset", "Ääni", "Ohjaimet"};
  int selected = 0, changed = -1;
  auto run = [&](Context *ctx) {
    ctx->cursorX = 10;
    ctx->cursorY = 10;
    containerBeginRow(ctx);
    changed = tabStrip(ctx, &selected, labels, 3);
    containerEnd(ctx);
  };
  ASSERT_TRUE(h.tick());
  const ThemeMetrics *m = controlMetrics(h.ctx);
  float x[3], x0 = 10;
  // Repeats the strip's layout to find the middle of each tab: text plus padding on both sides,
  // then half the spacing before the next. With text 40, padding 10 and spacing 6, the first tab
  // is 60 wide with its middle at 40, and the second starts at 10 + 60 + 3 = 73.
  for (int i = 0; i < 3; i++) {
    float w = controlTextWidth(h.ctx, labels[i]) + 2 * m->tab_hpad;
    x[i] = x0 + w / 2;
    x0 += w + m->spacing[0] / 2;
  }
  // The strip is as high as the larger of its text line with padding and the header height; half
  // of that below the top is its middle.
  float y = 10 + fmaxf(m->padding[0] / 2 + controlLineHeight(h.ctx), m->tab_header_height) / 2;
  // The cases share selected, which starts at 0, so their order matters: the second press on tab 2
  // finds it already selected. The result is a flag, not an index, as selecting tab 0 also gives
  // 1.
  struct Case { int tab; int wantSelected, wantChanged; } const cases[] = {{2, 2, 1}, {2, 2, 0}, {1, 1, 1}, {0, 0, 1}};
  for (const Case &c : cases) {
    // A frame with the button up over the tab comes first, so that the next frame sees a new press
    // there.
    h.pointer(x[c.tab], y, 0);
    ASSERT_TRUE(h.frame(run));
    h.pointer(x[c.tab], y, 1);
    ASSERT_TRUE(h.frame(run));
    EXPECT_EQ(changed, c.wantChanged) << "tab " << c.tab;
    EXPECT_EQ(selected, c.wantSelected) << "tab " << c.tab;
    h.pointer(x[c.tab], y, 0);
    ASSERT_TRUE(h.frame(run));
    EXPECT_EQ(changed, 0) << "the release does nothing more";
  }
}

// List rows: a click on release, none on a disabled row, no gap between rows, the container's
// width, and the selected row filled in listbox.row_selected.
TEST(Widgets, ListRowsClickAdvanceAndFill) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 200, "rows"));
  h.flat(true);
  ASSERT_TRUE(h.tick());
  slot(h.ctx, "listbox.row_selected") = Color{1, 0, 0, 1};
  // One plain row, one disabled and one selected with a detail text; the zeroed fields leave the
  // other options off.
  ListRowItem items[3] = {};
  items[0].label = "Ensimmäinen";
  items[1].label = "Toinen";
  items[1].disabled = 1;
  items[2].label = "Kolmas";
  items[2].selected = 1;
  items[2].detail = "3 kt";
  int clicked[3] = {};
  float top[4] = {}, rowH = 0;
  auto run = [&](Context *ctx) {
    ctx->cursorX = 20;
    ctx->cursorY = 20;
    containerBeginColumn(ctx);
    containerSetWidth(ctx, 300);
    for (int i = 0; i < 3; i++) {
      top[i] = ctx->cursorY;
      // Added up over the whole test, so after the last row each count tells how often its row was
      // clicked in total.
      clicked[i] += listRow(ctx, &items[i]);
    }
    top[3] = ctx->cursorY;
    containerEnd(ctx);
    // Read inside the frame from the same metrics the rows use: one text line with the vertical
    // padding above and below.
    rowH = 2 * controlMetrics(ctx)->textbox_pad_y + controlLineHeight(ctx);
  };
  ASSERT_TRUE(h.frame(run));
  for (int i = 0; i < 3; i++) EXPECT_FLOAT_EQ(top[i + 1] - top[i], rowH) << i;
  // Rows span x 20 to 320, so x 200 at mid height lies well inside the row.
  EXPECT_TRUE(uiCloseColour(h.pixel(200, top[2] + rowH / 2), 0xFF0000)) << std::hex << h.pixel(200, top[2] + rowH / 2);
  EXPECT_FALSE(uiCloseColour(h.pixel(200, top[0] + rowH / 2), 0xFF0000));
  for (int i = 0; i < 3; i++) {
    h.pointer(100, top[i] + rowH / 2, 0);
    ASSERT_TRUE(h.frame(run));
    h.pointer(100, top[i] + rowH / 2, 1);
    ASSERT_TRUE(h.frame(run));
    EXPECT_EQ(clicked[i], 0) << "not on the press, row " << i;
    h.pointer(100, top[i] + rowH / 2, 0);
    ASSERT_TRUE(h.frame(run));
  }
  EXPECT_EQ(clicked[0], 1);
  EXPECT_EQ(clicked[1], 0) << "a disabled row";
  EXPECT_EQ(clicked[2], 1);
}

const char *historyText(int index, void *) {
  // One static buffer serves every call, so a returned text is good until the next call; the list
  // has to finish with one row's text before it asks for another.
  static char buf[32];
  snprintf(buf, sizeof buf, "Vaihe %d", index);
  return buf;
}

// The history list scrolls its current row into view; a click on another row returns it, on the
// current row -1; a press that moves to another row before the release returns nothing.
TEST(Widgets, HistoryListScrollsToTheCurrentRowAndReturnsClicks) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 300, "history"));
  ScrollBarState bar = {};
  const Rect rect{10, 10, 200, 100};
  int result = -2, current = 10;
  auto run = [&](Context *ctx) { result = historyList(ctx, &bar, &rect, 20, current, historyText, nullptr); };
  ASSERT_TRUE(h.frame(run));
  // The list keeps 4 pixels free at the top and bottom: it starts at 14 and shows 92 of the 20 *
  // 24 = 480 pixels of rows.
  const float listTop = rect.y + 4, listH = rect.h - 8;
  // Row 10 ends at 24 * 11 = 264, so the offset that puts its end on the lower edge is 264 - 92 =
  // 172.
  EXPECT_FLOAT_EQ(bar.offset, 24 * 11 - listH) << "the current row ends at the bottom of the list";
  // Middle of a row on the screen. At offset 172, row 9 is at 14 + 216 - 172 + 12 = 70, row 10 at
  // 94 and row 8 at 46, all within the visible 14 to 106.
  auto rowY = [&](int i) { return listTop + 24 * (float)i - bar.offset + 12; };
  // Four frames make the gesture: hover at y0, press there, move to y1 with the button held,
  // release. The frame results are not asserted here, because ASSERT_TRUE needs a function that
  // returns void.
  auto click = [&](float y0, float y1) {
    int seen = -1;
    h.pointer(50, y0, 0);
    h.frame(run);
    h.pointer(50, y0, 1);
    h.frame(run);
    h.pointer(50, y1, 1);
    h.frame(run);
    h.pointer(50, y1, 0);
    h.frame(run);
    // Taken from the release frame, before the idle frame below overwrites result.
    seen = result;
    h.pointer(50, y1, 0);
    h.frame(run);
    return seen;
  };
  EXPECT_EQ(click(rowY(9), rowY(9)), 9);
  // current is still 10 after the click on row 9: the list reports the row and leaves the change
  // to its caller.
  EXPECT_EQ(click(rowY(10), rowY(10)), -1) << "the current row";
  EXPECT_EQ(click(rowY(8), rowY(9)), -1) << "released over another row";
  // Row 0 lies above the visible part, so the list has to scroll back up until that row's top is
  // at offset 0.
  current = 0;
  ASSERT_TRUE(h.frame(run));
  EXPECT_FLOAT_EQ(bar.offset, 0);
  // An empty list has no row to return or to scroll to.
  EXPECT_EQ(historyList(h.ctx, &bar, &rect, 0, 0, historyText, nullptr), -1);
}

// Captions are upper-cased (ASCII and the Latin-1 letters, not the division sign) and cut at 254
// bytes without splitting a letter; the advance is the tracked width of that text.
TEST(Widgets, CaptionUpperCasing) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 200, "caption"));
  ASSERT_TRUE(h.tick());
  ASSERT_NE(h.ctx->font, nullptr);
  // Makes sure the font tells the two cases apart; with equal widths the checks below would pass
  // without any upper-casing.
  ASSERT_NE(fontTextWidthTracked(h.ctx->font, "PELIT", 1, 0), fontTextWidthTracked(h.ctx->font, "pelit", 1, 0));
  const std::string a253(253, 'a'), A253(253, 'A');
  // The two-byte small letters become capitals by taking 0x20 from the second byte, c3 a4 to c3
  // 84. The division sign c3 b7 would turn into the multiplication sign that way and has to stay,
  // as do c3 9f and c3 bf. The literals are split after b7 because the hex escape would take the
  // following 2 as another digit. In the last case the letter would be bytes 254 and 255, so the
  // cut leaves 253.
  struct Case { std::string in, want; } const cases[] = {
      {"pelit", "PELIT"},
      {"\xc3\xa4\xc3\xb6 \xc3\xa5", "\xc3\x84\xc3\x96 \xc3\x85"},
      {"6\xc3\xb7" "2 \xc3\x9f \xc3\xbf", "6\xc3\xb7" "2 \xc3\x9f \xc3\xbf"},
      {std::string(300, 'b'), std::string(254, 'B')},
      {a253 + "\xc3\xa4", A253},
  };
  for (const Case &c : cases) {
    float w = -1, hh = -1;
    ASSERT_TRUE(h.frame([&](Context *ctx) {
      // In a measure pass the caption's advance comes out as the measured width, which stands for
      // the text it really used.
      contextMeasureBegin(ctx);
      labelCaption(ctx, c.in.c_str());
      contextMeasureEnd(ctx);
      contextMeasuredSize(ctx, &w, &hh);
    }));
    const ThemeMetrics *m = controlMetrics(h.ctx);
    // A scale of 0 or less counts as unset and means 1.
    float f = m->caption_scale > 0 ? m->caption_scale : 1;
    EXPECT_FLOAT_EQ(w, fontTextWidthTracked(h.ctx->font, c.want.c_str(), f, m->caption_tracking)) << c.in;
  }
}

// Radio boxes on one int have ids of their own; a click stores the choice once, and a click on
// the selected one returns 0.
TEST(Widgets, RadioBoxIdsAndClicks) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 200, "radio"));
  // Starts at -1, which matches neither box, so the first click is a real change.
  int value = -1, result[2] = {};
  float top[2] = {};
  auto run = [&](Context *ctx) {
    ctx->cursorX = 20;
    ctx->cursorY = 20;
    containerBeginColumn(ctx);
    for (int i = 0; i < 2; i++) {
      top[i] = ctx->cursorY;
      result[i] = radiobox(ctx, i ? "Ikkuna" : "Koko ruutu", &value, i);
    }
    containerEnd(ctx);
  };
  ASSERT_TRUE(h.frame(run));
  // A row is as high as the larger of the box and the text line, and this is half of it.
  float mid = fmaxf(controlMetrics(h.ctx)->checkbox_size, controlLineHeight(h.ctx)) / 2;
  for (int i = 0; i < 2; i++) {
    h.pointer(25, top[i] + mid, 0);
    ASSERT_TRUE(h.frame(run));
    ASSERT_TRUE(h.frame(run));
    // The factor is i + 1 because a factor of 0 would leave the pointer's id unchanged, and box 0
    // would share it with any other control on the same int. The unsigned product may wrap, which
    // does no harm to an id.
    EXPECT_EQ(h.ctx->hoveredId, contextIdFromPointer(&value) ^ ((uint32_t)(i + 1) * 0x9E3779B9u)) << i;
  }
  // Run in order on the shared value: choose box 1, click it again for no change, then the same
  // with box 0.
  struct Case { int box, wantResult, wantValue; } const cases[] = {{1, 1, 1}, {1, 0, 1}, {0, 1, 0}, {0, 0, 0}};
  for (const Case &c : cases) {
    int got = 0;
    for (int b : {0, 1, 0}) {
      h.pointer(25, top[c.box] + mid, b);
      ASSERT_TRUE(h.frame(run));
      // The sum over hover, press and release shows that the choice is reported exactly once, in
      // whichever frame that happens.
      got += result[c.box];
    }
    EXPECT_EQ(got, c.wantResult) << "box " << c.box;
    EXPECT_EQ(value, c.wantValue) << "box " << c.box;
  }
}

// The threshold meter's colours by value and thresholds: track, danger zone, fill and marker.
TEST(Widgets, ThresholdMeterZones) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 120, "meter"));
  h.flat(true);
  ASSERT_TRUE(h.tick());
  const char *const names[6] = {"progress.track_bg", "progress.zone_danger", "progress.fill_danger",
                                "progress.fill_warn", "progress.limit_tick", "progress.fill_bg"};
  // One clearly different colour per slot, in the order of names, so a sampled pixel tells which
  // part was drawn there.
  const uint32_t words[6] = {0x202020, 0x800000, 0xFF0000, 0xFFFF00, 0x0000FF, 0x00FF00};
  for (int i = 0; i < 6; i++)
    slot(h.ctx, names[i]) = Color{(float)((words[i] >> 16) & 255) / 255, (float)((words[i] >> 8) & 255) / 255,
                                  (float)(words[i] & 255) / 255, 1};
  // Low limit, high limit and marker position. The value is compared with the first two to choose
  // the fill colour, the danger zone starts at the second, and the marker stands at the third.
  const float t[3] = {0.3f, 0.7f, 0.5f};
  // The meter is 200 wide, so the samples lie at 20, 103 and 190 pixels, or 10, 51.5 and 95
  // percent. At 0.5 the fill ends at 100: the first sample is the warning fill, the second the
  // bare track and the third the danger zone above 0.7. At 0.99 the fill reaches 198 and covers
  // all three.
  struct Case { const char *name; float value; const float *thresholds; uint32_t at10, at51, at95; } const cases[] = {
      {"no thresholds", 0.9f, nullptr, 0x00FF00, 0x00FF00, 0x202020},
      {"below low", 0.2f, t, 0x00FF00, 0x202020, 0x800000},
      {"between", 0.5f, t, 0xFFFF00, 0x202020, 0x800000},
      {"above high", 0.99f, t, 0xFF0000, 0xFF0000, 0xFF0000},
  };
  for (const Case &c : cases) {
    float hh = 0, advance = 0;
    ASSERT_TRUE(h.frame([&](Context *ctx) {
      ctx->cursorX = 20;
      ctx->cursorY = 20;
      containerBeginColumn(ctx);
      thresholdMeter(ctx, c.value, c.thresholds);
      advance = ctx->cursorY - 20;
      containerEnd(ctx);
      hh = controlMetrics(ctx)->progress_bar_height;
    }));
    float y = 20 + hh / 2;
    EXPECT_TRUE(uiCloseColour(h.pixel(20 + 20, y), c.at10)) << c.name << " " << std::hex << h.pixel(40, y);
    // Sampled at 103 rather than 100 to stay clear of the marker.
    EXPECT_TRUE(uiCloseColour(h.pixel(20 + 102 + 1, y), c.at51)) << c.name << " " << std::hex << h.pixel(123, y);
    EXPECT_TRUE(uiCloseColour(h.pixel(20 + 190, y), c.at95)) << c.name << " " << std::hex << h.pixel(210, y);
    // Half of 200 is 100, where the marker stands. Comparing for equality also checks that it is
    // missing when there are no thresholds.
    EXPECT_EQ(uiCloseColour(h.pixel(20 + 100.5f, y), 0x0000FF), c.thresholds != nullptr) << c.name << ": the marker, over the fill";
    EXPECT_GE(advance, hh) << c.name;
  }
}

// The floating button: a click on release inside its circle's box, nothing outside it, its own
// id per icon, and no layout advance.
TEST(Widgets, FloatingButtonClicksWithoutAdvancing) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 300, "fab"));
  int clicks[2] = {};
  float cursorAfter = -1;
  auto run = [&](Context *ctx) {
    ctx->cursorX = 5;
    ctx->cursorY = 7;
    clicks[0] += fab(ctx, 0xE3D4, 100, 100);
    clicks[1] += fab(ctx, 0xE4A8, 200, 100);
    // Adding both coordinates lets one number, 5 + 7 = 12, show that the cursor has not moved.
    cursorAfter = ctx->cursorX + ctx->cursorY;
  };
  // The position given to fab is its centre: a point 25 to the right still hits, while 40 to the
  // right or below misses. The third case has to reach the second button alone, which needs the
  // two ids to differ.
  struct Case { float x, y; int want0, want1; } const cases[] = {
      {100, 100, 1, 0}, {125, 100, 1, 0}, {200, 120, 0, 1}, {140, 100, 0, 0}, {100, 140, 0, 0}};
  for (const Case &c : cases) {
    clicks[0] = clicks[1] = 0;
    int onPress = -1;
    for (int b : {0, 1, 0}) {
      h.pointer(c.x, c.y, b);
      ASSERT_TRUE(h.frame(run));
      // Keeps the count of the press frame apart, since the click has to wait for the release.
      if (b) onPress = clicks[0] + clicks[1];
    }
    EXPECT_EQ(onPress, 0) << c.x << "," << c.y;
    EXPECT_EQ(clicks[0], c.want0) << c.x << "," << c.y;
    EXPECT_EQ(clicks[1], c.want1) << c.x << "," << c.y;
  }
  EXPECT_FLOAT_EQ(cursorAfter, 12);
}

// The text for the platform's text input: cut to 8,191 bytes without splitting a letter, the
// positions clamped, a composition past the end dropped, nothing in a measure pass.
TEST(Widgets, TextInputTextIsCutAtACharacterBoundary) {
  UiHarness h;
  ASSERT_TRUE(h.open(200, 100, "text input"));
  // With 8,191 bytes kept, the last one would be the first half of the letter, so the text has to
  // end at 8190.
  const std::string split = std::string(8190, 'a') + "\xc3\xa4" + "bbb";  // the letter spans bytes 8190-8191
  const std::string exact = std::string(8189, 'a') + "\xc3\xa4" + "bbb";  // the letter ends at byte 8191
  // The inputs in call order, then what the context should hold. In the first case the cursor 9000
  // is clamped to the cut length 8190 and the start -5 to 0. A composition of 91 bytes from 8100
  // ends exactly at 8191 and is kept, while one of 92 ends at 8192 and gets length 0 with its
  // start unchanged. A negative length also becomes 0.
  struct Case {
    const char *name;
    const std::string *text;
    int cursor, selStart, selEnd, compStart, compLen;
    int wantLength, wantCursor, wantSelStart, wantCompStart, wantCompLen;
  } const cases[] = {
      {"letter across the cut", &split, 9000, -5, 3, 8000, 100, 8190, 8190, 0, 8000, 100},
      {"letter before the cut", &exact, 8191, 0, 0, 8100, 91, 8191, 8191, 0, 8100, 91},
      {"composition past the end", &exact, 5, 1, 2, 8100, 92, 8191, 5, 1, 8100, 0},
      {"negative composition", &exact, 5, 1, 2, 10, -3, 8191, 5, 1, 10, 0},
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(h.frame([&](Context *ctx) {
      contextTextInputSetText(ctx, c.text->c_str(), c.cursor, c.selStart, c.selEnd, c.compStart, c.compLen);
      EXPECT_EQ(ctx->textRequestSet, 1) << c.name;
      EXPECT_EQ(ctx->textRequestLength, c.wantLength) << c.name;
      // The stored copy has to be terminated at the cut, not just described by a shorter length.
      EXPECT_EQ((int)strlen(ctx->textRequestText), c.wantLength) << c.name;
      EXPECT_EQ(ctx->textRequestCursor, c.wantCursor) << c.name;
      EXPECT_EQ(ctx->textRequestSelStart, c.wantSelStart) << c.name;
      EXPECT_EQ(ctx->textRequestCompStart, c.wantCompStart) << c.name;
      EXPECT_EQ(ctx->textRequestCompLength, c.wantCompLen) << c.name;
    }));
  }
  ASSERT_TRUE(h.frame([&](Context *ctx) {
    contextMeasureBegin(ctx);
    contextTextInputSetText(ctx, "x", 0, 0, 0, 0, 0);
    // The frames before this one set the flag to 1, so the check also needs it to be cleared
    // between frames.
    EXPECT_EQ(ctx->textRequestSet, 0) << "nothing in a measure pass";
    contextMeasureEnd(ctx);
  }));
}

}  // namespace
