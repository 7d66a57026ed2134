// Single-line text box: focus, caret and selection, editing keys, clipboard, undo snapshot, typed
// text and composition, number and password kinds, icon button, right-click menu, publication.
#include "controls/textbox.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "controls/contextmenu.h"
#include "core/string_util.h"
#include "gpu/shapes.h"
#include "ui/context_internal.h"
#include "ui/layout.h"
#include "ui/theme.h"

// A second press counts as a double click when it comes just under 0.3 s or sooner after the first
// and lands at most 7 bytes from it. The distance is in text offsets, not pixels, so multi-byte
// characters use it up faster.
static const uint64_t kDoubleClickNs = 299999999ull;
static const int kDoubleClickBytes = 7;
// Longest clipboard text taken by one paste, in bytes. paste cuts back to a character start, so
// slightly fewer may go in.
static const int kPasteMax = 4095;
static const int kMaskMax = 255;
// XORed into the box's id to give the icon button its own id, so a press on the icon does not
// become a press on the box.
static const uint32_t kIconIdSalt = 0x54424143u;
// The ids start at 1 because run_menu starts its choice at 0, which matches no case.
enum { MENU_CUT = 1, MENU_COPY = 2, MENU_PASTE = 3, MENU_SELECT_ALL = 4, MENU_UNDO = 5 };

// ---- UTF-8 and words ------------------------------------------------------------------------

static int is_cont(unsigned char c) { return (c & 0xC0) == 0x80; }

// Calling it with i equal to the length is fine: the byte there is the terminator, which is no
// continuation byte, so the index comes back unchanged.
static int boundary_at_or_before(const char *t, int i) {
  while (i > 0 && is_cont((unsigned char)t[i])) i--;
  return i;
}

// Steps over one lead byte and the continuation bytes after it. In a text of "é" (2 bytes) and
// "a", index 0 goes to 2, then to 3, and stays at 3.
static int next_char(const char *t, int len, int i) {
  if (i >= len) return len;
  i++;
  while (i < len && is_cont((unsigned char)t[i])) i++;
  return i;
}

static int prev_char(const char *t, int i) {
  if (i <= 0) return 0;
  i--;
  while (i > 0 && is_cont((unsigned char)t[i])) i--;
  return i;
}

// Decodes the character at i, or gives 0 at the end. When the decoder would run past len, the
// character is cut off and its first byte alone is returned, so callers never act on bytes beyond
// the text.
static uint32_t decode_at(const char *t, int len, int i) {
  if (i >= len) return 0;
  const char *p = t + i;
  const char *start = p;
  uint32_t c = utf8Decode(&p);
  if (p - start > len - i) return (unsigned char)t[i];
  return c;
}

// Code points from 192 up count as word characters, so accented letters and other scripts join
// words, while those from 128 to 191 separate them like punctuation.
static int word_char(uint32_t c) {
  return c >= 192 || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Start of the word before pos. It steps back one character first, so from a word's first letter
// it finds the previous word. In "foo  bar", pos 5 steps to the space at 4, skips the gap to 2,
// then walks to 0. With only separators before pos the result is 0.
int textWordStart(const char *text, int pos) {
  if (!text || pos <= 0) return 0;
  int len = (int)strlen(text);
  if (pos > len) pos = len;
  int i = prev_char(text, pos);
  if (!word_char(decode_at(text, len, i)))
    while (i > 0 && !word_char(decode_at(text, len, i))) i = prev_char(text, i);
  while (i > 0 && word_char(decode_at(text, len, prev_char(text, i)))) i = prev_char(text, i);
  return i;
}

// Skips separators first and then the word, so from a gap it ends after the next word: in "ab
// cd", 0 gives 2 and 2 gives 6. It stops at length, not at the terminator.
int textWordEnd(const char *text, int length, int pos) {
  if (!text) return 0;
  if (pos < 0) pos = 0;
  int i = pos;
  while (i < length && !word_char(decode_at(text, length, i))) i = next_char(text, length, i);
  while (i < length && word_char(decode_at(text, length, i))) i = next_char(text, length, i);
  return i < length ? i : length;
}

// ---- State sanitising ------------------------------------------------------------------------

// The caller may rewrite the buffer between frames: every index is clamped to the current text at
// a character boundary, and a composition that no longer fits is dropped.
static int sanitize(TextBoxState *s, char *buf, int size) {
  // The terminator is forced in before strlen, which would otherwise run past a buffer the caller
  // left unterminated. It needs size of at least 1, which textBox checks.
  buf[size - 1] = 0;
  int len = (int)strlen(buf);
  auto fix = [&](int32_t *v) {
    if (*v < 0) *v = 0;
    if (*v > len) *v = len;
    *v = boundary_at_or_before(buf, *v);
  };
  // The caret must be a real index, so a negative one becomes 0. For anchor and selEnd a negative
  // value means no selection and is normalised to -1.
  fix(&s->caret);
  if (s->anchor >= 0) fix(&s->anchor);
  else s->anchor = -1;
  if (s->selEnd >= 0) fix(&s->selEnd);
  else s->selEnd = -1;
  // The length is compared with len - compStart rather than added to compStart, which could
  // overflow. Both ends must also lie on character starts, or replacing the composition would
  // split a character.
  if (s->compLength < 0 || s->compStart < 0 || s->compStart > len || s->compLength > len - s->compStart ||
      boundary_at_or_before(buf, s->compStart) != s->compStart ||
      boundary_at_or_before(buf, s->compStart + s->compLength) != s->compStart + s->compLength) {
    s->compLength = 0;
    s->compStart = s->compStart < 0 ? 0 : (s->compStart > len ? len : s->compStart);
  }
  if (s->wordStart < 0 || s->wordStart > len) s->wordStart = 0;
  if (s->wordEnd < 0 || s->wordEnd > len) s->wordEnd = len;
  return len;
}

// A selection needs both ends set and different. A plain click leaves anchor and selEnd equal: no
// selection yet, but an anchor for a drag to start from.
static int has_sel(const TextBoxState *s) { return s->anchor >= 0 && s->selEnd >= 0 && s->anchor != s->selEnd; }
// The anchor may lie on either side of selEnd, depending on the direction of selecting. This and
// sel_hi give meaningful bounds only once has_sel is true.
static int sel_lo(const TextBoxState *s) { return s->anchor < s->selEnd ? s->anchor : s->selEnd; }
static int sel_hi(const TextBoxState *s) { return s->anchor < s->selEnd ? s->selEnd : s->anchor; }
static void sel_drop(TextBoxState *s) { s->anchor = s->selEnd = -1; }

static void delete_range(char *buf, int *len, int a, int b) {
  if (a < 0) a = 0;
  if (b > *len) b = *len;
  if (b <= a) return;
  // The extra byte carries the terminator along: deleting 1 to 3 from "abcd" moves 2 bytes, "d"
  // and the NUL, leaving "ad".
  memmove(buf + a, buf + b, (size_t)(*len - b + 1));
  *len -= b - a;
}

// Removes the selected text and puts the caret where it began. The result tells callers whether
// Backspace or Delete still has to remove a character.
static int delete_selection(TextBoxState *s, char *buf, int *len) {
  if (!has_sel(s)) return 0;
  int lo = sel_lo(s), hi = sel_hi(s);
  delete_range(buf, len, lo, hi);
  s->caret = lo;
  sel_drop(s);
  return 1;
}

// Inserts n bytes at pos; 0 when they do not fit before the terminator.
static int insert_bytes(char *buf, int size, int *len, int pos, const char *bytes, int n) {
  // One byte stays reserved for the terminator: with size 8 the text can grow to 7 bytes. An
  // insertion that does not fit leaves the buffer untouched rather than going in partly.
  if (n <= 0 || *len + n > size - 1) return 0;
  memmove(buf + pos + n, buf + pos, (size_t)(*len - pos + 1));
  memcpy(buf + pos, bytes, (size_t)n);
  *len += n;
  return 1;
}

// ---- Measuring ------------------------------------------------------------------------------

struct Measure {
  Font *font;
  GlyphTable table;
  int mask;
  // Width of one mask character. With mask set, positions are multiples of it, so measuring does
  // not depend on the hidden characters.
  float star;
};

// Distance from the text's start to byte index i, before scrolling. Caret, selection, handles and
// hit testing share it, so they agree with each other. Without a font it is 0.
static float text_x(Measure &m, const char *buf, int i) {
  if (!m.font || i <= 0) return 0;
  if (m.mask) {
    // Characters are counted, not bytes: a two-byte letter is drawn as one star, so it must
    // advance by one star's width.
    int n = 0;
    for (int k = 0; k < i; k++)
      if (!is_cont((unsigned char)buf[k])) n++;
    return m.star * (float)n;
  }
  return fontMeasureRange(m.font, &m.table, buf, buf + i, 1.0f);
}

// The boundary nearest to a text x: the first index whose character's middle lies right of it.
static int index_at(Measure &m, const char *buf, int len, float px) {
  int i = 0;
  float x = 0;
  while (i < len) {
    int n = next_char(buf, len, i);
    float nx = text_x(m, buf, n);
    if ((x + nx) / 2 > px) return i;
    i = n;
    x = nx;
  }
  return len;
}

// ---- Snapshot -------------------------------------------------------------------------------

static void snapshot_take(Context *ctx, uint32_t id, const char *buf, int len, int password) {
  ctx->textSnapshotOwner = id;
  if (password) {  // a password never enters the snapshot
    ctx->textSnapshot[0] = 0;
    ctx->textSnapshotLength = 0;
    // An incomplete snapshot is refused by snapshot_restore, so undo in a password box does
    // nothing.
    ctx->textSnapshotComplete = 0;
    return;
  }
  // Text too long for the store is cut at a character start and marked incomplete below. Undo then
  // refuses it instead of replacing the text with a shortened one.
  int n = len < CONTEXT_TEXT_SNAPSHOT - 1 ? len : boundary_at_or_before(buf, CONTEXT_TEXT_SNAPSHOT - 1);
  memcpy(ctx->textSnapshot, buf, (size_t)n);
  ctx->textSnapshot[n] = 0;
  ctx->textSnapshotLength = n;
  ctx->textSnapshotComplete = n == len;
}

// Restores the snapshot when it belongs to this box, holds the whole text and fits the buffer.
static int snapshot_restore(Context *ctx, uint32_t id, char *buf, int size, int *len) {
  if (ctx->textSnapshotOwner != id || !ctx->textSnapshotComplete || ctx->textSnapshotLength > size - 1) return 0;
  // The extra byte copies the snapshot's terminator.
  memcpy(buf, ctx->textSnapshot, (size_t)ctx->textSnapshotLength + 1);
  *len = ctx->textSnapshotLength;
  return 1;
}

// ---- Editing --------------------------------------------------------------------------------

static void copy_selection(TextBoxState *s, const char *buf) {
  if (has_sel(s)) clipCopy(buf + sel_lo(s), sel_hi(s) - sel_lo(s));
}

static void paste(TextBoxState *s, char *buf, int size, int *len) {
  int n = 0;
  char *clip = clipPaste(&n);
  if (!clip) return;
  if (n > kPasteMax) n = boundary_at_or_before(clip, kPasteMax);
  // Room is counted as if the selection were already gone, since the paste replaces it. With size
  // 11, 10 bytes of text and 4 selected, without is 6 and 4 bytes fit.
  int without = *len - (has_sel(s) ? sel_hi(s) - sel_lo(s) : 0);
  int room = size - 1 - without;
  if (n > room) n = room > 0 ? boundary_at_or_before(clip, room) : 0;
  // The selection is deleted only once something is known to fit, so an empty clipboard or a full
  // buffer does not cost the user the selected text.
  if (n > 0) {
    delete_selection(s, buf, len);
    if (insert_bytes(buf, size, len, s->caret, clip, n)) {
      s->caret += n;
      s->changed = 1;
    }
    sel_drop(s);
  }
  clipFree(clip);
}

// The caret goes to the end, so typing replaces the text and a Shift movement shrinks the
// selection from the right. On empty text both ends are 0, which has_sel treats as no selection.
static void select_all(TextBoxState *s, int len) {
  s->anchor = 0;
  s->caret = s->selEnd = len;
}

// Steps the number in the text by one step, ten with Shift or a tenth with Ctrl. From 5 with step
// 1 and max 12, Shift and up gives 15, cut to 12. Only the bound in the direction of travel is
// applied here; valueBoxEdit later clamps to both.
static void number_step(TextBoxState *s, char *buf, int size, int *len, int up, int mods) {
  float step = s->step > 0 ? s->step : 1;
  if (mods & MOD_SHIFT) step *= 10;
  else if (mods & MOD_CTRL) step *= 0.1f;
  float v = (float)atof(buf);
  v = up ? v + step : v - step;
  if (up && v > s->max) v = s->max;
  if (!up && v < s->min) v = s->min;
  s->value = v;
  // The length is read back with strlen because snprintf returns the untruncated length, which
  // could exceed the buffer.
  snprintf(buf, (size_t)size, "%.*f", s->decimals < 0 ? 0 : s->decimals, (double)v);
  *len = (int)strlen(buf);
  s->caret = *len;
  sel_drop(s);
  // Setting submitted as well makes valueBoxEdit take the new value at once, while the box keeps
  // the focus.
  s->changed = s->submitted = 1;
}

// Whether the number kind takes a code point at the caret.
static int number_accepts(const TextBoxState *s, const char *buf, uint32_t c) {
  if (c >= '0' && c <= '9') return 1;
  // Point and comma both count as the decimal separator, and one is allowed in the text.
  // insert_text stores a comma as a point, which is the form atof is given elsewhere in this code.
  if (c == '.' || c == ',') return has_sel(s) || (!strchr(buf, '.') && !strchr(buf, ','));
  if (c == '+') return s->caret == 0;
  // A minus is taken only at the start, and only when the range reaches below zero.
  if (c == '-') return s->caret == 0 && s->min < 0;
  return 0;
}

static void insert_text(TextBoxState *s, char *buf, int size, int *len, const char *text, int compose) {
  // New text replaces the running composition, whether it is the next composing state or the final
  // text. Without this, each update would be added after the previous one.
  if (s->compLength > 0) {
    delete_range(buf, len, s->compStart, s->compStart + s->compLength);
    s->caret = s->compStart;
    s->compLength = 0;
    sel_drop(s);
  }
  int start = s->caret;
  // Goes one character at a time, so a number box can refuse single characters and a nearly full
  // buffer never receives part of one.
  for (const char *p = text; *p;) {
    const char *q = p;
    uint32_t c = utf8Decode(&q);
    int n = (int)(q - p);
    if (n <= 0) break;
    // The first pass removes the selection and drops it; later passes find none and simply insert.
    delete_selection(s, buf, len);
    char one[4];
    int bytes = n;
    memcpy(one, p, (size_t)(n < 4 ? n : 4));
    if (s->kind == TEXTBOX_NUMBER) {
      if (!number_accepts(s, buf, c)) {
        p = q;
        continue;
      }
      if (c == ',') one[0] = '.';
    }
    if (insert_bytes(buf, size, len, s->caret, one, bytes)) s->caret += bytes;  // up to size - 1 bytes
    p = q;
  }
  if (compose) {
    s->compStart = start;
    s->compLength = s->caret - start;
  }
}

// Applies the queued text events in order, which matters because a composition update depends on
// the range left by the one before. The queue and typed text are then emptied so that they are not
// applied twice.
static void apply_text_ops(Context *ctx, TextBoxState *s, char *buf, int size, int *len) {
  if (ctx->textOpCount <= 0) return;
  for (int i = 0; i < ctx->textOpCount; i++) {
    const TextOp &op = ctx->textOps[i];
    // An entry whose range does not lie within the text store is skipped.
    if (op.offset < 0 || op.offset + op.length >= CONTEXT_TEXT_STORE) continue;
    const char *text = ctx->textOpStore + op.offset;
    if (op.kind == EVENT_COMPOSE_RANGE) {
      int a = -1, b = -1;
      // The range arrives as two byte offsets in text form. It is accepted only when non-empty,
      // inside the text and on character starts; otherwise the composition ends. The text itself
      // is not changed.
      if (sscanf(text, "%d %d", &a, &b) == 2 && a >= 0 && a < b && b <= *len &&
          boundary_at_or_before(buf, a) == a && boundary_at_or_before(buf, b) == b) {
        s->compStart = a;
        s->compLength = b - a;
      } else {
        s->compLength = 0;
      }
    } else if (op.kind == EVENT_COMPOSE_END) {
      s->compLength = 0;
    } else if (op.kind == EVENT_TEXT || op.kind == EVENT_COMPOSE) {
      insert_text(s, buf, size, len, text, op.kind == EVENT_COMPOSE);
    }
  }
  ctx->textOpCount = 0;
  ctx->typedLength = 0;
  ctx->typedText[0] = 0;
  s->changed = 1;
  s->blinkStart = contextClockNs();
}

// Caret movement with Shift extending the selection.
static void move_caret(TextBoxState *s, int to, int shift) {
  if (shift) {
    if (!has_sel(s) && s->anchor < 0) s->anchor = s->caret;
    if (s->anchor < 0) s->anchor = s->caret;
    s->caret = to;
    s->selEnd = to;
  } else {
    s->caret = to;
    sel_drop(s);
  }
  s->mouseSelecting = 0;
  s->blinkStart = contextClockNs();
}

// Handles one frame's keys. Navigation and deletion run first, then clipboard keys, then typed
// text, so text typed in the same frame lands at the moved caret.
static void edit_keys(Context *ctx, TextBoxState *s, uint32_t id, char *buf, int size, int *len, int mask) {
  int mods = ctx->modifiers;
  int ctrl = (mods & MOD_CTRL) != 0, shift = (mods & MOD_SHIFT) != 0;
  if (s->kind == TEXTBOX_NUMBER && (contextKeyPressed(ctx, KEY_UP) || contextKeyPressed(ctx, KEY_DOWN))) {
    number_step(s, buf, size, len, contextKeyPressed(ctx, KEY_UP), mods);
  }
  if (contextKeyPressed(ctx, KEY_LEFT))
    move_caret(s, ctrl ? textWordStart(buf, s->caret) : prev_char(buf, s->caret), shift);
  if (contextKeyPressed(ctx, KEY_RIGHT)) {
    int to = next_char(buf, *len, s->caret);
    // Ctrl+Right stops at the next word's start, unlike textWordEnd: in "ab  cd" it goes from 0 to
    // 4, skipping the word and then the gap.
    if (ctrl) {
      to = s->caret;
      while (to < *len && word_char(decode_at(buf, *len, to))) to = next_char(buf, *len, to);
      while (to < *len && !word_char(decode_at(buf, *len, to))) to = next_char(buf, *len, to);
    }
    move_caret(s, to, shift);
  }
  if (contextKeyPressed(ctx, KEY_HOME)) move_caret(s, 0, shift);
  if (contextKeyPressed(ctx, KEY_END)) move_caret(s, *len, shift);
  if (contextKeyPressed(ctx, KEY_BACKSPACE)) {
    // A selection is deleted as a whole and takes precedence over the character or word before the
    // caret.
    if (!delete_selection(s, buf, len)) {
      int from = ctrl ? textWordStart(buf, s->caret) : prev_char(buf, s->caret);
      delete_range(buf, len, from, s->caret);
      s->caret = from;
    }
    s->changed = 1;
  }
  if (contextKeyPressed(ctx, KEY_DELETE)) {
    if (!delete_selection(s, buf, len)) {
      int to = ctrl ? textWordEnd(buf, *len, s->caret) : next_char(buf, *len, s->caret);
      delete_range(buf, len, s->caret, to);
    }
    s->changed = 1;
  }
  if (ctrl && contextKeyPressed(ctx, 'a')) select_all(s, *len);
  // The restored text is selected whole, which also replaces indices that belonged to the old
  // text. The key is consumed only when the restore succeeded.
  if (ctrl && contextKeyPressed(ctx, 'z') && snapshot_restore(ctx, id, buf, size, len)) {
    select_all(s, *len);
    s->changed = 1;
    contextKeyConsume(ctx, 'z');
  }
  // Copy and cut are refused while the text is masked, so a hidden password cannot reach the
  // clipboard; a revealed one can be copied.
  if (ctrl && !mask && contextKeyPressed(ctx, 'c')) copy_selection(s, buf);
  if (ctrl && !mask && contextKeyPressed(ctx, 'x') && has_sel(s)) {
    copy_selection(s, buf);
    delete_selection(s, buf, len);
    s->changed = 1;
  }
  if (ctrl && contextKeyPressed(ctx, 'v')) paste(s, buf, size, len);
  apply_text_ops(ctx, s, buf, size, len);
  // Runs after the text events, so characters that arrive in the same frame as Enter are part of
  // what is submitted.
  if (contextKeyPressed(ctx, KEY_ENTER)) {
    s->submitted = 1;
    ctx->focusId = 0;
  }
  if (contextKeyPressed(ctx, KEY_ESCAPE)) {
    s->cancelled = 1;
    ctx->focusId = 0;
    contextKeyConsume(ctx, KEY_ESCAPE);
  }
}

// ---- Pointer ---------------------------------------------------------------------------------

static void select_word_at(TextBoxState *s, const char *buf, int len, int idx) {
  if (idx < len && word_char(decode_at(buf, len, idx))) {
    // The search starts one character further on because textWordStart looks before its argument.
    // In "ab cd", index 3 gives 4 and finds 3; passing 3 itself would find 0.
    int a = textWordStart(buf, next_char(buf, len, idx));
    int b = textWordEnd(buf, len, idx);
    s->anchor = a;
    s->caret = s->selEnd = b;
    s->wordSelect = 1;
    s->wordStart = a;
    s->wordEnd = b;
  } else {
    // Reached by a long press on a gap or past the end; the double click checks for a word
    // character before calling.
    select_all(s, len);
  }
}

// A touch on a focused box near one end of its selection grabs that end; 1 when it did.
static int grab_handle(Context *ctx, TextBoxState *s, const char *buf, Measure &me, float x0, float handleY) {
  if (ctx->pointerKind != POINTER_TOUCH || !has_sel(s)) return 0;
  float lh = controlLineHeight(ctx);
  float ax = x0 + text_x(me, buf, s->anchor) - s->scroll, ex = x0 + text_x(me, buf, s->selEnd) - s->scroll;
  float dy = ctx->pointerY - handleY;
  float da = hypotf(ctx->pointerX - ax, dy), de = hypotf(ctx->pointerX - ex, dy);
  if (da <= lh && da <= de) {  // the anchor's end moves: the other end becomes the anchor
    // A drag always moves selEnd, so the ends swap: with anchor 2 and selEnd 8, grabbing the
    // handle at 2 makes the anchor 8 and selEnd and caret 2.
    int t = s->anchor;
    s->anchor = s->selEnd;
    s->selEnd = s->caret = t;
  } else if (de <= lh) {
    s->caret = s->selEnd;
  } else {
    return 0;
  }
  s->mouseSelecting = 1;
  s->wordSelect = 0;
  return 1;
}

// Takes the focus and the pointer, then places the caret. A running composition ends with its text
// left in place, since moving the caret would detach it from the input method's position.
static void pointer_press(Context *ctx, TextBoxState *s, uint32_t id, const char *buf, int len, int focused,
                          Measure &me, float x0, float handleY) {
  ctx->focusId = id;
  ctx->focusClaimed = 1;
  ctx->activeId = id;
  s->compLength = 0;
  ctx->textInputChanged = 1;
  if (focused && grab_handle(ctx, s, buf, me, x0, handleY)) {
    s->blinkStart = contextClockNs();
    return;
  }
  int idx = index_at(me, buf, len, ctx->pointerX - x0 + s->scroll);
  // The first press on an unfocused number box selects its whole content, ready to be overtyped.
  // Dragging stays off for that press, as it would collapse the selection at once.
  int number = s->kind == TEXTBOX_NUMBER && !focused;
  if (ctx->modifiers & MOD_SHIFT) {
    if (s->anchor < 0 || !has_sel(s)) s->anchor = s->caret;
    s->caret = number ? len : idx;
    s->selEnd = s->caret;
  } else if (number) {
    s->anchor = 0;
    s->caret = s->selEnd = len;
  } else {
    s->caret = s->anchor = s->selEnd = idx;
  }
  s->mouseSelecting = !number;
  s->wordSelect = 0;
  uint64_t now = contextClockNs();
  s->blinkStart = now;
  // lastClickTime 0 means no earlier press. The caret has already been placed, so a double click
  // that misses a word keeps the plain caret.
  if (s->lastClickTime && now - s->lastClickTime <= kDoubleClickNs && abs(idx - s->lastClickPos) <= kDoubleClickBytes &&
      idx < len && word_char(decode_at(buf, len, idx)))
    select_word_at(s, buf, len, idx);
  s->lastClickTime = now;
  s->lastClickPos = idx;
}

// In word mode the word first selected stays inside the selection. With "one two three" and "two"
// (4 to 7) selected, dragging left to index 1 selects 0 to 7, and dragging right to 9 selects 4 to
// 13.
static void pointer_drag(Context *ctx, TextBoxState *s, const char *buf, int len, Measure &me, float x0) {
  int idx = index_at(me, buf, len, ctx->pointerX - x0 + s->scroll);
  if (s->wordSelect) {
    if (idx < s->wordStart) {
      s->anchor = s->wordEnd;
      // One is added because textWordStart looks before its argument, so the character under the
      // pointer is included. Landing inside a multi-byte character is harmless: prev_char returns
      // to its start.
      s->caret = s->selEnd = textWordStart(buf, idx + (idx < len ? 1 : 0));
      if (s->caret > idx) s->caret = s->selEnd = idx;
    } else {
      int e = textWordEnd(buf, len, idx);
      s->anchor = s->wordStart;
      s->caret = s->selEnd = e > s->wordEnd ? e : s->wordEnd;
    }
  } else {
    if (s->anchor < 0) s->anchor = s->caret;
    s->caret = s->selEnd = idx;
  }
  s->blinkStart = contextClockNs();
}

// ---- Drawing ----------------------------------------------------------------------------------

static void draw_icon(Context *ctx, TextBoxState *s, uint32_t boxId, float x, float y, float h, int blocked) {
  Renderer *r = controlRenderer(ctx);
  if (!s->icon || ctx->measurePass) return;
  const Color *c = controlColor(ctx, CC_TEXTBOX_PLACEHOLDER);
  Rect sq{x, y, h, h};
  // The click is handled before the renderer is checked, so the button works even when nothing is
  // drawn. It also gives the box the focus.
  if (!blocked) {
    ControlState st;
    if (controlClick(ctx, boxId ^ kIconIdSalt, &sq, 1, 0, &st)) {
      s->iconClicked = 1;
      ctx->focusId = boxId;
      ctx->focusClaimed = 1;
    }
    if (st.hit) {
      Color glow{1, 1, 1, 0.1f};
      if (r) drawRoundRect(r, x + 2, y + 2, h - 4, h - 4, 4, &glow);
      c = controlColor(ctx, CC_TEXTBOX_TEXT);
      if (s->iconTooltip && s->iconTooltip[0]) contextTooltip(ctx, s->iconTooltip);
    }
  }
  if (!r) return;
  float cx = x + h / 2, cy = y + h / 2;
  // The font's glyph is preferred. Without one, three known code points are drawn from simple
  // shapes, and any other icon leaves its square empty.
  if (ctx->font && fontGlyph(ctx->font, s->icon)) {
    fontDrawGlyph(r, ctx->font, s->icon, cx, cy, 0.6f * h, c);
    return;
  }
  float rr = 0.22f * h;
  if (s->icon == 0xE220 || s->icon == 0xE224) {
    drawCircleOutline(r, cx, cy, rr, 1.5f, c);
    drawCircle(r, cx, cy, 0.45f * rr, c);
    if (s->icon == 0xE224) drawLine(r, cx - 1.3f * rr, cy + 1.3f * rr, cx + 1.3f * rr, cy - 1.3f * rr, 1.5f, c);
  } else if (s->icon == 0xE4F6) {
    float d = 0.15f * h;
    drawLine(r, cx - d, cy - d, cx + d, cy + d, 1.5f, c);
    drawLine(r, cx - d, cy + d, cx + d, cy - d, 1.5f, c);
  }
}

static void draw_box(Context *ctx, TextBoxState *s, const char *buf, int len, int focused, Measure &me, float x,
                     float y, float w, float h, float x0, float ttop, float view) {
  Renderer *r = controlRenderer(ctx);
  if (!r) return;
  const ThemeMetrics *m = controlMetrics(ctx);
  float lh = controlLineHeight(ctx);
  if (!controlSkin(ctx, "textbox", x, y, w, h, focused ? CONTROL_FOCUSED : 0, 0)) {
    drawRoundRect(r, x, y, w, h, m->rounding, controlColor(ctx, CC_TEXTBOX_BG));
    drawRoundRectOutline(r, x, y, w, h, m->rounding, controlColor(ctx, focused ? CC_TEXTBOX_CURSOR : CC_TEXTBOX_BORDER),
                         m->border_width > 0 ? m->border_width : 1);
  }
  // Scrolled text starts left of the box, so text, selection and caret are clipped to the strip
  // between the padding and the icon.
  rendererClipPush(r, x0, y, view, h);
  if (focused && has_sel(s)) {
    float a = x0 + text_x(me, buf, sel_lo(s)) - s->scroll, b = x0 + text_x(me, buf, sel_hi(s)) - s->scroll;
    drawRect(r, a, ttop, b - a, lh, controlColor(ctx, CC_TEXTBOX_SELECTION));
    if (ctx->pointerKind == POINTER_TOUCH) {
      float rad = fmaxf(3.0f, m->textbox_pad_y);
      drawCircle(r, a, ttop + lh, rad, controlColor(ctx, CC_TEXTBOX_CURSOR));
      drawCircle(r, b, ttop + lh, rad, controlColor(ctx, CC_TEXTBOX_CURSOR));
    }
  }
  if (me.mask) {
    // One star per character, up to 255, built on the stack; the hidden text itself is never
    // passed to the renderer.
    char stars[kMaskMax + 1];
    int n = 0;
    for (int k = 0; k < len && n < kMaskMax; k++)
      if (!is_cont((unsigned char)buf[k])) stars[n++] = '*';
    stars[n] = 0;
    controlText(ctx, stars, x0 - s->scroll, ttop, controlColor(ctx, CC_TEXTBOX_TEXT));
  } else {
    controlText(ctx, buf, x0 - s->scroll, ttop, controlColor(ctx, CC_TEXTBOX_TEXT));
  }
  if (focused) {
    float rate = m->caret_blink_rate;
    uint64_t now = contextClockNs();
    int shown = 1;
    if (rate > 0) {
      // The rate is the length of one phase in seconds: 0.5 shows the caret for half a second and
      // hides it for the next. A rate too small to give a whole nanosecond counts as always shown,
      // which avoids dividing by zero. Blinking needs a redraw request, or no later frame would
      // toggle it.
      uint64_t period = (uint64_t)(rate * 1e9);
      shown = period == 0 || ((now - s->blinkStart) / period) % 2 == 0;
      ctx->redrawRequested = 1;
    }
    if (shown) drawRect(r, x0 + text_x(me, buf, s->caret) - s->scroll, ttop, 2, lh, controlColor(ctx, CC_TEXTBOX_CURSOR));
  }
  rendererClipPop(r);
}

// ---- The box ---------------------------------------------------------------------------------

static void run_menu(Context *ctx, TextBoxState *s, uint32_t id, char *buf, int size, int *len, int mask) {
  if (!contextMenuIsOpenFor(ctx, s) || !contextMenuBegin(ctx, s)) return;
  ContextMenu *menu = ctx->contextMenu;
  if (has_sel(s) && !mask) {
    contextMenuAppend(menu, MENU_CUT, "Cut", nullptr, MENU_ENABLED, 0);
    contextMenuAppend(menu, MENU_COPY, "Copy", nullptr, MENU_ENABLED, 0);
  }
  contextMenuAppend(menu, MENU_PASTE, "Paste", nullptr, MENU_ENABLED, 0);
  contextMenuAppend(menu, MENU_SELECT_ALL, "Select all", nullptr, MENU_ENABLED, 0);
  contextMenuAppend(menu, MENU_UNDO, "Undo", nullptr, MENU_ENABLED, 0);
  int chosen = 0;
  if (!contextMenuEnd(ctx, s, &chosen)) return;
  switch (chosen) {
    case MENU_CUT:
    case MENU_COPY:
      if (mask) break;
      copy_selection(s, buf);
      if (chosen == MENU_CUT && delete_selection(s, buf, len)) {
        s->compLength = 0;
        s->changed = 1;
      }
      break;
    case MENU_PASTE: paste(s, buf, size, len); break;
    case MENU_SELECT_ALL: select_all(s, *len); break;
    case MENU_UNDO:
      if (snapshot_restore(ctx, id, buf, size, len)) {
        // Unlike Ctrl+Z, which selects the restored text, the menu's undo puts the caret at the
        // end.
        s->caret = *len;
        sel_drop(s);
        s->changed = 1;
      }
      break;
    default: break;
  }
  // A choice in the menu returns the focus to the box, so typing can go on.
  ctx->focusId = id;
  ctx->focusClaimed = 1;
  ctx->textInputChanged = 1;
}

// One frame of the box: repair the state, update focus and snapshot, handle the pointer, then keys
// and text, then scroll, draw, publish to the text input and run the menu. Input comes before
// drawing so that edits show in the same frame. The result is whether the box had the focus on
// entry, not whether the text changed.
int textBox(Context *ctx, TextBoxState *s, char *buf, int size, float width) {
  if (!ctx || !s || !buf || size <= 0) return 0;
  const ThemeMetrics *m = controlMetrics(ctx);
  float lh = controlLineHeight(ctx);
  float h = lh + 2 * m->textbox_pad_y;
  float w = width > 0 ? width : m->textbox_width;
  float x = ctx->cursorX, y = ctx->cursorY;
  uint32_t id = contextIdFromPointer(s);
  int len = sanitize(s, buf, size);
  int password = s->kind == TEXTBOX_PASSWORD;
  // A measuring pass only reserves the space; it must not react to input, or the same press or key
  // would be handled twice.
  if (ctx->measurePass) {
    s->compLength = 0;
    ctx->nextHitLabel[0] = 0;
    contextAdvance(ctx, w, h, controlGap(ctx));
    return 0;
  }
  float iconW = s->icon ? h : 0;
  float x0 = x + m->textbox_pad_x, ttop = y + m->textbox_pad_y;
  int focused = ctx->focusId == id;
  int focusedAtCall = focused;
  s->iconClicked = 0;
  contextFocusRegister(ctx, id);
  Rect whole{x, y, w, h};
  controlFocusVisible(ctx, id, &whole);
  if (focused) {
    // Focus that came from navigation or by address selects the whole text, so typing replaces it.
    // The request by address is cleared, or it would select again each frame.
    if (ctx->navFocusId == id || ctx->focusByAddressId == id) {
      select_all(s, len);
      s->blinkStart = contextClockNs();
      if (ctx->focusByAddressId == id) ctx->focusByAddressId = 0;
    }
    // The snapshot is taken on the first call that finds the box focused and then kept, so undo
    // returns to the text from that moment, not to the previous keystroke.
    if (ctx->textSnapshotOwner != id) snapshot_take(ctx, id, buf, len, password);
  } else {
    s->compLength = 0;
    s->reveal = 0;
    if (ctx->textSnapshotOwner == id) ctx->textSnapshotOwner = 0;  // retaken when the focus returns
  }
  // Covers a box that became a password box while holding the focus: the clear text stored earlier
  // is wiped.
  if (password && ctx->textSnapshotOwner == id && ctx->textSnapshotLength > 0) snapshot_take(ctx, id, buf, 0, 1);
  int mask = password && !s->reveal;
  Measure me;
  memset(&me, 0, sizeof me);
  me.font = ctx->font;
  me.mask = mask;
  if (me.font) {
    fontAltCreate(me.font, 1.0f, &me.table);
    me.star = fontTextWidth(me.font, "*");
  }
  int blocked = contextInputBlocked(ctx, id);
  if (!ctx->nextHitLabel[0]) contextSetHitLabel(ctx, password ? "password" : "text");  // a hint names the box
  // The icon's square is left out, so pressing the icon does not place the caret.
  Rect box{x, y, w - iconW, h};
  int over = controlHitRect(ctx, id, &box, &box);
  if (over) ctx->cursorRequests[0] = CURSOR_TEXT;
  if (!blocked && over && (ctx->pressed & 1)) {
    // handleY is the bottom of the text line, matching where the handles are drawn.
    pointer_press(ctx, s, id, buf, len, focused, me, x0, ttop + lh);
    focused = 1;
  }
  if (!blocked && contextLongPress(ctx, id)) {
    int idx = index_at(me, buf, len, ctx->pointerX - x0 + s->scroll);
    select_word_at(s, buf, len, idx);
    // Both modes are switched off so that moving the finger afterwards does not change the
    // selected word.
    s->wordSelect = 0;
    s->mouseSelecting = 0;
    ctx->focusId = id;
    ctx->focusClaimed = 1;
    focused = 1;
    contextMenuOpenAt(ctx, s, ctx->pointerX, y + h);
  }
  // A right click leaves caret and selection alone, so the menu's Cut and Copy act on what was
  // selected.
  if (!blocked && over && (ctx->pressed & 2)) {
    ctx->focusId = id;
    ctx->focusClaimed = 1;
    focused = 1;
    contextMenuOpenAt(ctx, s, ctx->pointerX, ctx->pointerY);
  }
  if (contextMenuIsOpenFor(ctx, s)) ctx->focusClaimed = 1;
  if (s->mouseSelecting) {
    // When something blocks the box during a drag, the drag ends and the pointer is released;
    // otherwise it would resume once the block is gone.
    if (blocked) {
      s->mouseSelecting = 0;
      if (ctx->activeId == id) ctx->activeId = 0;
    } else if (ctx->activeId == id && (ctx->buttons & 1)) {
      pointer_drag(ctx, s, buf, len, me, x0);
    }
  }
  if (ctx->activeId == id && (ctx->released & 1)) {
    s->mouseSelecting = 0;
    s->wordSelect = 0;
    ctx->activeId = 0;
  }
  focused = ctx->focusId == id;
  if (focused && !blocked) edit_keys(ctx, s, id, buf, size, &len, mask);
  focused = ctx->focusId == id;
  // Edits and the end of focus can leave selection or composition indices beyond the new text.
  // They are repaired before measuring, drawing and publishing use them.
  len = sanitize(s, buf, size);
  float view = fmaxf(4.0f, w - 2 * m->textbox_pad_x - iconW);
  float cx = text_x(me, buf, s->caret);
  // Scrolls just enough to keep the caret 4 pixels inside the view. With view 100, scroll 0 and
  // the caret at 150, scroll becomes 54 and the caret shows at 96.
  if (cx < s->scroll + 4) s->scroll = fmaxf(0.0f, cx - 4);
  else if (cx > view + s->scroll - 4) s->scroll = cx - view + 4;
  // After a deletion the text may be shorter than the scroll allows for; this pulls it back so no
  // empty space is left at the right. Text narrower than the view is not scrolled.
  float maxScroll = fmaxf(0.0f, text_x(me, buf, len) - view);
  if (s->scroll > maxScroll) s->scroll = maxScroll;
  if (s->scroll < 0) s->scroll = 0;
  draw_box(ctx, s, buf, len, focused, me, x, y, w, h, x0, ttop, view);
  draw_icon(ctx, s, id, x + w - h, y, h, blocked);
  if (focused) {
    Rect rect{x, y, w, h};
    static const int kKinds[5] = {TEXT_INPUT_TEXT, TEXT_INPUT_NUMBER, TEXT_INPUT_EMAIL, TEXT_INPUT_URL,
                                  TEXT_INPUT_PASSWORD};
    int kind = s->kind >= 0 && s->kind <= 4 ? kKinds[s->kind] : TEXT_INPUT_TEXT;
    contextTextInputDeclare(ctx, id, kind, &rect);
    if (password) contextTextInputSetText(ctx, "", 0, 0, 0, 0, 0);  // never the clear text
    else
      contextTextInputSetText(ctx, buf, s->caret, s->anchor < 0 ? s->caret : s->anchor,
                              s->selEnd < 0 ? s->caret : s->selEnd, s->compStart, s->compLength);
  }
  run_menu(ctx, s, id, buf, size, &len, mask);
  contextAdvance(ctx, w, h, controlGap(ctx));
  return focusedAtCall;
}

int textBoxHint(Context *ctx, TextBoxState *s, char *buf, int size, float width, const char *hint) {
  if (!ctx) return 0;
  // The position is saved first because textBox moves the cursor on, and the hint is drawn over
  // the box afterwards.
  float x = ctx->cursorX, y = ctx->cursorY;
  if (hint && hint[0]) contextSetHitLabel(ctx, hint);
  int r = textBox(ctx, s, buf, size, width);
  Renderer *rr = controlRenderer(ctx);
  // Tested after the box has run, so the hint vanishes in the frame of the first typed character.
  // The geometry repeats textBox's and must change with it.
  if (rr && buf && size > 0 && !buf[0] && hint && hint[0]) {
    const ThemeMetrics *m = controlMetrics(ctx);
    float h = controlLineHeight(ctx) + 2 * m->textbox_pad_y;
    float w = width > 0 ? width : m->textbox_width;
    float iconW = s && s->icon ? h : 0;
    rendererClipPush(rr, x + m->textbox_pad_x, y, fmaxf(0.0f, w - 2 * m->textbox_pad_x - iconW), h);
    controlText(ctx, hint, x + m->textbox_pad_x, y + m->textbox_pad_y, controlColor(ctx, CC_TEXTBOX_PLACEHOLDER));
    rendererClipPop(rr);
  }
  return r;
}

// ---- Value fields -----------------------------------------------------------------------------

static double round_half_away(double v) { return v < 0 ? -floor(-v + 0.5) : floor(v + 0.5); }

// The value with the fewest decimals from `decimals` on that shows it within 0.0005.
static void format_value(char *text, int size, float v, int decimals) {
  // Below 4 requested decimals, the search may go up to 3. With decimals 0, 2.5 misses by 0.5 at
  // none and fits at one, giving "2.5"; 1.23456 fits at neither one nor two and becomes "1.235".
  // From 3 up, the requested count is used directly.
  int top = decimals < 4 ? 3 : decimals;
  int p = top;
  for (int q = decimals < 0 ? 0 : decimals; q < top; q++) {
    double s = pow(10.0, q);
    if (fabs(round_half_away((double)v * s) / s - (double)v) < 0.0005) {
      p = q;
      break;
    }
  }
  snprintf(text, (size_t)size, "%.*f", p, (double)v);
}

static float clamp_range(float v, float lo, float hi) {
  // Swapped bounds are put in order, so a reversed range still clamps.
  if (hi < lo) {
    float t = lo;
    lo = hi;
    hi = t;
  }
  return v < lo ? lo : (v > hi ? hi : v);
}

// Links the text to the value. While the box is being edited the text leads and *value stays as it
// was; it is written on submission or once the focus has gone. Otherwise the text is rewritten
// from *value each frame. Returns 1 only when the value differs.
int valueBoxEdit(Context *ctx, TextBoxState *s, char *text, int size, float width, float *value, float min,
                 float max, int decimals, float step, int sliderChanged) {
  if (!ctx || size <= 0 || !text || !s || !value) return 0;
  s->kind = TEXTBOX_NUMBER;
  uint32_t id = contextIdFromPointer(s);
  int editing = ctx->focusId == id && !sliderChanged;
  int pending = 0;
  // A change from outside wins: unfinished edits are forgotten and the text is rewritten even
  // while the box has the focus.
  if (sliderChanged) s->changed = s->submitted = s->cancelled = 0;
  else pending = (s->changed || s->cancelled) && !editing;
  // An edit that lost the focus is still pending here. Reformatting now would overwrite the typed
  // text before it is read below.
  if (!editing && !pending) format_value(text, size, *value, decimals);
  s->value = (float)atof(text);
  s->min = min;
  s->max = max;
  s->step = step > 0 ? step : 1;
  s->decimals = decimals;
  textBox(ctx, s, text, size, width);
  // Goes on after Enter, a step key or Escape, or when changed text no longer has the focus.
  // Typing with the focus kept returns here, so half-typed numbers do not reach the value.
  if (!s->submitted && !s->cancelled && (!s->changed || ctx->focusId == id)) return 0;
  int changed = 0;
  // Escape and empty text keep the old value, and the text is then rewritten from it.
  if (!s->cancelled && text[0]) {
    float v = clamp_range((float)atof(text), min, max);
    if (v != *value) {
      *value = v;
      changed = 1;
    }
  }
  s->changed = s->submitted = s->cancelled = 0;
  format_value(text, size, *value, decimals);
  s->value = *value;
  return changed;
}

int valueField(Context *ctx, const char *label, TextBoxState *s, char *buffer, int size, float *value, float min,
               float max, float step, int decimals, float width) {
  if (!ctx || size <= 0 || !buffer || !s || !value) return 0;
  const ThemeMetrics *m = controlMetrics(ctx);
  float h = controlLineHeight(ctx) + 2 * m->textbox_pad_y;
  float lw = label && label[0] ? controlTextWidth(ctx, label) : 0;
  float c = ctx->extentX - ctx->originX;
  float x = ctx->cursorX, y = ctx->cursorY, fx, fw;
  // A given width puts the field at the right edge with the label 6 pixels to its left: in a row
  // 200 wide, width 60 starts at 140 and a label 50 wide at 84.
  if (width > 0) {
    fw = width;
    fx = c > 0 ? fmaxf(ctx->originX, ctx->originX + c - width) : ctx->cursorX;
  } else {
    fx = lw > 0 ? ctx->cursorX + lw + 6 : ctx->cursorX;
    // Without a width the field takes what the label leaves, at least 40: 200 with a label of 50
    // gives 144. When no row width is known it becomes 80.
    fw = fmaxf(40.0f, (c > 0 ? c : lw + 6 + 80) - (lw > 0 ? lw + 6 : 0));
  }
  uint32_t id = contextIdFromPointer(s);
  int wheelChanged = 0;
  if (!ctx->measurePass) {
    controlHit(ctx, fx, y, fw, h, id);
    if (ctx->hoveredId == id && ctx->wheelY != 0) {
      float st = step > 0 ? step : 1;
      if (ctx->modifiers & MOD_SHIFT) st *= 10;
      else if (ctx->modifiers & MOD_CTRL) st *= 0.1f;
      float v = clamp_range(*value + ctx->wheelY * st, min, max);
      // The wheel is used up only when the value moves; at a limit its amount stays in the
      // context.
      if (v != *value) {
        *value = v;
        ctx->wheelY = 0;
        wheelChanged = 1;
      }
    }
  }
  if (lw > 0) {
    float lx = width > 0 ? fx - 6 - lw : x;
    controlText(ctx, label, lx, controlTextTop(ctx, y, h), controlColor(ctx, CC_LABEL_TEXT));
  }
  ctx->cursorX = fx;
  ctx->cursorY = y;
  // textBox advances the layout from the field's own position. The extents are put back and one
  // advance is made from the row's start, so the row is not counted twice.
  float sx = ctx->extentX, sy = ctx->extentY;
  int boxChanged = valueBoxEdit(ctx, s, buffer, size, fw, value, min, max, decimals, step, wheelChanged);
  ctx->extentX = sx;
  ctx->extentY = sy;
  ctx->cursorX = x;
  ctx->cursorY = y;
  contextAdvance(ctx, fw, h, controlGap(ctx));
  return wheelChanged || boxChanged;
}

int valueFieldFloat(Context *ctx, const char *label, TextBoxState *s, char *buffer, int size, float *value,
                    float min, float max, float step, int decimals) {
  return valueField(ctx, label, s, buffer, size, value, min, max, step, decimals, 0);
}

// Edits a float copy and rounds the result, so typing 2.6 stores 3. The null check comes first
// because *value is read before valueField can test anything.
int valueFieldInt(Context *ctx, const char *label, TextBoxState *s, char *buffer, int size, int *value, int min,
                  int max, float width) {
  if (!value) return 0;
  float f = (float)*value;
  int r = valueField(ctx, label, s, buffer, size, &f, (float)min, (float)max, 1, 0, width);
  double rounded = round_half_away((double)f);
  // The limits are applied again as doubles before the cast, so the conversion to int cannot
  // overflow.
  if (rounded < min) rounded = min;
  if (rounded > max) rounded = max;
  int v = (int)rounded;
  if (v != *value) {
    *value = v;
    return 1;
  }
  return r;
}

// Width 0 selects the layout in which the field fills the space after the label.
int valueFieldIntAuto(Context *ctx, const char *label, TextBoxState *s, char *buffer, int size, int *value, int min,
                      int max) {
  return valueFieldInt(ctx, label, s, buffer, size, value, min, max, 0);
}
