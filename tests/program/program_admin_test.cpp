// The administrator's editors through the real program against the demo hub: player counts saved
// to the hub show in the game's facts, and an own screenshot goes to the hub.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_kit.h"


TEST(ProgramAdmin, PlayerCountsSavedShowInTheFacts) {
  HubProcess hub;
  ASSERT_TRUE(hub.start());
  ProgramRoot root(hub.port);
  root.saveAccount("admin-token-7\n7\n0\nYlläpitäjä\n\n1\n");
  root.writeData("library/103.toml", "id = 103\ntitle = \"Ralli 1000\"\n");
  root.writeData("screenshots/103/20261226-120000-1600x1200.png", std::string("\x89PNG\r\n\x1a\n", 8) + "kuva");
  ProgramRun run;
  ASSERT_TRUE(programStartSynced(run, root)) << root.log();
  Input in = run.input();
  ASSERT_TRUE(programOpenFirstLibraryGame(in));
  ASSERT_TRUE(root.waitFor("the cached file list of game 103", 15000, [&] {
    return testFileExists(root.data() + "/cache/files/103.json");
  })) << root.log();
  // Down the page until the players editor's two boxes ("1-64") show whole; each is clicked, its text selected and typed over, then its "Tallenna" (the first
  // below them) sends them.
  ScreenLabel most;
  ASSERT_TRUE(in.scrollToLabel(LabelQuery("1-64", 1), 700, 500, 24, &most));
  auto fill = [&](int nth, const char *text) {
    ASSERT_TRUE(in.clickLabel(LabelQuery("1-64", nth)));
    in.tap('A', VK_CONTROL);
    in.type(text);
  };
  fill(0, "2");
  fill(1, "4");
  shot("admin_players_typed");
  ASSERT_TRUE(in.clickLabel(LabelQuery("Tallenna", RECT{0, most.y + most.h, 1440, 900})));
  ASSERT_TRUE(root.waitLog("launcher: Tallennettu tietokantaan: Ralli 1000", 15000)) << root.log();
  shot("admin_players_saved");
  std::string seen;
  ASSERT_EQ(hubCall(hub.port, HTTP_GET, "/_control/admin", "", &seen), 200);
  EXPECT_NE(seen.find("{\\\"min\\\":2,\\\"max\\\":4}"), std::string::npos) << seen;
  // At the end of the page: the own screenshot's check box (the gallery tile's corner), then
  // "Lähetä sivustolle".
  in.wheelDown(700, 500, 10, 40, 0);
  ASSERT_TRUE(in.clickLabel("select"));
  shot("admin_shot_selected");
  ASSERT_TRUE(in.clickLabel("LÄHETÄ SIVUSTOLLE"));
  ASSERT_TRUE(root.waitLog("launcher: Kuvakaappaus lähetetty: Ralli 1000", 15000)) << root.log();
  shot("admin_shot_sent");
  ASSERT_EQ(hubCall(hub.port, HTTP_GET, "/_control/admin", "", &seen), 200);
  EXPECT_NE(seen.find("\"path\": \"game/103/screenshots\""), std::string::npos) << seen;
  EXPECT_EQ(run.close(), 0);
}
