/*
 * Checks the TOML reader and writer by exact text, in both directions. Parse cases run a text
 * through the parser, flatten the resulting document into one string and compare that string and
 * the captured log with the expected ones. Writer cases send output to a real file and compare its
 * content, and the round trip feeds written output back to the reader. A document starts zeroed,
 * is filled by one parse or load, and is released with tomlFree after the last look at its
 * entries. The locale test changes process-wide state and puts it back before its checks.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <locale.h>
#include <string.h>
#include <string>
#include <vector>

#include "asset/toml.h"
#include "core/log.h"
#include "log_capture.h"
#include "testkit.h"

namespace {

// Parses text; returns what was logged.
std::string parse(TomlDoc *doc, const std::string &text, int *result, const char *path = "t.toml") {
  // The length goes in separately, so the empty case is a plain zero-length parse. The return
  // value leaves through result because the function's own return is the captured log.
  return testLogged([&] { *result = tomlParseText(doc, text.data(), text.size(), path); }, LOG_INFO);
}

// Flattens entries in document order as table/index/key:type=value; so one string comparison
// covers order, count, types and values. Index -1 marks the root or a plain table, while elements
// of an array of tables count from 0: the second [[doc]] with p = 2 gives "doc/1/p:1=2;". As the
// cases show, the type digits are 0 string, 1 integer, 2 float, 3 bool and 4 array.
std::string describe(const TomlDoc &doc) {
  std::string out;
  for (int i = 0; i < doc.count; i++) {
    const TomlEntry &e = doc.entries[i];
    out += std::string(e.table) + "/" + std::to_string(e.index) + "/" + e.key + ":" + std::to_string(e.type) + "=";
    if (e.type == TOML_ARRAY) {
      out += "[";
      for (int k = 0; k < e.itemCount; k++) out += (k ? "|" : "") + std::string(e.items[k]);
      out += "]";
    } else {
      out += e.value;
    }
    out += ";";
  }
  return out;
}

std::string writeWith(void (*fn)(FILE *)) {
  std::string path = testMakeDir("tomlw") + "/out.toml";
  // Binary mode keeps the C runtime from turning \n into \r\n, which would break the exact
  // comparisons.
  FILE *f = fopen(path.c_str(), "wb");
  fn(f);
  fclose(f);
  return testReadFile(path);
}

}  // namespace

TEST(TomlParse, Texts) {
  // The longest accepted key and the first rejected one: 63 characters parse, 64 make the line
  // malformed.
  std::string key63(63, 'k'), key64(64, 'k');
  struct Case {
    const char *label;
    std::string text;
    int result;
    std::string entries;
    std::string logged;  // "" for no message, else a part of the message
  } cases[] = {
      {"empty", "", 0, "", ""},
      {"comments only", "# one\n\n   # two\r\n\t\n", 0, "", ""},
      {"json", "  \n{\"a\": 1}", -1, "", "toml: t.toml is JSON, not TOML; ignored"},
      {"integers", "x = 1_000\ny = 0x10\nz = -7\n", 0, "/-1/x:1=1000;/-1/y:1=0x10;/-1/z:1=-7;", ""},
      {"floats", "a = 1e3\nb = 1.5\nc = inf\nd = -2E-2\n", 0, "/-1/a:2=1e3;/-1/b:2=1.5;/-1/c:1=inf;/-1/d:2=-2E-2;", ""},
      {"bools", "t = true\nf = false\n", 0, "/-1/t:3=true;/-1/f:3=false;", ""},
      {"bad bool", "t = True\nok = 1\n", 0, "/-1/ok:1=1;", "toml: t.toml:1: unsupported or malformed line skipped"},
      {"strings", "s = \"a\\tb\\\"c\\\\d\\u00e4\\U0001F600\"\nl = 'C:\\x\\n'\n", 0,
       "/-1/s:0=a\tb\"c\\d\xC3\xA4\xF0\x9F\x98\x80;/-1/l:0=C:\\x\\n;", ""},
      {"bad escape", "s = \"a\\qb\"\n", 0, "", "t.toml:1: unsupported"},
      {"short unicode escape", "s = \"\\u12\"\n", 0, "", "t.toml:1: unsupported"},
      {"unterminated string", "s = \"abc\nt = 1\n", 0, "/-1/t:1=1;", "t.toml:1: unsupported"},
      {"dotted key is one key", "home.plays = [\"1\"]\n[skin.button]\nw = 2\n", 0,
       "/-1/home.plays:4=[1];skin.button/-1/w:1=2;", ""},
      {"63-char key", key63 + " = 1\n", 0, "/-1/" + key63 + ":1=1;", ""},
      {"64-char key", key64 + " = 1\nb = 2\n", 0, "/-1/b:1=2;", "t.toml:1: unsupported"},
      {"quoted key", "\"a b\" = 1\n", 0, "/-1/a b:1=1;", ""},
      {"two entries on a line", "a = 1 b = 2\nc = 3\n", 0, "/-1/a:1=1;/-1/c:1=3;", "t.toml:1: unsupported"},
      {"comment after value", "a = 1 # note\nb = \"x\"#n\n", 0, "/-1/a:1=1;/-1/b:0=x;", ""},
      {"arrays of tables", "[[doc]]\np = 1\n[[doc]]\np = 2\n[other]\nq = 3\n", 0,
       "doc/0/p:1=1;doc/1/p:1=2;other/-1/q:1=3;", ""},
      {"header with trailing text", "[t] anything here = 5\nk = 1\n", 0, "t/-1/k:1=1;", ""},
      {"array forms", "a = []\nb = [ 1, 2 ,3, ]\nc = [\n  \"x\", # c\n  'y',\n]\n", 0,
       "/-1/a:4=[];/-1/b:4=[1|2|3];/-1/c:4=[x|y];", ""},
      {"nested array", "a = [[1]]\n", 0, "", "t.toml:1: unsupported"},
      {"inline table", "a = {x = 1}\n", 0, "", "t.toml:1: unsupported"},
      {"date", "d = 1979-05-27\n", 0, "", "t.toml:1: unsupported"},
      {"multi-line array bad on its third line", "\n\na = [\n1,\n2 3,\n]\nb = 1\n", 0, "/-1/b:1=1;",
       "t.toml:3: unsupported"},
      {"missing value", "a =\nb = 1\n", 0, "/-1/b:1=1;", "t.toml:1: unsupported"},
      {"crlf lines", "a = 1\r\nb = \"x\"\r\n", 0, "/-1/a:1=1;/-1/b:0=x;", ""},
  };
  for (const Case &c : cases) {
    TomlDoc doc = {};
    // Neither 0 nor -1, so a parser that forgot to store its result would fail the comparison.
    int r = 7;
    std::string log = parse(&doc, c.text, &r);
    EXPECT_EQ(r, c.result) << c.label;
    EXPECT_EQ(describe(doc), c.entries) << c.label;
    // An empty expectation is strict: the parse must log nothing at all, not merely lack some
    // message.
    if (c.logged.empty()) EXPECT_EQ(log, "") << c.label;
    else EXPECT_NE(log.find(c.logged), std::string::npos) << c.label << ": " << log;
    tomlFree(&doc);
  }
}

TEST(TomlGet, TypedGetters) {
  TomlDoc doc = {};
  int r;
  // One document serves all the getters, so it holds a duplicate key (s), the three integer
  // spellings, and two [[t]] tables that differ only in the value of k.
  parse(&doc, "i = 0x10\no = 010\nf = 1.5\ne = 2e3\nb = true\ns = \"hello\"\ns = 5\nn = 1_000\n[[t]]\nk = 9\n[[t]]\nk = 8\n", &r);
  int32_t v = 0;
  float fv = 0;
  char buf[4];
  EXPECT_EQ(tomlGetInt(&doc, "", -1, "i", &v), 0);
  EXPECT_EQ(v, 16);
  // A leading zero means octal here, so 010 reads as 8, not 10.
  EXPECT_EQ(tomlGetInt(&doc, "", -1, "o", &v), 0);
  EXPECT_EQ(v, 8);
  // An integer read of a float succeeds and drops the fraction: 1.5 gives 1.
  EXPECT_EQ(tomlGetInt(&doc, "", -1, "f", &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(tomlGetInt(&doc, "", -1, "n", &v), 0);
  EXPECT_EQ(v, 1000);
  EXPECT_EQ(tomlGetFloat(&doc, "", -1, "e", &fv), 0);
  EXPECT_FLOAT_EQ(fv, 2000.0f);
  // Bools and integers do not convert into each other: this read fails, and so does the bool read
  // of i below.
  EXPECT_EQ(tomlGetInt(&doc, "", -1, "b", &v), -1);
  EXPECT_EQ(tomlGetBool(&doc, "", -1, "b", &v), 0);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(tomlGetBool(&doc, "", -1, "i", &v), -1);
  // Too small a buffer is no error for this getter: four bytes take three characters and the
  // terminator, so "hello" comes back as "hel" with result 0.
  EXPECT_EQ(tomlGetString(&doc, "", -1, "s", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "hel");
  EXPECT_EQ(tomlGetInt(&doc, "", -1, "s", &v), -1);  // the first occurrence is a string
  EXPECT_EQ(tomlGetInt(&doc, "", -1, "missing", &v), -1);
  EXPECT_EQ(tomlGetInt(&doc, "t", 1, "k", &v), 0);
  EXPECT_EQ(v, 8);
  // Index -1 does not mean "any element": keys inside [[t]] are found only under their own index.
  EXPECT_EQ(tomlGetInt(&doc, "t", -1, "k", &v), -1);
  EXPECT_EQ(tomlArrayCount(&doc, "t"), 2);
  EXPECT_EQ(tomlArrayCount(&doc, "u"), 0);
  tomlFree(&doc);
}

TEST(TomlWrite, LineForms) {
  struct Case {
    const char *label;
    void (*fn)(FILE *);
    const char *text;
  } cases[] = {
      {"table", [](FILE *f) { tomlWriteTable(f, "t"); }, "\n[t]\n"},
      {"array table", [](FILE *f) { tomlWriteArrayTable(f, "document"); }, "\n[[document]]\n"},
      {"int", [](FILE *f) { tomlWriteInt(f, "k", -3); }, "k = -3\n"},
      {"bool", [](FILE *f) { tomlWriteBool(f, "k", 5); }, "k = true\n"},
      {"float", [](FILE *f) { tomlWriteFloat(f, "k", 0.123456); }, "k = 0.1235\n"},
      {"string escapes", [](FILE *f) { tomlWriteString(f, "k", "a\tb\"c\\d\x01\x7f\xC3\xA4\r\n"); },
       "k = \"a\\tb\\\"c\\\\d\\u0001\\u007f\xC3\xA4\\r\\n\"\n"},
      {"string array",
       [](FILE *f) {
         const char *t[] = {"a", "b\""};
         tomlWriteStringArray(f, "k", t, 2);
       },
       "k = [\n\t\"a\",\n\t\"b\\\"\",\n]\n"},
      {"empty string array", [](FILE *f) { tomlWriteStringArray(f, "k", nullptr, 0); }, "k = []\n"},
      {"int array",
       [](FILE *f) {
         int v[] = {1, -2, 3};
         tomlWriteIntArray(f, "k", v, 3);
       },
       "k = [1, -2, 3]\n"},
      {"float array",
       [](FILE *f) {
         float v[] = {0.5f, 2.0f};
         tomlWriteFloatArray(f, "k", v, 2);
       },
       "k = [0.5000, 2.0000]\n"},
  };
  for (const Case &c : cases) EXPECT_EQ(writeWith(c.fn), c.text) << c.label;
}

// Writes through the temporary file, commits, loads the target and compares values. Root keys must
// be written before the first [[doc]], since a key belongs to the header above it.
TEST(TomlWrite, RoundTripsThroughTheReader) {
  std::string dir = testMakeDir("tomlrt");
  std::string target = dir + "/rt.toml";
  char tmp[600];
  FILE *f = tomlFileBegin(target.c_str(), tmp, sizeof tmp);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(std::string(tmp), target + ".tmp");
  std::string all;
  // All byte values except 0, which would end the C string. The upper half is not valid UTF-8 in
  // this order, so this also requires such bytes to survive unchanged.
  for (int c = 1; c < 256; c++) all += (char)c;
  // The last item points into the buffer of all, so that string must not change while items is in
  // use.
  const char *items[] = {"one", "", "t\tab \"q\" \\", all.c_str()};
  tomlWriteString(f, "all", all.c_str());
  tomlWriteStringArray(f, "list", items, 4);
  tomlWriteStringArray(f, "empty", items, 0);
  // The smallest 32-bit integer, spelled as a subtraction because 2147483648 does not fit an int
  // before the minus sign applies.
  tomlWriteInt(f, "n", -2147483647 - 1);
  tomlWriteFloat(f, "x", -1234.56789);
  tomlWriteBool(f, "b", 0);
  tomlWriteArrayTable(f, "doc");
  tomlWriteString(f, "path", "C:/games/x");
  tomlWriteArrayTable(f, "doc");
  tomlWriteInt(f, "stamp", 3);
  ASSERT_EQ(tomlFileEnd(f, tmp, target.c_str()), 0);
  // A successful commit leaves just the target behind, not the temporary file.
  EXPECT_FALSE(testFileExists(target + ".tmp"));

  TomlDoc doc = {};
  ASSERT_EQ(tomlLoadFile(&doc, target.c_str()), 0);
  const TomlEntry *e = tomlFind(&doc, "", -1, "all");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(std::string(e->value), all);
  e = tomlFind(&doc, "", -1, "list");
  ASSERT_NE(e, nullptr);
  ASSERT_EQ(e->itemCount, 4);
  for (int i = 0; i < 4; i++) EXPECT_STREQ(e->items[i], items[i]);
  e = tomlFind(&doc, "", -1, "empty");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->type, TOML_ARRAY);
  EXPECT_EQ(e->itemCount, 0);
  int32_t v;
  EXPECT_EQ(tomlGetInt(&doc, "", -1, "n", &v), 0);
  EXPECT_EQ(v, -2147483647 - 1);
  // Compares the stored text rather than a parsed float, so the rounding to four decimals is
  // visible: -1234.56789 became -1234.5679.
  EXPECT_STREQ(tomlFind(&doc, "", -1, "x")->value, "-1234.5679");
  EXPECT_EQ(tomlGetBool(&doc, "", -1, "b", &v), 0);
  EXPECT_EQ(v, 0);
  char path[64];
  EXPECT_EQ(tomlGetString(&doc, "doc", 0, "path", path, sizeof path), 0);
  EXPECT_STREQ(path, "C:/games/x");
  EXPECT_EQ(tomlGetInt(&doc, "doc", 1, "stamp", &v), 0);
  EXPECT_EQ(v, 3);
  tomlFree(&doc);
  EXPECT_EQ(tomlLoadFile(&doc, (dir + "/missing.toml").c_str()), -1);
}

TEST(TomlWrite, FailedCommitKeepsTheOldFile) {
  std::string dir = testMakeDir("tomlfail");
  std::string target = dir + "/state.toml";
  testWriteText(target, "old = 1\n");
  char tmp[600];
  FILE *f = tomlFileBegin(target.c_str(), tmp, sizeof tmp);
  ASSERT_NE(f, nullptr);
  tomlWriteInt(f, "new", 2);
  // This handle shares reading but neither writing nor deletion, so Windows refuses to replace the
  // target while it is open. That makes the commit fail on demand.
  HANDLE h = CreateFileA(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  TestLogCapture capture(LOG_INFO);
  EXPECT_EQ(tomlFileEnd(f, tmp, target.c_str()), -1);
  CloseHandle(h);
  EXPECT_EQ(testReadFile(target), "old = 1\n");
  // The failed commit also removes its temporary file, so no half-finished state stays beside the
  // old one.
  EXPECT_FALSE(testFileExists(target + ".tmp"));
  // A folder that does not exist: the begin fails and names the temporary path.
  std::string missing = dir + "/no/state.toml";
  EXPECT_EQ(tomlFileBegin(missing.c_str(), tmp, sizeof tmp), nullptr);
  char small[8];
  // Eight bytes cannot hold the target path plus ".tmp", so the begin must refuse.
  EXPECT_EQ(tomlFileBegin(target.c_str(), small, sizeof small), nullptr);  // never a shortened path
  std::string log = capture.text();
  EXPECT_NE(log.find("tomlFileEnd  toml: failed to commit " + target), std::string::npos) << log;
  EXPECT_NE(log.find("tomlFileBegin  toml: cannot write " + missing + ".tmp"), std::string::npos) << log;
}

TEST(TomlNumbers, CLocaleWhateverTheProcessLocale) {
  const char *old = setlocale(LC_NUMERIC, nullptr);
  // Copied because a later setlocale call may overwrite the string behind the returned pointer.
  std::string saved = old ? old : "C";
  // Being able to set the locale is not enough: without a decimal comma in effect the test would
  // pass without proving anything.
  if (!setlocale(LC_NUMERIC, "German_Germany.1252") || strcmp(localeconv()->decimal_point, ",") != 0) {
    setlocale(LC_NUMERIC, saved.c_str());
    GTEST_SKIP() << "no locale with a decimal comma";
  }
  // Everything that depends on the locale runs first and only stores its results. Under a decimal
  // comma, plain C formatting would write 1,5000, and plain C parsing of 2.5 would stop at the dot
  // and give 2.
  std::string out = writeWith([](FILE *f) {
    tomlWriteFloat(f, "k", 1.5);
    float v[] = {0.25f};
    tomlWriteFloatArray(f, "a", v, 1);
  });
  TomlDoc doc = {};
  int r;
  parse(&doc, "x = 2.5\n", &r);
  float fv = 0;
  int gx = tomlGetFloat(&doc, "", -1, "x", &fv);
  tomlFree(&doc);
  // Restored before the checks, so a failing one cannot leave the comma locale to later tests.
  setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(out, "k = 1.5000\na = [0.2500]\n");
  EXPECT_EQ(gx, 0);
  EXPECT_FLOAT_EQ(fv, 2.5f);
}
