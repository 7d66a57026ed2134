// Fonts and text: loading, on-demand glyphs, alternate atlases, measuring, fitting, wrapping, drawing.
#include <gtest/gtest.h>
#include <direct.h>
#include <windows.h>
#include <math.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "core/log.h"
#include "gpu/renderer.h"
#include "core/string_util.h"
#include "testkit.h"
#include "ui/font.h"

namespace {

// Loads the shipped fonts through a fixture and tests the results: em sizes, glyph slots,
// alternate atlases, text widths, ellipsis, line breaks and drawn quads. The fixture creates a
// software renderer, a scratch buffer and an empty Font for each test, and load fills that Font
// once; a test that needs another size destroys it and creates a new one. Expected widths are
// mostly built from other measured widths, so they do not depend on a font's exact metrics. Log
// level, log file and working folder are shared by the whole process, so tests that change the
// level or the folder set them back.
std::string fontsDir() { return std::string(testRootDir()) + "/bin/themes/default/fonts"; }

// Closes the log so that its whole text is in the file; a later message needs a new logOpen.
// Carriage returns are dropped so that expected texts can end in a plain newline.
std::string logCapture(const std::string &dir) {
  logClose();
  std::string t = testReadFile(dir + "/bin/log.txt");
  t.erase(std::remove(t.begin(), t.end(), '\r'), t.end());
  return t;
}

// Steps on by one character, so overlapping matches count: "aa" is found twice in "aaa".
int countOf(const std::string &hay, const std::string &needle) {
  int n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) n++;
  return n;
}

// The body of a test may replace font, but it must destroy the old one first, because TearDown
// destroys only the one font points to at the end.
struct FontFixture : ::testing::Test {
  Renderer *r = nullptr;
  BumpBuffer *scratch = nullptr;
  Font *font = nullptr;
  void SetUp() override {
    r = rendererCreateSoftware();
    scratch = bumpCreate(16u << 20);
    font = fontCreate();
    // A fatal failure here makes the framework skip the test body, so tests can use the three
    // pointers unchecked.
    ASSERT_TRUE(r && scratch && font);
  }
  void TearDown() override {
    fontDestroy(font);
    bumpFree(scratch);
    rendererDestroy(r);
  }
  // Without an icon name a null icon path is passed, which is different from naming a file that
  // fails. A failed ASSERT leaves only this helper; the calling test goes on.
  void load(const char *file, float size, const char *icon = nullptr) {
    std::string path = fontsDir() + "/" + file;
    std::string iconPath = icon ? fontsDir() + "/" + icon : "";
    ASSERT_EQ(fontLoad(r, scratch, font, path.c_str(), icon ? iconPath.c_str() : nullptr, size), 1) << path;
    EXPECT_EQ(bumpUsed(scratch), 0u);  // the scratch buffer is given back
  }
};

TEST_F(FontFixture, EmSizeRounding) {
  load("DejaVuSans.ttf", 3.2f);
  // 4 is also what a size of -inf gives in the next test: it is the smallest em.
  EXPECT_EQ(font->emSize, 4.0f);
  fontDestroy(font);
  font = fontCreate();
  load("DejaVuSans.ttf", 12.5f);
  EXPECT_EQ(font->emSize, 13.0f);
  EXPECT_GT(font->ascent, 0.0f);
  EXPECT_LT(font->descent, 0.0f);
  EXPECT_EQ(font->atlasWidth, 1024);
  ASSERT_NE(font->atlas, nullptr);
  EXPECT_EQ(font->rangeCount, 4);  // no icon font: Latin-1, punctuation, box drawing, Greek
}

// Outsized em sizes are held to what the atlas can pack before stb_truetype sees them, for every
// shipped text font; a NaN size is refused.
TEST_F(FontFixture, OutsizedEmSizesAreClamped) {
  const char *files[] = {"DejaVuSans.ttf", "DejaVuSansMono.ttf", "Inter-Regular.ttf", "Inter-SemiBold.ttf",
                         "Inter-Bold.ttf", "Oswald-Regular.ttf", "Oswald-Medium.ttf", "Oswald-SemiBold.ttf",
                         "Oswald-Bold.ttf"};
  const float inf = INFINITY;
  // em is the whole em expected for the requested size: sizes from 96.4 up come down to 96, and
  // negative infinity goes up to 4.
  struct Case {
    float size, em;
  } cases[] = {{3e38f, 96.0f}, {inf, 96.0f}, {1e5f, 96.0f}, {40000.0f, 96.0f}, {96.4f, 96.0f}, {-inf, 4.0f}};
  for (const char *file : files)
    for (const Case &c : cases) {
      // Each case starts from an empty Font, so no glyph of an earlier size can satisfy the
      // checks.
      fontDestroy(font);
      font = fontCreate();
      load(file, c.size);
      EXPECT_EQ(font->emSize, c.em) << file << " " << c.size;
      EXPECT_TRUE(font->glyphs['W'].valid) << file << " " << c.size;
      ASSERT_NE(fontGlyph(font, 0xE9), nullptr) << file;  // rasterised on demand at the clamped em
    }
  fontDestroy(font);
  font = fontCreate();
  std::string path = fontsDir() + "/DejaVuSans.ttf";
  EXPECT_EQ(fontLoad(r, scratch, font, path.c_str(), nullptr, NAN), 0);
}

// Size factors past what an alternate atlas holds are clamped; glyphs and icons drawn at huge sizes
// come from an atlas of at most FONT_ALT_EM_MAX or the scaled base atlas.
TEST_F(FontFixture, OutsizedFactorsAreClamped) {
  load("DejaVuSans.ttf", 13.0f);
  const float inf = INFINITY;
  struct Case {
    float factor, em;  // em: what the table and residual give together
  } cases[] = {{40000.0f, 1024.0f}, {1e30f, 1024.0f}, {inf, 1024.0f}, {NAN, 13.0f}, {2.0f, 26.0f}};
  for (const Case &c : cases) {
    GlyphTable t;
    float residual = fontAltCreate(font, c.factor, &t);
    // The table's em times the residual is the size the text really gets, whichever atlas was
    // chosen. From the base em of 13, factor 2 gives 26, factor 40000 would give 520000 and is
    // held to 1024, and NaN counts as 1.
    EXPECT_NEAR(residual * t.emSize, c.em, 0.5f) << c.factor;
    EXPECT_LE(t.emSize, (float)FONT_ALT_EM_MAX) << c.factor;
  }
  rendererBeginFrame(r, 64, 64, 1.0f, nullptr);
  const Color white{1, 1, 1, 1};
  // Nothing is compared after these draws; they test that huge and infinite sizes get through the
  // drawing code inside a frame.
  fontDrawTextAt(r, font, "Wide", 0, 0, 40000.0f, &white);
  fontDrawGlyph(r, font, 'W', 32, 32, 1e5f, &white);
  fontDrawGlyph(r, font, 'W', 32, 32, inf, &white);
  EXPECT_GT(fontTextWidthAt(font, "W", 40000.0f), 0.0f);
  rendererEndFrame(r);
}

TEST_F(FontFixture, GlyphsPackedAndRasterisedOnDemand) {
  load("DejaVuSans.ttf", 16.0f);
  EXPECT_TRUE(font->glyphs['A'].valid);
  EXPECT_TRUE(font->glyphs[0xE4].valid);  // packed Nordic letter
  EXPECT_FALSE(font->glyphs[0xE9].valid);
  // Taken before the first request on demand, so it marks where the glyphs packed at load end.
  int packedBottom = font->cursorY;
  Glyph *e = fontGlyph(font, 0xE9);
  ASSERT_NE(e, nullptr);
  // Latin-1 codes index the glyph array directly, so the returned pointer is the slot itself and
  // not a copy.
  EXPECT_EQ(e, &font->glyphs[0xE9]);
  EXPECT_GE(e->t0 * 1024.0f, (float)packedBottom);  // below the packed rows
  EXPECT_GT(e->advance, 0.0f);
  EXPECT_EQ(fontGlyph(font, 0xE9), e);  // found in its slot the second time

  Glyph *nbsp = fontGlyph(font, 0xA0);  // empty glyph, not packed
  ASSERT_NE(nbsp, nullptr);
  // A glyph without an outline must still be returned with its advance; a null here would make the
  // space count as a missing glyph.
  EXPECT_EQ(nbsp->width, 0.0f);
  EXPECT_GT(nbsp->advance, 0.0f);

  Glyph *dash = fontGlyph(font, 0x2014);  // General Punctuation range
  ASSERT_NE(dash, nullptr);
  // Latin-1 takes slots 0 to 255 and the punctuation range follows: U+2014 is 0x14 = 20 past
  // U+2000, so its slot is 276.
  EXPECT_EQ(dash, &font->glyphs[256 + (0x2014 - 0x2000)]);
  ASSERT_NE(fontGlyph(font, 0x03A9), nullptr);  // Greek
}

TEST_F(FontFixture, MissesAreLoggedOncePerFont) {
  std::string dir = testMakeDir("fontlog");
  logOpen(dir.c_str(), LOG_INFO);
  load("DejaVuSans.ttf", 14.0f);
  EXPECT_EQ(fontGlyph(font, 0x4E00), nullptr);
  EXPECT_EQ(fontGlyph(font, 0x4E00), nullptr);
  EXPECT_EQ(fontGlyph(font, 0xE000), nullptr);  // no icon font: no icon range at all
  std::string text = logCapture(dir);
  EXPECT_EQ(countOf(text, "font: U+4E00 has no glyph and no room to rasterize one"), 1) << text;
  // This count takes in all characters: after the line for U+4E00, the miss of U+E000 must add
  // none.
  EXPECT_EQ(countOf(text, "has no glyph"), 1);
  EXPECT_NE(text.find("src/ui/font:"), std::string::npos);
  // A log line also names the function that wrote it, here between one space before and two after.
  EXPECT_NE(text.find(" fontReportMiss  "), std::string::npos);
}

TEST_F(FontFixture, IconFont) {
  load("Inter-Regular.ttf", 16.0f, "Phosphor.ttf");
  EXPECT_TRUE(font->iconValid);
  EXPECT_EQ(font->rangeCount, 5);
  Glyph *g = nullptr;
  // Which icon codes exist depends on the font, so the loop takes the first one found between
  // U+E000 and U+E3FF.
  for (uint32_t c = 0xE000; c < 0xE400 && !g; c++) g = fontGlyph(font, c);
  ASSERT_NE(g, nullptr);
  EXPECT_GT(g->width, 1.0f);

  // Icon bytes that the parser rejects: the range exists but holds no glyphs.
  fontDestroy(font);
  font = fontCreate();
  // The text font is passed as bytes so that it can be paired with icon bytes that are no font;
  // the load must still return 1.
  std::string text = testReadFile(fontsDir() + "/DejaVuSans.ttf");
  std::string junk(64, 'x');
  ASSERT_EQ(fontLoadMemoryEx(r, scratch, font, (const unsigned char *)text.data(), text.size(), 16.0f,
                             (const unsigned char *)junk.data(), junk.size()),
            1);
  EXPECT_FALSE(font->iconValid);
  EXPECT_EQ(font->rangeCount, 5);
  // The miss below is expected, so its message is held back. The level is not tied to this Font
  // and must be restored for later tests.
  logSetLevel(LOG_FATAL);
  EXPECT_EQ(fontGlyph(font, 0xE000), nullptr);
  logSetLevel(LOG_INFO);
}

TEST_F(FontFixture, AlternateAtlases) {
  load("DejaVuSans.ttf", 13.0f);
  GlyphTable t;
  // 13 * 1.02 = 13.26 is so near the base em that no atlas is made. A null owner means that the
  // table uses the base atlas.
  EXPECT_EQ(fontAltCreate(font, 1.02f, &t), 1.0f);
  EXPECT_EQ(t.owner, nullptr);
  EXPECT_EQ(fontAltCreate(font, 0.0f, &t), 1.0f);  // 0 and negative factors read as 1
  EXPECT_EQ(t.owner, nullptr);
  EXPECT_EQ(fontAltCreate(font, -3.0f, &t), 1.0f);
  EXPECT_EQ(t.owner, nullptr);

  EXPECT_EQ(fontAltCreate(font, 2.0f, &t), 1.0f);
  ASSERT_NE(t.owner, nullptr);
  EXPECT_EQ(t.emSize, 26.0f);
  EXPECT_EQ(t.atlasWidth, 512);
  EXPECT_EQ(t.atlasHeight, 512);
  AltAtlas *first = t.owner;
  GlyphTable again;
  // Asking for the same factor again must hand back the existing atlas instead of using up more of
  // the budget.
  EXPECT_EQ(fontAltCreate(font, 2.0f, &again), 1.0f);
  EXPECT_EQ(again.owner, first);
  // Glyphs land in the alternate atlas and its cursor is written back to the record.
  float w = fontMeasureRange(font, &again, "Hello", "Hello" + 5, 1.0f);
  // At twice the em the width is about double; 1.8 leaves room for rounding while still ruling out
  // the base size.
  EXPECT_GT(w, fontTextWidth(font, "Hello") * 1.8f);
  EXPECT_GT(first->cursorX, 0);
}

TEST_F(FontFixture, AlternateAtlasBudgetNeverEvictsThisFrame) {
  std::string dir = testMakeDir("fontlog");
  logOpen(dir.c_str(), LOG_INFO);
  load("DejaVuSans.ttf", 13.0f);
  GlyphTable t;
  EXPECT_EQ(fontAltCreate(font, 300.0f / 13.0f, &t), 1.0f);  // about 16 MB
  ASSERT_NE(t.owner, nullptr);
  float f2 = 310.0f / 13.0f;
  // The budget in the log text below is 24 MB, so a second atlas of this size does not fit beside
  // the first. The whole factor comes back as the residual, and the text is drawn from the base
  // atlas at that scale.
  EXPECT_FLOAT_EQ(fontAltCreate(font, f2, &t), f2);  // the first is in use this frame
  EXPECT_EQ(t.owner, nullptr);
  // The repeated request must not log again; the count of 1 below depends on this second call.
  EXPECT_FLOAT_EQ(fontAltCreate(font, f2, &t), f2);
  // Next frame the first atlas may be evicted for the new one.
  Color clear = {0, 0, 0, 1};
  // An empty frame is enough to move the frame count on, after which the first atlas no longer
  // counts as in use.
  rendererBeginFrame(r, 64, 64, 1.0f, &clear);
  rendererEndFrame(r);
  EXPECT_EQ(fontAltCreate(font, f2, &t), 1.0f);
  EXPECT_NE(t.owner, nullptr);
  EXPECT_EQ(t.emSize, 310.0f);
  std::string text = logCapture(dir);
  EXPECT_EQ(countOf(text, "font: no room for an em 310.0 atlas ("), 1) << text;
  EXPECT_NE(text.find("budget 25165824, every other size is in use this frame); falling back to the base raster"),
            std::string::npos);
}

TEST_F(FontFixture, MeasuringDecodesUtf8) {
  load("DejaVuSans.ttf", 16.0f);
  EXPECT_EQ(fontTextWidth(font, ""), 0.0f);
  // Two bytes are one character here: C3 A4 is U+00E4, so the width is a single advance.
  EXPECT_FLOAT_EQ(fontTextWidth(font, "\xC3\xA4"), font->glyphs[0xE4].advance);
  Glyph *c3 = fontGlyph(font, 0xC3);
  ASSERT_NE(c3, nullptr);
  // C3 opens a two-byte sequence, but 'A' cannot continue it. The stray byte then counts as the
  // character U+00C3, and the 'A' is kept instead of swallowed.
  EXPECT_FLOAT_EQ(fontTextWidth(font, "\xC3" "A"), c3->advance + font->glyphs['A'].advance);
  // Missing glyphs count half the ascent each.
  logSetLevel(LOG_FATAL);
  // The text is U+4E00 twice, and two halves of the ascent make one whole. The log level is raised
  // because the miss is expected.
  EXPECT_FLOAT_EQ(fontTextWidth(font, "\xE4\xB8\x80\xE4\xB8\x80"), font->ascent);
  logSetLevel(LOG_INFO);
  // Logical pixels: a UI scale of 2 halves the widths.
  float w1 = fontTextWidth(font, "Kirjasto");
  // The font is rasterised in physical pixels and widths are given in logical ones, so the scale
  // divides them.
  fontSetUiScale(font, 2.0f);
  EXPECT_FLOAT_EQ(fontTextWidth(font, "Kirjasto"), w1 / 2);
}

TEST_F(FontFixture, TrackedWidth) {
  load("DejaVuSans.ttf", 16.0f);
  // Tracking goes between characters, not after the last: one letter gets none, three letters get
  // 2 * 5 = 10.
  EXPECT_FLOAT_EQ(fontTextWidthTracked(font, "A", 1.0f, 5.0f), fontTextWidth(font, "A"));
  EXPECT_FLOAT_EQ(fontTextWidthTracked(font, "ABC", 1.0f, 5.0f), fontTextWidth(font, "ABC") + 10.0f);
  // Four bytes but two characters, so there is a single gap of 3; counting bytes would give 9.
  EXPECT_FLOAT_EQ(fontTextWidthTracked(font, "\xC3\xA4\xC3\xB6", 1.0f, 3.0f), fontTextWidth(font, "\xC3\xA4\xC3\xB6") + 3.0f);
  EXPECT_EQ(fontTextWidthTracked(font, nullptr, 1.0f, 3.0f), 0.0f);
}

TEST_F(FontFixture, FitEllipsis) {
  load("DejaVuSans.ttf", 16.0f);
  const char *text = "Aloita keskustelu";
  float full = fontTextWidth(font, text);
  float ell = fontTextWidth(font, "\xE2\x80\xA6");
  char buf[64];
  struct Case {
    float maxWidth;
    int size;
    const char *want;
  };
  // size counts the terminator. The text has 17 bytes and needs 18, so with 17 it is cut to 13
  // bytes plus the 3 of the ellipsis and the terminator, 17 in all. With size 3 not even the
  // ellipsis fits, as it needs 4, and the result is empty.
  const Case cases[] = {
      {full + 1, 64, "Aloita keskustelu"},
      {full + 1, (int)strlen(text), "Aloita keskus\xE2\x80\xA6"},  // fits the width, not the buffer
      {full - 1, 3, ""},
      {ell, 64, "\xE2\x80\xA6"},
      {ell - 0.5f, 64, ""},
  };
  for (const Case &c : cases) {
    float w = fontFitEllipsis(font, text, 1.0f, c.maxWidth, buf, c.size);
    EXPECT_STREQ(buf, c.want) << c.maxWidth << " " << c.size;
    // The returned width belongs to the text written to buf, not to the text passed in.
    EXPECT_FLOAT_EQ(w, fontTextWidth(font, buf));
    EXPECT_LE(w, c.maxWidth);
  }
  float w = fontFitEllipsis(font, text, 1.0f, full / 2, buf, 64);
  EXPECT_LE(w, full / 2);
  EXPECT_EQ(std::string(buf).substr(0, 5), "Aloit");
  EXPECT_EQ(fontFitEllipsis(font, text, 1.0f, 100, nullptr, 10), 0.0f);
}

TEST_F(FontFixture, Wrapping) {
  load("DejaVuSans.ttf", 16.0f);
  WrapLine lines[FONT_WRAP_LINES];
  // The blank line between the two newlines gives no line of its own.
  ASSERT_EQ(fontWrapLines(font, "a\n\nb", 100, lines), 2);
  EXPECT_EQ(std::string(lines[0].start, lines[0].length), "a");
  EXPECT_EQ(std::string(lines[1].start, lines[1].length), "b");

  const char *padded = "  a  ";
  ASSERT_EQ(fontWrapLines(font, padded, 100, lines), 1);
  EXPECT_EQ(lines[0].start, padded);
  // The line starts at the leading spaces and drops the trailing ones, 3 bytes in all, while its
  // width counts only the word.
  EXPECT_EQ(lines[0].length, 3);
  EXPECT_FLOAT_EQ(lines[0].width, fontTextWidth(font, "a"));

  const char *wide = "Pelikirjastonhoitaja";
  float ww = fontTextWidth(font, wide);
  // Plain wrapping never splits a word, so a word three times too wide stays whole and
  // fontWrapSize reports a width above the limit.
  ASSERT_EQ(fontWrapLines(font, wide, ww / 3, lines), 1);
  float sw, sh;
  fontWrapSize(font, wide, ww / 3, &sw, &sh);
  EXPECT_FLOAT_EQ(sw, ww);

  // Breaking at the width: each gap counts one space width.
  float space = font->glyphs[' '].advance;
  float one = fontTextWidth(font, "aa");
  // Room for exactly two words and one gap; the added 0.01 keeps float rounding from pushing the
  // second word down.
  ASSERT_EQ(fontWrapLines(font, "aa aa aa", one * 2 + space + 0.01f, lines), 2);
  EXPECT_EQ(std::string(lines[0].start, lines[0].length), "aa aa");
  EXPECT_FLOAT_EQ(lines[0].width, one * 2 + space);
  EXPECT_EQ(std::string(lines[1].start, lines[1].length), "aa");

  std::string many;
  for (int i = 0; i < 200; i++) many += "x\n";
  // The text has 200 lines, but at most 128 are returned. The height below counts the same 128, so
  // the size matches the lines that are given.
  EXPECT_EQ(fontWrapLines(font, many.c_str(), 0, lines), 128);
  fontWrapSize(font, many.c_str(), 0, &sw, &sh);
  EXPECT_FLOAT_EQ(sh, 128 * fontLinePitch(font));
}

// A word wider than the wrap width, broken: every line fits, begins and ends on a character
// boundary (two-byte "ä", three-byte "€"), the pieces keep every byte in order, and the words after
// it join its last piece when they fit.
TEST_F(FontFixture, WrappingBreaksAnOverlongWord) {
  load("DejaVuSans.ttf", 16.0f);
  float a = fontTextWidth(font, "a"), ae = fontTextWidth(font, "ä");
  struct Case {
    const char *text;
    float width;
    int lines;
    const char *words;  // the text without its gaps
    const char *last;   // the last line
  };
  // Widths are multiples of a measured character plus 0.01 against rounding. In "hei aaaaaaaaaa a"
  // four letters fit: "hei", "aaaa", "aaaa", then the rest "aa" with the last word, 4 lines. In
  // the case of half a character's width each of the 16 characters gets its own line, which also
  // shows that the loop ends when nothing fits.
  const Case cases[] = {
      {"aaaaaaaaaa", 4 * a + 0.01f, 3, "aaaaaaaaaa", "aa"},
      {"ääääääääää", 3 * ae + 0.01f, 4, "ääääääääää", "ä"},
      {"€€€€€€€€", 1.5f * fontTextWidth(font, "€"), 8, "€€€€€€€€", "€"},
      {"hei aaaaaaaaaa a", 4 * a + 0.01f, 4, "heiaaaaaaaaaaa", "aa a"},  // the short word joins the last piece
      {"xääääääääääääääx", 0.5f * ae, 16, "xääääääääääääääx", "x"},       // narrower than one character: one each
      {"lyhyt sana", 1000, 1, "lyhytsana", "lyhyt sana"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    WrapLine lines[FONT_WRAP_LINES];
    // The last argument 1 allows breaks inside words; 0, used further down, keeps words whole.
    int n = fontWrapLinesEx(font, c.text, c.width, lines, 1);
    ASSERT_EQ(n, c.lines);
    std::string joined;
    for (int i = 0; i < n; i++) {
      std::string line(lines[i].start, lines[i].length);
      // The byte after a line is always readable: after the last one it is the terminator. A byte
      // of the form 10xxxxxx continues a character, so neither a line's first byte nor the one
      // after it may have that form.
      unsigned char first = (unsigned char)line[0], after = (unsigned char)lines[i].start[lines[i].length];
      EXPECT_NE(first & 0xC0, 0x80) << "line " << i << " begins inside a character";
      EXPECT_NE(after & 0xC0, 0x80) << "line " << i << " ends inside a character";
      if (line.find(' ') == std::string::npos) {
        EXPECT_FLOAT_EQ(lines[i].width, fontTextWidth(font, line.c_str())) << line;
        // A single character cannot be split further, so it alone may be wider than the limit.
        if (lines[i].length > utf8SeqLen(first)) EXPECT_LE(lines[i].width, c.width) << "more than one character fits";
      }
      for (char ch : line)
        if (ch != ' ') joined += ch;
    }
    // With the gaps removed, the joined lines must equal the whole text, so no byte is lost,
    // repeated or moved by the breaks.
    EXPECT_EQ(joined, c.words);
    EXPECT_EQ(std::string(lines[n - 1].start, lines[n - 1].length), c.last);
    EXPECT_EQ(fontWrapLinesEx(font, c.text, c.width, lines, 0) <= c.lines, true) << "unbroken: no more lines";
    float h = 0;
    // A null width pointer asks for the height alone.
    fontWrapSizeEx(font, c.text, c.width, nullptr, &h, 1);
    EXPECT_FLOAT_EQ(h, n * fontLinePitch(font));
  }
}

// The metrics are set by hand on a Font that was never loaded, so the sums are exact. The text is
// 12 + 4 = 16 high; centred in 20 from y 10 it starts at 10 + (20 - 16) / 2 = 12. A line is 12 + 4
// + 2 = 18 high. A line scale of 0.5 still gives a pitch of 18, while 1.5 gives 27.
TEST(FontMetrics, CenterYAndLinePitch) {
  Font *f = fontCreate();
  f->ascent = 12;
  f->descent = -4;
  f->lineGap = 2;
  EXPECT_FLOAT_EQ(fontCenterY(f, 10, 20), 12.0f);
  EXPECT_FLOAT_EQ(fontLineHeight(f), 18.0f);
  fontSetLineScale(f, 0.5f);
  EXPECT_FLOAT_EQ(fontLinePitch(f), 18.0f);
  fontSetLineScale(f, 1.5f);
  EXPECT_FLOAT_EQ(fontLinePitch(f), 27.0f);
  // Without a font the y passed in comes back unchanged.
  EXPECT_FLOAT_EQ(fontCenterY(nullptr, 10, 20), 10.0f);
  fontDestroy(f);
}

TEST_F(FontFixture, DrawingSnapsGlyphsToPhysicalPixels) {
  load("DejaVuSans.ttf", 24.0f);  // physical em at UI scale 1.5
  fontSetUiScale(font, 1.5f);
  Color clear = {0, 0, 0, 1}, white = {1, 1, 1, 1};
  rendererBeginFrame(r, 200, 60, 1.5f, &clear);
  int before = r->texturedCount;
  fontDrawText(r, font, "Wij\xC3\xA4 x", 3.3f, 7.1f, &white);
  // Each quad adds four vertices, and the count from before the call leaves out whatever the frame
  // already held.
  int quads = (r->texturedCount - before) / 4;
  EXPECT_EQ(quads, 5);  // the space draws nothing
  for (int i = before; i < r->texturedCount; i += 4) {
    // Vertices are in logical pixels, so the scale of 1.5 turns the quad's first corner into
    // physical ones, where it must be a whole number. A glyph off the pixel grid would be blurred.
    float px = r->textured[i].x * 1.5f;
    EXPECT_NEAR(px, roundf(px), 1e-3) << i;
  }
  rendererEndFrame(r);
}

TEST(FontDefault, EmbeddedFallbackWhenNoFontFileIsFound) {
  std::string dir = testMakeDir("fontlog");
  std::string empty = testMakeDir("nofonts");
  char old[1024];
  ASSERT_NE(_getcwd(old, sizeof old), nullptr);
  // The working folder is searched for fonts, so an empty one hides the shipped files. It belongs
  // to the whole process and is set back at the end.
  ASSERT_EQ(_chdir(empty.c_str()), 0);
  logOpen(dir.c_str(), LOG_INFO);
  Renderer *r = rendererCreateSoftware();
  BumpBuffer *scratch = bumpCreate(16u << 20);
  Font *f = fontCreate();
  EXPECT_EQ(fontLoadDefault(r, scratch, f, nullptr, 15.0f), 1);
  EXPECT_TRUE(f->glyphs['a'].valid);
  EXPECT_NE(fontGlyph(f, 0xFF), nullptr);  // Latin-1 is inside
  // U+0100 is the first code past Latin-1, just outside what the embedded font covers.
  EXPECT_EQ(fontGlyph(f, 0x100), nullptr);
  std::string text = logCapture(dir);
  EXPECT_NE(text.find("[ERROR] src/ui/font:"), std::string::npos);
  EXPECT_NE(text.find(" fontLoadDefault  font: no external font file found, using the embedded Latin-1 font\n"),
            std::string::npos)
      << text;
  fontDestroy(f);
  bumpFree(scratch);
  rendererDestroy(r);
  _chdir(old);
}

TEST(FontFiles, ResolvePrefersTheWorkingFolder) {
  std::string work = testMakeDir("work");
  char exe[1024];
  // The second place searched is the folder of the running program, here the test executable.
  GetModuleFileNameA(nullptr, exe, sizeof exe);
  std::string exeDir(exe);
  exeDir = exeDir.substr(0, exeDir.find_last_of("\\/"));
  const char *name = "kvt-resolve-probe.ttf";
  testWriteText(work + "/" + name, "working folder");
  testWriteText(exeDir + "/" + name, "program folder");
  char old[1024];
  ASSERT_NE(_getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(_chdir(work.c_str()), 0);
  char out[1200];
  ASSERT_EQ(fontResolvePath(name, out, sizeof out), 1);
  EXPECT_EQ(testReadFile(out), "working folder");
  // With the first copy gone, the same name must now resolve to the program folder; once both are
  // deleted the call returns 0 and leaves an empty string in out.
  DeleteFileA((work + "/" + name).c_str());
  ASSERT_EQ(fontResolvePath(name, out, sizeof out), 1);
  EXPECT_EQ(testReadFile(out), "program folder");
  DeleteFileA((exeDir + "/" + name).c_str());
  EXPECT_EQ(fontResolvePath(name, out, sizeof out), 0);
  EXPECT_STREQ(out, "");
  _chdir(old);

  // The buffer holds 64 bytes, so the 100-byte file cannot fit while the 5-byte one could: that
  // one is refused for its size alone.
  BumpBuffer *scratch = bumpCreate(64);
  size_t n = 0;
  testWriteText(work + "/tiny.ttf", "short");
  EXPECT_EQ(fontReadFile(scratch, (work + "/tiny.ttf").c_str(), &n), nullptr);  // under 12 bytes
  testWriteText(work + "/big.ttf", std::string(100, 'f'));
  EXPECT_EQ(fontReadFile(scratch, (work + "/big.ttf").c_str(), &n), nullptr);  // no room in scratch
  bumpFree(scratch);
}

}  // namespace
