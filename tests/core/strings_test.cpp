#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/string_util.h"
#include "utf8_cases.h"

TEST(StrCopy, CutsAndReportsFullLength) {
  struct Case { const char *src; size_t size; const char *want; size_t ret; };
  const Case cases[] = {
      {"abcdef", 4, "abc", 6}, {"abc", 4, "abc", 3}, {"abc", 1, "", 3}, {"", 8, "", 0},
  };
  for (const Case &c : cases) {
    char buf[16];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(strCopy(buf, c.src, c.size), c.ret) << c.src;
    EXPECT_STREQ(buf, c.want) << c.src;
  }
  char one = 'x';
  EXPECT_EQ(strCopy(&one, "abc", 0), 0u);
  EXPECT_EQ(one, 'x');
  EXPECT_EQ(strCopy(nullptr, "abc", 4), 0u);
}

TEST(StrFormat, GivesAWholeTextOrNone) {
  struct Case { size_t size; const char *want; int ok; };
  const Case cases[] = {{8, "ab-42", 1}, {6, "ab-42", 1}, {5, "", 0}, {1, "", 0}};
  for (const Case &c : cases) {
    char buf[16];
    memset(buf, 'x', sizeof buf);
    EXPECT_EQ(strFormat(buf, c.size, "%s-%d", "ab", 42), c.ok) << c.size;
    EXPECT_STREQ(buf, c.want) << c.size;
  }
  EXPECT_EQ(strFormat(nullptr, 8, "%d", 1), 0);
}

TEST(Utf8, Decode) {
  struct Case { const char *bytes; uint32_t cp; int moved; };
  const Case cases[] = {
      {"A", 'A', 1},
      {"\xC3\xA4", 0xE4, 2},
      {"\xC3", 0xC3, 1},              // cut by the terminator
      {"\x80", 0x80, 1},              // stray continuation
      {"\xF8\x80\x80", 0xF8, 1},      // invalid lead
      {"\xE2\x82\xAC", 0x20AC, 3},    // euro sign
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xE2\x82" "A", 0xE2, 1},      // cut by a non-continuation byte
      {"\xF0\x9F\x98", 0xF0, 1},      // four-byte form cut by the terminator
      {"\xC0\x80", 0, 2},             // overlong forms are not rejected
      {"\xE0\x80\xAF", 0x2F, 3},
      {"\xED\xA0\x80", 0xD800, 3},    // nor surrogates
      {"\xF4\x90\x80\x80", 0x110000, 4},  // nor values past U+10FFFF
  };
  for (const Case &c : cases) {
    const char *p = c.bytes;
    EXPECT_EQ(utf8Decode(&p), c.cp) << c.bytes;
    EXPECT_EQ(p - c.bytes, c.moved) << c.bytes;
  }
}

TEST(Utf8, Encode) {
  struct Case { uint32_t cp; const char *bytes; };
  const Case cases[] = {
      {0x00, ""},  // the terminator itself: one zero byte
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0x20AC, "\xE2\x82\xAC"},
      {0xD800, "\xED\xA0\x80"},  // a surrogate is written as it is
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {0x110000, "\xF4\x90\x80\x80"},  // past U+10FFFF: four bytes still
      {0x3FFFFF, "\xF7\xBF\xBF\xBF"},  // only the low 21 bits count
  };
  for (const Case &c : cases) {
    char out[8];
    memset(out, 'x', sizeof out);
    int n = utf8Encode(c.cp, out);
    int want = c.cp ? (int)strlen(c.bytes) : 1;
    ASSERT_EQ(n, want) << std::hex << c.cp;
    EXPECT_EQ(memcmp(out, c.cp ? c.bytes : "", (size_t)n), 0) << std::hex << c.cp;
    EXPECT_EQ(out[n], 'x') << std::hex << c.cp;  // nothing past the count
  }
  // Every scalar value comes back through the decoder.
  for (uint32_t cp = 1; cp <= 0x10FFFF; cp += cp < 0x1000 ? 1 : 97) {
    char buf[5] = {};
    utf8Encode(cp, buf);
    const char *p = buf;
    ASSERT_EQ(utf8Decode(&p), cp) << std::hex << cp;
    ASSERT_EQ(*p, 0) << std::hex << cp;
  }
}

TEST(Utf8, SeqLenTable) {
  struct Case { unsigned char lead; int len; };
  const Case cases[] = {{0x00, 1}, {0x7F, 1}, {0x80, 1}, {0xBF, 1}, {0xC0, 2}, {0xDF, 2},
                        {0xE0, 3}, {0xEF, 3}, {0xF0, 4}, {0xF7, 4}, {0xF8, 1}, {0xFF, 1}};
  for (const Case &c : cases) EXPECT_EQ(utf8SeqLen(c.lead), c.len) << int(c.lead);
}

TEST(Utf8, NextPrevCount) {
  const char *s = "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_EQ(utf8Count(s), 4u);
  const char cut[] = {'a', '\xC3', 0, 'b', 'c', 0};
  EXPECT_EQ(utf8Count(cut), 2u);  // nothing past the terminator is read
  EXPECT_EQ(utf8Count(""), 0u);

  const char *p = s;
  const char *starts[] = {s + 1, s + 3, s + 6, s + 10, s + 10};
  for (const char *want : starts) {
    p = utf8Next(p);
    EXPECT_EQ(p, want);
  }
  EXPECT_EQ(utf8Prev(s, s + 10), s + 6);
  EXPECT_EQ(utf8Prev(s, s + 6), s + 3);
  EXPECT_EQ(utf8Prev(s, s + 1), s);
  EXPECT_EQ(utf8Prev(s, s), s);
  const char *cont = "\x80\x80";
  EXPECT_EQ(utf8Prev(cont, cont + 2), cont);  // never before the start
}

TEST(Utf8, Boundary) {
  // "a" "ä" "€" "😀": characters start at 0, 1, 3 and 6.
  const char *s = "a\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80";
  const size_t want[] = {0, 1, 1, 3, 3, 3, 6, 6, 6, 6, 10};
  for (size_t n = 0; n <= 10; n++) EXPECT_EQ(utf8Boundary(s, n), want[n]) << n;
  EXPECT_EQ(utf8Boundary("\x80\x80\x80", 2), 0u);  // only continuation bytes: nothing is kept
}

// Multi-byte texts cut at every length: a cut keeps the longest prefix that ends where a character
// starts.
TEST(Utf8, CutsEndOnACharacterBoundary) {
  for (const Utf8CutCase &t : utf8CutCases()) {
    const char *src = t.text.c_str();
    for (size_t limit = 0; limit <= t.text.size(); limit++) {
      const std::string want = t.text.substr(0, utf8CutWholeLength(t, limit));
      char buf[64];
      memset(buf, 'x', sizeof buf);
      EXPECT_EQ(strCopy(buf, src, limit + 1), t.text.size()) << t.name << " strCopy " << limit;
      EXPECT_EQ(std::string(buf), want) << t.name << " strCopy " << limit;
      memset(buf, 'x', sizeof buf);
      EXPECT_EQ(strFormatCut(buf, limit + 1, "%s", src), (int)t.text.size()) << t.name << " strFormatCut " << limit;
      EXPECT_EQ(std::string(buf), want) << t.name << " strFormatCut " << limit;
      // A text already cut by bytes (as snprintf or memcpy leave it).
      EXPECT_EQ(utf8WholeLength(src, limit), want.size()) << t.name << " utf8WholeLength " << limit;
    }
  }
  // Stray continuation bytes are not a cut character: they stay.
  EXPECT_EQ(utf8WholeLength("\x80\x80\x80\x80", 4), 4u);
  EXPECT_EQ(utf8WholeLength("a\x80", 2), 2u);
  EXPECT_EQ(utf8WholeLength("a", 0), 0u);
  char buf[8];
  EXPECT_EQ(strFormatCut(buf, sizeof buf, "%s-%d", "ab", 42), 5);
  EXPECT_STREQ(buf, "ab-42");
  EXPECT_EQ(strFormatCut(nullptr, 8, "%d", 1), 0);
}

TEST(Utf8, Upper) {
  struct Case { const char *src; int size; const char *want; int ret; };
  const Case cases[] = {
      {"h\xC3\xA4\xC3\xA4y\xC3\xB6", 32, "H\xC3\x84\xC3\x84Y\xC3\x96", 8},  // hääyö -> HÄÄYÖ
      {"\xC3\xA5", 8, "\xC3\x85", 2},                                       // å -> Å
      {"\xC3\xB7\xC3\xBF", 8, "\xC3\xB7\xC3\xBF", 4},                       // ÷ and ÿ unchanged
      {"a\xC3\xA4", 3, "A", 1},                                              // Ä does not fit, not split
      {"abc", 3, "AB", 2},
      {"\xE2\x82\xAC" "x", 8, "\xE2\x82\xAC" "X", 4},                        // outside Latin-1 unchanged
      {"\xC3\xA0\xC3\xBE", 8, "\xC3\x80\xC3\x9E", 4},                        // à..þ range ends
      {"Kaikki keskustelut", 64, "KAIKKI KESKUSTELUT", 18},
  };
  for (const Case &c : cases) {
    char buf[64];
    EXPECT_EQ(utf8Upper(c.src, buf, c.size), c.ret) << c.src;
    EXPECT_STREQ(buf, c.want) << c.src;
  }
  char buf[4] = "zz";
  EXPECT_EQ(utf8Upper(nullptr, buf, 4), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(utf8Upper("a", buf, 0), 0);
  EXPECT_EQ(utf8Upper("a", nullptr, 4), 0);
}
