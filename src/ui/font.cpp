// Fonts: loading, glyph atlases (base and alternate sizes), metrics, widths, drawing and wrapping.
#include "ui/font.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <stb_rect_pack.h>
#include <stb_truetype.h>

#include "core/boottrace.h"
#include "core/log.h"
#include "core/string_util.h"

// Turns font files into glyph textures and uses them to measure, wrap and draw UTF-8 text. A load
// checks the bytes, packs Latin letters into a base atlas and keeps its own copy of the font data,
// so other glyphs can be rasterised when first asked for. Text functions work through a
// GlyphTable, a working copy of one atlas's state, taken from the base atlas or from
// fontAltCreate, which also returns the factor still to scale by. New glyphs move the table's
// cursor, so font_write_back must run before that atlas is used through another table. Loading
// zeroes the font, so UI and line scales are set after it.
static const char kSrc[] = "src/ui/font";

// ---------------------------------------------------------------- helpers

static inline float fontScaleOf(const Font *f) { return f->scale > 0.0f ? f->scale : 1.0f; }

// Without a renderer the frame stays 0; fontAltCreate makes no atlases in that case, so the value
// then decides no eviction.
static inline uint64_t fontFrameNumber(const Font *f) { return f->renderer ? f->renderer->frameNumber : 0; }

// One code point from [p, end); malformed input yields the lead byte's value.
static uint32_t font_decode(const unsigned char **pp, const unsigned char *end) {
  // The pointer moves by at least one byte on each path, so callers' loops end on malformed text
  // too. Example: C3 A9 gives 0xC3 & 0x1F = 3, then 3 << 6 | 0x29 = 0xE9, and advances two bytes.
  const unsigned char *p = *pp;
  unsigned char c = p[0];
  int len = c < 0x80 ? 1 : (c >= 0xC0 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF7) ? 4 : 1;
  // A sequence cut off by end is treated like a malformed one, so no byte at or past end is read.
  if (len == 1 || p + len > end) {
    *pp = p + 1;
    return c;
  }
  // Indexed by sequence length: the bits of the lead byte that carry the code point. Entries 0 and
  // 1 are unused because length 1 has already returned.
  static const unsigned char mask[5] = {0, 0, 0x1F, 0x0F, 0x07};
  uint32_t cp = c & mask[len];
  for (int i = 1; i < len; i++) {
    if (p[i] < 0x80 || p[i] > 0xBF) {
      *pp = p + 1;
      return c;
    }
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  *pp = p + len;
  return cp;
}

// Byte length of the character at p: the lead and its continuation bytes when all are present.
static int font_char_len(const unsigned char *p) {
  // Takes no end pointer, so the text must be NUL-terminated: the terminator is below 0x80 and
  // stops the check before anything past it is read.
  unsigned char c = p[0];
  int len = (c >= 0xC0 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF7) ? 4 : 1;
  for (int i = 1; i < len; i++)
    if (p[i] < 0x80 || p[i] > 0xBF) return 1;
  return len;
}

// Rounds a UI coordinate to the nearest whole pixel. The scale is the reciprocal of the UI scale,
// so m is pixels per unit: at UI scale 2 (scale 0.5), 10.3 becomes 20.6, then 21, then 10.5.
static inline float font_snap(float v, float scale) {
  float m = scale > 0.0f ? 1.0f / scale : 1.0f;
  return roundf(v * m) / m;  // roundf: halves away from zero
}

// The cursor fields are copied by value while glyphs and ranges point at the font's own storage.
// New glyphs therefore show up in the font at once, but cursor moves do not until font_write_back.
// A null owner marks the table as the base one.
static void font_base_table(Font *f, GlyphTable *t) {
  t->atlas = f->atlas;
  t->atlasWidth = f->atlasWidth;
  t->atlasHeight = f->atlasHeight;
  t->emSize = f->emSize;
  t->ascent = f->ascent;
  t->descent = f->descent;
  t->lineGap = f->lineGap;
  t->cursorX = f->cursorX;
  t->cursorY = f->cursorY;
  t->rowHeight = f->rowHeight;
  t->glyphs = f->glyphs;
  t->ranges = f->ranges;
  t->rangeCount = f->rangeCount;
  t->owner = nullptr;
}

// The owner points into font->alts, which fontAltCreate may reallocate, so use and write back a
// table before asking for another size.
static void font_alt_table(AltAtlas *a, GlyphTable *t) {
  t->atlas = a->atlas;
  t->atlasWidth = a->atlasWidth;
  t->atlasHeight = a->atlasHeight;
  t->emSize = a->emSize;
  t->ascent = a->ascent;
  t->descent = a->descent;
  t->lineGap = a->lineGap;
  t->cursorX = a->cursorX;
  t->cursorY = a->cursorY;
  t->rowHeight = a->rowHeight;
  t->glyphs = a->glyphs;
  t->ranges = a->ranges;
  t->rangeCount = a->rangeCount;
  t->owner = a;
}

// Without this step the next table would start from the old cursor and place its glyphs over the
// ones just added.
static void font_write_back(Font *f, const GlyphTable *t) {
  if (t->owner) {
    t->owner->cursorX = t->cursorX;
    t->owner->cursorY = t->cursorY;
    t->owner->rowHeight = t->rowHeight;
  } else {
    f->cursorX = t->cursorX;
    f->cursorY = t->cursorY;
    f->rowHeight = t->rowHeight;
  }
}

// Once FONT_RANGE_MAX entries are in use further ranges are dropped silently, and their code
// points then end in font_miss.
static void font_add_range(GlyphRange *ranges, int32_t *count, int first, int n, int slot, float em, int font) {
  if (*count >= FONT_RANGE_MAX) return;
  GlyphRange *g = &ranges[(*count)++];
  g->first = first;
  g->count = n;
  g->firstSlot = slot;
  g->emSize = em;
  g->font = font;
}

// ---------------------------------------------------------------- creation and loading

Font *fontCreate(void) {
  // The struct comes from calloc because fontDestroy passes the font itself to free.
  Font *f = static_cast<Font *>(calloc(1, sizeof(Font)));
  if (f) f->scale = 1.0f;
  return f;
}

// Packed after U+0020..U+007E (not const: the packer takes a plain pointer).
static int kNordic[6] = {0xE4, 0xF6, 0xC4, 0xD6, 0xE5, 0xC5};

// 1 when a glyph's bitmap box at the scale is ordered and fits a w x h atlas: stb_truetype sizes
// its bitmap (and the packer its rectangle) from the box without checks.
static int font_box_fits(const stbtt_fontinfo *info, int glyph, float scale, int w, int h) {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // Measured with no subpixel shift, as fontGlyphGet rasterises, so the box checked is the box
  // that will be allocated.
  stbtt_GetGlyphBitmapBoxSubpixel(info, glyph, scale, scale, 0, 0, &x0, &y0, &x1, &y1);
  // The differences are taken in 64 bits because extreme int corners would overflow in 32.
  return x1 >= x0 && y1 >= y0 && (int64_t)x1 - x0 <= w && (int64_t)y1 - y0 <= h;
}

// 1 when the file passes fontCheckFile, stb_truetype takes it and the code points that a load
// packs map to existing glyphs whose boxes fit the atlas at em (0: no em yet); else 0 with one
// log line naming the file.
static int font_accept(const unsigned char *data, size_t size, const char *name, float em, stbtt_fontinfo *info) {
  char why[160];
  int offset = -1;
  if (!fontCheckFile(data, size, why, sizeof why)) {
    KVT_LOG(LOG_ERROR, kSrc, "font: %s refused: %s", name, why);
    return 0;
  }
  // Index 0 picks the first font when the file is a collection. The offset is checked against the
  // size before stbtt_InitFont reads from it.
  if ((offset = stbtt_GetFontOffsetForIndex(data, 0)) < 0 || (size_t)offset >= size ||
      !stbtt_InitFont(info, data, offset)) {
    KVT_LOG(LOG_ERROR, kSrc, "font: %s refused: stb_truetype cannot read it", name);
    return 0;
  }
  // Covers the 95 characters U+0020..U+007E and then the six in kNordic, the same 101 that
  // font_load_named packs.
  for (int i = 0; i < 95 + 6; i++) {
    int cp = i < 95 ? 0x20 + i : kNordic[i - 95];
    int glyph = stbtt_FindGlyphIndex(info, cp);  // format 12 sums can come out negative
    // Glyph 0, which stb_truetype returns for an unmapped code point, passes. An icon font without
    // Latin letters is therefore accepted.
    if (glyph < 0 || glyph >= info->numGlyphs) {
      KVT_LOG(LOG_ERROR, kSrc, "font: %s refused: U+%04X maps to a missing glyph", name, (unsigned)cp);
      return 0;
    }
    // Icon fonts come with em 0 and skip this test; fontGlyphGet checks each glyph's box against
    // the target atlas when it is rasterised.
    if (em > 0.0f &&
        !font_box_fits(info, glyph, stbtt_ScaleForMappingEmToPixels(info, em), FONT_ATLAS_SIZE, FONT_ATLAS_SIZE)) {
      KVT_LOG(LOG_ERROR, kSrc, "font: %s refused: U+%04X has a glyph box the atlas cannot hold", name, (unsigned)cp);
      return 0;
    }
  }
  return 1;
}

// fontLoadMemoryEx with the names its refusals are logged under.
static int font_load_named(Renderer *r, BumpBuffer *scratch, Font *font, const unsigned char *text, size_t textSize,
                           float emSize, const unsigned char *icon, size_t iconSize, const char *textName,
                           const char *iconName) {
  if (!font) return 0;
  // Clears pointers without freeing them, so the font must own nothing when it gets here. It also
  // resets scale and lineScale to 0, which the metric functions read as 1.
  memset(font, 0, sizeof *font);
  // Sizes are kept in int32_t fields, hence the upper bound.
  if (!text || textSize < FONT_FILE_MIN || textSize > 0x7FFFFFFF) return 0;
  font->renderer = r;
  font->scratch = scratch;

  // fmaxf returns the other operand when one is NaN, so a NaN size would otherwise load quietly as
  // em 4.
  if (isnan(emSize)) return 0;
  // Kept to what the atlas holds before the packer and rasteriser see it (infinities included).
  font->emSize = fminf((float)FONT_EM_MAX, fmaxf(4.0f, floorf(emSize + 0.5f)));
  stbtt_fontinfo info;
  if (!font_accept(text, textSize, textName, font->emSize, &info)) return 0;
  // Kept for the second stbtt_InitFont below: it is relative to the start of the data, so it fits
  // the font's own copy as well.
  int offset = info.fontstart;

  // Pixels per font unit. With 2048 units per em and em 16 it is 0.0078125, so an ascent of 1900
  // units becomes about 14.8 pixels. Descent lies below the baseline and is normally negative,
  // which is why line heights subtract it.
  float px = stbtt_ScaleForMappingEmToPixels(&info, font->emSize);
  int asc, desc, gap;
  stbtt_GetFontVMetrics(&info, &asc, &desc, &gap);
  font->ascent = asc * px;
  font->descent = desc * px;
  font->lineGap = gap * px;

  if (!scratch) return 0;
  // Everything taken from scratch after this mark is temporary; each exit from here on has to
  // rewind to it.
  uint64_t mark = bumpUsed(scratch);
  stbtt_packedchar *packed =
      static_cast<stbtt_packedchar *>(bumpTake(scratch, sizeof(stbtt_packedchar) * 101));
  // One coverage byte per atlas pixel. 1 << 20 is 1024 x 1024, so a FONT_ATLAS_SIZE above 1024
  // needs this size and the memset below raised with it.
  unsigned char *bitmap = packed ? static_cast<unsigned char *>(bumpTake(scratch, 1u << 20)) : nullptr;
  if (!packed || !bitmap) {
    bumpRewind(scratch, mark);
    return 0;
  }
  memset(bitmap, 0, 1u << 20);

  bootTraceMark("font:packStart");
  stbtt_pack_range ranges[2];
  memset(ranges, 0, sizeof ranges);
  // STBTT_POINT_SIZE makes the packer read the size as an em size instead of ascent-to-descent
  // height. That matches stbtt_ScaleForMappingEmToPixels, used for the metrics and for glyphs
  // added later, so both kinds come out at the same size.
  ranges[0].font_size = STBTT_POINT_SIZE(font->emSize);
  ranges[0].first_unicode_codepoint_in_range = 0x20;
  ranges[0].num_chars = 95;
  ranges[0].chardata_for_range = packed;
  ranges[1].font_size = STBTT_POINT_SIZE(font->emSize);
  // The second range writes its results at packed + 95, so the loop below can walk both ranges as
  // one array of 101.
  ranges[1].array_of_unicode_codepoints = kNordic;
  ranges[1].num_chars = 6;
  ranges[1].chardata_for_range = packed + 95;
  stbtt_pack_context pc;
  // The stride equals the atlas width, and one pixel of padding separates neighbouring glyphs.
  if (!stbtt_PackBegin(&pc, bitmap, FONT_ATLAS_SIZE, FONT_ATLAS_SIZE, FONT_ATLAS_SIZE, 1, nullptr)) {
    bumpRewind(scratch, mark);
    return 0;
  }
  // No oversampling: one texel stands for one pixel, as in the bitmaps fontGlyphGet makes.
  stbtt_PackSetOversampling(&pc, 1, 1);
  int ok = stbtt_PackFontRanges(&pc, text, 0, ranges, 2);
  stbtt_PackEnd(&pc);
  // The packer also reports failure when just some of the glyphs found no room, so a load is all
  // 101 glyphs or nothing.
  if (!ok) {
    bumpRewind(scratch, mark);
    return 0;
  }
  bootTraceMark("font:packed");

  int maxY = 0, maxH = 0;
  for (int i = 0; i < 101; i++) {
    int cp = i < 95 ? 0x20 + i : kNordic[i - 95];
    const stbtt_packedchar &p = packed[i];
    // These code points are all below 256 and serve as their own slot numbers, which is how
    // fontGlyphGet looks them up.
    Glyph *g = &font->glyphs[cp];
    g->s0 = p.x0 / (float)FONT_ATLAS_SIZE;
    g->t0 = p.y0 / (float)FONT_ATLAS_SIZE;
    g->s1 = p.x1 / (float)FONT_ATLAS_SIZE;
    g->t1 = p.y1 / (float)FONT_ATLAS_SIZE;
    g->advance = p.xadvance;
    g->offsetX = p.xoff;
    // stb_truetype counts y downwards from the baseline, so a glyph whose top is 11 pixels above
    // it has yoff -11 and is stored as 11.
    g->offsetUp = -p.yoff;
    g->width = (float)(p.x1 - p.x0);
    g->height = (float)(p.y1 - p.y0);
    g->valid = 1;
    g->codepoint = cp;
    if (p.y1 > maxY) maxY = p.y1;
    if (p.y1 - p.y0 > maxH) maxH = p.y1 - p.y0;
  }
  // Later glyphs go below the packed block. With maxY 40 and maxH 18 the first lands at (1, 41);
  // when that row is full the cursor drops by 20 + 1 to 61.
  font->cursorX = 0;
  font->cursorY = maxY;
  font->rowHeight = maxH + 2;
  font->atlasWidth = font->atlasHeight = FONT_ATLAS_SIZE;

  font_add_range(font->ranges, &font->rangeCount, 0x20, 224, 0, font->emSize, 0);
  // Slots 0 to 255 belong to code points below 256. With an icon font the next 4096 slots (256 to
  // 4351) go to U+E000 onwards and the text ranges start at 4352; without one they start at 256.
  int base = 256;
  // An icon font is optional: if it is absent or refused, the text font still loads.
  if (icon && iconSize >= FONT_FILE_MIN && iconSize <= 0x7FFFFFFF) {
    font_add_range(font->ranges, &font->rangeCount, 0xE000, 4096, 256, font->emSize, 1);
    base = 4352;
    font->iconData = static_cast<unsigned char *>(malloc(iconSize));
    stbtt_fontinfo *ii = static_cast<stbtt_fontinfo *>(calloc(1, sizeof(stbtt_fontinfo)));
    // The bytes are copied because the caller's may sit in scratch that is rewound after the load.
    // iconInfo keeps pointing into this copy, so font_accept has to initialise it from
    // font->iconData and not from icon.
    if (font->iconData && ii) {
      memcpy(font->iconData, icon, iconSize);
      font->iconSize = (int32_t)iconSize;
      if (font_accept(font->iconData, iconSize, iconName, 0.0f, ii)) {
        font->iconInfo = ii;
        font->iconValid = 1;
      }
    }
    // Leaves iconValid and ownership in step: fontDestroy frees the icon data and info just when
    // the flag is set.
    if (!font->iconValid) {
      free(ii);
      free(font->iconData);
      font->iconData = nullptr;
      font->iconSize = 0;
    }
  }
  // Slots follow on without gaps: 112, then 160, then 63. With icons, U+2026 is 38 past 0x2000 and
  // takes slot 4352 + 38 = 4390; without them it takes 294.
  font_add_range(font->ranges, &font->rangeCount, 0x2000, 112, base, font->emSize, 0);
  font_add_range(font->ranges, &font->rangeCount, 0x2500, 160, base + 112, font->emSize, 0);
  font_add_range(font->ranges, &font->rangeCount, 0x0391, 63, base + 272, font->emSize, 0);

  unsigned char *rgba = static_cast<unsigned char *>(calloc((size_t)FONT_ATLAS_SIZE * FONT_ATLAS_SIZE, 4));
  if (!rgba) {
    bumpRewind(scratch, mark);
    return 0;
  }
  // Converts just the rows that hold packed glyphs plus three spare ones, so cursorY 40 gives 43
  // rows. calloc has already made the others transparent.
  int rows = (font->cursorY < 1020 ? font->cursorY : 1020) + 3;
  if (rows > FONT_ATLAS_SIZE) rows = FONT_ATLAS_SIZE;
  for (int y = 0; y < rows; y++) {
    unsigned char *row = rgba + (size_t)y * FONT_ATLAS_SIZE * 4;
    const unsigned char *cov = bitmap + (size_t)y * FONT_ATLAS_SIZE;
    for (int x = 0; x < FONT_ATLAS_SIZE; x++) {
      // White with the coverage in alpha, the same pixel layout fontGlyphGet uploads for later
      // glyphs.
      row[4 * x] = row[4 * x + 1] = row[4 * x + 2] = 255;
      row[4 * x + 3] = cov[x];
    }
  }
  bootTraceMark("font:rgba");
  // Rows past the packed glyphs stay zero until glyphs made on demand are written there.
  font->atlas = r ? textureCreateOwnedRows(r, FONT_ATLAS_SIZE, FONT_ATLAS_SIZE, rgba, 1, rows) : (free(rgba), nullptr);
  bootTraceMark("font:texture");

  // Rasterising on demand needs the font bytes for as long as the font lives, while the caller's
  // copy may be temporary. If this copy fails the load still succeeds, but with just the 101
  // packed glyphs and no alternate sizes.
  font->textData = static_cast<unsigned char *>(malloc(textSize));
  stbtt_fontinfo *ti = static_cast<stbtt_fontinfo *>(calloc(1, sizeof(stbtt_fontinfo)));
  if (font->textData && ti) {
    memcpy(font->textData, text, textSize);
    font->textSize = (int32_t)textSize;
    if (stbtt_InitFont(ti, font->textData, offset)) {
      font->textInfo = ti;
      font->textValid = 1;
    }
  }
  if (!font->textValid) {
    free(ti);
    free(font->textData);
    font->textData = nullptr;
    font->textSize = 0;
  }
  bumpRewind(scratch, mark);
  return 1;
}

int fontLoadMemoryEx(Renderer *r, BumpBuffer *scratch, Font *font, const unsigned char *text, size_t textSize,
                     float emSize, const unsigned char *icon, size_t iconSize) {
  return font_load_named(r, scratch, font, text, textSize, emSize, icon, iconSize, "(text font in memory)",
                         "(icon font in memory)");
}

int fontLoadMemory(Renderer *r, BumpBuffer *scratch, Font *font, const unsigned char *text, size_t textSize,
                   float emSize) {
  return fontLoadMemoryEx(r, scratch, font, text, textSize, emSize, nullptr, 0);
}

// The bytes returned live in scratch and last until the caller rewinds it. On failure outSize is
// left untouched and space already taken is not given back, so callers set a mark first.
unsigned char *fontReadFile(BumpBuffer *scratch, const char *path, size_t *outSize) {
  if (!path || !path[0]) return nullptr;
  FILE *f = fopen(path, "rb");
  if (!f) return nullptr;
  unsigned char *out = nullptr;
  if (_fseeki64(f, 0, SEEK_END) == 0) {
    long long size = _ftelli64(f);
    if (size >= FONT_FILE_MIN && size <= FONT_FILE_MAX && _fseeki64(f, 0, SEEK_SET) == 0 && scratch) {
      unsigned char *p = static_cast<unsigned char *>(bumpTake(scratch, (uint64_t)size));
      // A short read counts as failure, so a file that shrinks between measuring and reading is
      // not used.
      if (p && fread(p, 1, (size_t)size, f) == (size_t)size) {
        out = p;
        if (outSize) *outSize = (size_t)size;
      }
    }
  }
  fclose(f);
  return out;
}

int fontLoad(Renderer *r, BumpBuffer *scratch, Font *font, const char *textPath, const char *iconPath, float emSize) {
  if (!font) return 0;
  uint64_t mark = bumpUsed(scratch);
  size_t textSize = 0, iconSize = 0;
  unsigned char *text = fontReadFile(scratch, textPath, &textSize);
  if (!text) {
    bumpRewind(scratch, mark);
    return 0;
  }
  unsigned char *icon = (iconPath && iconPath[0]) ? fontReadFile(scratch, iconPath, &iconSize) : nullptr;
  // An icon file that cannot be read becomes a null icon of size 0, and the text font loads
  // without it.
  int ok = font_load_named(r, scratch, font, text, textSize, emSize, icon, icon ? iconSize : 0, textPath,
                           icon ? iconPath : "");
  // Rewinding here is fine because the font made its own copies of both files.
  bumpRewind(scratch, mark);
  return ok;
}

// The program's folder (module path cut at the last separator), or "." when it cannot be had.
static void font_program_folder(char *out, size_t size) {
  char path[1024];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  // A return equal to the buffer size means the path was cut short, so it is not used.
  if (n == 0 || n >= sizeof path) {
    snprintf(out, size, ".");
    return;
  }
  char *cut = nullptr;
  for (char *p = path; *p; p++)
    if (*p == '\\' || *p == '/') cut = p;
  // "C:\app\bin\x.exe" becomes "C:\app\bin". A path with no separator gives an empty string, which
  // callers test before joining anything to it.
  if (cut) *cut = 0;
  else path[0] = 0;
  snprintf(out, size, "%s", path);
}

static int font_can_open(const char *path) {
  FILE *f = fopen(path, "rb");
  if (!f) return 0;
  fclose(f);
  return 1;
}

// Tries the path as given, relative to the working folder, and then under and beside the program's
// folder. Returns 1 with the first one that opens in out, or 0 with out empty.
int fontResolvePath(const char *relative, char *out, size_t outSize) {
  if (!out || outSize == 0) return 0;
  out[0] = 0;
  if (!relative || !relative[0]) return 0;
  char folder[1024];
  font_program_folder(folder, sizeof folder);
  struct Candidate {
    const char *a, *b;
  };
  const Candidate cands[] = {
      {"", ""}, {folder, "/"}, {folder, "/../"}, {folder, "/../../nelvo/"}, {folder, "/../nelvo/"},
  };
  for (size_t i = 0; i < sizeof cands / sizeof cands[0]; i++) {
    // With an empty folder the joined name would begin with "/" and point at the drive root.
    if (i > 0 && !folder[0]) break;
    int n = snprintf(out, outSize, "%s%s%s", cands[i].a, cands[i].b, relative);
    if (n < 0 || (size_t)n >= outSize) continue;  // never open a shortened path
    if (font_can_open(out)) return 1;
  }
  out[0] = 0;
  return 0;
}

// Default font search: the program's own folders first, then the working folder; the Unix path
// is tried only on a Unix file system (never on a drive root that any user can write).
int fontLoadDefault(Renderer *r, BumpBuffer *scratch, Font *font, const char *iconPath, float emSize) {
  if (!font) return 0;
  memset(font, 0, sizeof *font);
  char folder[1024];
  font_program_folder(folder, sizeof folder);
  static const char *const kRel[] = {
      "%s/themes/default/fonts/Inter-Regular.ttf",
      "%s/../themes/default/fonts/Inter-Regular.ttf",
      "%s/../nelvo/themes/default/fonts/Inter-Regular.ttf",
      "%s/../../nelvo/themes/default/fonts/Inter-Regular.ttf",
  };
  // Room for the four folder patterns, the working-folder path and the Unix path. A folder of up
  // to 1023 characters plus the longest pattern stays under 1200.
  char cands[6][1200];
  int count = 0;
  for (const char *fmt : kRel) {
    if (!folder[0]) break;
    snprintf(cands[count++], sizeof cands[0], fmt, folder);
  }
  snprintf(cands[count++], sizeof cands[0], "themes/default/fonts/Inter-Regular.ttf");
  if (folder[0] == '/') snprintf(cands[count++], sizeof cands[0], "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");

  for (int i = 0; i < count; i++) {
    // Each candidate gets its own mark, so a file that was read but refused does not use up
    // scratch for the next one.
    uint64_t mark = bumpUsed(scratch);
    size_t textSize = 0, iconSize = 0;
    unsigned char *text = fontReadFile(scratch, cands[i], &textSize);
    if (!text) {
      bumpRewind(scratch, mark);
      continue;
    }
    unsigned char *icon = nullptr;
    char ip[1300] = "";
    // The caller's icon file is preferred. If it cannot be read, an icon font in the same folder
    // as the text font is tried, and ip holds whichever name was tried last for the log.
    if (iconPath && iconPath[0]) icon = fontReadFile(scratch, iconPath, &iconSize);
    if (icon) snprintf(ip, sizeof ip, "%s", iconPath);
    if (!icon) {
      const char *slash = strrchr(cands[i], '/');
      if (slash) {
        snprintf(ip, sizeof ip, "%.*s/Phosphor.ttf", (int)(slash - cands[i]), cands[i]);
        icon = fontReadFile(scratch, ip, &iconSize);
      }
    }
    int ok = font_load_named(r, scratch, font, text, textSize, emSize, icon, icon ? iconSize : 0, cands[i], ip);
    bumpRewind(scratch, mark);
    // A refused file is not the end of the search. The next load zeroes the font again, so nothing
    // of the failed attempt's settings remains.
    if (ok) return 1;
  }
  // Last resort, loaded without icons. It counts as success for the caller even though the log
  // line is an error.
  if (font_load_named(r, scratch, font, kFontEmbedded, kFontEmbeddedSize, emSize, nullptr, 0, "(embedded font)", "")) {
    KVT_LOG(LOG_ERROR, kSrc, "font: no external font file found, using the embedded Latin-1 font");
    return 1;
  }
  KVT_LOG(LOG_ERROR, kSrc, "font: no font available, the embedded Latin-1 font failed to load");
  return 0;
}

static void font_alt_destroy(AltAtlas *a) {
  if (a->atlas) textureDestroy(a->atlas);
  free(a->glyphs);
  free(a->ranges);
  // Zeroing leaves glyphs null, which marks the record as free. altCount does not go down;
  // fontAltCreate skips such records when searching and reuses them when it needs a new one.
  memset(a, 0, sizeof *a);
}

// Frees the struct too, so the font must come from fontCreate and not be used afterwards.
void fontDestroy(Font *font) {
  if (!font) return;
  for (int i = 0; i < font->altCount; i++) font_alt_destroy(&font->alts[i]);
  free(font->alts);
  if (font->atlas) textureDestroy(font->atlas);
  // The flag is set just when the font owns both the data and its info; a failed copy was already
  // freed during the load.
  if (font->textValid) {
    free(font->textData);
    free(font->textInfo);
  }
  if (font->iconValid) {
    free(font->iconData);
    free(font->iconInfo);
  }
  free(font);
}

void fontSetUiScale(Font *font, float uiScale) {
  // Stores the reciprocal, so multiplying a pixel size by it gives UI units: at UI scale 2 a 20
  // pixel advance is 10 units. Zero, negative and NaN scales count as 1.
  if (font) font->scale = uiScale > 0.0f ? 1.0f / uiScale : 1.0f;
}

void fontSetLineScale(Font *font, float factor) {
  // Factors of 1 or less, and NaN, give 1, so lines can be spread but not squeezed. It affects
  // fontLinePitch and wrapped text, not fontLineHeight.
  if (font) font->lineScale = factor > 1.0f ? factor : 1.0f;
}

// ---------------------------------------------------------------- glyphs

static Glyph *font_miss(Font *f, uint32_t c) {
  // Logs the first miss per loaded font; text drawn each frame would otherwise repeat the line
  // endlessly. The miss itself is not remembered, so the next request tries again.
  if (!f->missLogged) {
    f->missLogged = 1;
    logWrite(LOG_ERROR, kSrc, __LINE__, "fontReportMiss", "font: U+%04X has no glyph and no room to rasterize one",
             (unsigned)c);
  }
  return nullptr;
}

// Returns the glyph from the table, rasterising and uploading it on first use, or null when it
// cannot be had. It moves the cursor in t alone, so the caller must pass t to font_write_back
// afterwards.
Glyph *fontGlyphGet(Font *font, GlyphTable *t, uint32_t c) {
  if (!font || !t || !t->glyphs) return nullptr;
  if (c < 256) {
    if (t->glyphs[c].valid) return &t->glyphs[c];
  } else {
    for (int i = 0; i < t->rangeCount; i++) {
      const GlyphRange &g = t->ranges[i];
      if ((int64_t)c >= g.first && (int64_t)c < (int64_t)g.first + g.count) {
        int64_t slot = g.firstSlot + ((int64_t)c - g.first);
        // A range may reach past the slot array, so the slot is checked before it is read.
        if (slot <= FONT_GLYPH_SLOTS - 1 && t->glyphs[slot].valid) return &t->glyphs[slot];
      }
    }
  }
  // From here on the glyph has to be rasterised, which needs the kept font bytes.
  if (!font->textValid) return font_miss(font, c);
  stbtt_fontinfo *info = static_cast<stbtt_fontinfo *>(font->textInfo);
  int64_t slot = -1;
  if (c < 256) {
    slot = c;
  } else {
    for (int i = 0; i < t->rangeCount; i++) {
      const GlyphRange &g = t->ranges[i];
      if ((int64_t)c >= g.first && (int64_t)c < (int64_t)g.first + g.count) {
        slot = g.firstSlot + ((int64_t)c - g.first);
        // Ranges marked 1 are rasterised from the icon font; the others use the text font set
        // above.
        if (g.font == 1) {
          if (!font->iconValid) return font_miss(font, c);
          info = static_cast<stbtt_fontinfo *>(font->iconInfo);
        }
        break;
      }
    }
    // A code point outside all ranges has no slot to be stored in, so it is a miss even if the
    // font file contains it.
    if (slot < 0 || slot > FONT_GLYPH_SLOTS - 1) return font_miss(font, c);
  }
  Glyph *g = &t->glyphs[slot];
  if (g->valid) return g;

  int index = stbtt_FindGlyphIndex(info, (int)c);
  if (index < 0 || index >= info->numGlyphs) index = 0;  // a cmap entry past the glyphs is no glyph
  float px = stbtt_ScaleForMappingEmToPixels(info, t->emSize);
  int bw = 0, bh = 0, xo = 0, yo = 0;
  // Must come before the bitmap call, which allocates from the box unchecked. Index 0 is let
  // through and becomes a miss below.
  if (index && !font_box_fits(info, index, px, t->atlasWidth, t->atlasHeight)) return font_miss(font, c);
  unsigned char *bmp = index ? stbtt_GetGlyphBitmapSubpixel(info, px, px, 0, 0, index, &bw, &bh, &xo, &yo) : nullptr;
  int adv = 0, lsb = 0;
  if (index) stbtt_GetGlyphHMetrics(info, index, &adv, &lsb);
  if (!bmp) {
    // A glyph with no outline, such as a space, is stored with its advance and zero size. It needs
    // no atlas room, and drawing skips it because its width is not above 0.5.
    if (index != 0 && stbtt_IsGlyphEmpty(info, index)) {
      memset(g, 0, sizeof *g);
      g->advance = adv * px;
      g->valid = 1;
      g->codepoint = (int32_t)c;
      return g;
    }
    return font_miss(font, c);
  }
  // Trim to the non-zero pixels.
  int x0 = bw, y0 = bh, x1 = -1, y1 = -1;
  for (int y = 0; y < bh; y++)
    for (int x = 0; x < bw; x++)
      if (bmp[(size_t)y * bw + x]) {
        if (x < x0) x0 = x;
        if (x > x1) x1 = x;
        if (y < y0) y0 = y;
        if (y > y1) y1 = y;
      }
  // A bitmap without one covered pixel keeps its full box.
  if (x1 < 0) {
    x0 = 0;
    y0 = 0;
    x1 = bw - 1;
    y1 = bh - 1;
  }
  int tw = x1 - x0 + 1, th = y1 - y0 + 1;
  int w = tw > 1 ? tw : 1, h = th > 1 ? th : 1;
  // The offsets move with the trimmed edges so the glyph stays in place: with xo 1 and yo -12, one
  // empty column and two empty rows give 2 and -10.
  xo += x0;
  yo += y0;

  int ax;
  // One free pixel is kept on each side. In a 512 wide atlas with cursorX 500, a width of 10 fits
  // (511 < 512) and starts at 501, while 12 goes to the next row.
  if (t->cursorX + w + 1 < t->atlasWidth) {
    ax = t->cursorX + 1;
  } else {
    t->cursorX = 0;
    t->cursorY += t->rowHeight + 1;
    ax = 1;
  }
  int ay = t->cursorY + 1;
  // The atlas is neither grown nor emptied when it is full; the glyph is reported as a miss and
  // callers advance by a substitute width.
  if (!(t->cursorY + h + 1 < t->atlasHeight)) {
    stbtt_FreeBitmap(bmp, nullptr);
    return font_miss(font, c);
  }
  // The pixels are scratch for the upload only, taken from the buffer given at load time, which
  // must therefore outlive the font's use.
  uint64_t mark = bumpUsed(font->scratch);
  unsigned char *px4 = static_cast<unsigned char *>(bumpTake(font->scratch, (uint64_t)w * (uint64_t)h * 4));
  if (!px4) {
    stbtt_FreeBitmap(bmp, nullptr);
    return font_miss(font, c);
  }
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      // Width and height are at least 1, so pixels beyond the trimmed box are written as
      // transparent.
      unsigned char a = (x < tw && y < th) ? bmp[(size_t)(y0 + y) * bw + (x0 + x)] : 0;
      unsigned char *p = px4 + ((size_t)y * w + x) * 4;
      p[0] = p[1] = p[2] = 255;
      p[3] = a;
    }
  if (t->atlas) textureUpdate(t->atlas, ax, ay, w, h, px4, w * 4);
  bumpRewind(font->scratch, mark);
  stbtt_FreeBitmap(bmp, nullptr);
  // Texture coordinates are fractions of this table's atlas, so a glyph may be drawn just with the
  // texture of the table it came from.
  g->s0 = ax / (float)t->atlasWidth;
  g->t0 = ay / (float)t->atlasHeight;
  g->s1 = (ax + w) / (float)t->atlasWidth;
  g->t1 = (ay + h) / (float)t->atlasHeight;
  g->offsetX = (float)xo;
  g->offsetUp = (float)-yo;
  g->advance = adv * px;
  g->width = (float)w;
  g->height = (float)h;
  g->codepoint = (int32_t)c;
  // Set once the other fields are filled, since lookups trust a slot as soon as valid is set.
  g->valid = 1;
  // The row height is raised but not lowered, so later rows are at least as tall as the tallest
  // glyph so far.
  if (h + 2 > t->rowHeight) t->rowHeight = h + 2;
  // From cursorX 0 a width of 10 covers columns 1 to 10 and moves the cursor to 12; the next glyph
  // starts at 13, two clear columns on.
  t->cursorX += w + 2;
  return g;
}

// The glyph returned lies in the font's own array and holds until the font is reloaded or
// destroyed.
Glyph *fontGlyph(Font *font, uint32_t codepoint) {
  if (!font) return nullptr;
  GlyphTable t;
  font_base_table(font, &t);
  Glyph *g = fontGlyphGet(font, &t, codepoint);
  font_write_back(font, &t);
  return g;
}

// ---------------------------------------------------------------- alternate atlases

static float font_no_room(Font *f, int target, uint64_t bytes, float residual) {
  // Logged once per loaded font. The caller's table is still the base one, and the returned factor
  // stretches it to the wanted size.
  if (!f->noRoomLogged) {
    f->noRoomLogged = 1;
    logWrite(LOG_ERROR, kSrc, __LINE__, "fontAltCreate",
             "font: no room for an em %.1f atlas (%zu bytes needed, budget %zu, every other size is in use this "
             "frame); falling back to the base raster",
             (double)target, (size_t)bytes, (size_t)FONT_ALT_BUDGET);
  }
  return residual;
}

// Fills out with a table for the size wanted and returns the factor the caller must still apply. A
// result of 1 means the table has the right em; any other result goes with the base table. Sizes
// are rounded to whole pixels: base em 16 at factor 1.2 is 19.2, so em 19 is used with a result of
// 1.
float fontAltCreate(Font *font, float factor, GlyphTable *out) {
  // Done first, so out is usable on each of the early returns below.
  font_base_table(font, out);
  float f = factor > 0.0001f ? factor : 1.0f;
  float e = font->emSize > 0.0001f ? font->emSize : 1.0f;
  // No atlas is asked for an em past FONT_ALT_EM_MAX; the residual carries the clamped factor.
  if (!(f * e <= (float)FONT_ALT_EM_MAX)) f = (float)FONT_ALT_EM_MAX / e;
  int target = (int)(f * e + 0.5f);
  if (target < 1) target = 1;
  if (target == (int)(e + 0.5f)) return 1.0f;

  uint64_t frame = fontFrameNumber(font);
  for (int i = 0; i < font->altCount; i++) {
    AltAtlas *a = &font->alts[i];
    if (a->glyphs && (int)(a->emSize + 0.5f) == target) {
      // Stamping the frame protects this atlas from eviction until the next frame.
      a->lastUsed = frame;
      font_alt_table(a, out);
      return 1.0f;
    }
  }
  // An estimate of one glyph's cell. The width starts at half the base atlas and doubles until ten
  // cells fit in a row: target 100 gives t = 69, and 690 does not fit in 512, so the width becomes
  // 1024.
  float t = target * 0.66f + 3.0f;
  int width = font->atlasWidth / 2 > 1 ? font->atlasWidth / 2 : 1;
  while (width <= 4095 && t * 10.0f > (float)width) width *= 2;
  int minH = font->atlasHeight / 2 > 1 ? font->atlasHeight / 2 : 1;
  // Height for about 64 glyphs, rounded up to a multiple of 64 and then held between half the base
  // atlas height and 4096. Target 100 at width 1024 gives 103 * 69 * 64 / 1024, so 445, then 448,
  // and a half height of 512 raises it to 512.
  int height = (int)ceilf((target + 3) * t * 64.0f / (float)width);
  height = (height + 63) / 64 * 64;
  if (height < minH) height = minH;
  if (height > 4096) height = 4096;
  uint64_t bytes = (uint64_t)width * (uint64_t)height * 4 + 360608;

  if (!font->renderer || !font->textValid) return f;
  // An atlas larger than the whole budget is refused before anything is evicted for it.
  if (bytes > FONT_ALT_BUDGET) return font_no_room(font, target, bytes, f);
  // Evicts the least recently used atlas until the new one fits. Each round destroys one, so the
  // loop ends by fitting or by running out of victims.
  for (;;) {
    uint64_t used = 0;
    for (int i = 0; i < font->altCount; i++)
      if (font->alts[i].glyphs) used += font->alts[i].bytes;
    if (used + bytes <= FONT_ALT_BUDGET) break;
    AltAtlas *victim = nullptr;
    for (int i = 0; i < font->altCount; i++) {
      AltAtlas *a = &font->alts[i];
      // Atlases used this frame are spared, because tables handed out during it may still point at
      // their glyphs and texture.
      if (a->glyphs && a->lastUsed < frame && (!victim || a->lastUsed < victim->lastUsed)) victim = a;
    }
    if (!victim) return font_no_room(font, target, bytes, f);
    font_alt_destroy(victim);
  }
  AltAtlas *rec = nullptr;
  for (int i = 0; i < font->altCount && !rec; i++)
    if (!font->alts[i].glyphs) rec = &font->alts[i];
  if (!rec) {
    if (font->altCount == font->altCapacity) {
      int cap = font->altCapacity ? font->altCapacity * 2 : 4;
      // This may move the records, which makes earlier AltAtlas pointers and table owners stale.
      // On failure the old array is still in place and the base table is used.
      AltAtlas *grown = static_cast<AltAtlas *>(realloc(font->alts, sizeof(AltAtlas) * (size_t)cap));
      if (!grown) {
        KVT_LOG(LOG_ERROR, kSrc, "font: cannot grow the alternate atlas table to %d entries", cap);
        return f;
      }
      font->alts = grown;
      font->altCapacity = cap;
    }
    rec = &font->alts[font->altCount++];
  }
  // Memory from realloc is not cleared, and font_alt_destroy on the failure paths below frees
  // whatever pointers it finds here.
  memset(rec, 0, sizeof *rec);
  rec->glyphs = static_cast<Glyph *>(calloc(FONT_GLYPH_SLOTS, sizeof(Glyph)));
  rec->ranges = static_cast<GlyphRange *>(calloc(FONT_RANGE_MAX, sizeof(GlyphRange)));
  if (!rec->glyphs || !rec->ranges) {
    font_alt_destroy(rec);
    KVT_LOG(LOG_ERROR, kSrc, "font: cannot allocate glyph storage for em %.1f", (double)target);
    return f;
  }
  rec->atlasWidth = width;
  rec->atlasHeight = height;
  rec->emSize = (float)target;
  rec->bytes = bytes;
  rec->lastUsed = frame;
  stbtt_fontinfo *info = static_cast<stbtt_fontinfo *>(font->textInfo);
  float px = stbtt_ScaleForMappingEmToPixels(info, (float)target);
  int asc, desc, gap;
  stbtt_GetFontVMetrics(info, &asc, &desc, &gap);
  rec->ascent = asc * px;
  rec->descent = desc * px;
  rec->lineGap = gap * px;
  rec->atlas = textureCreate(font->renderer, width, height, nullptr, 1);
  if (!rec->atlas) {
    font_alt_destroy(rec);
    KVT_LOG(LOG_ERROR, kSrc, "font: cannot create the em %.1f atlas texture", (double)target);
    return f;
  }
  // The texture was created without pixels, so it is cleared here; the gaps between glyphs are not
  // written later and have to be transparent.
  void *zero = calloc((size_t)width * (size_t)height, 4);
  if (!zero) {
    font_alt_destroy(rec);
    KVT_LOG(LOG_ERROR, kSrc, "font: cannot allocate the em %.1f atlas pixels", (double)target);
    return f;
  }
  textureUpdate(rec->atlas, 0, 0, width, height, zero, width * 4);
  free(zero);
  // Slot numbers are fixed here whether or not there are icons, so they can differ from the base
  // table's; that is harmless because each table carries its own ranges. No glyphs are packed in
  // advance, and the cursor starts at 0, 0.
  if (font->iconValid) font_add_range(rec->ranges, &rec->rangeCount, 0xE000, 4096, 256, rec->emSize, 1);
  font_add_range(rec->ranges, &rec->rangeCount, 0x2000, 112, 4352, rec->emSize, 0);
  font_add_range(rec->ranges, &rec->rangeCount, 0x2500, 160, 4464, rec->emSize, 0);
  font_add_range(rec->ranges, &rec->rangeCount, 0x0391, 63, 4624, rec->emSize, 0);
  font_alt_table(rec, out);
  return 1.0f;
}

// ---------------------------------------------------------------- metrics

float fontLineHeight(const Font *font) {
  return font ? fontScaleOf(font) * (font->ascent - font->descent + font->lineGap) : 0.0f;
}
float fontAscent(const Font *font) { return font ? fontScaleOf(font) * font->ascent : 0.0f; }
float fontDescent(const Font *font) { return font ? fontScaleOf(font) * font->descent : 0.0f; }
float fontLinePitch(const Font *font) {
  // Line height times the line scale: the distance from one wrapped line to the next.
  return font ? fontLineHeight(font) * (font->lineScale > 1.0f ? font->lineScale : 1.0f) : 0.0f;
}
// Returns the top y for drawing so that ascent to descent, without the line gap, is centred. With
// y 10, height 30, ascent 15 and descent -4 at scale 1 it is 10 + (30 - 19) / 2 = 15.5.
float fontCenterY(const Font *font, float y, float height) {
  if (!font) return y;
  return y + (height - fontScaleOf(font) * (font->ascent - font->descent)) / 2.0f;
}

// ---------------------------------------------------------------- widths

float fontMeasureRange(Font *font, GlyphTable *t, const char *begin, const char *end, float sizeFactor) {
  if (!font || !t || !begin || !end || begin >= end) return 0.0f;
  // sizeFactor is the factor fontAltCreate returned for this table, or 1 for the base table.
  float f = font->scale > 0.0f ? sizeFactor * font->scale : sizeFactor;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(begin);
  const unsigned char *e = reinterpret_cast<const unsigned char *>(end);
  float sum = 0.0f;
  while (p < e) {
    uint32_t c = font_decode(&p, e);
    Glyph *g = fontGlyphGet(font, t, c);
    // A missing glyph counts as half the ascent, exactly as fontDrawRange advances for it, so
    // measured and drawn widths agree.
    sum += (g ? g->advance : t->ascent * 0.5f) * f;
  }
  // Measuring may have rasterised new glyphs and moved the cursor.
  font_write_back(font, t);
  return sum;
}

float fontTextWidth(Font *font, const char *text) {
  if (!font || !text) return 0.0f;
  GlyphTable t;
  font_base_table(font, &t);
  return fontMeasureRange(font, &t, text, text + strlen(text), 1.0f);
}

float fontTextWidthAt(Font *font, const char *text, float sizeFactor) {
  if (!font || !text) return 0.0f;
  GlyphTable t;
  float residual = fontAltCreate(font, sizeFactor, &t);
  return fontMeasureRange(font, &t, text, text + strlen(text), residual);
}

float fontTextWidthTracked(Font *font, const char *text, float sizeFactor, float tracking) {
  if (!font || !text) return 0.0f;
  float w = fontTextWidthAt(font, text, sizeFactor);
  int n = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p;) {
    unsigned char c = *p;
    int len = (c >= 0xC0 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF7) ? 4 : 1;
    // Stops at the terminator, so a sequence cut short at the end of the text is not read past.
    for (int i = 0; i < len && *p; i++) p++;
    n++;
  }
  // Tracking goes between characters, so three characters with tracking 2 add 4.
  if (n > 1) w += tracking * (float)(n - 1);
  return w;
}

float fontGlyphWidthAt(Font *font, uint32_t codepoint, float emSize) {
  if (!font || !(emSize > 0.0f)) return 0.0f;
  float s = fontScaleOf(font);
  float e = font->emSize > 0.0f ? font->emSize : 1.0f;
  GlyphTable t;
  // emSize is in UI units. At UI scale 2 (s 0.5) a base em of 16 shows as 8 units, so emSize 12
  // asks for factor 1.5, em 24.
  float residual = fontAltCreate(font, emSize / (s * e), &t);
  Glyph *g = fontGlyphGet(font, &t, codepoint);
  font_write_back(font, &t);
  // This is the width of the trimmed bitmap, not the advance.
  return g ? residual * s * g->width : 0.0f;
}

float fontFitEllipsis(Font *font, const char *text, float sizeFactor, float maxWidth, char *out, int outSize) {
  if (!out || outSize <= 0) return 0.0f;
  out[0] = 0;
  if (!font || !text || !(maxWidth > 0.0f)) return 0.0f;
  GlyphTable t;
  float residual = fontAltCreate(font, sizeFactor, &t);
  size_t len = strlen(text);
  float whole = fontMeasureRange(font, &t, text, text + len, residual);
  // The text is copied whole when it fits both the width and the buffer, terminator included.
  if (whole <= maxWidth && (size_t)outSize > len) {
    memcpy(out, text, len + 1);
    return whole;
  }
  static const char ell[] = "\xE2\x80\xA6";
  float e = fontMeasureRange(font, &t, ell, ell + 3, residual);
  // The ellipsis takes three bytes and the terminator one. If there is no room for it, out stays
  // empty.
  if (outSize < 4 || e > maxWidth) return 0.0f;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  size_t taken = 0;
  float sum = 0.0f;
  while (p[taken]) {
    int n = font_char_len(p + taken);
    float cw = fontMeasureRange(font, &t, text + taken, text + taken + n, residual);
    // Each step keeps room for the ellipsis in width and for its four bytes in the buffer. With
    // outSize 8 and plain letters, 4 + 1 + 4 > 8 stops after four. Whole characters are taken, so
    // the cut does not split a UTF-8 sequence.
    if (e + sum + cw > maxWidth || taken + n + 4 > (size_t)outSize) break;
    sum += cw;
    taken += n;
  }
  memcpy(out, text, taken);
  // Copies the terminator along with the three bytes.
  memcpy(out + taken, ell, 4);
  return e + sum;
}

// ---------------------------------------------------------------- drawing

void (*fontDrawSeen)(Renderer *r, const char *begin, const char *end, float x, float y, float w, float h) = nullptr;

void fontDrawRange(Renderer *r, Font *font, GlyphTable *t, const char *begin, const char *end, float x, float y,
                   float sizeFactor, const Color *color) {
  if (!font || !t || !begin || !end || !color) return;
  float f = font->scale > 0.0f ? sizeFactor * font->scale : sizeFactor;
  if (begin >= end) return;
  // y is the top of the line. Snapping the baseline once puts all glyphs of the run on the same
  // pixel row.
  float baseline = font_snap(y + f * t->ascent, font->scale);
  float pen = x;
  int slot = t->atlas ? textureSlot(t->atlas) : 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(begin);
  const unsigned char *e = reinterpret_cast<const unsigned char *>(end);
  while (p < e) {
    uint32_t c = font_decode(&p, e);
    Glyph *g = fontGlyphGet(font, t, c);
    if (!g) {
      // The same substitute width as in fontMeasureRange; nothing is drawn for the glyph.
      pen += t->ascent * 0.5f * f;
      continue;
    }
    if (g->width > 0.5f && g->height > 0.5f && r) {
      // The quad is snapped but the pen is not, so rounding errors do not add up along the line.
      float left = font_snap(pen + f * g->offsetX, font->scale);
      float top = baseline - f * g->offsetUp;
      // Corners run top left, top right, bottom right, bottom left.
      const float uv[8] = {g->s0, g->t0, g->s1, g->t0, g->s1, g->t1, g->s0, g->t1};
      addQuadUv(r, left, top, f * g->width, f * g->height, uv, color->r, color->g, color->b, color->a, slot);
    }
    pen += f * g->advance;
  }
  font_write_back(font, t);
  if (fontDrawSeen && r) fontDrawSeen(r, begin, end, x, y, pen - x, f * (t->ascent - t->descent));
}

void fontDrawText(Renderer *r, Font *font, const char *text, float x, float y, const Color *color) {
  if (!font || !text) return;
  GlyphTable t;
  font_base_table(font, &t);
  fontDrawRange(r, font, &t, text, text + strlen(text), x, y, 1.0f, color);
}

void fontDrawTextAt(Renderer *r, Font *font, const char *text, float x, float y, float sizeFactor,
                    const Color *color) {
  if (!font || !text) return;
  GlyphTable t;
  float residual = fontAltCreate(font, sizeFactor, &t);
  fontDrawRange(r, font, &t, text, text + strlen(text), x, y, residual, color);
}

void fontDrawTracked(Renderer *r, Font *font, const char *text, float x, float y, float sizeFactor, float tracking,
                     const Color *color) {
  if (!font || !text) return;
  GlyphTable t;
  float residual = fontAltCreate(font, sizeFactor, &t);
  auto seen = fontDrawSeen;  // told of the whole text once, not of each character
  // Each character goes through fontDrawRange, which would call the hook. It has to be put back
  // below, so no return may be added in between.
  fontDrawSeen = nullptr;
  float left = x;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  while (*p) {
    const unsigned char *q = p + 1;
    // Takes a lead byte with all continuation bytes after it, so a multi-byte character is drawn
    // as one.
    if (*p >= 0x80)
      while (*q >= 0x80 && *q <= 0xBF) q++;
    const char *b = reinterpret_cast<const char *>(p), *e = reinterpret_cast<const char *>(q);
    fontDrawRange(r, font, &t, b, e, x, y, residual, color);
    x += fontMeasureRange(font, &t, b, e, residual) + tracking;
    p = q;
  }
  fontDrawSeen = seen;
  float f = font->scale > 0.0f ? residual * font->scale : residual;
  if (seen && r && x > left) seen(r, text, reinterpret_cast<const char *>(p), left, y, x - left, f * (t.ascent - t.descent));
}

void fontDrawCodepoint(Renderer *r, Font *font, uint32_t codepoint, float x, float y, const Color *color) {
  if (!font || !color) return;
  char buf[4];
  int n = utf8Encode(codepoint, buf);
  GlyphTable t;
  font_base_table(font, &t);
  fontDrawRange(r, font, &t, buf, buf + n, x, y, 1.0f, color);
}

void fontDrawGlyph(Renderer *r, Font *font, uint32_t codepoint, float cx, float cy, float emSize,
                   const Color *color) {
  if (!font || !color || !(emSize > 0.0f)) return;
  float s = fontScaleOf(font);
  float e = font->emSize > 0.0f ? font->emSize : 1.0f;
  GlyphTable t;
  float residual = fontAltCreate(font, emSize / s / e, &t);
  Glyph *g = fontGlyphGet(font, &t, codepoint);
  font_write_back(font, &t);
  if (!g || !(g->width > 0.5f) || !(g->height > 0.5f) || !r) return;
  float w = residual * s * g->width, h = residual * s * g->height;
  // Centres the glyph's trimmed bitmap on the point, ignoring baseline and advance: a 14 x 10
  // glyph at (50, 50) starts at (43, 45).
  float left = font_snap(cx - w / 2, font->scale), top = font_snap(cy - h / 2, font->scale);
  const float uv[8] = {g->s0, g->t0, g->s1, g->t0, g->s1, g->t1, g->s0, g->t1};
  addQuadUv(r, left, top, w, h, uv, color->r, color->g, color->b, color->a, t.atlas ? textureSlot(t.atlas) : 0);
}

// ---------------------------------------------------------------- wrapping

static inline bool font_is_gap(unsigned char c) { return c == ' ' || c == '\t'; }

// Splits text at newlines and, for a positive wrapWidth, at gaps between words, measured at the
// base size. The lines point into text, which must outlive them. Returns how many were filled, at
// most FONT_WRAP_LINES; text beyond that is dropped.
int fontWrapLinesEx(Font *font, const char *text, float wrapWidth, WrapLine lines[FONT_WRAP_LINES], int breakWords) {
  if (!font || !text) return 0;
  GlyphTable t;
  font_base_table(font, &t);
  Glyph *sp = fontGlyphGet(font, &t, ' ');
  float space = fontScaleOf(font) * (sp ? sp->advance : font->ascent * 0.5f);
  int count = 0;
  const char *p = text;
  const char *lineStart = text;  // where the current line begins
  const char *lastEnd = nullptr;  // one past the last word of the line
  float width = 0.0f;
  bool hasWord = false;
  auto close = [&]() {
    // A line without a word is not recorded, so empty lines between newlines take no entry.
    if (hasWord && count < FONT_WRAP_LINES) {
      lines[count].start = lineStart;
      lines[count].length = (int32_t)(lastEnd - lineStart);
      lines[count].width = width;
      count++;
    }
    hasWord = false;
    width = 0.0f;
  };
  while (*p) {
    unsigned char c = (unsigned char)*p;
    if (c == '\n') {
      close();
      p++;
      lineStart = p;
      continue;
    }
    if (font_is_gap(c)) {
      p++;
      continue;
    }
    const char *w0 = p;
    while (*p && *p != '\n' && !font_is_gap((unsigned char)*p)) p++;
    float w = fontMeasureRange(font, &t, w0, p, 1.0f);
    if (breakWords && wrapWidth > 0.0f && w > wrapWidth) {
      // A word wider than a line: lines of as many whole characters as fit (one at least); its
      // last piece opens the next line.
      close();
      const char *piece = w0;
      float pieceW = 0.0f;
      for (const char *q = w0; q < p;) {
        const char *next = utf8Next(q);
        // Keeps the loop moving forward and inside the word even if utf8Next stands still or steps
        // past its end.
        if (next <= q || next > p) next = q + 1;
        float cw = fontMeasureRange(font, &t, q, next, 1.0f);
        // With wrapWidth 30 and characters 8 wide, the fourth would make 32, so three close a line
        // of width 24. The test q > piece lets a single character wider than the line stand alone.
        if (q > piece && pieceW + cw > wrapWidth) {
          lineStart = piece;
          lastEnd = q;
          hasWord = true;
          width = pieceW;
          close();
          piece = q;
          pieceW = 0.0f;
        }
        pieceW += cw;
        q = next;
      }
      lineStart = piece;
      hasWord = true;
      width = pieceW;
    } else if (hasWord && wrapWidth > 0.0f && width + space + w > wrapWidth) {
      // With width 40, a space of 4 and a word of 20, 64 exceeds a wrapWidth of 60, so the word
      // starts a new line.
      close();
      lineStart = w0;
      hasWord = true;
      width = w;
    } else if (!hasWord) {
      hasWord = true;
      width = w;
    } else {
      width += space + w;
    }
    // Set at the end of a word, so gaps before a break are left out of the line's length.
    lastEnd = p;
  }
  // The last line has no newline or following word to close it.
  close();
  font_write_back(font, &t);
  return count;
}

int fontWrapLines(Font *font, const char *text, float wrapWidth, WrapLine lines[FONT_WRAP_LINES]) {
  return fontWrapLinesEx(font, text, wrapWidth, lines, 0);
}

void fontWrapSize(Font *font, const char *text, float wrapWidth, float *outWidth, float *outHeight) {
  fontWrapSizeEx(font, text, wrapWidth, outWidth, outHeight, 0);
}

void fontWrapSizeEx(Font *font, const char *text, float wrapWidth, float *outWidth, float *outHeight, int breakWords) {
  float w = 0.0f, h = 0.0f;
  if (font && text) {
    WrapLine lines[FONT_WRAP_LINES];
    int n = fontWrapLinesEx(font, text, wrapWidth, lines, breakWords);
    for (int i = 0; i < n; i++)
      if (lines[i].width > w) w = lines[i].width;
    // Height counts full pitches, the same total that fontDrawWrappedEx aligns by.
    h = n * fontLinePitch(font);
  }
  if (outWidth) *outWidth = w;
  if (outHeight) *outHeight = h;
}

void fontDrawWrapped(Renderer *r, Font *font, const char *text, float x, float y, float w, float h, int alignH,
                     int alignV, const Color *color) {
  fontDrawWrappedEx(r, font, text, x, y, w, h, alignH, alignV, color, 0);
}

void fontDrawWrappedEx(Renderer *r, Font *font, const char *text, float x, float y, float w, float h, int alignH,
                       int alignV, const Color *color, int breakWords) {
  if (!font || !text || !text[0]) return;
  WrapLine lines[FONT_WRAP_LINES];
  int n = fontWrapLinesEx(font, text, w, lines, breakWords);
  if (n == 0) return;
  float lh = fontLineHeight(font);
  float pitch = lh * (font->lineScale > 1.0f ? font->lineScale : 1.0f);
  float total = n * pitch;
  // 1 centres and 2 aligns to the bottom; other values start at y. Text taller than h is not
  // clipped here and then begins above y in both cases.
  float top = alignV == 1 ? y + (h - total) / 2 : alignV == 2 ? y + h - total : y;
  GlyphTable t;
  // Taken after wrapping, which may have added glyphs; a table copied earlier would hold an old
  // cursor.
  font_base_table(font, &t);
  for (int i = 0; i < n; i++) {
    float lx = alignH == 1 ? x + (w - lines[i].width) / 2 : alignH == 2 ? x + w - lines[i].width : x;
    // The extra pitch is split above and below each line. With line height 20 and pitch 30, two
    // lines centred in a height of 100 give top 20, and the lines are drawn at 25 and 55.
    fontDrawRange(r, font, &t, lines[i].start, lines[i].start + lines[i].length, lx,
                  top + (pitch - lh) / 2 + i * pitch, 1.0f, color);
  }
}
