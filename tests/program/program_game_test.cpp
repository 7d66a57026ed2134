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
  // Bands of rows in (x0..x1, y0..y1) holding accent pixels: {top, bottom, leftmost x} each.
  std::vector<std::vector<int>> accentBands(int x0, int x1, int y0, int y1) const {
    std::vector<std::vector<int>> bands;
    int gap = 100;
    for (int y = y0; y < y1 && y < height; y++) {
      int left = -1;
      for (int x = x0; x < x1 && x < width; x++)
        if (programAccent(at(x, y))) {
          left = x;
          break;
        }
      if (left < 0) {
        gap++;
        continue;
      }
      if (gap > 4) bands.push_back({y, y, left});
      bands.back()[1] = y;
      if (left < bands.back()[2]) bands.back()[2] = left;
      gap = 0;
    }
    return bands;
  }
};

// The action row of a 1440 x 900 window with the side panels at 300 and 280: the game page's
// scroll area starts at x 300, is 857 wide less the 8-unit bar, its hero 0.4 of that high; the
// row is 6 below the hero and the content starts 40 right of the area (velvet2: spacing 6,
// padding 10).
const int kRowY = 64 + (int)(0.4f * 849) + 6 + 25;
const int kContentX = 340;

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
  Input in = {run.window};
  programOpenFirstLibraryGame(in);
  // The file list with its screenshots arrives, and the hero shows the first one.
  ASSERT_TRUE(root.waitFor("the files of game 105", 15000, [&] {
    return hub.saw("pelit/105") || root.logHas("files: game 105: ");
  })) << root.log();
  Sleep(2000);
  shot("game-page-listed");
  Screen before;
  ASSERT_TRUE(before.grab(run.window));
  // Two versions: the split button is 260 wide; the library button follows 12 further.
  int libraryX = kContentX + 260 + 12 + 100;
  in.click(libraryX, kRowY);
  ASSERT_TRUE(root.waitLog("launcher: Poistettu kirjastosta: Tähtiasema", 5000)) << root.log();
  EXPECT_FALSE(testFileExists(data + "/library/105.toml"));
  shot("game-page-removed");
  // The removed game is no longer shown on the library page; opened again from the home search it
  // is the page's lone game, with "Lisää kirjastoon".
  programSearchHome(in, "asema", 1000);
  ASSERT_TRUE(root.waitLog("files: game 105: ", 10000)) << root.log();
  Sleep(1500);
  shot("game-page-reopened");
  in.click(libraryX, kRowY);
  ASSERT_TRUE(root.waitLog("library: added game 105 (Tähtiasema)", 5000)) << root.log();
  EXPECT_TRUE(root.logHas("launcher: Lisätty kirjastoon: Tähtiasema"));
  EXPECT_TRUE(testFileExists(data + "/library/105.toml"));
  shot("game-page-added");
  // The facts panel at the right edge: its bands of links are the developer, the publisher and the genres.
  Screen page;
  ASSERT_TRUE(page.grab(run.window));
  const int panelLeft = 300 + 849 - 20 - 320, panelRight = 300 + 849 - 20;
  std::vector<std::vector<int>> bands = page.accentBands(panelLeft, panelRight, kRowY + 40, 900);
  for (int turn = 0; turn < 4 && bands.size() < 3; turn++) {  // sections above the facts: scroll down
    in.wheelDown(700, 600, 1, 0, 600);
    ASSERT_TRUE(page.grab(run.window));
    bands = page.accentBands(panelLeft, panelRight, 70, 900);
  }
  ASSERT_GE(bands.size(), 3u);
  int tabX = 250, tabY = 32;  // the "SELAA" tab
  uint32_t tabBefore = page.at(tabX, tabY);
  in.click(bands[2][2] + 6, (bands[2][0] + bands[2][1]) / 2);
  Sleep(800);
  shot("genre-link-browse");
  Screen browse;
  ASSERT_TRUE(browse.grab(run.window));
  EXPECT_NE(browse.at(tabX, tabY), tabBefore) << "the browse tab is selected";
  EXPECT_EQ(run.close(), 0) << root.log();
  EXPECT_FALSE(root.logHas("crash:"));
}
