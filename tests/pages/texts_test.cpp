// The UI text table and the status line.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "launcher/launcher.h"
#include "log_capture.h"
#include "pages/ui.h"

namespace {

uint64_t g_fakeNow = 5000000000ull;
uint64_t fakeNow() { return g_fakeNow; }

// The conversions of a format in order ("%%" included), as the texts' users pass arguments.
std::vector<std::string> conversions(const char *s) {
  std::vector<std::string> out;
  for (const char *p = s; *p; p++) {
    if (*p != '%') continue;
    const char *q = p + 1;
    while (*q && strchr("0123456789.l", *q)) q++;
    out.emplace_back(p, (size_t)(q - p + (*q ? 1 : 0)));
    p = *q ? q : q - 1;
  }
  return out;
}

struct StatusLauncher {
  Launcher *l = (Launcher *)calloc(1, sizeof(Launcher));
  StatusLauncher() { launcherClockSet(fakeNow); }
  ~StatusLauncher() {
    launcherClockSet(nullptr);
    free(l);
  }
};

}  // namespace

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
  };
  for (const Row &r : rows) EXPECT_STREQ(uiTexts[r.index], r.text) << r.index;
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
  statusSet(s.l, UI_LIBRARY_ADDED, arg.c_str());
  size_t n = strlen(s.l->status);
  EXPECT_LE(n, 255u);
  EXPECT_GE(n, 254u);
  EXPECT_NE((unsigned char)s.l->status[n - 1], 0xC3) << "a character was split";
  EXPECT_EQ(std::string(s.l->status).rfind("Lisätty kirjastoon: ä", 0), 0u);
}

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
