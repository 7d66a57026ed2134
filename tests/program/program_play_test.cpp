// Playing through the real program under the DOSBox stand-in: the seconds played reach the play
// history when the game ends, and a game started with "PELAA" keeps running through a sign-out.
#include <gtest/gtest.h>

#include <string>

#include "program_kit.h"

namespace {

int countOf(const std::string &text, const std::string &part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// The seconds of a game's "id:seconds:last:starts" entry in the saved state, -1 without one.
long long playedSeconds(const ProgramRoot &root, int gameId) {
  std::string state = testReadFile(root.config() + "/state.toml");
  std::string key = "\"" + std::to_string(gameId) + ":";
  size_t at = state.find(key);
  return at == std::string::npos ? -1 : atoll(state.c_str() + at + key.size());
}

}  // namespace

TEST(ProgramPlay, PlayTimeIsCountedAndASignOutLeavesTheGameRunning) {
  HubProcess hub;
  ASSERT_TRUE(hub.start());
  ProgramRoot root(hub.port);
  root.saveAccount(kDemoAccount);
  root.writeData("library/104.toml", "id = 104\ntitle = \"Kuun kaivos 2\"\nversion = \"1.0\"\n");
  root.writeData("games/104/GAME.EXE", "MZ game");
  std::string standinLog = testMakeDir("standin") + "/dosbox.log";
  SetEnvironmentVariableA("KVT_STANDIN_LOG", standinLog.c_str());
  std::string script = testMakeDir("standin") + "/script.txt";
  testWriteText(script, "run_ms 4000\nexit 0\n");  // the game ends by itself after 4 s
  SetEnvironmentVariableA("KVT_STANDIN_SCRIPT", script.c_str());
  ProgramRun run;
  ASSERT_TRUE(programStartSynced(run, root)) << root.log();
  Input in = run.input();
  ASSERT_TRUE(programOpenLibrary(in));  // the installed game selected
  ASSERT_TRUE(in.waitLabel("PELAA"));

  // Enter plays it; when it has ended by itself its seconds are saved at once.
  in.tap(VK_RETURN);
  ASSERT_TRUE(root.waitFor("the first start of the stand-in", 15000, [&] {
    return countOf(testReadFile(standinLog), "argc ") == 1;
  })) << root.log();
  ASSERT_TRUE(root.waitLog("play: DOSBox exited with status 0", 15000)) << root.log();
  ASSERT_TRUE(root.waitFor("3 played seconds of game 104", 5000, [&] { return playedSeconds(root, 104) >= 3; }))
      << testReadFile(root.config() + "/state.toml");
  EXPECT_LE(playedSeconds(root, 104), 8);
  shot("play-time-game-page");

  // Played again, then signed out from the avatar menu: the game runs on and ends by itself.
  in.tap(VK_RETURN);
  ASSERT_TRUE(root.waitFor("the second start of the stand-in", 15000, [&] {
    return countOf(testReadFile(standinLog), "argc ") == 2;
  })) << root.log();
  ASSERT_TRUE(in.clickLabel("avatar"));
  in.tap(VK_END);
  in.tap(VK_RETURN);
  ASSERT_TRUE(root.waitFor("the saved account to be removed", 5000,
                           [&] { return !testFileExists(root.config() + "/kvt-morvi/account"); }));
  shot("play-signed-out");
  EXPECT_NE(FindWindowW(L"kvt_standin_dosbox", nullptr), nullptr) << "the game still runs after the sign-out";
  EXPECT_TRUE(root.waitFor("the stand-in's second exit", 10000, [&] {
    return countOf(testReadFile(standinLog), "exit 0") == 2;
  })) << testReadFile(standinLog);
  // Its end is noticed while signed out: both plays are counted before the program closes.
  EXPECT_TRUE(root.waitFor("6 played seconds of game 104", 5000, [&] { return playedSeconds(root, 104) >= 6; }))
      << testReadFile(root.config() + "/state.toml");
  EXPECT_LE(playedSeconds(root, 104), 14);
  EXPECT_EQ(run.close(), 0);
  EXPECT_FALSE(root.logHas("crash:"));
}
