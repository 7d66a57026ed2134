// The downloads panel's failure texts and its report button.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "pages/downloads.h"
#include "install/install.h"
#include "launcher/launcher.h"

namespace {

// Code 4 gives way to its detail when there is one, 19 sets the detail inside its sentence, and 16
// and 22 leave it out. The percent signs in two details must come out unchanged, so a detail
// cannot serve as a format string. Numbers outside 1 to 27, such as 0, 28 and -4, get the same
// general text as 26.
TEST(DownloadsFailText, EveryCode) {
  struct Row {
    int32_t code;
    const char *detail;
    const char *text;
  };
  const Row rows[] = {
      {1, "", "Lataus peruttiin."},
      {2, "", "Sivustolla ei ole tälle pelille ladattavaa tiedostoa."},
      {3, "", "Tälle versiolle ei ole määritelty käynnistystiedostoa."},
      {4, "", "Tätä versiota ei voi ladata."},
      {4, "Versio on poistettu 100%:sti.", "Versio on poistettu 100%:sti."},
      {5, "", "Sivuston tiedostotiedot kuuluvat toiselle pelille."},
      {6, "", "Sivuston tiedoista puuttuu tiedoston tarkistuskoodi."},
      {7, "", "Latausta ei voitu aloittaa."},
      {8, "", "Palvelin ei vastannut."},
      {9, "", "Pelin kansiota ei löydy palvelimelta."},
      {10, "", "Pelin kansiota ei voitu lukea palvelimelta."},
      {11, "", "Kansion pakattua tiedostoa ei voi vielä purkaa."},
      {12, "", "Pelin kansiossa ei ole pelitiedostoa."},
      {13, "", "Tiedostoa ei löydy palvelimelta."},
      {14, "", "Ladattu tiedosto oli tyhjä."},
      {15, "", "Lataus katkesi."},
      {16, "HTTP 500", "Palvelimella oleva tiedosto ei ole sama kuin sivustolla kerrottu."},
      {17, "", "Purkamista ei voitu aloittaa."},
      {18, "", "Pakattua tiedostoa ei voitu avata. Sen muotoa ei ehkä tueta vielä."},
      {19, "DATA/%s.DAT", "Tiedostoa DATA/%s.DAT ei voitu purkaa."},
      {20, "", "Tiedostoa ei voitu tallentaa tälle koneelle."},
      {21, "", "Asennettujen tiedostojen luetteloa ei voitu tallentaa."},
      {22, "GAME.EXE", "Pelistä ei löydy käynnistettävää ohjelmaa."},
      {23, "", "Asennusohjelmaa ei voitu käynnistää."},
      {24, "", "Asennusohjelma suljettiin kesken."},
      {25, "", "Sivuston asennusvaiheiden tiedot ovat virheelliset."},
      {26, "", "Asennus epäonnistui."},
      {27, "", "Pelin tiedosto on liian suuri: yli 64 Mt:n tiedostoa ei voi vielä asentaa."},
      {0, "", "Asennus epäonnistui."},
      {28, "x", "Asennus epäonnistui."},
      {-4, "x", "Asennus epäonnistui."},
      {1000, "", "Asennus epäonnistui."},
  };
  for (const Row &r : rows) {
    char out[300];
    downloadsFailText(r.code, r.detail, out, sizeof out);
    EXPECT_STREQ(out, r.text) << r.code;
  }
  // Thirteen bytes hold the 10 of "Tiedostoa ", the 2 of one UTF-8 "Ä" and the terminator; the
  // rest of the sentence is dropped.
  char small[13];
  downloadsFailText(19, "ÄÄÄÄ", small, sizeof small);  // "Tiedostoa " and one whole "Ä"
  EXPECT_STREQ(small, "Tiedostoa Ä");
}

// A zeroed launcher with three failed jobs, two of game 7 and one of game 8. l->downloads points
// at the list inside this object and the list at its jobs array, so a copied object would free the
// same memory twice.
struct PanelLauncher {
  Launcher *l = (Launcher *)calloc(1, sizeof(Launcher));
  InstallJob *jobs[3] = {};
  DownloadList list = {};
  PanelLauncher() {
    launcherInit(l);
    for (int i = 0; i < 3; i++) {
      jobs[i] = (InstallJob *)calloc(1, sizeof(InstallJob));
      jobs[i]->id = i < 2 ? 7 : 8;
      jobs[i]->state = INSTALL_FAILED;
      jobs[i]->code = INSTALL_FILE_CHANGED;
      strcpy(jobs[i]->fileName, "PELI.ZIP");
    }
    list.jobs = jobs;
    list.count = list.capacity = 3;
    l->downloads = &list;
  }
  ~PanelLauncher() {
    for (InstallJob *j : jobs) free(j);
    // The network part lies inside the launcher's block, so it is released before the block
    // itself.
    launcherNetFree(&l->net);
    free(l);
  }
};

TEST(DownloadsReport, ButtonRefusals) {
  PanelLauncher p;
  EXPECT_EQ(downloadsReportJob(p.l, p.jobs[0]), 0);
  EXPECT_STREQ(p.l->status, "Kirjaudu sisään, niin voit ilmoittaa ongelmasta.");
  EXPECT_EQ(p.jobs[0]->reportState, 0);

  p.l->account.signedIn = 1;
  // Cleared so that the last check can show that the later refusals write no status text.
  p.l->status[0] = 0;
  for (int state : {1, 2}) {  // sending or sent: the button is disabled
    p.jobs[0]->reportState = state;
    EXPECT_EQ(downloadsReportJob(p.l, p.jobs[0]), 0);
    EXPECT_EQ(p.jobs[0]->reportState, state);
  }
  p.jobs[0]->reportState = 3;
  p.l->requests.reportDone = 1;  // another report's outcome is still to be applied
  EXPECT_EQ(downloadsReportJob(p.l, p.jobs[0]), 0);
  EXPECT_EQ(p.jobs[0]->reportState, 3);
  EXPECT_STREQ(p.l->status, "");
}

TEST(DownloadsReport, FileNamedAndOutcome) {
  PanelLauncher p;
  InstallJob *j = p.jobs[0];
  // The detail stays set for the four codes, so the code alone decides: 19 and 22 name the file in
  // the detail, 16 and 4 the downloaded package.
  strcpy(j->detail, "DATA/LEVEL1.DAT");
  const struct {
    int32_t code;
    const char *file;
  } files[] = {{19, "DATA/LEVEL1.DAT"}, {22, "DATA/LEVEL1.DAT"}, {16, "PELI.ZIP"}, {4, "PELI.ZIP"}};
  for (const auto &f : files) {
    j->code = f.code;
    EXPECT_STREQ(downloadsReportFile(j), f.file) << f.code;
  }
  p.jobs[0]->reportState = 1;
  p.jobs[1]->reportState = 0;
  p.jobs[2]->reportState = 1;  // another game
  // The outcome goes by game id and current state: a failure for game 7 moves its job at 1 to 3,
  // while the same game's job at 0 and game 8's job at 1 stay. A success, further down, takes 1 to
  // 2.
  downloadsReportOutcome(p.l, nullptr, 7, 0);
  EXPECT_EQ(p.jobs[0]->reportState, 3);
  EXPECT_EQ(p.jobs[1]->reportState, 0);
  EXPECT_EQ(p.jobs[2]->reportState, 1);
  p.jobs[0]->reportState = 1;
  downloadsReportOutcome(p.l, nullptr, 7, 1);
  EXPECT_EQ(p.jobs[0]->reportState, 2);
}

}  // namespace
