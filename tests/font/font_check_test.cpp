// Font file check: the shipped fonts pass; hand-damaged copies of them are refused with one log
// line before stb_truetype sees them, and loading goes on without them.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/log.h"
#include "gpu/renderer.h"
#include "testkit.h"
#include "ui/font.h"

namespace {

// Damages copies of real font files in memory, byte by byte, and tests that fontCheckFile and the
// loaders refuse them. Big-endian readers and writers find tables, glyphs and the CFF CharStrings
// INDEX; each damage function uses them to change one structure in its own copy. The copy goes to
// fontCheckFile, then to a load whose log, written to a Loader's folder, is counted for refusals.
// A log must be opened before the load and closed before it is read. The last test swaps the
// hand-made damage for seeded random damage and uses what gets through.
typedef std::vector<unsigned char> Bytes;

std::string fontPath(const char *file) { return std::string(testRootDir()) + "/bin/themes/default/fonts/" + file; }

// A failed read only records a test failure and the bytes go on to the caller, so the failure
// names the file even if a later step stops.
Bytes readFont(const char *file) {
  bool ok = false;
  std::string s = testReadFile(fontPath(file), &ok);
  EXPECT_TRUE(ok) << file;
  return Bytes(s.begin(), s.end());
}

// Font numbers are big-endian: the bytes 01 02 read as 258. Nothing checks the range, so the
// caller must know that at + 1 lies inside b.
uint32_t be16(const Bytes &b, size_t at) { return (uint32_t)b[at] << 8 | b[at + 1]; }
uint32_t be32(const Bytes &b, size_t at) { return be16(b, at) << 16 | be16(b, at + 2); }
// Keeps the low 16 bits of v, high byte first: 0xFFFE is written as FF FE. It overwrites in place,
// so offsets found earlier stay right.
void put16(Bytes &b, size_t at, uint32_t v) {
  b[at] = (unsigned char)(v >> 8);
  b[at + 1] = (unsigned char)v;
}
void put32(Bytes &b, size_t at, uint32_t v) {
  put16(b, at, v >> 16);
  put16(b, at + 2, v & 0xFFFF);
}

// Offset of the table record of the tag (0 when absent); the table's offset and length follow.
size_t recordOf(const Bytes &b, const char *tag) {
  // The table count is at offset 4; the records follow the 12-byte header at 16 bytes each, so
  // record 2 starts at 44.
  uint32_t n = be16(b, 4);
  for (uint32_t i = 0; i < n; i++)
    if (memcmp(&b[12 + 16 * i], tag, 4) == 0) return 12 + 16 * i;
  // No record can start at 0, since the first is at 12, so 0 is free to mean absent.
  return 0;
}
// A record holds tag, checksum, offset and length, four bytes each, which puts the offset at +8
// and the length at +12. The tag must be present: the 0 of recordOf is not checked here.
size_t tableOf(const Bytes &b, const char *tag) { return be32(b, recordOf(b, tag) + 8); }

// Glyph data of glyph i of a glyf font: [start, end) in the file.
void glyphSpan(const Bytes &b, uint32_t i, size_t *start, size_t *end) {
  size_t loca = tableOf(b, "loca"), glyf = tableOf(b, "glyf");
  // The field at head + 50 picks the width of the loca entries: 1 means 32-bit byte offsets,
  // otherwise 16-bit entries that hold half the offset, so a stored 100 means byte 200. A glyph
  // ends where entry i + 1 starts, which works for the last glyph because loca has one entry more
  // than there are glyphs.
  bool longOffsets = be16(b, tableOf(b, "head") + 50) == 1;
  *start = glyf + (longOffsets ? be32(b, loca + 4 * i) : 2 * be16(b, loca + 2 * i));
  *end = glyf + (longOffsets ? be32(b, loca + 4 * i + 4) : 2 * be16(b, loca + 2 * i + 2));
}

// A negative contour count at the start of the glyph data marks a composite. The indices come out
// ascending and distinct, which the tests that link composites together build on.
std::vector<uint32_t> compositeGlyphs(const Bytes &b) {
  std::vector<uint32_t> out;
  uint32_t n = be16(b, tableOf(b, "maxp") + 4);
  for (uint32_t i = 0; i < n; i++) {
    size_t s, e;
    glyphSpan(b, i, &s, &e);
    // An empty glyph has equal start and end; without the e > s test the header of the next glyph
    // would be read in its place.
    if (e > s && (int16_t)be16(b, s) < 0) out.push_back(i);
  }
  return out;
}

// The first component's glyph index field of a composite glyph.
size_t firstPart(const Bytes &b, uint32_t glyph) {
  size_t s, e;
  glyphSpan(b, glyph, &s, &e);
  // Ten bytes of glyph header (contour count and four box values) and two bytes of component flags
  // come before the index.
  return s + 12;
}

// Offsets of the CFF table's CharStrings INDEX: read through the Top DICT's operator 17.
size_t cffCharStrings(const Bytes &b) {
  size_t cff = tableOf(b, "CFF ");
  // Returns the offset just past an INDEX: a two-byte count, an offset size, count + 1 offsets,
  // then the data. Offsets count from 1, hence the - 1. With count 2, offset size 1 and offsets 1,
  // 4, 6 the end is at + 3 + 3 + 6 - 1 = at + 11.
  auto skipIndex = [&](size_t at) {
    uint32_t count = be16(b, at);
    // An empty INDEX is its count alone, with no offset size or offsets to read.
    if (!count) return at + 2;
    int os = b[at + 2];
    uint32_t last = 0;
    for (int k = 0; k < os; k++) last = last << 8 | b[at + 3 + (size_t)count * os + k];
    return at + 3 + (size_t)(count + 1) * os + last - 1;
  };
  // Byte 2 of the CFF header is the header's size, so the Name INDEX starts there; the Top DICT
  // INDEX comes right after it.
  size_t names = cff + b[cff + 2];
  size_t top = skipIndex(names);
  int os = b[top + 2];
  uint32_t count = be16(b, top);
  size_t data = top + 3 + (size_t)(count + 1) * os - 1;
  uint32_t o0 = 0, o1 = 0;
  // The first two offsets bound the first Top DICT, the only one walked.
  for (int k = 0; k < os; k++) o0 = o0 << 8 | b[top + 3 + k], o1 = o1 << 8 | b[top + 3 + os + k];
  // Walk the Top DICT for operator 17 with its integer operand.
  int last = 0;
  for (size_t p = data + o0; p < data + o1;) {
    // Operands come before their operator, so last must hold the newest integer when the operator
    // is met. One byte from 32 to 246 stands for -107 to 107; 247 followed by 1 gives 0 * 256 + 1
    // + 108 = 109. Operator 12 takes a second byte, which must be skipped or it would be read as
    // an operator of its own.
    int b0 = b[p];
    if (b0 == 28) last = (int16_t)be16(b, p + 1), p += 3;
    else if (b0 == 29) last = (int32_t)be32(b, p + 1), p += 5;
    else if (b0 == 30) {
      // A real number is packed in half bytes and ends at the first half byte of 0xF, in either
      // half. Its value is not needed, only its length.
      p++;
      while ((b[p] & 0xF) != 0xF && (b[p] >> 4) != 0xF) p++;
      p++;
    } else if (b0 >= 32 && b0 <= 246) last = b0 - 139, p++;
    else if (b0 >= 247 && b0 <= 250) last = (b0 - 247) * 256 + b[p + 1] + 108, p += 2;
    else if (b0 >= 251 && b0 <= 254) last = -(b0 - 251) * 256 - b[p + 1] - 108, p += 2;
    else if (b0 == 12) p += 2;
    else {
      // The operand counts from the start of the CFF table, so cff is added to get a file offset.
      if (b0 == 17) return cff + last;
      p++;
    }
  }
  return 0;
}

// Counts occurrences of the word, not lines: a message holding it twice would count as two.
int refusals(const std::string &log) {
  int n = 0;
  for (size_t at = log.find("refused"); at != std::string::npos; at = log.find("refused", at + 1)) n++;
  return n;
}

// Gives each load its own renderer, scratch buffer, font and log folder, so one case's log lines
// cannot be counted in another. It does not open the log; the test calls logOpen with dir. The
// destructor closes the log first, which covers a test that an ASSERT ends early, and destroys the
// font before the renderer.
struct Loader {
  Renderer *r = rendererCreateSoftware();
  BumpBuffer *scratch = bumpCreate(16u << 20);
  Font *font = fontCreate();
  std::string dir = testMakeDir("fontcheck");
  ~Loader() {
    logClose();
    fontDestroy(font);
    bumpFree(scratch);
    rendererDestroy(r);
  }
  // Closing first makes sure that the whole text is in the file. Messages after this need a new
  // logOpen.
  std::string log() {
    logClose();
    return testReadFile(dir + "/bin/log.txt");
  }
};

}  // namespace

TEST(FontCheck, ShippedFontsPass) {
  const char *files[] = {"DejaVuSans.ttf",     "DejaVuSansMono.ttf",  "Inter-Regular.ttf", "Inter-SemiBold.ttf",
                         "Inter-Bold.ttf",     "Oswald-Regular.ttf",  "Oswald-Medium.ttf", "Oswald-SemiBold.ttf",
                         "Oswald-Bold.ttf",    "Phosphor.ttf"};
  for (const char *file : files) {
    Bytes b = readFont(file);
    char err[160];
    EXPECT_EQ(fontCheckFile(b.data(), b.size(), err, sizeof err), 1) << file << ": " << err;
  }
  char err[160];
  EXPECT_EQ(fontCheckFile(kFontEmbedded, kFontEmbeddedSize, err, sizeof err), 1) << err;
}

// Each damage is refused by the check with its reason; a load of it fails with one log line.
TEST(FontCheck, DamagedCopiesAreRefused) {
  const Bytes tt = readFont("DejaVuSans.ttf");
  const Bytes cff = readFont("Inter-Regular.ttf");
  const std::vector<uint32_t> composites = compositeGlyphs(tt);
  // The nesting case below indexes up to composites[FONT_COMPOSITE_DEPTH + 1], so 20 entries are
  // enough while that constant is at most 18.
  ASSERT_GE(composites.size(), 20u);
  // base points to an intact font shared by several cases; damage edits a copy of it, and reason
  // is a part of the message expected in err.
  struct Case {
    const char *what;
    const Bytes *base;
    std::function<void(Bytes &)> damage;
    const char *reason;
  } cases[] = {
      {"cut to the header", &tt, [](Bytes &b) { b.resize(12); }, "table directory past the end"},
      {"cut in the directory", &tt, [](Bytes &b) { b.resize(40); }, "table directory past the end"},
      {"cut in half", &tt, [](Bytes &b) { b.resize(b.size() / 2); }, "past the end of the file"},
      {"cut one byte short of the CFF table's end", &cff,
       [](Bytes &b) { b.resize(tableOf(b, "CFF ") + be32(b, recordOf(b, "CFF ") + 12) - 1); },
       "lies past the end of the file"},
      {"not a font", &tt, [](Bytes &b) { memcpy(&b[0], "wOFF", 4); }, "not a TrueType or OpenType font"},
      {"cmap offset past the file", &tt, [](Bytes &b) { put32(b, recordOf(b, "cmap") + 8, (uint32_t)b.size()); },
       "table 'cmap' lies past the end"},
      {"glyf length past the file", &tt, [](Bytes &b) { put32(b, recordOf(b, "glyf") + 12, 0x7FFFFFF0); },
       "table 'glyf' lies past the end"},
      {"cmap subtable past the table", &tt,
       [](Bytes &b) {
         size_t c = tableOf(b, "cmap");
         // Each encoding record is 8 bytes after a 4-byte header, with the subtable offset in its
         // second half. All of them are changed, so the outcome does not depend on which subtable
         // the check picks.
         for (uint32_t i = 0; i < be16(b, c + 2); i++) put32(b, c + 4 + 8 * i + 4, 0xFFFFFF00);
       },
       "cmap subtable past the table"},
      {"cmap format 4 search header", &tt,
       [](Bytes &b) {
         size_t c = tableOf(b, "cmap");
         for (uint32_t i = 0; i < be16(b, c + 2); i++) {
           // Subtable offsets count from the start of cmap. Two records may share a subtable;
           // writing the same value twice does no harm.
           size_t s = c + be32(b, c + 4 + 8 * i + 4);
           if (be16(b, s) == 4) put16(b, s + 12, 0xFFFE);  // rangeShift far past the segments
         }
       },
       "cmap format 4 search header invalid"},
      {"no horizontal metrics", &tt, [](Bytes &b) { put16(b, tableOf(b, "hhea") + 34, 0); }, "no horizontal metrics"},
      {"units per em 0", &tt, [](Bytes &b) { put16(b, tableOf(b, "head") + 18, 0); }, "units per em 0"},
      {"loca not ascending", &tt,
       [](Bytes &b) {
         // Entry 40 is set 4 bytes above entry 42 (a short entry counts double, so + 2). Entry 41
         // is no higher than entry 42, so glyph 40 now ends before it starts.
         size_t loca = tableOf(b, "loca");
         bool l = be16(b, tableOf(b, "head") + 50) == 1;
         if (l)
           put32(b, loca + 4 * 40, be32(b, loca + 4 * 42) + 4);
         else
           put16(b, loca + 2 * 40, be16(b, loca + 2 * 42) + 2);
       },
       "loca not ascending"},
      {"loca past glyf", &tt,
       [](Bytes &b) {
         size_t loca = tableOf(b, "loca");
         // Entry n, one past the last glyph's own entry, is the end of that glyph, so only the
         // last glyph's span is changed.
         uint32_t n = be16(b, tableOf(b, "maxp") + 4);
         if (be16(b, tableOf(b, "head") + 50) == 1)
           put32(b, loca + 4 * n, 0x7FFFFFF0);
         else
           put16(b, loca + 2 * n, 0xFFFF);
       },
       "loca points past glyf"},
      {"simple glyph with too many points", &tt,
       [](Bytes &b) {
         size_t s, e;
         glyphSpan(b, 36, &s, &e);  // a letter with an outline
         int contours = (int16_t)be16(b, s);
         // A failed ASSERT returns from this lambda only; the case then goes on with undamaged
         // bytes and fails at the check too.
         ASSERT_GT(contours, 0);
         // The array of contour end points starts at byte 10, and its last entry gives the point
         // count less one: 0xFFF0 claims 65521 points, more than the glyph's data can hold.
         put16(b, s + 10 + 2 * contours - 2, 0xFFF0);
       },
       "glyph 36 cut"},
      {"composite refers to itself", &tt, [&](Bytes &b) { put16(b, firstPart(b, composites[0]), composites[0]); },
       "refers to itself"},
      {"composites refer to each other", &tt,
       [&](Bytes &b) {
         // A loop of two glyphs, which a comparison of a glyph with its direct parts alone would
         // not find.
         put16(b, firstPart(b, composites[0]), composites[1]);
         put16(b, firstPart(b, composites[1]), composites[0]);
       },
       "refers to itself"},
      {"composites nested too deep", &tt,
       [&](Bytes &b) {
         // Makes FONT_COMPOSITE_DEPTH + 1 links, each to a later composite, so the first parts
         // form a chain and not a loop, which would be refused for the other reason.
         for (int k = 0; k < FONT_COMPOSITE_DEPTH + 1; k++) put16(b, firstPart(b, composites[k]), composites[k + 1]);
       },
       "nested deeper than"},
      {"composite refers to a missing glyph", &tt, [&](Bytes &b) { put16(b, firstPart(b, composites[0]), 0xFFF0); },
       "refers to a missing glyph"},
      {"CFF CharStrings count past the glyphs", &cff,
       [](Bytes &b) { put16(b, cffCharStrings(b), 0xFFFF); }, "CFF CharStrings INDEX"},
      {"CFF CharStrings offset size 0", &cff, [](Bytes &b) { b[cffCharStrings(b) + 2] = 0; },
       "CFF CharStrings INDEX offset size 0"},
      {"CFF CharStrings offset past the table", &cff,
       [](Bytes &b) {
         size_t at = cffCharStrings(b);
         uint32_t count = be16(b, at);
         int os = b[at + 2];
         // There are count + 1 offsets, so the entry at index count is the end of the data. With
         // offset size 2 it becomes 65535.
         size_t last = at + 3 + (size_t)count * os;
         for (int k = 0; k < os; k++) b[last + k] = 0xFF;
       },
       "CFF CharStrings INDEX data past the table"},
      {"CFF header size past the table", &cff, [](Bytes &b) { b[tableOf(b, "CFF ") + 2] = 0xFF; },
       "INDEX"},
  };
  for (const Case &c : cases) {
    Bytes b = *c.base;
    c.damage(b);
    // Starts empty so that the search below reads a valid string even if the check wrongly passes
    // and writes nothing.
    char err[160] = "";
    EXPECT_EQ(fontCheckFile(b.data(), b.size(), err, sizeof err), 0) << c.what;
    EXPECT_NE(std::string(err).find(c.reason), std::string::npos) << c.what << ": " << err;
    Loader l;
    logOpen(l.dir.c_str(), LOG_INFO);
    EXPECT_EQ(fontLoadMemory(l.r, l.scratch, l.font, b.data(), b.size(), 14.0f), 0) << c.what;
    std::string log = l.log();
    // A buffer below FONT_FILE_MIN must still fail both calls, but the number of its log lines is
    // left untested.
    if (b.size() >= FONT_FILE_MIN) {
      EXPECT_EQ(refusals(log), 1) << c.what << "\n" << log;
    }
  }
}

// A refused file is one log line with its path and the load goes on: a damaged icon font leaves
// the text font loaded without icons; a damaged text font fails fontLoad so the caller falls back.
TEST(FontCheck, RefusedFilesAreLoggedAndSkipped) {
  Loader l;
  Bytes icon = readFont("Phosphor.ttf");
  // An offset equal to the file size puts the table's first byte just past the end, the smallest
  // offset that is wholly outside.
  put32(icon, recordOf(icon, "cmap") + 8, (uint32_t)icon.size());
  std::string iconPath = l.dir + "/Broken-Icons.ttf";
  ASSERT_TRUE(testWriteFile(iconPath, icon.data(), icon.size()));
  Bytes text = readFont("DejaVuSans.ttf");
  text.resize(text.size() / 3);
  std::string textPath = l.dir + "/Broken-Text.ttf";
  ASSERT_TRUE(testWriteFile(textPath, text.data(), text.size()));

  logOpen(l.dir.c_str(), LOG_INFO);
  ASSERT_EQ(fontLoad(l.r, l.scratch, l.font, fontPath("DejaVuSans.ttf").c_str(), iconPath.c_str(), 14.0f), 1);
  EXPECT_EQ(l.font->iconValid, 0);
  EXPECT_EQ(fontGlyph(l.font, 0xE000), nullptr);
  EXPECT_NE(fontGlyph(l.font, 'A'), nullptr);
  std::string log = l.log();
  EXPECT_EQ(refusals(log), 1) << log;
  EXPECT_NE(log.find("Broken-Icons.ttf refused: table 'cmap' lies past the end of the file"), std::string::npos)
      << log;

  // The second load needs an unused Font. l.font must be set to the new one, because the Loader's
  // destructor destroys whatever it points to.
  fontDestroy(l.font);
  l.font = fontCreate();
  logOpen(l.dir.c_str(), LOG_INFO);
  EXPECT_EQ(fontLoad(l.r, l.scratch, l.font, textPath.c_str(), nullptr, 14.0f), 0);
  // A failed load must give its scratch space back too, or the caller's fallback font would start
  // with less room.
  EXPECT_EQ(bumpUsed(l.scratch), 0u);
  // The reopened log still holds the text of the first load. On the right side log.size() is the
  // length of that text, so only the lines of the second load remain.
  log = l.log().substr(log.size());
  EXPECT_EQ(refusals(log), 1) << log;
  EXPECT_NE(log.find("Broken-Text.ttf refused"), std::string::npos) << log;
}

// Files whose structure passes the check but that a load cannot use are refused by the load: a
// character mapped to a negative glyph index, a glyph box in reverse order.
TEST(FontCheck, LoadRefusesBadGlyphsOfTheAtlas) {
  struct Case {
    const char *file;
    std::function<void(Bytes &)> damage;
    const char *reason;
  } cases[] = {
      {"Inter-Regular.ttf",
       [](Bytes &b) {
         size_t c = tableOf(b, "cmap");
         for (uint32_t i = 0; i < be16(b, c + 2); i++) {
           size_t st = c + be32(b, c + 4 + 8 * i + 4);
           // Only format 12 subtables are changed; the others keep their mapping for 'A'.
           if (be16(b, st) != 12) continue;
           for (uint32_t g = 0; g < be32(b, st + 12); g++) {
             size_t grp = st + 16 + 12 * g;
             // A group is first character, last character and first glyph, and a character's glyph
             // is the first glyph plus its distance from the first character. With 0x80000000
             // there, the index of 'A' is negative as a signed 32-bit number.
             if (be32(b, grp) <= 'A' && 'A' <= be32(b, grp + 4)) put32(b, grp + 8, 0x80000000u);
           }
         }
       },
       "U+0041 maps to a missing glyph"},
      {"DejaVuSans.ttf",
       [](Bytes &b) {
         size_t s, e;
         glyphSpan(b, 36, &s, &e);  // 'A'
         // As signed 16-bit values these are 32767 and -32768, so the box's right edge lies far
         // left of its left edge.
         put16(b, s + 2, 0x7FFF);   // xMin
         put16(b, s + 6, 0x8000);   // xMax
       },
       "U+0041 has a glyph box the atlas cannot hold"},
  };
  for (const Case &c : cases) {
    Bytes b = readFont(c.file);
    c.damage(b);
    char err[160];
    EXPECT_EQ(fontCheckFile(b.data(), b.size(), err, sizeof err), 1) << c.reason << ": " << err;
    Loader l;
    logOpen(l.dir.c_str(), LOG_INFO);
    EXPECT_EQ(fontLoadMemory(l.r, l.scratch, l.font, b.data(), b.size(), 14.0f), 0) << c.reason;
    std::string log = l.log();
    EXPECT_EQ(refusals(log), 1) << log;
    EXPECT_NE(log.find(c.reason), std::string::npos) << log;
  }
}

// Mutated copies (bytes overwritten, bits flipped, words set to 0xFFFF, cuts) of a TrueType, a CFF
// and the icon font: whatever passes the check loads, rasterises and measures without a fault.
// (This found a negative glyph index from a format 12 cmap and glyph boxes the packer mis-sizes.)
TEST(FontCheck, MutatedCopiesPassingTheCheckAreSafeToUse) {
  Renderer *r = rendererCreateSoftware();
  BumpBuffer *scratch = bumpCreate(16u << 20);
  // The fixed seed makes every run damage the same bytes, so a failure can be repeated.
  uint32_t seed = 12345;
  auto rnd = [&]() {
    seed = seed * 1103515245u + 12345u;
    // The lowest bits of such a generator repeat after very few steps (bit 0 simply alternates),
    // which would spoil the small remainders taken below; the shift drops them.
    return seed >> 8;
  };
  int used = 0;
  for (const char *file : {"DejaVuSans.ttf", "Inter-Regular.ttf", "Phosphor.ttf"}) {
    const Bytes base = readFont(file);
    for (int iter = 0; iter < 250; iter++) {
      Bytes b = base;
      for (int m = 1 + rnd() % 8; m > 0; m--) {
        // Half of the damage in the first 64 KB: directory, cmap, head, the CFF header.
        size_t at = rnd() % 2 ? rnd() % std::min<size_t>(b.size(), 65536) : rnd() % b.size();
        switch (rnd() % 3) {
          case 0: b[at] = (unsigned char)rnd(); break;
          case 1: b[at] ^= (unsigned char)(1u << (rnd() % 8)); break;
          default:
            b[at] = 0xFF;
            if (at + 1 < b.size()) b[at + 1] = 0xFF;
        }
      }
      // About one copy in ten is also cut, to between 1 byte and its full size, so b is never
      // empty.
      if (rnd() % 10 == 0) b.resize(rnd() % b.size() + 1);
      char err[160];
      if (!fontCheckFile(b.data(), b.size(), err, sizeof err)) continue;
      used++;
      Font *f = fontCreate();
      // The same bytes serve as text font and icon font, so both paths meet the damage. b stays
      // alive until after fontDestroy.
      if (fontLoadMemoryEx(r, scratch, f, b.data(), b.size(), 20.0f, b.data(), b.size())) {
        for (uint32_t c = 0x20; c < 0x250; c++) fontGlyph(f, c);
        for (uint32_t c = 0xE000; c < 0xE100; c++) fontGlyph(f, c);
        GlyphTable t;
        // Asks for an em of 2.5 * 20 = 50, so that damaged glyphs are also rasterised at a second
        // size. Results are ignored: the test is that the calls return.
        float residual = fontAltCreate(f, 2.5f, &t);
        const char *text = "Hello \xC3\x84\xC3\x96";
        fontMeasureRange(f, &t, text, text + strlen(text), residual);
      }
      fontDestroy(f);
    }
  }
  EXPECT_GT(used, 100);  // enough copies got through the check to exercise stb_truetype
  bumpFree(scratch);
  rendererDestroy(r);
}
