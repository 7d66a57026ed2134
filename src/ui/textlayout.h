// Text layout: breaks the logical lines of a TextBuffer into visual rows that fit a wrap width,
// splits each row into styled runs, and caches the result per line until the buffer version,
// the wrap width, the font or the span table changes. Lines are laid out only when asked for.
// Growth failures end the program (logged). UI thread only.
#pragma once
#include <stdint.h>

#include "core/textbuffer.h"
#include "ui/font.h"

struct LayoutLine {
  uint64_t stamp;  // valid when equal to the layout's generation
  uint32_t firstVisual, visualCount, firstRun, runCount;
};

struct VisualLine {
  uint32_t start, length;  // document bytes; a line's newline belongs to no row
  uint32_t line;           // logical line index
  uint32_t firstRun, runCount;
};

struct SpanRun {
  uint32_t start, length, style;  // style 0 plain
};

struct StyleSpan {
  uint32_t start, length, style;  // sorted by start, not overlapping
};

struct TextLayout {
  TextBuffer *buffer;  // not owned
  Font *font;          // not owned; null measures 0
  float wrapWidth;     // 0 or less: no wrapping
  uint64_t generation;
  uint64_t seenVersion;
  float seenWrapWidth;
  float scaledLineHeight;
  float lineHeight;
  float scale;
  LayoutLine *lines;
  uint32_t lineCapacity;
  VisualLine *visuals;
  uint32_t visualCount, visualCapacity;
  SpanRun *runs;
  uint32_t runCount, runCapacity;
  StyleSpan *spans;
  uint32_t spanCount, spanCapacity;
  char *scratch;
  uint32_t scratchCapacity;
  uint32_t scratchLine;       // the logical line held in the scratch
  uint64_t scratchVersion;    // buffer version it was copied at; 0 none
};

struct LayoutLineOut {
  const VisualLine *rows;  // the line's first row
  const SpanRun *runs;     // base of the run array
  uint32_t rowCount;       // at least 1
};

TextLayout *layoutCreate(TextBuffer *buffer, Font *font);  // null when out of memory (logged)
void layoutFree(TextLayout *layout);                       // the five arrays and the record; null ignored
// Stores the wrap width; NaN and infinities are stored as 0 (no wrapping).
void layoutSetWrapWidth(TextLayout *layout, float width);
void layoutSetFont(TextLayout *layout, Font *font);        // a different font invalidates every line
void layoutSetSpans(TextLayout *layout, const StyleSpan *spans, uint32_t count);  // invalidates every line
void layoutRefresh(TextLayout *layout);  // the freshness check; refreshes the scaled line height
// 1 with the line's rows, 0 when the line does not exist. Pointers last until the next layout call.
int layoutEnsureLines(TextLayout *layout, uint32_t line, LayoutLineOut *out);
// The logical line's bytes (no newline), NUL-terminated, in the scratch; empty past the end. A line
// already held at the current buffer version is not copied again.
void layoutEnsureScratch(TextLayout *layout, uint32_t line);
// Width of the bytes [begin, end) at size factor 1 on the font's base glyph table; 0 without font.
float layoutMeasure(TextLayout *layout, const char *begin, const char *end);
