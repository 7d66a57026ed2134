/*
 * Checks the code page tables against the system's own conversion, then the two ways to a table:
 * by the name an entry carries and by a guess from the bytes. textCodePageFind falls back to cp437
 * for a name it does not know, while textCodePageGuess answers null unless the bytes look like
 * cp1252.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <string>

#include "core/log.h"
#include "launcher/documents.h"
#include "log_capture.h"
#include "testkit.h"

TEST(CodePageTables, MatchTheSystemConversion) {
  const char *names[] = {"437", "850", "865", "1252"};
  for (const char *name : names) {
    const CodePageTable *t = textCodePageFind(name);
    ASSERT_STREQ(t->name, name);
    EXPECT_EQ(t->number, (uint32_t)atoi(name));
    // The table starts at the upper half, so 0x80 is entry 0 and 0xFF entry 127.
    for (int b = 0x80; b <= 0xFF; b++) {
      char in = (char)b;
      wchar_t out[4] = {};
      int n = MultiByteToWideChar(t->number, 0, &in, 1, out, 4);
      ASSERT_EQ(n, 1) << "code page " << name << " is missing from this system";
      // The system converts these five bytes to one character too, but cp1252 assigns them none,
      // so the table is held to the replacement character U+FFFD.
      bool undefined1252 = t->number == 1252 && (b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D);
      uint32_t want = undefined1252 ? 0xFFFD : out[0];
      EXPECT_EQ(t->high[b - 0x80], want) << "cp" << name << " byte 0x" << std::hex << b;
    }
  }
}

TEST(CodePageFind, Names) {
  struct Case {
    // A null or empty name means cp437 without a warning. A cp or ibm prefix is dropped in either
    // letter case, and the rest must match a table name whole, so cp, ibm1252x and cp 850 fall
    // back and warn.
    const char *name;
    const char *table;
    bool warns;
  } cases[] = {
      {nullptr, "437", false}, {"", "437", false},       {"437", "437", false},  {"IBM850", "850", false},
      {"cp850", "850", false}, {"Cp865", "865", false},  {"ibm865", "865", false}, {"CP1252", "1252", false},
      {"1252", "1252", false}, {"latin1", "437", true},  {"cp", "437", true},    {"ibm1252x", "437", true},
      {"utf-8", "437", true},  {"cp 850", "437", true},
  };
  for (const Case &c : cases) {
    TestLogCapture capture(LOG_INFO);
    const CodePageTable *t = textCodePageFind(c.name);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name, c.table) << (c.name ? c.name : "(null)");
    std::string log = capture.text();
    if (c.warns) {
      EXPECT_NE(log.find("[WARN] src/documents:"), std::string::npos) << log;
      EXPECT_NE(log.find(std::string("  documents: the encoding ") + c.name + " is not known and cp437 is used"),
                std::string::npos)
          << log;
    } else {
      EXPECT_EQ(log, "") << (c.name ? c.name : "(null)");
    }
  }
}

TEST(CodePageGuess, Cases) {
  // One umlaut byte near the start is enough of a vote, so the two strings differ only in length:
  // 262144 bytes still get a guess, 262145 get none.
  std::string big(262144, 'a');
  big[10] = (char)0xC4;
  std::string tooBig = big + "a";
  // True means cp1252 is expected, false means null. Two neighbours in 0xB0 to 0xDF cancel the
  // votes: C4 20 C4 gives cp1252, while C4 C4 side by side gives null.
  struct Case {
    const char *label;
    std::string bytes;
    bool cp1252;
  } cases[] = {
      {"empty", "", false},
      {"ascii only", "plain text\r\n", false},
      {"A-umlaut and o-umlaut", "K\xC4YTT\xD6 p\xF6yt\xE4", true},
      {"only 0xC4 and 0xF6", "\xC4 \xF6", true},
      {"0x81 vetoes", "\xC4\xF6\x81", false},
      {"0x9F vetoes", "\xE4\x9F", false},
      {"two box bytes in a row", "\xE4 \xC4\xC4 x", false},
      {"box bytes apart", "\xC4 \xC4", true},
      {"box pair at the edges of the range", "\xB0\xDF \xE4", false},
      {"0xE0 and 0xDF are not a pair", "\xDF\xE0", true},
      {"cp437 letters do not vote", "\xA0\xA1\xA4\xE1", false},
      {"multiply and divide do not vote", "\xD7\xF7", false},
      {"cp437-letter 0xE1 alone", "\xE1", false},
      {"high byte last", "abc\xE9", true},
      {"256 KiB", big, true},
      {"256 KiB and one byte", tooBig, false},
  };
  for (const Case &c : cases) {
    const CodePageTable *t = textCodePageGuess((const unsigned char *)c.bytes.data(), c.bytes.size());
    if (c.cp1252) {
      ASSERT_NE(t, nullptr) << c.label;
      EXPECT_STREQ(t->name, "1252") << c.label;
    } else {
      EXPECT_EQ(t, nullptr) << c.label;
    }
  }
}
