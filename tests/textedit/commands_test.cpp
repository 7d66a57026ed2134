// Edit commands, carets and undo groups on a model without a font (every width is 0).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "controls/textarea.h"
#include "core/string_util.h"
#include "ui/context_internal.h"

namespace {

// Nanoseconds. Tests only move it forward and it is not reset between them, so a test may rely on
// differences but not on the absolute value.
uint64_t gNow = 1000000000ull;
uint64_t fakeClock() { return gNow; }

// Replaces the global clock for the length of a test, so the pauses that split undo groups are
// exact and need no waiting. TearDown puts the old clock back for tests that run later in the same
// process.
struct Clocked : ::testing::Test {
  uint64_t (*saved)(void) = nullptr;
  void SetUp() override {
    saved = contextClockNs;
    contextClockNs = fakeClock;
  }
  void TearDown() override { contextClockNs = saved; }
};

// The returned block belongs to the caller and is released with free. The string is built from the
// length, so zero bytes in the text would survive.
std::string text(TextAreaModel *m) {
  uint32_t n = 0;
  char *t = editGetText(m, &n);
  std::string s(t, n);
  free(t);
  return s;
}

// The caller releases the model with editDestroy.
TextAreaModel *model(const std::string &s) {
  TextAreaModel *m = editCreate(nullptr);
  editSetText(m, s.data(), (uint32_t)s.size());
  return m;
}

// Carets as (head, anchor) pairs.
void setCarets(TextAreaModel *m, const std::vector<std::pair<uint32_t, uint32_t>> &carets) {
  // The first caret replaces whatever set the model had, and the others are added to it. The list
  // must not be empty, since carets[0] is read without a check.
  editSetCaret(m, carets[0].first, carets[0].second);
  for (size_t i = 1; i < carets.size(); i++) editAddCaret(m, carets[i].first, carets[i].second);
}

std::vector<std::pair<uint32_t, uint32_t>> caretsOf(TextAreaModel *m) {
  std::vector<std::pair<uint32_t, uint32_t>> v;
  for (uint32_t i = 0; i < m->caretCount; i++) v.push_back({m->carets[i].head, m->carets[i].anchor});
  return v;
}

using Carets = std::vector<std::pair<uint32_t, uint32_t>>;

// One row: a start text with carets, a command, and the text and carets expected after it. All
// offsets count bytes, not characters.
struct CommandCase {
  const char *name;
  std::string text;
  Carets carets;
  int indent;
  // A plain function pointer, so the lambdas in the table cannot capture anything.
  void (*run)(TextAreaModel *);
  std::string want;
  Carets wantCarets;
};

const std::string kA = "\xC3\xA4";              // ä
const std::string kEmoji = "\xF0\x9F\x98\x80";  // 😀

TEST_F(Clocked, CommandTable) {
  // Tab fills up to the next multiple of the width: from column 5 with width 4 it adds 3 spaces,
  // from column 8 a full 4. Two two-byte letters and an x are 5 bytes but 3 columns, so one space
  // is added and the caret goes to 6. With several carets, later ones also shift by the earlier
  // edits: backspace at 2, 5 and 8 leaves them at 1, 5 - 2 = 3 and 8 - 3 = 5. Outdenting removes 4
  // and 2 spaces, so offset 16 becomes 10.
  const CommandCase cases[] = {
      {"backspace at 0 changes nothing", "abc", {{0, 0}}, 0, editBackspace, "abc", {{0, 0}}},
      {"backspace after a 4-byte character", "a" + kEmoji, {{5, 5}}, 0, editBackspace, "a", {{1, 1}}},
      {"backspace after a two-byte letter near the start", kA, {{2, 2}}, 0, editBackspace, "", {{0, 0}}},
      {"backspace at offset 1", "ab", {{1, 1}}, 0, editBackspace, "b", {{0, 0}}},
      {"backspace over a long continuation run takes at most four bytes", "ab\x80\x80\x80\x80\x80", {{7, 7}}, 0,
       editBackspace, "ab\x80", {{3, 3}}},
      {"delete at the end changes nothing", "abc", {{3, 3}}, 0, editDelete, "abc", {{3, 3}}},
      {"delete a two-byte letter", kA + "b", {{0, 0}}, 0, editDelete, "b", {{0, 0}}},
      {"delete a selection whatever the command", "hello world", {{5, 0}}, 0, editDelete, " world", {{0, 0}}},
      {"word back from the middle of a word", "foo barbaz", {{7, 7}}, 0, editDeleteWordBack, "foo baz", {{4, 4}}},
      {"word back after spaces takes them and the word", "foo bar   ", {{10, 10}}, 0, editDeleteWordBack, "foo ",
       {{4, 4}}},
      {"word forward from a word start takes the blanks", "foo bar baz", {{4, 4}}, 0, editDeleteWordForward,
       "foo baz", {{4, 4}}},
      {"letters above 127 and emoji are word characters", "x s" + kA + kA + kEmoji + "n", {{12, 12}}, 0,
       editDeleteWordBack, "x ", {{2, 2}}},
      {"backspace at three carets", "ab\ncd\nef", {{2, 2}, {5, 5}, {8, 8}}, 0, editBackspace, "a\nc\ne",
       {{1, 1}, {3, 3}, {5, 5}}},
      {"tab at column 5 with width 4", "abcde", {{5, 5}}, 4, editTab, "abcde   ", {{8, 8}}},
      {"tab at column 8 with width 4", "abcdefgh", {{8, 8}}, 4, editTab, "abcdefgh    ", {{12, 12}}},
      {"tab counts characters, not bytes", kA + kA + "x", {{5, 5}}, 4, editTab, kA + kA + "x ", {{6, 6}}},
      {"tab over two lines indents both and selects them", "ab\ncd\nef", {{4, 1}}, 2, editTab, "  ab\n  cd\nef",
       {{9, 0}}},
      {"outdent takes at most the width and skips tabs and letters", "      a\n\tb\nc\n  d", {{16, 0}}, 4,
       [](TextAreaModel *m) { editIndentLines(m, 1); }, "  a\n\tb\nc\nd", {{10, 0}}},
      {"indent of whole lines leaves the next line out", "ab\ncd\nef", {{6, 0}}, 4,
       [](TextAreaModel *m) { editIndentLines(m, 0); }, "    ab\n    cd\nef", {{13, 0}}},
      {"indent with two carets on one line handles it once", "ab\ncd", {{0, 0}, {1, 1}}, 2,
       [](TextAreaModel *m) { editIndentLines(m, 0); }, "  ab\ncd", {{4, 0}}},
      {"newline keeps the leading spaces of one caret", "  ab", {{4, 4}}, 4, editNewline, "  ab\n  ", {{7, 7}}},
      {"newline with no indent width adds none", "  ab", {{4, 4}}, 0, editNewline, "  ab\n", {{5, 5}}},
      {"typing at two carets", "ab", {{0, 0}, {2, 2}}, 0,
       [](TextAreaModel *m) { editType(m, "\xC3\xB6", 2); }, "\xC3\xB6" "ab\xC3\xB6", {{2, 2}, {6, 6}}},
  };
  for (const CommandCase &c : cases) {
    // A fresh model for each row, so neither carets nor undo history carry over.
    TextAreaModel *m = model(c.text);
    editSetIndentWidth(m, c.indent);
    setCarets(m, c.carets);
    c.run(m);
    EXPECT_EQ(text(m), c.want) << c.name;
    EXPECT_EQ(caretsOf(m), c.wantCarets) << c.name;
    editDestroy(m);
  }
}

TEST_F(Clocked, ApplyRebuildsOneCaretAfterEachSpan) {
  TextAreaModel *m = model("abcdef");
  // The later range comes first in the list. Ends are exclusive: "a" and "cd" are each replaced by
  // X. The first replacement keeps the length, so the carets land at 0 + 1 = 1 and 2 + 1 = 3.
  EditSpan spans[2] = {{2, 4, 0}, {0, 1, 1}};
  editApply(m, spans, 2, "X", 1, EDIT_BLOCK, "Test", 0);
  EXPECT_EQ(text(m), "XbXef");
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(caretsOf(m), (Carets{{1, 1}, {3, 3}}));
  EXPECT_EQ(m->primary, 0u);
  editDestroy(m);
}

// Empty carets at the same offset merge, but selections that merely touch do not: 0 to 3 and 3 to
// 6 share no character. Overlapping ones, 0 to 5 and 3 to 8, become 0 to 8.
TEST_F(Clocked, NormalizeMergesCarets) {
  struct {
    const char *name;
    Carets carets;
    Carets want;
  } cases[] = {
      {"two carets at one offset", {{3, 3}, {3, 3}}, {{3, 3}}},
      {"a caret inside a selection", {{6, 1}, {3, 3}}, {{6, 1}}},
      {"overlapping selections become their union", {{5, 0}, {8, 3}}, {{8, 0}}},
      {"touching selections stay apart", {{3, 0}, {6, 3}}, {{3, 0}, {6, 3}}},
      {"unsorted carets are sorted", {{7, 7}, {1, 1}}, {{1, 1}, {7, 7}}},
  };
  for (auto &c : cases) {
    TextAreaModel *m = model("0123456789");
    // The array is filled directly so that unsorted and overlapping carets reach
    // editNormalizeCarets exactly as the table lists them.
    m->caretCount = 0;
    for (auto &p : c.carets) {
      m->carets[m->caretCount++] = Caret{p.first, p.second, 0, 0};
    }
    editNormalizeCarets(m);
    EXPECT_EQ(caretsOf(m), c.want) << c.name;
    editDestroy(m);
  }
}

// Undo groups: each row is a chain of steps with pauses; the labels on the stack after it.
struct GroupStep {
  // Time that passes before the step runs, not after it.
  double pauseMs;
  void (*run)(TextAreaModel *);
};

// The half second counts from the previous edit, not from the start of the group: three letters at
// 0, 400 and 800 ms still form one step. A group keeps the label of its first edit, so a word
// deletion that joins a backspace is listed as "Backspace".
TEST_F(Clocked, UndoGroupTable) {
  auto typeA = [](TextAreaModel *m) { editType(m, "a", 1); };
  auto back = [](TextAreaModel *m) { editBackspace(m); };
  auto wordBack = [](TextAreaModel *m) { editDeleteWordBack(m); };
  auto paste = [](TextAreaModel *m) { editPaste(m); };
  auto left = [](TextAreaModel *m) { editMoveChar(m, -1, 0); };
  struct {
    const char *name;
    std::vector<GroupStep> steps;
    std::vector<std::string> labels;
  } cases[] = {
      {"typing within 0.5 s is one step", {{0, typeA}, {400, typeA}, {400, typeA}}, {"Typing"}},
      {"a pause over 0.5 s splits typing", {{0, typeA}, {600, typeA}}, {"Typing", "Typing"}},
      {"backspace after typing is its own step", {{0, typeA}, {10, back}}, {"Typing", "Backspace"}},
      {"backspace then delete word joins", {{0, typeA}, {600, back}, {10, wordBack}}, {"Typing", "Backspace"}},
      {"a paste is a step of its own", {{0, typeA}, {10, paste}, {10, typeA}}, {"Typing", "Paste", "Typing"}},
      {"moving the caret splits typing", {{0, typeA}, {10, left}, {10, typeA}}, {"Typing", "Typing"}},
  };
  // The paste row inserts this, so the clipboard must be filled before the loop.
  clipCopy("P", 1);
  for (auto &c : cases) {
    TextAreaModel *m = model("xyz ");
    editSetCaret(m, 4, 4);
    for (auto &s : c.steps) {
      // Milliseconds to the nanoseconds of the clock.
      gNow += (uint64_t)(s.pauseMs * 1e6);
      s.run(m);
    }
    // The last group is still open at this point and would be missing from the stack without the
    // commit.
    editCommitGroup(m);
    std::vector<std::string> labels;
    for (int i = 0; i < cmdStackCount(m->undo); i++) labels.push_back(cmdStackLabel(m->undo, i));
    EXPECT_EQ(labels, c.labels) << c.name;
    // Undoing every step restores the text; redoing every step gives the edited text back.
    std::string edited = text(m);
    while (cmdStackIndex(m->undo) > 0) editUndo(m);
    EXPECT_EQ(text(m), "xyz ") << c.name;
    while (cmdStackIndex(m->undo) < cmdStackCount(m->undo)) editRedo(m);
    EXPECT_EQ(text(m), edited) << c.name;
    editDestroy(m);
  }
}

TEST_F(Clocked, SetTextClearsTheHistory) {
  TextAreaModel *m = model("abc");
  editSetCaret(m, 3, 3);
  editType(m, "d", 1);
  editSetText(m, "new", 3);
  EXPECT_EQ(cmdStackCount(m->undo), 0);
  // With an empty history, undo must leave the new text alone.
  editUndo(m);
  EXPECT_EQ(text(m), "new");
  EXPECT_EQ(caretsOf(m), (Carets{{0, 0}}));
  editDestroy(m);
}

int gJournalFails = 0;
// Like realloc on failure, it returns null and leaves the old block untouched, so the journal's
// existing memory stays valid.
void *journalFails(void *p, size_t n) { return gJournalFails ? nullptr : realloc(p, n); }

// A group whose journal lost entries must not leave older steps to replay over the unrecorded edit.
TEST_F(Clocked, JournalLossClearsTheWholeHistory) {
  TextAreaModel *m = model("");
  editType(m, "abc", 3);
  // One second, more than the half second that ends a typing group.
  gNow += 1000000000ull;
  editType(m, "def", 3);  // a new group
  bufferJournalRealloc = journalFails;
  gJournalFails = 1;
  editType(m, "g", 1);    // joins the group, its journal copy fails
  gJournalFails = 0;
  // The hook is global, so it is restored before the next edit, which has to be recorded normally.
  bufferJournalRealloc = realloc;
  editType(m, "h", 1);
  editCommitGroup(m);
  // The edit whose journal entry failed still reached the text.
  EXPECT_EQ(text(m), "abcdefgh");
  while (cmdStackIndex(m->undo) > 0) editUndo(m);
  // Whatever stays undoable must replay cleanly: the first step alone would wrongly remove "abc"
  // from "abcdefg" and leave "defg".
  EXPECT_EQ(text(m), "abcdefg");
  // Once the history has been cleared, the loss must no longer be flagged, or later edits would be
  // affected too.
  EXPECT_EQ(m->buffer->historyDropped, 0);
  editDestroy(m);
}

TEST_F(Clocked, FailedReplayClearsTheHistory) {
  TextAreaModel *m = model("");
  editType(m, "hello", 5);
  editCommitGroup(m);
  gNow += 1000000000ull;
  editType(m, "!", 1);
  editCommitGroup(m);
  bufferDelete(m->buffer, 0, 6);  // changed behind the model's back
  // Without this, the deletion would still be in the journal and could be taken for an edit of the
  // model.
  bufferJournalClear(m->buffer);
  // The step wants to take "!" out of a buffer that is now empty. Its failure must also discard
  // the older "hello" step, which no longer fits the text either.
  editUndo(m);
  EXPECT_EQ(cmdStackCount(m->undo), 0);
  editUndo(m);
  EXPECT_EQ(text(m), "");
  editDestroy(m);
}

TEST_F(Clocked, AppendCommitsTheOpenGroupFirst) {
  TextAreaModel *m = model("");
  editType(m, "ab", 2);
  editAppendText(m, "XY", 2);
  // Removes "ab" alone: the typing was committed before the append, and the appended text is not
  // an undo step.
  editUndo(m);
  EXPECT_EQ(text(m), "XY");
  editDestroy(m);
}

TEST_F(Clocked, ReadOnlyIgnoresEditsButCutStillCopies) {
  TextAreaModel *m = model("hello");
  editSetReadOnly(m, 1);
  editSetCaret(m, 5, 0);
  // The clipboard outlives a test, so it is emptied first; otherwise an old "hello" could hide a
  // cut that copies nothing.
  clipCopy("", 0);
  editCut(m);
  editType(m, "x", 1);
  editBackspace(m);
  editPaste(m);
  EXPECT_EQ(text(m), "hello");
  int n = 0;
  char *clip = clipPaste(&n);
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(std::string(clip, n), "hello");
  clipFree(clip);
  editDestroy(m);
}

TEST_F(Clocked, CopyJoinsSelectionsAndPasteGoesToEveryCaret) {
  TextAreaModel *m = model("one two three");
  clipCopy("untouched", 9);
  editSetCaret(m, 2, 2);
  editCopy(m);  // no selection: the clipboard stays
  int n = 0;
  char *clip = clipPaste(&n);
  EXPECT_EQ(std::string(clip, n), "untouched");
  clipFree(clip);
  // Selects "one" and "three", which the copy joins with a newline.
  setCarets(m, {{3, 0}, {13, 8}});
  editCopy(m);
  clip = clipPaste(&n);
  EXPECT_EQ(std::string(clip, n), "one\nthree");
  clipFree(clip);
  // Both carets get the whole clipboard, not one line each.
  setCarets(m, {{0, 0}, {13, 13}});
  editPaste(m);
  EXPECT_EQ(text(m), "one\nthreeone two threeone\nthree");
  editDestroy(m);
}

// The result is the length of the prefix without an unfinished UTF-8 sequence at its end. For "a"
// and the first three bytes of a four-byte character it is 1; once the fourth byte has arrived it
// is 5.
TEST(TextAreaTyped, WholeCharsTable) {
  struct {
    std::string text;
    int want;
  } cases[] = {
      {"abc", 3}, {"ab\xC3", 2}, {"ab\xC3\xA4", 4}, {"a\xF0\x9F\x98", 1}, {"a\xF0\x9F\x98\x80", 5}, {"", 0},
      {"\x80\x80", 2},  // stray continuation bytes are not a sequence to wait for
  };
  for (auto &c : cases) EXPECT_EQ(textAreaWholeChars(c.text.data(), (int)c.text.size()), c.want) << c.text;
}

}  // namespace
