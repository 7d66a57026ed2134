// DOS games installed from the demo hub and run under the stand-in emulator through the real
// start paths: the command line it receives, the captured picture and sound, screenshots, the
// game window, and setup programs through the installer's hooks.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/http_winhttp.h"
#include "app/png.h"
#include "app/window_mgr.h"
#include "core/boottrace.h"
#include "launcher/catalog.h"
#include "core/platform_win32.h"
#include "launcher/endpoints.h"
#include "runner/game_start.h"
#include "runner/game_window.h"
#include "install/install.h"
#include "launcher/launcher.h"
#include "launcher/files_list.h"
#include "launcher/library.h"
#include "launcher/prefs.h"
#include "demo_hub.h"
#include "log_capture.h"
#include "runner/play.h"
#include "runner/play_capture.h"
#include "runner/overlay.h"
#include "runner/play_hooks.h"
#include "runner_hooks.h"
#include "runner/screenshot.h"
#include "runner/start_plan.h"
#include "testkit.h"
#include "wait.h"
#include "ui/context.h"

namespace {

// The hub's base address, set once for the suite and used to build the download addresses.
std::string g_hub;

// Turns forward slashes into backslashes, because the expected command lines are compared as text.
std::string back(std::string s) {
  for (char &c : s)
    if (c == '/') c = '\\';
  return s;
}

// Splits a log at newlines. A last line without a newline is kept, and a newline at the end adds
// no empty line: "a\nb\n" gives two entries.
std::vector<std::string> logLines(const std::string &path) {
  std::vector<std::string> out;
  std::string text = testReadFile(path);
  size_t p = 0;
  while (p < text.size()) {
    size_t e = text.find('\n', p);
    if (e == std::string::npos) e = text.size();
    out.push_back(text.substr(p, e - p));
    p = e + 1;
  }
  return out;
}

// Keeps the lines that start with the prefix and cuts it off: with "key ", the line "key down 38
// 72 1" becomes "down 38 72 1". Searching backwards from 0 can match at the start only.
std::vector<std::string> prefixed(const std::vector<std::string> &lines, const std::string &prefix) {
  std::vector<std::string> out;
  for (const auto &l : lines)
    if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
  return out;
}

// Reads a side from the PNG header: after 8 signature bytes, a 4-byte length and a 4-byte chunk
// type, the width is at byte 16 and the height at 20, both big-endian. Pass 0 for the width and 1
// for the height. Files shorter than 24 bytes give -1.
int pngSide(const std::string &path, int which) {
  std::string b = testReadFile(path);
  if (b.size() < 24) return -1;
  const unsigned char *u = (const unsigned char *)b.data() + 16 + 4 * which;
  return (u[0] << 24) | (u[1] << 16) | (u[2] << 8) | u[3];
}

// Names only, in the order the system returns them. Entries starting with a dot are skipped, which
// covers "." and "..", and a folder that cannot be opened gives an empty list.
std::vector<std::string> listDir(const std::string &dir) {
  std::vector<std::string> out;
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA((dir + "/*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return out;
  do {
    if (d.cFileName[0] != '.') out.push_back(d.cFileName);
  } while (FindNextFileA(h, &d));
  FindClose(h);
  return out;
}

// The stand-in's pattern at a frame pixel (row 8 and below).
void patternAt(int x, int y, int rgb[3]) {
  // Red rises across the width, green down the height, and blue alternates in columns of 90. At x
  // = 100 red is 100 x 255 / 719 = 35, and blue is 200, as 100 / 90 is the odd column 1.
  rgb[0] = x * 255 / 719;
  rgb[1] = y * 255 / 479;
  rgb[2] = (x / 90) & 1 ? 200 : 40;
}

class RunnerHub : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(demoHubFileEndpoints(&g_hub)) << "the demo hub is started by tests/support/with_hub.sh";
  }

  // The order matters: the folders and environment come first, then the launcher, then the play
  // hooks, since these make l_->play, which the last lines use.
  void SetUp() override {
    data_ = testMakeDir("data");
    CreateDirectoryA((data_ + "/library").c_str(), NULL);
    CreateDirectoryA((data_ + "/cache").c_str(), NULL);
    standinLog_ = data_ + "/standin.log";
    script_ = data_ + "/standin.txt";
    // A started process inherits the environment, so these have to be set before a game starts.
    // TearDown removes them again.
    SetEnvironmentVariableA("KVT_STANDIN_LOG", standinLog_.c_str());
    SetEnvironmentVariableA("KVT_STANDIN_SCRIPT", script_.c_str());
    testWriteText(script_, "");
    l_ = new Launcher();
    launcherInit(l_);
    snprintf(l_->library.dataDir, sizeof l_->library.dataDir, "%s", data_.c_str());
    snprintf(l_->sync.cacheFolder, sizeof l_->sync.cacheFolder, "%s/cache", data_.c_str());
    l_->prefs.values.shotBinding = 69;  // F12
    PlayHooks *hooks = runnerPlayHooks(l_);
    ASSERT_TRUE(hooks);
    ASSERT_TRUE(installDownloadsOpen(l_, hooks));
    // The callback has no captures and finds the fixture through this pointer.
    l_->play->hooks.user = this;
    // Records each start. A shared start also opens the game window, while a game in its own
    // window needs none.
    l_->play->hooks.gameStarted = [](void *u, int32_t id, int32_t share, int32_t) {
      RunnerHub *self = (RunnerHub *)u;
      self->started_.push_back(id);
      if (share) gameWindowOpen(self->l_, "Testipeli");
    };
  }
  // Installs stop first and the play record closes next, both while the launcher is intact. The
  // App is deleted last because the launcher points at it.
  void TearDown() override {
    installLauncherStop(l_);
    playRecordClose(l_);
    libraryFree(&l_->library);
    if (l_->app) appCloseAll(l_->app);
    launcherNetFree(&l_->net);
    delete l_;
    delete app_;
    SetEnvironmentVariableA("KVT_STANDIN_LOG", NULL);
    SetEnvironmentVariableA("KVT_STANDIN_SCRIPT", NULL);
  }

  // A main window so that the game window can open (software path).
  void openApp() {
    // An assertion inside a helper leaves the helper only, so the test goes on and must check its
    // own windows.
    app_ = new App();
    Context *main = contextOpenWindow("runner main", 400, 300);
    ASSERT_TRUE(main);
    app_->slots[0] = main;
    app_->count = 1;
    l_->app = app_;
    l_->main = main;
  }

  // The overlay's game window: 1,000 x 700, F11 as the overlay key, the roster from `roster`.
  PlatformWindow *overlayWindow(int (*roster)(void *, PlayRoster *)) {
    // Gives null when the game window did not open, which callers have to assert before using it.
    openApp();
    gameWindowOpen(l_, "Verkkopeli");
    PlayState *p = l_->play;
    if (!p->gameWindow) return nullptr;
    PlatformWindow *w = contextWindow(p->gameWindow);
    windowSetClientSize(w, 1000, 700);
    l_->prefs.values.overlayBinding = 68;  // F11
    // The roster hook decides whether a net session exists, and the overlay depends on it.
    p->hooks.rosterGet = roster;
    return w;
  }
  // One frame of the game window after its waiting messages.
  void gameFrame() {
    MSG m;
    while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    // A redraw is requested each time, so a frame is drawn even when nothing has changed.
    contextRequestRedraw(l_->play->gameWindow);
    gameWindowFrame(l_);
  }

  // Installs a fixture game and makes it catalogue index 0.
  void install(int id, const char *title) {
    // The catalogue is pointed at this member and its url_ string, not at allocated records, so
    // both must stay in place for the whole test and the catalogue is not freed.
    game_ = GameRecord();
    game_.id = id;
    game_.platform = PLATFORM_DOS;
    game_.year = 1993;
    game_.title = title;
    url_ = g_hub + "/files/KVT/DOS/" + std::to_string(id) + ".zip";
    game_.downloadUrl = url_.c_str();
    l_->catalog.live.records = &game_;
    l_->catalog.live.count = 1;
    // Only queues the job. It moves forward when installLauncherPump is called, as pumpToEnd does.
    job_ = installQueueGame(l_->downloads, &game_, nullptr, nullptr);
    ASSERT_TRUE(job_);
  }
  ::testing::AssertionResult pumpToEnd(int seconds = 60) {
    // States from INSTALL_DONE upwards are final, including failure, so callers still have to
    // check which one was reached. The game window gets frames too, because a setup program may be
    // showing in it.
    return testWaitFor(
        "the install to end", seconds * 1000, [&] { return job_->state >= INSTALL_DONE; }, 10,
        [&] {
          installLauncherPump(l_);
          gameWindowFrame(l_);
        });
  }
  std::string folder() { return data_ + "/games/" + std::to_string(game_.id); }
  // Installs a game that has a setup program and follows it to the end. While the setup runs, a
  // game start and a second setup must be refused. With closeWindow the player's closing of the
  // game window is imitated, and state and code are the expected outcome.
  void setupCase(bool closeWindow, int state, int code) {
    install(158, "Asennettava");
    // Also stops waiting when the job has ended, so an early failure shows up at once through the
    // next assertion instead of after a minute.
    ASSERT_TRUE(testWaitFor(
        "the install's setup action to run", 60000, [&] { return job_->actionRunning || job_->state >= INSTALL_DONE; },
        10, [&] { installLauncherPump(l_); }));
    ASSERT_EQ(job_->actionRunning, 1) << job_->code;
    PlayState *p = l_->play;
    EXPECT_EQ(p->hookActive, 1);
    EXPECT_EQ(p->runningGameId, 158);
    ASSERT_TRUE(p->gameWindow);
    // A game start and a second setup program wait while this one runs.
    std::vector<std::string> statuses =
        testLoggedAfter("play: status ", [&] { EXPECT_EQ(gameStart(l_, 0, 0, nullptr, 1), 0); });
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0], "Pelin käynnistys epäonnistui: a setup program is running");
    char err[200] = "";
    // The hook reports a refusal with -1, unlike gameStart, which returns 0.
    EXPECT_EQ(playHookStart(l_, 999, folder().c_str(), "INSTALL.EXE", 0, 0, "", "", "", "", "x", err, sizeof err), -1);
    if (closeWindow) {
      // Waits until the program's window has been found, so that the close comes while the setup
      // is really running.
      ASSERT_TRUE(testWaitFor("the game's window", 15000, [&] { return p->window != nullptr; }));
      HWND hwnd = NULL;
      windowNativeHandles(contextWindow(p->gameWindow), nullptr, &hwnd);
      // Posted, not sent: the message is handled later by the frames that pumpToEnd draws.
      PostMessageA(hwnd, WM_CLOSE, 0, 0);
    }
    ASSERT_TRUE(pumpToEnd());
    EXPECT_EQ(job_->state, state);
    EXPECT_EQ(job_->code, code);
    EXPECT_EQ(p->hookActive, 0);
    EXPECT_TRUE(p->gameWindow == nullptr);
    std::vector<std::string> resolved = prefixed(logLines(standinLog_), "resolved ");
    ASSERT_FALSE(resolved.empty());
    EXPECT_NE(resolved.back().find("INSTALL.EXE"), std::string::npos);
    // The file must exist in both outcomes, since the script writes it even when the window is
    // closed.
    EXPECT_TRUE(testFileExists(folder() + "/INSTALLED.DAT"));
    std::string manifest = testReadFile(data_ + "/library/158.manifest");
    // Only a finished install has to list what its setup program added, so the manifest is checked
    // for success alone.
    if (state == INSTALL_DONE) {
      EXPECT_NE(manifest.find(" INSTALLED.DAT\n"), std::string::npos);
    }
  }

  std::string data_, standinLog_, script_, url_;
  Launcher *l_ = nullptr;
  App *app_ = nullptr;
  GameRecord game_ = {};
  InstallJob *job_ = nullptr;
  // Game ids in the order they were started. Its size shows whether a refused start really started
  // nothing.
  std::vector<int> started_;
};

// Compares the complete command line by position, so an added, dropped or reordered option fails.
// The program, working folder and environment that the emulator saw are checked as well.
TEST_F(RunnerHub, OwnWindowStartGetsTheExactArgumentsAndResolvesTheProgram) {
  install(101, "Testipeli");
  ASSERT_TRUE(pumpToEnd());
  ASSERT_EQ(job_->state, INSTALL_DONE);
  testWriteText(script_, "run_ms 200\nexit 0\n");
  // The game's own mouse interval and the chosen picture shape reach the start.
  testWriteText(folder() + "/kvt.toml", "mouse_interval_ms = 35\n");
  // The general setting is 5, and the game's own file says 35. The game's value must win.
  l_->prefs.values.mouseInterval = 5;
  // This choice is expected to arrive as aspect=square-pixels with vertical integer scaling.
  l_->prefs.values.aspect = 2;
  ASSERT_EQ(gameStart(l_, 0, 0, nullptr, 1), 1) << l_->status;
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(l_->play->mouseInterval, 35);
  ASSERT_TRUE(testWaitFor("the game to end", 15000, [&] { return !playAlive(l_->play); }));
  std::vector<std::string> lines = logLines(standinLog_);
  std::vector<std::string> argv;
  // Each line carries its index before the text, so everything through the first space is cut: "3
  // --conf" becomes "--conf".
  for (const auto &a : prefixed(lines, "argv ")) argv.push_back(a.substr(a.find(' ') + 1));

  char exe[1100];
  platformExeDir(exe, sizeof exe);
  // The ".." stays in the path, as the comparison is by text and the start passes it unresolved.
  std::string program = back(std::string(exe) + "/../res/dosbox-staging/dosbox.exe");
  std::string gameFolder = back(folder());
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  // The process id in the name keeps the key map files of two running launchers apart.
  std::string map = back(std::string(temp) + "kvt-morvi-" + std::to_string(GetCurrentProcessId()) + ".map");
  // Collapses doubled backslashes, which would otherwise make the same path differ as text.
  for (size_t i; (i = map.find("\\\\")) != std::string::npos;) map.erase(i, 1);
  std::string marker = testReadFile(folder() + "/kvt-sound.done");
  std::vector<std::string> want = {program, "--noprimaryconf", "--nolocalconf", "--conf", gameFolder + "\\dosbox.conf",
                                   "--set", "mapperfile=" + map};
  std::vector<std::string> sets = {"output=texturenb", "aspect=square-pixels", "integer_scaling=vertical", "cpu_cycles=25000",
                                   "cpu_cycles_protected=25000"};
  // The marker file in the game's folder decides whether a sound card type is passed, so the
  // expectation follows what the install left there.
  if (marker.rfind("sb2", 0) == 0) sets.push_back("sbtype=sb2");
  for (const char *s : {"rate=44100", "blocksize=1024", "prebuffer=20", "shader=nearest", "deinterlacing=off",
                        "dedithering=off", "vsync=off"})
    sets.push_back(s);
  for (const auto &s : sets) {
    want.push_back("--set");
    want.push_back(s);
  }
  // Shell lines in the order they run: the mounts, the search path, the drive change, secure mode,
  // the program, and the exit that ends the emulator with the game.
  for (const std::string &c : {std::string("mount c ."),
                               "mount r \"" + back(std::string(exe) + "/../res/runtime") + "\"",
                               std::string("set PATH=%PATH%;R:\\"), std::string("c:"),
                               std::string("Z:\\CONFIG.COM -securemode"), std::string("GAME.EXE"), std::string("exit")}) {
    want.push_back("-c");
    want.push_back(c);
  }
  // Must hold before the loop, which indexes both lists with one counter.
  ASSERT_EQ(argv.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) EXPECT_EQ(argv[i], want[i]) << i;
  std::vector<std::string> resolved = prefixed(lines, "resolved ");
  ASSERT_EQ(resolved.size(), 1u);
  // Windows paths ignore case, so the comparison does too.
  EXPECT_EQ(_stricmp(resolved[0].c_str(), (gameFolder + "\\GAME.EXE").c_str()), 0) << resolved[0];
  std::vector<std::string> cwd = prefixed(lines, "cwd ");
  ASSERT_EQ(cwd.size(), 1u);
  EXPECT_EQ(_stricmp(cwd[0].c_str(), gameFolder.c_str()), 0) << cwd[0];
  // A game in its own window gets none of the driver variables used for capturing, so each one
  // must be reported as unset.
  for (const auto &e : prefixed(lines, "env ")) EXPECT_NE(e.find("=<unset>"), std::string::npos) << e;
  // Its own window, visible, as the emulator's would be.
  EXPECT_EQ(prefixed(lines, "window "), std::vector<std::string>{"own 720 480"});
  playStop(l_->play);
}

// Play pressed again for the game that runs starts nothing (one start, one emulator process, the
// same window): the game's window comes forward, also out of its minimised state.
TEST_F(RunnerHub, PlayForTheGameThatRunsBringsItsWindowForwardAndStartsNothing) {
  install(101, "Testipeli");
  ASSERT_TRUE(pumpToEnd());
  ASSERT_EQ(job_->state, INSTALL_DONE);
  // Thirty seconds is long enough to outlast both cases, so the game still runs at every press.
  testWriteText(script_, "run_ms 30000\nexit 0\n");
  ASSERT_EQ(gameStart(l_, 0, 0, nullptr, 1), 1) << l_->status;
  HWND game = nullptr;
  // The window belongs to another process, so it is found by its class name.
  ASSERT_TRUE(testWaitFor("the stand-in's window", 15000,
                          [&] { return (game = FindWindowW(L"kvt_standin_dosbox", nullptr)) != nullptr; }));
  void *process = l_->play->process;
  // A second window to take the foreground, since the game's window has to be behind something
  // before it can come forward.
  HWND other = CreateWindowExW(0, L"STATIC", L"other", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                               nullptr, nullptr, nullptr);
  ASSERT_TRUE(other);
  struct Case { const char *what; bool minimise; };
  const Case cases[] = {{"behind another window", false}, {"minimised", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetForegroundWindow(other);
    if (c.minimise) ShowWindow(game, SW_MINIMIZE);
    TestLogCapture log;
    // Pressed twenty times in a row, as an impatient player would. Each press returns 0, meaning
    // nothing new was started.
    for (int i = 0; i < 20; i++) EXPECT_EQ(gameStart(l_, 0, 0, nullptr, 1), 0);
    EXPECT_TRUE(log.contains("play: the game 101 already runs; its window comes forward")) << log.text();
    EXPECT_EQ(GetForegroundWindow(), game);
    EXPECT_FALSE(IsIconic(game));
  }
  EXPECT_EQ(started_.size(), 1u) << "one start";
  // The same process handle and the same window show that the first game was neither replaced nor
  // restarted.
  EXPECT_EQ(l_->play->process, process);
  EXPECT_TRUE(playAlive(l_->play));
  EXPECT_EQ(FindWindowW(L"kvt_standin_dosbox", nullptr), game);
  EXPECT_EQ(prefixed(logLines(standinLog_), "cwd ").size(), 1u) << "one emulator process";
  DestroyWindow(other);
  playStop(l_->play);
}

// DOSBox that ends before its window opened ended at once with its exit code; one that showed
// its window did not.
TEST_F(RunnerHub, ADosBoxThatEndsBeforeItsWindowEndedAtOnce) {
  install(101, "Testipeli");
  ASSERT_TRUE(pumpToEnd());
  ASSERT_EQ(job_->state, INSTALL_DONE);
  // The first script never opens a window and ends with 5, so its code is reported. The second
  // opens one, runs 300 ms and ends with the same 5, yet reports no early end and -1.
  struct Row {
    const char *script;
    int atOnce;
    int64_t code;
  } rows[] = {{"no_window\nexit 5\n", 1, 5}, {"run_ms 300\nexit 5\n", 0, -1}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.script);
    testWriteText(script_, row.script);
    ASSERT_EQ(gameStart(l_, 0, 0, nullptr, 1), 1) << l_->status;
    ASSERT_TRUE(testWaitFor("the game to end", 15000, [&] {
      if (!playAlive(l_->play)) return true;
      // The watch has to run while the game is alive, since it is what notices that a window
      // appeared.
      playWindowWatch(l_->play, timeNowNs());
      return false;
    }));
    // Starts at -2, a value neither row expects, so a -1 proves that the call wrote it.
    int64_t code = -2;
    EXPECT_EQ(playEndedAtOnce(l_->play, timeNowNs(), &code), row.atOnce);
    EXPECT_EQ(code, row.code);
    playStop(l_->play);
  }
}

// The game (and guest) window opens inside the work area at the largest whole multiple of a 4:3
// DOS picture that fits there (1280 x 960 at most), centred over the main window.
TEST_F(RunnerHub, TheGameWindowOpensFittedAndCentredOverTheMainWindow) {
  openApp();
  PlatformWindow *mainWin = contextWindow(l_->main);
  int workW = 0, workH = 0;
  ASSERT_TRUE(windowWorkArea(mainWin, &workW, &workH));
  // Near the top left corner, where a centred window would stick out. The edge checks below then
  // have something to prove.
  windowMove(mainWin, 30, 20);
  gameWindowOpen(l_, "Testipeli");
  ASSERT_TRUE(l_->play->gameWindow);
  HWND game = NULL, main = NULL;
  windowNativeHandles(contextWindow(l_->play->gameWindow), nullptr, &game);
  windowNativeHandles(mainWin, nullptr, &main);
  RECT gr, mr, cr;
  ASSERT_TRUE(GetWindowRect(game, &gr));
  ASSERT_TRUE(GetWindowRect(main, &mr));
  ASSERT_TRUE(GetClientRect(game, &cr));
  // The client rectangle starts at 0,0, so its right and bottom are its size. What remains of the
  // window is its frame.
  int frameW = (gr.right - gr.left) - cr.right, frameH = (gr.bottom - gr.top) - cr.bottom;
  // Counts down from 4 to the largest multiple that fits with the frame. In a 1024 x 740 work area
  // with a 16 x 39 frame, 4 and 3 fail (720 + 39 = 759), so 2 gives 640 x 480.
  int want = 4;
  while (want > 1 && (want * 320 + frameW > workW || want * 240 + frameH > workH)) want--;
  // The client area is compared exactly, as a fraction of a multiple would scale the picture's
  // pixels unevenly.
  EXPECT_EQ(cr.right, want * 320) << workW << "x" << workH;
  EXPECT_EQ(cr.bottom, want * 240) << workW << "x" << workH;
  EXPECT_LE(gr.right - gr.left, workW);
  EXPECT_LE(gr.bottom - gr.top, workH);
  EXPECT_GE(gr.left, 0);
  EXPECT_GE(gr.top, 0);
  // Centred over the main window unless that would leave the work area.
  if (gr.left > 0 && gr.right < workW) EXPECT_NEAR((gr.left + gr.right) / 2.0, (mr.left + mr.right) / 2.0, 1.0);
  if (gr.top > 0 && gr.bottom < workH) EXPECT_NEAR((gr.top + gr.bottom) / 2.0, (mr.top + mr.bottom) / 2.0, 1.0);
  const char *shots = getenv("KVT_UI_PNG_DIR");
  for (int i = 0; shots && shots[0] && i < 150; i++) {  // frames drawn for a while, to look at
    gameFrame();
    Sleep(20);
  }
  gameWindowClose(l_);
}

// Entries from the hub's file list become shell lines. What fits is passed in full, and anything
// that cannot be passed whole or would act as shell syntax stops the start before the emulator
// runs.
TEST_F(RunnerHub, ListedStartEntriesReachTheShellOnlyWhole) {
  install(101, "Testipeli");
  ASSERT_TRUE(pumpToEnd());
  ASSERT_EQ(job_->state, INSTALL_DONE);
  for (const char *sub : {"/GAMES", "/Long Dir"}) CreateDirectoryA((folder() + sub).c_str(), NULL);
  testWriteText(folder() + "/GAMES/TETRIS.EXE", "MZ");
  testWriteText(folder() + "/Long Dir/GAME.EXE", "MZ");
  // The page's file list is fetched first, because the entry that is rewritten for each case comes
  // from it.
  filesEnsure(&l_->pageFiles, 101, 0);
  ASSERT_TRUE(testWaitFor(
      "the game's file list", 15000, [&] { return l_->pageFiles.state == FILES_READY; }, 10, [&] { filesPoll(&l_->pageFiles); }));
  LibraryEntry *entry = libraryFind(&l_->library, 101);
  // The plan returns a read-only entry. It is cast so that each case can put its own texts into
  // the real list, which gameStart then reads.
  FileEntry *ge = (FileEntry *)startPlanGameEntry(&l_->pageFiles, 101, gameVersionName(l_, &game_, entry));
  ASSERT_TRUE(ge);
  testWriteText(script_, "run_ms 50\nexit 0\n");
  char exe[1100];
  platformExeDir(exe, sizeof exe);
  std::vector<std::string> runtime = {"mount r \"" + back(std::string(exe) + "/../res/runtime") + "\"",
                                      "set PATH=%PATH%;R:\\", "c:", "Z:\\CONFIG.COM -securemode"};
  // Builds the expected lines: the case's mounts, the fixed runtime lines, then the case's ending.
  auto with = [&](std::vector<std::string> mounts, std::vector<std::string> tail) {
    mounts.insert(mounts.end(), runtime.begin(), runtime.end());
    mounts.insert(mounts.end(), tail.begin(), tail.end());
    return mounts;
  };
  // Much longer than the 126 characters a DOS command tail can hold.
  std::string longArgs(240, 'a');
  // The fields replace those of the list entry. Four cases expect a refusal: the long arguments,
  // an ampersand in the working folder, and a quote or a redirection in the mount name.
  struct Case {
    const char *name, *arguments, *workdir, *mount;
    std::vector<std::string> lines;  // empty: refused before DOSBox starts
  } cases[] = {
      // An 8.3 sub-folder: the game folder is C: and the shell changes into the sub-folder.
      {"GAMES/TETRIS.EXE", "-fast", "", "", with({"mount c ."}, {"cd GAMES", "TETRIS.EXE -fast", "exit"})},
      // A long folder name: the program's own folder is C:.
      {"Long Dir/GAME.EXE", "", "", "", with({"mount c \"" + back(folder()) + "\\Long Dir\"", "mount d ."}, {"GAME.EXE", "exit"})},
      {"GAMES/TETRIS.EXE", "", "GAMES", "", with({"mount c ."}, {"cd GAMES", "C:\\GAMES\\TETRIS.EXE", "exit"})},
      {"GAME.EXE", longArgs.c_str(), "", "", {}},
      {"GAME.EXE", "", "GAMES & DEL", "", {}},
      {"GAME.EXE", "", "", "CD\" -t iso", {}},
      {"GAME.EXE", "", "", "CD > NUL", {}},
  };
  for (const Case &k : cases) {
    // The entry borrows these pointers, so the case table and longArgs must live as long as the
    // entry is in use.
    ge->name = k.name;
    ge->arguments = k.arguments;
    ge->workdir = k.workdir;
    ge->mount = k.mount;
    // Removed before each case, so a log file that exists afterwards proves the emulator was
    // started.
    DeleteFileA(standinLog_.c_str());
    int started = 0;
    std::vector<std::string> statuses =
        testLoggedAfter("play: status ", [&] { started = gameStart(l_, 0, 0, nullptr, 1); });
    if (k.lines.empty()) {
      EXPECT_EQ(started, 0) << k.name << " " << k.workdir << " " << k.mount;
      ASSERT_FALSE(statuses.empty());
      EXPECT_EQ(statuses.back(), "Pelille ei löytynyt käynnistystiedostoa: Testipeli");
      EXPECT_FALSE(testFileExists(standinLog_)) << k.name;
      continue;
    }
    ASSERT_EQ(started, 1) << k.name << " " << l_->status;
    ASSERT_TRUE(testWaitFor("the game to end", 15000, [&] { return !playAlive(l_->play); }));
    std::vector<std::string> lines = logLines(standinLog_);
    EXPECT_EQ(prefixed(lines, "line "), k.lines) << k.name;
    EXPECT_EQ(prefixed(lines, "resolved ").size(), 1u) << k.name;
    playStop(l_->play);
  }
}

// Follows one shared game from start to cleanup: its window is hidden, its sound reaches the ring,
// a screenshot is saved in two sizes, and stopping removes the temporary files.
TEST_F(RunnerHub, SharedStartCapturesPictureSoundAndScreenshots) {
  TestLogCapture log;
  install(102, "Jaettu");
  ASSERT_TRUE(pumpToEnd());
  testWriteText(script_, "run_ms 4000\nexit 0\n");
  ASSERT_EQ(gameStart(l_, 0, 1, nullptr, 1), 1) << l_->status;
  PlayState *p = l_->play;
  // The window is found and hidden. (Under Wine a window of another process does not paint
  // when printed, so its picture is checked with a window of this process below.)
  ASSERT_TRUE(testWaitFor("the game's window", 15000, [&] { return p->window != nullptr; }));
  RECT r;
  ASSERT_TRUE(GetWindowRect((HWND)p->window, &r));
  // The window is parked far outside the screen instead of being hidden or minimised.
  EXPECT_EQ(r.left, -32000);
  // A tool window does not appear on the taskbar.
  EXPECT_TRUE(GetWindowLongPtrA((HWND)p->window, GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
  // The stand-in's floats (1.5, 1, 0.5, 0.25, 0, -0.25, -1, -1.5; right the negation) as int16.
  ASSERT_TRUE(testWaitFor("a tenth of a second of the game's sound", 10000, [&] { return p->ringTotal >= 4410 * 4; }));
  // The ring is still being written while the game runs, so it is compared under its lock.
  mutexLock(&p->soundLock);
  const int16_t *s = (const int16_t *)p->ring;
  // Values beyond 1 are clamped, and the rest is scaled by 32767 and truncated: 0.5 gives 16383
  // and 0.25 gives 8191. -1 gives -32767, so the right channel is an exact negation.
  const int16_t want[8] = {32767, 32767, 16383, 8191, 0, -8191, -32767, -32767};
  for (int i = 0; i < 4410; i++) {
    EXPECT_EQ(s[2 * i], want[i % 8]) << i;
    EXPECT_EQ(s[2 * i + 1], -want[i % 8]) << i;
    // One shifted sample would fail thousands of comparisons, so the loop ends at the first
    // failure.
    if (HasFailure()) break;
  }
  mutexUnlock(&p->soundLock);
  std::vector<std::string> lines = logLines(standinLog_);
  EXPECT_EQ(prefixed(lines, "env SDL_AUDIODRIVER="), std::vector<std::string>{"disk"});
  EXPECT_EQ(prefixed(lines, "env SDL_VIDEODRIVER="), std::vector<std::string>{"windows"});
  char envNow[16];
  // The variable is set for the child's sake and taken back, otherwise it would also affect the
  // launcher itself.
  EXPECT_EQ(GetEnvironmentVariableA("SDL_AUDIODRIVER", envNow, sizeof envNow), 0u);  // only around the start
  // A screenshot: own size and 1,600 x 1,200.
  int saved = p->shotsSaved;
  ASSERT_TRUE(gameScreenshot(p, 102));
  ASSERT_TRUE(testWaitFor("the screenshot to be saved", 20000, [&] { return p->shotsSaved == saved + 1; }));
  char base[1100];
  GetEnvironmentVariableA("LOCALAPPDATA", base, sizeof base);
  std::string shots = std::string(base) + "/kvt-morvi/screenshots/102";
  std::vector<std::string> files = listDir(shots);
  // Each screenshot leaves two files, told apart by the size in the name.
  ASSERT_EQ(files.size(), 2u);
  for (const auto &f : files) {
    bool big = f.find("-1600x1200.png") != std::string::npos;
    EXPECT_EQ(pngSide(shots + "/" + f, 0), big ? 1600 : 720) << f;
    EXPECT_EQ(pngSide(shots + "/" + f, 1), big ? 1200 : 480) << f;
  }
  // Copied before the stop, which clears the play state that holds these paths.
  std::string mapPath = p->keyMapPath, captureFolder = p->captureFolder;
  EXPECT_TRUE(testFileExists(mapPath));
  ASSERT_TRUE(testWaitFor("the game to end", 15000, [&] { return !playAlive(p); }));
  EXPECT_TRUE(log.contains("play: DOSBox exited with status 0"));
  // The game has already ended by itself, but the key map and the capture folder remain until this
  // call.
  playNetStop(l_);
  EXPECT_FALSE(testFileExists(mapPath));
  EXPECT_FALSE(captureFolder.empty());
  EXPECT_FALSE(testFileExists(captureFolder));
  EXPECT_EQ(p->kind, PLAY_IDLE);
  // -1 marks the wake descriptor as closed.
  EXPECT_EQ(p->frameWake[0], -1);
  EXPECT_TRUE(p->gameWindow == nullptr);
}

// After its known stream the stand-in plays its script's tone for as long as it runs: the guest ring
// keeps filling at the pace of the clock with a sine of the tone's pitch and level.
TEST_F(RunnerHub, ASharedGamesToneReachesTheGuestRingForAsLongAsItRuns) {
  // A sine crosses zero twice in a period, so 440 Hz gives 880 crossings in a second. The peak is
  // the level times 32767: 0.25 gives 8191 and 0.5 gives 16383.
  struct Case {
    const char *line;  // the script's tone line ("" for the default)
    int crossings;     // zero crossings of the left channel in one second
    int peak;          // its highest sample
    const char *log;   // the stand-in's "tone" log line
  };
  const Case cases[] = {
      {"", 880, 8191, "440 0.25"},
      {"tone 1000 0.5\n", 2000, 16383, "1000 0.5"},
      {"tone off\n", 0, 0, "off"},
  };
  install(102, "Jaettu");
  ASSERT_TRUE(pumpToEnd());
  for (const Case &k : cases) {
    // The game runs until it is stopped below: a busy machine's slow start takes none of its tone.
    testWriteText(script_, std::string("run_ms 120000\nexit 0\n") + k.line);
    ASSERT_EQ(gameStart(l_, 0, 1, nullptr, 1), 1) << k.line;
    PlayState *p = l_->play;
    // The known stream (8,820 frames), then a second of tone and a part of the next.
    const uint64_t from = 8820 * 4, second = 44100 * 4;
    ASSERT_TRUE(testWaitFor("1.4 s of the game's sound", 10000, [&] { return p->ringTotal >= from + second + 8000; }))
        << k.line;
    mutexLock(&p->soundLock);
    // Read by plain index from the start, which works only while the ring has not wrapped over
    // these frames.
    const int16_t *ring = (const int16_t *)p->ring;
    int crossings = 0, peak = 0, unequal = 0;
    // Starts right after the known stream and covers 44100 frames, so the crossings are those of
    // one second.
    for (uint64_t i = 8820; i < 8820 + 44100; i++) {
      int16_t a = ring[2 * i], b = ring[2 * i + 2];
      // Zero counts as positive, so a change of sign is counted once, and silence gives no
      // crossings.
      if ((a < 0) != (b < 0)) crossings++;
      if (a > peak) peak = a;
      // The tone is the same in both channels, unlike the known stream, where the right is the
      // negated left.
      if (a != ring[2 * i + 1]) unequal++;
    }
    mutexUnlock(&p->soundLock);
    EXPECT_NEAR(crossings, k.crossings, 4) << k.line;
    EXPECT_NEAR(peak, k.peak, 40) << k.line;
    EXPECT_EQ(unequal, 0) << k.line;
    // Still coming a second later, at about the clock's pace over the time that passed.
    uint64_t before = p->ringTotal, t0 = timeNowNs();
    Sleep(1000);
    // The elapsed time is measured, as Sleep may take longer than asked. The difference is in
    // bytes, and so is the expected pace beside it.
    double frames = (double)(p->ringTotal - before), seconds = (double)(timeNowNs() - t0) / 1e9;
    // A quarter either way allows for sound that arrives in blocks and for a loaded machine.
    EXPECT_NEAR(frames, second * seconds, 0.25 * second * seconds) << k.line;
    EXPECT_TRUE(playAlive(p)) << k.line;
    // Stops a game that would run for two minutes, so each case ends here and not by its script.
    playNetStop(l_);
    EXPECT_FALSE(playAlive(p)) << k.line;
    std::vector<std::string> lines = logLines(standinLog_);
    EXPECT_EQ(prefixed(lines, "sound "), std::vector<std::string>{"8820 frames"}) << k.line;
    EXPECT_EQ(prefixed(lines, "tone "), std::vector<std::string>{k.log}) << k.line;
    // The next case expects exactly one sound line and one tone line, so it needs an empty log.
    DeleteFileA(standinLog_.c_str());
  }
}

// Sends a known picture through the game window and keys back out of it. The picture is checked
// for scaling and colour, the keys for what the emulator's window received.
TEST_F(RunnerHub, GameWindowShowsThePictureForwardsKeysAndTakesScreenshots) {
  openApp();
  install(103, "Ikkuna");
  ASSERT_TRUE(pumpToEnd());
  ASSERT_EQ(gameStart(l_, 0, 1, nullptr, 1), 1);
  PlayState *p = l_->play;
  ASSERT_TRUE(p->gameWindow);
  ASSERT_TRUE(testWaitFor("the game's window", 15000, [&] { return p->window != nullptr; }));
  // The capture of another process's window stays black under Wine: the capture thread is
  // ended and the stand-in's picture published as the capture would.
  __atomic_store_n(&p->stop, 1, __ATOMIC_RELEASE);
  // The thread has to be gone before the test publishes, or it could overwrite the frame with its
  // own. Clearing the handle keeps a later stop from joining it again.
  threadJoin(p->captureThread);
  p->captureThread = nullptr;
  std::vector<unsigned char> frame(PLAY_FRAME_BYTES);
  for (int y = 0; y < 480; y++)
    for (int x = 0; x < 720; x++) {
      int rgb[3];
      patternAt(x, y, rgb);
      unsigned char *px = &frame[((size_t)y * 720 + x) * 4];
      px[0] = (unsigned char)rgb[0];
      px[1] = (unsigned char)rgb[1];
      px[2] = (unsigned char)rgb[2];
      px[3] = 255;
    }
  // 1 means that the frame was taken as a new picture.
  ASSERT_EQ(playCapturePublish(p, frame.data()), 1);
  Context *gw = p->gameWindow;
  PlatformWindow *w = contextWindow(gw);
  windowSetClientSize(w, 1600, 900);
  // Handles waiting messages, forces a redraw and draws, n times. The pause gives the emulator's
  // process time to react.
  auto frames = [&](int n) {
    for (int i = 0; i < n; i++) {
      MSG m;
      while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
      contextRequestRedraw(gw);
      gameWindowFrame(l_);
      Sleep(20);
    }
  };
  frames(10);
  // The sizes must be right before any pixel is read, since the indexes below assume rows of 1600.
  ASSERT_EQ(w->softWidth, 1600);
  ASSERT_EQ(w->softHeight, 900);
  if (getenv("KVT_RUNNER_DUMP")) {
    std::vector<unsigned char> rgb((size_t)1600 * 900 * 3);
    for (size_t i = 0; i < (size_t)1600 * 900; i++) {
      // The window keeps pixels as 0xRRGGBB in one integer, while the PNG writer takes separate
      // bytes.
      rgb[i * 3] = (unsigned char)(w->pixels[i] >> 16);
      rgb[i * 3 + 1] = (unsigned char)(w->pixels[i] >> 8);
      rgb[i * 3 + 2] = (unsigned char)w->pixels[i];
    }
    pngSave(getenv("KVT_RUNNER_DUMP"), 1600, 900, 3, rgb.data());
  }
  // 1,200 x 900 picture with bars of 200; each of the stand-in's eight columns of 90 at its centre.
  for (int y : {100, 450, 850}) {
    // The bars at both sides must be black. The mask drops the top byte, which is not part of the
    // colour.
    EXPECT_EQ(w->pixels[(size_t)y * 1600 + 100] & 0xFFFFFF, 0u) << y;
    EXPECT_EQ(w->pixels[(size_t)y * 1600 + 1500] & 0xFFFFFF, 0u) << y;
    for (int k = 0; k < 8; k++) {
      // Maps a source column's centre to the window: for k = 1 and y = 450, sx is 135, sy is 240,
      // and X is 200 + 135 x 1200 / 720 = 425.
      int sx = 90 * k + 45, sy = y * 480 / 900;
      int X = 200 + sx * 1200 / 720;
      int rgb[3];
      patternAt(sx, sy, rgb);
      uint32_t v = w->pixels[(size_t)y * 1600 + X];
      // Red and green are ramps, so scaling may shift them by a few steps. Blue is flat around a
      // column's centre and gets a tighter limit.
      EXPECT_NEAR((int)((v >> 16) & 0xFF), rgb[0], 4) << k << "," << y;
      EXPECT_NEAR((int)((v >> 8) & 0xFF), rgb[1], 4) << k << "," << y;
      EXPECT_NEAR((int)(v & 0xFF), rgb[2], 2) << k << "," << y;
    }
  }
  // Keys: arrow up, right Ctrl and keypad Enter with their extended bit; F12 takes a screenshot.
  struct Key {
    int key, scan;
  } keys[] = {{KEY_UP, 0x148}, {KEY_CTRL, 0x11D}, {KEY_ENTER, 0x11C}, {'a', 0x1E}, {KEY_F12, 0x58}};
  for (const Key &k : keys)
    for (int kind : {EVENT_KEY_DOWN, EVENT_KEY_UP}) {
      PlatformEvent e = {};
      e.kind = kind;
      e.key = k.key;
      e.scanCode = k.scan;
      queuePushEvent(w, &e);
      // One frame for each event, so a press and its release are not merged.
      frames(1);
    }
  ASSERT_TRUE(testWaitFor("the screenshot to be saved", 20000, [&] { return p->shotsSaved == 1; }));
  frames(5);
  std::vector<std::string> got = prefixed(logLines(standinLog_), "key ");
  // F12 is missing from the list because it is the screenshot key and must not reach the game as
  // well.
  std::vector<std::string> want = {"down 38 72 1",  "up 38 72 1",  "down 163 29 1", "up 163 29 1",
                                   "down 13 28 1",  "up 13 28 1",  "down 65 30 0",  "up 65 30 0"};
  EXPECT_EQ(got, want);
  // The Ctrl press was followed by its release, so no modifier may be left held.
  EXPECT_EQ(p->heldModifiers, 0);
  char base[1100];
  GetEnvironmentVariableA("LOCALAPPDATA", base, sizeof base);
  EXPECT_EQ(listDir(std::string(base) + "/kvt-morvi/screenshots/103").size(), 2u);
  playNetStop(l_);
  EXPECT_TRUE(p->gameWindow == nullptr);
}

// The window's software frame as $KVT_UI_PNG_DIR/name when that names a folder.
static void dumpWindow(PlatformWindow *w, const char *name) {
  const char *dir = getenv("KVT_UI_PNG_DIR");
  // Does nothing unless the variable names a folder and the window has a software frame, so an
  // ordinary run writes no pictures.
  if (!dir || !dir[0] || !w->pixels) return;
  std::vector<unsigned char> rgb((size_t)w->softWidth * w->softHeight * 3);
  for (size_t i = 0; i < (size_t)w->softWidth * w->softHeight; i++) {
    rgb[i * 3] = (unsigned char)(w->pixels[i] >> 16);
    rgb[i * 3 + 1] = (unsigned char)(w->pixels[i] >> 8);
    rgb[i * 3 + 2] = (unsigned char)w->pixels[i];
  }
  pngSave((std::string(dir) + "/" + name).c_str(), w->softWidth, w->softHeight, 3, rgb.data());
}

// A session as net play would report it: host of two guests, begun 1 h 2 min 3 s ago.
static int g_rosterRole, g_fullPictures, g_keysCleared, g_removed;
// Changeable so that a test can make the second guest a user without a hub id by setting 0.
static int32_t g_secondUserId = 41;
// Reports a session according to g_rosterRole: 0 means none, 1 host and 2 guest. The first byte of
// each key, 0xA0 or 0xA1, lets a test see which guest was named.
static int fakeRoster(void *, PlayRoster *r) {
  memset(r, 0, sizeof *r);
  if (!g_rosterRole) return 0;
  r->role = g_rosterRole;
  // 3723 seconds are 3600 + 2 x 60 + 3.
  r->startNs = timeNowNs() - 3723000000000ull;
  r->count = 2;
  const char *names[2] = {"Vieras Yksi", "Vieras Kaksi"};
  for (int i = 0; i < 2; i++) {
    r->entries[i].userId = i ? g_secondUserId : 40;
    snprintf(r->entries[i].name, sizeof r->entries[i].name, "%s", names[i]);
    r->entries[i].key[0] = (uint8_t)(0xA0 + i);
  }
  return 1;
}

// Walks through each way the overlay opens and closes, matching the reason written to the log. The
// steps build on each other, since the counters are reset only once at the start.
TEST_F(RunnerHub, OverlayOpensWithItsKeyOnlyDuringANetSession) {
  PlatformWindow *w = overlayWindow(fakeRoster);
  ASSERT_TRUE(w);
  PlayState *p = l_->play;
  // Hooks without captures can only report through the file's static counters.
  p->hooks.fullPicture = [](void *) { g_fullPictures++; };
  p->hooks.guestKeysClear = [](void *) { g_keysCleared++; };
  p->hooks.guestRemove = [](void *, const uint8_t key[32]) { g_removed = key[0]; };
  g_rosterRole = g_fullPictures = g_keysCleared = g_removed = 0;
  auto frame = [&] { gameFrame(); };
  // Queues the press and the release together and draws one frame, so the overlay must not open
  // and close again on the same stroke.
  auto key = [&](int code, int scan) {
    for (int kind : {EVENT_KEY_DOWN, EVENT_KEY_UP}) {
      PlatformEvent e = {};
      e.kind = kind;
      e.key = code;
      e.scanCode = scan;
      queuePushEvent(w, &e);
    }
    frame();
  };
  frame();
  TestLogCapture log(LOG_INFO);
  // Key codes of the function keys follow each other, so one less than F12 is F11.
  key(KEY_F12 - 1, 0x57);  // no session: an ordinary key
  EXPECT_FALSE(p->overlay.open);
  g_rosterRole = 1;
  key(KEY_F12 - 1, 0x57);
  ASSERT_TRUE(p->overlay.open);
  EXPECT_TRUE(log.contains("overlay: open host=1 peers=2"));
  // Opening as host asks for one full picture.
  EXPECT_EQ(g_fullPictures, 1);
  EXPECT_EQ(p->overlay.selected, 0);
  frame();
  ASSERT_EQ(w->softWidth, 1000);
  dumpWindow(w, "overlay_host_1000x700.png");
  // The panel (900 x 636 at 50, 32) over the dimmed picture: its fill inside, the dimming outside.
  uint32_t inside = w->pixels[(size_t)(32 + 300) * 1000 + 50 + 600] & 0xFFFFFF;
  uint32_t outside = w->pixels[(size_t)10 * 1000 + 10] & 0xFFFFFF;
  EXPECT_NE(inside, outside);
  // "Poista" on the second guest's row (panel at 50, 32; rows from 108, 56 apart) names its key.
  auto click = [&](int x, int y) {
    for (int kind : {EVENT_BUTTON_DOWN, EVENT_BUTTON_UP}) {
      PlatformEvent e = {};
      e.kind = kind;
      e.button = BUTTON_LEFT;
      e.x = x;
      e.y = y;
      queuePushEvent(w, &e);
      frame();
    }
  };
  // Works out to 306, 278: the button near the right end of the left column, on the row two below
  // the first.
  click(50 + 20 + 272 - 4 - 32, 32 + 108 + 2 * 56 + 26);
  // 0xA1 is the second guest's key, so the click removed the right one.
  EXPECT_EQ(g_removed, 0xA1);
  EXPECT_TRUE(p->overlay.open);
  key(KEY_ESCAPE, 0x01);
  EXPECT_FALSE(p->overlay.open);
  EXPECT_TRUE(log.contains("overlay: close escape"));
  // As a guest: opening sends every key up; a press outside the panel closes it.
  g_rosterRole = 2;
  key(KEY_F12 - 1, 0x57);
  ASSERT_TRUE(p->overlay.open);
  EXPECT_EQ(g_keysCleared, 1);
  // Unchanged since the host's opening, as a guest requests no full picture.
  EXPECT_EQ(g_fullPictures, 1);
  frame();
  dumpWindow(w, "overlay_guest_1000x700.png");
  click(10, 10);
  EXPECT_FALSE(p->overlay.open);
  EXPECT_TRUE(log.contains("overlay: close dim"));
  // The session ends while the overlay is open.
  key(KEY_F12 - 1, 0x57);
  ASSERT_TRUE(p->overlay.open);
  // The roster is asked again while the overlay is open, so the next frame notices the end of the
  // session.
  g_rosterRole = 0;
  frame();
  EXPECT_FALSE(p->overlay.open);
  EXPECT_TRUE(log.contains("overlay: close session"));
  // With a chat peer the column is the hook's; a message sent with Enter closes the overlay unless
  // "Pidä auki" is on.
  static int g_chatCalls;
  g_chatCalls = 0;
  // The first guest is the one selected on opening, so its result of 1, a message sent, is what
  // the overlay sees.
  p->hooks.overlayChat = [](void *, Context *, OverlayChatArea *a) {
    g_chatCalls++;
    return a->userId == 40 ? 1 : -1;  // the first guest's conversation "sends" at once
  };
  g_rosterRole = 1;
  // Keep-open is tested first and leaves the overlay open, which is why the key is pressed only
  // when it is closed.
  for (int keep : {1, 0}) {
    l_->prefs.values.overlayKeepOpen = keep;
    if (!p->overlay.open) key(KEY_F12 - 1, 0x57);
    ASSERT_TRUE(p->overlay.open);
    frame();
    EXPECT_EQ(p->overlay.open, keep) << keep;
  }
  EXPECT_GT(g_chatCalls, 0);
  EXPECT_TRUE(log.contains("overlay: close enter"));
  p->hooks.overlayChat = nullptr;
  // Closing the game window closes the overlay.
  g_rosterRole = 1;
  key(KEY_F12 - 1, 0x57);
  ASSERT_TRUE(p->overlay.open);
  // The overlay belongs to the game window and may not stay marked open without it.
  gameWindowClose(l_);
  EXPECT_FALSE(p->overlay.open);
}

// Above the chat log: the unread dot at the column's right edge while the peer has unread lines,
// and "Profiili" only for a user with a hub id, whose click asks for that user's profile window.
static int32_t g_unread, g_profileUser;
// The chat column's place as the hook was given it, used to find the dot and the link on the
// screen.
static float g_columnX, g_columnW;
TEST_F(RunnerHub, OverlayChatHeadingShowsTheUnreadDotAndTheProfileLink) {
  PlatformWindow *w = overlayWindow(fakeRoster);
  ASSERT_TRUE(w);
  PlayState *p = l_->play;
  g_rosterRole = 1;
  // The hook fills in the unread count itself and returns 0, so no message is sent and the overlay
  // stays open.
  p->hooks.overlayChat = [](void *, Context *, OverlayChatArea *a) {
    g_columnX = a->x;
    g_columnW = a->width;
    a->unread = g_unread;
    return 0;
  };
  p->hooks.profileOpen = [](void *, int32_t userId) { g_profileUser = userId; };
  auto frame = [&] { gameFrame(); };
  // One helper for keys and clicks: each call fills both sets of fields, and the event's kind
  // decides which of them count.
  auto push = [&](int kind, int x, int y, int code) {
    PlatformEvent e = {};
    e.kind = kind;
    e.button = BUTTON_LEFT;
    e.x = x;
    e.y = y;
    e.key = code;
    e.scanCode = 0x57;
    queuePushEvent(w, &e);
    frame();
  };
  frame();
  push(EVENT_KEY_DOWN, 0, 0, KEY_F12 - 1);
  push(EVENT_KEY_UP, 0, 0, KEY_F12 - 1);
  ASSERT_TRUE(p->overlay.open);
  // The dot follows the unread count alone and the link follows the hub id alone. The third row
  // has unread lines but id 0, which separates the two.
  struct Case { int row; int32_t secondId, unread; bool dot, link; const char *png; } cases[] = {
      {0, 41, 0, false, true, nullptr},
      {0, 41, 3, true, true, "overlay_chat_heading_unread.png"},
      {1, 0, 2, true, false, "overlay_chat_heading_no_id.png"},
      {1, 41, 0, false, true, nullptr},
  };
  for (const Case &c : cases) {
    g_secondUserId = c.secondId;
    g_unread = c.unread;
    // -1 cannot be confused with the id 0 of a user without a hub account, so it shows that no
    // profile was requested.
    g_profileUser = -1;
    p->overlay.selected = c.row;
    frame();
    frame();
    ASSERT_EQ(w->softWidth, 1000);
    if (c.png) dumpWindow(w, c.png);
    // The panel is 900 x 636 at (50, 32); the dot's centre is 6 inside the column at y 92.
    int dx = (int)(g_columnX + g_columnW - 6), dy = 32 + 92;
    // The pixel 12 to the left serves as the background, so the test does not depend on the
    // theme's colours.
    uint32_t v = w->pixels[(size_t)dy * 1000 + dx], beside = w->pixels[(size_t)dy * 1000 + dx - 12];
    int apart = 0;
    // Adds up the differences of the three channels. More than 60 counts as a dot.
    for (int shift : {16, 8, 0}) apart += std::abs((int)(v >> shift & 0xFF) - (int)(beside >> shift & 0xFF));
    EXPECT_EQ(apart > 60, c.dot) << c.row << " " << c.unread << " " << std::hex << v;
    // The link ends at the column's right edge, 18 high at y 106.
    int lx = (int)(g_columnX + g_columnW - 8), ly = 32 + 106 + 9;
    push(EVENT_BUTTON_DOWN, lx, ly, 0);
    push(EVENT_BUTTON_UP, lx, ly, 0);
    // Row 0 is the guest with id 40 and row 1 the one with the changeable id. Without a link the
    // click must leave -1.
    EXPECT_EQ(g_profileUser, c.link ? (c.row ? c.secondId : 40) : -1) << c.row;
    EXPECT_TRUE(p->overlay.open);
  }
  // These are file statics shared by the tests, so they are set back for the next one.
  g_secondUserId = 41;
  p->hooks.overlayChat = nullptr;
  p->hooks.profileOpen = nullptr;
  gameWindowClose(l_);
  g_rosterRole = 0;
}

// A guest's window: the host's picture (a 320 x 200 picture of four colour bands) fitted into it,
// and the player's keys and mouse going to the host instead of a local game.
static uint64_t g_guestUpdates;
// Each entry is a key usage and 1 for down or 0 for up, in the order the host would receive them.
static std::vector<std::pair<int, int>> g_guestKeys;
static int g_guestButtons;
TEST_F(RunnerHub, GuestWindowShowsTheHostsPictureAndSendsItsInput) {
  openApp();
  gameWindowOpen(l_, "Isännän peli");
  PlayState *p = l_->play;
  ASSERT_TRUE(p->gameWindow);
  PlatformWindow *w = contextWindow(p->gameWindow);
  windowSetClientSize(w, 1000, 750);
  // The role of a guest makes the window show the host's picture and send its input away.
  g_rosterRole = 2;
  g_guestUpdates = 1;
  g_guestKeys.clear();
  g_guestButtons = 0;
  p->hooks.rosterGet = fakeRoster;
  p->hooks.guestPicture = [](void *, unsigned char *rgba, int *width, int *height, uint64_t *updates) {
    // The caller passes the number of the last picture it took. The same number means nothing new,
    // and 0 is returned without touching the buffer.
    if (*updates == g_guestUpdates) return 0;
    *updates = g_guestUpdates;
    *width = 320;
    *height = 200;
    static const unsigned char bands[4][3] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {220, 220, 60}};
    for (int y = 0; y < 200; y++)
      for (int x = 0; x < 320; x++) {
        unsigned char *px = rgba + ((size_t)y * 320 + x) * 4;
        // Four bands of 80 columns: x = 100 falls in band 1, the green one.
        memcpy(px, bands[x / 80], 3);
        px[3] = 255;
      }
    return 1;
  };
  p->hooks.guestKey = [](void *, int usage, int down) { g_guestKeys.push_back({usage, down}); };
  p->hooks.guestMouse = [](void *, int, int, int buttons, int) { g_guestButtons = buttons; };
  // Messages, a forced redraw and a frame, as in gameFrame.
  auto frame = [&] {
    MSG m;
    while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    contextRequestRedraw(p->gameWindow);
    gameWindowFrame(l_);
  };
  frame();
  frame();
  ASSERT_EQ(w->softWidth, 1000);
  dumpWindow(w, "guest_window_1000x750.png");
  // The 4:3 fit of 1,000 x 750 is the whole window: each band a quarter of it.
  for (int band = 0; band < 4; band++) {
    // Samples the middle row at columns 125, 375, 625 and 875, the centre of each band.
    uint32_t v = w->pixels[(size_t)375 * 1000 + band * 250 + 125] & 0xFFFFFF;
    static const uint32_t want[4] = {0xC82828, 0x28C828, 0x2828C8, 0xDCDC3C};
    EXPECT_NEAR((int)(v >> 16), (int)(want[band] >> 16), 6) << band;
    EXPECT_NEAR((int)(v & 0xFF), (int)(want[band] & 0xFF), 6) << band;
  }
  for (int kind : {EVENT_KEY_DOWN, EVENT_KEY_UP}) {
    PlatformEvent e = {};
    e.kind = kind;
    e.key = 'a';
    e.scanCode = 0x1E;
    queuePushEvent(w, &e);
  }
  frame();
  ASSERT_EQ(g_guestKeys.size(), 2u);
  // 4 is the HID usage of the letter A, so the hook gets usages and not characters or scan codes.
  EXPECT_EQ(g_guestKeys[0], std::make_pair(4, 1));
  EXPECT_EQ(g_guestKeys[1], std::make_pair(4, 0));
  // The same key must not also be marked as held for a local game.
  EXPECT_EQ(p->heldKeys[4], 0);  // nothing for a local game
  gameWindowClose(l_);
  // Closing the window releases the texture that held the host's picture.
  EXPECT_TRUE(p->guestTexture == nullptr);
  g_rosterRole = 0;
}

// The pointer is marked as locked by hand, then one button is pressed and released. It must come
// free only when the button and its modifiers match the binding.
TEST_F(RunnerHub, MouseButtonBindingsReleaseThePointer) {
  openApp();
  gameWindowOpen(l_, "Hiiri");
  PlayState *p = l_->play;
  ASSERT_TRUE(p->gameWindow);
  PlatformWindow *w = contextWindow(p->gameWindow);
  auto frame = [&] {
    MSG m;
    while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    contextRequestRedraw(p->gameWindow);
    gameWindowFrame(l_);
  };
  // Bit 17 of a binding asks for Ctrl.
  const int ctrl = 1 << 17;
  // releaseMiddle lets the middle button free the pointer in addition to the binding.
  struct Case {
    int32_t binding, releaseMiddle;
    int button, modifiers;
    bool releases;
  } cases[] = {
      {PREFS_MOUSE_MIDDLE, 0, BUTTON_MIDDLE, 0, true},  // pressed and released within one frame
      {PREFS_MOUSE_BACK, 0, BUTTON_X1, 0, true},
      {PREFS_MOUSE_FORWARD, 0, BUTTON_X2, 0, true},
      {PREFS_MOUSE_BACK, 0, BUTTON_X2, 0, false},
      {PREFS_MOUSE_BACK | ctrl, 0, BUTTON_X1, 0, false},
      {PREFS_MOUSE_BACK | ctrl, 0, BUTTON_X1, MOD_CTRL, true},
      {PREFS_MOUSE_FORWARD, 1, BUTTON_MIDDLE, 0, true},
      {67, 0, BUTTON_MIDDLE, 0, false},  // F10
  };
  for (const Case &k : cases) {
    l_->prefs.values.releaseBinding = k.binding;
    l_->prefs.values.releaseMiddle = k.releaseMiddle;
    // A frame before locking takes in the new preferences and clears leftover events.
    frame();
    p->pointerLocked = 1;
    // Both events are queued before a single frame, so the press must not be lost because the
    // button is up again by then.
    for (int kind : {EVENT_BUTTON_DOWN, EVENT_BUTTON_UP}) {
      PlatformEvent e = {};
      e.kind = kind;
      e.button = k.button;
      e.modifiers = k.modifiers;
      e.x = 20;
      e.y = 20;
      queuePushEvent(w, &e);
    }
    frame();
    EXPECT_EQ(p->pointerLocked, k.releases ? 0 : 1) << k.binding << " " << k.button << " " << k.modifiers;
    // Brings the pointer state back to a known start, also after a case that left it locked.
    playRelease(l_);
  }
  gameWindowClose(l_);
}

TEST_F(RunnerHub, ReleaseHintTakesTheThemeColours) {
  openApp();
  std::string theme = data_ + "/hint.toml";
  // Pure red and pure blue are easy to tell from the rest of the window when pixels are counted.
  testWriteText(theme, "[palette]\naccent = \"#ff0000\"\ntext = \"#0000ff\"\n");
  snprintf(l_->themePath, sizeof l_->themePath, "%s", theme.c_str());
  l_->prefs.values.releaseBinding = 67;  // F10
  l_->prefs.values.releaseMiddle = 0;
  gameWindowOpen(l_, "Vihje");
  PlayState *p = l_->play;
  ASSERT_TRUE(p->gameWindow);
  PlatformWindow *w = contextWindow(p->gameWindow);
  // The hint belongs to a locked pointer, and some systems cannot provide one, so the test is
  // skipped there.
  if (!windowSetRelativeMouse(w, 1)) GTEST_SKIP() << "no relative mouse mode here";
  p->pointerLocked = 1;
  // The hint is shown until this time. Four seconds cover the five frames below with room to
  // spare.
  p->hintDeadlineNs = timeNowNs() + 4000000000ull;
  for (int i = 0; i < 5; i++) {
    MSG m;
    while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    contextRequestRedraw(p->gameWindow);
    gameWindowFrame(l_);
    Sleep(20);
  }
  ASSERT_TRUE(w->pixels);
  // The hint box in the top rows: an outline in the accent and text in the text colour.
  int accent = 0, ink = 0;
  for (int y = 0; y < 80 && y < w->softHeight; y++)
    for (int x = 0; x < w->softWidth; x++) {
      uint32_t v = w->pixels[(size_t)y * w->softWidth + x];
      int r = (v >> 16) & 255, g = (v >> 8) & 255, b = v & 255;
      accent += r > 200 && g < 40 && b < 40;
      ink += b > 150 && r < 60 && g < 60;
    }
  EXPECT_GT(accent, 40);
  EXPECT_GT(ink, 20);
  // Gives the real mouse back before the window closes.
  windowSetRelativeMouse(w, 0);
  gameWindowClose(l_);
}

// The text names the binding in words. Bit 16 adds Shift, 17 Ctrl and 18 Alt, and the low part is
// a key, 67 for F10 and 40 for Enter, or a mouse button.
TEST(RunnerReleaseHint, TextsOfTheBindings) {
  struct {
    int32_t binding, releaseMiddle;
    const char *text;
  } rows[] = {
      {PREFS_MOUSE_MIDDLE, 0, "Keskipainike vapauttaa hiiren"},
      {67, 1, "Keskipainike vapauttaa hiiren"},
      {67 | (1 << 17), 0, "Ctrl+F10 vapauttaa hiiren"},
      {40 | (1 << 16) | (1 << 18), 0, "Alt+Shift+Enter vapauttaa hiiren"},
      {PREFS_MOUSE_BACK, 0, "Hiiren sivupainike, taakse vapauttaa hiiren"},
      {PREFS_MOUSE_FORWARD | (1 << 17), 0, "Ctrl+Hiiren sivupainike, eteen vapauttaa hiiren"},
      {0, 0, ""},
  };
  for (const auto &r : rows) {
    PrefsValues v = {};
    v.releaseBinding = r.binding;
    v.releaseMiddle = r.releaseMiddle;
    char text[128];
    // Returns 1 when there is something to show. Without any binding it returns 0 and leaves an
    // empty text.
    EXPECT_EQ(gameReleaseHint(&v, text, sizeof text), r.text[0] ? 1 : 0) << r.binding;
    EXPECT_STREQ(text, r.text) << r.binding;
  }
}

TEST_F(RunnerHub, SetupProgramRunsInTheStandInThroughTheHooks) {
  openApp();
  // The program writes its file and ends by itself with 0, so the job finishes.
  testWriteText(script_, "run_ms 300\nexit 0\nwrite INSTALLED.DAT\n");
  setupCase(false, INSTALL_DONE, 0);
}

TEST_F(RunnerHub, ClosingTheGameWindowDuringSetupFailsTheJob) {
  openApp();
  // With no run time or exit in the script, it is the closing of the window that ends the setup.
  testWriteText(script_, "write INSTALLED.DAT\n");
  setupCase(true, INSTALL_FAILED, INSTALL_SETUP_CLOSED);
}

// The stand-in's picture painted by a window of this process.
LRESULT CALLBACK patternProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // A print request carries its target device context in wParam, while a normal paint has to fetch
  // one. Answering both lets the capture copy the window without it being visible.
  if (msg == WM_PAINT || msg == WM_PRINTCLIENT) {
    static std::vector<uint32_t> px(720 * 480);
    for (int y = 0; y < 480; y++)
      for (int x = 0; x < 720; x++) {
        int rgb[3];
        patternAt(x, y, rgb);
        // Packed as 0x00RRGGBB, the layout of a 32-bit Windows bitmap.
        px[y * 720 + x] = (uint32_t)rgb[0] << 16 | (uint32_t)rgb[1] << 8 | (uint32_t)rgb[2];
      }
    BITMAPINFO bi = platBitmapInfo32(720, 480);
    PAINTSTRUCT ps;
    HDC dc = msg == WM_PAINT ? BeginPaint(hwnd, &ps) : (HDC)wp;
    SetDIBitsToDevice(dc, 0, 0, 720, 480, 0, 0, 0, 480, px.data(), &bi, DIB_RGB_COLORS);
    // Ends only what BeginPaint began. For a print request the context belongs to the sender.
    if (msg == WM_PAINT) EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// Runs the capture thread on a window of this process, where printing delivers real pixels, and
// checks the copy exactly.
TEST(RunnerCaptureWindow, AWindowThatPrintsItselfIsFoundHiddenAndCopied) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = patternProc;
  wc.hInstance = GetModuleHandleA(NULL);
  wc.lpszClassName = "kvt_runner_pattern";
  RegisterClassA(&wc);
  HWND hwnd = CreateWindowExA(0, wc.lpszClassName, "pattern", WS_POPUP | WS_VISIBLE, 0, 0, 720, 480, NULL, NULL,
                              wc.hInstance, NULL);
  ASSERT_TRUE(hwnd);
  PlayState *p = new PlayState();
  playInit(p);
  p->frame = (unsigned char *)calloc(1, PLAY_FRAME_BYTES);
  // The capture looks for a window of this process id, so giving its own id makes it find the
  // pattern window.
  p->dosProcessId = GetCurrentProcessId();
  pthread_t t;
  // Static because the thread's function has no captures, and set back to 0 in case the test is
  // repeated.
  static int ended;
  ended = 0;
  ASSERT_EQ(pthread_create(&t, nullptr, [](void *a) -> void * {
              playCapture(a);
              __atomic_store_n(&ended, 1, __ATOMIC_RELEASE);
              return nullptr;
            }, p), 0);
  // The window belongs to this thread, so messages that the capture thread sends to it are
  // answered only while this runs.
  auto pump = [] {
    MSG m;
    while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  };
  ASSERT_TRUE(testWaitFor(
      "the capture thread's first frame", 10000, [&] { return __atomic_load_n(&p->frameCount, __ATOMIC_ACQUIRE) > 0; },
      10, pump));
  EXPECT_EQ(p->window, (void *)hwnd);
  RECT r;
  GetWindowRect(hwnd, &r);
  EXPECT_EQ(r.left, -32000);
  EXPECT_EQ(r.right - r.left, 720);
  // Held for the whole comparison, so that no new frame is written halfway through.
  mutexLock(&p->frameLock);
  int wrong = 0;
  for (int y = 0; y < 480; y++)
    for (int x = 0; x < 720; x++) {
      int rgb[3];
      patternAt(x, y, rgb);
      const unsigned char *px = p->frame + ((size_t)y * 720 + x) * 4;
      // Nothing is scaled here, so each channel must match exactly and alpha must be 255.
      wrong += px[0] != rgb[0] || px[1] != rgb[1] || px[2] != rgb[2] || px[3] != 255;
    }
  // Read under the lock, so the number belongs to the frame just compared.
  uint64_t count = p->frameCount;
  mutexUnlock(&p->frameLock);
  EXPECT_EQ(wrong, 0);
  // A still picture is published once.
  for (int i = 0; i < 10; i++) {
    pump();
    Sleep(20);
  }
  // After ten more rounds of 20 ms the count is the same: an unchanged picture is not published
  // again.
  EXPECT_EQ(p->frameCount, count);
  // Release order here pairs with acquire reads, so the other thread sees the flag reliably.
  __atomic_store_n(&p->stop, 1, __ATOMIC_RELEASE);
  testWaitFor(
      "the capture thread to end", 5000, [] { return __atomic_load_n(&ended, __ATOMIC_ACQUIRE) == 1; }, 10, pump);
  // Joined only after the wait above has pumped messages. Joining straight away could block for
  // good if the capture were waiting for this window's answer.
  pthread_join(t, nullptr);
  DestroyWindow(hwnd);
  free(p->frame);
  delete p;
}

}  // namespace
