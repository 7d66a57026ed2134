// Text-area model: carets, edit groups and the one edit path.
#include "controls/textarea_model.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "controls/control.h"
#include "core/grow.h"
#include "core/log.h"
#include "core/string_util.h"
#include "ui/context_internal.h"
#include "ui/theme.h"

// Holds the state and commands of a text editor: carets, selections, undo groups, text geometry
// and scrolling. Editing commands build one EditSpan per caret, selection or line and pass them to
// editApply, which changes the buffer, places the new carets and records undo. Edits of one kind
// that follow closely share an open group; editCommitGroup turns its journal into one undo step,
// and undo, redo and the caret-moving commands close it first. Rows, hit tests and scrolling go
// through the layout and are measured from the view top, kept as topLine, topRow and pixelOffset.
// Carets are byte offsets, sorted and merged by editNormalizeCarets.
static const char *kSrc = "src/controls/textarea_model";

static int64_t now_ns(void) { return (int64_t)contextClockNs(); }

// Ends the process when memory runs out, so callers use the table without a check. Growing can
// move the array: take references into carets or spans after the call, not before.
template <typename T>
static void grow_or_die(T **items, uint32_t *capacity, uint64_t need, const char *func, const char *message) {
  if (growArray(items, capacity, (size_t)need, 8)) return;
  logWrite(LOG_ERROR, kSrc, __LINE__, func, "%s", message);
  exit(1);
}

static void ensure_carets(TextAreaModel *m, uint64_t n) {
  grow_or_die(&m->carets, &m->caretCapacity, n, "editEnsureCarets", "edit: caret table out of memory");
}
static void ensure_spans(TextAreaModel *m, uint64_t n) {
  grow_or_die(&m->spans, &m->spanCapacity, n, "editEnsureSpans", "edit: span table out of memory");
}

static uint32_t text_length(const TextAreaModel *m) { return m && m->buffer ? m->buffer->length : 0; }
// A selection covers the bytes from cmin up to but not including cmax; head may be either end, and
// equal ends are a plain caret.
static uint32_t cmin(const Caret &c) { return c.head < c.anchor ? c.head : c.anchor; }
static uint32_t cmax(const Caret &c) { return c.head > c.anchor ? c.head : c.anchor; }

// ---- Life cycle ------------------------------------------------------------------------------

TextAreaModel *editCreate(Font *font) {
  TextAreaModel *m = (TextAreaModel *)calloc(1, sizeof(TextAreaModel));
  if (!m) return nullptr;
  m->font = font;
  m->buffer = bufferCreate();
  m->undo = cmdStackCreate();
  m->layout = m->buffer ? layoutCreate(m->buffer, font) : nullptr;
  if (!m->buffer || !m->undo || !m->layout) {
    editDestroy(m);
    return nullptr;
  }
  ensure_carets(m, 8);
  m->carets[0] = Caret{0, 0, 0, 0};
  m->caretCount = 1;
  m->caretTime = now_ns();
  return m;
}

void editDestroy(TextAreaModel *m) {
  if (!m) return;
  free(m->carets);
  free(m->spans);
  free(m->measure);
  layoutFree(m->layout);
  bufferFree(m->buffer);
  cmdStackDestroy(m->undo);
  free(m);
}

// Drops the open group and the whole undo history (the text no longer matches the recorded steps).
static void drop_history(TextAreaModel *m) {
  m->groupOpen = 0;
  m->groupKind = 0;
  bufferJournalClear(m->buffer);
  cmdStackClear(m->undo);
  m->buffer->historyDropped = 0;
}

int editCheckHistory(TextAreaModel *m) {
  if (!m || !m->buffer || !m->buffer->historyDropped) return 0;
  drop_history(m);
  return 1;
}

void editSetText(TextAreaModel *m, const char *text, uint32_t length) {
  if (!m) return;
  // Closes the open group first, so that no later edit joins a group whose journal is gone; the
  // step it pushes is cleared with the rest, since its offsets belong to the old text.
  editCommitGroup(m);
  bufferSetText(m->buffer, text, length);
  bufferJournalClear(m->buffer);
  cmdStackClear(m->undo);
  if (m->buffer) m->buffer->historyDropped = 0;
  ensure_carets(m, 1);
  m->carets[0] = Caret{0, 0, 0, 0};
  m->caretCount = 1;
  m->primary = 0;
  m->topLine = m->topRow = 0;
  m->pixelOffset = 0;
  m->caretTime = now_ns();
}

// The caller owns the returned block and frees it. One extra byte holds a closing zero that
// outLength does not count; on failure the result is null and the length 0.
char *editGetText(TextAreaModel *m, uint32_t *outLength) {
  if (outLength) *outLength = 0;
  if (!m) return nullptr;
  uint32_t n = text_length(m);
  char *s = (char *)malloc((size_t)n + 1);
  if (!s) return nullptr;
  uint32_t got = m->buffer ? bufferCopy(m->buffer, 0, n, s) : 0;
  s[got] = 0;
  if (outLength) *outLength = got;
  return s;
}

void editAppendText(TextAreaModel *m, const char *bytes, uint32_t count) {
  if (!m || !bytes || !count || !m->buffer) return;
  // The open group takes its journal entries with it here; the clear below then throws away just
  // the entry of the append, which therefore gets no undo step.
  editCommitGroup(m);
  bufferInsert(m->buffer, m->buffer->length, bytes, count);
  bufferJournalClear(m->buffer);
  m->buffer->historyDropped = 0;
}

void editGotoLine(TextAreaModel *m, uint32_t line) {
  if (!m || !m->buffer || line == 0) return;
  uint32_t i = line - 1 < m->buffer->lineCount - 1 ? line - 1 : m->buffer->lineCount - 1;
  uint32_t at = bufferLineStart(m->buffer, i);
  editSetCaret(m, at, at);
  editScrollToCaret(m);
}

void editSetFont(TextAreaModel *m, Font *font) {
  if (!m || !font) return;
  m->font = font;
  layoutSetFont(m->layout, font);
  // pixelOffset is a part of the old row height and may exceed the new one.
  m->pixelOffset = 0;
}

void editSetSpans(TextAreaModel *m, const StyleSpan *spans, uint32_t count) {
  if (m) layoutSetSpans(m->layout, spans, count);
}
void editSetReadOnly(TextAreaModel *m, int on) { if (m) m->readOnly = on ? 1 : 0; }
void editSetLineNumbers(TextAreaModel *m, int on) { if (m) m->lineNumbers = on ? 1 : 0; }
void editSetFollowEnd(TextAreaModel *m, int on) { if (m) m->followEnd = on ? 1 : 0; }
void editSetIndentWidth(TextAreaModel *m, int width) { if (m) m->indentWidth = width < 0 ? 0 : (uint32_t)width; }
uint64_t editVersion(TextAreaModel *m) { return m && m->buffer ? m->buffer->version : 0; }
uint32_t editLineCount(TextAreaModel *m) { return m && m->buffer ? m->buffer->lineCount : 0; }
uint32_t editTextAreaId(const TextAreaModel *m) { return contextIdFromPointer(m); }
int editHasFocus(Context *ctx, TextAreaModel *m) {
  return ctx && m && ctx->focusId == editTextAreaId(m);
}

// ---- Characters ------------------------------------------------------------------------------

static int is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Clamps p to the text, then steps back over continuation bytes, so a caret placed through it does
// not split a character.
uint32_t editCharStart(TextAreaModel *m, uint32_t p) {
  if (!m || !m->buffer) return 0;
  if (p > m->buffer->length) p = m->buffer->length;
  while (p > 0 && is_cont(bufferByteAt(m->buffer, p))) p--;
  return p;
}

uint32_t editPrevChar(TextAreaModel *m, uint32_t p) {
  if (!m || !m->buffer) return 0;
  int64_t q = p < m->buffer->length ? p : m->buffer->length;
  if (q <= 0) return 0;
  int64_t floor4 = q - 4 > 0 ? q - 4 : 0;  // signed: below offset 4 the search stops at 0
  // Looks back at most three bytes for a lead byte and otherwise takes the fourth: from 10, bytes
  // 9, 8 and 7 are tested and 6 is the fallback. Thus invalid bytes still let the caret move on.
  for (int64_t c = q - 1; c >= q - 3 && c > floor4; c--)
    if (!is_cont(bufferByteAt(m->buffer, (uint32_t)c))) return (uint32_t)c;
  return (uint32_t)floor4;
}

// Length told by the lead byte. A stray continuation byte or an invalid lead counts as 1, so
// editNextChar moves forward each time.
static uint32_t seq_len(unsigned char c) {
  return c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
}

uint32_t editNextChar(TextAreaModel *m, uint32_t p) {
  uint32_t n = text_length(m);
  if (p >= n) return n;
  uint32_t k = seq_len(bufferByteAt(m->buffer, p));
  return k > n - p ? n : p + k;
}

int editIsWordChar(uint32_t c) {
  return c >= 128 || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// ---- Carets ----------------------------------------------------------------------------------

static Caret place(TextAreaModel *m, uint32_t head, uint32_t anchor) {
  return Caret{editCharStart(m, head), editCharStart(m, anchor), 0, 0};
}

void editSetCaret(TextAreaModel *m, uint32_t head, uint32_t anchor) {
  if (!m) return;
  editCommitGroup(m);
  ensure_carets(m, 8);
  m->carets[0] = place(m, head, anchor);
  m->caretCount = 1;
  m->primary = 0;
  m->caretTime = now_ns();
}

void editAddCaret(TextAreaModel *m, uint32_t head, uint32_t anchor) {
  if (!m) return;
  editCommitGroup(m);
  ensure_carets(m, (uint64_t)m->caretCount + 1);
  m->carets[m->caretCount++] = place(m, head, anchor);
  editNormalizeCarets(m);
  m->caretTime = now_ns();
}

void editNormalizeCarets(TextAreaModel *m) {
  if (!m || m->caretCount == 0) return;
  Caret *c = m->carets;
  uint32_t n = m->caretCount;
  uint32_t pi = m->primary < n ? m->primary : 0;
  // Sorting and merging change the indexes, so the primary caret is remembered by its start offset
  // and found again at the end.
  uint32_t p = cmin(c[pi]);
  for (uint32_t i = 0; i < n; i++) {
    c[i].head = editCharStart(m, c[i].head);
    c[i].anchor = editCharStart(m, c[i].anchor);
  }
  for (uint32_t i = 1; i < n; i++) {
    Caret v = c[i];
    uint32_t j = i;
    while (j > 0 && (cmin(c[j - 1]) > cmin(v) || (cmin(c[j - 1]) == cmin(v) && cmax(c[j - 1]) > cmax(v)))) {
      c[j] = c[j - 1];
      j--;
    }
    c[j] = v;
  }
  uint32_t kept = 1;
  for (uint32_t i = 1; i < n; i++) {
    Caret &last = c[kept - 1];
    uint32_t lo = cmin(c[i]), hi = cmax(c[i]);
    // Overlapping and identical entries merge; selections that merely touch stay apart. So 2-6 and
    // 4-9 become anchor 2, head 9, while 2-4 and 4-6 remain two. An entry contained in the last
    // one vanishes and leaves that one's direction alone.
    if (lo < cmax(last) || (lo == cmin(last) && hi == cmax(last))) {
      if (hi > cmax(last)) {  // the union of both selections, head at its far end
        uint32_t from = cmin(last);
        last.anchor = from;
        last.head = hi;
        last.hasPreferredX = 0;
      }
      continue;
    }
    c[kept++] = c[i];
  }
  m->caretCount = kept;
  m->primary = 0;
  for (uint32_t i = 0; i < kept; i++)
    if (cmin(c[i]) <= p && p <= cmax(c[i])) {
      m->primary = i;
      break;
    }
}

// ---- Groups and the edit path ----------------------------------------------------------------

void editCommitGroup(TextAreaModel *m) {
  if (!m || !m->groupOpen) return;
  m->groupOpen = 0;
  m->groupKind = 0;
  TextBuffer *b = m->buffer;
  if (editCheckHistory(m)) return;  // the group's edits were not all recorded
  JournalEntry *entries = b->journal;
  uint32_t count = b->journalCount;
  // The step takes over the journal array, so the buffer must let go of it; otherwise the next
  // clear or edit would touch entries the undo step holds.
  b->journal = nullptr;
  b->journalCount = b->journalCapacity = 0;
  if (count == 0) {
    free(entries);
    return;
  }
  BufferStep *step = (BufferStep *)malloc(sizeof(BufferStep));
  if (!step) {
    for (uint32_t i = 0; i < count; i++) {
      free(entries[i].removed);
      free(entries[i].inserted);
    }
    free(entries);
    return;
  }
  *step = BufferStep{b, entries, count};
  CmdStep s;
  memset(&s, 0, sizeof s);
  s.undo = bufferStepUndo;
  s.redo = bufferStepRedo;
  s.release = bufferStepFree;
  s.user = step;
  for (uint32_t i = 0; i < count; i++) s.cost += (uint64_t)entries[i].removedLength + entries[i].insertedLength;
  // Copies the full size of s.label, so groupLabel must be at least that large.
  memcpy(s.label, m->groupLabel, sizeof s.label);
  cmdStackPush(m->undo, &s);
}

static void open_group(TextAreaModel *m, int kind, const char *label) {
  editCommitGroup(m);
  bufferJournalClear(m->buffer);
  m->groupOpen = 1;
  m->groupKind = kind;
  size_t n = label ? strlen(label) : 0;
  if (n > EDIT_LABEL - 1) n = EDIT_LABEL - 1;
  memcpy(m->groupLabel, label ? label : "", n);
  m->groupLabel[n] = 0;
}

// Sorts and merges the spans, replaces each with the same k bytes of text, then puts one caret
// after each insertion. S is reordered in place. The editing commands below rely on the read-only
// test here; a null text means plain deletion.
void editApply(TextAreaModel *m, EditSpan *S, uint32_t n, const char *text, uint32_t k, int kind, const char *label,
               int coalesce) {
  if (!m || !m->buffer || n == 0 || !S || m->readOnly) return;
  if (!text) k = 0;
  for (uint32_t i = 1; i < n; i++) {
    EditSpan v = S[i];
    uint32_t j = i;
    while (j > 0 && S[j - 1].start > v.start) {
      S[j] = S[j - 1];
      j--;
    }
    S[j] = v;
  }
  uint32_t kept = 1;
  for (uint32_t i = 1; i < n; i++) {
    EditSpan &last = S[kept - 1];
    if (S[i].start < last.end || (S[i].start == last.start && S[i].end == last.end)) {
      if (S[i].end > last.end) last.end = S[i].end;
      last.primary |= S[i].primary;
      continue;
    }
    S[kept++] = S[i];
  }
  n = kept;
  int64_t now = now_ns();
  // Joining needs the same kind and a pause within EDIT_GROUP_NS. groupTime is renewed by each
  // edit, so the pause is counted from the last edit and a steady run of typing stays one step.
  if (coalesce && m->groupOpen && m->groupKind == kind && now - m->groupTime <= EDIT_GROUP_NS) {
    // joins the open group
  } else {
    open_group(m, kind, label);
  }
  m->groupTime = now;
  // From the last span to the first, so that an edit does not shift the offsets of spans still to
  // come.
  for (uint32_t i = n; i-- > 0;) {
    if (S[i].end > S[i].start) bufferDelete(m->buffer, S[i].start, S[i].end - S[i].start);
    if (k) bufferInsert(m->buffer, S[i].start, text, k);
  }
  ensure_carets(m, n);
  int64_t d = 0;
  uint32_t primary = 0;
  // d is how far the edits so far have moved the text. With k = 3 and spans 2-4 and 6-6, the first
  // caret lands at 2 + 3 = 5 and d falls to 1; then d rises to 4 and the second lands at 6 + 4 =
  // 10.
  for (uint32_t j = 0; j < n; j++) {
    d += k;
    int64_t at = (int64_t)S[j].start + d;
    if (at < 0) at = 0;
    uint32_t p = editCharStart(m, at > 0xFFFFFFFFll ? 0xFFFFFFFFu : (uint32_t)at);
    m->carets[j] = Caret{p, p, 0, 0};
    if (S[j].primary) primary = j;
    d -= (int64_t)S[j].end - S[j].start;
  }
  m->caretCount = n;
  m->primary = primary;
  editNormalizeCarets(m);
  if (m->buffer->historyDropped) drop_history(m);  // a journal that lost entries cannot be undone
  if (!coalesce) editCommitGroup(m);
  m->caretTime = now_ns();
}

void editUndo(TextAreaModel *m) {
  if (!m) return;
  // Pushes the typing in progress first, so that it is the step undone.
  editCommitGroup(m);
  if (!m->readOnly && cmdStackUndo(m->undo) == 0) editCheckHistory(m);
  editFixCarets(m);
}

void editRedo(TextAreaModel *m) {
  if (!m) return;
  editCommitGroup(m);
  if (!m->readOnly && cmdStackRedo(m->undo) == 0) editCheckHistory(m);
  editFixCarets(m);
}

// ---- Commands --------------------------------------------------------------------------------

// One span per caret: its selection, else what span() gives for a plain caret at p.
template <typename F>
static uint32_t caret_spans(TextAreaModel *m, F span) {
  ensure_spans(m, m->caretCount);
  uint32_t pi = m->primary < m->caretCount ? m->primary : 0;
  for (uint32_t i = 0; i < m->caretCount; i++) {
    const Caret &c = m->carets[i];
    EditSpan s{cmin(c), cmax(c), (uint8_t)(i == pi)};
    if (s.start == s.end) span(c.head, &s.start, &s.end);
    m->spans[i] = s;
  }
  return m->caretCount;
}

void editType(TextAreaModel *m, const char *text, uint32_t length) {
  if (!m || !m->caretCount || !text || !length) return;
  uint32_t n = caret_spans(m, [](uint32_t p, uint32_t *s, uint32_t *e) { *s = *e = p; });
  editApply(m, m->spans, n, text, length, EDIT_TYPING, "Typing", 1);
}

// Removes each selection, or for a plain caret the range from `to` to the caret (backwards) or
// from the caret to `to` (forwards); coalescing.
static void delete_each(TextAreaModel *m, uint32_t (*to)(TextAreaModel *, uint32_t), int backwards,
                        const char *label) {
  if (!m || !m->caretCount) return;
  uint32_t n = caret_spans(m, [m, to, backwards](uint32_t p, uint32_t *s, uint32_t *e) {
    uint32_t q = to(m, p);
    *s = backwards ? q : p;
    *e = backwards ? p : q;
  });
  // Each direction has its own kind, so changing direction starts a new undo step, while Backspace
  // and a backwards word delete can share one.
  editApply(m, m->spans, n, nullptr, 0, backwards ? EDIT_DELETE_BACK : EDIT_DELETE_FORWARD, label, 1);
}

void editBackspace(TextAreaModel *m) { delete_each(m, editPrevChar, 1, "Backspace"); }
void editDelete(TextAreaModel *m) { delete_each(m, editNextChar, 0, "Delete"); }
void editDeleteWordBack(TextAreaModel *m) { delete_each(m, editWordLeft, 1, "Delete Word"); }
void editDeleteWordForward(TextAreaModel *m) { delete_each(m, editWordRight, 0, "Delete Word"); }

uint32_t editWordLeft(TextAreaModel *m, uint32_t p) {
  if (!m || !m->buffer) return 0;
  if (p > m->buffer->length) p = m->buffer->length;
  // Skips what separates words first, then the word: in "foo bar" followed by two spaces, 9 goes
  // to 7 and then to 4.
  while (p > 0) {
    uint32_t q = editPrevChar(m, p);
    if (editIsWordChar(bufferDecodeAt(m->buffer, q))) break;
    p = q;
  }
  while (p > 0) {
    uint32_t q = editPrevChar(m, p);
    if (!editIsWordChar(bufferDecodeAt(m->buffer, q))) break;
    p = q;
  }
  return p;
}

uint32_t editWordRight(TextAreaModel *m, uint32_t p) {
  // The order is the reverse of editWordLeft: the rest of the word, then the gap, so it stops at
  // the start of the next word. In "foo bar" 0 goes to 3, then 4.
  uint32_t n = text_length(m);
  if (p > n) p = n;
  while (p < n && editIsWordChar(bufferDecodeAt(m->buffer, p))) p = editNextChar(m, p);
  while (p < n && !editIsWordChar(bufferDecodeAt(m->buffer, p))) p = editNextChar(m, p);
  return p;
}

// One shared source for tabs and indents, which take a prefix of it; a count above 256 would read
// past its spaces.
static const char kSpaces[256 + 1] =
    "                                                                                                    "
    "                                                                                                    "
    "                                                        ";

void editTab(TextAreaModel *m) {
  if (!m || !m->caretCount || m->indentWidth == 0) return;
  const Caret &c = m->carets[m->primary < m->caretCount ? m->primary : 0];
  uint32_t s = cmin(c), e = cmax(c);
  uint32_t ls = bufferLineOf(m->buffer, s), le = bufferLineOf(m->buffer, e);
  if (ls != le) {
    editIndentLines(m, 0);
    return;
  }
  uint32_t col = 0;
  for (uint32_t p = bufferLineStart(m->buffer, ls); p < s; p = editNextChar(m, p)) col++;
  uint32_t w = m->indentWidth;
  // Fills up to the next tab stop: with w = 4, column 6 gets 2 spaces and column 8 gets 4. The
  // column comes from the primary caret and every caret receives the same count.
  uint32_t count = w - col % w;
  if (count > EDIT_TAB_MAX) count = EDIT_TAB_MAX;
  editType(m, kSpaces, count);
}

void editIndentLines(TextAreaModel *m, int outdent) {
  if (!m || !m->caretCount || !m->buffer) return;
  TextBuffer *b = m->buffer;
  ensure_spans(m, 2ull * m->caretCount + 1);
  uint32_t n = 0, first = 0, last = 0, handled = 0;
  int64_t lastLine = -1;
  uint32_t w = m->indentWidth;
  for (uint32_t i = 0; i < m->caretCount; i++) {
    const Caret &c = m->carets[i];
    uint32_t l0 = bufferLineOf(b, cmin(c)), l1 = bufferLineOf(b, cmax(c));
    if (cmax(c) > cmin(c) && l1 > l0 && bufferLineStart(b, l1) == cmax(c)) l1--;
    for (uint32_t l = l0; l <= l1; l++) {
      if ((int64_t)l <= lastLine) continue;
      lastLine = l;
      if (!handled++) first = l;
      last = l;
      // k stays 0 for an indent, giving an empty span at the line start; for an outdent it counts
      // up to w leading spaces, so a line with 2 spaces and w = 4 loses 2.
      uint32_t st = bufferLineStart(b, l), end = bufferLineEnd(b, l), k = 0;
      if (outdent) {
        while (k < w && st + k < end && bufferByteAt(b, st + k) == ' ') k++;
        if (!k) continue;
      }
      if (n + 1 > m->spanCapacity) ensure_spans(m, (uint64_t)m->spanCapacity * 2);
      m->spans[n] = EditSpan{st, st + k, (uint8_t)(n == 0)};
      n++;
    }
  }
  if (!handled) return;
  if (n) {
    uint32_t width = w < (uint32_t)EDIT_TAB_MAX ? w : (uint32_t)EDIT_TAB_MAX;
    if (outdent) editApply(m, m->spans, n, nullptr, 0, EDIT_BLOCK, "Outdent", 0);
    else editApply(m, m->spans, n, kSpaces, width, EDIT_BLOCK, "Indent", 0);
  }
  if (last >= b->lineCount) last = b->lineCount - 1;
  if (first >= b->lineCount) first = b->lineCount - 1;
  editSetCaret(m, bufferLineEnd(b, last), bufferLineStart(b, first));
}

static char *join_selections(TextAreaModel *m, uint32_t *outLength) {
  uint64_t total = 0;
  uint32_t any = 0;
  for (uint32_t i = 0; i < m->caretCount; i++) {
    uint32_t n = cmax(m->carets[i]) - cmin(m->carets[i]);
    if (n) total += n + (any++ ? 1 : 0);
  }
  // clipCopy takes the length as an int, which sets the limit.
  if (!any || total >= 0x7FFFFFFF) return nullptr;
  char *t = (char *)malloc((size_t)total + 1);
  if (!t) return nullptr;
  uint32_t at = 0;
  any = 0;
  for (uint32_t i = 0; i < m->caretCount; i++) {
    uint32_t s = cmin(m->carets[i]), n = cmax(m->carets[i]) - s;
    if (!n) continue;
    if (any++) t[at++] = '\n';
    at += bufferCopy(m->buffer, s, n, t + at);
  }
  t[at] = 0;
  *outLength = at;
  return t;
}

void editCopy(TextAreaModel *m) {
  if (!m || !m->caretCount) return;
  uint32_t n = 0;
  char *t = join_selections(m, &n);
  if (!t) return;
  clipCopy(t, (int)n);
  free(t);
}

void editPaste(TextAreaModel *m) {
  if (!m || !m->caretCount) return;
  int n = 0;
  char *t = clipPaste(&n);
  if (!t) return;
  if (n > 0) {
    uint32_t k = caret_spans(m, [](uint32_t p, uint32_t *s, uint32_t *e) { *s = *e = p; });
    editApply(m, m->spans, k, t, (uint32_t)n, EDIT_BLOCK, "Paste", 0);
  }
  clipFree(t);
}

void editCut(TextAreaModel *m) {
  if (!m || !m->caretCount) return;
  editCopy(m);
  ensure_spans(m, m->caretCount);
  uint32_t n = 0, pi = m->primary < m->caretCount ? m->primary : 0;
  for (uint32_t i = 0; i < m->caretCount; i++) {
    const Caret &c = m->carets[i];
    // Plain carets get no span, so after the cut only the carets of former selections remain. On a
    // read-only model the copy still happens and editApply leaves the text.
    if (cmax(c) > cmin(c)) m->spans[n++] = EditSpan{cmin(c), cmax(c), (uint8_t)(i == pi)};
  }
  if (n) editApply(m, m->spans, n, nullptr, 0, EDIT_BLOCK, "Cut", 0);
}

void editNewline(TextAreaModel *m) {
  if (!m || !m->caretCount || !m->buffer) return;
  char text[257];
  uint32_t k = 0;
  text[k++] = '\n';
  // Repeats the leading spaces up to the caret: in a line indented by 4 with the caret at column
  // 2, 2 are copied. At most 255 are kept after the newline. Several carets share one text, so
  // they get no indent.
  if (m->caretCount == 1 && m->indentWidth) {
    uint32_t lo = cmin(m->carets[0]);
    uint32_t p = bufferLineStart(m->buffer, bufferLineOf(m->buffer, lo));
    while (p < lo && k < 256 && bufferByteAt(m->buffer, p) == ' ') {
      text[k++] = ' ';
      p++;
    }
  }
  uint32_t n = caret_spans(m, [](uint32_t p, uint32_t *s, uint32_t *e) { *s = *e = p; });
  editApply(m, m->spans, n, text, k, EDIT_BLOCK, "Newline", 0);
}

// ---- Rows ------------------------------------------------------------------------------------

struct RowPos {
  uint32_t line, row;
};

static float line_height(TextAreaModel *m) {
  layoutRefresh(m->layout);
  return m->layout->scaledLineHeight;
}

// The fallback of 1 matters: row_prev and view_top subtract 1 from the count.
static uint32_t rows_of(TextAreaModel *m, uint32_t line) {
  LayoutLineOut o;
  return layoutEnsureLines(m->layout, line, &o) ? o.rowCount : 1;
}

// The row's bytes; a line that cannot be laid out is one row over its whole range.
static void row_range(TextAreaModel *m, RowPos p, uint32_t *start, uint32_t *length) {
  LayoutLineOut o;
  if (layoutEnsureLines(m->layout, p.line, &o)) {
    const VisualLine &v = o.rows[p.row < o.rowCount ? p.row : o.rowCount - 1];
    *start = v.start;
    *length = v.length;
    return;
  }
  *start = text_length(m);
  *length = 0;
}

static int row_next(TextAreaModel *m, RowPos *p) {
  if (p->row + 1 < rows_of(m, p->line)) {
    p->row++;
    return 1;
  }
  if (p->line + 1 < m->buffer->lineCount) {
    p->line++;
    p->row = 0;
    return 1;
  }
  return 0;
}

static int row_prev(TextAreaModel *m, RowPos *p) {
  if (p->row > 0) {
    p->row--;
    return 1;
  }
  if (p->line > 0) {
    p->line--;
    p->row = rows_of(m, p->line) - 1;
    return 1;
  }
  return 0;
}

// Keeps the view on an existing row after the text shrank.
static RowPos view_top(TextAreaModel *m) {
  if (m->topLine >= m->buffer->lineCount) {
    m->topLine = m->buffer->lineCount - 1;
    m->topRow = 0;
  }
  uint32_t rows = rows_of(m, m->topLine);
  if (m->topRow >= rows) m->topRow = rows - 1;
  return RowPos{m->topLine, m->topRow};
}

// The row of line k holding offset p: the first whose end is at or after p, else the last.
static uint32_t row_of_offset(TextAreaModel *m, uint32_t k, uint32_t p) {
  LayoutLineOut o;
  if (!layoutEnsureLines(m->layout, k, &o)) return 0;
  // An offset on a wrap boundary belongs to the end of the earlier row: with rows 0-10 and 10-20,
  // offset 10 gives row 0.
  for (uint32_t r = 0; r < o.rowCount; r++)
    if (o.rows[r].start + o.rows[r].length >= p) return r;
  return o.rowCount - 1;
}

// ---- Geometry --------------------------------------------------------------------------------

float editMeasure(TextAreaModel *m, uint32_t start, uint32_t length) {
  if (!m || !m->buffer || !length || start >= m->buffer->length || !m->layout->font) return 0;
  if (length > m->buffer->length - start) length = m->buffer->length - start;
  grow_or_die(&m->measure, &m->measureCapacity, (uint64_t)length + 1, "editEnsureMeasure",
              "edit: measure buffer out of memory");
  uint32_t n = bufferCopy(m->buffer, start, length, m->measure);
  m->measure[n] = 0;
  size_t real = strlen(m->measure);
  if (!real) return 0;
  return layoutMeasure(m->layout, m->measure, m->measure + real);
}

void editCaretPoint(TextAreaModel *m, uint32_t caret, float *outX, float *outY) {
  float x = 0, y = -10000000.0f;
  if (m && m->buffer && caret < m->caretCount) {
    float L = line_height(m);
    RowPos top = view_top(m);
    uint32_t p = m->carets[caret].head;
    uint32_t k = bufferLineOf(m->buffer, p);
    uint32_t r = row_of_offset(m, k, p);
    // Counts rows from the view top. If the top is row 1 of a 3-row line and the caret is on row 0
    // of the next line, -1 + 3 puts it 2 rows down.
    int64_t rows = (int64_t)r - top.row;
    if (k >= top.line) {
      for (uint32_t i = top.line; i < k; i++) rows += rows_of(m, i);
    } else {
      for (uint32_t i = k; i < top.line; i++) rows -= rows_of(m, i);
    }
    uint32_t a, n;
    row_range(m, RowPos{k, r}, &a, &n);
    x = p > a ? editMeasure(m, a, p - a) : 0;
    y = (float)rows * L - m->pixelOffset;
  }
  if (outX) *outX = x;
  if (outY) *outY = y;
}

uint32_t editHitRow(TextAreaModel *m, uint32_t a, uint32_t n, float x) {
  if (!m || n == 0 || !(x > 0)) return a;
  float d = 0;
  uint32_t q = a, end = a + n;
  while (q < end) {
    uint32_t k = editNextChar(m, q) - q;
    if (k == 0) break;
    if (k > end - q) k = end - q;
    float w = editMeasure(m, q, k > 7 ? 7 : k);
    // The nearer side of a character wins: with two characters 10 wide, x = 14 is past 5 but not
    // past 15, so the offset between them is returned.
    if (x <= d + w * 0.5f) return q;
    d += w;
    q += k;
  }
  return end;
}

uint32_t editHitTest(TextAreaModel *m, float x, float y) {
  if (!m || !m->buffer) return 0;
  float L = line_height(m);
  if (!(L > 0) || !isfinite(y)) return 0;
  RowPos p = view_top(m);
  uint32_t a, n;
  if (y >= 0) {
    // bottom is the lower edge of row p. With L = 20 and an offset of 5 the first row ends at 15,
    // so y = 20 lies in the second. Below the last row the result is the end of the text.
    float bottom = L - m->pixelOffset;
    while (bottom <= y) {
      if (!row_next(m, &p)) return text_length(m);
      bottom += L;
    }
  } else {  // above the view: the rows above the top row, up to the document start
    float top = -m->pixelOffset;
    while (top > y && row_prev(m, &p)) top -= L;
  }
  row_range(m, p, &a, &n);
  return editHitRow(m, a, n, x);
}

float editGutterWidth(TextAreaModel *m, Context *ctx) {
  if (!m || !m->lineNumbers || !m->font) return 0;
  uint32_t lines = m->buffer ? m->buffer->lineCount : 1, digits = 1;
  while (lines >= 10) {
    lines /= 10;
    digits++;
  }
  if (digits < 3) digits = 3;
  const char *zero = "0";
  GlyphTable table;
  fontAltCreate(m->font, 1.0f, &table);
  float padX = ctx ? controlMetrics(ctx)->textbox_pad_x : 0;
  return (float)digits * fontMeasureRange(m->font, &table, zero, zero + 1, 1.0f) + 2 * padX;
}

// ---- Scrolling -------------------------------------------------------------------------------

void editScrollBy(TextAreaModel *m, float pixels) {
  if (!m || !m->buffer || !isfinite(pixels)) return;
  float L = line_height(m);
  if (!(L > 0)) return;
  RowPos p = view_top(m);
  m->pixelOffset += pixels;
  // Turns whole row heights into row steps and leaves pixelOffset at 0 or more but below L: offset
  // 5 plus 40 at L = 20 moves two rows and keeps 5. Running past either end of the text makes the
  // offset 0.
  while (m->pixelOffset >= L) {
    m->pixelOffset -= L;
    if (!row_next(m, &p)) {
      m->pixelOffset = 0;
      break;
    }
  }
  while (m->pixelOffset < 0) {
    m->pixelOffset += L;
    if (!row_prev(m, &p)) {
      m->pixelOffset = 0;
      break;
    }
  }
  // Rounding can make a tiny negative offset plus L come out as exactly L.
  if (!(m->pixelOffset >= 0 && m->pixelOffset < L)) m->pixelOffset = 0;
  m->topLine = p.line;
  m->topRow = p.row;
}

void editScrollToCaret(TextAreaModel *m) {
  if (!m || !m->buffer || !m->caretCount || !(m->viewHeight > 0)) return;
  float L = line_height(m);
  if (!(L > 0)) return;
  RowPos top = view_top(m);
  const Caret &c = m->carets[m->primary < m->caretCount ? m->primary : 0];
  uint32_t k = bufferLineOf(m->buffer, c.head);
  RowPos cr{k, row_of_offset(m, k, c.head)};
  if (k < top.line || (k == top.line && cr.row < top.row) ||
      (k == top.line && cr.row == top.row && m->pixelOffset > 0)) {  // above or cut at the top
    m->topLine = cr.line;
    m->topRow = cr.row;
    m->pixelOffset = 0;
    return;
  }
  // Rows that fit above the caret's row with the offset kept; walk back at most that far.
  float fit = floorf((m->viewHeight + m->pixelOffset - L) / L);
  // Less than one full row can be shown, so the caret's row goes to the top.
  if (fit < 0) {
    m->topLine = cr.line;
    m->topRow = cr.row;
    m->pixelOffset = 0;
    return;
  }
  // Capped before the cast, since a float too large for uint32_t has no defined conversion.
  uint32_t limit = fit > 1e6f ? 1000000u : (uint32_t)fit;
  RowPos p = cr;
  for (uint32_t i = 0; i < limit; i++) {
    // With 100 pixels, no offset and L = 20, fit is 4. Meeting the view top within 4 steps means
    // the caret is visible; else the row reached becomes the new top and the caret's row the last
    // full one.
    if (p.line == top.line && p.row == top.row) return;  // already in view
    if (!row_prev(m, &p)) return;
  }
  if (p.line == top.line && p.row == top.row) return;
  m->topLine = p.line;
  m->topRow = p.row;
}

// ---- Caret motion ----------------------------------------------------------------------------

template <typename F>
static void move_all(TextAreaModel *m, int extend, int keepPreferred, F to) {
  if (!m || !m->buffer || !m->caretCount) return;
  editCommitGroup(m);
  for (uint32_t i = 0; i < m->caretCount; i++) {
    Caret &c = m->carets[i];
    c.head = to(c.head);
    if (!extend) c.anchor = c.head;
    if (!keepPreferred) c.hasPreferredX = 0;
  }
  editNormalizeCarets(m);
  m->caretTime = now_ns();
}

void editMoveChar(TextAreaModel *m, int direction, int extend) {
  move_all(m, extend, 0, [&](uint32_t h) { return direction < 0 ? editPrevChar(m, h) : editNextChar(m, h); });
}

void editMoveWord(TextAreaModel *m, int direction, int extend) {
  move_all(m, extend, 0, [&](uint32_t h) { return direction < 0 ? editWordLeft(m, h) : editWordRight(m, h); });
}

void editMoveLineEdge(TextAreaModel *m, int end, int extend) {
  move_all(m, extend, 0, [&](uint32_t h) {
    uint32_t l = bufferLineOf(m->buffer, h);
    return end ? bufferLineEnd(m->buffer, l) : bufferLineStart(m->buffer, l);
  });
}

void editMoveDocument(TextAreaModel *m, int end, int extend) {
  move_all(m, extend, 0, [&](uint32_t) { return end ? text_length(m) : 0u; });
}

void editMoveVertical(TextAreaModel *m, int direction, int extend) {
  if (!m || !m->buffer || !m->caretCount) return;
  float L = line_height(m);
  if (!(L > 0)) return;
  editCommitGroup(m);
  for (uint32_t i = 0; i < m->caretCount; i++) {
    float x, y;
    editCaretPoint(m, i, &x, &y);
    Caret &c = m->carets[i];
    // The column wanted is kept from the first step, so a caret passing a short line returns to it
    // in the next long one.
    if (c.hasPreferredX) x = c.preferredX;
    else {
      c.preferredX = x;
      c.hasPreferredX = 1;
    }
    // Aims at the middle of the neighbouring row: with the caret's row at 40 and L = 20, down
    // tests 70 and up tests 30.
    c.head = editHitTest(m, x, direction < 0 ? y - 0.5f * L : y + 1.5f * L);
    if (!extend) c.anchor = c.head;
  }
  editNormalizeCarets(m);
  m->caretTime = now_ns();
  // Scrolls after all carets have moved, since their points are measured from the current view
  // top.
  editScrollToCaret(m);
}

void editAddCaretVertical(TextAreaModel *m, int direction) {
  if (!m || !m->buffer || !m->caretCount) return;
  editCommitGroup(m);
  float L = line_height(m);
  if (!(L > 0)) return;
  float x, y;
  editCaretPoint(m, m->primary < m->caretCount ? m->primary : 0, &x, &y);
  uint32_t at = editHitTest(m, x, direction < 0 ? y - 0.5f * L : y + 1.5f * L);
  editAddCaret(m, at, at);
  editScrollToCaret(m);
}

void editBoxSelect(TextAreaModel *m, float x0, float y0, float x1, float y1) {
  if (!m || !m->buffer) return;
  float L = line_height(m);
  if (!(L > 0)) return;
  float ylo = fminf(y0, y1), yhi = fmaxf(y0, y1), xlo = fminf(x0, x1), xhi = fmaxf(x0, x1);
  RowPos p = view_top(m);
  float top = -m->pixelOffset;
  uint32_t n = 0;
  while (top < yhi) {
    if (top + L > ylo) {
      uint32_t a, len;
      row_range(m, p, &a, &len);
      ensure_carets(m, (uint64_t)n + 1);
      // Head at the right edge and anchor at the left, one entry per touched row; a row shorter
      // than the box yields a shorter selection or a plain caret at its end. Heights 10 to 50 with
      // L = 20 and no offset touch three rows.
      m->carets[n++] = Caret{editHitRow(m, a, len, xhi), editHitRow(m, a, len, xlo), 0, 0};
    }
    if (!row_next(m, &p)) break;
    top += L;
  }
  if (!n) {
    ensure_carets(m, 1);
    m->carets[n++] = Caret{0, 0, 0, 0};
  }
  m->caretCount = n;
  m->primary = 0;
  editNormalizeCarets(m);
  m->dragSelect = 0;
  m->caretTime = now_ns();
}

// After undo or redo the text may be shorter; normalizing clamps each caret into it, and one caret
// at 0 is put back if there is none.
void editFixCarets(TextAreaModel *m) {
  if (!m) return;
  editNormalizeCarets(m);
  if (!m->caretCount) {
    ensure_carets(m, 1);
    m->carets[0] = Caret{0, 0, 0, 0};
    m->caretCount = 1;
    m->primary = 0;
  }
  editScrollToCaret(m);
}
