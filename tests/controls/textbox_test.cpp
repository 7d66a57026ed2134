/*
 * Runs text boxes in a harness window and checks buffer, caret, selection, clipboard and undo
 * snapshot after chosen input. The test owns both the TextBoxState and the character buffer, and
 * may change them between frames. A box is focused by writing the id made from its state's address
 * into the context, so that state must stay in place while the focus lasts. Usually one frame
 * settles the focus and the next applies keys and text. Positions are byte offsets into UTF-8
 * text, not letter counts.
 */
#include <gtest/gtest.h>

#include <string>

#include "controls/contextmenu.h"
#include "controls/textbox.h"
#include "core/string_util.h"
#include "ui/layout.h"
#include "ui/theme.h"
#include "ui_harness.h"

namespace {

struct Box {
  TextBoxState st = {};
  char buf[64] = {};
  // Capacity handed to textBox, terminator included. A case may lower it to test a full buffer,
  // but it must not exceed the 64 bytes of buf.
  int size = 64;
  void operator()(Context *ctx) {
    ctx->cursorX = 10;
    ctx->cursorY = 10;
    textBox(ctx, &st, buf, size, 300);
  }
};

// Editing: the box holds the focus; a first frame takes the focus-time snapshot, then the buffer
// may be rewritten by its owner, then one frame applies the keys and typed text.
struct EditCase {
  const char *name;
  const char *text;
  int size;
  // An anchor and selEnd of -1 mean that nothing is selected. The caret counts bytes, so backspace
  // after three two-byte letters moves it from 6 to 4.
  int caret, anchor, selEnd, compStart, compLength;
  const char *rewrite;  // the owner's text between the frames, null to keep
  int kind;
  int mods;
  std::vector<int> keys;
  const char *typed;
  const char *want;
  int wantCaret;
  int wantChanged;
};

TEST(TextBox, EditingTable) {
  const std::string eight = "\xC3\xA4\xC3\xA4\xC3\xA4";  // three two-byte letters
  // The rewritten buffers leave stale offsets behind. In "hi" the selection 0..11 shrinks to 0..2,
  // so "!" replaces both letters. A caret of 3 lies inside the second two-byte letter and moves
  // back to 2, so backspace removes the first letter and ends at 0. In the number box the first
  // comma becomes a point and the second is dropped, which gives 1.52.
  const EditCase cases[] = {
      {"type at the end", "abc", 64, 3, -1, -1, 0, 0, nullptr, TEXTBOX_TEXT, 0, {}, "de", "abcde", 5, 1},
      {"backspace", "abc", 64, 3, -1, -1, 0, 0, nullptr, TEXTBOX_TEXT, 0, {KEY_BACKSPACE}, nullptr, "ab", 2, 1},
      {"backspace a two-byte letter", eight.c_str(), 64, 6, -1, -1, 0, 0, nullptr, TEXTBOX_TEXT, 0, {KEY_BACKSPACE},
       nullptr, "\xC3\xA4\xC3\xA4", 4, 1},
      {"delete a selection", "hello world", 64, 5, 0, 5, 0, 0, nullptr, TEXTBOX_TEXT, 0, {KEY_DELETE}, nullptr,
       " world", 0, 1},
      {"ctrl backspace deletes a word", "foo_bar baz", 64, 11, -1, -1, 0, 0, nullptr, TEXTBOX_TEXT, MOD_CTRL,
       {KEY_BACKSPACE}, nullptr, "foo_bar ", 8, 1},
      {"ctrl left jumps a word", "foo_bar baz", 64, 11, -1, -1, 0, 0, nullptr, TEXTBOX_TEXT, MOD_CTRL, {KEY_LEFT},
       nullptr, "foo_bar baz", 8, 0},
      {"typing replaces a selection", "hello", 64, 5, 0, 5, 0, 0, nullptr, TEXTBOX_TEXT, 0, {}, "x", "x", 1, 1},
      {"typed text fills the buffer up to its terminator", "", 8, 0, -1, -1, 0, 0, nullptr, TEXTBOX_TEXT, 0, {},
       "abcdefgh", "abcdefg", 7, 1},
      {"a letter that does not fit whole is left out", "abcde", 8, 5, -1, -1, 0, 0, nullptr, TEXTBOX_TEXT, 0, {},
       "\xC3\xA4\xC3\xB6", "abcde\xC3\xA4", 7, 1},
      {"buffer emptied by its owner: backspace", "hello world", 64, 10, 2, 8, 3, 4, "", TEXTBOX_TEXT, 0,
       {KEY_BACKSPACE}, nullptr, "", 0, 1},
      {"buffer shortened: typing lands at the end", "hello world", 64, 11, 0, 11, 6, 5, "hi", TEXTBOX_TEXT, 0, {},
       "!", "!", 1, 1},
      {"caret inside a letter after a rewrite", "abcd", 64, 3, -1, -1, 0, 0, eight.c_str(), TEXTBOX_TEXT, 0,
       {KEY_BACKSPACE}, nullptr, "\xC3\xA4\xC3\xA4", 0, 1},
      {"number rejects minus with min 0", "", 64, 0, -1, -1, 0, 0, nullptr, TEXTBOX_NUMBER, 0, {}, "-1,5,2",
       "1.52", 4, 1},
      {"enter submits and drops focus", "abc", 64, 3, -1, -1, 0, 0, nullptr, TEXTBOX_TEXT, 0, {KEY_ENTER}, nullptr,
       "abc", 3, 0},
  };
  UiHarness h;
  ASSERT_TRUE(h.open(400, 120, "text box"));
  h.pointer(-100, -100, 0);
  for (const EditCase &c : cases) {
    Box b;
    b.size = c.size;
    snprintf(b.buf, sizeof b.buf, "%s", c.text);
    b.st.kind = c.kind;
    // The minimum stays 0 from the zeroed state, which is why the number box refuses the minus
    // sign.
    b.st.max = 100;
    b.st.caret = c.caret;
    b.st.anchor = c.anchor;
    b.st.selEnd = c.selEnd;
    b.st.compStart = c.compStart;
    b.st.compLength = c.compLength;
    auto run = [&](Context *ctx) { b(ctx); };
    h.ctx->focusId = contextIdFromPointer(&b.st);
    h.modifiers(0);
    ASSERT_TRUE(h.frame(run));
    // The focus frame may have moved caret and selection, so the case's values are put in again.
    // Clearing changed makes it report the second frame alone.
    b.st.caret = c.caret;  // as the owner left them
    b.st.anchor = c.anchor;
    b.st.selEnd = c.selEnd;
    b.st.compStart = c.compStart;
    b.st.compLength = c.compLength;
    b.st.changed = 0;
    // This tests the pointer, not the text: an empty string still counts as a rewrite and empties
    // the buffer.
    if (c.rewrite) snprintf(b.buf, sizeof b.buf, "%s", c.rewrite);
    h.modifiers(c.mods);
    for (int k : c.keys) h.press(k);
    if (c.typed) h.type(c.typed);
    ASSERT_TRUE(h.frame(run));
    EXPECT_STREQ(b.buf, c.want) << c.name;
    EXPECT_EQ(b.st.caret, c.wantCaret) << c.name;
    EXPECT_EQ(b.st.changed, c.wantChanged) << c.name;
    // A composition range left from a longer text must have been pulled inside the new one: 3 + 4
    // cannot stand over an empty buffer.
    EXPECT_LE(b.st.compStart + b.st.compLength, (int)strlen(b.buf)) << c.name;
  }
  h.modifiers(0);
}

TEST(TextBox, PasteIsCutToTheRoomAtACharacterBoundary) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 120, "text box"));
  h.pointer(-100, -100, 0);
  // One byte of the size goes to the terminator, so size 8 leaves room for 7. Size 6 leaves 5,
  // where "ab" and one letter take 4 and the second letter would need 6.
  const struct {
    const char *clip;
    int size;
    const char *want;
  } cases[] = {
      {"abcdefghij", 8, "abcdefg"},
      {"ab\xC3\xA4\xC3\xA4", 6, "ab\xC3\xA4"},  // room 5 ends inside the second letter
  };
  for (const auto &c : cases) {
    Box b;
    b.size = c.size;
    clipCopy(c.clip, (int)strlen(c.clip));
    auto run = [&](Context *ctx) { b(ctx); };
    h.ctx->focusId = contextIdFromPointer(&b.st);
    ASSERT_TRUE(h.frame(run));
    h.modifiers(MOD_CTRL);
    h.press('v');
    ASSERT_TRUE(h.frame(run));
    h.modifiers(0);
    EXPECT_STREQ(b.buf, c.want) << c.clip;
  }
}

TEST(TextBox, PasswordNeverLeavesItsBuffer) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 120, "text box"));
  h.pointer(-100, -100, 0);
  Box b;
  b.st.kind = TEXTBOX_PASSWORD;
  snprintf(b.buf, sizeof b.buf, "salasana");
  auto run = [&](Context *ctx) { b(ctx); };
  // Another box owned the snapshot; the password box takes it over without its text.
  h.ctx->textSnapshotOwner = 12345;
  snprintf(h.ctx->textSnapshot, sizeof h.ctx->textSnapshot, "vanha");
  h.ctx->textSnapshotLength = 5;
  h.ctx->textSnapshotComplete = 1;
  h.ctx->focusId = contextIdFromPointer(&b.st);
  // A known clipboard text: finding it unchanged at the end shows that neither copy nor cut wrote
  // the password there.
  clipCopy("leike", 5);
  ASSERT_TRUE(h.frame(run));
  EXPECT_EQ(h.ctx->textSnapshotOwner, contextIdFromPointer(&b.st));
  EXPECT_EQ(h.ctx->textSnapshotLength, 0);
  EXPECT_EQ(strstr(h.ctx->textSnapshot, "salasana"), nullptr);
  EXPECT_EQ(h.ctx->textRequestLength, 0);
  EXPECT_STREQ(h.ctx->textRequestText, "");
  EXPECT_EQ(h.ctx->textInputWanted, TEXT_INPUT_PASSWORD);
  // Select all, copy and cut do nothing to the clipboard; undo has nothing to restore.
  h.modifiers(MOD_CTRL);
  h.press('a');
  h.press('c');
  h.press('x');
  ASSERT_TRUE(h.frame(run));
  h.press('z');
  ASSERT_TRUE(h.frame(run));
  h.modifiers(0);
  int n = 0;
  // The length comes back in n, and the buffer has to be released with clipFree once it has been
  // compared.
  char *clip = clipPaste(&n);
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(std::string(clip, n), "leike");
  clipFree(clip);
  EXPECT_STREQ(b.buf, "salasana");
  // Revealed, the box still publishes no clear text.
  b.st.reveal = 1;
  ASSERT_TRUE(h.frame(run));
  EXPECT_EQ(h.ctx->textRequestLength, 0);
}

// Ctrl+A and the new text all within one frame, as a busy window sees a quick chord: the old
// password is selected and typed over, not appended to.
TEST(TextBox, SelectAllChordWithinOneFrameTypesOver) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 120, "text box"));
  h.pointer(-100, -100, 0);
  Box b;
  b.st.kind = TEXTBOX_PASSWORD;
  snprintf(b.buf, sizeof b.buf, "vanha");
  b.st.caret = 5;
  auto run = [&](Context *ctx) { b(ctx); };
  h.ctx->focusId = contextIdFromPointer(&b.st);
  ASSERT_TRUE(h.frame(run));
  h.pointerRelease();
  struct Ev { int kind, key, mods; const char *text; };
  // Ctrl is up again before the text arrives, so the chord can be recognised only from the
  // modifiers stored with each event, not from the key state at the end of the frame.
  const Ev events[] = {{EVENT_KEY_DOWN, KEY_CTRL, MOD_CTRL, ""}, {EVENT_KEY_DOWN, 'a', MOD_CTRL, ""},
                       {EVENT_KEY_UP, 'a', MOD_CTRL, ""},        {EVENT_KEY_UP, KEY_CTRL, 0, ""},
                       {EVENT_TEXT, 0, 0, "u"},                  {EVENT_TEXT, 0, 0, "v"}};
  for (const Ev &e : events) {
    PlatformEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.kind = e.kind;
    ev.key = e.key;
    ev.scanCode = e.key ? 1 : 0;
    ev.modifiers = e.mods;
    snprintf(ev.text, sizeof ev.text, "%s", e.text);
    // All events are queued before the next frame starts, so that one frame finds them together
    // instead of one per frame.
    queuePushEvent(h.ctx->window, &ev);
  }
  for (int i = 0; i < 3; i++) ASSERT_TRUE(h.frame(run));
  // The "u" replaces the selected text and leaves no selection, so the "v" is added after it.
  EXPECT_STREQ(b.buf, "uv");
}

TEST(TextBox, UndoRestoresOnlyAWholeSnapshot) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 120, "text box"));
  h.pointer(-100, -100, 0);
  // The snapshot has a limited size: 255 bytes fit and 300 do not. Restoring a cut-off copy would
  // lose the tail, so the longer text is not brought back at all.
  struct Case {
    size_t length;
    bool restored;
  } const cases[] = {{20, true}, {255, true}, {300, false}};
  for (const Case &c : cases) {
    std::vector<char> big(512, 0);
    std::string text(c.length, 'k');
    memcpy(big.data(), text.c_str(), text.size() + 1);
    TextBoxState st = {};
    st.caret = (int)c.length;
    auto run = [&](Context *ctx) {
      ctx->cursorX = 10;
      ctx->cursorY = 10;
      textBox(ctx, &st, big.data(), (int)big.size(), 300);
    };
    h.ctx->focusId = contextIdFromPointer(&st);
    ASSERT_TRUE(h.frame(run));
    h.type("Z");
    ASSERT_TRUE(h.frame(run));
    ASSERT_EQ(strlen(big.data()), c.length + 1);
    h.modifiers(MOD_CTRL);
    h.press('z');
    ASSERT_TRUE(h.frame(run));
    h.modifiers(0);
    EXPECT_EQ(strlen(big.data()) == c.length, c.restored) << c.length;
    // The next case's state may lie at the same address and so have the same id. Dropping the
    // focus for a frame makes that box gain it anew and take a fresh snapshot.
    h.ctx->focusId = 0;
    ASSERT_TRUE(h.frame(run));
  }
}

TEST(TextBox, TouchGrabsTheNearerSelectionHandle) {
  UiHarness h;
  ASSERT_TRUE(h.open(400, 120, "text box"));
  // The selection starts as 2..8. The touched end follows the finger and the other stays, so
  // moving 8 to 11 gives 2..11 and moving 2 to 0 gives 0..8.
  struct Case {
    const char *name;
    int grabAt;   // byte index whose handle is touched
    int dragTo;   // byte index the finger moves to
    int wantLo, wantHi;
  } const cases[] = {
      {"the end handle moves the end", 8, 11, 2, 11},
      {"the start handle moves the start", 2, 0, 0, 8},
  };
  for (const Case &c : cases) {
    Box b;
    snprintf(b.buf, sizeof b.buf, "%s", "hello world");
    auto run = [&](Context *ctx) { b(ctx); };
    h.pointerKind(POINTER_MOUSE);
    h.pointer(-100, -100, 0);
    h.ctx->focusId = contextIdFromPointer(&b.st);
    ASSERT_TRUE(h.frame(run));
    b.st.anchor = 2;
    b.st.selEnd = b.st.caret = 8;
    Font *f = h.ctx->font;
    float pad = controlMetrics(h.ctx)->textbox_pad_x;
    GlyphTable t;
    fontAltCreate(f, 1.0f, &t);
    // Repeats the box's own layout: left edge 10, padding, width of the text before byte i, less
    // the horizontal scroll. It has to follow any change in how the box places its text.
    auto xOf = [&](int i) { return 10 + pad + fontMeasureRange(f, &t, b.buf, b.buf + i, 1) - b.st.scroll; };
    float handleY = 10 + controlMetrics(h.ctx)->textbox_pad_y + controlLineHeight(h.ctx) - 2;
    h.pointerKind(POINTER_TOUCH);
    h.pointer(xOf(c.grabAt), handleY, 1);
    ASSERT_TRUE(h.frame(run));
    h.pointer(xOf(c.dragTo), handleY, 1);
    ASSERT_TRUE(h.frame(run));
    h.pointer(xOf(c.dragTo), handleY, 0);
    ASSERT_TRUE(h.frame(run));
    // A drag may leave anchor and selEnd in either order, so they are sorted before the
    // comparison.
    int lo = b.st.anchor < b.st.selEnd ? b.st.anchor : b.st.selEnd;
    int hi = b.st.anchor < b.st.selEnd ? b.st.selEnd : b.st.anchor;
    EXPECT_EQ(lo, c.wantLo) << c.name;
    EXPECT_EQ(hi, c.wantHi) << c.name;
  }
  h.pointerKind(POINTER_MOUSE);
}

TEST(TextBox, WordBoundaries) {
  // Underscores and two-byte letters belong to a word. At the start of a word the search for the
  // start goes on to the word before: position 8 in "foo_bar baz" gives 0 and 11, and position 5
  // in "foo  bar" crosses both spaces.
  const struct {
    const char *text;
    int pos, start, end;
  } cases[] = {
      {"foo_bar baz", 5, 0, 7}, {"foo_bar baz", 8, 0, 11}, {"foo  bar", 5, 0, 8}, {"", 0, 0, 0},
      {"\xC3\xA4\xC3\xA4 x", 2, 0, 4},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(textWordStart(c.text, c.pos), c.start) << c.text << " " << c.pos;
    EXPECT_EQ(textWordEnd(c.text, (int)strlen(c.text), c.pos), c.end) << c.text << " " << c.pos;
  }
}

}  // namespace
