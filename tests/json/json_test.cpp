/*
 * Feeds texts to the JSON reader and compares trees, decoded strings and error messages with their
 * byte positions, then checks the writer, the typed getters, the quoted list builder and file
 * loading. Trees live in an arena, usually the one owned by a Parsed object, and die with it. Text
 * made by the writer is separate heap memory that the caller frees. Many tests are tables of input
 * and expected result, with lengths chosen to sit just inside and just outside a limit.
 */
#include <gtest/gtest.h>
#include <locale.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <string>
#include <vector>

#include "core/arena.h"
#include "launcher/json.h"
#include "testkit.h"

namespace {

// Parses in the constructor and keeps the tree for as long as the object lives. The text is often
// a temporary that is gone by the next statement, so the tree must not point into it.
struct Parsed {
  Arena *arena = arenaCreate(0);
  JsonValue *root = nullptr;
  // Preset so that a parse which leaves the buffer alone is noticed: success has to write an empty
  // string.
  char error[JSON_ERROR_MAX] = "unset";
  explicit Parsed(const std::string &text) { root = jsonParse(arena, text.data(), text.size(), error); }
  ~Parsed() { arenaFree(arena); }
};

std::string nested(int depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

// Takes over the heap string from jsonToString and frees it. A failed call gives "(null)", which
// can't be confused with the JSON word null.
std::string write(const JsonValue *v) {
  char *s = jsonToString(v);
  std::string out = s ? s : "(null)";
  free(s);
  return out;
}

}  // namespace

TEST(JsonParse, Errors) {
  // One digit more than a number may have. The reader takes 63 characters as the number and then
  // finds the 64th, at byte 63, as stray text.
  std::string longNumber(64, '7');
  // Positions count from 0, but what they point at depends on the error. "[1,]" names the bracket
  // at 3, "-x" names the start of the number at 0, a bad unicode escape names its backslash, and
  // an unterminated string names the end of the text. An overlong string names its first
  // character, after the quote.
  struct Case {
    std::string text;
    const char *error;  // "" when the text parses
  } cases[] = {
      {" \t{} \r\n", ""},
      {"{} x", "text after the value at byte 3"},
      {"[1,]", "unexpected character at byte 3"},
      {R"({"a":1,})", "object key expected at byte 7"},
      {"", "unexpected end at byte 0"},
      {"   ", "unexpected end at byte 3"},
      {"[1", "comma or closing bracket expected at byte 2"},
      {"[1 2]", "comma or closing bracket expected at byte 3"},
      {R"({"a" 1})", "colon expected at byte 5"},
      {R"({"a":1 "b":2})", "comma or closing brace expected at byte 7"},
      {"{1:2}", "object key expected at byte 1"},
      {R"("abc)", "unterminated string at byte 4"},
      {R"("ab\")", "unterminated string at byte 5"},
      {"-", "bad number at byte 0"},
      {"-x", "bad number at byte 0"},
      {"0x10", "text after the value at byte 1"},
      {"tru", "unexpected character at byte 0"},
      {"truex", "text after the value at byte 4"},
      {"nul", "unexpected character at byte 0"},
      {"+1", "unexpected character at byte 0"},
      {"'a'", "unexpected character at byte 0"},
      {R"(["\u12"])", "bad unicode escape at byte 2"},
      {R"("ok\u12G4")", "bad unicode escape at byte 3"},
      {longNumber, "text after the value at byte 63"},
      {nested(32), ""},
      {nested(33), "nesting too deep at byte 33"},
      {R"(")" + std::string(16384, 'a') + R"(")", ""},
      {R"([")" + std::string(16385, 'a') + R"("])", "string over 16384 bytes at byte 2"},
      {R"([true,false,null,-0,1.5e3,"\/"])", ""},
  };
  for (const Case &c : cases) {
    Parsed p(c.text);
    // Some inputs are over 16,000 characters long, so a failure prints just the first 40.
    std::string label = c.text.substr(0, 40);
    if (!c.error[0]) {
      EXPECT_NE(p.root, nullptr) << label << ": " << p.error;
      EXPECT_STREQ(p.error, "") << label;
    } else {
      EXPECT_EQ(p.root, nullptr) << label;
      EXPECT_STREQ(p.error, c.error) << label;
    }
  }
}

// Seven members are stored, as both "n" entries count. They keep the order of the text, which puts
// the second "n" at index 3.
TEST(JsonParse, Tree) {
  Parsed p(R"({"n":-12.5,"s":"x","a":[1,[],{}],"n":2,"t":true,"f":false,"z":null})");
  ASSERT_NE(p.root, nullptr);
  EXPECT_EQ(p.root->kind, JSON_OBJECT);
  ASSERT_EQ(p.root->count, 7u);
  EXPECT_DOUBLE_EQ(jsonGet(p.root, "n")->number, -12.5);  // duplicates kept, first one found
  EXPECT_STREQ(p.root->keys[3], "n");
  const JsonValue *a = jsonGet(p.root, "a");
  ASSERT_EQ(a->count, 3u);
  EXPECT_EQ(a->values[1]->kind, JSON_ARRAY);
  EXPECT_EQ(a->values[1]->count, 0u);
  // An empty array has no value block at all, so loops must go by count and not test the pointer.
  EXPECT_EQ(a->values[1]->values, nullptr);
  EXPECT_EQ(a->values[2]->kind, JSON_OBJECT);
  // A boolean carries its value in number, 1.0 for true, while its kind stays JSON_BOOL.
  EXPECT_EQ(jsonGet(p.root, "t")->number, 1.0);
  EXPECT_EQ(jsonGet(p.root, "f")->kind, JSON_BOOL);
  EXPECT_EQ(jsonGet(p.root, "z")->kind, JSON_NULL);
  EXPECT_EQ(jsonGet(p.root, "missing"), nullptr);
  // Looking up a name in an array gives null rather than reading keys that aren't there.
  EXPECT_EQ(jsonGet(a, "n"), nullptr);
  EXPECT_STREQ(jsonGetString(p.root, "s"), "x");
  // The string getter answers a wrong kind or a null object with "", so its result can be used
  // without a null check.
  EXPECT_STREQ(jsonGetString(p.root, "n"), "");
  EXPECT_STREQ(jsonGetString(nullptr, "n"), "");
}

TEST(JsonParse, MemberAccessors) {
  Parsed p(R"({"s":"abc","a":[1],"t":true,"f":false,"n":0.5,"z":0,"q":null,"o":{}})");
  ASSERT_NE(p.root, nullptr);
  // The bound is inclusive: three characters pass with 3. With 2 the result is empty, not cut to
  // "ab".
  EXPECT_STREQ(jsonGetStringMax(p.root, "s", 3), "abc");
  EXPECT_STREQ(jsonGetStringMax(p.root, "s", 2), "");  // longer than the bound
  EXPECT_STREQ(jsonGetStringMax(p.root, "a", 9), "");
  EXPECT_STREQ(jsonGetStringMax(nullptr, "s", 9), "");
  EXPECT_EQ(jsonGetArray(p.root, "a"), jsonGet(p.root, "a"));
  EXPECT_EQ(jsonGetArray(p.root, "o"), nullptr);
  EXPECT_EQ(jsonGetArray(jsonGet(p.root, "a"), "a"), nullptr);  // not an object
  EXPECT_STREQ(jsonStringOf(jsonGet(p.root, "s")), "abc");
  // Unlike the getters by name, this one returns null for a value that isn't a string, so callers
  // can tell that from an empty string.
  EXPECT_EQ(jsonStringOf(jsonGet(p.root, "n")), nullptr);
  EXPECT_EQ(jsonStringOf(nullptr), nullptr);
  struct Case { const char *name; int fallback, expect; };
  // Numbers count as true when they aren't zero, so 0.5 gives 1 and isn't truncated first. The
  // first four rows have a fallback opposite to the answer, so returning the fallback by mistake
  // would fail. Null, a string and a missing name do give the fallback.
  const Case bools[] = {{"t", 0, 1}, {"f", 1, 0}, {"n", 0, 1}, {"z", 1, 0},
                        {"q", 1, 1}, {"s", 0, 0}, {"missing", 1, 1}};
  for (const Case &c : bools) EXPECT_EQ(jsonGetBool(p.root, c.name, c.fallback), c.expect) << c.name;
}

// A surrogate pair joins into one character: d83d and de00 give U+1F600, four bytes of UTF-8. A
// half without its partner becomes U+FFFD and what follows it is kept, here the x or the A. \b and
// \f turn into spaces, and an unknown escape such as \x loses just its backslash. The split
// literals keep A from being read as another hex digit.
TEST(JsonParse, StringEscapes) {
  struct Case {
    const char *text;
    std::string decoded;
  } cases[] = {
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\uD83D\uDE00!")", "\xF0\x9F\x98\x80!"},
      {R"("\ud83d")", "\xEF\xBF\xBD"},
      {R"("\ude00")", "\xEF\xBF\xBD"},
      {R"("\ud83dx")", "\xEF\xBF\xBDx"},
      {R"("\ud83d\u0041")", "\xEF\xBF\xBD" "A"},
      {R"("\u00e4\u20AC\u0041")", "\xC3\xA4\xE2\x82\xAC" "A"},
      {R"("a\n\r\t\b\fz")", "a\n\r\t  z"},
      {R"("\"\\\/\x")", R"("\/x)"},
      {"\"raw\x01\xff\"", "raw\x01\xff"},
  };
  for (const Case &c : cases) {
    Parsed p(c.text);
    ASSERT_NE(p.root, nullptr) << c.text << ": " << p.error;
    EXPECT_EQ(std::string(p.root->string), c.decoded) << c.text;
  }
  Parsed nul(R"("a\u0000b")");
  ASSERT_NE(nul.root, nullptr);
  // For C string functions the text ends at the decoded zero, so "b" is out of reach.
  EXPECT_EQ(strlen(nul.root->string), 1u);
}

// Long plain runs (past the 16- and 64-byte scan steps) between escapes, and more escapes than the
// reader keeps positions for, with a surrogate pair at and across that count.
TEST(JsonParse, LongStringsWithManyEscapes) {
  struct Piece {
    const char *text, *decoded;
  };
  const Piece pieces[] = {{"\\n", "\n"}, {"\\\\", "\\"}, {"\\\"", "\""}, {"\\u00e4", "\xC3\xA4"},
                          {"\\ud83d\\ude00", "\xF0\x9F\x98\x80"}};
  // Counts of 31, 32 and 33 straddle the number of kept positions. The pair at index 31 is the
  // 32nd escape and the one at index 32 the first beyond it. When pairAt isn't below escapes, the
  // text simply has no pair.
  for (size_t escapes : {1u, 31u, 32u, 33u, 70u})
    for (size_t run : {0u, 1u, 15u, 16u, 63u, 64u, 65u, 130u})
      for (size_t pairAt : {(size_t)0, (size_t)30, (size_t)31, (size_t)32}) {
        std::string text = "\"", decoded;
        for (size_t i = 0; i < escapes; i++) {
          // The added 0, 1 or 2 characters shift the escapes against the 16- and 64-byte steps, so
          // they don't keep falling on the same offset.
          std::string plain(run + i % 3, (char)('a' + i % 26));
          const Piece &e = i == pairAt ? pieces[4] : pieces[i % 4];
          text += plain + e.text;
          decoded += plain + e.decoded;
        }
        text += std::string(run, 'z') + "\"";
        decoded += std::string(run, 'z');
        Parsed p(text);
        ASSERT_NE(p.root, nullptr) << text << ": " << p.error;
        ASSERT_EQ(std::string(p.root->string), decoded) << escapes << " " << run << " " << pairAt;
      }
}

// Strings of every length around the 16-byte first step, each followed by more of the document,
// plain and with an escape at the start, the middle or the end of that step.
TEST(JsonParse, ShortStringsAmongOtherText) {
  for (size_t length = 0; length <= 40; length++)
    for (int escapeAt : {-1, 0, 7, 14, 15, 16}) {
      // The cast keeps the comparison signed. Compared as unsigned, -1 would be huge and the rows
      // without an escape would be skipped.
      if (escapeAt >= (int)length) continue;
      std::string text, decoded;
      for (size_t i = 0; i < length; i++) {
        if ((int)i == escapeAt) {
          text += "\\n";
          decoded += "\n";
        } else {
          text += (char)('a' + i % 26);
          decoded += (char)('a' + i % 26);
        }
      }
      // A 16-byte step over a short string also sees the quotes, commas and letters behind it. The
      // later values are checked to show that nothing of them was swallowed or skipped.
      Parsed p("[\"" + text + "\",\"next string past sixteen bytes\",{\"k\":\"v\"},12]");
      ASSERT_NE(p.root, nullptr) << text << ": " << p.error;
      ASSERT_EQ(p.root->count, 4u);
      EXPECT_EQ(std::string(p.root->values[0]->string), decoded) << length << " " << escapeAt;
      EXPECT_STREQ(p.root->values[1]->string, "next string past sixteen bytes");
      EXPECT_STREQ(jsonGetString(p.root->values[2], "k"), "v");
      EXPECT_EQ(p.root->values[3]->number, 12.0);
    }
}

TEST(JsonParse, BudgetFigures) {
  // An array of n small numbers costs 48 per node and 8 per element against 8 x length + 65,536.
  auto zeros = [](int n) {
    std::string t = "[";
    for (int i = 0; i < n; i++) t += i ? ",0" : "0";
    return t + "]";
  };
  // 1637 zeros make 3275 bytes of text, so the budget is 26,200 + 65,536 = 91,736. The cost is
  // 1637 x 56 + 48 for the array itself = 91,720, which just fits.
  Parsed fits(zeros(1637));
  EXPECT_NE(fits.root, nullptr) << fits.error;
  // One more zero gives a budget of 91,752 against a cost of 91,776. The error names the last
  // byte, the closing bracket, since the element block is asked for when the array ends.
  std::string over = zeros(1638);
  Parsed fails(over);
  EXPECT_EQ(fails.root, nullptr);
  EXPECT_EQ(std::string(fails.error), "document too large at byte " + std::to_string(over.size() - 1));
  // Past 2 MiB of text the budget stops growing at 16 MiB: 14-byte strings take about 4.2
  // bytes per byte of text, under 8 x length but over 16 MiB at 4 MiB.
  auto strings = [](size_t bytes) {
    std::string t = "[";
    while (t.size() + 18 < bytes) t += (t.size() > 1 ? R"(,")" : R"(")") + std::string(14, 's') + R"(")";
    return t + "]";
  };
  // About 8.8 million bytes of tree, well under the limit. At 4 MiB of text it would be about 17.6
  // million, over the 16,777,216 allowed.
  Parsed half(strings(2u << 20));
  EXPECT_NE(half.root, nullptr) << half.error;
  Parsed full(strings(4u << 20));
  EXPECT_EQ(full.root, nullptr);
  // Finding the prefix at position 0 checks the message without fixing the byte at which the
  // budget runs out.
  EXPECT_EQ(std::string(full.error).rfind("document too large at byte ", 0), 0u) << full.error;
}

TEST(JsonParse, NumbersInTheCLocale) {
  const char *old = setlocale(LC_NUMERIC, nullptr);
  // Copied because the next setlocale call may overwrite the string that old points to.
  std::string saved = old ? old : "C";
  if (!setlocale(LC_NUMERIC, "German_Germany.1252")) GTEST_SKIP() << "no locale with a decimal comma";
  Arena *arena = arenaCreate(0);
  char err[JSON_ERROR_MAX];
  JsonValue *v = jsonParse(arena, "[2.5,1e-3]", 10, err);
  // The text is made while the locale with the decimal comma is still active, so reading and
  // writing are both covered: a locale-bound conversion would stop at "2" or print "2,5". It also
  // has to happen before the arena is freed.
  std::string out = v ? write(v) : std::string("(parse failed) ") + err;
  arenaFree(arena);
  // Restored before the comparison, as the locale is shared by the process and later tests call
  // strtod.
  setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(out, "[2.5,0.001]");
}

TEST(JsonWrite, Values) {
  Arena *arena = arenaCreate(0);
  // Builds the node by hand because JSON text has no way to write infinity or NaN. The memset
  // clears the fields that a number doesn't use.
  auto num = [&](double d) {
    JsonValue *v = (JsonValue *)arenaAlloc(arena, sizeof(JsonValue));
    memset(v, 0, sizeof *v);
    v->kind = JSON_NUMBER;
    v->number = d;
    return v;
  };
  // Whole numbers are written without an exponent, negative zero loses its sign, and fractions get
  // up to 17 significant digits so that the same double can be read back. Infinity and NaN become
  // null, as JSON has no word for them.
  struct Case {
    double number;
    const char *text;
  } numbers[] = {
      {3, "3"},
      {2.5, "2.5"},
      {-0.0, "0"},
      {1e16, "10000000000000000"},
      {8999999999999999.0, "8999999999999999"},
      {0.1, "0.10000000000000001"},
      {-1234567.25, "-1234567.25"},
      {INFINITY, "null"},
      {-INFINITY, "null"},
      {NAN, "null"},
  };
  for (const Case &c : numbers) EXPECT_EQ(write(num(c.number)), c.text) << c.number;
  arenaFree(arena);

  Parsed p("{\"k\\\"\":[true,false,null,\"t\\tq\\\"b\\\\\\u0001\\u007f\xC3\xA4\"],\"e\":{}}");
  ASSERT_NE(p.root, nullptr) << p.error;
  EXPECT_EQ(write(p.root), "{\"k\\\"\":[true,false,null,\"t\\u0009q\\\"b\\\\\\u0001\x7f\xC3\xA4\"],\"e\":{}}");
  EXPECT_EQ(write(nullptr), "null");
  // A zeroed buffer is a valid empty one. The first write allocates 65,536 bytes even for a few
  // characters, and the caller frees data.
  JsonBuffer b = {};
  jsonWriteRaw(&b, R"({"v":)");
  jsonWriteString(&b, "line\n");
  jsonWriteRaw(&b, "}");
  EXPECT_EQ(std::string(b.data, b.length), R"({"v":"line\u000a"})");
  EXPECT_EQ(b.capacity, 65536u);
  free(b.data);
}

TEST(JsonGet, Int32AndHash) {
  // Fractions are cut toward zero, values out of range stop at the nearest limit and NaN gives 0.
  // The limits must be tested before the cast, because casting a double that doesn't fit is
  // undefined in C++.
  struct Case {
    double number;
    int32_t value;
  } cases[] = {
      {1.9, 1},
      {-1.9, -1},
      {2147483647.0, 2147483647},
      {2147483647.9, 2147483647},
      {2147483648.0, 2147483647},
      {1e300, 2147483647},
      {INFINITY, 2147483647},
      {-2147483647.9, -2147483647},
      {-2147483648.0, INT32_MIN},
      {-2147483649.0, INT32_MIN},
      {-INFINITY, INT32_MIN},
      {NAN, 0},
  };
  for (const Case &c : cases) EXPECT_EQ(jsonInt32(c.number), c.value) << c.number;
  struct Case64 { double number; int ok; int64_t value; };
  // The 64-bit form refuses instead of clamping: it returns 0 and leaves the output at 77. The
  // range isn't symmetric, since -2^63 fits and 2^63 doesn't.
  const Case64 cases64[] = {
      {1.9, 1, 1}, {-1.9, 1, -1}, {9.2e18, 1, 9200000000000000000ll}, {-9223372036854775808.0, 1, INT64_MIN},
      {9223372036854775808.0, 0, 77}, {1e19, 0, 77}, {-1e19, 0, 77}, {INFINITY, 0, 77}, {-INFINITY, 0, 77},
      {NAN, 0, 77},
  };
  for (const Case64 &c : cases64) {
    int64_t v = 77;
    EXPECT_EQ(jsonInt64(c.number, &v), c.ok) << c.number;
    EXPECT_EQ(v, c.value) << c.number;
  }
  Parsed p(R"({"i":-7.8,"s":"5","big":1e99,"h":"00aAfF9","h40":")" + std::string(40, 'a') +
           R"(","h39":")" + std::string(39, 'b') + R"(","hx":"12g","he":"","hn":12})");
  ASSERT_NE(p.root, nullptr);
  EXPECT_EQ(jsonGetInt(p.root, "i"), -7);
  EXPECT_EQ(jsonGetInt(p.root, "s"), 0);
  EXPECT_EQ(jsonGetInt(p.root, "big"), 2147483647);
  EXPECT_EQ(jsonGetInt(p.root, "missing"), 0);
  struct HashCase {
    const char *key;
    std::string want;
  } hashes[] = {{"h", "00aAfF9"}, {"h40", ""}, {"h39", std::string(39, 'b')}, {"hx", ""}, {"he", ""}, {"hn", ""},
                {"none", ""}};
  for (const HashCase &h : hashes) {
    // Room for 39 digits and the terminator. A hash of 40 is dropped whole rather than cut, and so
    // are a non-hex letter and a number. The preset "junk" shows that the output is cleared in
    // these cases too.
    char out[40] = "junk";
    jsonGetHash(p.root, h.key, out);
    EXPECT_EQ(std::string(out), h.want) << h.key;
  }
}

TEST(JsonQuoteList, Items) {
  std::string i47(47, 'a'), i48(48, 'b');
  // Items of up to 47 characters are kept; longer and empty ones are left out without a stray
  // comma. An item is added while 49 bytes remain, whatever its own length: "a" fits in 49 but not
  // in 48. With 60 bytes the second address starts at 11 with 49 left, and the third would start
  // at 23 with just 37.
  struct Case {
    std::string list;
    size_t size;
    std::string out;
  } cases[] = {
      {"1.2.3.4:5,,x", 256, R"("1.2.3.4:5","x")"},
      {"", 256, ""},
      {"a", 48, ""},
      {"a", 49, R"("a")"},
      {i47 + "," + i48 + ",c", 256, R"(")" + i47 + R"(","c")"},
      {"a\"b,c\\d,e\x01,f\x7f,g", 256, R"("g")"},  // items that would need escaping are left out
      {"1.1.1.1:1,2.2.2.2:2,3.3.3.3:3", 60, R"("1.1.1.1:1","2.2.2.2:2")"},
      {",,,", 256, ""},
  };
  for (const Case &c : cases) {
    char out[256];
    // Filler instead of zeros, so a missing terminator shows up in the comparison.
    memset(out, '#', sizeof out);
    int n = jsonQuoteList(out, c.size, c.list.c_str());
    EXPECT_EQ(std::string(out), c.out) << c.list;
    EXPECT_EQ(n, (int)c.out.size()) << c.list;
  }
  // A long list never writes past the buffer.
  std::string many;
  for (int i = 0; i < 40; i++) many += (i ? "," : "") + std::string(47, 'a' + i % 26);
  char small[100];
  memset(small, '#', sizeof small);
  // The function is told 90 of the 100 bytes, so a write beyond its limit would land in the
  // filler, which is checked at byte 95.
  int n = jsonQuoteList(small, 90, many.c_str());
  EXPECT_LT(n, 90);
  EXPECT_EQ(small[n], 0);
  EXPECT_EQ(small[95], '#');
}

// Broken, empty and missing files and an empty path all give null, so the caller can't tell them
// apart from the result. The loads share one arena, and a failed one leaves it fit for the next.
TEST(JsonLoadFile, Cases) {
  std::string dir = testMakeDir("json");
  testWriteText(dir + "/ok.json", R"({"a":[1,2]})");
  testWriteText(dir + "/bad.json", R"({"a":)");
  testWriteText(dir + "/empty.json", "");
  Arena *arena = arenaCreate(0);
  const JsonValue *v = jsonLoadFile((dir + "/ok.json").c_str(), arena);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(jsonGet(v, "a")->count, 2u);
  EXPECT_EQ(jsonLoadFile((dir + "/bad.json").c_str(), arena), nullptr);
  EXPECT_EQ(jsonLoadFile((dir + "/empty.json").c_str(), arena), nullptr);
  EXPECT_EQ(jsonLoadFile((dir + "/missing.json").c_str(), arena), nullptr);
  EXPECT_EQ(jsonLoadFile("", arena), nullptr);
  arenaFree(arena);
}

TEST(JsonParse, NumbersMatchTheStandardConversion) {
  // Short decimals take a shortcut; every form must give the same double as strtod.
  const char *fixed[] = {"0", "-0", "7", "123456789012345", "1234567890123456", "12345678901234567890", "0.1",
                         "-0.5", "3.14159265358979", "0.000000000000001", "99999999999999.9", "1.5e3", "2E-2",
                         "-1e308", "1e-320", "4.9406564584124654e-324", "0.30000000000000004", "1.", "00012"};
  // A fixed start value gives the same 2000 texts on each run, and unsigned overflow in the step
  // below wraps by definition.
  unsigned x = 99;
  std::vector<std::string> texts(fixed, fixed + sizeof fixed / sizeof *fixed);
  for (int i = 0; i < 2000; i++) {
    x = x * 1103515245u + 12345u;
    char t[64];
    int whole = (int)(x >> 12) % 100000, frac = (int)((x >> 3) % 1000000), digits = 1 + (int)(x % 9);
    // digits is a minimum width with leading zeros: 42 with 5 digits gives ".00042", while 123456
    // with 2 still prints in full.
    snprintf(t, sizeof t, "%s%d.%0*d", (x & 0x40000000) ? "-" : "", whole, digits, frac % 1000000000);
    texts.push_back(t);
  }
  for (const std::string &t : texts) {
    Parsed p(t);
    char *end = nullptr;
    // strtod follows the current locale, so the expected values need a decimal point to be in
    // force here.
    double want = strtod(t.c_str(), &end);
    if (*end) {
      EXPECT_EQ(p.root, nullptr) << t;
      continue;
    }
    ASSERT_NE(p.root, nullptr) << t << ": " << p.error;
    // Compares the bits, so the "-0" entry must keep its sign; == would take 0 and -0 as equal.
    EXPECT_EQ(memcmp(&p.root->number, &want, sizeof want), 0) << t << " " << p.root->number << " vs " << want;
  }
}
