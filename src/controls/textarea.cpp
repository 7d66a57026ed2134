// Multi-line text area control over a TextAreaModel.
#include "controls/textarea.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#include "controls/control.h"
#include "controls/scrollbar.h"
#include "core/string_util.h"
#include "ui/context_internal.h"
#include "ui/layout.h"
#include "ui/theme.h"

// Runs one frame of a multi-line text box: it places the box, turns pointer and key input into
// calls on the model, then draws. textArea is the entry; it stores the text rectangle and wrap
// width first, because hit testing and scrolling depend on them. press handles a new click and
// keys at most one key action, while a held button is followed in textArea itself. The layout is
// refreshed again after input, and selections and text are then drawn row by row through each_row.
// Carets, scroll position and drag flags live in the model between frames.
static const Color *slot_color(Context *ctx, const char *name) {
  static const Color kNone{1, 0, 1, 1};
  int i = themeColorSlotIndex(name);
  if (i < 0) return &kNone;
  if (ctx->colorSlots) return &ctx->colorSlots[i].color;
  const Color *d = themeColorSlotDefault(i);
  return d ? d : &kNone;
}

int textAreaWholeChars(const char *t, int n) {
  return t && n > 0 ? (int)utf8WholeLength(t, (size_t)n) : 0;
}

// The frame's typed text without control characters, cut at a character boundary.
static int take_typed(Context *ctx, char *out) {
  char raw[TEXTAREA_TYPED_MAX + 1];
  int n = contextTakeTypedText(ctx, raw, sizeof raw);
  int k = 0;
  for (int i = 0; i < n; i++) {
    unsigned char c = (unsigned char)raw[i];
    // Bytes from 0x80 up pass, so multi-byte UTF-8 survives; Enter and Tab are dropped here and
    // act through keys() instead.
    if (c >= 0x20 && c != 0x7F) out[k++] = (char)c;
  }
  // If the bytes end in a lone C3 without the A9 that completes it, the C3 is left out of the
  // count. out is not zero-terminated, so callers need the returned length.
  return textAreaWholeChars(out, k);
}

static uint32_t rows_of(TextAreaModel *m, uint32_t line) {
  LayoutLineOut o;
  return layoutEnsureLines(m->layout, line, &o) ? o.rowCount : 1;
}

// Walks back from the last line while whole lines still fit. With h = 100 and L = 20, R is 5;
// lines of 1, 3 and 2 rows, counted from the end, add up to 1, 4 and 6, so the third is left out.
// Needs L above 0, which the caller checks, and at least one line in the buffer.
static void follow_end(TextAreaModel *m, float h, float L) {
  uint32_t R = h > L ? (uint32_t)floorf(h / L) : 1;
  uint32_t last = m->buffer->lineCount - 1, t = last, used = rows_of(m, last);
  while (t > 0) {
    uint32_t r = rows_of(m, t - 1);
    if (used + r > R) break;
    used += r;
    t--;
  }
  m->topLine = t;
  m->topRow = 0;
  m->pixelOffset = 0;
  // Moving the caret too keeps editScrollToCaret from pulling the view back up when the box has
  // focus.
  editSetCaret(m, m->buffer->length, m->buffer->length);
}

// Grows q both ways over word characters: in "ab cd" q = 4 gives start 3 and end 5. When the
// character at q is not a word character, s and e stay equal and the carets are left as they are.
static void word_select(TextAreaModel *m, uint32_t q) {
  TextBuffer *b = m->buffer;
  if (q >= b->length) return;
  uint32_t s = q, e = q;
  if (q > 0 && editIsWordChar(bufferDecodeAt(b, q))) {
    while (s > 0) {
      uint32_t p = editPrevChar(m, s);
      if (!editIsWordChar(bufferDecodeAt(b, p))) break;
      s = p;
    }
  }
  while (e < b->length && editIsWordChar(bufferDecodeAt(b, e))) e = editNextChar(m, e);
  if (e > s) editSetCaret(m, e, s);
}

static void press(Context *ctx, TextAreaModel *m, float px, float py) {
  int mods = ctx->modifiers;
  int ctrl = (mods & (MOD_CTRL | MOD_SUPER)) != 0, alt = (mods & MOD_ALT) != 0;
  if (ctrl && !alt) {
    uint32_t at = editHitTest(m, px, py);
    editAddCaret(m, at, at);
  } else if (alt && !ctrl) {
    m->boxSelect = 1;
    m->boxX = px;
    m->boxY = py;
    editBoxSelect(m, px, py, px, py);
  } else if (ctx->doubleClicked) {
    // dragSelect stays off here, so small pointer moves before the release do not collapse the
    // word just selected.
    word_select(m, editHitTest(m, px, py));
  } else if (mods & MOD_SHIFT) {
    Caret &c = m->carets[m->primary < m->caretCount ? m->primary : 0];
    c.head = editCharStart(m, editHitTest(m, px, py));
    m->caretTime = (int64_t)contextClockNs();
  } else {
    uint32_t at = editHitTest(m, px, py);
    editSetCaret(m, at, at);
    m->dragSelect = 1;
  }
}

// At most one key action, the first that matches; Ctrl rows first, then the plain rows.
static void keys(Context *ctx, TextAreaModel *m) {
  int mods = ctx->modifiers;
  int ctrl = (mods & (MOD_CTRL | MOD_SUPER)) != 0, alt = (mods & MOD_ALT) != 0, shift = (mods & MOD_SHIFT) != 0;
  float L = m->layout->scaledLineHeight;
  // A page is one row less than what fits, so one row stays in sight: 100 pixels at 20 per row
  // give 5 - 1 = 4.
  int P = L > 0 && m->viewHeight > L ? (int)floorf(m->viewHeight / L) - 1 : 1;
  auto k = [ctx](int key) { return contextKeyPressed(ctx, key); };
  if (k(KEY_ESCAPE)) {
    ctx->focusId = 0;
    contextKeyConsume(ctx, KEY_ESCAPE);
    return;
  }
  if (ctrl) {
    if (k('a')) return editSetCaret(m, m->buffer->length, 0);
    if (k('c')) return editCopy(m);
    if (k('x')) return editCut(m);
    if (k('v')) return editPaste(m);
    if (k('z') || k('y')) return (k('y') || shift) ? editRedo(m) : editUndo(m);
    if (alt && k(KEY_UP)) return editAddCaretVertical(m, -1);
    if (alt && k(KEY_DOWN)) return editAddCaretVertical(m, 1);
    if (k(KEY_LEFT) || k(KEY_RIGHT)) return editMoveWord(m, k(KEY_LEFT) ? -1 : 1, shift);
    if (k(KEY_HOME) || k(KEY_END)) return editMoveDocument(m, k(KEY_END), shift);
    if (k(KEY_BACKSPACE)) return editDeleteWordBack(m);
    if (k(KEY_DELETE)) return editDeleteWordForward(m);
  }
  // When the indent width is 0 or the model is read-only, the key and tabStep are left untouched,
  // so Tab keeps its meaning outside the editor.
  if (k(KEY_TAB) && m->indentWidth > 0 && !m->readOnly) {
    ctx->tabStep = 0;
    contextKeyConsume(ctx, KEY_TAB);
    return shift ? editIndentLines(m, 1) : editTab(m);
  }
  if (k(KEY_ENTER) && m->caretCount) return editNewline(m);
  if (k(KEY_BACKSPACE)) return editBackspace(m);
  if (k(KEY_DELETE)) return editDelete(m);
  if (k(KEY_LEFT) || k(KEY_RIGHT)) return editMoveChar(m, k(KEY_LEFT) ? -1 : 1, shift);
  if (k(KEY_UP) || k(KEY_DOWN)) return editMoveVertical(m, k(KEY_UP) ? -1 : 1, shift);
  if (k(KEY_HOME) || k(KEY_END)) return editMoveLineEdge(m, k(KEY_END), shift);
  if (k(KEY_PAGE_UP) || k(KEY_PAGE_DOWN)) {
    int dir = k(KEY_PAGE_UP) ? -1 : 1;
    for (int i = 0; i < P; i++) editMoveVertical(m, dir, shift);
  }
}

struct AreaDraw {
  Context *ctx;
  Renderer *r;
  TextAreaModel *m;
  float x, y, w, h, L;
};

// Calls fn(row, rowTop) for each visible row from the view's top; rowTop relative to the text top.
template <typename F>
static void each_row(TextAreaModel *m, float h, float L, F fn) {
  // topRow applies to the first line only; later lines start at row 0. L must be above 0, or top
  // would never reach h and the walk would run to the end of the text.
  uint32_t line = m->topLine, row = m->topRow;
  float top = -m->pixelOffset;
  while (top < h && line < m->buffer->lineCount) {
    LayoutLineOut o;
    if (!layoutEnsureLines(m->layout, line, &o)) break;
    uint32_t count = o.rowCount;
    for (; row < count && top < h; row++, top += L) {
      if (!layoutEnsureLines(m->layout, line, &o)) return;  // pointers may move between rows
      VisualLine v = o.rows[row];
      if (top + L > 0) fn(v, o.runs, top);
    }
    line++;
    row = 0;
  }
}

static void draw_text(AreaDraw &d) {
  TextAreaModel *m = d.m;
  TextLayout *lay = m->layout;
  const char *kStyles[7] = {"flow.text", "code.keyword", "code.string", "code.comment", "code.number", "code.name",
                            "code.error"};
  const Color *colors[7];
  for (int i = 0; i < 7; i++) colors[i] = slot_color(d.ctx, kStyles[i]);
  GlyphTable table;
  fontAltCreate(lay->font, 1.0f, &table);
  float lineH = lay->lineHeight;
  each_row(m, d.h, d.L, [&](const VisualLine &v, const SpanRun *runs, float top) {
    layoutEnsureScratch(lay, v.line);  // a line already in the scratch is not copied again
    uint32_t lineStart = bufferLineStart(m->buffer, v.line);
    uint32_t lineLen = bufferLineEnd(m->buffer, v.line) - lineStart;
    float x = d.x;
    for (uint32_t i = 0; i < v.runCount; i++) {
      const SpanRun &run = runs[v.firstRun + i];
      // Run offsets count from the buffer start while the scratch holds one line, so lineStart is
      // taken off. A run that does not lie wholly inside the line is skipped, because b and e
      // would point outside the copied bytes.
      if (run.start < lineStart || run.start - lineStart + run.length > lineLen) continue;
      const char *b = lay->scratch + (run.start - lineStart), *e = b + run.length;
      const Color *c = run.style <= 6 ? colors[run.style] : colors[0];
      fontDrawRange(d.r, lay->font, &table, b, e, x, d.y + top + (d.L - lineH) * 0.5f, 1.0f, c);
      x += fontMeasureRange(lay->font, &table, b, e, 1.0f);
    }
  });
}

static void draw_selections(AreaDraw &d) {
  TextAreaModel *m = d.m;
  int any = 0;
  for (uint32_t i = 0; i < m->caretCount; i++) any |= m->carets[i].head != m->carets[i].anchor;
  if (!any) return;
  const Color *sel = slot_color(d.ctx, "flow.selection");
  each_row(m, d.h, d.L, [&](const VisualLine &v, const SpanRun *, float top) {
    for (uint32_t i = 0; i < m->caretCount; i++) {
      const Caret &c = m->carets[i];
      uint32_t s = c.head < c.anchor ? c.head : c.anchor, e = c.head < c.anchor ? c.anchor : c.head;
      uint32_t a = v.start, end = v.start + v.length;
      // Cuts the selection to this row: a row of 10 to 20 and a selection of 5 to 14 give 10 to
      // 14. Without overlap lo is not below hi and nothing is drawn.
      uint32_t lo = s > a ? s : a, hi = e < end ? e : end;
      if (s == e || lo >= hi) continue;
      float x0 = editMeasure(m, a, lo - a), x1 = editMeasure(m, a, hi - a);
      if (x1 - x0 > 0) drawRect(d.r, d.x + x0, d.y + top, x1 - x0, d.L, sel);
    }
  });
}

static void draw_carets(AreaDraw &d) {
  TextAreaModel *m = d.m;
  const ThemeMetrics *tm = controlMetrics(d.ctx);
  int64_t period = (int64_t)(tm->caret_blink_rate * 1e9);
  if (period > 0) {
    // Asked for before the early return below: in the hidden half of the blink nothing else here
    // would bring the next frame that shows the caret again.
    d.ctx->redrawRequested = 1;
    // With a rate of 0.5 the caret shows for the first half second after caretTime and hides for
    // the next. Moves and edits reset caretTime, so the caret is visible right after them.
    int64_t since = (int64_t)contextClockNs() - m->caretTime;
    if (since > 0 && (since / period) % 2 == 1) return;
  }
  const Color *cc = slot_color(d.ctx, "flow.caret");
  uint32_t first = m->topLine < m->buffer->lineCount ? bufferLineStart(m->buffer, m->topLine) : 0;
  for (uint32_t i = 0; i < m->caretCount; i++) {
    if (m->carets[i].head < first) continue;  // above the view
    float cx, cy;
    editCaretPoint(m, i, &cx, &cy);
    if (cy + d.L > 0 && cy < d.h) drawRect(d.r, d.x + cx, d.y + cy, 1, d.L, cc);
  }
}

static void draw_gutter(AreaDraw &d, float X, float Y, float G, float H) {
  TextAreaModel *m = d.m;
  const ThemeMetrics *tm = controlMetrics(d.ctx);
  if (H > 0) drawRect(d.r, X, Y, G, H, slot_color(d.ctx, "flow.gutter_bg"));
  rendererClipPush(d.r, X, Y, G, H);
  const Color *dim = slot_color(d.ctx, "flow.gutter_text"), *on = slot_color(d.ctx, "flow.gutter_active_text");
  uint32_t caretLine = bufferLineOf(m->buffer, m->carets[m->primary < m->caretCount ? m->primary : 0].head);
  float top = d.y - m->pixelOffset;
  float lineH = fontLineHeight(m->font);
  for (uint32_t line = m->topLine; line < m->buffer->lineCount && top < Y + H; line++) {
    uint32_t rows = rows_of(m, line);
    // The line's first row is scrolled off, so its number is not drawn beside a later row.
    int startsAbove = line == m->topLine && m->topRow > 0;
    if (!startsAbove && top + d.L > Y) {
      char num[16];
      snprintf(num, sizeof num, "%u", line + 1);
      float w = fontTextWidth(m->font, num);
      fontDrawText(d.r, m->font, num, X + G - tm->textbox_pad_x - w, top + (d.L - lineH) * 0.5f,
                   line == caretLine ? on : dim);
    }
    top += d.L * (float)(rows - (line == m->topLine ? m->topRow : 0));
  }
  rendererClipPop(d.r);
}

int textArea(Context *ctx, TextAreaModel *m, float width, float height) {
  if (!ctx || !m || !m->buffer) return 0;
  uint64_t startVersion = m->buffer->version;
  const ThemeMetrics *tm = controlMetrics(ctx);
  float X = ctx->cursorX, Y = ctx->cursorY;
  float right = ctx->containerDepth > 0 ? ctx->extentX : contextLogicalWidth(ctx);
  float W = width > 0 ? width : fmaxf(0.0f, right - X);
  float H = height > 0 ? height : 8 * fontLineHeight(ctx->font);
  float gap = controlGap(ctx);
  // The measuring pass takes up the same space and stops before touching the model or any input.
  if (ctx->measurePass) {
    contextAdvance(ctx, W, H, gap);
    return 0;
  }
  uint32_t id = editTextAreaId(m);
  contextFocusRegister(ctx, id);
  float G = editGutterWidth(m, ctx);
  float x = X + G + tm->textbox_pad_x, y = Y + tm->textbox_pad_y;
  float w = fmaxf(0.0f, W - G - 2 * tm->textbox_pad_x), h = fmaxf(0.0f, H - 2 * tm->textbox_pad_y);
  m->viewWidth = w;
  m->viewHeight = h;
  m->textX = x;
  m->textY = y;
  m->textW = w;
  m->textH = h;
  layoutSetWrapWidth(m->layout, w);
  layoutRefresh(m->layout);
  float L = m->layout->scaledLineHeight;
  if (m->followEnd && m->buffer->version != m->lastSeenVersion && L > 0) follow_end(m, h, L);
  m->lastSeenVersion = m->buffer->version;

  if (!ctx->nextHitLabel[0]) contextSetHitLabel(ctx, "textarea");
  int hovered = controlHit(ctx, X, Y, W, H, id);
  // The padding around the text hits the nearest shown row, never a hidden one beyond it.
  float px = fminf(fmaxf(ctx->pointerX - x, 0.0f), w), py = fminf(fmaxf(ctx->pointerY - y, 0.0f), h);
  int focused = ctx->focusId == id;
  if (hovered) {
    contextSetCursorNormal(ctx, CURSOR_TEXT);
    if (ctx->pressed & 1) {
      ctx->focusId = id;
      ctx->focusClaimed = 1;
      focused = 1;
      press(ctx, m, px, py);
    }
  }
  // A drag goes on when the pointer leaves the box, since hover is not asked for; px and py stay
  // clamped to the text. The frame of the press is excluded because press() has already handled
  // it.
  if ((m->dragSelect || m->boxSelect) && (ctx->buttons & 1) && !(ctx->pressed & 1)) {
    if (m->dragSelect) {
      Caret &c = m->carets[m->primary < m->caretCount ? m->primary : 0];
      c.head = editCharStart(m, editHitTest(m, px, py));
      c.hasPreferredX = 0;
      m->caretTime = (int64_t)contextClockNs();
    } else {
      editBoxSelect(m, m->boxX, m->boxY, px, py);
      m->boxSelect = 1;
    }
  }
  if (ctx->released & 1 || !(ctx->buttons & 1)) m->dragSelect = m->boxSelect = 0;
  if (hovered && ctx->wheelY != 0) {
    float a = ctx->wheelY;  // positive: away from the user, towards the start
    // Scrolling back turns following off, or the next change of the text would throw the view to
    // the end again.
    if (a > 0) m->followEnd = 0;
    editScrollBy(m, -a * tm->scroll_step);
  }
  if (focused) {
    char typed[TEXTAREA_TYPED_MAX + 1];
    int n = take_typed(ctx, typed);
    if (n > 0) editType(m, typed, (uint32_t)n);  // before the key, so neither is lost
    keys(ctx, m);
    editScrollToCaret(m);
    // Turns the typing before a pause into an undo step, even if no further edit arrives to close
    // the group.
    if (m->groupOpen && (int64_t)contextClockNs() - m->groupTime > EDIT_GROUP_NS) editCommitGroup(m);
  }

  Renderer *r = controlRenderer(ctx);
  layoutRefresh(m->layout);
  L = m->layout->scaledLineHeight;
  if (r) {
    if (W > 0 && H > 0) drawRect(r, X, Y, W, H, slot_color(ctx, "flow.bg"));
    AreaDraw d{ctx, r, m, x, y, w, h, L};
    if (w > 0 && h > 0 && L > 0) {
      rendererClipPush(r, x, y, w, h);
      draw_selections(d);
      draw_text(d);
      // Reads focusId again, not focused, because Escape in keys() may just have cleared it.
      if (ctx->focusId == id) {
        Rect rect{X, Y, W, H};
        contextTextInputDeclare(ctx, id, TEXT_INPUT_TEXT, &rect);
        draw_carets(d);
      }
      rendererClipPop(r);
      ScrollBarState bar;
      memset(&bar, 0, sizeof bar);
      bar.offset = L * (float)(m->topLine + m->topRow) + m->pixelOffset;
      scrollbarDraw(ctx, &bar, X + W - tm->scrollbar_width, Y, tm->scrollbar_width, H,
                    L * (float)m->buffer->lineCount, h, 0);
    }
    if (G > 0 && L > 0) draw_gutter(d, X, Y, G, H);
  }
  contextAdvance(ctx, W, H, gap);
  return m->buffer->version != startVersion;
}
