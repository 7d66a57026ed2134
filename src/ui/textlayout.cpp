// Lazy per-line wrapping and styled runs over a TextBuffer.
#include "ui/textlayout.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "core/grow.h"
#include "core/log.h"

// Wraps one logical line per request and keeps all rows and runs in two shared arrays.
// layoutEnsureLines refreshes first, then compares the line's stamp with the generation; on a
// mismatch it copies the bytes to the scratch and wrap_line cuts them into rows, which
// append_visual stores with their styled runs. An invalidation raises the generation and rewinds
// both arrays, so old line entries go stale without being visited. A new font or span table does
// this at once, a new wrap width at the next refresh.
static const char *kSrc = "src/ui/textlayout";

template <typename T>
static void grow_or_die(T **items, uint32_t *capacity, uint64_t need, uint32_t first, const char *func,
                        const char *message, int zero = 0) {
  uint32_t old = *capacity;
  if (!growArray(items, capacity, (size_t)need, first)) {
    logWrite(LOG_ERROR, kSrc, __LINE__, func, "%s", message);
    exit(1);
  }
  // Line entries need the cleared tail: a stamp of 0 cannot match the generation, which starts at
  // 1, so a fresh entry counts as not laid out.
  if (zero && *capacity > old) memset(*items + old, 0, (size_t)(*capacity - old) * sizeof(T));
}

TextLayout *layoutCreate(TextBuffer *buffer, Font *font) {
  TextLayout *l = (TextLayout *)calloc(1, sizeof(TextLayout));
  if (!l) {
    KVT_LOG(LOG_ERROR, kSrc, "layout: out of memory");
    return nullptr;
  }
  l->buffer = buffer;
  l->font = font;
  l->scale = 1.0f;
  l->generation = 1;
  l->seenVersion = buffer ? buffer->version : 0;
  return l;
}

void layoutFree(TextLayout *l) {
  if (!l) return;
  free(l->lines);
  free(l->visuals);
  free(l->runs);
  free(l->spans);
  free(l->scratch);
  free(l);
}

static void invalidate(TextLayout *l) {
  // The two steps belong together: entries with an older stamp still hold indices into the rewound
  // arrays, and just the changed generation keeps them from being read.
  l->generation++;
  l->visualCount = 0;
  l->runCount = 0;
}

void layoutSetWrapWidth(TextLayout *l, float width) {
  if (l) l->wrapWidth = isfinite(width) ? width : 0.0f;
}

void layoutSetFont(TextLayout *l, Font *font) {
  if (!l || !font || l->font == font) return;
  l->font = font;
  invalidate(l);
}

void layoutSetSpans(TextLayout *l, const StyleSpan *spans, uint32_t count) {
  if (!l) return;
  if (!spans) count = 0;
  if (count) {
    grow_or_die(&l->spans, &l->spanCapacity, count, 8, "layoutSetSpans", "layout: span table out of memory");
    memcpy(l->spans, spans, sizeof(StyleSpan) * count);
  }
  l->spanCount = count;
  invalidate(l);
}

void layoutRefresh(TextLayout *l) {
  if (!l) return;
  uint64_t v = l->buffer ? l->buffer->version : 0;
  if (v != l->seenVersion || !(l->wrapWidth == l->seenWrapWidth)) {
    l->seenVersion = v;
    l->seenWrapWidth = l->wrapWidth;
    invalidate(l);
  }
  l->lineHeight = fontLineHeight(l->font);
  l->scaledLineHeight = l->lineHeight * l->scale;
}

float layoutMeasure(TextLayout *l, const char *begin, const char *end) {
  if (!l || !l->font || !begin || end <= begin) return 0;
  GlyphTable table;
  fontAltCreate(l->font, 1.0f, &table);
  return fontMeasureRange(l->font, &table, begin, end, 1.0f);
}

static void line_range(const TextBuffer *b, uint32_t line, uint32_t *f, uint32_t *e) {
  if (!b || line >= b->lineCount) {
    *f = *e = 0;
    return;
  }
  *f = bufferLineStart(b, line);
  *e = bufferLineEnd(b, line);
}

void layoutEnsureScratch(TextLayout *l, uint32_t line) {
  if (!l) return;
  uint64_t v = l->buffer ? l->buffer->version + 1 : 0;  // +1: version 0 is a real version
  if (l->scratch && l->scratchVersion == v && v && l->scratchLine == line) return;
  uint32_t f, e;
  line_range(l->buffer, line, &f, &e);
  grow_or_die(&l->scratch, &l->scratchCapacity, (uint64_t)(e - f) + 1, 256, "layoutEnsureScratch",
              "layout: scratch out of memory");
  uint32_t n = l->buffer ? bufferCopy(l->buffer, f, e - f, l->scratch) : 0;
  l->scratch[n] = 0;
  l->scratchLine = line;
  // A line past the end is stored with version 0, so its empty text is copied afresh on the next
  // request.
  l->scratchVersion = line < (l->buffer ? l->buffer->lineCount : 0) ? v : 0;
}

// Stores one row of b bytes from document offset a and fills the gaps between spans with style 0.
// A row of bytes 0 to 9 with one span at 3, length 4, style 2 gives the runs (0,3,0), (3,4,2) and
// (7,3,0).
static void append_visual(TextLayout *l, LayoutLine *entry, uint32_t line, uint32_t a, uint32_t b) {
  grow_or_die(&l->visuals, &l->visualCapacity, (uint64_t)l->visualCount + 1, 256, "layoutEnsureVisuals",
              "layout: visual line cache out of memory");
  uint32_t first = l->runCount;
  auto run = [&](uint32_t s, uint32_t n, uint32_t style) {
    grow_or_die(&l->runs, &l->runCapacity, (uint64_t)l->runCount + 1, 256, "layoutEnsureRuns",
                "layout: span run cache out of memory");
    l->runs[l->runCount++] = SpanRun{s, n, style};
  };
  if (l->spanCount == 0) {
    if (b > 0) run(a, b, 0);
  } else {
    uint32_t q = a, e = a + b;
    for (uint32_t i = 0; i < l->spanCount && q < e; i++) {
      const StyleSpan &sp = l->spans[i];
      // Summed in 64 bits because start plus length can pass the 32-bit range; the end is then
      // clamped.
      uint64_t spEnd64 = (uint64_t)sp.start + sp.length;
      uint32_t spEnd = spEnd64 > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)spEnd64;
      if (spEnd <= q) continue;
      if (sp.start >= e) break;
      if (sp.start > q) {
        run(q, sp.start - q, 0);
        q = sp.start;
      }
      uint32_t to = spEnd < e ? spEnd : e;
      run(q, to - q, sp.style);
      q = to;
    }
    if (q < e) run(q, e - q, 0);
  }
  l->visuals[l->visualCount++] = VisualLine{a, b, line, first, l->runCount - first};
  entry->visualCount++;
  entry->runCount += l->runCount - first;
}

static uint32_t seq_len(unsigned char c) {
  return c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
}

// Greedy wrap that prefers the position after the last space or tab. With a width of 50 and 10 per
// character, "ab cdef" overflows at "e", so the row "ab " is stored and "cdef" starts the next.
static void wrap_line(TextLayout *l, LayoutLine *entry, uint32_t line, uint32_t f, uint32_t h) {
  const char *s = l->scratch;
  float W = l->wrapWidth > 0 ? l->wrapWidth : 1e9f;
  GlyphTable table;
  if (l->font) fontAltCreate(l->font, 1.0f, &table);
  uint32_t p = 0, row = 0, m = 0;
  float t = 0, o = 0;
  int brk = 0;
  while (p < h) {
    uint32_t k = seq_len((unsigned char)s[p]);
    // A multi-byte sequence cut short by the line's end must not read past it.
    if (k > h - p) k = h - p;
    float c = t + (l->font ? fontMeasureRange(l->font, &table, s + p, s + p + k, 1.0f) : 0.0f);
    // The test row < p puts at least one character in each row; without it a character wider than
    // the wrap width would loop forever.
    if (c > W && row < p) {
      uint32_t u = brk && m > row ? m : p;
      append_visual(l, entry, line, f + row, u - row);
      // After a cut at a break, the bytes between the break and p already belong to the new row,
      // so their width is carried over.
      t = u == m && brk && m > row ? t - o : 0;
      row = u;
      brk = 0;
      m = 0;
      o = 0;
      continue;
    }
    unsigned char ch = (unsigned char)s[p];
    p += k;
    t = c;
    if (ch == ' ' || ch == '\t') {
      brk = 1;
      m = p;
      o = c;
    }
  }
  if (row < h) append_visual(l, entry, line, f + row, h - row);
}

int layoutEnsureLines(TextLayout *l, uint32_t i, LayoutLineOut *out) {
  if (!l || !l->buffer) return 0;
  layoutRefresh(l);
  TextBuffer *b = l->buffer;
  if (i >= b->lineCount) return 0;
  grow_or_die(&l->lines, &l->lineCapacity, b->lineCount, 64, "layoutEnsureLines", "layout: line cache out of memory",
              1);
  LayoutLine *entry = &l->lines[i];
  if (entry->stamp != l->generation) {
    *entry = LayoutLine{l->generation, l->visualCount, 0, l->runCount, 0};
    uint32_t f, e;
    line_range(b, i, &f, &e);
    // An empty line still gets a row, of length 0 and without runs.
    if (f == e) {
      append_visual(l, entry, i, f, 0);
    } else {
      layoutEnsureScratch(l, i);
      wrap_line(l, entry, i, f, e - f);
    }
  }
  if (out) {
    // Taken after the layout, since growing the arrays can move them.
    out->rows = &l->visuals[entry->firstVisual];
    out->runs = l->runs;
    out->rowCount = entry->visualCount ? entry->visualCount : 1;
  }
  return 1;
}
