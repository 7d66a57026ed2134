// Windows games through playStartWine with the stand-ins: the process command line (otvdm for NE
// programs), the job that outlives the first process, setup programs with the invoker's rights,
// the feature check with its DISM call, the job-window search, the capture of a client area into
// the frame, and the loopback sound that is not available here.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "app/http_winhttp.h"
#include "core/arena.h"
#include "core/boottrace.h"
#include "core/platform_win32.h"
#include "demo_hub.h"
#include "launcher/catalog.h"
#include "launcher/json.h"
#include "runner/game_start.h"
#include "core/string_util.h"
#include "install/install.h"
#include "install/wine.h"
#include "install/wine_setup.h"
#include "launcher/launcher.h"
#include "log_capture.h"
#include "runner/play.h"
#include "runner/play_capture.h"
#include "runner/play_hooks.h"
#include "runner_hooks.h"
#include "runner/play_wine.h"
#include "testkit.h"
#include "wait.h"

namespace {

std::string exeDir() {
  char path[MAX_PATH];
  GetModuleFileNameA(NULL, path, MAX_PATH);
  std::string s(path);
  for (char &c : s)
    if (c == '\\') c = '/';
  return s.substr(0, s.rfind('/'));
}

std::string back(std::string s) {
  for (char &c : s)
    if (c == '/') c = '\\';
  return s;
}

// Picks the log lines that begin with `prefix` and returns what follows it, in file order. With
// the prefix "otvdm argv " the line "otvdm argv 2 with space" gives "2 with space". The space at
// the end of a prefix matters: "wingame exit " does not match a "wingame-child exit" line.
std::vector<std::string> lines(const std::string &path, const std::string &prefix) {
  std::vector<std::string> out;
  std::string text = testReadFile(path);
  size_t p = 0;
  while (p < text.size()) {
    size_t e = text.find('\n', p);
    // A last line without a newline still counts; `p` then passes the end of the text and the loop
    // stops.
    if (e == std::string::npos) e = text.size();
    std::string l = text.substr(p, e - p);
    if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
    p = e + 1;
  }
  return out;
}

// Writes the value with its lowest byte first, as the MZ and PE headers store numbers. The buffer
// must already reach to `at` + 4, because nothing here makes it longer.
void put32(std::string &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = (char)(v >> (8 * i));
}
void put16(std::string &b, size_t at, uint16_t v) {
  b[at] = (char)v;
  b[at + 1] = (char)(v >> 8);
}

// A 16-bit program: an MZ header whose byte 60 points to an "NE" header.
std::string neProgram() {
  std::string b(128, '\0');
  b[0] = 'M', b[1] = 'Z';
  // The new header sits right behind the 64-byte MZ header, so the pointer at byte 60 holds 64.
  // The caller writes all 128 bytes to the file.
  put32(b, 60, 64);
  b[64] = 'N', b[65] = 'E';
  return b;
}

// A PE file with one section holding the runtime header and the metadata root of `version`
// ("" leaves the runtime header's directory entry empty: a native program).
std::string pe(bool wide64, const std::string &version) {
  // The first 0x200 bytes hold the headers, the second 0x200 the data of the one section. There is
  // no code and no entry point, so the file serves for reading its headers and not for running.
  std::string b(0x400, '\0');
  b[0] = 'M', b[1] = 'Z';
  put32(b, 60, 64);
  memcpy(&b[64], "PE\0\0", 4);
  // The 4-byte signature at 64 puts the COFF header at 68, and its 20 bytes put the optional
  // header at 88.
  size_t coff = 68, opt = coff + 20;
  uint16_t optSize = wide64 ? 240 : 224;
  put16(b, coff, wide64 ? 0x8664 : 0x14c);
  put16(b, coff + 2, 1);
  put16(b, coff + 16, optSize);
  put16(b, opt, wide64 ? 0x20B : 0x10B);
  // The data directories begin 96 bytes into a 32-bit optional header and 112 into a 64-bit one.
  // Entry 14, at 8 bytes an entry, is that of the .NET runtime header: 88 + 96 + 112 = 296 for 32
  // bits, 88 + 112 + 112 = 312 for 64 bits.
  size_t dir = opt + (wide64 ? 112 : 96) + 14 * 8;
  if (!version.empty()) {
    // This is an address in the loaded image, not a place in the file; the section header below
    // maps 0x2000 to file offset 0x200. Without the entry a reader has no way to the runtime
    // header, though its bytes are written all the same.
    put32(b, dir, 0x2000);
    put32(b, dir + 4, 72);
  }
  size_t sec = opt + optSize;
  memcpy(&b[sec], ".text", 5);
  put32(b, sec + 8, 0x1000);   // virtual size
  put32(b, sec + 12, 0x2000);  // virtual address
  put32(b, sec + 16, 0x200);   // raw size
  put32(b, sec + 20, 0x200);   // raw offset
  // A reader has to map this address through the section as well: 0x2050 - 0x2000 + 0x200 = 0x250,
  // where the next line puts the signature of the metadata root.
  put32(b, 0x200 + 8, 0x2050); // metadata address
  put32(b, 0x250, 0x424A5342u);
  // The version text begins 16 bytes into the metadata root. The zeros the buffer was filled with
  // end the string.
  memcpy(&b[0x250 + 16], version.data(), version.size());
  return b;
}

// Wine starts its desktop process with the first window of a session: made here, outside any
// game's job, it does not count as a process of the first game (the launcher's own window comes
// first in the program).
void desktopWarmUp() {
  HWND w = CreateWindowExA(0, "STATIC", "warm-up", WS_POPUP, 0, 0, 10, 10, NULL, NULL, NULL, NULL);
  if (w) DestroyWindow(w);
}

// Takes the place of the real DISM call: the arguments are noted and nothing is run. `user` is the
// pointer handed over beside the function in PlayWineSystem, here the fixture's `dism_`.
struct Dism {
  std::vector<std::string> calls;
  static void run(void *user, const char *arguments) { ((Dism *)user)->calls.push_back(arguments); }
};

// Gives each test its own folder, log, Windows folder and play state. The started programs inherit
// the KVT_STANDIN_LOG variable and write to that log what they were given and did, which the tests
// then read back with lines().
class RunnerWine : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { desktopWarmUp(); }
  void SetUp() override {
    dir_ = testMakeDir("wine");
    log_ = dir_ + "/standin.log";
    SetEnvironmentVariableA("KVT_STANDIN_LOG", log_.c_str());
    windows_ = dir_ + "/windows";
    CreateDirectoryA(windows_.c_str(), NULL);
    // The feature check looks into this empty folder and not into the real Windows folder, so a
    // test decides which features are present by the files it puts there. The path and `dism_` are
    // members, so the pointers stay valid until TearDown takes them back.
    PlayWineSystem sys = {windows_.c_str(), Dism::run, &dism_};
    playWineSystemSet(&sys);
    p_ = new PlayState();
    playInit(p_);
  }
  void TearDown() override {
    // The game is stopped before its state is deleted, and the system settings are reset while the
    // members they point to still exist.
    playStop(p_);
    delete p_;
    playWineSystemSet(nullptr);
    SetEnvironmentVariableA("KVT_STANDIN_LOG", NULL);
  }
  // A copy of a stand-in in the test's folder, with its script beside it.
  std::string standin(const char *name, const std::string &as, const std::string &script = "") {
    // `as` may name folders, as in "pack/otvdm/otvdm-v0.9.0/otvdm.exe". CreateDirectoryA makes one
    // level at a time, so the loop below creates each parent from the test's folder downwards; a
    // folder that is already there just makes the call fail, which does no harm.
    std::string to = dir_ + "/" + as;
    for (size_t i = dir_.size() + 1; i < to.size(); i++)
      if (to[i] == '/') CreateDirectoryA(to.substr(0, i).c_str(), NULL);
    // FALSE lets the copy replace an existing file, so the rows of a table can use the same name
    // again. The earlier process must have ended by then, because Windows does not let a running
    // program's file be overwritten.
    EXPECT_TRUE(CopyFileA((exeDir() + "/" + name).c_str(), to.c_str(), FALSE)) << name;
    // The script's name is the program's full name plus ".txt", as in wingame.exe.txt. An empty
    // script writes no file and leaves an earlier one in place.
    if (!script.empty()) testWriteText(to + ".txt", script);
    return to;
  }
  void request(PlayWineRequest &r, const std::vector<std::string> &args) {
    // Clears the flags too, so a test that wants `share`, `runAsInvoker` or `needsDirectPlay` has
    // to set it after this call.
    memset(&r, 0, sizeof r);
    snprintf(r.packFolder, sizeof r.packFolder, "%s/pack", dir_.c_str());
    snprintf(r.workdir, sizeof r.workdir, "%s", dir_.c_str());
    for (const std::string &a : args) snprintf(r.args[r.argCount++], WINE_ARG_SIZE, "%s", a.c_str());
  }
  // Posting does not wait for the window, so the loop asks again every 50 ms and returns once no
  // window has the title.
  void closeWindows(const char *title) {
    HWND h;
    while ((h = FindWindowA(NULL, title)) != NULL) PostMessageA(h, WM_CLOSE, 0, 0), Sleep(50);
  }

  std::string dir_, log_, windows_;
  Dism dism_;
  PlayState *p_ = nullptr;
};

TEST_F(RunnerWine, AnNeProgramStartsThroughOtvdmWithItsPathAndArguments) {
  // The folder lies under the `packFolder` that request() fills in, so the start finds the copy
  // there as it would in an unpacked pack.
  std::string otvdm = standin("standins/otvdm.exe", "pack/otvdm/otvdm-v0.9.0/otvdm.exe", "exit_ms 300\n");
  std::string game = dir_ + "/game/OLD.EXE";
  CreateDirectoryA((dir_ + "/game").c_str(), NULL);
  testWriteFile(game, neProgram().data(), 128);
  PlayWineRequest r;
  request(r, {game, "with space", "quo\"te", "/switch"});
  ASSERT_EQ(playStartWine(p_, &r), 1) << p_->error;
  EXPECT_EQ(p_->kind, PLAY_RUNNING);
  ASSERT_TRUE(testWaitFor("the game's process to end", 15000, [&] { return !playAlive(p_); })) << testReadFile(log_);
  std::vector<std::string> argv = lines(log_, "otvdm argv ");
  // otvdm gets its own path, then the game's path, both with backslashes, then the game's
  // arguments in their order. The argument with a space and the one with a quote must each arrive
  // as one argument, which tests the quoting of the command line.
  std::vector<std::string> want = {"0 " + back(otvdm), "1 " + back(game), "2 with space", "3 quo\"te", "4 /switch"};
  EXPECT_EQ(argv, want);
  EXPECT_EQ(lines(log_, "otvdm ne ").size(), 1u);
}

// A game whose process ends before it showed a window, within two seconds, ended at once with its
// exit code; one that showed a window, or ran longer, did not.
TEST_F(RunnerWine, AGameThatEndsBeforeItsWindowEndedAtOnce) {
  // The first two rows show that the exit code does not matter, be it 7 or 0. The third ends just
  // as fast but is judged 2.5 s late, past the two seconds. The fourth shows its window for 300
  // ms, and that alone makes it a normal end.
  struct Row {
    const char *script;
    uint64_t laterMs;  // the end noticed this much later than it came
    int atOnce;
    int64_t code;
  } rows[] = {
      {"no_window\nexit 7\n", 0, 1, 7},
      {"no_window\nexit 0\n", 0, 1, 0},
      {"no_window\nexit 7\n", 2500, 0, -1},
      {"exit_ms 300\nexit 7\n", 0, 0, -1},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.script);
    std::string game = standin("standins/wingame.exe", "game/wingame.exe", row.script);
    PlayWineRequest r;
    request(r, {game});
    ASSERT_EQ(playStartWine(p_, &r), 1) << p_->error;
    // The window has to be noticed while the process lives, so the watch runs on every round of
    // the wait. Without it the fourth row would look like a game that never had a window.
    ASSERT_TRUE(testWaitFor("the game's process to end", 15000, [&] {
      if (!playAlive(p_)) return true;
      playWindowWatch(p_, timeNowNs());
      return false;
    })) << testReadFile(log_);
    // -2 is in none of the rows, so the check also proves that the call writes -1 to `code` when
    // it returns 0.
    int64_t code = -2;
    // The time is passed in, so the late row needs no real waiting: 2500 x 1,000,000 ns is 2.5 s
    // on top of now.
    EXPECT_EQ(playEndedAtOnce(p_, timeNowNs() + row.laterMs * 1000000ull, &code), row.atOnce);
    EXPECT_EQ(code, row.code);
    playStop(p_);
  }
}

TEST_F(RunnerWine, TheGameRunsWhileAChildOfItsJobRuns) {
  // The first process ends after 100 ms and its child after about 1500 ms. In the time between,
  // the game must still count as alive, although the process that was started is gone.
  std::string game = standin("standins/wingame.exe", "game/wingame.exe", "child 1500\nexit_ms 100\n");
  PlayWineRequest r;
  request(r, {game});
  ASSERT_EQ(playStartWine(p_, &r), 1) << p_->error;
  ASSERT_TRUE(testWaitFor("the stand-in's \"wingame exit\" line", 15000,
                          [&] { return !lines(log_, "wingame exit ").empty(); }));
  EXPECT_EQ(playAlive(p_), 1) << "the child of the job still runs";
  EXPECT_TRUE(lines(log_, "wingame-child exit ").empty());
  ASSERT_TRUE(testWaitFor("the game's job to end", 15000, [&] { return !playAlive(p_); })) << testReadFile(log_);
  EXPECT_EQ(lines(log_, "wingame-child exit ").size(), 1u);
}

TEST_F(RunnerWine, StoppingTheGameEndsEveryProcessOfItsJob) {
  // The child would live for 60 s, longer than the waits of this test, so its end can only come
  // from playStop.
  std::string game = standin("standins/wingame.exe", "game/wingame.exe", "child 60000\n");
  PlayWineRequest r;
  request(r, {game});
  ASSERT_EQ(playStartWine(p_, &r), 1) << p_->error;
  ASSERT_TRUE(testWaitFor("the child's \"wingame-child window\" line", 15000,
                          [&] { return lines(log_, "wingame-child window ").size() == 1; }));
  HANDLE job = (HANDLE)p_->job;
  ASSERT_TRUE(job);
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info;
  ASSERT_TRUE(QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, NULL));
  // The game and its child. This exact count is why the fixture makes a window before the first
  // game: a desktop process started inside the job would be counted too.
  EXPECT_EQ(info.ActiveProcesses, 2u);
  playStop(p_);
  EXPECT_TRUE(testWaitFor("the stand-in's window to close", 10000,
                          [] { return FindWindowA(NULL, "Windows game stand-in") == NULL; }));
}

TEST_F(RunnerWine, SetupProgramsRunAsInvokerInBothWidths) {
  struct Row {
    const char *from;
    const char *bits;
  } rows[] = {{"standins/setup.exe", "64"}, {"standins32/setup.exe", "32"}};
  for (const Row &row : rows) {
    // Each row starts with an empty log, so the checks below can compare whole lists of lines and
    // not just look for one.
    DeleteFileA(log_.c_str());
    // The script makes the setup program write "done" into kvt.txt in the target folder, which it
    // knows only from its /DIR= argument. The file found there at the end shows that the argument
    // arrived whole.
    std::string setup = standin(row.from, std::string("setup") + row.bits + "/setup.exe",
                                "file target kvt.txt done\nexit 0\n");
    std::string target = dir_ + "/games/7";
    PlayWineRequest r;
    request(r, {setup, "/VERYSILENT", "/DIR=" + back(target)});
    r.runAsInvoker = 1;
    ASSERT_EQ(playStartWine(p_, &r), 1) << p_->error;
    ASSERT_TRUE(testWaitFor("the setup program to end", 15000, [&] { return !playAlive(p_); })) << row.bits;
    // 99 differs from the expected 0, so a failed query cannot pass for a good exit code. The code
    // is read before playStop, while the state still holds the process.
    DWORD code = 99;
    GetExitCodeProcess((HANDLE)p_->process, &code);
    EXPECT_EQ(code, 0u);
    playStop(p_);
    EXPECT_EQ(lines(log_, "setup bits "), std::vector<std::string>{row.bits});
    EXPECT_EQ(lines(log_, "setup env "), std::vector<std::string>{"__COMPAT_LAYER=RunAsInvoker"}) << row.bits;
    EXPECT_EQ(lines(log_, "setup argv 2 "), std::vector<std::string>{"/DIR=" + back(target)});
    EXPECT_EQ(testReadFile(target + "/kvt.txt"), "done");
    // With a size of 0 the call returns the length a value would need, and 0 when the variable
    // does not exist. The child saw the variable, this process must not keep it.
    EXPECT_EQ(GetEnvironmentVariableA("__COMPAT_LAYER", NULL, 0), 0u) << "the launcher's own environment is restored";
    EXPECT_TRUE(dism_.calls.empty()) << "setup programs skip the feature check";
  }
}

TEST_F(RunnerWine, MissingFeaturesAskDismAndRefuseTheStart) {
  std::string game = standin("standins/wingame.exe", "game/wingame.exe", "exit_ms 100\n");
  // Versions 1.1 and 2.0 both lead to the NetFx3 feature, while 4.0 asks for nothing of its own. A
  // dplayx.dll in SysWOW64 or in System32 is enough for DirectPlay. When both features are
  // missing, DirectPlay is named first, in the arguments and in the message.
  struct Row {
    std::string program;  // bytes of the started file; "" runs the stand-in game
    int directPlay;
    const char *have;     // a file present in the Windows folder
    const char *dism;     // "" when the game starts
    const char *names;
  } rows[] = {
      {pe(false, "v2.0.50727"), 0, "", " /featurename:NetFx3", ".NET Framework 3.5"},
      {pe(true, "v1.1.4322"), 0, "", " /featurename:NetFx3", ".NET Framework 3.5"},
      {pe(false, "v2.0.50727"), 1, "", " /featurename:DirectPlay /featurename:NetFx3",
       "DirectPlay and .NET Framework 3.5"},
      {pe(false, "v4.0.30319"), 1, "", " /featurename:DirectPlay", "DirectPlay"},
      {pe(false, "v2.0.50727"), 0, "Microsoft.NET/Framework/v2.0.50727/mscorwks.dll", "", ""},
      {"", 1, "SysWOW64/dplayx.dll", "", ""},
      {"", 1, "System32/dplayx.dll", "", ""},
      {"", 0, "", "", ""},
      {pe(false, ""), 0, "", "", ""},
  };
  int i = 0;
  for (const Row &row : rows) {
    SCOPED_TRACE(i++);
    // The Windows folder is emptied for each row; a DLL left by the row before would make a
    // missing feature look present.
    testRemoveTree(windows_);
    CreateDirectoryA(windows_.c_str(), NULL);
    if (row.have[0]) {
      std::string have = windows_ + "/" + row.have;
      for (size_t s = windows_.size() + 1; s < have.size(); s++)
        if (have[s] == '/') CreateDirectoryA(have.substr(0, s).c_str(), NULL);
      testWriteText(have, "x");
    }
    std::string program = game;
    if (!row.program.empty()) {
      program = dir_ + "/game/managed.exe";
      testWriteFile(program, row.program.data(), row.program.size());
    }
    dism_.calls.clear();
    PlayWineRequest r;
    request(r, {program});
    r.needsDirectPlay = row.directPlay;
    int started = playStartWine(p_, &r);
    if (!row.dism[0]) {
      EXPECT_TRUE(dism_.calls.empty());
      if (row.program.empty()) {
        EXPECT_EQ(started, 1) << p_->error;
      }
    } else {
      EXPECT_EQ(started, 0);
      EXPECT_EQ(p_->kind, PLAY_STARTING);
      // Two missing features still make one call, so Windows asks once. The third row expects
      // "/online /enable-feature /featurename:DirectPlay /featurename:NetFx3 /all /norestart".
      ASSERT_EQ(dism_.calls.size(), 1u);
      EXPECT_EQ(dism_.calls[0], std::string("/online /enable-feature") + row.dism + " /all /norestart");
      EXPECT_EQ(std::string(p_->error),
                std::string("the game needs ") + row.names + "; Windows asks to turn it on, then start the game again");
    }
    // The same play state serves every row, so it is stopped after a refused start as well as
    // after a real one.
    playStop(p_);
  }
  char version[17];
  EXPECT_EQ(playWineClrVersion(game.c_str(), version, sizeof version), 0);
  testWriteFile(dir_ + "/v4.exe", pe(true, "v4.0.30319").data(), 0x400);
  EXPECT_EQ(playWineClrVersion((dir_ + "/v4.exe").c_str(), version, sizeof version), 1);
  EXPECT_STREQ(version, "v4.0.30319");
}

TEST_F(RunnerWine, ASharedGameIsFoundByItsJobAndRunsWithoutLoopbackSound) {
  std::string game = standin("standins/wingame.exe", "game/wingame.exe", "size 400 600\n");
  PlayWineRequest r;
  request(r, {game});
  r.share = 1;
  // The capture begins before the start, so a line logged early by the sound worker is not missed.
  TestLogCapture capture(LOG_INFO);
  ASSERT_EQ(playStartWine(p_, &r), 1) << p_->error;
  // The window is published by another thread, hence the atomic read; the plain reads below come
  // after it has been seen.
  ASSERT_TRUE(testWaitFor("the game's window", 15000,
                          [&] { return __atomic_load_n(&p_->window, __ATOMIC_ACQUIRE) != nullptr; }));
  DWORD pid = 0;
  GetWindowThreadProcessId((HWND)p_->window, &pid);
  EXPECT_EQ(pid, p_->processId);
  RECT c;
  GetClientRect((HWND)p_->window, &c);
  // The 400 of the script is the width of the client area. The outer width would include the
  // borders.
  EXPECT_EQ(c.right - c.left, 400);
  // No process loopback device here: the sound worker gives up and the game runs on.
  ASSERT_TRUE(testWaitFor("the log line on the unreadable sound", 10000, [&] {
    return capture.contains("the game's sound cannot be read for a guest");
  })) << capture.text();
  EXPECT_EQ(playAlive(p_), 1);
  closeWindows("Windows game stand-in");
  EXPECT_TRUE(testWaitFor("the game's process to end", 15000, [&] { return !playAlive(p_); }));
}

// The Windows install step with the real hooks and the stand-in setup program and msiexec, the
// watched folders private to the test.
// The class key the test COM DLL writes (the 32-bit view; HKCU classes of CLSID are redirected).
const wchar_t kTestComKey[] = L"Software\\Classes\\CLSID\\{6B1E0C2A-4D3F-4A8E-9C71-2F5D0B9E7A11}";

// Reads the 32-bit view of the registry, because a 32-bit DLL registers itself there. An open that
// fails for whatever reason counts as not registered.
bool testComRegistered() {
  HKEY k;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kTestComKey, 0, KEY_READ | KEY_WOW64_32KEY, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

TEST_F(RunnerWine, InstallStepRunsTheSetupAndTheMsiItLeaves) {
  // The two rows differ in the exit code of the setup program. With 0 the step goes on to the
  // package and the runtime lines; with 3 it stops there and neither of them may leave a trace.
  struct Row {
    const char *exit;
    int state, code;
  } rows[] = {{"0", INSTALL_DONE, 0}, {"3", INSTALL_FAILED, INSTALL_SETUP_CLOSED}};
  // These variables belong to the whole test process, so their values are kept and put back at the
  // end. A variable that is not set, or whose value does not fit the buffer, is kept as an empty
  // string and later removed.
  const wchar_t *vars[] = {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA", L"ProgramData", L"TEMP"};
  std::vector<std::wstring> saved;
  for (const wchar_t *v : vars) {
    wchar_t old[1100];
    DWORD n = GetEnvironmentVariableW(v, old, 1100);
    saved.push_back(n && n < 1100 ? std::wstring(old) : std::wstring());
  }
  for (const Row &row : rows) {
    SCOPED_TRACE(row.exit);
    std::string base = testMakeDir("wine-install");
    const char *names[] = {"pf86", "pf", "local", "data", "temp"};
    for (int i = 0; i < 5; i++) {
      std::string d = base + "/" + names[i];
      CreateDirectoryA(d.c_str(), NULL);
      // `vars` and `names` are paired by index, so both lists must keep the same order. The path
      // is widened byte by byte, which holds for plain ASCII paths.
      SetEnvironmentVariableW(vars[i], std::wstring(d.begin(), d.end()).c_str());
    }
    std::string game = base + "/games/42";
    CreateDirectoryA((base + "/games").c_str(), NULL);
    CreateDirectoryA(game.c_str(), NULL);
    DeleteFileA(log_.c_str());
    CopyFileA((exeDir() + "/standins/setup.exe").c_str(), (game + "/setup.exe").c_str(), FALSE);
    testWriteText(game + "/setup.exe.txt", std::string("file ProgramFiles(x86) Foo/foo.exe installed\n"
                                                       "copy TEMP extra.msi extra-msi.txt\n"
                                                       "exit ") + row.exit + "\n");
    testWriteText(game + "/extra-msi.txt", "file ProgramFiles(x86) Foo/game.exe from the package\n");
    Launcher *l = new Launcher();
    launcherInit(l);
    PlayHooks *hooks = runnerPlayHooks(l);
    ASSERT_TRUE(hooks);
    WineRuntime *rt = new WineRuntime();
    strCopy(rt->root, (base + "/runtime").c_str(), sizeof rt->root);
    // The runtime is declared ready by hand, so the job does not wait for a pack to be downloaded.
    rt->state = RUNTIME_READY;
    DownloadList *list = new DownloadList();
    list->runtime = rt;
    list->hooks = hooks;
    InstallJob *job = new InstallJob();
    // The job begins right at the Windows step; the download and the unpacking before it are left
    // out.
    job->state = INSTALL_WINDOWS;
    job->windows = 1;
    job->runtime = rt;
    strCopy(job->gameFolder, game.c_str(), sizeof job->gameFolder);
    strCopy(job->title, "Ikkunapeli", sizeof job->title);
    // Only the package brings this file. After the setup program has run it is still missing, and
    // that is what sends the step on to look for a package in TEMP.
    strCopy(job->startEntry, "_installed/KVT/Foo/game.exe", sizeof job->startEntry);
    job->hasStartEntry = 1;
    InstallAction *a = &job->actions[job->actionCount++];
    strCopy(a->name, "setup.exe", sizeof a->name);
    strCopy(a->installer, "inno", sizeof a->installer);
    a->kind = FILE_KIND_INSTALLER;
    // The test COM DLL registered by the real helper, found beside this program as beside the launcher.
    CopyFileA((exeDir() + "/x86/testcom.dll").c_str(), (game + "/testcom.dll").c_str(), FALSE);
    // Allocated on the C heap because the test hands it to free() at the end.
    job->runtimeLines = _strdup("register game/testcom.dll\n");
    // A key left by an earlier run would make the later check pass without any registration, so it
    // is removed first.
    RegDeleteKeyExW(HKEY_CURRENT_USER, kTestComKey, KEY_WOW64_32KEY, 0);
    // One call of the pump moves the step on without finishing it, so it is called again until the
    // job leaves INSTALL_WINDOWS.
    ASSERT_TRUE(testWaitFor("the install's Windows step to end", 60000, [&] {
      installWinePump(list, job);
      return job->state != INSTALL_WINDOWS;
    }));
    EXPECT_EQ(job->state, row.state) << job->detail;
    EXPECT_EQ(job->code, row.code);
    std::vector<std::string> argv = lines(log_, "setup argv ");
    // The installer kind "inno" decides these silent switches. The /DIR= argument comes last and
    // names the game's folder with backslashes.
    std::vector<std::string> want = {"0 " + back(game) + "\\setup.exe", "1 /VERYSILENT", "2 /SUPPRESSMSGBOXES",
                                     "3 /NORESTART", "4 /SP-", "5 /DIR=" + back(game)};
    EXPECT_EQ(argv, want);
    EXPECT_EQ(lines(log_, "setup env "), std::vector<std::string>{"__COMPAT_LAYER=RunAsInvoker"});
    if (row.state == INSTALL_DONE) {
      // What the setup program put under ProgramFiles(x86) has to be found in the game's own
      // folder, under _installed/KVT.
      EXPECT_EQ(testReadFile(game + "/_installed/KVT/Foo/foo.exe"), "installed");
      // The start program is still missing: the package the setup left in TEMP was installed.
      EXPECT_EQ(lines(log_, "msiexec argv 1 "), std::vector<std::string>{"/qn"});
      EXPECT_EQ(testReadFile(game + "/_installed/KVT/Foo/game.exe"), "from the package");
      EXPECT_TRUE(testComRegistered()) << "register game/testcom.dll";
      RegDeleteKeyExW(HKEY_CURRENT_USER, kTestComKey, KEY_WOW64_32KEY, 0);
    } else {
      EXPECT_STREQ(job->detail, "the setup program ended with code 3");
      EXPECT_FALSE(testComRegistered()) << "no runtime step after a failed setup";
      EXPECT_TRUE(lines(log_, "msiexec ").empty());
    }
    EXPECT_EQ(l->play->hookActive, 0);
    // The job's Windows resources are released while the job and the list still exist. The list
    // points to the runtime and to the launcher's hooks, so it is deleted before either of them.
    installWineRelease(list, job);
    free(job->runtimeLines);
    delete job;
    delete list;
    delete rt;
    playRecordClose(l);
    launcherNetFree(&l->net);
    delete l;
  }
  for (int i = 0; i < 5; i++) SetEnvironmentVariableW(vars[i], saved[i].empty() ? NULL : saved[i].c_str());
}

// A window of this process with a client picture of w x h: red across, green down.
LRESULT CALLBACK clientProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // A window is asked to draw itself in two ways: WM_PAINT for the screen and WM_PRINTCLIENT into
  // a device context given by the caller. Both get the same picture, so the pixels do not depend
  // on how the capture reads the window.
  if (msg == WM_PAINT || msg == WM_PRINTCLIENT) {
    RECT c;
    GetClientRect(hwnd, &c);
    int w = c.right, h = c.bottom;
    std::vector<uint32_t> px((size_t)w * h);
    // Each pixel tells its own position, so a shift or a wrong scale shows up. At a width of 1280,
    // x = 640 gives red 640 * 255 / 1279 = 127 and x = 1279 gives 255. Blue is 77 everywhere,
    // which reveals swapped channels. The width and the height must be above 1, or the division is
    // by zero.
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) px[(size_t)y * w + x] = (uint32_t)(x * 255 / (w - 1)) << 16 | (y * 255 / (h - 1)) << 8 | 77;
    BITMAPINFO bi = platBitmapInfo32(w, h);
    PAINTSTRUCT ps;
    // BeginPaint also marks the window as painted; without it and its EndPaint, WM_PAINT would
    // come again and again. For WM_PRINTCLIENT the device context belongs to the sender and is
    // just drawn into.
    HDC dc = msg == WM_PAINT ? BeginPaint(hwnd, &ps) : (HDC)wp;
    SetDIBitsToDevice(dc, 0, 0, w, h, 0, 0, 0, h, px.data(), &bi, DIB_RGB_COLORS);
    if (msg == WM_PAINT) EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

TEST(RunnerWineCapture, TheLargestWindowIsFittedIntoTheFrame) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = clientProc;
  wc.hInstance = GetModuleHandleA(NULL);
  wc.lpszClassName = "kvt_runner_client";
  RegisterClassA(&wc);
  HWND small = CreateWindowExA(0, wc.lpszClassName, "small", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, NULL, NULL,
                               wc.hInstance, NULL);
  HWND big = CreateWindowExA(0, wc.lpszClassName, "big", WS_POPUP | WS_VISIBLE, 0, 0, 1280, 720, NULL, NULL,
                             wc.hInstance, NULL);
  ASSERT_TRUE(small && big);
  PlayState *p = new PlayState();
  playInit(p);
  p->frame = (unsigned char *)calloc(1, PLAY_FRAME_BYTES);
  p->processId = GetCurrentProcessId();  // no job: the process's own windows
  // Static because the thread function is a lambda that captures nothing, as pthread_create needs
  // a plain function pointer; its one argument is already used for the play state.
  static int ended;
  ended = 0;
  pthread_t t;
  ASSERT_EQ(pthread_create(&t, nullptr, [](void *a) -> void * {
              playWineCapture(a);
              __atomic_store_n(&ended, 1, __ATOMIC_RELEASE);
              return nullptr;
            }, p), 0);
  // Both windows belong to this thread, so their messages are handled here alone. Each wait in
  // this test has to pump, or the capture on the other thread would wait for a window that never
  // answers.
  auto pump = [] {
    MSG m;
    while (PeekMessageA(&m, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  };
  for (int i = 0; i < 1000 && __atomic_load_n(&p->frameCount, __ATOMIC_ACQUIRE) < 2; i++) pump(), Sleep(10);
  ASSERT_GE(p->frameCount, 2u);
  EXPECT_EQ(p->window, (void *)big);
  // The capture thread goes on writing frames, so the lock keeps the picture still while it is
  // compared.
  mutexLock(&p->frameLock);
  EXPECT_EQ(p->pictureKnown, 1);
  // 1280 x 720 is scaled to the full width of 720, which gives a height of 720 * 720 / 1280 = 405.
  // The 75 rows left of 480 are split into 37 above and 38 below.
  EXPECT_EQ(p->pictureWidth, 720);
  EXPECT_EQ(p->pictureHeight, 405);
  int wrong = 0;
  for (int y = 0; y < 480; y++)
    for (int x = 0; x < 720; x++) {
      // The frame holds red, green, blue and alpha in this byte order, while the window's own
      // pixels have red in the third byte. The capture therefore has to swap the colours and set
      // alpha to 255.
      const unsigned char *px = p->frame + ((size_t)y * 720 + x) * 4;
      // The bars above and below the picture must be zero in all four bytes, alpha included.
      if (y < 37 || y >= 37 + 405) {
        wrong += px[0] || px[1] || px[2] || px[3];
        continue;
      }
      // Each frame pixel takes one source pixel, rounded down, with no blending: x = 719 reads
      // column 719 * 1280 / 720 = 1278, and y = 441 reads row 404 * 720 / 405 = 718.
      int sx = x * 1280 / 720, sy = (y - 37) * 720 / 405;
      wrong += px[0] != sx * 255 / 1279 || px[1] != sy * 255 / 719 || px[2] != 77 || px[3] != 255;
    }
  mutexUnlock(&p->frameLock);
  EXPECT_EQ(wrong, 0);
  // A still picture is published on every pass.
  uint64_t before = p->frameCount;
  for (int i = 0; i < 20; i++) pump(), Sleep(10);
  EXPECT_GT(p->frameCount, before);
  __atomic_store_n(&p->stop, 1, __ATOMIC_RELEASE);
  // The thread may still be in the middle of a capture that needs an answer from a window, so the
  // messages are pumped until it reports its end. The join afterwards does not pump, and the
  // windows are destroyed once nothing reads them.
  for (int i = 0; i < 500 && !__atomic_load_n(&ended, __ATOMIC_ACQUIRE); i++) pump(), Sleep(10);
  pthread_join(t, nullptr);
  DestroyWindow(big);
  DestroyWindow(small);
  free(p->frame);
  delete p;
}

TEST(RunnerWineCapture, TheJobSearchFindsOnlyTheJobsWindows) {
  std::string dir = testMakeDir("search");
  HANDLE job = CreateJobObjectA(NULL, NULL);
  ASSERT_TRUE(job);
  std::string exe = exeDir() + "/standins/wingame.exe";
  std::string line = "\"" + exe + "\" --size 320x200 --exit-ms 8000";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // The process is created suspended and put into the job before its first instruction runs, so it
  // cannot open a window or start a child outside the job.
  ASSERT_TRUE(CreateProcessA(NULL, &line[0], NULL, NULL, FALSE, CREATE_SUSPENDED, NULL, dir.c_str(), &si, &pi));
  ASSERT_TRUE(AssignProcessToJobObject(job, pi.hProcess));
  ResumeThread(pi.hThread);
  PlayWineSearch s = {};
  ASSERT_TRUE(testWaitFor("a window of the job's process", 15000, [&] {
    // The search starts from a clean record on every round, because the window may take some time
    // to appear. EnumWindows passes the record's address to the callback as its LPARAM.
    s = PlayWineSearch{job, 0, 0, nullptr};
    EnumWindows((WNDENUMPROC)(void *)playWineFindWindow, (LPARAM)&s);
    return s.found != nullptr;
  }));
  DWORD pid = 0;
  GetWindowThreadProcessId((HWND)s.found, &pid);
  EXPECT_EQ(pid, pi.dwProcessId);
  HANDLE other = CreateJobObjectA(NULL, NULL);
  PlayWineSearch none = {other, 0, 0, nullptr};
  EnumWindows((WNDENUMPROC)(void *)playWineFindWindow, (LPARAM)&none);
  EXPECT_EQ(none.found, nullptr);
  // The process is ended and waited for before the handles are closed. Its --exit-ms 8000 ends it
  // even if a check above stops the test early.
  TerminateJobObject(job, 0);
  WaitForSingleObject(pi.hProcess, 5000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(other);
  CloseHandle(job);
}

// A Windows fixture game of the demo hub installed through the pump with the fixture pack's table
// (as the demo's table file gives it), then started: first while its pack is missing again, so
// that the start waits and runs by itself once the pack is ready.
// The demo hub's fixture pack (table file beside the endpoints, each source's address a setting)
// and a launcher with its downloads list, play hooks and a private data folder.
class RunnerWineHub : public ::testing::Test {
 protected:
  // The order counts here. The settings and the table file must be in place before
  // installDownloadsOpen, and the launcher's folders must be changed after launcherInit but before
  // the downloads list is opened on them.
  void SetUp() override {
    desktopWarmUp();
    ASSERT_TRUE(demoHubFileEndpoints(&hub_)) << "the demo hub is started by tests/support/with_hub.sh";
    std::string table;
    ASSERT_EQ(demoHubCall(demoHubPort(hub_), HTTP_GET, "/_runtime/table", "", &table, 10), 200);
    Arena *arena = arenaCreate(0);
    char jerr[JSON_ERROR_MAX];
    const JsonValue *doc = jsonParse(arena, table.data(), table.size(), jerr);
    const JsonValue *sources = doc ? jsonGetArray(doc, "sources") : nullptr;
    ASSERT_TRUE(sources);
    std::string settings = demoHubFileServers(hub_);
    // Each source of the table gets a line such as runtime.NAME = "HUB/runtime/NAME", so the
    // pack's downloads go to the demo hub. The names are copied into `settings` before the arena
    // that holds the parsed table is freed.
    for (uint32_t i = 0; i < sources->count; i++) {
      std::string name = jsonGetString(sources->values[i], "name");
      settings += "runtime." + name + " = \"" + hub_ + "/runtime/" + name + "\"\n";
    }
    arenaFree(arena);
    ASSERT_TRUE(demoHubEndpointsAt(hub_, settings));
    endpoints_ = endpointsFolder();
    testWriteText(endpoints_ + "/runtime-table.json", table);

    std::string data = testMakeDir("data");
    log_ = data + "/standin.log";
    DeleteFileA(log_.c_str());
    CreateDirectoryA((data + "/library").c_str(), NULL);
    CreateDirectoryA((data + "/cache").c_str(), NULL);
    SetEnvironmentVariableA("KVT_STANDIN_LOG", log_.c_str());
    l_ = new Launcher();
    launcherInit(l_);
    snprintf(l_->library.dataDir, sizeof l_->library.dataDir, "%s", data.c_str());
    snprintf(l_->sync.cacheFolder, sizeof l_->sync.cacheFolder, "%s/cache", data.c_str());
    snprintf(l_->pageFiles.cacheFolder, sizeof l_->pageFiles.cacheFolder, "%s/cache", data.c_str());
    hooks_ = runnerPlayHooks(l_);
    ASSERT_TRUE(hooks_);
    ASSERT_TRUE(installDownloadsOpen(l_, hooks_));
    ASSERT_TRUE(l_->downloads->runtimeTable) << "the table file beside the endpoints is taken";
    // The hook is a plain function without captures, so the ids go into a static list, which has
    // to be emptied for each test.
    started.clear();
    l_->play->hooks.gameStarted = [](void *, int32_t id, int32_t, int32_t) { started.push_back(id); };
  }
  // GoogleTest calls this even when an ASSERT ended SetUp early, so each part is taken down only
  // if it was made.
  void TearDown() override {
    if (l_) {
      // The downloads are stopped first, while the library and the network they work with still
      // exist.
      installLauncherStop(l_);
      if (hooks_) playRecordClose(l_);
      libraryFree(&l_->library);
      filesFree(&l_->pageFiles);
      launcherNetFree(&l_->net);
      delete l_;
    }
    // The endpoints folder outlives the test, and a table left there would be taken by a later
    // launcher.
    if (!endpoints_.empty()) DeleteFileA((endpoints_ + "/runtime-table.json").c_str());
    SetEnvironmentVariableA("KVT_STANDIN_LOG", NULL);
  }
  // Queues the demo hub's Windows game `id` and pumps until its install ends.
  InstallJob *install(int32_t id, const char *title, float *seen = nullptr) {
    game_ = {};
    game_.id = id;
    game_.platform = PLATFORM_WINDOWS;
    game_.year = 1998;
    game_.changed = 1766000000 + id;
    game_.title = title;
    url_ = hub_ + "/files/KVT/Windows/" + std::to_string(id) + ".zip";
    game_.downloadUrl = url_.c_str();
    // The catalogue points at `game_`, and the record points at `url_`. Both are members for that
    // reason: they must outlive this call, because the start later reads the same record.
    l_->catalog.live.records = &game_;
    l_->catalog.live.count = 1;
    InstallJob *job = installQueueGame(l_->downloads, &game_, nullptr, nullptr);
    if (!job) return nullptr;
    WineRuntime *rt = l_->downloads->runtime;
    ::testing::AssertionResult ended = testWaitFor("the install to end", 60000, [&] {
      installLauncherPump(l_);
      // Notes the pack's progress only while the job really waits for it, so a `seen` that keeps
      // its first value means the wait never happened.
      if (seen && job->state == INSTALL_WINDOWS && job->wineStep == WINE_STEP_RUNTIME && rt->state == RUNTIME_DOWNLOAD)
        *seen = wineProgressFraction(rt);
      // Relies on the order of the states: INSTALL_DONE and those after it count as ended,
      // failures included.
      return job->state >= INSTALL_DONE;
    });
    return ended ? job : nullptr;
  }
  ::testing::AssertionResult startedOne() {
    return testWaitFor("the game to start", 60000, [&] {
      // Two pumps work together: the first drives the pack's download, the second starts the
      // waiting game once the pack is ready.
      installLauncherPump(l_);
      gameWineWaitPump(l_);
      return !started.empty();
    });
  }
  void closeGame() {
    HWND w;
    while ((w = FindWindowA(NULL, "Windows game stand-in")) != NULL) PostMessageA(w, WM_CLOSE, 0, 0), Sleep(50);
    EXPECT_TRUE(testWaitFor("the game to end", 15000, [&] { return !playAlive(l_->play); }));
  }

  static std::vector<int> started;
  std::string hub_, endpoints_, log_, url_;
  Launcher *l_ = nullptr;
  PlayHooks *hooks_ = nullptr;
  GameRecord game_ = {};
};
std::vector<int> RunnerWineHub::started;

TEST_F(RunnerWineHub, AWindowsGameInstallsWaitsForThePackAndStarts) {
  WineRuntime *rt = l_->downloads->runtime;
  // -1 lies outside the 0 to 1 of a real progress, so the check below fails if the job never
  // waited.
  float seen = -1;
  InstallJob *job = install(201, "Linnan puolustus", &seen);
  ASSERT_TRUE(job);
  ASSERT_EQ(job->state, INSTALL_DONE) << job->detail;
  EXPECT_GE(seen, 0.0f) << "the job waited for the pack while it downloaded";
  EXPECT_LE(seen, 1.0f);
  EXPECT_EQ(rt->state, RUNTIME_READY);
  EXPECT_TRUE(winePartReady(rt, WINE_PART_PACK));
  LibraryEntry *entry = libraryFind(&l_->library, 201);
  ASSERT_TRUE(libraryInstalled(entry));
  EXPECT_EQ(entry->windows, 1);

  // The pack made again: the start waits, then runs by itself.
  DeleteFileA((std::string(rt->root) + "/pack.done").c_str());
  // With its marker file gone and its state back to idle, the pack counts as missing, and the next
  // start has to fetch it anew. That start returns 0 and leaves the game's id in `wineWait`.
  rt->state = RUNTIME_IDLE;
  std::vector<std::string> statuses =
      testLoggedAfter("play: status ", [&] { EXPECT_EQ(gameStart(l_, 0, 0, nullptr, 1), 0); });
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(statuses[0], "Ladataan Windows-tukea");
  EXPECT_EQ(l_->play->wineWait.gameId, 201);
  // A second play action meanwhile changes neither the status nor the progress.
  statuses = testLoggedAfter("play: status ", [&] { EXPECT_EQ(gameStart(l_, 0, 1, nullptr, 1), 0); });
  EXPECT_EQ(statuses.size(), 0u);
  EXPECT_EQ(l_->play->wineWait.share, 1);
  // Taken back by hand, so that the start which follows is a plain one.
  l_->play->wineWait.share = 0;
  ASSERT_TRUE(startedOne()) << l_->status;
  EXPECT_EQ(started[0], 201);
  EXPECT_EQ(l_->play->wineWait.gameId, 0);
  EXPECT_EQ(l_->play->kind, PLAY_RUNNING);
  ASSERT_TRUE(testWaitFor("the stand-in's \"wingame window\" line", 15000, [&] {
    return !lines(log_, "wingame window ").empty();
  })) << testReadFile(log_);
  std::string folder = back(std::string(entry->folder));
  EXPECT_EQ(lines(log_, "wingame argv 0 "), std::vector<std::string>{folder + "\\game.exe"});
  EXPECT_EQ(lines(log_, "wingame window "), std::vector<std::string>{"640 400"});
  closeGame();
}

// The demo hub's 16-bit game starts through the otvdm that the fixture pack unpacked.
TEST_F(RunnerWineHub, ASixteenBitGameStartsThroughThePacksOtvdm) {
  InstallJob *job = install(202, "Avaruusrahti");
  ASSERT_TRUE(job);
  ASSERT_EQ(job->state, INSTALL_DONE) << job->detail;
  LibraryEntry *entry = libraryFind(&l_->library, 202);
  ASSERT_TRUE(libraryInstalled(entry));
  std::string game = std::string(entry->folder) + "/game.exe";
  ASSERT_TRUE(playWineIsNe(game.c_str()));
  ASSERT_EQ(gameStart(l_, 0, 0, nullptr, 1), 1) << l_->status;  // the pack is ready: no wait
  // The hook has already run inside gameStart, without a pump, which shows that no wait was made.
  ASSERT_EQ(started, std::vector<int>{202});
  ASSERT_TRUE(testWaitFor("the stand-in's \"otvdm window\" line", 15000, [&] {
    return !lines(log_, "otvdm window ").empty();
  })) << testReadFile(log_);
  std::string otvdm = back(std::string(l_->downloads->runtime->root) + "/pack/otvdm/otvdm-v0.9.0/otvdm.exe");
  EXPECT_EQ(lines(log_, "otvdm argv 0 "), std::vector<std::string>{otvdm});
  EXPECT_EQ(lines(log_, "otvdm argv 1 "), std::vector<std::string>{back(game)});
  EXPECT_EQ(lines(log_, "otvdm ne "), std::vector<std::string>{back(game)});
  EXPECT_TRUE(lines(log_, "wingame ").empty());
  closeGame();
}

uint64_t g_clock;
// Stands in for the launcher's clock, in nanoseconds. Time moves only when the test adds to
// `g_clock`, so the pace of the status line can be checked without sleeping.
uint64_t testClock() { return g_clock; }

// The wait's status line: its figures, the once-a-second pace, figures that never go back, the
// stall note, another message's 3 s, the unpacking text, the failure and a game that left.
TEST(RunnerWineWait, ProgressTextsOfTheWaitingStart) {
  // The two sizes add up to 5,000,000 bytes, the "5 Mt" in the texts below.
  static const WineSource sources[] = {{"a.zip", "", 3000000, ""}, {"b.cab", "", 2000000, ""}};
  static const WinePackFile files[] = {{"a/x.dll", 0, "", "x.dll", ""}, {"b/y.dll", 1, "", "y.dll", ""}};
  WineTable table = {sources, 2, files, 2, "kvt-test-pack", -1};
  Launcher *l = new Launcher();
  launcherInit(l);
  std::string data = testMakeDir("wait");
  snprintf(l->library.dataDir, sizeof l->library.dataDir, "%s", data.c_str());
  ASSERT_TRUE(installDownloadsOpen(l, runnerPlayHooks(l)));
  WineRuntime *rt = l->downloads->runtime;
  ASSERT_TRUE(wineTableSet(rt, &table));
  GameRecord game = {};
  game.id = 201;
  game.title = "Linnan puolustus";
  l->catalog.live.records = &game;
  l->catalog.live.count = 1;
  launcherClockSet(testClock);
  g_clock = 100000000000ull;
  PlayWineWait *w = &l->play->wineWait;
  // Sets up a wait by hand, as a refused start would leave it. `lastText` begins as a copy of the
  // shown status, so the first pass finds the wait's own text there and not another message.
  auto wait = [&] {
    memset(w, 0, sizeof *w);
    w->gameId = 201;
    w->lastKind = -1;
    launcherStatusSet(l, "Ladataan Windows-tukea");
    strCopy(w->lastText, l->status, sizeof w->lastText);
  };
  wait();
  rt->state = RUNTIME_DOWNLOAD;
  rt->part = WINE_PART_PACK;
  rt->bytesDone = 1500000;
  rt->lastProgress = (int64_t)timeNowNs();
  struct Step {
    // The pace comes from these steps: 500 ms after the first text nothing changes, and after 600
    // ms more, 1.1 s in all, the figure moves. Another message stays after a further 1000 ms and
    // gives way after 2100 ms more, 3.1 s in all.
    uint64_t advanceMs;
    // The figure is the sum of both, cut to whole megabytes: 3,000,000 + 1,200,000 shows as 4.
    // When `done` falls from 2,900,000 to 100,000 the line stays at 2.
    uint64_t have, done;
    int stalled;
    const char *other;  // a message set just before the pass
    const char *status;
  } steps[] = {
      {0, 0, 1500000, 0, nullptr, "Ladataan Windows-tukea: 1 / 5 Mt"},
      {500, 0, 2900000, 0, nullptr, "Ladataan Windows-tukea: 1 / 5 Mt"},  // within a second: kept
      {600, 0, 2900000, 0, nullptr, "Ladataan Windows-tukea: 2 / 5 Mt"},
      {1000, 0, 100000, 0, nullptr, "Ladataan Windows-tukea: 2 / 5 Mt"},  // the source began again
      {1000, 3000000, 1200000, 1, nullptr, "Ladataan Windows-tukea: 4 / 5 Mt \xE2\x80\x93 lataus ei etene"},
      {1000, 3000000, 1300000, 0, "Kuvakaappaus tallennettu", "Kuvakaappaus tallennettu"},
      {1000, 3000000, 1300000, 0, nullptr, "Kuvakaappaus tallennettu"},  // younger than 3 s
      {2100, 3000000, 1300000, 0, nullptr, "Ladataan Windows-tukea: 4 / 5 Mt"},
  };
  int i = 0;
  for (const Step &st : steps) {
    SCOPED_TRACE(i++);
    g_clock += st.advanceMs * 1000000ull;
    rt->bytesHave = st.have;
    rt->bytesDone = st.done;
    // The stall is measured with the real clock and not with `g_clock`, so a stalled step puts the
    // last progress 11 s into the past.
    rt->lastProgress = (int64_t)timeNowNs() - (st.stalled ? 11000000000ll : 0);
    if (st.other) launcherStatusSet(l, st.other);
    gameWineWaitPump(l);
    EXPECT_STREQ(l->status, st.status);
    EXPECT_EQ(w->gameId, 201);
  }
  rt->state = RUNTIME_MAKE;
  g_clock += 5000000000ull;
  gameWineWaitPump(l);
  EXPECT_STREQ(l->status, "Puretaan Windows-tukea: 0 %");
  rt->state = RUNTIME_FAILED;
  // The clock has not moved since the unpacking text, so the failure is shown at once, without the
  // one-second pace, and it ends the wait.
  gameWineWaitPump(l);
  EXPECT_STREQ(l->status, "Windows-tuen lataus ep\xC3\xA4onnistui. Paina Pelaa yritt\xC3\xA4\xC3\xA4ksesi uudelleen.");
  EXPECT_EQ(w->gameId, 0);
  // A game that left the catalogue ends the wait without a word.
  wait();
  rt->state = RUNTIME_DOWNLOAD;
  l->catalog.live.count = 0;
  g_clock += 5000000000ull;
  gameWineWaitPump(l);
  EXPECT_EQ(w->gameId, 0);
  EXPECT_STREQ(l->status, "Ladataan Windows-tukea");
  // The byte counts are still those of the last step: 4,300,000 of 5,000,000 is 0.86. Once the
  // unpacking begins, the fraction counts anew from 0.
  EXPECT_NEAR(wineProgressFraction(rt), (3000000 + 1300000) / 5000000.0, 1e-4);
  rt->state = RUNTIME_MAKE;
  EXPECT_EQ(wineProgressFraction(rt), 0.0f);
  // Later tests get the real clock back. The table is a local of this test, so the runtime has to
  // let go of it before the function returns, and the state set by hand goes back to idle before
  // the downloads are stopped.
  launcherClockSet(nullptr);
  rt->state = RUNTIME_IDLE;
  wineTableSet(rt, nullptr);
  installLauncherStop(l);
  playRecordClose(l);
  launcherNetFree(&l->net);
  delete l;
}

}  // namespace
