// The text area driven frame by frame in a real window.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "controls/textarea.h"
#include "core/string_util.h"
#include "testkit.h"
#include "ui_harness.h"

namespace {

struct Area : ::testing::Test {
  UiHarness h;
  TextAreaModel *m = nullptr;
  int changed = 0;
  void SetUp() override {
    ASSERT_NE(h.open(640, 360, "text area"), nullptr);
    const std::string bin = std::string(testRootDir()) + "/bin";
    h.theme((bin + "/themes/velvet2/theme.toml").c_str(), bin.c_str());
    m = editCreate(h.ctx->font);
    ASSERT_NE(m, nullptr);
  }
  void TearDown() override { editDestroy(m); }
  bool frame(double afterMs = 20) {
    return h.frame(
        [&](Context *ctx) {
          ctx->cursorX = 10;
          ctx->cursorY = 10;
          changed = textArea(ctx, m, 600, 300);
        },
        afterMs);
  }
  std::string text() {
    uint32_t n = 0;
    char *t = editGetText(m, &n);
    std::string s(t, n);
    free(t);
    return s;
  }
  float L() { return m->layout->scaledLineHeight; }
  // A left click at a point of the text rectangle, with modifiers held.
  void click(float x, float y, int mods = 0) {
    h.modifiers(mods);
    h.pointer(m->textX + x, m->textY + y, 1);
    frame();
    h.pointer(m->textX + x, m->textY + y, 0);
    frame();
    h.modifiers(0);
  }
  void key(int k, int mods = 0, double afterMs = 20) {
    h.modifiers(mods);
    h.press(k);
    frame(afterMs);
    h.modifiers(0);
  }
  void type(const char *t, double afterMs = 20) {
    h.type(t);
    frame(afterMs);
  }
};

TEST_F(Area, FinnishTextAtTwoCaretsWordDeleteCutAndPaste) {
  frame();
  click(2, 2);
  ASSERT_TRUE(editHasFocus(h.ctx, m));
  type("Hyv\xC3\xA4\xC3\xA4 p\xC3\xA4iv\xC3\xA4\xC3\xA4");
  EXPECT_EQ(changed, 1);
  key(KEY_ENTER);
  type("toinen rivi");
  EXPECT_EQ(text(), "Hyv\xC3\xA4\xC3\xA4 p\xC3\xA4iv\xC3\xA4\xC3\xA4\ntoinen rivi");
  // Ctrl+click at the end of the first line adds a caret; both take the same text.
  click(500, 0.5f * L(), MOD_CTRL);
  ASSERT_EQ(m->caretCount, 2u);
  type(" \xC3\xB6\xF0\x9F\x98\x80");
  EXPECT_EQ(text(), "Hyv\xC3\xA4\xC3\xA4 p\xC3\xA4iv\xC3\xA4\xC3\xA4 \xC3\xB6\xF0\x9F\x98\x80\ntoinen rivi \xC3\xB6\xF0\x9F\x98\x80");
  h.savePng("textarea_two_carets.png");
  // Ctrl+Backspace at both carets: the emoji and the letter before it form one word.
  key(KEY_BACKSPACE, MOD_CTRL);
  EXPECT_EQ(text(), "Hyv\xC3\xA4\xC3\xA4 p\xC3\xA4iv\xC3\xA4\xC3\xA4 \ntoinen rivi ");
  // Select all, cut, paste back.
  key('a', MOD_CTRL);
  key('x', MOD_CTRL);
  EXPECT_EQ(text(), "");
  key('v', MOD_CTRL);
  EXPECT_EQ(text(), "Hyv\xC3\xA4\xC3\xA4 p\xC3\xA4iv\xC3\xA4\xC3\xA4 \ntoinen rivi ");
}

TEST_F(Area, UndoRedoChainFollowsTheGroups) {
  frame();
  click(2, 2);
  type("a", 20);
  type("b", 100);   // joins: within 0.5 s
  type("c", 700);   // the group closed at the end of a frame after 0.5 s
  key(KEY_BACKSPACE);  // another kind: its own step
  EXPECT_EQ(text(), "ab");
  key('z', MOD_CTRL);
  EXPECT_EQ(text(), "abc");
  key('z', MOD_CTRL);
  EXPECT_EQ(text(), "ab");
  key('z', MOD_CTRL);
  EXPECT_EQ(text(), "");
  key('z', MOD_CTRL | MOD_SHIFT);
  EXPECT_EQ(text(), "ab");
  key('y', MOD_CTRL);
  EXPECT_EQ(text(), "abc");
  key('z', MOD_CTRL);
  EXPECT_EQ(text(), "ab");
  key(KEY_END, MOD_CTRL);  // undo and redo leave the carets where they were, clamped
  type("d");               // a new edit after undo discards the redo tail
  key('y', MOD_CTRL);
  EXPECT_EQ(text(), "abd");
  EXPECT_EQ(cmdStackCount(m->undo), 2);
}

TEST_F(Area, TabIndentsAndShiftTabOutdents) {
  editSetIndentWidth(m, 4);
  editSetText(m, "eka\ntoka\nkolmas", 15);
  frame();
  click(2, 2);
  key(KEY_TAB);
  EXPECT_EQ(text(), "    eka\ntoka\nkolmas") << "a caret at column 0 gets a full indent";
  m->carets[0] = Caret{10, 2, 0, 0};  // from inside line 1 into line 2
  key(KEY_TAB);
  EXPECT_EQ(text(), "        eka\n    toka\nkolmas");
  key(KEY_TAB, MOD_SHIFT);
  EXPECT_EQ(text(), "    eka\ntoka\nkolmas");
  key('z', MOD_CTRL);
  EXPECT_EQ(text(), "        eka\n    toka\nkolmas");
}

TEST_F(Area, BoxSelectionWithAltDrag) {
  editSetText(m, "abcdef\nab\nabcdef", 16);
  frame();
  float wa = fontTextWidth(h.ctx->font, "a");
  h.modifiers(MOD_ALT);
  h.pointer(m->textX + 1.4f * wa, m->textY + 0.5f * L(), 1);
  frame();
  h.pointer(m->textX + 3.4f * wa, m->textY + 2.5f * L(), 1);
  frame();
  h.pointer(m->textX + 3.4f * wa, m->textY + 2.5f * L(), 0);
  frame();
  h.modifiers(0);
  ASSERT_EQ(m->caretCount, 3u);
  type("X");
  EXPECT_EQ(text(), "aXdef\naX\naXdef");
  h.savePng("textarea_box.png");
}

TEST_F(Area, TypedTextOfAFrameIsTakenWholeBeforeTheKey) {
  frame();
  click(2, 2);
  std::string chunk;
  for (int i = 0; i < 31; i++) chunk += "\xC3\xA4";  // 62 bytes a push
  std::string want = "a";
  h.type("a");
  for (int i = 0; i < 4; i++) {
    h.type(chunk.c_str());
    want += chunk;
  }
  frame();
  EXPECT_EQ(text(), want) << "all 249 bytes of the frame";
  h.type("x");
  h.press(KEY_ENTER);
  frame();
  EXPECT_EQ(text(), want + "x\n") << "the text, then the key";
}

TEST_F(Area, DrawsTextSelectionAndCarets) {
  editSetText(m, "Hyv\xC3\xA4\xC3\xA4 p\xC3\xA4iv\xC3\xA4\xC3\xA4\nrivi kaksi", 28);
  editSetLineNumbers(m, 1);
  frame();
  click(2, 2);
  key(KEY_END, MOD_SHIFT);
  frame();
  h.savePng("textarea_selection.png");
  // Selection colour behind the first row's text, the plain background below the text.
  uint32_t sel = h.pixel(m->textX + 2, m->textY + 1), bg = h.pixel(m->textX + 200, m->textY + 6 * L());
  EXPECT_NE(sel, bg);
  EXPECT_GT(m->textX, 10 + 6.0f) << "the gutter moves the text";
}

}  // namespace

namespace {

std::string manyLines(int n) {
  std::string s;
  for (int i = 0; i < n; i++) s += "rivi " + std::to_string(i) + "\n";
  return s;
}

TEST_F(Area, WheelScrollsAndFollowEndKeepsTheLastLineInView) {
  std::string t = manyLines(200);
  editSetText(m, t.data(), (uint32_t)t.size());
  frame();
  // Unfocused: the wheel scrolls (towards the end when turned towards the user) and stays in the context.
  h.pointer(m->textX + 20, m->textY + 20, 0);
  h.wheel(-2);
  float seen = 0;
  h.frame([&](Context *ctx) {
    ctx->cursorX = 10;
    ctx->cursorY = 10;
    textArea(ctx, m, 600, 300);
    seen = ctx->wheelY;
  });
  EXPECT_GT(m->topLine, 0u);
  EXPECT_EQ(seen, -2.0f) << "the wheel amount is left for an enclosing scroll area";
  // Follow end: a new text scrolls to its last line and puts the caret at the end.
  editSetFollowEnd(m, 1);
  std::string more = manyLines(400);
  editSetText(m, more.data(), (uint32_t)more.size());
  frame();
  float x, y;
  editCaretPoint(m, 0, &x, &y);
  EXPECT_EQ(m->carets[0].head, (uint32_t)more.size());
  EXPECT_GE(y, 0.0f);
  EXPECT_LE(y, m->viewHeight);
  // Turning the wheel away from the user scrolls towards the start and ends following.
  h.pointer(m->textX + 20, m->textY + 20, 0);
  h.wheel(1);
  frame();
  EXPECT_EQ(m->followEnd, 0);
  // Focused: the view comes back to the caret at the end of the frame.
  click(2, 2);
  uint32_t caretLine = bufferLineOf(m->buffer, m->carets[0].head);
  h.pointer(m->textX + 20, m->textY + 20, 0);
  h.wheel(-5);
  frame();
  EXPECT_LE(m->topLine, caretLine);
  editCaretPoint(m, 0, &x, &y);
  EXPECT_GE(y, 0.0f);
  EXPECT_LE(y + L(), m->viewHeight + 0.01f);
}

TEST_F(Area, PageKeysMoveByTheViewLessOneRow) {
  std::string t = manyLines(100);
  editSetText(m, t.data(), (uint32_t)t.size());
  frame();
  click(2, 2);
  int rows = (int)(m->viewHeight / L());
  key(KEY_PAGE_DOWN);
  EXPECT_EQ(bufferLineOf(m->buffer, m->carets[0].head), (uint32_t)(rows - 1));
  key(KEY_PAGE_UP, MOD_SHIFT);
  EXPECT_EQ(m->carets[0].head, 0u);
  EXPECT_EQ(bufferLineOf(m->buffer, m->carets[0].anchor), (uint32_t)(rows - 1)) << "Shift extends";
}

}  // namespace

namespace {

// A press in the padding above or below the text puts the caret on the nearest shown row.
TEST_F(Area, PressInThePaddingHitsTheNearestShownRow) {
  std::string t = manyLines(200);
  editSetText(m, t.data(), (uint32_t)t.size());
  frame();
  editScrollBy(m, 10 * L());
  frame();
  ASSERT_EQ(m->topLine, 10u);
  click(2, -2);  // the top padding
  EXPECT_EQ(bufferLineOf(m->buffer, m->carets[0].head), 10u);
  EXPECT_EQ(m->topLine, 10u) << "the view stays where it was";
}

}  // namespace
