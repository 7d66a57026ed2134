// The UI text table and the status line.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "launcher/launcher.h"
#include "launcher/ui_texts.h"
#include "log_capture.h"
#include "testkit.h"
#include "pages/ui.h"

namespace {

uint64_t g_fakeNow = 5000000000ull;
// Handed to launcherClockSet, so a stamp equals whatever g_fakeNow holds at that moment. Tests
// change g_fakeNow between calls to tell a fresh stamp from a kept one.
uint64_t fakeNow() { return g_fakeNow; }

// The conversions of a format in order ("%%" included), as the texts' users pass arguments.
std::vector<std::string> conversions(const char *s) {
  std::vector<std::string> out;
  for (const char *p = s; *p; p++) {
    if (*p != '%') continue;
    // Skips digits, dots and 'l' up to the conversion letter. strchr also finds the terminating
    // zero, so *q is tested before it.
    const char *q = p + 1;
    while (*q && strchr("0123456789.l", *q)) q++;
    // The letter belongs to the conversion. If the string ends first there is none, and the piece
    // stops before the terminator.
    out.emplace_back(p, (size_t)(q - p + (*q ? 1 : 0)));
    // Continuing from the conversion letter keeps the second '%' of "%%" from starting a
    // conversion of its own: "%d %%" gives "%d" and "%%". At the end of the string p steps back
    // one, so the loop's p++ lands on the terminator and not past it.
    p = *q ? q : q - 1;
  }
  return out;
}

// A zeroed Launcher without launcherInit, enough for statusSet. The clock is set for the whole
// program, so the destructor puts the default back for later tests.
struct StatusLauncher {
  Launcher *l = (Launcher *)calloc(1, sizeof(Launcher));
  StatusLauncher() { launcherClockSet(fakeNow); }
  ~StatusLauncher() {
    launcherClockSet(nullptr);
    free(l);
  }
};

}  // namespace

// The lists are compared in order, so a translation that swaps "%s" and "%d" fails even though it
// has the same conversions.
TEST(UiTexts, EnglishRowsTakeTheSameArgumentsAsTheFinnish) {
  for (int i = 0; i < UI_TEXT_COUNT; i++) {
    ASSERT_NE(uiTexts[i], nullptr) << i;
    ASSERT_NE(uiTextsEnglish[i], nullptr) << i;
    EXPECT_GT(strlen(uiTextsEnglish[i]), 0u) << i;
    EXPECT_EQ(conversions(uiTexts[i]), conversions(uiTextsEnglish[i])) << "row " << i << ": " << uiTexts[i];
  }
}

TEST(UiTexts, RowsThatOtherModulesQuoteSitAtTheirIndex) {
  struct Row {
    int index;
    const char *text;
  } rows[] = {
      {0, "Kirjasto"},
      {7, "Ei sessioita"},
      {100, "Yhdistetään…"},
      {108, "Kirjaudu %s-tunnuksellasi."},
      {123, "Täytä kaikki kentät ja rastita molemmat kohdat."},
      {129, "Väärä käyttäjätunnus tai salasana."},
      {137, "Palvelin ei vastannut oikein."},
      {155, "Puretaan Windows-tukea: %d %%"},
      {303, "Asetukset"},
      {346, "Pelihistoria tyhjennetty"},
      {471, " | muutoksia jäi tallentamatta: "},
      {478, "Päivän peli"},
      {479, "%d osuma"},
      {481, "Selainta ei voitu avata."},
      {482, "Edellinen päivitys jäi kesken. Sen keskeneräiset kansiot poistettiin."},
  };
  for (const Row &r : rows) EXPECT_STREQ(uiTexts[r.index], r.text) << r.index;
  // An index just outside either end gives an empty string, so callers need no range check of
  // their own.
  EXPECT_STREQ(uiText(-1), "");
  EXPECT_STREQ(uiText(UI_TEXT_COUNT), "");
}

TEST(StatusLine, FormatsTheRowWithItsArgumentStampsAndLogs) {
  StatusLauncher s;
  TestLogCapture log;
  g_fakeNow = 7000000000ull;
  statusSet(s.l, UI_LIBRARY_ADDED, "Doom");
  EXPECT_STREQ(s.l->status, "Lisätty kirjastoon: Doom");
  EXPECT_EQ(s.l->statusNs, 7000000000ull);
  EXPECT_TRUE(log.contains("launcher: Lisätty kirjastoon: Doom")) << log.text();

  g_fakeNow = 8000000000ull;
  statusSet(s.l, UI_NO_SESSIONS, "ignored");  // no placeholder: the argument is not shown
  EXPECT_STREQ(s.l->status, "Ei sessioita");
  EXPECT_EQ(s.l->statusNs, 8000000000ull);

  statusSet(s.l, UI_TEXT_COUNT, "x");  // outside the table: unchanged
  EXPECT_STREQ(s.l->status, "Ei sessioita");
  EXPECT_EQ(s.l->statusNs, 8000000000ull);
}

// The argument's own conversions must come out byte for byte: even "%%" stays two characters. A
// null argument counts as empty.
TEST(StatusLine, HubTextIsInsertedNotReadAsAFormat) {
  StatusLauncher s;
  statusSet(s.l, UI_JOIN_FAILED, "%s %n %d %%");
  EXPECT_STREQ(s.l->status, "Liittyminen epäonnistui: %s %n %d %%");
  statusSet(s.l, UI_LIBRARY_ADDED, nullptr);
  EXPECT_STREQ(s.l->status, "Lisätty kirjastoon: ");
}

TEST(StatusLine, ALongTextIsCutAt255BytesOnACharacterStart) {
  StatusLauncher s;
  std::string arg;
  for (int i = 0; i < 200; i++) arg += "ä";  // two bytes each
  // The row's text before the argument takes 21 bytes, which leaves 234 of the 255, or 117 whole
  // two-byte letters.
  statusSet(s.l, UI_LIBRARY_ADDED, arg.c_str());
  size_t n = strlen(s.l->status);
  EXPECT_LE(n, 255u);
  EXPECT_GE(n, 254u);
  // 0xC3 is the first byte of "ä" (C3 A4). Ending on it would mean that the second byte was cut
  // off.
  EXPECT_NE((unsigned char)s.l->status[n - 1], 0xC3) << "a character was split";
  EXPECT_EQ(std::string(s.l->status).rfind("Lisätty kirjastoon: ä", 0), 0u);
}

// The size counts the terminator: with 5, "abc" and "defgh" give "abcd". The result is the length
// written, not the length wanted as with snprintf. Both "%s" take the one argument, "%d" stays as
// it is and "%%" becomes "%".
TEST(StatusLine, FormatTextTable) {
  struct Case {
    const char *format, *arg, *want;
    size_t size;
  } cases[] = {
      {"%s ja %s", "A", "A ja A", 64},
      {"%d %%", "x", "%d %", 64},
      {"abc%s", "defgh", "abcd", 5},
      {"ää", nullptr, "ä", 4},  // 4 bytes would split the second character
      {"", "x", "", 8},
  };
  for (const Case &c : cases) {
    char out[64];
    int n = uiFormatText(out, c.size, c.format, c.arg);
    EXPECT_STREQ(out, c.want) << c.format;
    EXPECT_EQ(n, (int)strlen(c.want));
  }
}

namespace {

// Every text the manual sets in *italics* or **bold** (outside code) is one the program shows, a
// row of the UI text table, or the title of another manual page that it refers to.
TEST(UiTexts, EveryTextTheManualQuotesIsShownByTheProgram) {
  const std::string root = std::string(testSourceDir()) + "/";
  std::string list = testReadFile(root + "docs/manual/manual.list");
  std::vector<std::string> pages, titles;
  for (size_t at = 0; (at = list.find("docs/manual/", at)) != std::string::npos;) {
    // Stopping at either '\r' or '\n' keeps a carriage return out of the path.
    size_t end = list.find_first_of("\r\n", at);
    pages.push_back(list.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at += 12;
  }
  // A floor, so that a list read wrongly can't pass by leaving nothing to check.
  ASSERT_GE(pages.size(), 10u);
  for (const std::string &page : pages) {
    std::string text = testReadFile(root + page);
    ASSERT_EQ(text.compare(0, 2, "# "), 0) << page;
    titles.push_back(text.substr(2, text.find('\n') - 2));
  }
  auto known = [&](const std::string &quoted) {
    for (int i = 0; i < UI_TEXT_COUNT; i++)
      if (quoted == uiText(i)) return true;
    for (const std::string &t : titles)
      if (quoted == t) return true;
    return false;
  };
  int quotedCount = 0;
  for (const std::string &page : pages) {
    std::string text = testReadFile(root + page), plain;
    // Code spans and blocks go; a line break inside a paragraph reads as a space.
    for (size_t i = 0; i < text.size(); i++) {
      if (text[i] == '`') {
        size_t fence = text.compare(i, 3, "```") == 0 ? 3 : 1;
        size_t close = text.find(std::string(fence, '`'), i + fence);
        // i stops on the closing fence's last character, and the loop's i++ steps past it. An
        // unclosed fence drops the rest of the page.
        i = close == std::string::npos ? text.size() : close + fence - 1;
        continue;
      }
      plain += text[i] == '\n' ? ' ' : text[i];
    }
    for (size_t i = 0; i < plain.size(); i++) {
      if (plain[i] != '*') continue;
      size_t mark = plain.compare(i, 2, "**") == 0 ? 2 : 1;
      if (plain.compare(i, 3, "***") == 0) {  // a rule
        i += 2;
        continue;
      }
      size_t close = plain.find(std::string(mark, '*'), i + mark);
      if (close == std::string::npos) break;
      // A quote wrapped onto an indented line holds several spaces once joined. They shrink to one
      // before the comparison with the table.
      std::string quoted = plain.substr(i + mark, close - i - mark);
      while (quoted.find("  ") != std::string::npos) quoted.erase(quoted.find("  "), 1);
      EXPECT_TRUE(known(quoted)) << page << ": \"" << quoted << "\" is no text of the program";
      quotedCount++;
      i = close + mark - 1;
    }
  }
  EXPECT_GE(quotedCount, 15);
}

}  // namespace
