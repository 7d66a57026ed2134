// The administrator's editors through the real program against the demo hub: player counts saved
// to the hub show in the game's facts, and an own screenshot goes to the hub.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_kit.h"

namespace {

// The middle row of the first run of at least `rows` accent-green pixels down a client column
// (a filled button such as the players editor's "Tallenna"), from y0; -1 when none.
int accentRun(HWND window, int x, int y0, int y1, int rows) {
  int h = y1 - y0;
  std::vector<uint32_t> px;
  if (!programGrab(window, x, y0, 1, h, &px)) return -1;
  int start = -1;
  for (int i = 0; i < h; i++) {
    bool accent = programAccent(px[i]);
    if (accent && start < 0) start = i;
    if (!accent && start >= 0) {
      if (i - start >= rows) return y0 + (start + i) / 2;
      start = -1;
    }
  }
  return -1;
}

}  // namespace

TEST(ProgramAdmin, PlayerCountsSavedShowInTheFacts) {
  HubProcess hub;
  ASSERT_TRUE(hub.start());
  ProgramRoot root(hub.port);
  root.saveAccount("admin-token-7\n7\n0\nYlläpitäjä\n\n1\n");
  root.writeData("library/103.toml", "id = 103\ntitle = \"Ralli 1000\"\n");
  root.writeData("screenshots/103/20261226-120000-1600x1200.png", std::string("\x89PNG\r\n\x1a\n", 8) + "kuva");
  ProgramRun run;
  ASSERT_TRUE(programStartSynced(run, root)) << root.log();
  Input in = {run.window};
  programOpenFirstLibraryGame(in);
  ASSERT_TRUE(root.waitFor("the cached file list of game 103", 15000, [&] {
    return testFileExists(root.data() + "/cache/files/103.json");
  })) << root.log();
  Sleep(1000);
  // Down the page, three notches at a time, until the players editor's "Tallenna" shows.
  // Each box: focused by a click (twice, for a slow frame), its text selected and typed over.
  auto fill = [&](int x, int y, const char *text) {
    in.click(x, y);
    Sleep(400);
    in.click(x, y);
    Sleep(400);
    in.tap('A', VK_CONTROL);
    in.type(text);
    Sleep(300);
  };
  // The boxes stand one control row (32) above "Tallenna"; the page's height above them varies.
  int save = -1;
  for (int turn = 0; turn < 5 && save <= 0; turn++) {
    in.wheelDown(700, 500, 3, 200, 1500);  // frames come slower on a loaded machine
    Sleep(600);
    save = accentRun(run.window, 346, 150, 890, 14);  // left of its label
  }
  ASSERT_GT(save, 0) << "the players editor's save button";
  fill(454, save - 32, "2");
  fill(621, save - 32, "4");
  shot("admin_players_typed");
  in.click(400, save);  // "Tallenna"
  ASSERT_TRUE(root.waitLog("launcher: Tallennettu tietokantaan: Ralli 1000", 15000)) << root.log();
  shot("admin_players_saved");
  std::string seen;
  ASSERT_EQ(hubCall(hub.port, HTTP_GET, "/_control/admin", "", &seen), 200);
  EXPECT_NE(seen.find("{\\\"min\\\":2,\\\"max\\\":4}"), std::string::npos) << seen;
  // At the end of the page: the own screenshot's check box (the gallery tile's corner), then
  // "Lähetä sivustolle".
  in.wheelDown(700, 500, 10, 200, 1500);
  in.click(357, 565);
  Sleep(400);
  shot("admin_shot_selected");
  in.click(681, 700);
  ASSERT_TRUE(root.waitLog("launcher: Kuvakaappaus lähetetty: Ralli 1000", 15000)) << root.log();
  shot("admin_shot_sent");
  ASSERT_EQ(hubCall(hub.port, HTTP_GET, "/_control/admin", "", &seen), 200);
  EXPECT_NE(seen.find("\"path\": \"game/103/screenshots\""), std::string::npos) << seen;
  EXPECT_EQ(run.close(), 0);
}
