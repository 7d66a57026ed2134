// Installing through the real program against the demo hub: the download button's progress, the
// downloads panel's rows (done, failed with a report, cancelled), play under the DOSBox stand-in
// (a start file in a sub-folder, the emulator's own window) and the gear menu's removal window.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "folder_link.h"
#include "program_kit.h"

namespace {

// Opens a game's page from the home page's search (its best hit), any panel closed first; the
// hub is asked for the game's threads (only the game page asks).
::testing::AssertionResult openGame(Input &in, const HubProcess &hub, const char *query, int game) {
  in.tap(VK_ESCAPE);
  ::testing::AssertionResult opened = programSearchHome(in, query);
  if (!opened) return opened;
  std::string threads = "game/" + std::to_string(game) + "/threads";
  return in.root->waitFor("the game page of game " + std::to_string(game) + " (its threads asked from the hub)", 15000,
                          [&] { return hub.saw(threads); });
}

// Whether the hub's log holds a request for the path.
bool hubSaw(const HubProcess &hub, const std::string &path) { return hub.saw("\"" + path + "\""); }

std::string reports(const HubProcess &hub) {
  std::string out;
  hubCall(hub.port, HTTP_GET, "/_control/reports", "", &out);
  return out;
}

}  // namespace

TEST(ProgramInstall, DownloadPlayReportCancelAndRemove) {
  HubProcess hub;
  ASSERT_TRUE(hub.start());
  ProgramRoot root(hub.port);
  root.saveAccount(kDemoAccount);
  std::string standinLog = testMakeDir("standin") + "/dosbox.log";
  SetEnvironmentVariableA("KVT_STANDIN_LOG", standinLog.c_str());
  std::string script = testMakeDir("standin") + "/script.txt";
  testWriteText(script, "run_ms 4000\nexit 0\n");  // the game ends by itself
  SetEnvironmentVariableA("KVT_STANDIN_SCRIPT", script.c_str());
  ProgramRun run;
  ASSERT_TRUE(programStartSynced(run, root)) << root.log();
  Input in = run.input();
  std::string data = root.data();

  // 110 (sent slowly): the button's percentage, the panel's progress, "Valmis", then play.
  ASSERT_TRUE(openGame(in, hub, "Tunnelin", 110));
  shot("install-game-page");
  ASSERT_TRUE(in.clickLabel("LATAA"));
  ASSERT_TRUE(root.waitFor("the download of 110.zip", 10000, [&] { return hubSaw(hub, "/files/KVT/DOS/110.zip"); }))
      << root.log();
  shot("install-progress");
  ASSERT_TRUE(in.clickLabel("downloads"));
  shot("install-progress-panel");
  ASSERT_TRUE(root.waitLog("install: Tunnelin pää installed from 110.zip", 60000))
      << root.log();
  shot("install-done-panel");  // the panel stays open: "Valmis" and "Asennettu"
  EXPECT_TRUE(testFileExists(data + "/games/110/TUNNELI.DAT"));
  EXPECT_NE(testReadFile(data + "/library/110.toml").find("title = \"Tunnelin pää\""), std::string::npos);
  in.tap(VK_ESCAPE);
  shot("install-installed-page");
  ASSERT_TRUE(in.clickLabel("PELAA"));
  ASSERT_TRUE(root.waitFor("the stand-in's argv lines", 15000, [&] {
    return testFileExists(standinLog) && testReadFile(standinLog).find("argv") != std::string::npos;
  })) << root.log();
  // The emulator's own window shows its picture (red across, green down, blue in bars of 90).
  HWND dosbox = nullptr;
  EXPECT_TRUE(root.waitFor("the DOSBox stand-in's window", 10000, [&] {
    return (dosbox = FindWindowA(nullptr, "DOSBox stand-in")) && IsWindowVisible(dosbox);
  }));
  shot("install-playing");
  if (dosbox) {
    // Painted: the picture's corner holds its colours once the stand-in has drawn.
    std::vector<uint32_t> px;
    auto at = [&](int x, int y) { return px[(size_t)y * 720 + x]; };
    EXPECT_TRUE(root.waitFor("the stand-in's picture", 5000, [&] {
      return programGrab(dosbox, 0, 0, 720, 480, &px) && px.size() == 720u * 480u && (at(675, 420) & 255) > 150;
    }));
    ASSERT_EQ(px.size(), 720u * 480u);
    for (int x : {45, 135, 405, 675})
      for (int y : {60, 240, 420}) {
        uint32_t p = at(x, y);
        EXPECT_NEAR((int)(p >> 16), x * 255 / 719, 3) << x << "," << y;
        EXPECT_NEAR((int)((p >> 8) & 255), y * 255 / 479, 3) << x << "," << y;
        EXPECT_NEAR((int)(p & 255), (x / 90) & 1 ? 200 : 40, 3) << x << "," << y;
      }
  }
  std::string started = testReadFile(standinLog);
  EXPECT_NE(started.find("games\\110"), std::string::npos) << started;
  // The start file in an 8.3 sub-folder: C: is the game folder and the shell changes into it.
  EXPECT_NE(started.find("line mount c .\n"), std::string::npos) << started;
  EXPECT_NE(started.find("line cd PELI\nline TUNNELI.EXE -nopea\nresolved "), std::string::npos) << started;
  EXPECT_NE(started.find("games\\110\\PELI\\TUNNELI.EXE\nline exit\n"), std::string::npos) << started;
  EXPECT_NE(started.find("window own 720 480"), std::string::npos) << started;
  // The frame's play end stops the session once the stand-in has exited.
  ASSERT_TRUE(root.waitLog("play: DOSBox exited with status 0", 15000)) << root.log();

  // 107: missing on the server, installed from the mirror.
  ASSERT_TRUE(openGame(in, hub, "Kuukiit", 107));
  ASSERT_TRUE(in.clickLabel("LATAA"));
  ASSERT_TRUE(root.waitLog("installed from 107.zip", 30000)) << root.log();
  EXPECT_TRUE(root.logHas("file-missing, trying the mirror"));
  EXPECT_TRUE(hubSaw(hub, "/mirror/KVT/DOS/107.zip"));

  // 109: the file list's digest differs; the report reaches the hub.
  ASSERT_TRUE(openGame(in, hub, "Avaruussota", 109));
  ASSERT_TRUE(in.clickLabel("LATAA"));
  ASSERT_TRUE(root.waitLog("install: Avaruussota: file-changed", 30000)) << root.log();
  ASSERT_TRUE(in.clickLabel("downloads"));
  shot("install-bad-checksum");
  ASSERT_TRUE(in.clickLabel("report"));  // the failed row's report button
  ASSERT_TRUE(root.waitFor("the hub's report of game 109", 10000, [&] {
    return reports(hub).find("\"game_id\": 109") != std::string::npos;
  })) << reports(hub);
  EXPECT_NE(reports(hub).find("file-changed"), std::string::npos);
  shot("install-reported");
  in.tap(VK_ESCAPE);

  // 102, paced: "Peruuta" in the panel during the download.
  std::string pace = "{\"path\": \"/files/KVT/DOS/102.zip\", \"chunk\": 128, \"pause\": 0.3}";
  ASSERT_EQ(hubCall(hub.port, HTTP_POST, "/_files/pace", pace, nullptr), 200);
  ASSERT_TRUE(openGame(in, hub, "Saariston", 102));
  ASSERT_TRUE(in.clickLabel("LATAA"));
  ASSERT_TRUE(root.waitFor("the download of 102.zip", 10000, [&] { return hubSaw(hub, "/files/KVT/DOS/102.zip"); }))
      << root.log();
  ASSERT_TRUE(in.clickLabel("downloads"));
  shot("install-cancel-before");
  ASSERT_TRUE(in.clickLabel("Peruuta"));  // the running row's
  ASSERT_TRUE(root.waitLog("install: Saariston seikkailu: cancelled", 10000)) << root.log();
  shot("install-cancelled");
  EXPECT_FALSE(testFileExists(data + "/games/102/GAME.EXE"));
  in.tap(VK_ESCAPE);

  // Gear -> "Poista asennus" on the installed game opens the removal window.
  ASSERT_TRUE(openGame(in, hub, "Tunnelin", 110));
  ASSERT_TRUE(in.clickLabel("gear"));
  shot("install-gear-menu");
  in.tap(VK_END);  // "Poista asennus", the menu's last row
  in.tap(VK_RETURN);
  HWND removal = nullptr;
  EXPECT_TRUE(root.waitFor("the removal dialog", 10000,
                           [&] { return (removal = FindWindowW(nullptr, L"Poista Tunnelin pää")) != nullptr; }));
  shot("install-remove-window");
  // With a file link in the game folder that leads out of it (a unix link under Wine, which looks
  // like a plain file), "Poista asennus" deletes nothing, says so, and the game stays installed.
  std::string aside = testMakeDir("aside") + "/KEEP.SAV";
  testWriteText(aside, "not the game's");
  std::string link = data + "/games/110/LINKED.SAV";
  if (removal && !unixPath(data).empty() && makeFileLink(link, aside)) {
    Input dialog{removal, &root};
    ASSERT_TRUE(dialog.clickLabel("Poista asennus"));
    EXPECT_TRUE(root.waitLog("launcher: Poistaminen epäonnistui: Tunnelin pää", 10000)) << root.log();
    EXPECT_TRUE(root.logHas("LINKED.SAV leads outside")) << root.log();
    shot("install-remove-refused");
    EXPECT_EQ(testReadFile(aside), "not the game's");
    EXPECT_TRUE(testFileExists(data + "/games/110/PELI/TUNNELI.EXE"));
    EXPECT_FALSE(testFileExists(data + "/library/110.incomplete"));
    dropFolderLink(link);  // Wine cannot remove a unix link through the file calls
  } else if (removal) {
    PostMessageA(removal, WM_CLOSE, 0, 0);
  }
  EXPECT_EQ(run.close(), 0);
  // The start went into the play history ("Viimeksi pelattu"), kept with the state.
  std::string state = testReadFile(root.config() + "/state.toml");
  EXPECT_NE(state.find("\"110:"), std::string::npos) << state;
}

// The fixture pack's table beside the endpoints, and each source's address.
void addRuntimeTable(const HubProcess &hub, ProgramRoot &root) {
  std::string table;
  ASSERT_EQ(hubCall(hub.port, HTTP_GET, "/_runtime/table", "", &table), 200);
  testWriteText(root.root + "/bin/runtime-table.json", table);
  for (size_t at = 0; (at = table.find("\"name\": \"", at)) != std::string::npos;) {
    at += 9;
    std::string name = table.substr(at, table.find('"', at) - at);
    root.addEndpoints("runtime." + name + " = \"" + root.hub() + "/runtime/" + name + "\"\n");
  }
}

// A Windows fixture game (its archive holds the stand-in game): "Lataa" waits for the Windows
// support while the pack is made from the hub's fixture sources (the first one sent slowly), the
// panel shows the pack's line, the install ends and "PELAA" starts the game natively; its end is
// noticed.
TEST(ProgramInstall, AWindowsGameWaitsForItsSupportInstallsAndPlays) {
  SetEnvironmentVariableA("KVT_HUB_STANDINS", (std::string(testRootDir()) + "/../tests/standins").c_str());
  HubProcess hub;
  bool started = hub.start();
  SetEnvironmentVariableA("KVT_HUB_STANDINS", nullptr);
  ASSERT_TRUE(started);
  ProgramRoot root(hub.port);
  root.saveAccount(kDemoAccount);
  ASSERT_NO_FATAL_FAILURE(addRuntimeTable(hub, root));
  std::string pace = "{\"path\": \"/runtime/font-fixture.sf2\", \"chunk\": 200, \"pause\": 0.4}";
  ASSERT_EQ(hubCall(hub.port, HTTP_POST, "/_files/pace", pace, nullptr), 200);
  std::string standinLog = testMakeDir("standin") + "/wingame.log";
  SetEnvironmentVariableA("KVT_STANDIN_LOG", standinLog.c_str());
  ProgramRun run;
  ASSERT_TRUE(programStartSynced(run, root)) << root.log();
  Input in = run.input();

  ASSERT_TRUE(openGame(in, hub, "Linnan", 201));
  ASSERT_TRUE(in.clickLabel("LATAA"));
  ASSERT_TRUE(root.waitLog("install: Linnan puolustus: a Windows game with 0 action(s)", 30000)) << root.log();
  ASSERT_TRUE(root.waitLog("wine: downloading " + root.hub() + "/runtime/otvdm-fixture.zip", 10000)) << root.log();
  shot("windows-support-wait");  // the button: "Windows-tuki" with its percentage
  ASSERT_TRUE(in.clickLabel("downloads"));
  shot("windows-support-panel");  // the row: "pack  0 / 0 MB"
  ASSERT_TRUE(root.waitLog("install: Linnan puolustus installed from 201.zip", 60000)) << root.log();
  EXPECT_TRUE(root.logHas("wine: the runtime parts are ready in "));
  EXPECT_TRUE(testFileExists(root.data() + "/runtime/pack/dx81/d3drm.dll"));
  in.tap(VK_ESCAPE);
  shot("windows-installed-page");
  ASSERT_TRUE(in.clickLabel("PELAA"));
  ASSERT_TRUE(root.waitFor("the stand-in's 640x400 window", 15000, [&] {
    return testReadFile(standinLog).find("wingame window 640 400") != std::string::npos;
  })) << root.log();
  std::string argv = testReadFile(standinLog);
  EXPECT_NE(argv.find("wingame argv 0 "), std::string::npos) << argv;
  EXPECT_NE(argv.find("games\\201\\game.exe"), std::string::npos) << argv;
  EXPECT_TRUE(root.logHas("play: the Windows game runs as process "));
  shot("windows-playing");
  HWND game = FindWindowA(nullptr, "Windows game stand-in");
  ASSERT_TRUE(game);
  PostMessageA(game, WM_CLOSE, 0, 0);
  EXPECT_TRUE(root.waitLog("play: every program of the game has ended", 15000)) << root.log();
  SetEnvironmentVariableA("KVT_STANDIN_LOG", nullptr);
  EXPECT_EQ(run.close(), 0);
}

// The 16-bit fixture game starts through the pack's otvdm, the built stand-in the hub put into
// the pack (not placeholder bytes), which opens its window with the game's path.
TEST(ProgramInstall, ASixteenBitGameRunsThroughThePacksOtvdm) {
  SetEnvironmentVariableA("KVT_HUB_STANDINS", (std::string(testRootDir()) + "/../tests/standins").c_str());
  HubProcess hub;
  bool started = hub.start();
  SetEnvironmentVariableA("KVT_HUB_STANDINS", nullptr);
  ASSERT_TRUE(started);
  ProgramRoot root(hub.port);
  root.saveAccount(kDemoAccount);
  ASSERT_NO_FATAL_FAILURE(addRuntimeTable(hub, root));
  std::string standinLog = testMakeDir("standin") + "/otvdm.log";
  SetEnvironmentVariableA("KVT_STANDIN_LOG", standinLog.c_str());
  ProgramRun run;
  ASSERT_TRUE(programStartSynced(run, root)) << root.log();
  Input in = run.input();
  ASSERT_TRUE(openGame(in, hub, "Avaruusrahti", 202));
  ASSERT_TRUE(in.clickLabel("LATAA"));
  ASSERT_TRUE(root.waitLog("install: Avaruusrahti installed from 202.zip", 60000)) << root.log();
  std::string otvdm = testReadFile(root.data() + "/runtime/pack/otvdm/otvdm-v0.9.0/otvdm.exe");
  EXPECT_EQ(otvdm, testReadFile(std::string(testRootDir()) + "/../tests/standins/otvdm.exe"));
  in.tap(VK_ESCAPE);
  ASSERT_TRUE(in.clickLabel("PELAA"));
  ASSERT_TRUE(root.waitFor("the otvdm stand-in's window", 15000, [&] {
    return testReadFile(standinLog).find("otvdm window 640 400") != std::string::npos;
  })) << testReadFile(standinLog) << root.log();
  std::string lines = testReadFile(standinLog);
  EXPECT_NE(lines.find("otvdm ne "), std::string::npos) << lines;
  EXPECT_NE(lines.find("games\\202\\game.exe"), std::string::npos) << lines;
  shot("sixteen-bit-playing");
  EXPECT_FALSE(root.logHas("before it showed a window")) << root.log();
  HWND game = FindWindowA(nullptr, "Windows game stand-in");
  ASSERT_TRUE(game);
  PostMessageA(game, WM_CLOSE, 0, 0);
  EXPECT_TRUE(root.waitLog("play: every program of the game has ended", 15000)) << root.log();
  SetEnvironmentVariableA("KVT_STANDIN_LOG", nullptr);
  EXPECT_EQ(run.close(), 0);
}
