// The game page through the real program against the demo hub: a library game opened on the
// library page shows its hero and facts; it leaves and rejoins the library through the row's
// library button; a genre link opens the browse page.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_kit.h"

namespace {

// The window's client area as 0xRRGGBB pixels, read back from the screen.
struct Screen {
  int width = 0, height = 0;
  std::vector<uint32_t> px;
  bool grab(HWND window) {
    RECT rc;
    GetClientRect(window, &rc);
    width = rc.right - rc.left;
    height = rc.bottom - rc.top;
    return programGrab(window, 0, 0, width, height, &px);
  }
  uint32_t at(int x, int y) const { return px[(size_t)y * width + x]; }
  // Whether a client rectangle holds a pixel of the accent green (a link's text).
  bool accentIn(int x0, int y0, int w, int h) const {
    for (int y = y0; y < y0 + h && y < height; y++)
      for (int x = x0; x < x0 + w && x < width; x++)
        if (x >= 0 && y >= 0 && programAccent(at(x, y))) return true;
    return false;
  }
};

}  // namespace

TEST(ProgramGame, LibraryGamePageLibraryButtonAndGenreLink) {
  HubProcess hub;
  ASSERT_TRUE(hub.start());
  ProgramRoot root(hub.port);
  root.saveAccount(kDemoAccount);
  std::string data = root.data();
  root.writeData("library/105.toml", "id = 105\ntitle = \"Tähtiasema\"\n");  // listed, not installed
  ProgramRun run;
  ASSERT_TRUE(programStartSynced(run, root)) << root.log();
  Input in = run.input();
  ASSERT_TRUE(programOpenFirstLibraryGame(in));
  // The file list with its screenshots arrives, and the hero shows the first one.
  ASSERT_TRUE(root.waitFor("the files of game 105", 15000, [&] {
    return hub.saw("pelit/105") || root.logHas("files: game 105: ");
  })) << root.log();
  ASSERT_TRUE(in.waitLabel("shot"));
  shot("game-page-listed");
  ASSERT_TRUE(in.clickLabel("POISTA KIRJASTOSTA"));
  ASSERT_TRUE(root.waitLog("launcher: Poistettu kirjastosta: Tähtiasema", 5000)) << root.log();
  EXPECT_FALSE(testFileExists(data + "/library/105.toml"));
  shot("game-page-removed");
  // The removed game is no longer shown on the library page; opened again from the home search it
  // is the page's lone game, with "Lisää kirjastoon".
  ASSERT_TRUE(programSearchHome(in, "asema"));
  ASSERT_TRUE(root.waitLog("files: game 105: ", 10000)) << root.log();
  shot("game-page-reopened");
  ASSERT_TRUE(in.clickLabel("LISÄÄ KIRJASTOON"));
  ASSERT_TRUE(root.waitLog("library: added game 105 (Tähtiasema)", 5000)) << root.log();
  EXPECT_TRUE(root.logHas("launcher: Lisätty kirjastoon: Tähtiasema"));
  EXPECT_TRUE(testFileExists(data + "/library/105.toml"));
  ASSERT_TRUE(in.waitLabel("POISTA KIRJASTOSTA"));
  shot("game-page-added");
  // The facts panel's genre link "Toiminta", scrolled into view a notch at a time, opens the
  // browse page: its tab is drawn selected.
  ScreenLabel genre, tab;
  ASSERT_TRUE(in.waitLabel("SELAA", 5000, &tab));
  Screen page;
  ASSERT_TRUE(page.grab(run.window));
  uint32_t tabBefore = page.at(tab.cx(), tab.cy());
  ASSERT_TRUE(in.scrollToLabel("Toiminta", 700, 600, 6, &genre));
  // The developer, the publisher and both genres are links, drawn in the accent colour.
  std::vector<ScreenLabel> labels;
  ASSERT_TRUE(programLabels(root, run.window, &labels));
  int developerLinks = 0;
  for (const ScreenLabel &l : labels) developerLinks += l.text == "Kuukaivos Oy";
  EXPECT_EQ(developerLinks, 2) << programLabelsText(root, run.window);
  EXPECT_TRUE(LabelQuery("Strategia").find(labels, nullptr)) << programLabelsText(root, run.window);
  ASSERT_TRUE(page.grab(run.window));
  EXPECT_TRUE(page.accentIn(genre.x, genre.y, genre.w, genre.h)) << "the genre link's text";
  ASSERT_TRUE(in.clickLabel("Toiminta"));
  shot("genre-link-browse");
  Screen browse;
  EXPECT_TRUE(root.waitFor("the browse tab drawn selected", 5000, [&] {
    return browse.grab(run.window) && browse.at(tab.cx(), tab.cy()) != tabBefore;
  }));
  EXPECT_EQ(run.close(), 0) << root.log();
  EXPECT_FALSE(root.logHas("crash:"));
}
