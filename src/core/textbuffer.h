// Piece-table text buffer: the loaded text stays in one block, inserted bytes go to an append-only
// add buffer, and the document is the ordered pieces over both. Keeps a sorted line-start index,
// a version raised by every change and an edit journal that the text-area model turns into undo
// steps. Offsets are 32-bit byte offsets into UTF-8 text. UI thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum { BUFFER_LINE_BLOCK_BITS = 10, BUFFER_LINE_BLOCK = 1 << BUFFER_LINE_BLOCK_BITS };

struct TextPiece {
  uint32_t start, offset, length;  // document start, offset in its source, bytes
  uint8_t source;                  // 0 loaded text, 1 add buffer
};

struct JournalEntry {
  uint32_t position, removedLength, insertedLength;
  char *removed;   // heap copy, null when none
  char *inserted;  // heap copy, null when none
};

struct TextBuffer {
  char *loaded;
  uint32_t loadedLength;
  char *add;
  uint32_t addUsed, addCapacity;
  TextPiece *pieces;
  uint32_t pieceCount, pieceCapacity;
  uint32_t length;
  uint64_t version;
  uint32_t *lineStarts;     // stored starts; the real start adds its block's delta (bufferLineStart)
  uint32_t lineCount, lineCapacity;
  uint32_t *lineDelta;      // per block of BUFFER_LINE_BLOCK starts, added modulo 2^32
  uint32_t lineDeltaCapacity;
  JournalEntry *journal;
  uint32_t journalCount, journalCapacity;
  uint8_t historyDropped;  // set when the journal lost entries or a replay failed; the model clears it
};

// Undo-step payload: the entries of one edit group, owned.
struct BufferStep {
  TextBuffer *buffer;
  JournalEntry *entries;
  uint32_t count;
};

TextBuffer *bufferCreate(void);    // empty, one line, version 0; null when out of memory (logged)
int bufferReset(TextBuffer *b);    // 1; 0 when the line index cannot be allocated. Version kept.
void bufferSetText(TextBuffer *b, const char *text, uint32_t length);  // reset, load, version + 1; not journalled
// 1 when inserted; 0 (buffer unchanged) for a position past the end, no bytes, overflow or no memory.
int bufferInsert(TextBuffer *b, uint32_t position, const char *bytes, uint32_t count);
// 1 when something was deleted; the count is cut at the end; 0 when nothing changed.
int bufferDelete(TextBuffer *b, uint32_t position, uint32_t count);
// Appends one entry with copies; out of memory empties the journal and sets historyDropped (logged).
void bufferJournalRecord(TextBuffer *b, uint32_t position, uint32_t removedLength, const char *removed,
                         uint32_t insertedLength, const char *inserted);
void bufferJournalClear(TextBuffer *b);  // frees every entry's copies; count 0
void bufferFree(TextBuffer *b);          // everything and the record; null ignored

// Allocator of the journal (its array and copies); tests replace it to fail on purpose.
extern void *(*bufferJournalRealloc)(void *p, size_t bytes);

// ---- Reading
// Start of line i (0 <= i < lineCount). An edit that adds or removes no newline shifts the later
// starts of its block and the deltas of the later blocks only.
inline uint32_t bufferLineStart(const TextBuffer *b, uint32_t i) {
  return b->lineStarts[i] + b->lineDelta[i >> BUFFER_LINE_BLOCK_BITS];
}
uint32_t bufferLineOf(const TextBuffer *b, uint32_t offset);  // last line start <= offset
uint32_t bufferLineEnd(const TextBuffer *b, uint32_t line);   // before its newline, or the length
unsigned char bufferByteAt(const TextBuffer *b, uint32_t offset);  // 0 past the end
// Copies [start, start + count) cut at the end into out (no terminator); the bytes copied.
uint32_t bufferCopy(const TextBuffer *b, uint32_t start, uint32_t count, char *out);
// Code point of the sequence at offset; a malformed or cut sequence gives its lead byte; 0 at the end.
uint32_t bufferDecodeAt(const TextBuffer *b, uint32_t offset);

// ---- Undo steps (CmdStack callbacks taking a BufferStep)
// Replays the entries (backwards: undo); empties the journal after. A refused edit sets historyDropped.
void bufferJournalReplay(BufferStep *step, int backwards);
void bufferStepUndo(void *step);
void bufferStepRedo(void *step, int index);
void bufferStepFree(void *step);
