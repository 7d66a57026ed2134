/*
 * Runs panels, groups, paragraphs, list boxes and section headers in a UiHarness window and checks
 * what they leave behind. Each test opens its own harness, draws inside a lambda given to h.frame,
 * and copies cursor, extent, depth or return values into locals that are checked there or after
 * the frame. Pointer, key and focus input is set before the frame that has to see it, so a list
 * box click needs one frame with the button down and another with it up. The header test also
 * reads pixels back, after giving the theme slots colours that are easy to tell apart.
 */
#include <gtest/gtest.h>

#include "controls/control.h"
#include "controls/frame.h"
#include "log_capture.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "ui_harness.h"

namespace {

// Deep nesting: the refused levels are absorbed by their ends, so the outer frames close in order
// and the layout after them is where it would be without the refused levels.
TEST(Frame, RefusedPanelsAndGroupsAbsorbTheirEnds) {
  UiHarness h;
  ASSERT_TRUE(h.open(640, 480, "frames"));
  // Captureless lambdas convert to plain function pointers, so begin calls with different extra
  // arguments fit the same table as the bare end functions.
  struct Case {
    const char *name;
    void (*begin)(Context *);
    void (*end)(Context *);
    int (*depth)(void);
  } const cases[] = {
      {"panel", [](Context *c) { panelBegin(c, "P", 200, 10); }, panelEnd, panelDepth},
      {"group", [](Context *c) { groupBegin(c, "G"); }, groupEnd, groupDepth},
  };
  for (const Case &k : cases) {
    // 16 fills the nesting limit exactly and 18 goes two past it; both must report a depth of 16.
    for (int total : {16, 18}) {
      int deepest = 0, afterEnds = -1;
      float outerY = 0, outerAfter = 0;
      ASSERT_TRUE(h.frame([&](Context *c) {
        c->cursorX = 10;
        c->cursorY = 10;
        containerBeginColumn(c);
        for (int i = 0; i < total; i++) {
          k.begin(c);
          if (i == 0) outerY = c->cursorY;
        }
        deepest = k.depth();
        // With 18 begins, these 17 ends spend two on the refused levels and 15 on real ones, which
        // leaves depth 1. If refused levels were not counted, the depth would already be 0 here.
        for (int i = 0; i < total - 1; i++) k.end(c);
        EXPECT_EQ(k.depth(), 1) << k.name << " " << total;
        EXPECT_GE(c->cursorY, outerY) << k.name;  // still inside the outermost level
        k.end(c);
        afterEnds = k.depth();
        outerAfter = c->cursorY;
        containerEnd(c);
      }));
      EXPECT_EQ(deepest, 16) << k.name << " " << total;
      EXPECT_EQ(afterEnds, 0) << k.name << " " << total;
      EXPECT_GT(outerAfter, 10) << k.name;
    }
  }
}

TEST(Frame, GroupNestingErrorIsLoggedOncePerRun) {
  UiHarness h;
  ASSERT_TRUE(h.open(640, 480, "frames"));
  TestLogCapture log;
  ASSERT_TRUE(h.frame([&](Context *c) {
    // 18 begins give two refusals in one frame, enough for a repeated message to show up in the
    // second search.
    for (int i = 0; i < 18; i++) groupBegin(c, "G");
    for (int i = 0; i < 18; i++) groupEnd(c);
  }));
  std::string t = log.text();
  size_t first = t.find("groupBegin: nesting deeper than 16");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(t.find("groupBegin: nesting deeper than 16", first + 1), std::string::npos);
}

TEST(Frame, ParagraphWrapsWordsAndCutsLongOnesAtCharacterBoundaries) {
  UiHarness h;
  ASSERT_TRUE(h.open(640, 480, "frames"));
  float lh = 0;
  struct Case {
    std::string text;
    float width;
    // Multiplied by the measured line height, so the expectation does not depend on the font.
    // Empty text still takes one line, and a word wider than the limit is cut rather than
    // continued on another line.
    int lines;
  };
  std::string longWord;
  for (int i = 0; i < 200; i++) longWord += "\xC3\xA4";  // 400 bytes of a two-byte letter
  const Case cases[] = {
      {"", 100, 1},
      {"yksi kaksi kolme", 10000, 1},
      {"yksi kaksi kolme", 1, 3},  // each word on its own line, the first one too
      {longWord + " x", 1, 2},
  };
  for (const Case &c : cases) {
    float height = 0;
    ASSERT_TRUE(h.frame([&](Context *ctx) {
      lh = controlLineHeight(ctx);
      ctx->cursorX = 0;
      ctx->cursorY = 0;
      containerBeginColumn(ctx);
      labelParagraph(ctx, c.text.c_str(), c.width);
      // The column starts at y 0, so its extent equals the paragraph's height. It is read before
      // containerEnd, while the column is still the current container.
      height = ctx->extentY;
      containerEnd(ctx);
    }));
    EXPECT_FLOAT_EQ(height, lh * (float)c.lines) << c.text.substr(0, 20) << " " << c.width;
  }
}

TEST(Frame, ListboxClampsSelectionAndGuardsAZeroRowHeight) {
  UiHarness h;
  ASSERT_TRUE(h.open(640, 480, "frames"));
  const char *items[5] = {"a", "b", "c", "d", "e"};
  const struct {
    int count, selected, want;
  } cases[] = {{0, 3, -1}, {5, 9, 4}, {5, -3, 0}, {5, 2, 2}};
  for (const auto &c : cases) {
    ListboxState st = {};
    st.selected = c.selected;
    // Starts at -1 so that the 0 checked below must come from listbox: pulling an out-of-range
    // selection back is not reported as a change.
    int changed = -1;
    ASSERT_TRUE(h.frame([&](Context *ctx) { changed = listbox(ctx, &st, items, c.count, 200, 100); }));
    EXPECT_EQ(st.selected, c.want) << c.count << " " << c.selected;
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(st.bar.offset, 0);
  }
  // Without a font and padding the rows have no height: nothing divides by it.
  Font *font = h.ctx->font;
  ThemeMetrics *m = h.ctx->metrics;
  float pad = m->padding[1];
  // Row height is twice this padding plus the line height, so clearing both makes it 0. They are
  // put back before the checks, while the harness still owns the context.
  h.ctx->font = nullptr;
  m->padding[1] = 0;
  ListboxState st = {};
  h.pointer(50, 50, 1);
  ASSERT_TRUE(h.frame([&](Context *ctx) { listbox(ctx, &st, items, 5, 200, 100); }));
  h.ctx->font = font;
  m->padding[1] = pad;
  EXPECT_EQ(st.selected, 0);
}


TEST(Frame, ListboxKeysAndPointer) {
  UiHarness h;
  ASSERT_TRUE(h.open(640, 480, "frames"));
  static const char *items[20];
  for (int i = 0; i < 20; i++) items[i] = "rivi";
  struct Case {
    const char *name;
    int start;
    std::vector<int> keys;
    // Counted in rows: 2.5 is the middle of the third row, index 2.
    float clickY;  // within the list, -1 none
    int want;
  } const cases[] = {
      {"down", 0, {KEY_DOWN}, -1, 1},
      {"up at the top stays", 0, {KEY_UP}, -1, 0},
      {"page down", 0, {KEY_PAGE_DOWN}, -1, 4},
      {"end", 0, {KEY_END}, -1, 19},
      {"home", 7, {KEY_HOME}, -1, 0},
      {"click the third row", 0, {}, 2.5f, 2},
  };
  for (const Case &c : cases) {
    ListboxState st = {};
    st.selected = c.start;
    float rowH = 0;
    int changes = 0;
    auto run = [&](Context *ctx) {
      rowH = 2 * controlMetrics(ctx)->padding[1] + controlLineHeight(ctx);
      ctx->cursorX = 10;
      ctx->cursorY = 10;
      // Four whole rows fit in a height of 4.5, which is why page down from 0 lands on 4. Changes
      // are summed over the frames, so a change reported twice would fail.
      changes += listbox(ctx, &st, items, 20, 200, 4.5f * rowH);
    };
    // This first frame has no input and exists to fill rowH; without it the click position would
    // be computed from a height of 0.
    h.pointer(-100, -100, 0);
    ASSERT_TRUE(h.frame(run));
    if (c.clickY >= 0) {
      h.pointer(50, 10 + c.clickY * rowH, 1);
      ASSERT_TRUE(h.frame(run));
      h.pointer(50, 10 + c.clickY * rowH, 0);
      ASSERT_TRUE(h.frame(run));
    } else {
      // The list's id comes from the address of its state, so the focus can be given to it
      // directly and the keys reach it.
      h.ctx->focusId = contextIdFromPointer(&st);
      for (int k : c.keys) {
        h.press(k);
        ASSERT_TRUE(h.frame(run));
      }
    }
    EXPECT_EQ(st.selected, c.want) << c.name;
    EXPECT_EQ(changes, c.want != c.start ? 1 : 0) << c.name;
    // The selected row is in view.
    EXPECT_LE(st.bar.offset, rowH * (float)st.selected + 0.01f) << c.name;
    // For "end" the selected row's lower edge is at 20 rows, so the offset must be at least 15.5
    // rows. The 0.01 absorbs float rounding.
    EXPECT_GE(st.bar.offset + 4.5f * rowH, rowH * (float)(st.selected + 1) - 0.01f) << c.name;
    // The next case's state may lie at the same address and so have the same id; it must not start
    // with the focus.
    h.ctx->focusId = 0;
  }
}

}  // namespace

namespace {

// Whether any pixel of a logical rectangle is close to the colour.
bool anyNear(UiHarness &h, float x, float y, float w, float hh, uint32_t want) {
  for (float py = y; py < y + hh; py += 1)
    for (float px = x; px < x + w; px += 1)
      if (uiCloseColour(h.pixel(px, py), want)) return true;
  return false;
}

// Section headers: the rule above a later header in inspector.border, icon and label in
// inspector.text (not label.text); a click flips the collapsed flag and the cursor follows it.
TEST(Frame, SectionHeadersColoursAndToggling) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 300, "sections"));
  h.flat(true);
  ASSERT_TRUE(h.tick());
  ASSERT_NE(h.ctx->colorSlots, nullptr);
  // Returns a reference into the context's table, so assigning through it recolours the frames
  // that follow.
  auto slot = [&](const char *name) -> Color & { return h.ctx->colorSlots[themeColorSlotIndex(name)].color; };
  slot("inspector.border") = Color{1, 0, 0, 1};
  slot("inspector.text") = Color{0, 1, 0, 1};
  slot("label.text") = Color{0, 0, 1, 1};
  const Rect rect{10, 10, 300, 260};
  int collapsed = 0, open = -1;
  float headY = 0, headH = 0, afterToggle = 0, ruleY = 0, headingY = 0;
  auto body = [&](Context *c) {
    const ThemeMetrics *m = controlMetrics(c);
    headH = controlLineHeight(c) + 2 * m->textbox_pad_y;
    c->cursorX = rect.x;
    c->cursorY = rect.y;
    headY = c->cursorY;
    open = sectionToggle(c, &rect, "Ensimmäinen", &collapsed);
    afterToggle = c->cursorY;
    // Plays the part of the section's content, so the second header is not at the top of the
    // rectangle and gets its rule.
    c->cursorY += 20;
    ruleY = c->cursorY;
    headingY = sectionHeading(c, &rect, "Toinen");
  };
  ASSERT_TRUE(h.frame(body));
  EXPECT_EQ(open, 1);
  const ThemeMetrics *m = controlMetrics(h.ctx);
  EXPECT_FLOAT_EQ(afterToggle, headY + headH + m->spacing[1]);
  EXPECT_FLOAT_EQ(headingY, ruleY + headH + m->spacing[1]);
  // 150 units in is past the end of the label, so red at this point is the rule and not text.
  EXPECT_TRUE(uiCloseColour(h.pixel(rect.x + 150, ruleY), 0xFF0000)) << std::hex << h.pixel(rect.x + 150, ruleY);
  EXPECT_FALSE(anyNear(h, rect.x + 150, headY - 2, 1, 3, 0xFF0000)) << "no rule above the first header";
  EXPECT_TRUE(anyNear(h, rect.x, headY, 120, headH, 0x00FF00)) << "toggle label and icon";
  EXPECT_TRUE(anyNear(h, rect.x, ruleY + 1, 80, headH, 0x00FF00)) << "heading label";
  EXPECT_FALSE(anyNear(h, rect.x, headY, 200, headH, 0x0000FF));
  // A click on the header collapses the section; the next one opens it again.
  h.click(rect.x + 100, headY + headH / 2, [&] { h.frame(body); });
  EXPECT_EQ(collapsed, 1);
  // The click has flipped the flag, but open and afterToggle show it only after another frame is
  // drawn.
  ASSERT_TRUE(h.frame(body));
  EXPECT_EQ(open, 0);
  EXPECT_FLOAT_EQ(afterToggle, headY + headH) << "a collapsed section adds no spacing";
  h.click(rect.x + 100, headY + headH / 2, [&] { h.frame(body); });
  EXPECT_EQ(collapsed, 0);
  // A press that starts outside and is released over the header changes nothing.
  h.pointer(rect.x + 100, 250, 1);
  h.frame(body);
  // The pointer arrives over the header with the button already down, so the header sees a held
  // button and not a new press.
  h.pointer(rect.x + 100, headY + headH / 2, 1);
  h.frame(body);
  h.pointer(rect.x + 100, headY + headH / 2, 0);
  h.frame(body);
  EXPECT_EQ(collapsed, 0);
}

}  // namespace
