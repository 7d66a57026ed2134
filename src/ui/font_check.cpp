// Font file check: every part of a TrueType or CFF font that stb_truetype reads, bounds-checked
// before stb_truetype sees the file (it trusts its input). Log source "src/ui/font".
// Sections: directory, metrics tables, cmap, glyf and loca, CFF.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ui/font.h"

namespace {

// Walks a font file from its table directory down to single glyphs, proving that each offset and
// count it follows stays in range before reading through it. fontCheckFile drives the run: it
// finds the font's header, looks up the tables by tag, checks the metrics and the character map,
// then takes either the glyf or the CFF branch. The steps share one FontCheck, whose glyph count
// is filled in by the metrics step, so that step has to come before the outline checks. The first
// failure writes its reason and sends 0 back up through the callers. Offsets are added in 64 bits,
// so sums of 32-bit file values cannot wrap.
struct Table {
  uint64_t off, len;  // len 0: absent
};

// The state of one check. The data and the error buffer belong to the caller and are only
// borrowed.
struct FontCheck {
  const uint8_t *d;
  uint64_t size;
  char *err;
  size_t errSize;
  // 0 until checkMetrics reads it from maxp; the loca, composite and CFF checks all measure
  // against it.
  uint32_t numGlyphs;
};

// Big-endian reads from single bytes, so alignment does not matter. They check no bounds: the
// caller must have shown that the bytes exist.
uint16_t rd16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
uint32_t rd32(const uint8_t *p) { return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]; }
// Reads n bytes, which must be at most 4 to fit the result; cffIndex limits its offset size to
// 1..4 before calling this.
uint32_t rdN(const uint8_t *p, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; i++) v = v << 8 | p[i];
  return v;
}

// Returns 0 in every case, so a check can report and give up in one return statement. A long
// message is cut to errSize, and a null or empty buffer drops the text but not the result.
int fail(FontCheck *c, const char *fmt, ...) __attribute__((format(gnu_printf, 2, 3)));
int fail(FontCheck *c, const char *fmt, ...) {
  if (c->err && c->errSize) {
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(c->err, c->errSize, fmt, ap);
    va_end(ap);
  }
  return 0;
}

// ---- Directory ------------------------------------------------------------------------------

int isSfnt(const uint8_t *p) {
  // The literals hold NUL bytes, so this compares four bytes with memcmp; a string compare would
  // stop at the first NUL.
  return memcmp(p, "1\0\0\0", 4) == 0 || memcmp(p, "typ1", 4) == 0 || memcmp(p, "OTTO", 4) == 0 ||
         memcmp(p, "\0\1\0\0", 4) == 0 || memcmp(p, "true", 4) == 0;
}

// The first record of the tag, as stb_truetype finds it; a record outside the file fails.
int findTable(FontCheck *c, uint64_t font, const char *tag, Table *t) {
  // Zeros stand for an absent table, so a tag that is not found also returns 1. Callers test off
  // or len themselves to decide whether the table was needed.
  t->off = t->len = 0;
  uint16_t n = rd16(c->d + font + 4);
  for (uint32_t i = 0; i < n; i++) {
    // Records are 16 bytes each after the 12-byte header. fontCheckFile has already shown that the
    // whole directory lies in the file, so the records need no check here.
    const uint8_t *rec = c->d + font + 12 + 16 * (uint64_t)i;
    if (memcmp(rec, tag, 4) != 0) continue;
    uint64_t off = rd32(rec + 8), len = rd32(rec + 12);
    if (off == 0) return 1;  // read as absent
    if (off + len > c->size) return fail(c, "table '%s' lies past the end of the file", tag);
    t->off = off;
    t->len = len;
    return 1;
  }
  return 1;
}

// ---- Metrics tables -------------------------------------------------------------------------

int checkMetrics(FontCheck *c, const Table &head, const Table &hhea, const Table &hmtx, const Table &maxp) {
  // Covers the reads of the units per em at 18 here and of the loca format at 50 in checkGlyf.
  if (head.len < 54) return fail(c, "head table too short");
  uint16_t upem = rd16(c->d + head.off + 18);
  if (upem < 16 || upem > 16384) return fail(c, "units per em %u outside 16..16384", upem);
  if (hhea.len < 36) return fail(c, "hhea table too short");
  // An absent maxp has length 0 and fails here, which is why fontCheckFile does not list it among
  // the required tables.
  if (maxp.len < 6) return fail(c, "maxp table missing or too short");
  c->numGlyphs = rd16(c->d + maxp.off + 4);
  if (c->numGlyphs == 0) return fail(c, "no glyphs");
  uint64_t numLong = rd16(c->d + hhea.off + 34);
  if (numLong == 0) return fail(c, "no horizontal metrics");
  // The first numLong glyphs take 4 bytes each and the rest 2. With 10 glyphs and numLong 3 the
  // table needs 12 + 14 = 26 bytes.
  uint64_t need = numLong >= c->numGlyphs ? 4 * (uint64_t)c->numGlyphs : 4 * numLong + 2 * (c->numGlyphs - numLong);
  if (hmtx.len < need) return fail(c, "hmtx table shorter than its %u glyphs", c->numGlyphs);
  return 1;
}

// ---- cmap -----------------------------------------------------------------------------------

// The worst case of stb_truetype's binary search over a format 4 subtable stays inside it.
int checkFormat4(FontCheck *c, const uint8_t *s, uint64_t rem, uint64_t tableLeft) {
  if (rem < 16) return fail(c, "cmap format 4 header cut");
  // The file stores twice the segment count. Four arrays of 2 bytes per segment follow the 14-byte
  // header, with 2 bytes of padding after the first, hence 16 + 8 * seg.
  uint64_t seg = rd16(s + 6) >> 1;
  if (seg == 0 || 16 + 8 * seg > rem) return fail(c, "cmap format 4 segments past the table");
  uint64_t searchRange = rd16(s + 8) >> 1, selector = rd16(s + 10), rangeShift = rd16(s + 12) >> 1;
  // Bounds the loop below. searchRange has at most 15 bits after its shift, so further halvings
  // would add nothing.
  if (selector > 16) return fail(c, "cmap format 4 search header invalid");
  const uint64_t endCount = 14;
  if (endCount + rangeShift * 2 + 2 > rem) return fail(c, "cmap format 4 search header invalid");
  // Cannot go below zero, since endCount is 14. The search starts one entry early and steps
  // forward again at the end, as the + 2 in the final test does.
  uint64_t search = endCount + rangeShift * 2 - 2;  // the farthest the search can start
  // Takes the upper half at every step, the farthest any character can push the search. With 5
  // segments, a stored range of 8, selector 2 and shift 2, search goes 14, 18, 20, which ends on
  // segment 4, the last one.
  for (uint64_t k = 0; k < selector; k++) {
    searchRange >>= 1;
    if (search + searchRange * 2 + 2 > rem) return fail(c, "cmap format 4 search header invalid");
    search += searchRange * 2;
  }
  if ((search + 2 - endCount) / 2 >= seg) return fail(c, "cmap format 4 search header invalid");
  for (uint64_t i = 0; i < seg; i++) {
    uint32_t end = rd16(s + 14 + 2 * i), start = rd16(s + 16 + 2 * seg + 2 * i);
    uint32_t rangeOffset = rd16(s + 16 + 6 * seg + 2 * i);
    // An offset of 0 means the segment uses no glyph array, and a start above its end covers no
    // characters. Skipping the latter also keeps end - start from wrapping.
    if (rangeOffset == 0 || start > end) continue;
    // The offset counts from its own position in the table. With 2 segments, i = 0, offset 4 and
    // characters 65..67, the last entry is at 28 + 4 + 4 = 36, so 38 bytes must be there.
    uint64_t last = 16 + 6 * seg + 2 * i + rangeOffset + 2 * (uint64_t)(end - start);
    if (last + 2 > tableLeft) return fail(c, "cmap format 4 glyph array past the table");
  }
  return 1;
}

// Checks every Unicode subtable rather than just one, so the result does not depend on which of
// them a reader picks. Records for other platforms or encodings are skipped unread.
int checkCmap(FontCheck *c, const Table &cmap) {
  const uint8_t *t = c->d + cmap.off;
  if (cmap.len < 4) return fail(c, "cmap table too short");
  uint64_t n = rd16(t + 2);
  if (4 + 8 * n > cmap.len) return fail(c, "cmap records past the table");
  int usable = 0;
  for (uint64_t i = 0; i < n; i++) {
    const uint8_t *rec = t + 4 + 8 * i;
    uint16_t platform = rd16(rec), encoding = rd16(rec + 2);
    if (!(platform == 0 || (platform == 3 && (encoding == 1 || encoding == 10)))) continue;
    uint64_t off = rd32(rec + 4);
    if (off + 2 > cmap.len) return fail(c, "cmap subtable past the table");
    const uint8_t *s = t + off;
    // Bytes from the subtable to the end of cmap, at least 2 here. Each case therefore tests rem
    // against its header size before reading a count from it.
    uint64_t rem = cmap.len - off;
    switch (rd16(s)) {
      case 0:
        if (rem < 6 || rd16(s + 2) > rem) return fail(c, "cmap format 0 past the table");
        break;
      case 6:
        if (rem < 10 || 10 + 2 * (uint64_t)rd16(s + 8) > rem) return fail(c, "cmap format 6 past the table");
        break;
      case 4:
        if (!checkFormat4(c, s, rem, rem)) return 0;
        break;
      case 12:
      case 13:
        // The group count is a full 32-bit value; widening it first keeps 12 times the count from
        // wrapping to a small number.
        if (rem < 16 || 16 + 12 * (uint64_t)rd32(s + 12) > rem) return fail(c, "cmap groups past the table");
        break;
      default:
        break;  // read as mapping nothing
    }
    // Also reached for an unknown format, so a font whose only Unicode subtable has one passes
    // this test.
    usable = 1;
  }
  return usable ? 1 : fail(c, "no Unicode cmap subtable");
}

// ---- glyf and loca --------------------------------------------------------------------------

struct Glyf {
  FontCheck *c;
  const uint8_t *loca;
  const uint8_t *glyf;
  uint64_t glyfLen;
  int longOffsets;
  // Start of one allocation made and freed by checkGlyf; depth points into its second half and is
  // never freed by itself.
  uint8_t *state;  // 0 unseen, 1 on the current path, 2 checked
  uint8_t *depth;  // composite nesting below the glyph
};

// Short entries hold half the real offset: a stored 100 means byte 200. The index may equal the
// glyph count, because loca has one entry more than there are glyphs.
uint64_t locaAt(const Glyf &g, uint32_t i) {
  return g.longOffsets ? rd32(g.loca + 4 * (uint64_t)i) : 2 * (uint64_t)rd16(g.loca + 2 * (uint64_t)i);
}

// A simple glyph: contour ends, instructions, flags and coordinates within its bytes.
int checkSimple(FontCheck *c, uint32_t gi, const uint8_t *p, uint64_t len, int contours) {
  // Skips the 10-byte header and the contour ends. The next test covers both the last contour end,
  // just before pos, and the instruction length at pos.
  uint64_t pos = 10 + 2 * (uint64_t)contours;
  if (pos + 2 > len) return fail(c, "glyph %u cut in its contours", gi);
  // The last contour end is the index of the last point. The 1 is added in 32 bits, so 65535 gives
  // 65536 points rather than 0.
  uint32_t points = rd16(p + pos - 2) + 1u;
  // Steps over the instructions without a test of its own. There is at least one point, so the
  // flag loop tests pos before reading on.
  pos += 2 + rd16(p + pos);
  uint64_t xBytes = 0, yBytes = 0;
  uint8_t flags = 0;
  uint32_t repeat = 0;
  for (uint32_t i = 0; i < points; i++) {
    if (repeat == 0) {
      if (pos >= len) return fail(c, "glyph %u cut in its flags", gi);
      flags = p[pos++];
      if (flags & 8) {
        if (pos >= len) return fail(c, "glyph %u cut in its flags", gi);
        // The count covers further points that share this flag. Flag 0x0A with count 3 describes 4
        // points from 2 bytes, with 4 bytes of x and 8 of y.
        repeat = p[pos++];
      }
    } else {
      repeat--;
    }
    // A short coordinate takes 1 byte, one equal to the previous takes none, any other takes 2.
    // Only the sums matter, as the coordinates follow the flags.
    xBytes += (flags & 2) ? 1 : (flags & 16) ? 0 : 2;
    yBytes += (flags & 4) ? 1 : (flags & 32) ? 0 : 2;
  }
  if (pos + xBytes + yBytes > len) return fail(c, "glyph %u cut in its coordinates", gi);
  return 1;
}

// Checks glyph gi and everything it refers to; composite chains are acyclic and at most
// FONT_COMPOSITE_DEPTH deep.
int checkGlyph(Glyf &g, uint32_t gi, int level) {
  FontCheck *c = g.c;
  if (g.state[gi] == 2) {  // checked already; its nesting still counts from here
    // A glyph with 10 levels below it passes when checked first, yet reaching it at level 7 makes
    // 17 and must fail. The stored depth shows this without walking it again.
    if (level + g.depth[gi] > FONT_COMPOSITE_DEPTH)
      return fail(c, "composite glyphs nested deeper than %d", FONT_COMPOSITE_DEPTH);
    return 1;
  }
  if (g.state[gi] == 1) return fail(c, "composite glyph %u refers to itself", gi);
  if (level > FONT_COMPOSITE_DEPTH) return fail(c, "composite glyphs nested deeper than %d", FONT_COMPOSITE_DEPTH);
  uint64_t g1 = locaAt(g, gi), g2 = locaAt(g, gi + 1);
  // Must be set before the parts are visited, so that a path leading back here is seen as a cycle.
  // A failure leaves the mark at 1, which is harmless because checkGlyf then stops.
  g.state[gi] = 1;
  int d = 0;
  // Equal offsets mean a glyph without an outline, such as a space; it has depth 0.
  if (g2 > g1) {
    const uint8_t *p = g.glyf + g1;
    uint64_t len = g2 - g1;
    if (len < 10) return fail(c, "glyph %u shorter than its header", gi);
    int contours = (int16_t)rd16(p);
    if (contours > 0 && !checkSimple(c, gi, p, len, contours)) return 0;
    if (contours < 0) {
      uint64_t pos = 10;
      uint16_t flags;
      do {
        if (pos + 4 > len) return fail(c, "composite glyph %u cut", gi);
        flags = rd16(p + pos);
        uint32_t part = rd16(p + pos + 2);
        pos += 4;
        if (!(flags & 2)) return fail(c, "composite glyph %u places a part by points", gi);
        // Two part offsets, as words or bytes, then a scale of 0, 2, 4 or 8 bytes. Flags 0x23 mean
        // words, no scale and another part to follow, so the record takes 4 + 4 = 8 bytes.
        pos += (flags & 1) ? 4 : 2;
        pos += (flags & 8) ? 2 : (flags & 0x40) ? 4 : (flags & 0x80) ? 8 : 0;
        if (pos > len) return fail(c, "composite glyph %u cut", gi);
        // stb_truetype reads the part as a signed 16-bit index.
        if (part >= 0x8000 || part >= c->numGlyphs) return fail(c, "composite glyph %u refers to a missing glyph", gi);
        if (!checkGlyph(g, part, level + 1)) return 0;
        // One more than the deepest part: a simple glyph has 0, a glyph built from it 1, and one
        // built from that 2. The depth limit keeps the value small enough for a byte.
        if (g.depth[part] + 1 > d) d = g.depth[part] + 1;
      } while (flags & 0x20);
    }
  }
  g.depth[gi] = (uint8_t)d;
  g.state[gi] = 2;
  return 1;
}

// Proves all loca entries first, so that checkGlyph can subtract neighbouring offsets and use the
// result as a length within glyf. These tests come before the allocation, so their early returns
// have nothing to free.
int checkGlyf(FontCheck *c, const Table &head, const Table &loca, const Table &glyf) {
  int format = rd16(c->d + head.off + 50);
  if (format > 1) return fail(c, "unknown loca format %d", format);
  uint64_t entry = format ? 4 : 2;
  // One entry past the last glyph marks its end: 10 glyphs with short offsets need 22 bytes.
  if (loca.len < entry * ((uint64_t)c->numGlyphs + 1)) return fail(c, "loca shorter than its %u glyphs", c->numGlyphs);
  Glyf g = {c, c->d + loca.off, c->d + glyf.off, glyf.len, format, nullptr, nullptr};
  uint64_t prev = 0;
  for (uint32_t i = 0; i <= c->numGlyphs; i++) {
    uint64_t o = locaAt(g, i);
    if (o < prev) return fail(c, "loca not ascending at glyph %u", i);
    if (o > glyf.len) return fail(c, "loca points past glyf at glyph %u", i);
    prev = o;
  }
  // Two bytes per glyph, one for each array. The zero fill matters, since 0 means unseen; the size
  // is never 0, as checkMetrics refuses a font without glyphs.
  g.state = (uint8_t *)calloc(c->numGlyphs, 2);
  if (!g.state) return fail(c, "out of memory");
  g.depth = g.state + c->numGlyphs;
  int ok = 1;
  for (uint32_t i = 0; i < c->numGlyphs && ok; i++) ok = checkGlyph(g, i, 0);
  free(g.state);
  return ok;
}

// ---- CFF ------------------------------------------------------------------------------------

struct CffIndex {
  uint64_t at, end;  // the INDEX within the table
  uint32_t count;
  int offSize;
};

// An INDEX at `at`: offsets readable, ascending from 1, its data within the table.
int cffIndex(FontCheck *c, const uint8_t *t, uint64_t len, uint64_t at, const char *what, CffIndex *x) {
  x->at = at;
  if (at + 2 > len) return fail(c, "CFF %s INDEX past the table", what);
  x->count = rd16(t + at);
  x->offSize = 0;
  // An empty INDEX is its 2-byte count alone, with no offset size or offsets, so the next
  // structure starts right after it.
  if (x->count == 0) {
    x->end = at + 2;
    return 1;
  }
  if (at + 3 > len) return fail(c, "CFF %s INDEX past the table", what);
  x->offSize = t[at + 2];
  if (x->offSize < 1 || x->offSize > 4) return fail(c, "CFF %s INDEX offset size %d", what, x->offSize);
  uint64_t offs = at + 3, data = offs + ((uint64_t)x->count + 1) * x->offSize;
  if (data > len) return fail(c, "CFF %s INDEX past the table", what);
  uint64_t prev = 1;
  for (uint32_t i = 0; i <= x->count; i++) {
    uint64_t o = rdN(t + offs + (uint64_t)i * x->offSize, x->offSize);
    // Offsets count from the byte before the data, so the first one must be 1. Equal neighbours
    // are allowed and give an empty element.
    if (o < prev || (i == 0 && o != 1)) return fail(c, "CFF %s INDEX offsets not ascending", what);
    prev = o;
  }
  // The last offset gives the end. At 100 with 2 elements, offset size 1 and offsets 1, 4, 6, the
  // data starts at 106 and ends at 106 + 6 - 1 = 111.
  x->end = data + prev - 1;
  if (x->end > len) return fail(c, "CFF %s INDEX data past the table", what);
  return 1;
}

// Element i of a checked INDEX as [start, end) within the table.
void cffElement(const uint8_t *t, const CffIndex &x, uint32_t i, uint64_t *s, uint64_t *e) {
  // The 1 is taken off here because offsets start at 1. In an INDEX at 100 with offsets 1, 4, 6,
  // element 1 is [109, 111). The index must be below count, so an empty INDEX has no valid call.
  uint64_t offs = x.at + 3, data = offs + ((uint64_t)x.count + 1) * x.offSize - 1;
  *s = data + rdN(t + offs + (uint64_t)i * x.offSize, x.offSize);
  *e = data + rdN(t + offs + (uint64_t)(i + 1) * x.offSize, x.offSize);
}

// One DICT integer as stb_truetype reads it; 0 past the end.
uint32_t cffInt(const uint8_t *t, uint64_t end, uint64_t *pos) {
  // Gives 0 without moving once the end is reached, so a number cut short yields a value instead
  // of reading on.
  auto byte = [&]() -> uint32_t { return *pos < end ? t[(*pos)++] : 0; };
  int b0 = (int)byte();
  if (b0 >= 32 && b0 <= 246) return (uint32_t)(b0 - 139);
  if (b0 >= 247 && b0 <= 250) return (uint32_t)((b0 - 247) * 256 + (int)byte() + 108);
  // Negative numbers come back as large unsigned values: bytes 251, 0 mean -108, returned as 2^32
  // - 108.
  if (b0 >= 251 && b0 <= 254) return (uint32_t)(-(b0 - 251) * 256 - (int)byte() - 108);
  if (b0 == 28) {
    uint32_t v = byte() << 8;
    return v | byte();
  }
  if (b0 == 29) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v = v << 8 | byte();
    return v;
  }
  // Any other byte has been consumed by now, so the loops in cffDictInts always move forward.
  return 0;
}

// The operands of the first entry with the key, as stb_truetype's dictionary lookup gives them.
int cffDictInts(const uint8_t *t, uint64_t s, uint64_t e, int key, int count, uint32_t *out) {
  // Operands come before their operator, so the start of each operand run is kept and decoded only
  // when the operator matches. Entries of out beyond the operands found keep the caller's values,
  // which is how defaults survive a missing key.
  uint64_t pos = s;
  while (pos < e) {
    uint64_t start = pos;
    while (pos < e && t[pos] >= 28) {
      // A real number is packed in half bytes and ends at the first half byte of 15. It has to be
      // skipped whole, as its bytes could otherwise look like operators.
      if (t[pos] == 30) {
        pos++;
        while (pos < e) {
          uint8_t v = t[pos++];
          if ((v & 0xF) == 0xF || (v >> 4) == 0xF) break;
        }
      } else {
        cffInt(t, e, &pos);
      }
    }
    uint64_t end = pos;
    int op = pos < e ? t[pos++] : 0;
    // Two-byte operators get 0x100 added, so that 12 6 becomes 0x106 and cannot be confused with
    // the single byte 6.
    if (op == 12) op = (pos < e ? t[pos++] : 0) | 0x100;
    if (op == key) {
      uint64_t q = start;
      int n = 0;
      for (; n < count && q < end; n++) out[n] = cffInt(t, end, &q);
      return n;
    }
  }
  return 0;
}

// A Private DICT named by a font DICT, and its local subroutines, within the table.
int cffPrivate(FontCheck *c, const uint8_t *t, uint64_t len, uint64_t s, uint64_t e) {
  // Size first, then offset: operand bytes 149 and 189 before operator 18 give size 10 at offset
  // 50. If either is 0 there is no Private DICT to check.
  uint32_t loc[2] = {0, 0};
  cffDictInts(t, s, e, 18, 2, loc);
  if (!loc[0] || !loc[1]) return 1;
  if ((uint64_t)loc[1] + loc[0] > len) return fail(c, "CFF Private DICT past the table");
  uint32_t subrs = 0;
  cffDictInts(t, loc[1], (uint64_t)loc[1] + loc[0], 19, 1, &subrs);
  if (!subrs) return 1;
  CffIndex x;
  // The Subrs offset counts from the start of the Private DICT, not from the start of the table.
  return cffIndex(c, t, len, (uint64_t)loc[1] + subrs, "Subrs", &x);
}

int checkCff(FontCheck *c, const Table &cff) {
  const uint8_t *t = c->d + cff.off;
  uint64_t len = cff.len;
  if (len < 4) return fail(c, "CFF table too short");
  // Four INDEXes lie back to back, the first at the header size in byte 2. Only the end of one
  // tells where the next begins, so they must be checked in this order.
  CffIndex names, tops, strings, gsubrs;
  if (!cffIndex(c, t, len, t[2], "Name", &names) || !cffIndex(c, t, len, names.end, "Top DICT", &tops) ||
      !cffIndex(c, t, len, tops.end, "String", &strings) || !cffIndex(c, t, len, strings.end, "Global Subr", &gsubrs))
    return 0;
  if (tops.count < 1) return fail(c, "CFF without a Top DICT");
  uint64_t ts, te;
  cffElement(t, tops, 0, &ts, &te);
  // These are the values used when the Top DICT lacks a key. Type 2 is the default charstring
  // type, so a font that does not name one passes.
  uint32_t charstrings = 0, cstype = 2, fdarray = 0, fdselect = 0;
  cffDictInts(t, ts, te, 17, 1, &charstrings);
  cffDictInts(t, ts, te, 0x100 | 6, 1, &cstype);
  cffDictInts(t, ts, te, 0x100 | 36, 1, &fdarray);
  cffDictInts(t, ts, te, 0x100 | 37, 1, &fdselect);
  if (cstype != 2) return fail(c, "CFF charstrings of type %u", cstype);
  if (!charstrings) return fail(c, "CFF without CharStrings");
  CffIndex cs;
  if (!cffIndex(c, t, len, charstrings, "CharStrings", &cs)) return 0;
  // With at least as many charstrings as glyphs, every glyph number below numGlyphs has an
  // element.
  if (cs.count < c->numGlyphs) return fail(c, "CFF CharStrings fewer than the %u glyphs", c->numGlyphs);
  if (!cffPrivate(c, t, len, ts, te)) return 0;
  // Without an FDArray the Top DICT's own Private DICT serves all glyphs, and there is no
  // selection to check.
  if (!fdarray) return 1;
  if (!fdselect || fdselect >= len) return fail(c, "CFF FDSelect missing or past the table");
  CffIndex fds;
  if (!cffIndex(c, t, len, fdarray, "FDArray", &fds)) return 0;
  for (uint32_t i = 0; i < fds.count; i++) {
    uint64_t s, e;
    cffElement(t, fds, i, &s, &e);
    if (!cffPrivate(c, t, len, s, e)) return 0;
  }
  // Every glyph selects an existing font DICT.
  const uint8_t *f = t + fdselect;
  uint64_t rem = len - fdselect;
  if (f[0] == 0) {
    // Format 0 is one format byte followed by one font DICT number per glyph.
    if (1 + (uint64_t)c->numGlyphs > rem) return fail(c, "CFF FDSelect past the table");
    for (uint32_t g = 0; g < c->numGlyphs; g++)
      if (f[1 + g] >= fds.count) return fail(c, "CFF FDSelect names a missing font DICT");
  } else if (f[0] == 3) {
    if (rem < 5) return fail(c, "CFF FDSelect past the table");
    uint64_t ranges = rd16(f + 1);
    // A 3-byte header, 3 bytes per range and a closing 2-byte glyph number: 2 ranges take 11
    // bytes.
    if (5 + 3 * ranges > rem) return fail(c, "CFF FDSelect past the table");
    uint32_t start = rd16(f + 3);
    if (start != 0 || ranges == 0) return fail(c, "CFF FDSelect does not start at glyph 0");
    for (uint64_t i = 0; i < ranges; i++) {
      // Each range ends where the next starts, and the last ends at the closing number. Starts 0
      // and 40 with closing number 100 cover glyphs 0..99, enough for 100 glyphs but not for 101.
      uint32_t fd = f[5 + 3 * i], end = rd16(f + 6 + 3 * i);
      if (fd >= fds.count || end < start) return fail(c, "CFF FDSelect ranges invalid");
      start = end;
    }
    if (start < c->numGlyphs) return fail(c, "CFF FDSelect leaves glyphs without a font DICT");
  } else {
    return fail(c, "CFF FDSelect format %u", f[0]);
  }
  return 1;
}

}  // namespace

// Empties err first, so on success it holds an empty string. For a collection only the first font
// is checked, through the offset at byte 12; table offsets still count from the start of the file.
int fontCheckFile(const unsigned char *data, size_t size, char *err, size_t errSize) {
  FontCheck c = {data, size, err, errSize, 0};
  if (err && errSize) err[0] = 0;
  if (!data || size < 12) return fail(&c, "shorter than a font header");
  uint64_t font = 0;
  if (!isSfnt(data)) {
    uint32_t version = rd32(data + 4);
    if (memcmp(data, "ttcf", 4) != 0 || size < 16 || (version != 0x00010000 && version != 0x00020000) ||
        (int32_t)rd32(data + 8) < 1)
      return fail(&c, "not a TrueType or OpenType font");
    font = rd32(data + 12);
  }
  // Makes the table count readable; the next test covers the whole directory, which findTable
  // relies on.
  if (font + 12 > size) return fail(&c, "font header past the end of the file");
  uint64_t tables = rd16(data + font + 4);
  if (font + 12 + 16 * tables > size) return fail(&c, "table directory past the end of the file");
  Table cmap, head, hhea, hmtx, maxp, loca, glyf, cff;
  if (!findTable(&c, font, "cmap", &cmap) || !findTable(&c, font, "head", &head) ||
      !findTable(&c, font, "hhea", &hhea) || !findTable(&c, font, "hmtx", &hmtx) ||
      !findTable(&c, font, "maxp", &maxp) || !findTable(&c, font, "loca", &loca) ||
      !findTable(&c, font, "glyf", &glyf) || !findTable(&c, font, "CFF ", &cff))
    return 0;
  if (!cmap.off || !head.off || !hhea.off || !hmtx.off) return fail(&c, "a required table is missing");
  // checkMetrics has to run before the outline checks, which need the glyph count it stores.
  if (!checkMetrics(&c, head, hhea, hmtx, maxp) || !checkCmap(&c, cmap)) return 0;
  // A font with both kinds of outlines is checked by its glyf table alone, and its CFF table is
  // not looked into.
  if (glyf.off) {
    if (!loca.off) return fail(&c, "glyf without loca");
    return checkGlyf(&c, head, loca, glyf);
  }
  if (!cff.off) return fail(&c, "neither glyf nor CFF outlines");
  return checkCff(&c, cff);
}
