// Install button texts and progress, language names, capitalised names.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include "cards.h"
#include "catalog.h"
#include "facts.h"
#include "ui.h"

namespace {

struct Job {
  InstallJob *job = (InstallJob *)calloc(1, sizeof(InstallJob));
  ~Job() { free(job); }
};

TEST(InstallCard, StateTextsAndFractions) {
  struct Case {
    int state, wineStep;
    uint64_t done, total;
    int actions, cursor, running;
    const char *label;
    int runtimeState;  // -1: no runtime record
    float runtimeFraction;
    const char *text;
    float fraction;
  } cases[] = {
      {0, 0, 0, 0, 0, 0, 0, "", -1, 0, "Jonossa", 0.0f},
      {1, 0, 0, 0, 0, 0, 0, "", -1, 0, "Haetaan tiedostoa", 0.02f},
      {2, 0, 999, 1000, 0, 0, 0, "", -1, 0, "Ladataan\t99 %", 0.999f},
      {2, 0, 1000, 1000, 0, 0, 0, "", -1, 0, "Ladataan\t100 %", 1.0f},
      {2, 0, 1572864, 0, 0, 0, 0, "", -1, 0, "Ladataan\t1.5 MB", 0.05f},
      {3, 0, 0, 0, 0, 0, 0, "", -1, 0, "Asennetaan", 1.0f},
      {4, 2, 0, 0, 3, 1, 1, "Asennusohjelma", -1, 0, "Asennusohjelma\t2/3", 0.5f},
      {4, 2, 0, 0, 3, 1, 0, "Asennusohjelma", -1, 0, "Valmistellaan peli\xC3\xA4", 0.5f},
      {4, 0, 0, 0, 0, 0, 0, "", 1, 0.125f, "Windows-tuki\t12 %", 0.125f},
      {4, 0, 0, 0, 0, 0, 0, "", 2, 0.5f, "Windows-tuki", 0.5f},
      {4, 0, 0, 0, 0, 0, 0, "", -1, 0, "Windows-tuki", 1 / 6.0f},
      {4, 1, 0, 0, 0, 0, 0, "", -1, 0, "Valmistellaan peli\xC3\xA4", 2 / 6.0f},
      {5, 0, 0, 0, 4, 0, 0, "SETUP", -1, 0, "SETUP\t1/4", 0.25f},
      {5, 0, 0, 0, 0, 0, 0, "", -1, 0, "Asennetaan", 1.0f},
      {6, 0, 0, 0, 0, 0, 0, "", -1, 0, "Asennettu", 0.0f},
      {7, 0, 0, 0, 0, 0, 0, "", -1, 0, "Ep\xC3\xA4onnistui", 0.0f},
      {9, 0, 0, 0, 0, 0, 0, "", -1, 0, "Ep\xC3\xA4onnistui", 0.0f},
  };
  for (const Case &c : cases) {
    Job j;
    j.job->state = c.state;
    j.job->wineStep = c.wineStep;
    j.job->bytesDone = c.done;
    j.job->bytesTotal = c.total;
    j.job->actionCount = c.actions;
    j.job->actionCursor = c.cursor;
    j.job->actionRunning = c.running;
    strcpy(j.job->actionLabel, c.label);
    CardRuntime runtime = {c.runtimeState, c.runtimeFraction};
    const CardRuntime *r = c.runtimeState >= 0 ? &runtime : nullptr;
    char buffer[96];
    EXPECT_STREQ(installStateText(j.job, r, buffer), c.text) << c.state << "/" << c.wineStep;
    EXPECT_NEAR(installProgressFraction(j.job, r), c.fraction, 1e-4) << c.state << "/" << c.wineStep;
  }
}

TEST(InstallCard, LongLabelStaysInTheBuffer) {
  Job j;
  j.job->state = 5;
  j.job->actionCount = 12;
  j.job->actionCursor = 10;
  memset(j.job->actionLabel, 'x', sizeof(j.job->actionLabel) - 1);
  char buffer[96 + 8];
  memset(buffer, 'Z', sizeof(buffer));
  const char *text = installStateText(j.job, nullptr, buffer);
  EXPECT_EQ(strlen(text), 95u);
  EXPECT_EQ(buffer[96], 'Z');
}

TEST(LanguageName, Table) {
  struct Case {
    const char *code, *name;
  } cases[] = {{"fi", "suomi"},      {"FI", "suomi"},  {"en", "englanti"}, {"sv", "ruotsi"}, {"de", "saksa"},
               {"fr", "ranska"},     {"es", "espanja"}, {"it", "italia"},  {"Ru", "ven\xC3\xA4j\xC3\xA4"},
               {"pl", "puola"},      {"ja", "ja"},      {"", ""},          {"fin", "fin"}};
  for (const Case &c : cases) EXPECT_STREQ(languageName(c.code), c.name) << c.code;
  EXPECT_STREQ(languageName(nullptr), "");
}

TEST(UiCapitalize, Table) {
  struct Case {
    const char *text, *out;
  } cases[] = {
      {"strategia", "Strategia"},
      {"\xC3\xA4\xC3\xA4nipeli", "\xC3\x84\xC3\xA4nipeli"},  // two-byte small ä to capital Ä
      {"Valmis", "Valmis"},
      {"3d-peli", "3d-peli"},
      {"\xE2\x82\xAC" "uro", "\xE2\x82\xAC" "uro"},  // a three-byte letter stays
      {"a", "A"},
      {"", ""},
  };
  for (const Case &c : cases) {
    char out[64];
    uiCapitalize(c.text, out, sizeof(out));
    EXPECT_STREQ(out, c.out) << c.text;
  }
  char out[4] = "xyz";
  uiCapitalize(nullptr, out, sizeof(out));
  EXPECT_STREQ(out, "");
  uiCapitalize("\xC3\xA4\xC3\xA4", out, sizeof(out));  // cut to the buffer, never mid-letter
  EXPECT_STREQ(out, "\xC3\x84");
}

TEST(FactsPlayers, Table) {
  struct Case {
    int minValid, min, maxValid, max, singleOnly;
    const char *text;
  } cases[] = {
      {0, 0, 0, 0, 1, "1 pelaaja"},
      {0, 0, 0, 0, 0, "1\xE2\x80\x93" "2 pelaajaa"},
      {1, 2, 1, 4, 0, "2\xE2\x80\x93" "4 pelaajaa"},
      {1, 4, 1, 2, 0, "4 pelaajaa"},
      {1, 1, 1, 1, 0, "1 pelaaja"},
  };
  for (const Case &c : cases) {
    GameRecord g{};
    g.minValid = c.minValid;
    g.minPlayers = c.min;
    g.maxValid = c.maxValid;
    g.maxPlayers = c.max;
    g.singleOnly = c.singleOnly;
    char out[64];
    factsPlayersText(&g, out);
    EXPECT_STREQ(out, c.text);
  }
}

}  // namespace
