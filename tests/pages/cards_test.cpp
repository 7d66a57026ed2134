// Install button texts and progress, language names, capitalised names.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "pages/cards.h"
#include "pages/downloads.h"
#include "install/wine.h"
#include "install/wine_setup.h"
#include "catalog_builder.h"
#include "launcher/endpoints.h"
#include "launcher/launcher.h"
#include "launcher/catalog.h"
#include "pages/facts.h"
#include "pages/ui.h"

namespace {

// A zeroed job on the heap, so a test sets only the fields it needs. The destructor frees the
// pointer, so a Job is handed on by its job pointer and not copied.
struct Job {
  InstallJob *job = (InstallJob *)calloc(1, sizeof(InstallJob));
  ~Job() { free(job); }
};

TEST(InstallCard, StateTextsAndFractions) {
  struct Case {
    // Without a runtime record, state 4 fills the bar by step as (wineStep + 1) / 6, so step 2
    // gives 0.5.
    int state, wineStep;
    // With a total of 0 no percentage can be given: 1572864 bytes show as "1.5 MB" and the bar
    // stays at 0.05.
    uint64_t done, total;
    // The cursor counts from 0, so cursor 1 of 3 reads "2/3". In state 4 the action's label shows
    // only while running is set.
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
    // A null record is a case of its own, apart from a record with fraction 0.
    const CardRuntime *r = c.runtimeState >= 0 ? &runtime : nullptr;
    char buffer[96];
    EXPECT_STREQ(installStateText(j.job, r, buffer), c.text) << c.state << "/" << c.wineStep;
    EXPECT_NEAR(installProgressFraction(j.job, r), c.fraction, 1e-4) << c.state << "/" << c.wineStep;
  }
}

// A job waiting for the pack while it downloads: the pack's own fraction on the button and its
// megabytes on the panel row's second line; otherwise the file name.
TEST(InstallCard, RuntimePackProgressOfAWaitingJob) {
  // The two sources make a pack of 3 + 1 = 4 MB, the total that the rows below divide by.
  static const WineSource sources[] = {{"a.zip", "", 3 << 20, ""}, {"b.cab", "", 1 << 20, ""}};
  static const WinePackFile files[] = {{"a/x.dll", 0, "", "x.dll", ""}, {"b/y.dll", 1, "", "y.dll", ""}};
  WineTable table = {sources, 2, files, 2, "kvt-test-pack", -1};
  WineRuntime *rt = (WineRuntime *)calloc(1, sizeof(WineRuntime));
  ASSERT_TRUE(wineTableSet(rt, &table));
  Job j;
  j.job->state = INSTALL_WINDOWS;
  j.job->wineStep = WINE_STEP_RUNTIME;
  j.job->runtime = rt;
  strcpy(j.job->fileName, "201.zip");
  struct Case {
    int state;
    // Finished sources and the current one add up: 3 MB + 0.5 MB of 4 gives 0.875, shown as "87 %"
    // on the button, while the panel's line rounds 3.5 up to "4 / 4 MB". Outside the download
    // state the bytes are ignored and the file name returns.
    uint64_t have, done;
    const char *line, *text;
    float fraction;
  } cases[] = {
      {RUNTIME_DOWNLOAD, 0, 1 << 20, "pack  1 / 4 MB", "Windows-tuki\t25 %", 0.25f},
      {RUNTIME_DOWNLOAD, 3 << 20, 1 << 19, "pack  4 / 4 MB", "Windows-tuki\t87 %", 0.875f},
      {RUNTIME_MAKE, 4 << 20, 0, "201.zip", "Windows-tuki", 0.0f},
      {RUNTIME_IDLE, 0, 0, "201.zip", "Windows-tuki", 0.0f},
  };
  for (const Case &c : cases) {
    rt->state = c.state;
    rt->part = WINE_PART_PACK;
    rt->bytesHave = c.have;
    rt->bytesDone = c.done;
    char line[128], buffer[96];
    downloadsSecondLine(j.job, line, sizeof line);
    EXPECT_STREQ(line, c.line) << c.state;
    CardRuntime card;
    // The result is null or a usable record, with card as its storage, so card has to live as long
    // as r is used.
    const CardRuntime *r = cardRuntimeOf(j.job, &card);
    ASSERT_TRUE(r);
    EXPECT_STREQ(installStateText(j.job, r, buffer), c.text) << c.state;
    EXPECT_NEAR(installProgressFraction(j.job, r), c.fraction, 1e-4) << c.state;
  }
  // A job without a runtime yields no record. The runtime is freed separately below, as Job frees
  // only the job itself.
  j.job->runtime = nullptr;
  CardRuntime card;
  EXPECT_EQ(cardRuntimeOf(j.job, &card), nullptr);
  free(rt);
}

TEST(InstallCard, LongLabelStaysInTheBuffer) {
  Job j;
  j.job->state = 5;
  j.job->actionCount = 12;
  j.job->actionCursor = 10;
  // The last byte stays 0 from calloc and ends the string.
  memset(j.job->actionLabel, 'x', sizeof(j.job->actionLabel) - 1);
  // installStateText is given no size and must keep to 96 bytes: 95 characters and the terminator.
  // The 8 extra bytes are a guard, and the first of them must still be 'Z'.
  char buffer[96 + 8];
  memset(buffer, 'Z', sizeof(buffer));
  const char *text = installStateText(j.job, nullptr, buffer);
  EXPECT_EQ(strlen(text), 95u);
  EXPECT_EQ(buffer[96], 'Z');
}

// Codes match in either case but only as a whole, so "fin" is not taken for "fi". An unknown code
// comes back as it is, and null gives an empty string.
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
  // Filled beforehand, so the null input is seen to write an empty string. With 4 bytes, one
  // two-byte letter and the terminator fit, but a second letter would need 5.
  char out[4] = "xyz";
  uiCapitalize(nullptr, out, sizeof(out));
  EXPECT_STREQ(out, "");
  uiCapitalize("\xC3\xA4\xC3\xA4", out, sizeof(out));  // cut to the buffer, never mid-letter
  EXPECT_STREQ(out, "\xC3\x84");
}

// Without valid limits singleOnly decides between one player and one to two. A maximum below the
// minimum is dropped, so 4 and 2 give "4 pelaajaa", and equal limits give a single number.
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

TEST(InstallUrls, FolderAndMirror) {
  const Endpoints *e = endpointsGet();
  // The expected addresses are built from the endpoints in force, so the rows hold whichever
  // servers are set.
  std::string server = e->fileServer, mirror = e->fileMirror;
  struct Case {
    std::string url;
    int prefer;
    std::string first, second;
  } cases[] = {
      {server + "DOS/101", 0, server + "DOS/101/", mirror + "DOS/101/"},
      {server + "DOS/101", 1, mirror + "DOS/101/", server + "DOS/101/"},
      {server + "DOS/101/", 0, server + "DOS/101/", mirror + "DOS/101/"},  // no second slash
      {"https://muu.example/pelit/7", 1, "https://muu.example/pelit/7/", ""},
      {"https://muu.example/pelit/7", 0, "https://muu.example/pelit/7/", ""},
  };
  for (const Case &c : cases) {
    char folder[400], other[400];
    installUrls(c.url.c_str(), c.prefer, folder, other);
    EXPECT_EQ(std::string(folder), c.first) << c.url << " " << c.prefer;
    EXPECT_EQ(std::string(other), c.second) << c.url << " " << c.prefer;
  }
  char folder[400], other[400];
  // The address, its closing slash and the terminator do not fit in 400 bytes. Both results are
  // emptied rather than cut, since a cut address would point elsewhere.
  installUrls((server + std::string(390, 'a')).c_str(), 0, folder, other);  // too long: nothing
  EXPECT_STREQ(folder, "");
  EXPECT_STREQ(other, "");
}

// The order holds library positions. The installed ones come first as BETA, ZORRO, Ä (4, 0, 1),
// then the two equal ALFA titles in their old order (2, 3). Gamma is in the catalogue but not in
// the library, so it is absent.
TEST(LibraryTitleOrder, InstalledFirstThenListedByUpperCasedTitle) {
  CatalogBuilder b;
  b.game(1, "zorro");        // 0 installed
  b.game(2, "\xC3\xA4ijä");  // 1 installed: Ä sorts after Z bytewise
  b.game(3, "Alfa");         // 2 listed only
  b.game(4, "ALFA");         // 3 listed only: equal upper-cased title keeps catalogue order
  b.game(5, "Beta");         // 4 installed
  b.game(6, "Gamma");        // 5 not in the library
  Launcher *l = (Launcher *)calloc(1, sizeof(Launcher));
  l->catalog = *b.live();
  int installed[5] = {1, 1, 0, 0, 1};
  for (int i = 0; i < 5; i++) {
    LibraryEntry entry{};
    entry.id = i + 1;
    // A folder is what makes an entry installed; the others stay merely listed.
    if (installed[i]) strcpy(entry.folder, "C:/pelit/x");
    ASSERT_EQ(libraryStoreEntry(&l->library, &entry), 1);
  }
  int32_t order[8];
  // The launcher borrows this stack array, which has room for more than the five entries.
  l->page.titleOrder = order;
  l->page.titleOrderCapacity = 8;
  libraryTitleOrder(l, 1);
  // Only the result after both calls is compared, so the order must also hold after the call with
  // 0.
  libraryTitleOrder(l, 0);
  EXPECT_EQ(std::vector<int32_t>(order, order + l->page.titleOrderCount), (std::vector<int32_t>{4, 0, 1, 2, 3}));
  // The array is not the launcher's to keep, so it is detached before the teardown.
  l->page.titleOrder = nullptr;
  libraryFree(&l->library);
  free(l);
}

}  // namespace
