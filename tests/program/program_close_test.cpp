// Closing the real program while a game runs under the DOSBox stand-in: the close asks first,
// "Peruuta" keeps the program and the game, "Sulje" ends both; the system's session end closes
// without asking.
#include <gtest/gtest.h>

#include <string>

#include "program_kit.h"

namespace {

const char *const kCloseTitle = "Sulje KVT Morvi";

// A run of the installed game 104 on the library page, started with Enter; the stand-in runs for a
// minute unless it is stopped.
struct GameRun {
  HubProcess hub;
  ProgramRoot *root = nullptr;
  ProgramRun run;
  std::string standinLog;
  DWORD gamePid = 0;
  ~GameRun() { delete root; }
  ::testing::AssertionResult start() {
    if (!hub.start()) return ::testing::AssertionFailure() << "the hub did not start";
    root = new ProgramRoot(hub.port);
    root->saveAccount(kDemoAccount);
    root->writeData("library/104.toml", "id = 104\ntitle = \"Kuun kaivos 2\"\nversion = \"1.0\"\n");
    root->writeData("games/104/GAME.EXE", "MZ game");
    standinLog = testMakeDir("standin") + "/dosbox.log";
    SetEnvironmentVariableA("KVT_STANDIN_LOG", standinLog.c_str());
    std::string script = testMakeDir("standin") + "/script.txt";
    testWriteText(script, "run_ms 60000\nexit 0\n");
    SetEnvironmentVariableA("KVT_STANDIN_SCRIPT", script.c_str());
    ::testing::AssertionResult shown = programStartSynced(run, *root);
    if (!shown) return shown;
    Input in = run.input();
    ::testing::AssertionResult library = programOpenLibrary(in);  // the installed game selected
    if (!library) return library;
    library = in.waitLabel("PELAA");
    if (!library) return library;
    in.tap(VK_RETURN);
    HWND game = nullptr;
    ::testing::AssertionResult started = root->waitFor("the stand-in's window", 15000, [&] {
      return (game = FindWindowW(L"kvt_standin_dosbox", nullptr)) != nullptr;
    });
    if (!started) return started;
    GetWindowThreadProcessId(game, &gamePid);
    return root->waitLog("play: ", 5000);
  }
  // Whether the game's process still runs after ms.
  bool gameRuns(int ms = 0) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, gamePid);
    if (!process) return false;
    bool running = WaitForSingleObject(process, ms) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
  }
  bool programRuns() { return WaitForSingleObject(run.pi.hProcess, 0) == WAIT_TIMEOUT; }
  // WM_CLOSE to the main window, then the question's window (null when none comes in ms).
  HWND askClose(int ms = 10000) {
    PostMessageA(run.window, WM_CLOSE, 0, 0);
    HWND box = nullptr;
    root->waitFor("the close question", ms, [&] { return (box = programWindow(run.pi.dwProcessId, kCloseTitle)) != nullptr; });
    return box;
  }
};

}  // namespace

TEST(ProgramClose, AGameRunningAsksFirstAndEachAnswerDoesWhatItSays) {
  GameRun g;
  ASSERT_TRUE(g.start()) << (g.root ? g.root->log() : "");
  // "Peruuta" (Escape): the program and the game run on.
  HWND box = g.askClose();
  ASSERT_NE(box, nullptr) << g.root->log();
  shot("close-question");
  Input answer{box};
  answer.tap(VK_ESCAPE);
  EXPECT_TRUE(g.root->waitFor("the question to close", 5000,
                              [&] { return !programWindow(g.run.pi.dwProcessId, kCloseTitle); }));
  EXPECT_TRUE(g.root->waitLog("launcher: the close was cancelled", 5000));
  EXPECT_TRUE(g.gameRuns(1000)) << "Peruuta keeps the game (a second on)";
  EXPECT_TRUE(g.programRuns());
  // Asked again, "Sulje" (Enter): the program ends and takes the game with it, said in the log.
  box = g.askClose();
  ASSERT_NE(box, nullptr) << g.root->log();
  Input yes{box};
  yes.tap(VK_RETURN);
  EXPECT_EQ(g.run.wait(20000), 0) << g.root->log();
  EXPECT_FALSE(g.gameRuns(10000)) << "the game ends with the program";
  EXPECT_TRUE(g.root->logHas("launcher: closing stops the game 104")) << g.root->log();
  EXPECT_FALSE(g.root->logHas("crash:"));
}

TEST(ProgramClose, TheSystemsSessionEndClosesWithoutAsking) {
  GameRun g;
  ASSERT_TRUE(g.start()) << (g.root ? g.root->log() : "");
  DWORD_PTR result = 0;
  ASSERT_TRUE(SendMessageTimeoutW(g.run.window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000,
                                  &result));
  EXPECT_EQ(result, (DWORD_PTR)TRUE) << "the program lets the session end";
  SendMessageTimeoutW(g.run.window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_ABORTIFHUNG, 5000, &result);
  EXPECT_EQ(g.run.wait(20000), 0) << g.root->log();
  EXPECT_FALSE(g.root->logHas("launcher: the close asks first")) << g.root->log();
  EXPECT_FALSE(g.gameRuns(10000));
}
