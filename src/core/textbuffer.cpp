// Piece-table text buffer with its line index and edit journal.
#include "core/textbuffer.h"

#include <stdlib.h>
#include <string.h>

#include "core/grow.h"
#include "core/log.h"

// Edits text held as a sorted list of pieces pointing into two byte blocks, so an edit changes
// piece records and line starts rather than shifting the document's bytes. bufferInsert and
// bufferDelete share one path: reserve memory, split pieces at the edges of the edit, splice, move
// the later pieces, repair the line index, then rejoin neighbours and journal the edit. Pieces are
// never empty and leave no gaps, which the binary searches rely on. Undo and redo replay journal
// entries through the same two methods, then clear what that replay journalled.
static const char *kSrc = "src/core/textbuffer";

// These blocks are released with plain free, so a replacement must hand out memory that free
// accepts.
void *(*bufferJournalRealloc)(void *p, size_t bytes) = realloc;

// Capacity doubled from `first` until it holds need; 1 when the array fits.
template <typename T>
static int grow_to(T **items, uint32_t *capacity, uint64_t need, uint32_t first,
                   void *(*alloc)(void *, size_t) = nullptr) {
  if (!alloc) return need <= 0xFFFFFFFFull && growArray(items, capacity, (size_t)need, first);
  if (need <= *capacity) return 1;
  // Doubling in 64 bits cannot wrap: capacity 64 with need 65 gives 128, and a result beyond 32
  // bits is refused below.
  uint64_t cap = *capacity ? *capacity : first;
  while (cap < need) cap *= 2;
  if (cap > 0xFFFFFFFFull || cap * sizeof(T) > (uint64_t)SIZE_MAX) return 0;
  T *p = (T *)alloc(*items, (size_t)cap * sizeof(T));
  if (!p) return 0;
  *items = p;
  *capacity = (uint32_t)cap;
  return 1;
}

static int bufferEnsurePieces(TextBuffer *b, uint64_t need) {
  if (grow_to(&b->pieces, &b->pieceCapacity, need, 16)) return 1;
  KVT_LOG(LOG_ERROR, kSrc, "buffer: piece table out of memory");
  return 0;
}

static int bufferEnsureAdd(TextBuffer *b, uint64_t need) {
  if (grow_to(&b->add, &b->addCapacity, need, 256)) return 1;
  KVT_LOG(LOG_ERROR, kSrc, "buffer: edit buffer out of memory");
  return 0;
}

static int bufferEnsureLineStarts(TextBuffer *b, uint64_t need) {
  uint32_t oldBlocks = b->lineDeltaCapacity;
  // Deltas are sized from lineCapacity, not need, so each slot has a block: 64 slots give (64 >>
  // 10) + 1 = 1. If only this second growth fails, the next call tries it again.
  if (grow_to(&b->lineStarts, &b->lineCapacity, need, 64) &&
      grow_to(&b->lineDelta, &b->lineDeltaCapacity, (uint64_t)(b->lineCapacity >> BUFFER_LINE_BLOCK_BITS) + 1, 1)) {
    memset(b->lineDelta + oldBlocks, 0, sizeof(uint32_t) * (b->lineDeltaCapacity - oldBlocks));
    return 1;
  }
  KVT_LOG(LOG_ERROR, kSrc, "buffer: line index out of memory");
  return 0;
}

// Folds the block deltas from the block holding line `from` on into the stored starts.
static void lines_settle(TextBuffer *b, uint32_t from) {
  // The whole block is settled, including its lines before `from`, because one delta covers all of
  // them.
  uint32_t k0 = from >> BUFFER_LINE_BLOCK_BITS;
  for (uint32_t k = k0; (k << BUFFER_LINE_BLOCK_BITS) < b->lineCount; k++) {
    uint32_t d = b->lineDelta[k];
    if (!d) continue;
    uint32_t end = ((k + 1) << BUFFER_LINE_BLOCK_BITS) < b->lineCount ? (k + 1) << BUFFER_LINE_BLOCK_BITS : b->lineCount;
    for (uint32_t i = k << BUFFER_LINE_BLOCK_BITS; i < end; i++) b->lineStarts[i] += d;
    // Blocks past lineCount hold 0 too, so lines added there later start without a stale shift.
    b->lineDelta[k] = 0;
  }
}

// Adds d (modulo 2^32) to every start from line `from` on: the rest of its block, then block deltas.
static void lines_shift(TextBuffer *b, uint32_t from, uint32_t d) {
  if (from >= b->lineCount) return;
  uint32_t k = from >> BUFFER_LINE_BLOCK_BITS;
  uint32_t end = ((k + 1) << BUFFER_LINE_BLOCK_BITS) < b->lineCount ? (k + 1) << BUFFER_LINE_BLOCK_BITS : b->lineCount;
  for (uint32_t i = from; i < end; i++) b->lineStarts[i] += d;
  // With 3000 lines and from = 1500, starts 1500 to 2047 change one by one, then lineDelta[2]
  // alone covers the rest.
  for (k++; (k << BUFFER_LINE_BLOCK_BITS) < b->lineCount; k++) b->lineDelta[k] += d;
}

// Index of the first line start greater than p.
static uint32_t line_after(const TextBuffer *b, uint32_t p) {
  // Compares real starts, since stored ones may be out of order while deltas are pending. Gives
  // lineCount when no start is greater.
  uint32_t lo = 0, hi = b->lineCount;
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (bufferLineStart(b, mid) <= p) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

void bufferJournalClear(TextBuffer *b) {
  if (!b) return;
  for (uint32_t i = 0; i < b->journalCount; i++) {
    free(b->journal[i].removed);
    free(b->journal[i].inserted);
  }
  // The array keeps its capacity for later entries; bufferFree releases it.
  b->journalCount = 0;
}

int bufferReset(TextBuffer *b) {
  if (!b) return 0;
  free(b->loaded);
  free(b->add);
  free(b->pieces);
  free(b->lineStarts);
  free(b->lineDelta);
  b->loaded = b->add = nullptr;
  b->pieces = nullptr;
  b->lineStarts = b->lineDelta = nullptr;
  b->loadedLength = b->addUsed = b->addCapacity = 0;
  b->pieceCount = b->pieceCapacity = 0;
  b->lineCount = b->lineCapacity = b->lineDeltaCapacity = 0;
  bufferJournalClear(b);
  b->length = 0;
  // Even an empty text has one line, starting at 0. On failure lineCount stays 0, which
  // bufferLineOf checks for.
  if (!bufferEnsureLineStarts(b, 1)) return 0;
  b->lineStarts[0] = 0;
  b->lineCount = 1;
  return 1;
}

TextBuffer *bufferCreate(void) {
  // Must be zero-filled, because bufferReset frees the pointers it finds.
  TextBuffer *b = (TextBuffer *)calloc(1, sizeof(TextBuffer));
  if (!b) {
    KVT_LOG(LOG_ERROR, kSrc, "buffer: out of memory");
    return nullptr;
  }
  if (!bufferReset(b)) {
    free(b);
    return nullptr;
  }
  return b;
}

void bufferFree(TextBuffer *b) {
  if (!b) return;
  bufferJournalClear(b);
  free(b->journal);
  free(b->lineStarts);
  free(b->lineDelta);
  free(b->pieces);
  free(b->add);
  free(b->loaded);
  free(b);
}

static uint32_t count_newlines(const char *t, uint32_t n) {
  uint32_t c = 0;
  // After a newline in the last byte p equals e, and memchr over 0 bytes gives null and ends the
  // loop.
  for (const char *p = t, *e = t + n; (p = (const char *)memchr(p, '\n', (size_t)(e - p))) != nullptr; p++) c++;
  return c;
}

void bufferSetText(TextBuffer *b, const char *text, uint32_t length) {
  if (!b || !bufferReset(b)) return;
  if (!text || length == 0) {
    b->version++;
    return;
  }
  uint32_t lines = count_newlines(text, length);
  char *copy = (char *)malloc(length);
  if (!copy) {
    KVT_LOG(LOG_ERROR, kSrc, "buffer: text out of memory");
    return;
  }
  if (!bufferEnsurePieces(b, 1) || !bufferEnsureLineStarts(b, (uint64_t)lines + 1)) {
    free(copy);
    return;
  }
  memcpy(copy, text, length);
  b->loaded = copy;
  b->loadedLength = length;
  b->pieces[0] = TextPiece{0, 0, length, 0};
  b->pieceCount = 1;
  b->length = length;
  // bufferReset has set start 0. For "a\nbc\n" the loop adds 2 and 5, so a final newline opens an
  // empty last line.
  uint32_t k = 1;
  for (uint32_t i = 0; i < length; i++)
    if (text[i] == '\n') b->lineStarts[k++] = i + 1;
  b->lineCount = k;
  b->version++;
}

// ---- Lookups

static uint32_t piece_at(const TextBuffer *b, uint32_t p) {
  // With starts 0, 3, 9 and p = 5 the search stops at 2 and gives piece 1. Callers check p against
  // the length first, so the table is not empty.
  uint32_t lo = 0, hi = b->pieceCount;  // first start > p
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (b->pieces[mid].start <= p) lo = mid + 1;
    else hi = mid;
  }
  return lo ? lo - 1 : 0;
}

static uint32_t first_piece_from(const TextBuffer *b, uint32_t p) {
  // Gives the piece beginning at a position just split, or pieceCount at the end of the text, so
  // an insert there appends.
  uint32_t lo = 0, hi = b->pieceCount;  // first start >= p
  while (lo < hi) {
    uint32_t mid = lo + (hi - lo) / 2;
    if (b->pieces[mid].start < p) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

static const char *piece_bytes(const TextBuffer *b, const TextPiece &pc) {
  // Pieces keep offsets, not pointers, because the add buffer can move when it grows.
  return (pc.source ? b->add : b->loaded) + pc.offset;
}

unsigned char bufferByteAt(const TextBuffer *b, uint32_t offset) {
  if (!b || offset >= b->length) return 0;
  const TextPiece &pc = b->pieces[piece_at(b, offset)];
  return (unsigned char)piece_bytes(b, pc)[offset - pc.start];
}

uint32_t bufferCopy(const TextBuffer *b, uint32_t start, uint32_t count, char *out) {
  if (!b || !out || start >= b->length) return 0;
  if (count > b->length - start) count = b->length - start;
  uint32_t done = 0;
  for (uint32_t i = piece_at(b, start); done < count && i < b->pieceCount; i++) {
    const TextPiece &pc = b->pieces[i];
    // Can be nonzero only in the first piece. With pieces at 0 (3 bytes) and 3 (4 bytes), start 2
    // and count 4 take 1 byte from the first, then 3 from the second.
    uint32_t from = start + done - pc.start;
    uint32_t n = pc.length - from;
    if (n > count - done) n = count - done;
    memcpy(out + done, piece_bytes(b, pc) + from, n);
    done += n;
  }
  return done;
}

uint32_t bufferDecodeAt(const TextBuffer *b, uint32_t offset) {
  if (!b || offset >= b->length) return 0;
  unsigned char s[4];
  // A sequence may straddle pieces, so its bytes are gathered first; n is below 4 near the end of
  // the text.
  uint32_t n = bufferCopy(b, offset, 4, (char *)s);
  unsigned char c = s[0];
  uint32_t k = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
  if (k == 1 || k == 0 || k > n) return c;
  for (uint32_t i = 1; i < k; i++)
    if ((s[i] & 0xC0) != 0x80) return c;
  // The lead byte gives its low 5, 4 or 3 bits and each later byte adds 6: E2 82 AC goes 0x2,
  // 0x82, 0x20AC.
  uint32_t cp = k == 2 ? (c & 0x1F) : k == 3 ? (c & 0x0F) : (c & 0x07);
  for (uint32_t i = 1; i < k; i++) cp = (cp << 6) | (s[i] & 0x3F);
  return cp;
}

uint32_t bufferLineOf(const TextBuffer *b, uint32_t offset) {
  if (!b || b->lineCount == 0) return 0;
  uint32_t lo = line_after(b, offset);
  return lo ? lo - 1 : 0;
}

uint32_t bufferLineEnd(const TextBuffer *b, uint32_t line) {
  if (!b) return 0;
  if (line + 1 < b->lineCount) return bufferLineStart(b, line + 1) - 1;
  return b->length;
}

// ---- Pieces

static void bufferSplitAt(TextBuffer *b, uint32_t p) {
  if (p == 0 || p >= b->length) return;
  uint32_t i = piece_at(b, p);
  // A copy, since growing the table below can move it.
  TextPiece pc = b->pieces[i];
  if (pc.start == p) return;
  if (!bufferEnsurePieces(b, (uint64_t)b->pieceCount + 1)) return;
  memmove(&b->pieces[i + 2], &b->pieces[i + 1], sizeof(TextPiece) * (b->pieceCount - i - 1));
  uint32_t left = p - pc.start;
  b->pieces[i].length = left;
  // A piece with start 10, offset 40 and length 8, split at 13, becomes (10, 40, 3) and (13, 43,
  // 5).
  b->pieces[i + 1] = TextPiece{p, pc.offset + left, pc.length - left, pc.source};
  b->pieceCount++;
}

static int continues(const TextPiece &a, const TextPiece &c) {
  return a.source == c.source && a.start + a.length == c.start && a.offset + a.length == c.offset;
}

static void fold(TextBuffer *b, uint32_t k) {  // piece k+1 into k
  b->pieces[k].length += b->pieces[k + 1].length;
  memmove(&b->pieces[k + 1], &b->pieces[k + 2], sizeof(TextPiece) * (b->pieceCount - k - 2));
  b->pieceCount--;
}

static void bufferMergeAround(TextBuffer *b, uint32_t k) {
  // The right neighbour goes first, so k still names the same piece in the second test. Text typed
  // in sequence stays one piece, as its bytes also follow each other in the add buffer.
  if (k + 1 < b->pieceCount && continues(b->pieces[k], b->pieces[k + 1])) fold(b, k);
  if (k > 0 && k < b->pieceCount && continues(b->pieces[k - 1], b->pieces[k])) fold(b, k - 1);
}

int bufferInsert(TextBuffer *b, uint32_t a, const char *t, uint32_t n) {
  if (!b || !t || n == 0 || a > b->length || (uint64_t)b->length + n > 0xFFFFFFFFull) return 0;
  uint32_t nl = count_newlines(t, n);
  // Deleted bytes stay in the add buffer, so addUsed can reach the limit while the length is still
  // small.
  if ((uint64_t)b->addUsed + n > 0xFFFFFFFFull) return 0;
  // All that the text needs is reserved before the first change, so a refusal leaves it as it was.
  // The two pieces are for the split and the new text.
  if (!bufferEnsurePieces(b, (uint64_t)b->pieceCount + 2) || !bufferEnsureAdd(b, (uint64_t)b->addUsed + n) ||
      !bufferEnsureLineStarts(b, (uint64_t)b->lineCount + nl))
    return 0;
  uint32_t u = b->addUsed;
  memcpy(b->add + u, t, n);
  b->addUsed += n;
  bufferSplitAt(b, a);
  uint32_t at = first_piece_from(b, a);
  memmove(&b->pieces[at + 1], &b->pieces[at], sizeof(TextPiece) * (b->pieceCount - at));
  b->pieces[at] = TextPiece{a, u, n, 1};
  b->pieceCount++;
  for (uint32_t i = at + 1; i < b->pieceCount; i++) b->pieces[i].start += n;
  b->length += n;
  b->version++;
  // Line starts after a move up by nl places and n bytes; the new ones fill the gap.
  uint32_t lo = line_after(b, a);
  if (nl == 0) {
    lines_shift(b, lo, n);
  } else {
    // Lines are about to change index and perhaps block, so pending deltas must be in the stored
    // values first.
    lines_settle(b, lo);
    uint32_t *ls = b->lineStarts;
    // Inserting "x\ny" at 1 in "ab\ncd": the old start 3 moves up one place and becomes 6, and the
    // newline at j = 1 gives 1 + 1 + 1 = 3.
    memmove(&ls[lo + nl], &ls[lo], sizeof(uint32_t) * (b->lineCount - lo));
    for (uint32_t i = lo + nl; i < b->lineCount + nl; i++) ls[i] += n;
    uint32_t w = lo;
    for (uint32_t j = 0; j < n && w < lo + nl; j++)
      if (t[j] == '\n') ls[w++] = a + j + 1;
    b->lineCount += nl;
  }
  bufferMergeAround(b, at);
  // If the journal runs out of memory here, the edit still stands and returns 1.
  bufferJournalRecord(b, a, 0, nullptr, n, t);
  return 1;
}

int bufferDelete(TextBuffer *b, uint32_t a, uint32_t n) {
  if (!b || a > b->length) return 0;
  if (n > b->length - a) n = b->length - a;
  if (n == 0) return 0;
  if (!bufferEnsurePieces(b, (uint64_t)b->pieceCount + 2)) return 0;
  char *copy = (char *)malloc(n);
  if (!copy) {
    KVT_LOG(LOG_ERROR, kSrc, "buffer: delete out of memory");
    return 0;
  }
  bufferCopy(b, a, n, copy);
  bufferSplitAt(b, a);
  bufferSplitAt(b, a + n);
  // Both edges are piece boundaries now, so dropping pieces i0 to i1 - 1 removes exactly n bytes.
  uint32_t i0 = first_piece_from(b, a), i1 = first_piece_from(b, a + n);
  memmove(&b->pieces[i0], &b->pieces[i1], sizeof(TextPiece) * (b->pieceCount - i1));
  b->pieceCount -= i1 - i0;
  for (uint32_t i = i0; i < b->pieceCount; i++) b->pieces[i].start -= n;
  b->length -= n;
  b->version++;
  uint32_t lo = line_after(b, a);
  // Starts in (a, a + n] follow removed newlines and go; a start at a itself stays.
  uint32_t end = lo;
  while (end < b->lineCount && bufferLineStart(b, end) <= a + n) end++;
  if (end == lo) {
    // Adding 2^32 - n subtracts n: a start of 100 with n = 5 wraps round to 95.
    lines_shift(b, lo, 0u - n);
  } else {
    lines_settle(b, lo);
    uint32_t *ls = b->lineStarts;
    memmove(&ls[lo], &ls[end], sizeof(uint32_t) * (b->lineCount - end));
    b->lineCount -= end - lo;
    for (uint32_t i = lo; i < b->lineCount; i++) ls[i] -= n;
  }
  bufferJournalRecord(b, a, n, copy, 0, nullptr);
  free(copy);
  // Deleting inserted text can bring the halves of a split piece together: (0, 0, 3) and (3, 3, 3)
  // become (0, 0, 6).
  if (i0 < b->pieceCount) bufferMergeAround(b, i0);
  else if (i0 > 0) bufferMergeAround(b, i0 - 1);
  return 1;
}

// ---- Journal

static char *dup_bytes(const char *p, uint32_t n, int *failed) {
  // Null without failed set means there was nothing to copy.
  if (!n || !p) return nullptr;
  char *c = (char *)bufferJournalRealloc(nullptr, n);
  if (!c) {
    *failed = 1;
    return nullptr;
  }
  memcpy(c, p, n);
  return c;
}

void bufferJournalRecord(TextBuffer *b, uint32_t position, uint32_t removedLength, const char *removed,
                         uint32_t insertedLength, const char *inserted) {
  if (!b) return;
  int failed = !grow_to(&b->journal, &b->journalCapacity, (uint64_t)b->journalCount + 1, 64, bufferJournalRealloc);
  char *r = nullptr, *i = nullptr;
  if (!failed) r = dup_bytes(removed, removedLength, &failed);
  if (!failed) i = dup_bytes(inserted, insertedLength, &failed);
  if (failed) {
    free(r);
    free(i);
    KVT_LOG(LOG_WARN, kSrc, "buffer: edit journal out of memory; history dropped");
    // Each position assumes the edits before it, so a journal with a gap could not be replayed.
    bufferJournalClear(b);
    b->historyDropped = 1;
    return;
  }
  b->journal[b->journalCount++] = JournalEntry{position, r ? removedLength : 0, i ? insertedLength : 0, r, i};
}

// A replayed delete must find all of its bytes, else the text no longer matches the history.
static int fits(const TextBuffer *b, uint32_t position, uint32_t n) {
  return position <= b->length && n <= b->length - position;
}

void bufferJournalReplay(BufferStep *step, int backwards) {
  if (!step || !step->buffer) return;
  TextBuffer *b = step->buffer;
  uint8_t dropped = b->historyDropped;  // journal failures while replaying lose nothing: it is cleared below
  int ok = 1;
  if (backwards) {
    // Last entry first, because each position was taken after the earlier edits. Within an entry
    // the inserted bytes leave before the removed ones return.
    for (uint32_t k = step->count; k-- > 0;) {
      const JournalEntry &e = step->entries[k];
      // fits is tested first, since bufferDelete would cut a range that is too long and still give
      // 1. After a refusal the remaining entries are still applied.
      if (e.insertedLength) ok &= fits(b, e.position, e.insertedLength) && bufferDelete(b, e.position, e.insertedLength);
      if (e.removedLength) ok &= bufferInsert(b, e.position, e.removed, e.removedLength);
    }
  } else {
    for (uint32_t k = 0; k < step->count; k++) {
      const JournalEntry &e = step->entries[k];
      if (e.removedLength) ok &= fits(b, e.position, e.removedLength) && bufferDelete(b, e.position, e.removedLength);
      if (e.insertedLength) ok &= bufferInsert(b, e.position, e.inserted, e.insertedLength);
    }
  }
  // The replay journalled its own edits; kept, they would count as new history.
  bufferJournalClear(b);
  b->historyDropped = dropped || !ok;
}

void bufferStepUndo(void *step) { bufferJournalReplay((BufferStep *)step, 1); }
void bufferStepRedo(void *step, int) { bufferJournalReplay((BufferStep *)step, 0); }

void bufferStepFree(void *p) {
  BufferStep *step = (BufferStep *)p;
  if (!step) return;
  for (uint32_t k = 0; k < step->count; k++) {
    free(step->entries[k].removed);
    free(step->entries[k].inserted);
  }
  // The step owns its entries but not the buffer, which stays.
  free(step->entries);
  free(step);
}
