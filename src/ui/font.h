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
  FONT_EM_MAX = 96,        // largest em of a load: its 101 packed glyphs fit the 1024 x 1024 atlas
  FONT_ALT_EM_MAX = 1024,  // largest em of an alternate atlas (its glyphs fit a 4096 atlas)
  FONT_COMPOSITE_DEPTH = 16,  // deepest nesting of composite glyphs a font may use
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

// ---- Creation and loading (sizes in physical pixels; every load first clears the record)
Font *fontCreate(void);  // zeroed, scale 1; null when out of memory
// 1 when loaded, 0 otherwise (a font that fails its check, a NaN size, no scratch room, a failed
// pack); the em size is rounded and kept within 4..FONT_EM_MAX. The bytes are copied; an icon font
// under 12 bytes or refused means none.
int fontLoadMemoryEx(Renderer *r, BumpBuffer *scratch, Font *font, const unsigned char *text, size_t textSize,
                     float emSize, const unsigned char *icon, size_t iconSize);
int fontLoadMemory(Renderer *r, BumpBuffer *scratch, Font *font, const unsigned char *text, size_t textSize,
                   float emSize);  // fontLoadMemoryEx without an icon font
// Reads the files into scratch (rewound after); 0 when the text font cannot be read or loaded.
int fontLoad(Renderer *r, BumpBuffer *scratch, Font *font, const char *textPath, const char *iconPath, float emSize);
// The first loadable candidate, else the embedded font (logged); 0 only when even that fails.
int fontLoadDefault(Renderer *r, BumpBuffer *scratch, Font *font, const char *iconPath, float emSize);
void fontDestroy(Font *font);                      // atlases, copies and the record; null ignored
void fontSetUiScale(Font *font, float uiScale);    // scale = 1 / uiScale; not above 0 gives 1
void fontSetLineScale(Font *font, float factor);   // lineScale = max(factor, 1)

// ---- Files
// Pointer into scratch holding the file; null when unreadable, outside 12 .. 50 MiB or no room.
unsigned char *fontReadFile(BumpBuffer *scratch, const char *path, size_t *outSize);
// 1 with the first existing candidate of the resource search in out; 0 with out emptied.
int fontResolvePath(const char *relative, char *out, size_t outSize);
// 1 when stb_truetype may be given the file (font_check.cpp): the tables it reads lie within the
// file, cmap subtables and their searches within cmap, loca ascending within glyf, glyphs within
// their bytes, composites acyclic and at most FONT_COMPOSITE_DEPTH deep, CFF INDEX counts and
// offsets within the table; else 0 with the reason in err.
int fontCheckFile(const unsigned char *data, size_t size, char *err, size_t errSize);

// ---- Glyph tables
// Fills out for the em size factor x emSize and returns the factor still to apply; a factor not
// above 0.0001 or NaN reads as 1, one past FONT_ALT_EM_MAX / emSize as that; never fails (base table).
float fontAltCreate(Font *font, float factor, GlyphTable *out);
// The code point's glyph, rasterised into the table's atlas on first use; null when the font has
// none or the atlas has no room (logged once per font).
Glyph *fontGlyphGet(Font *font, GlyphTable *table, uint32_t codepoint);
Glyph *fontGlyph(Font *font, uint32_t codepoint);  // fontGlyphGet on the base atlas; null for null

// ---- Metrics (logical pixels; 0 for a null font)
float fontLineHeight(const Font *font);   // ascent - descent + line gap
float fontAscent(const Font *font);
float fontDescent(const Font *font);      // negative for normal fonts
float fontLinePitch(const Font *font);    // line height x max(lineScale, 1)
float fontCenterY(const Font *font, float y, float height);  // top of a centred line; y for null

// ---- Widths (a missing glyph counts half the ascent)
// Sum of advances x factor x scale; 0 when begin is not below end; the font must not be null.
float fontMeasureRange(Font *font, GlyphTable *table, const char *begin, const char *end, float sizeFactor);
float fontTextWidth(Font *font, const char *text);                     // base atlas; 0 for null
float fontTextWidthAt(Font *font, const char *text, float sizeFactor);  // through fontAltCreate
// Plus tracking (unscaled) between code points; 0 for null font or text.
float fontTextWidthTracked(Font *font, const char *text, float sizeFactor, float tracking);
// Bitmap width of one glyph at a logical em size; 0 for null, a size not above 0 or no glyph.
float fontGlyphWidthAt(Font *font, uint32_t codepoint, float emSize);
// Copies the text, or the longest fitting prefix with an ellipsis (U+2026); the width written; 0, out
// empty, when not even the ellipsis fits (out untouched when null or outSize not above 0).
float fontFitEllipsis(Font *font, const char *text, float sizeFactor, float maxWidth, char *out, int outSize);

// ---- Drawing (nothing for a null font or text; y is the top of the line)
void fontDrawRange(Renderer *r, Font *font, GlyphTable *table, const char *begin, const char *end, float x, float y,
                   float sizeFactor, const Color *color);
void fontDrawText(Renderer *r, Font *font, const char *text, float x, float y, const Color *color);  // base atlas
void fontDrawTextAt(Renderer *r, Font *font, const char *text, float x, float y, float sizeFactor,
                    const Color *color);  // through fontAltCreate
// Character by character, each snapped, with tracking after each.
void fontDrawTracked(Renderer *r, Font *font, const char *text, float x, float y, float sizeFactor, float tracking,
                     const Color *color);
void fontDrawCodepoint(Renderer *r, Font *font, uint32_t codepoint, float x, float y, const Color *color);
// One glyph (normally an icon) centred on (cx, cy) by its bitmap box; nothing unless emSize > 0.
void fontDrawGlyph(Renderer *r, Font *font, uint32_t codepoint, float cx, float cy, float emSize,
                   const Color *color);
// Test seam: told of each run fontDrawRange draws on a renderer (its bytes, the top-left of its line,
// its advance width and line height); null, the default, tells nothing.
extern void (*fontDrawSeen)(Renderer *r, const char *begin, const char *end, float x, float y, float w, float h);

// ---- Wrapping (at the font's own size)
int fontWrapLines(Font *font, const char *text, float wrapWidth, WrapLine lines[FONT_WRAP_LINES]);  // 0..128 lines
// With breakWords, a word wider than wrapWidth is broken at character boundaries: each line takes as
// many of its characters as fit (one at least) and its last piece opens the next line.
int fontWrapLinesEx(Font *font, const char *text, float wrapWidth, WrapLine lines[FONT_WRAP_LINES], int breakWords);
// Widest line and lines x pitch; 0 and 0 for a null font or text; either out may be null.
void fontWrapSize(Font *font, const char *text, float wrapWidth, float *outWidth, float *outHeight);
void fontWrapSizeEx(Font *font, const char *text, float wrapWidth, float *outWidth, float *outHeight, int breakWords);
// Wraps to w and draws inside the box; align 0 left/top, 1 centre, 2 right/bottom, other 0.
void fontDrawWrapped(Renderer *r, Font *font, const char *text, float x, float y, float w, float h, int alignH,
                     int alignV, const Color *color);
void fontDrawWrappedEx(Renderer *r, Font *font, const char *text, float x, float y, float w, float h, int alignH,
                       int alignV, const Color *color, int breakWords);

// The Latin-1 font built into the program (U+0020-U+007E, U+00A0-U+00FF).
extern const unsigned char kFontEmbedded[];
extern const size_t kFontEmbeddedSize;
