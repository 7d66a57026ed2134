// Fonts: a TrueType text face with an optional icon face, glyph atlases of the window's
// renderer (a base atlas packed at load and filled on demand, plus alternate atlases for other
// em sizes within a budget), and the text measuring and drawing calls. Metrics inside a font
// are physical pixels; every measuring and drawing call works in logical pixels.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "core/arena.h"
#include "gpu/renderer.h"

enum {
  FONT_GLYPH_SLOTS = 8192,
  FONT_RANGE_MAX = 8,
  FONT_ATLAS_SIZE = 1024,
  FONT_WRAP_LINES = 128,
  FONT_ALT_BUDGET = 25165824,
  FONT_FILE_MIN = 12,
  FONT_FILE_MAX = 52428800,
};

struct Glyph {
  float s0, t0, s1, t1;
  float advance;
  float offsetX;
  float offsetUp;
  float width, height;
  int32_t valid;
  int32_t codepoint;
};

struct GlyphRange {
  int32_t first;
  int32_t count;
  int32_t firstSlot;
  float emSize;
  int32_t font;  // 0 text font, 1 icon font
};

struct AltAtlas;

struct GlyphTable {
  Texture *atlas;
  int32_t atlasWidth, atlasHeight;
  float emSize, ascent, descent, lineGap;
  int32_t cursorX, cursorY, rowHeight;
  Glyph *glyphs;
  GlyphRange *ranges;
  int32_t rangeCount;
  AltAtlas *owner;  // null for the base atlas
};

struct AltAtlas {
  Texture *atlas;
  int32_t atlasWidth, atlasHeight;
  float emSize, ascent, descent, lineGap;
  int32_t cursorX, cursorY, rowHeight;
  int32_t rangeCount;
  Glyph *glyphs;
  GlyphRange *ranges;
  uint64_t bytes;
  uint64_t lastUsed;
};

struct Font {
  Texture *atlas;
  int32_t atlasWidth, atlasHeight;
  float ascent, descent, lineGap;
  float emSize;
  float scale;
  int32_t cursorX, cursorY, rowHeight;
  Glyph glyphs[FONT_GLYPH_SLOTS];
  GlyphRange ranges[FONT_RANGE_MAX];
  int32_t rangeCount;
  AltAtlas *alts;
  int32_t altCount, altCapacity;
  BumpBuffer *scratch;
  Renderer *renderer;
  int32_t missLogged;
  int32_t noRoomLogged;
  unsigned char *textData;
  int32_t textSize;
  void *textInfo;
  int32_t textValid;
  unsigned char *iconData;
  int32_t iconSize;
  void *iconInfo;
  int32_t iconValid;
  float lineScale;
};

struct WrapLine {
  const char *start;
  int32_t length;
  float width;
};

// ---- Creation and loading
Font *fontCreate(void);
int fontLoadMemoryEx(Renderer *r, BumpBuffer *scratch, Font *font, const unsigned char *text, size_t textSize,
                     float emSize, const unsigned char *icon, size_t iconSize);
int fontLoadMemory(Renderer *r, BumpBuffer *scratch, Font *font, const unsigned char *text, size_t textSize,
                   float emSize);
int fontLoad(Renderer *r, BumpBuffer *scratch, Font *font, const char *textPath, const char *iconPath, float emSize);
int fontLoadDefault(Renderer *r, BumpBuffer *scratch, Font *font, const char *iconPath, float emSize);
void fontDestroy(Font *font);
void fontSetUiScale(Font *font, float uiScale);
void fontSetLineScale(Font *font, float factor);

// ---- Files
unsigned char *fontReadFile(BumpBuffer *scratch, const char *path, size_t *outSize);
int fontResolvePath(const char *relative, char *out, size_t outSize);

// ---- Glyph tables
float fontAltCreate(Font *font, float factor, GlyphTable *out);
Glyph *fontGlyphGet(Font *font, GlyphTable *table, uint32_t codepoint);
Glyph *fontGlyph(Font *font, uint32_t codepoint);

// ---- Metrics
float fontLineHeight(const Font *font);
float fontAscent(const Font *font);
float fontDescent(const Font *font);
float fontLinePitch(const Font *font);
float fontCenterY(const Font *font, float y, float height);

// ---- Widths
float fontMeasureRange(Font *font, GlyphTable *table, const char *begin, const char *end, float sizeFactor);
float fontTextWidth(Font *font, const char *text);
float fontTextWidthAt(Font *font, const char *text, float sizeFactor);
float fontTextWidthTracked(Font *font, const char *text, float sizeFactor, float tracking);
float fontGlyphWidthAt(Font *font, uint32_t codepoint, float emSize);
float fontFitEllipsis(Font *font, const char *text, float sizeFactor, float maxWidth, char *out, int outSize);

// ---- Drawing
void fontDrawRange(Renderer *r, Font *font, GlyphTable *table, const char *begin, const char *end, float x, float y,
                   float sizeFactor, const Color *color);
void fontDrawText(Renderer *r, Font *font, const char *text, float x, float y, const Color *color);
void fontDrawTextAt(Renderer *r, Font *font, const char *text, float x, float y, float sizeFactor,
                    const Color *color);
void fontDrawTracked(Renderer *r, Font *font, const char *text, float x, float y, float sizeFactor, float tracking,
                     const Color *color);
void fontDrawCodepoint(Renderer *r, Font *font, uint32_t codepoint, float x, float y, const Color *color);
void fontDrawGlyph(Renderer *r, Font *font, uint32_t codepoint, float cx, float cy, float emSize,
                   const Color *color);

// ---- Wrapping
int fontWrapLines(Font *font, const char *text, float wrapWidth, WrapLine lines[FONT_WRAP_LINES]);
void fontWrapSize(Font *font, const char *text, float wrapWidth, float *outWidth, float *outHeight);
void fontDrawWrapped(Renderer *r, Font *font, const char *text, float x, float y, float w, float h, int alignH,
                     int alignV, const Color *color);

// The Latin-1 font built into the program (U+0020-U+007E, U+00A0-U+00FF).
extern const unsigned char kFontEmbedded[];
extern const size_t kFontEmbeddedSize;
