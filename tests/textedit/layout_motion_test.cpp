// Text layout and caret motion with the window's real font.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "controls/control.h"
#include "controls/textarea_model.h"
#include "ui/theme.h"
#include "ui_harness.h"

namespace {

// Opens a window for its real font, since wrapping and hit tests need true glyph widths. A failed
// check in SetUp skips the test body, so tests may use font without checking it.
struct WithFont : ::testing::Test {
  UiHarness h;
  Font *font = nullptr;
  void SetUp() override {
    ASSERT_NE(h.open(400, 300), nullptr);
    font = h.ctx->font;
    ASSERT_NE(font, nullptr);
  }
  // A layout of the text in the window's font; it and its buffer are freed after the test.
  TextLayout *layoutOf(const std::string &text) {
    TextBuffer *b = bufferCreate();
    bufferSetText(b, text.data(), (uint32_t)text.size());
    TextLayout *l = layoutCreate(b, font);
    made.push_back(l);
    return l;
  }
  // Runs before the members are destroyed, so the layouts are gone before the harness closes. The
  // buffer pointer has to be read before layoutFree takes the layout away.
  void TearDown() override {
    for (TextLayout *l : made) {
      TextBuffer *b = l->buffer;
      layoutFree(l);
      bufferFree(b);
    }
  }
  std::vector<TextLayout *> made;
  // Measured at scale 1. The tests derive wrap widths and x positions from these values instead of
  // fixed pixel counts, so they hold for another font too.
  float width(const std::string &s) {
    GlyphTable t;
    fontAltCreate(font, 1.0f, &t);
    return fontMeasureRange(font, &t, s.data(), s.data() + s.size(), 1.0f);
  }
};

// The rows of one logical line as strings. A line that does not exist gives an empty list, while
// an empty line gives one empty string.
std::vector<std::string> rowsOf(TextLayout *l, uint32_t line) {
  LayoutLineOut o;
  std::vector<std::string> v;
  if (!layoutEnsureLines(l, line, &o)) return v;
  for (uint32_t r = 0; r < o.rowCount; r++) {
    // The string gets its full length first because bufferCopy writes straight into it.
    std::string s(o.rows[r].length, '\0');
    bufferCopy(l->buffer, o.rows[r].start, o.rows[r].length, s.data());
    v.push_back(s);
  }
  return v;
}

TEST_F(WithFont, WrapTable) {
  const std::string a = "\xC3\xA4";
  float wa = width("a"), wsp = width(" "), wae = width(a);
  // With a zero width the wrap widths computed below would turn into 0, which means no wrapping.
  ASSERT_GT(wa, 0);
  // The half letters in the widths keep the limits away from rounding: 3.5 letters hold three, so
  // eight letters give rows of 3, 3 and 2. At 0.1 not even one letter fits, and each row still
  // takes one, without which wrapping would never advance.
  struct {
    const char *name;
    std::string text;
    float wrap;
    std::vector<std::string> rows;
  } cases[] = {
      {"no wrapping at width 0", "aaaa aaaa aaaa", 0, {"aaaa aaaa aaaa"}},
      {"a break after the blank keeps the blank on the first row", "aaaa aaaa", 4 * wa + wsp + 0.5f * wa,
       {"aaaa ", "aaaa"}},
      {"a word wider than the row is cut where it overflows", "aaaaaaaa", 3.5f * wa, {"aaa", "aaa", "aa"}},
      {"a cut never splits a character", a + a + a + a, 2.5f * wae, {a + a, a + a}},
      {"every row takes at least one character", "aaa", 0.1f, {"a", "a", "a"}},
      {"an empty line is one empty row", "", 10, {""}},
  };
  for (auto &c : cases) {
    TextLayout *l = layoutOf(c.text);
    layoutSetWrapWidth(l, c.wrap);
    EXPECT_EQ(rowsOf(l, 0), c.rows) << c.name;
    LayoutLineOut o;
    if (c.text.empty()) {
      ASSERT_EQ(layoutEnsureLines(l, 0, &o), 1);
      EXPECT_EQ(o.rows[0].runCount, 0u) << c.name;
    }
    // Lines count from 0, so lineCount is the first index past the end and must be refused.
    EXPECT_EQ(layoutEnsureLines(l, l->buffer->lineCount, &o), 0) << c.name;
  }
}

TEST_F(WithFont, SpansSplitRowsIntoRuns) {
  TextLayout *l = layoutOf("aaaa aaaa");
  layoutSetWrapWidth(l, 4 * width("a") + width(" ") + 0.5f * width("a"));
  // Covers bytes 3 to 7. The rows meet at 5, so the span is cut there into two runs of 2 bytes,
  // with unstyled runs of 3 before and 2 after.
  StyleSpan span{3, 4, 2};  // from inside the first row into the second
  layoutSetSpans(l, &span, 1);
  LayoutLineOut o;
  ASSERT_EQ(layoutEnsureLines(l, 0, &o), 1);
  ASSERT_EQ(o.rowCount, 2u);
  struct R {
    uint32_t start, length, style;
    bool operator==(const R &r) const { return start == r.start && length == r.length && style == r.style; }
  };
  std::vector<R> runs;
  for (uint32_t r = 0; r < 2; r++)
    for (uint32_t i = 0; i < o.rows[r].runCount; i++) {
      // The rows share one run array, and firstRun is where a row's part begins.
      const SpanRun &s = o.runs[o.rows[r].firstRun + i];
      runs.push_back({s.start, s.length, s.style});
    }
  EXPECT_TRUE((runs == std::vector<R>{{0, 3, 0}, {3, 2, 2}, {5, 2, 2}, {7, 2, 0}}));
}

TEST_F(WithFont, CacheInvalidationAndScratch) {
  TextLayout *l = layoutOf("one\ntwo");
  TextBuffer *b = l->buffer;
  LayoutLineOut o;
  layoutEnsureLines(l, 0, &o);
  uint64_t g = l->generation;
  layoutEnsureLines(l, 1, &o);
  EXPECT_EQ(l->generation, g) << "a second line keeps the cache";
  layoutSetWrapWidth(l, 0.001f);
  layoutEnsureLines(l, 0, &o);
  EXPECT_GT(l->generation, g) << "any wrap width change";
  // Neither NaN nor infinity can be compared usefully with a row width, so both become 0, no
  // wrapping.
  layoutSetWrapWidth(l, NAN);
  EXPECT_EQ(l->wrapWidth, 0.0f);
  layoutSetWrapWidth(l, INFINITY);
  EXPECT_EQ(l->wrapWidth, 0.0f);
  g = l->generation;
  // The insertion is in the second line, yet asking for the first one must rebuild as well.
  bufferInsert(b, 7, "!", 1);
  layoutEnsureLines(l, 0, &o);
  EXPECT_GT(l->generation, g) << "an edit anywhere";
  // The scratch holds a line once per buffer version.
  layoutEnsureScratch(l, 1);
  EXPECT_STREQ(l->scratch, "two!");
  // A mark in the scratch itself: it survives as long as the line is not copied again, and
  // vanishes after the edit to the other line below.
  l->scratch[0] = 'T';
  layoutEnsureScratch(l, 1);
  EXPECT_STREQ(l->scratch, "Two!") << "copied again without a change";
  bufferInsert(b, 0, "x", 1);
  layoutEnsureScratch(l, 1);
  EXPECT_STREQ(l->scratch, "two!");
  layoutEnsureScratch(l, 9);
  EXPECT_STREQ(l->scratch, "");
}

// A model sized as the text area would size it: w x rows lines of view.
TextAreaModel *viewModel(Font *font, const std::string &text, float w, float rows) {
  TextAreaModel *m = editCreate(font);
  editSetText(m, text.data(), (uint32_t)text.size());
  layoutSetWrapWidth(m->layout, w);
  // The line height is read from the layout just below, so the refresh comes first.
  layoutRefresh(m->layout);
  m->viewWidth = w;
  m->viewHeight = rows * m->layout->scaledLineHeight;
  return m;
}

// No newline follows the last line, since it would add an empty line and make n + 1.
std::string numberedLines(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += "line " + std::to_string(i) + (i + 1 < n ? "\n" : "");
  return s;
}

TEST_F(WithFont, ScrollingTable) {
  // The steps share one model, and each starts from the scroll position the previous one left.
  TextAreaModel *m = viewModel(font, numberedLines(1000), 300, 10);
  float L = m->layout->scaledLineHeight;
  editScrollBy(m, -L);
  EXPECT_EQ(m->topLine, 0u);
  EXPECT_EQ(m->pixelOffset, 0.0f);
  editScrollBy(m, 2.5f * L);
  EXPECT_EQ(m->topLine, 2u);
  EXPECT_NEAR(m->pixelOffset, 0.5f * L, 0.01f);
  // A distance that is not finite is ignored; adding it would ruin the offset for good.
  for (float bad : {NAN, INFINITY, -INFINITY}) {
    editScrollBy(m, bad);
    EXPECT_EQ(m->topLine, 2u);
    EXPECT_NEAR(m->pixelOffset, 0.5f * L, 0.01f);
  }
  editScrollBy(m, 1e7f * L);
  EXPECT_EQ(m->topLine, 999u) << "the last row can become the top row";
  EXPECT_EQ(m->pixelOffset, 0.0f);
  // Scrolling to a caret far away takes one call either way.
  editScrollBy(m, -1e7f * L);
  editMoveDocument(m, 1, 0);
  editScrollToCaret(m);
  float x, y;
  editCaretPoint(m, 0, &x, &y);
  EXPECT_GE(y, 0.0f);
  EXPECT_LE(y + L, m->viewHeight + 0.01f);
  EXPECT_GT(m->topLine, 980u);
  editMoveDocument(m, 0, 0);
  editCaretPoint(m, 0, &x, &y);
  EXPECT_LT(y, -900 * L) << "a caret above the view is measured from the document";
  editScrollToCaret(m);
  EXPECT_EQ(m->topLine, 0u);
  EXPECT_EQ(m->topRow, 0u);
  editDestroy(m);
}

// The lines start at 0, 11 and 13. The short line stops the caret at 12, but the wanted x position
// is kept, so the next step reaches 13 + 8 = 21.
TEST_F(WithFont, VerticalMotionKeepsTheColumn) {
  TextAreaModel *m = viewModel(font, "aaaaaaaaaa\na\naaaaaaaaaa", 1000, 10);
  editSetCaret(m, 8, 8);
  editMoveVertical(m, 1, 0);
  EXPECT_EQ(m->carets[0].head, 12u) << "end of the short line";
  editMoveVertical(m, 1, 0);
  EXPECT_EQ(m->carets[0].head, 21u) << "back in column 8";
  editMoveVertical(m, 1, 0);
  EXPECT_EQ(m->carets[0].head, 23u) << "down on the last row goes to the end";
  editMoveVertical(m, -1, 1);
  EXPECT_EQ(m->carets[0].head, 12u);
  EXPECT_EQ(m->carets[0].anchor, 23u) << "Shift extends";
  editMoveChar(m, -1, 0);
  EXPECT_EQ(m->carets[0].head, 11u);
  EXPECT_EQ(m->carets[0].anchor, 11u) << "left collapses one character from the head";
  editDestroy(m);
}

TEST_F(WithFont, WrappedRows) {
  float wa = width("a");
  // Each row holds four letters and a blank, so the rows start at 0, 5 and 10, and "b" at 15.
  TextAreaModel *m = viewModel(font, "aaaa aaaa aaaa\nb", 4 * wa + width(" ") + 0.5f * wa, 10);
  float L = m->layout->scaledLineHeight;
  editSetCaret(m, 1, 1);
  editMoveLineEdge(m, 1, 0);
  EXPECT_EQ(m->carets[0].head, 14u) << "End goes to the end of the logical line";
  EXPECT_EQ(editHitTest(m, 1000, 0.5f * L), 5u) << "right of a wrapped row: the next row's start";
  float x, y;
  editSetCaret(m, 5, 5);
  editCaretPoint(m, 0, &x, &y);
  EXPECT_EQ(y, 0.0f) << "a caret at a wrap point sits at the end of the upper row";
  EXPECT_GT(x, 4 * wa);
  // Box selection over rows of different lengths.
  editBoxSelect(m, 2.4f * wa, 0.5f * L, 3.4f * wa, 3.5f * L);
  ASSERT_EQ(m->caretCount, 4u);
  EXPECT_EQ(m->carets[0].anchor, 2u);
  EXPECT_EQ(m->carets[0].head, 3u);
  EXPECT_EQ(m->carets[3].anchor, 16u) << "a short row gets an empty caret at its end";
  EXPECT_EQ(m->carets[3].head, 16u);
  // Above the view: the row above the top.
  editScrollBy(m, 2 * L);
  // Row 2 is now on top, so half a line above the view is row 1, which starts at offset 5.
  EXPECT_EQ(editHitTest(m, 0, -0.5f * L), 5u);
  editDestroy(m);
}

TEST_F(WithFont, GutterWidthFollowsTheDigits) {
  float zero = width("0");
  const ThemeMetrics *tm = controlMetrics(h.ctx);
  for (auto c : {std::pair<int, int>{9, 3}, {1000, 4}}) {
    TextAreaModel *m = viewModel(font, numberedLines(c.first), 300, 10);
    EXPECT_EQ(editGutterWidth(m, h.ctx), 0.0f);
    editSetLineNumbers(m, 1);
    EXPECT_NEAR(editGutterWidth(m, h.ctx), c.second * zero + 2 * tm->textbox_pad_x, 0.01f) << c.first;
    editDestroy(m);
  }
}

}  // namespace
