// The administrator's editors through the real program against the demo hub: player counts saved
// to the hub show in the game's facts, and an own screenshot goes to the hub.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "program_kit.h"

namespace {

void wheel(Input &in, int x, int y, int notches) {
  in.front();
  POINT p = {x, y};
  ClientToScreen(in.window, &p);
  SetCursorPos(p.x, p.y);
  Sleep(100);
  for (int i = 0; i < notches; i++) {
    INPUT w = {};
    w.type = INPUT_MOUSE;
    w.mi.dwFlags = MOUSEEVENTF_WHEEL;
    w.mi.mouseData = (DWORD)-WHEEL_DELTA;
    SendInput(1, &w, sizeof w);
    Sleep(120);
  }
  Sleep(600);
}

}  // namespace

TEST(ProgramAdmin, PlayerCountsSavedShowInTheFacts) {
  DemoHub hub;
  ASSERT_TRUE(hub.start());
  ProgramRoot root(hub.port);
  CreateDirectoryA(root.config().c_str(), nullptr);
  CreateDirectoryA((root.config() + "/kvt-morvi").c_str(), nullptr);
  testWriteText(root.config() + "/kvt-morvi/account", "admin-token-7\n7\n0\nYlläpitäjä\n\n1\n");
  std::string data = root.localAppData + "/kvt-morvi";
  for (const char *dir : {"", "/library"}) CreateDirectoryA((data + dir).c_str(), nullptr);
  testWriteText(data + "/library/103.toml", "id = 103\ntitle = \"Ralli 1000\"\n");
  for (const char *dir : {"/screenshots", "/screenshots/103"}) CreateDirectoryA((data + dir).c_str(), nullptr);
  testWriteText(data + "/screenshots/103/20261226-120000-1600x1200.png", std::string("\x89PNG\r\n\x1a\n", 8) + "kuva");
  ProgramRun run;
  ASSERT_TRUE(run.start(root));
  ASSERT_TRUE(run.waitWindow()) << root.log();
  ASSERT_TRUE(waitFor([&] { return root.logHas("catalog: 14 games from 127.0.0.1"); }, 30000)) << root.log();
  Input in = {run.window};
  in.tap('3', VK_CONTROL);
  in.front();
  POINT p = {150, 400};
  ClientToScreen(run.window, &p);
  SetCursorPos(p.x, p.y);
  Sleep(200);
  in.tap(VK_RIGHT);
  ASSERT_TRUE(waitFor([&] { return testFileExists(data + "/cache/files/103.json"); }, 15000)) << root.log();
  Sleep(1000);
  // Three notches down the player-count boxes and "Tallenna" stand at these points.
  wheel(in, 700, 500, 3);
  in.click(454, 644);
  in.tap('A', VK_CONTROL);
  in.type("2");
  in.click(621, 644);
  in.tap('A', VK_CONTROL);
  in.type("4");
  shot("admin_players_typed");
  in.click(400, 675);
  ASSERT_TRUE(waitFor([&] { return root.logHas("launcher: Tallennettu tietokantaan: Ralli 1000"); }, 15000)) << root.log();
  shot("admin_players_saved");
  std::string seen;
  ASSERT_EQ(hubCall(hub.port, HTTP_GET, "/_control/admin", "", &seen), 200);
  EXPECT_NE(seen.find("{\\\"min\\\":2,\\\"max\\\":4}"), std::string::npos) << seen;
  // At the end of the page: the own screenshot's check box, then "Lähetä sivustolle".
  wheel(in, 700, 500, 10);
  in.click(355, 537);
  shot("admin_shot_selected");
  in.click(681, 700);
  ASSERT_TRUE(waitFor([&] { return root.logHas("launcher: Kuvakaappaus lähetetty: Ralli 1000"); }, 15000)) << root.log();
  shot("admin_shot_sent");
  ASSERT_EQ(hubCall(hub.port, HTTP_GET, "/_control/admin", "", &seen), 200);
  EXPECT_NE(seen.find("\"path\": \"game/103/screenshots\""), std::string::npos) << seen;
  EXPECT_EQ(run.close(), 0);
}
