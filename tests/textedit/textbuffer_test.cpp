/*
 * Runs edits on a piece-based text buffer and checks both the resulting text and the buffer's own
 * counters. Helpers flatten the buffer to a string and list its line starts, so a state can be
 * compared with fixed values or with a std::string given the same edits. Edits are recorded in the
 * buffer's journal; the replay tests move that journal into a BufferStep, clear the buffer's own
 * fields and then undo and redo from the step. The out-of-memory test swaps the global realloc
 * hook, which has to be put back before another test runs.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <random>
#include <string>
#include <vector>

#include "core/textbuffer.h"

namespace {

std::string textOf(const TextBuffer *b) {
  std::string s(b->length, '\0');
  bufferCopy(b, 0, b->length, s.data());
  return s;
}

std::vector<uint32_t> linesOf(const TextBuffer *b) {
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < b->lineCount; i++) v.push_back(bufferLineStart(b, i));
  return v;
}

std::vector<uint32_t> expectedLines(const std::string &s) {
  std::vector<uint32_t> v{0};
  for (size_t i = 0; i < s.size(); i++)
    if (s[i] == '\n') v.push_back((uint32_t)i + 1);
  return v;
}

// Pieces sorted, contiguous, non-empty, summing to the length.
void expectPiecesSound(const TextBuffer *b) {
  // End of the pieces seen so far; a gap, an overlap or a wrong order makes the next start differ
  // from it. A failed ASSERT returns from this helper only, so the calling test goes on.
  uint32_t at = 0;
  for (uint32_t i = 0; i < b->pieceCount; i++) {
    ASSERT_EQ(b->pieces[i].start, at) << "piece " << i;
    ASSERT_GT(b->pieces[i].length, 0u) << "piece " << i;
    at += b->pieces[i].length;
  }
  ASSERT_EQ(at, b->length);
}

struct Op {
  char kind;  // 'i' insert, 'd' delete
  uint32_t pos;
  const char *text;  // insert
  uint32_t count;    // delete
};

// The last three fields are counters expected after the load and the edits. A load raises the
// version but records nothing; an edit that changes the text adds one to both, so "hello" with two
// edits ends at version 3 and journal 2.
struct BufferCase {
  const char *name;
  const char *load;  // null: a new buffer
  std::vector<Op> ops;
  const char *want;
  std::vector<uint32_t> lines;
  uint32_t pieces;
  uint64_t version;
  uint32_t journal;
};

TEST(TextBuffer, EditTable) {
  // Inserting x at 1 of "ab" splits it into a, x, b; y at 2 then lengthens the x piece, so the
  // count stays 3. Deleting three bytes at 1 from "ab\ncd\nef" leaves "a" and "d\nef", two pieces.
  const BufferCase cases[] = {
      {"new buffer", nullptr, {}, "", {0}, 0, 0, 0},
      {"loading nothing raises the version", "", {}, "", {0}, 0, 1, 0},
      {"line starts of a, b with newlines", "a\nb\n", {}, "a\nb\n", {0, 2, 4}, 1, 1, 0},
      {"insert at the end appends", "ab", {{'i', 2, "c", 0}}, "abc", {0}, 2, 2, 1},
      {"insert past the end does nothing", "ab", {{'i', 3, "c", 0}}, "ab", {0}, 1, 1, 0},
      {"contiguous inserts merge into one piece", "ab", {{'i', 1, "x", 0}, {'i', 2, "y", 0}}, "axyb", {0}, 3, 3, 2},
      {"insert with newlines", "ab\ncd", {{'i', 1, "\n\n", 0}}, "a\n\nb\ncd", {0, 2, 3, 5}, 3, 2, 1},
      {"delete across a newline", "ab\ncd\nef", {{'d', 1, nullptr, 3}}, "ad\nef", {0, 3}, 2, 2, 1},
      {"delete more than remains", "ab\ncd", {{'d', 1, nullptr, 100}}, "a", {0}, 1, 2, 1},
      {"delete at the end does nothing", "ab", {{'d', 2, nullptr, 1}}, "ab", {0}, 1, 1, 0},
      {"insert then delete", "hello", {{'i', 5, " world", 0}, {'d', 0, nullptr, 6}}, "world", {0}, 1, 3, 2},
  };
  for (const BufferCase &c : cases) {
    TextBuffer *b = bufferCreate();
    ASSERT_NE(b, nullptr);
    // A null load leaves the new buffer at version 0, while an empty string still goes through
    // bufferSetText and gives version 1.
    if (c.load) bufferSetText(b, c.load, (uint32_t)strlen(c.load));
    for (const Op &op : c.ops) {
      if (op.kind == 'i') bufferInsert(b, op.pos, op.text, (uint32_t)strlen(op.text));
      else bufferDelete(b, op.pos, op.count);
    }
    EXPECT_EQ(textOf(b), c.want) << c.name;
    EXPECT_EQ(linesOf(b), c.lines) << c.name;
    EXPECT_EQ(b->pieceCount, c.pieces) << c.name;
    EXPECT_EQ(b->version, c.version) << c.name;
    EXPECT_EQ(b->journalCount, c.journal) << c.name;
    expectPiecesSound(b);
    bufferFree(b);
  }
}

TEST(TextBuffer, DecodeAtTable) {
  // Valid sequences join the payload bits of their bytes: E2 82 AC gives 2, 02 and 2C, together
  // 0x20AC. Broken ones fall back to the single byte at the offset.
  struct {
    const char *text;
    uint32_t offset, want;
  } cases[] = {
      {"a", 0, 'a'},
      {"\xC3\xA4", 0, 0xE4},
      {"\xE2\x82\xAC", 0, 0x20AC},
      {"\xF0\x9F\x98\x80", 0, 0x1F600},
      {"\xC3\xA4", 1, 0xA4},      // a continuation byte as lead gives itself
      {"\xF8\x80", 0, 0xF8},      // no such lead
      {"\xE2\x82", 0, 0xE2},      // cut short by the end
      {"\xE2x\xAC", 0, 0xE2},     // wrong continuation
      {"ab", 2, 0},               // at the end
  };
  for (auto &c : cases) {
    TextBuffer *b = bufferCreate();
    bufferSetText(b, c.text, (uint32_t)strlen(c.text));
    EXPECT_EQ(bufferDecodeAt(b, c.offset), c.want) << c.text << " @" << c.offset;
    bufferFree(b);
  }
}

// Random edits against a string; every journal replayed back and forth restores both texts.
// The long text spans several blocks of the line index.
class RandomEdits : public ::testing::TestWithParam<int> {};

TEST_P(RandomEdits, AgreeWithAStringAndReplay) {
  // The fixed seed repeats the same edits on each run, so a failing round can be reproduced.
  std::mt19937 rng(24);
  TextBuffer *b = bufferCreate();
  std::string model = "first line\nsecond \xC3\xA4 line\nthird\n";
  for (int i = 0; i < GetParam(); i++) model += "line " + std::to_string(i) + "\n";
  bufferSetText(b, model.data(), (uint32_t)model.size());
  const char *pieces[] = {"x", "\n", "\xC3\xA4\xC3\xB6", "word ", "two\nlines\n", ""};
  for (int round = 0; round < 300; round++) {
    std::string before = model;
    int edits = 1 + (int)(rng() % 4);
    for (int e = 0; e < edits; e++) {
      // The + 1 lets an edit land at the very end. A position beyond the size would make the
      // string's insert and erase throw.
      uint32_t pos = (uint32_t)(rng() % (model.size() + 1));
      if (rng() % 2) {
        const char *t = pieces[rng() % 6];
        bufferInsert(b, pos, t, (uint32_t)strlen(t));
        model.insert(pos, t);
      } else {
        uint32_t n = (uint32_t)(rng() % 7);
        bufferDelete(b, pos, n);
        model.erase(pos, n);
      }
    }
    ASSERT_EQ(textOf(b), model) << "round " << round;
    ASSERT_EQ(linesOf(b), expectedLines(model)) << "round " << round;
    expectPiecesSound(b);
    if (round % 3 == 0) {  // undo then redo the round's edits
      // The step takes the journal block; the buffer's pointer and counts are cleared below so
      // that both don't hold the same block.
      BufferStep *step = (BufferStep *)malloc(sizeof(BufferStep));
      *step = BufferStep{b, b->journal, b->journalCount};
      b->journal = nullptr;
      b->journalCount = b->journalCapacity = 0;
      bufferStepUndo(step);
      ASSERT_EQ(textOf(b), before) << "undo of round " << round;
      ASSERT_EQ(linesOf(b), expectedLines(before));
      EXPECT_EQ(b->journalCount, 0u);
      bufferStepRedo(step, 0);
      ASSERT_EQ(textOf(b), model) << "redo of round " << round;
      EXPECT_EQ(b->journalCount, 0u);
      EXPECT_EQ(b->historyDropped, 0);
      bufferStepFree(step);
    } else {
      // Without this the next journal would span several rounds, and undoing it would go back past
      // that round's `before`.
      bufferJournalClear(b);
    }
  }
  bufferFree(b);
}

INSTANTIATE_TEST_SUITE_P(TextBuffer, RandomEdits, ::testing::Values(0, 3000));

int gFailAfter = -1;  // allocations of the journal left before they fail; -1 never
// Counts down the calls that may succeed: from 2, two calls pass and the third fails, as do later
// ones, because the counter stays at 0.
void *failingRealloc(void *p, size_t n) {
  if (gFailAfter == 0) return nullptr;
  if (gFailAfter > 0) gFailAfter--;
  return realloc(p, n);
}

TEST(TextBuffer, JournalOutOfMemoryDropsHistoryButKeepsTheEdit) {
  TextBuffer *b = bufferCreate();
  bufferSetText(b, "abc", 3);
  bufferInsert(b, 3, "d", 1);
  ASSERT_EQ(b->journalCount, 1u);
  // Swapped in after the insert was recorded, so the failure meets a journal with an entry in it.
  // That entry is dropped too: it places "d" at offset 3, which is no longer true after the
  // unrecorded delete.
  bufferJournalRealloc = failingRealloc;
  gFailAfter = 0;
  bufferDelete(b, 0, 1);
  bufferJournalRealloc = realloc;
  gFailAfter = -1;
  EXPECT_EQ(textOf(b), "bcd");
  EXPECT_EQ(b->journalCount, 0u);
  EXPECT_EQ(b->historyDropped, 1);
  bufferFree(b);
}

TEST(TextBuffer, ReplayOverChangedTextReportsTheFailure) {
  TextBuffer *b = bufferCreate();
  bufferInsert(b, 0, "hello", 5);
  BufferStep *step = (BufferStep *)malloc(sizeof(BufferStep));
  *step = BufferStep{b, b->journal, b->journalCount};
  b->journal = nullptr;
  b->journalCount = b->journalCapacity = 0;
  bufferDelete(b, 0, 3);  // the text no longer holds what the step inserted
  bufferJournalClear(b);
  // The step looks for "hello" at 0 but only "lo" is left, and the mismatch shows up as
  // historyDropped.
  bufferStepUndo(step);
  EXPECT_EQ(b->historyDropped, 1);
  bufferStepFree(step);
  bufferFree(b);
}

}  // namespace
