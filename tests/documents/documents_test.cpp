/*
 * Follows a document from raw bytes to the text on show: UTF-8 validity, the binary test and file
 * kind, conversion to UTF-8, and then documentLoad on real files. The first tests run the byte
 * functions over tables of small inputs. The load tests go through Loaded, which keeps the view
 * and the log of its last load and closes the view at the end, so one object can load twice to
 * show what the second load resets.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <string>

#include "core/log.h"
#include "launcher/documents.h"
#include "log_capture.h"
#include "testkit.h"

namespace {
const unsigned char *u(const std::string &s) { return (const unsigned char *)s.data(); }
}  // namespace

TEST(Utf8Valid, Sequences) {
  // Limits come in pairs, the last valid sequence and the first refused one: F4 8F BF BF is
  // U+10FFFF and passes, F4 90 80 80 is U+110000 and fails. The NUL case gives its length because
  // a plain literal would end at the zero.
  struct Case {
    std::string bytes;
    int valid;
  } cases[] = {
      {"", 1},
      {"plain ascii", 1},
      {"\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", 1},
      {"\xF4\x8F\xBF\xBF", 1},            // U+10FFFF
      {"\xED\x9F\xBF", 1},                // U+D7FF
      {"\xEE\x80\x80", 1},                // U+E000
      {"\xC0\xAF", 0},                    // overlong '/'
      {"\xC1\xBF", 0},
      {"\xE0\x80\xAF", 0},                // overlong three-byte
      {"\xF0\x80\x80\xAF", 0},            // overlong four-byte
      {"\xED\xA0\x80", 0},                // U+D800
      {"\xED\xBF\xBF", 0},                // U+DFFF
      {"\xF4\x90\x80\x80", 0},            // U+110000
      {"\x80", 0},                        // stray continuation
      {"a\xBF", 0},
      {"\xF8\x88\x80\x80\x80", 0},
      {"\xFF", 0},
      {"\xC3", 0},                        // cut off by the end
      {"\xE2\x82", 0},
      {"\xC3\x41", 0},
      {std::string("a\0b", 3), 1},
  };
  for (const Case &c : cases) EXPECT_EQ(utf8Valid(u(c.bytes), c.bytes.size()), c.valid) << c.bytes;
}

TEST(DocumentBinary, ControlsAndKinds) {
  // A NUL in the first 4 KiB decides at once. Other controls count by share, more than one in 50,
  // and only in inputs over 64 bytes: 64 controls alone pass, 65 do not, and 21 x 50 = 1,050 is
  // above the 1,021 bytes there. Tab, line feed, carriage return and form feed are not counted.
  struct Case {
    std::string bytes;
    int binary;
  } cases[] = {
      {std::string(64, '\x01'), 0},
      {std::string(65, '\x01'), 1},
      {"text with a NUL" + std::string(1, '\0'), 1},
      {std::string(1000, 'a') + std::string(20, '\x02'), 0},  // 20 x 50 = 1,000, not above 1,020
      {std::string(1000, 'a') + std::string(21, '\x02'), 1},
      {std::string(5000, 'a') + std::string(1, '\0'), 0},     // past the first 4 KiB
      {std::string(100, '\t') + std::string(100, '\n') + std::string(100, '\r') + std::string(100, '\f'), 0},
  };
  for (const Case &c : cases)
    EXPECT_EQ(documentIsBinary(u(c.bytes), c.bytes.size()), c.binary) << c.bytes.size();

  // A kind is matched on its full leading bytes, so M alone and {\rt stay binary. The literals
  // split after \x7f and \xFE keep the letter that follows out of the hex escape.
  struct Kind {
    std::string bytes;
    const char *name;
  } kinds[] = {
      {"MZ", "EXE"},         {"M", "binary"},          {"MZx", "EXE"},
      {"%PDF-1.4", "PDF"},   {"\xD0\xCF\x11\xE0\xA1", "Word"}, {"{\\rtf1", "RTF"},
      {"{\\rt", "binary"},   {"PK\x03\x04zz", "ZIP"},  {"MZ\x90\x00", "EXE"},
      {"\x7f" "ELF\x02", "binary"}, {std::string("\xFF\xFE" "a\0", 4), "UTF-16"}, {std::string("\xFE\xFF\0a", 4), "UTF-16"},
      {"plain", "binary"},
  };
  for (const Kind &k : kinds) EXPECT_STREQ(documentKindName(u(k.bytes), k.bytes.size()), k.name) << k.bytes;
}

TEST(DocumentToUtf8, Conversion) {
  const CodePageTable *cp437 = textCodePageFind("437"), *cp1252 = textCodePageFind("1252");
  // A tab fills to the next multiple of four columns: after ab it is two spaces, after abcd,
  // already on a stop, four. CR, CR LF and form feed each become one line feed, so CR CR LF gives
  // two. The other controls tried here vanish, while 0x7F stays.
  struct Case {
    std::string bytes;
    const CodePageTable *table;
    std::string text;
  } cases[] = {
      {"ab\tc", cp437, "ab  c"},
      {"\tx", cp437, "    x"},
      {"abcd\te", cp437, "abcd    e"},
      {"a\r\nb", cp437, "a\nb"},
      {"a\rb", cp437, "a\nb"},
      {"a\r\r\nb", cp437, "a\n\nb"},
      {"a\fb\n", cp437, "a\nb\n"},
      {"a\x01\x08\x0b\x0e\x1f" "b", cp437, "ab"},
      {"\xEF\xBB\xBFhei", cp437, "hei"},
      {"\xEF\xBB\xBF\x80", cp437, "\x80"},               // a marked text stays UTF-8 byte for byte
      {"\xC3\xA4\tx", cp437, "\xC3\xA4   x"},            // one column for the two bytes
      {"\x80\x94\xB3", cp437, "\xC3\x87\xC3\xB6\xE2\x94\x82"},
      {"\x81\x80", cp1252, "\xEF\xBF\xBD\xE2\x82\xAC"},
      {"\xC4\t.", cp1252, "\xC3\x84   ."},
      {"\x7f", cp437, "\x7f"},
  };
  for (const Case &c : cases) {
    size_t len = 99;
    char *t = documentToUtf8(u(c.bytes), c.bytes.size(), c.table, &len);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(std::string(t, len), c.text) << c.bytes;
    // Equal lengths show that the text is terminated and has no zero inside. The caller frees it.
    EXPECT_EQ(strlen(t), len);
    free(t);
  }
}

namespace {
struct Loaded {
  DocumentView view = {};
  std::string log;
  void load(const std::string &folder, const char *name, const char *encoding = "") {
    TestLogCapture capture(LOG_INFO);
    // The fields go by position: 1 comes back as view.required, and 77 is the size that a failed
    // load leaves in the view.
    DocumentEntry e = {name, "Ohje", "1.0", encoding, "fi", 1, 77};
    // Set before each load so that the 0 expected later proves a reset.
    view.scroll = 12.0f;
    documentLoad(&view, 9, folder.c_str(), &e);
    log = capture.text();
  }
  ~Loaded() { documentClose(&view); }
};
}  // namespace

TEST(DocumentLoad, Outcomes) {
  std::string game = testMakeDir("docgame");
  testWriteText(game + "/exact.txt", std::string(524288, 'a'));
  testWriteText(game + "/over.txt", std::string(524289, 'a'));
  testWriteText(game + "/empty.txt", "");
  testWriteText(game + "/manual.pdf", std::string("%PDF-1.4\n\0\0", 11));
  testWriteText(game + "/utf8.txt", "P\xC3\xA4\xC3\xA4valikko\r\n");
  testWriteText(game + "/win.txt", "K\xC4YTT\xD6OHJE ja p\xF6yt\xE4");
  // 0x8E and 0x99 are the capital umlauts in both cp437 and cp850. The run of 0xC4 is line
  // drawing, and such neighbours keep the cp1252 guess away.
  testWriteText(game + "/dos.txt", "\x8E\x99 \xC4\xC4\xC4");
  // The cases fix the order of choice: valid UTF-8 beats the entry's encoding, then a cp1252 guess
  // beats a 437 entry, and only then does the entry or the cp437 default count. The logged size is
  // the file's: utf8.txt has 14 bytes, but its CR LF becomes one, leaving 13 in the view.
  struct Case {
    const char *name, *encoding;
    int state;
    const char *viewEncoding;
    std::string text;
    const char *logged;
  } cases[] = {
      {"exact.txt", "", DOCUMENT_TEXT, "utf-8", std::string(524288, 'a'), "exact.txt: 524288 bytes, utf-8"},
      {"over.txt", "", DOCUMENT_TOO_BIG, "", "", "over.txt is 524289 bytes and is not shown"},
      {"missing.txt", "", DOCUMENT_FAILED, "", "", "documents: cannot open "},
      {"empty.txt", "", DOCUMENT_FAILED, "", "", ""},
      {"manual.pdf", "", DOCUMENT_OUTSIDE, "binary", "", "documents: manual.pdf is a PDF file and is opened outside"},
      {"manual.pdf", "cp850", DOCUMENT_OUTSIDE, "cp850", "", "is a PDF file"},
      {"utf8.txt", "cp437", DOCUMENT_TEXT, "utf-8", "P\xC3\xA4\xC3\xA4valikko\n", "utf8.txt: 14 bytes, utf-8"},
      {"win.txt", "437", DOCUMENT_TEXT, "cp1252", "K\xC3\x84YTT\xC3\x96OHJE ja p\xC3\xB6yt\xC3\xA4",
       "documents: win.txt: the bytes are cp1252, not the 437 of the entry, and cp1252 is used"},
      {"win.txt", "CP1252", DOCUMENT_TEXT, "cp1252", "K\xC3\x84YTT\xC3\x96OHJE ja p\xC3\xB6yt\xC3\xA4", "win.txt: 19 bytes, cp1252"},
      {"dos.txt", "", DOCUMENT_TEXT, "cp437", "\xC3\x84\xC3\x96 \xE2\x94\x80\xE2\x94\x80\xE2\x94\x80", "dos.txt: 6 bytes, cp437"},
      {"dos.txt", "IBM850", DOCUMENT_TEXT, "cp850", "\xC3\x84\xC3\x96 \xE2\x94\x80\xE2\x94\x80\xE2\x94\x80", "cp850"},
      {"dos.txt", "latin1", DOCUMENT_TEXT, "cp437", "\xC3\x84\xC3\x96 \xE2\x94\x80\xE2\x94\x80\xE2\x94\x80",
       "the encoding latin1 is not known and cp437 is used"},
  };
  for (const Case &c : cases) {
    Loaded l;
    l.load(game, c.name, c.encoding);
    EXPECT_EQ(l.view.state, c.state) << c.name;
    EXPECT_EQ(l.view.gameId, 9);
    EXPECT_EQ(l.view.required, 1);
    EXPECT_EQ(l.view.changed, 1);
    EXPECT_EQ(l.view.active, 1);
    EXPECT_EQ(l.view.scroll, 0.0f);
    EXPECT_STREQ(l.view.name, c.name);
    EXPECT_STREQ(l.view.label, "Ohje");
    EXPECT_EQ(std::string(l.view.fullPath), game + "/" + c.name);
    if (c.state == DOCUMENT_TEXT || c.state == DOCUMENT_OUTSIDE) {
      EXPECT_STREQ(l.view.encoding, c.viewEncoding) << c.name;
    }
    if (c.state == DOCUMENT_TEXT) {
      ASSERT_NE(l.view.text, nullptr);
      EXPECT_EQ(std::string(l.view.text, l.view.textLength), c.text) << c.name;
    } else {
      EXPECT_EQ(l.view.text, nullptr) << c.name;
    }
    if (c.state == DOCUMENT_TOO_BIG) {
      EXPECT_EQ(l.view.size, 524289u);
    }
    if (c.state == DOCUMENT_FAILED) {
      EXPECT_EQ(l.view.size, 77u);  // the entry's size stays
    }
    if (c.state == DOCUMENT_OUTSIDE) {
      EXPECT_STREQ(l.view.kindName, "PDF");
    }
    if (c.logged[0]) {
      EXPECT_NE(l.log.find(c.logged), std::string::npos) << c.name << ": " << l.log;
    } else {
      EXPECT_EQ(l.log, "") << c.name;
    }
  }
  // Loading another document replaces the text and clears the layout.
  Loaded l;
  l.load(game, "dos.txt");
  // Layout fields set by hand, as if the first text had been laid out. A load that kept them would
  // pair the old layout with the new text.
  l.view.lineStarts = (int32_t *)malloc(64);
  l.view.lineCount = 3;
  l.view.layoutWidth = 300;
  l.load(game, "utf8.txt");
  EXPECT_EQ(l.view.lineStarts, nullptr);
  EXPECT_EQ(l.view.lineCount, 0);
  EXPECT_EQ(l.view.layoutWidth, 0.0f);
  EXPECT_STREQ(l.view.encoding, "utf-8");
}

TEST(DocumentLoad, NamesThatDoNotFitAreNotOpened) {
  std::string game = testMakeDir("docname");
  std::string fits = std::string(196, 'd') + ".txt";  // 200 bytes: the longest name the view holds
  ASSERT_TRUE(testWriteText(game + "/" + fits, "text"));
  // The last case has a name of 150 bytes, short enough, but folder, slash and name make 1,451
  // together. The logged text tells a refusal apart from a file that was looked for and not found.
  struct Case { std::string folder, name; int state; const char *logged; };
  const Case cases[] = {
      {game, fits, DOCUMENT_TEXT, ".txt: 4 bytes, utf-8"},
      {game, fits + "x", DOCUMENT_FAILED, "documents: the name of a document of game 9 does not fit and is not opened"},
      {game, "", DOCUMENT_FAILED, "does not fit"},
      {std::string(1300, 'f'), std::string(150, 'n'), DOCUMENT_FAILED, "does not fit"},
  };
  for (const Case &c : cases) {
    Loaded l;
    l.load(c.folder, c.name.c_str());
    EXPECT_EQ(l.view.state, c.state) << c.name.size();
    EXPECT_NE(l.log.find(c.logged), std::string::npos) << c.name.size() << ": " << l.log;
    if (c.state == DOCUMENT_FAILED) {
      EXPECT_EQ(l.view.text, nullptr);
      // A refused name leaves no shortened path behind.
      EXPECT_STREQ(l.view.fullPath, "");
    }
  }
}
