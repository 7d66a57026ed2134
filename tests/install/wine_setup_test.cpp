// The Windows install step with a recording stand-in for the play hooks: silent switches and
// command lines, the runtime wait, collecting from private watched folders, runtime lines.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "core/string_util.h"
#include "install/install.h"
#include "install/wine.h"
#include "install/wine_setup.h"
#include "launcher/files_list.h"
#include "log_capture.h"
#include "testkit.h"

namespace {

// Slashes in the program path become backslashes. An argument with a space is quoted as a whole,
// so the quote stands before /DIR=, not after it. The nsis row is the exception: NSIS takes
// everything after /D= as the folder, so that argument comes last and stays unquoted even for
// "C:\A B\games\7".
TEST(WineCommand, SilentSwitchesAndQuoting) {
  struct Case {
    const char *kind, *program, *folder;
    const char *line;
  };
  const Case cases[] = {
      {"inno", "C:/g/42/setup.exe", "C:\\u\\games\\42",
       "C:\\g\\42\\setup.exe /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP- /DIR=C:\\u\\games\\42"},
      {"inno", "C:/My Games/setup.exe", "C:\\A B\\games\\42",
       "\"C:\\My Games\\setup.exe\" /VERYSILENT /SUPPRESSMSGBOXES /NORESTART /SP- \"/DIR=C:\\A B\\games\\42\""},
      {"nsis", "C:/g/setup.exe", "C:\\A B\\games\\7", "C:\\g\\setup.exe /S /D=C:\\A B\\games\\7"},
      {"installshield", "C:/g/setup.exe", "C:\\x", "C:\\g\\setup.exe -s"},
      {"wise", "C:/g/s.exe", "C:\\x", "C:\\g\\s.exe /s"},
      {"setupfactory", "C:/g/s.exe", "C:\\x", "C:\\g\\s.exe /S"},
      {"msi", "C:/g/a b/game.msi", "C:\\x", "msiexec /qn /i \"C:\\g\\a b\\game.msi\""},
      {"none", "C:/g/s.exe", "C:\\x", "C:\\g\\s.exe"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    InstallAction a = {};
    strCopy(a.installer, c.kind, sizeof a.installer);
    // The parentheses value-initialise the request, so no argument from the previous row can reach
    // this one.
    PlayWineRequest *r = new PlayWineRequest();
    ASSERT_TRUE(wineSetupCommand(&a, c.program, c.folder, r));
    char line[WINE_COMMAND_SIZE];
    ASSERT_TRUE(wineCommandLine(r, 0, line, sizeof line));
    EXPECT_STREQ(line, c.line);
    delete r;
  }
}

// Round trip through the Windows splitter. An empty argument has to be written as a quoted pair or
// it would vanish and shift the rest. "sp ace\" needs quotes for its space, so its last backslash
// must be doubled or it would escape the closing quote.
TEST(WineCommand, ArgumentsSplitBackAsWritten) {
  // Each argument as a Windows program's argument splitter reads it back.
  const char *args[] = {"plain", "", "a b", "say \"hi\"", "ends\\", "sp ace\\", "q\\\"x", "/x:y/z"};
  char line[WINE_COMMAND_SIZE] = "";
  // The final 1 marks the program path, whose slashes are turned; the arguments below pass 0 and
  // keep theirs. The append goes at the end of the line, so the program must come first.
  ASSERT_TRUE(wineCommandAppend(line, sizeof line, "C:/p/x.exe", 1));
  for (const char *a : args) ASSERT_TRUE(wineCommandAppend(line, sizeof line, a, 0));
  wchar_t wide[WINE_COMMAND_SIZE];
  MultiByteToWideChar(CP_UTF8, 0, line, -1, wide, WINE_COMMAND_SIZE);
  int count = 0;
  wchar_t **split = CommandLineToArgvW(wide, &count);
  ASSERT_TRUE(split);
  // Eight arguments plus the program make nine. A wrong count would make the index i + 1 below
  // compare the wrong pairs or run past the array.
  ASSERT_EQ(count, 1 + (int)(sizeof args / sizeof args[0])) << line;
  EXPECT_EQ(std::wstring(split[0]), L"C:\\p\\x.exe");
  for (int i = 0; i < (int)(sizeof args / sizeof args[0]); i++) {
    char back[200];
    WideCharToMultiByte(CP_UTF8, 0, split[i + 1], -1, back, sizeof back, NULL, NULL);
    EXPECT_STREQ(back, args[i]) << line;
  }
  // CommandLineToArgvW returns the pointers and their strings in a single block, so one LocalFree
  // releases the lot and split must not be read after it.
  LocalFree(split);
  // Only the program path gets backslashes.
  EXPECT_NE(strstr(line, " /x:y/z"), nullptr) << line;
}

TEST(WineCommand, LongGameFolderFitsOrIsRefused) {
  InstallAction a = {};
  strCopy(a.installer, "inno", sizeof a.installer);
  PlayWineRequest *r = new PlayWineRequest();
  // 3 characters of "C:\" and 1096 of filler give 1099, or 1104 with "/DIR=" in front. It sits in
  // args[5], after the program and the four other inno switches.
  std::string folder = "C:\\" + std::string(1096, 'g');
  ASSERT_EQ(folder.size(), 1099u);
  ASSERT_TRUE(wineSetupCommand(&a, "C:/s.exe", folder.c_str(), r));
  EXPECT_EQ(std::string(r->args[5]), "/DIR=" + folder);
  // Now 1299 characters. The builder must return false rather than cut the path, because a
  // shortened /DIR= would install into a different folder.
  folder += std::string(200, 'h');
  EXPECT_FALSE(wineSetupCommand(&a, "C:/s.exe", folder.c_str(), r));
  delete r;
}

// Stand-in hooks: the started "setup" writes what a setup program would into the watched folders.
struct FakeSetup {
  std::vector<std::string> args;
  // runAsInvoker begins at -1 so that a request which was not started can't be mistaken for one
  // that passed 0 or 1. polls counts the questions since the latest start, while starts keeps
  // adding up over the whole test.
  int runAsInvoker = -1, running = 0, polls = 0, exitCode = 0, starts = 0;
  // Set by the fixture to the same folders that the environment variables point at. They must be
  // filled in before the start hook runs, as it builds its paths from them.
  std::string programFiles, temp;
};
FakeSetup *g_setup;

// Does the whole work of a setup at once: it keeps the request for later comparison and writes a
// program folder, a shortcut and a temp file. The process then counts as running until fakeAlive
// has been asked three times.
int fakeStartWine(void *ctx, int32_t, const PlayWineRequest *r, const char *, char *, size_t) {
  FakeSetup *f = (FakeSetup *)ctx;
  f->starts++;
  f->args.assign(r->args, r->args + r->argCount);
  f->runAsInvoker = r->runAsInvoker;
  CreateDirectoryA((f->programFiles + "/Foo").c_str(), NULL);
  testWriteText(f->programFiles + "/Foo/foo.exe", "MZ installed\n");
  testWriteText(f->programFiles + "/Foo.lnk", "shortcut\n");
  testWriteText(f->temp + "/left.tmp", "temp\n");
  f->running = 1;
  // Restarting the count gives a second setup in the same test its own three polls instead of an
  // immediate end.
  f->polls = 0;
  return 1;
}
// Despite the name, 0 means still running and 1 means ended. After a start, polls one and two
// return 0, and the third stores the exit code and returns 1. With nothing running it returns 1
// and leaves exitCode untouched.
int fakeAlive(void *ctx, int32_t *exitCode) {
  FakeSetup *f = (FakeSetup *)ctx;
  if (!f->running || ++f->polls < 3) return !f->running;
  *exitCode = f->exitCode;
  return 1;
}
void fakeStop(void *ctx) { ((FakeSetup *)ctx)->running = 0; }

// Gives each test a ready runtime, a game folder with setup.exe and a job already in the Windows
// step. The list and the job point at the same runtime, and the hooks point at setup_, so a test
// steers the fake setup by changing setup_ and reads the result from the job.
class WineStep : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string base = testMakeDir("wine-step");
    const wchar_t *vars[] = {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA", L"ProgramData", L"TEMP"};
    const char *names[] = {"pf86", "pf", "local", "data", "temp"};
    for (int i = 0; i < 5; i++) {
      wchar_t old[1100];
      // A result of 0 covers an unset variable. It is kept as an empty string, which TearDown
      // turns into NULL so that the variable is removed again rather than left set.
      DWORD n = GetEnvironmentVariableW(vars[i], old, 1100);
      saved_.push_back(n ? std::wstring(old) : std::wstring());
      std::string dir = base + "/" + names[i];
      CreateDirectoryA(dir.c_str(), NULL);
      std::wstring wide(dir.begin(), dir.end());
      // The environment belongs to the whole process, so these values stay in force for later
      // tests unless TearDown puts the old ones back.
      SetEnvironmentVariableW(vars[i], wide.c_str());
    }
    setup_.programFiles = base + "/pf86";
    setup_.temp = base + "/temp";
    game_ = base + "/games/42";
    CreateDirectoryA((base + "/games").c_str(), NULL);
    CreateDirectoryA(game_.c_str(), NULL);
    testWriteText(game_ + "/setup.exe", "MZ setup\n");
    rt_ = new WineRuntime();
    strCopy(rt_->root, (base + "/runtime").c_str(), sizeof rt_->root);
    // A ready state lets the job pass the runtime wait without preparing a pack. Tests about that
    // wait overwrite it.
    rt_->state = RUNTIME_READY;
    CreateDirectoryA((base + "/runtime").c_str(), NULL);
    CreateDirectoryA((base + "/runtime/pack").c_str(), NULL);
    CreateDirectoryA((base + "/runtime/pack/dx81").c_str(), NULL);
    // Source for the "copy pack/..." lines: pack/dx81/d3drm.dll is looked up under the runtime
    // root.
    testWriteText(base + "/runtime/pack/dx81/d3drm.dll", "d3drm\n");
    list_ = new DownloadList();
    list_->runtime = rt_;
    hooks_.context = &setup_;
    hooks_.playHookStartWine = fakeStartWine;
    hooks_.playHookAlive = fakeAlive;
    hooks_.playHookStop = fakeStop;
    // Borrowed pointers: the hooks and their context are fixture members, so the list must not be
    // pumped after the fixture is gone.
    list_->hooks = &hooks_;
    job_ = new InstallJob();
    job_->state = INSTALL_WINDOWS;
    job_->windows = 1;
    job_->runtime = rt_;
    strCopy(job_->gameFolder, game_.c_str(), sizeof job_->gameFolder);
    strCopy(job_->title, "Ikkunapeli", sizeof job_->title);
  }
  void TearDown() override {
    const wchar_t *vars[] = {L"ProgramFiles(x86)", L"ProgramFiles", L"LOCALAPPDATA", L"ProgramData", L"TEMP"};
    for (int i = 0; i < 5; i++) SetEnvironmentVariableW(vars[i], saved_[i].empty() ? NULL : saved_[i].c_str());
    // The lines come from _strdup, hence free and not delete. A job made by copying job_ shares
    // this pointer, so a test that makes such a copy must not free it as well.
    free(job_->runtimeLines);
    delete job_;
    delete list_;
    delete rt_;
  }
  // Appends one installer file to the job. Names are relative to the game folder, and a test that
  // wants to start over must set actionCount back to 0 first.
  void action(const char *name, const char *kind) {
    InstallAction *a = &job_->actions[job_->actionCount++];
    strCopy(a->name, name, sizeof a->name);
    strCopy(a->installer, kind, sizeof a->installer);
    a->kind = FILE_KIND_INSTALLER;
  }
  // Drives the job until it leaves the Windows step or the passes run out. A stuck job therefore
  // comes back as INSTALL_WINDOWS and fails the comparison instead of hanging the test run.
  int pump(int passes = 2000) {
    for (int i = 0; i < passes && job_->state == INSTALL_WINDOWS; i++) {
      installWinePump(list_, job_);
      Sleep(1);
    }
    return job_->state;
  }

  std::vector<std::wstring> saved_;
  FakeSetup setup_;
  std::string game_;
  WineRuntime *rt_;
  DownloadList *list_;
  PlayHooks hooks_ = {};
  InstallJob *job_;
};

TEST_F(WineStep, SetupRunsSilentlyAndItsFilesAreCollected) {
  action("setup.exe", "inno");
  // Three forms of line: a pack file without a target lands in the game folder itself, "->
  // game/bin" names a folder to copy into, and "needs" copies nothing. The last line has no
  // newline and must still be accepted.
  job_->runtimeLines = _strdup("windows copy pack/dx81/d3drm.dll\ncopy game/setup.exe -> game/bin\nneeds directplay");
  EXPECT_EQ(pump(), INSTALL_DONE) << job_->detail;
  std::string folder = game_;
  for (char &c : folder)
    if (c == '/') c = '\\';
  std::vector<std::string> want = {folder + "\\setup.exe", "/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-",
                                   "/DIR=" + folder};
  EXPECT_EQ(setup_.args, want);
  EXPECT_EQ(setup_.runAsInvoker, 1);
  // What appeared under the x86 program folder is collected below _installed/KVT with its relative
  // path kept. The next check shows that it is moved, not copied.
  EXPECT_EQ(testReadFile(game_ + "/_installed/KVT/Foo/foo.exe"), "MZ installed\n");
  EXPECT_FALSE(testFileExists(setup_.programFiles + "/Foo"));
  EXPECT_TRUE(testFileExists(setup_.programFiles + "/Foo.lnk"));  // shortcuts stay
  EXPECT_TRUE(testFileExists(setup_.temp + "/left.tmp"));         // TEMP is only searched
  EXPECT_EQ(testReadFile(game_ + "/d3drm.dll"), "d3drm\n");
  EXPECT_EQ(testReadFile(game_ + "/bin/setup.exe"), "MZ setup\n");  // target folder made first
  // The list's single setup slot has to be empty again, otherwise the next job would wait forever.
  EXPECT_EQ(list_->wineSetupJob, nullptr);
}

TEST_F(WineStep, FailedSetupAndFailedRuntime) {
  action("setup.exe", "nsis");
  setup_.exitCode = 3;
  EXPECT_EQ(pump(), INSTALL_FAILED);
  EXPECT_EQ(job_->code, INSTALL_SETUP_CLOSED);
  EXPECT_NE(strstr(job_->detail, "3"), nullptr) << job_->detail;
  // The picture of the watched folders has to be dropped on the failure path too. It also matters
  // below, where the job is copied member by member and a live pointer would be shared.
  EXPECT_EQ(job_->snapshot, nullptr);
  EXPECT_EQ(list_->wineSetupJob, nullptr);

  // A missing program fails with 23 and its name; nothing starts.
  InstallJob *other = new InstallJob();
  *other = *job_;
  // The copy inherits the failed result, so state, code and detail are cleared by hand. Setting
  // wineStep to WINE_STEP_ACTIONS goes straight to the program lookup.
  other->state = INSTALL_WINDOWS;
  other->code = 0;
  other->detail[0] = 0;
  strCopy(other->actions[0].name, "puuttuu.exe", sizeof other->actions[0].name);
  other->wineStep = WINE_STEP_ACTIONS;
  // The first half has already started one setup, so the check compares with this count and not
  // with 0.
  int starts = setup_.starts;
  for (int i = 0; i < 5; i++) installWinePump(list_, other);
  EXPECT_EQ(other->code, INSTALL_SETUP_START);
  EXPECT_STREQ(other->detail, "puuttuu.exe");
  EXPECT_EQ(setup_.starts, starts);
  delete other;
}

TEST_F(WineStep, SetupExitCodes) {
  // 3010 and 1641 are a finished install that asks for (or began) a restart.
  struct Case {
    int exitCode, state;
    const char *logged;
  };
  // 3011 lies right beside 3010 and shows that the codes are matched one by one, not as a range.
  // -1 shows that the code stays signed into the message, as "code -1".
  const Case cases[] = {
      {0, INSTALL_DONE, nullptr},
      {3010, INSTALL_DONE, "setup.exe ended with code 3010, a success that asks for a restart"},
      {1641, INSTALL_DONE, "setup.exe ended with code 1641, a success that asks for a restart"},
      {1, INSTALL_FAILED, nullptr},
      {3011, INSTALL_FAILED, nullptr},
      {-1, INSTALL_FAILED, nullptr},
  };
  action("setup.exe", "inno");
  for (const Case &c : cases) {
    SCOPED_TRACE(c.exitCode);
    // A fresh capture per row, so the line logged for 3010 can't satisfy the check for 1641.
    TestLogCapture capture;
    job_->state = INSTALL_WINDOWS;
    // The same job and its one action run again, so the step and the cursor go back to the start.
    // From the second row on, the collected files of the earlier run are already in the game
    // folder, and collecting again must cope with that.
    job_->wineStep = WINE_STEP_BEGIN;
    job_->actionCursor = 0;
    job_->code = 0;
    job_->detail[0] = 0;
    setup_.exitCode = c.exitCode;
    EXPECT_EQ(pump(), c.state) << job_->detail;
    if (c.state == INSTALL_DONE) {
      EXPECT_EQ(job_->code, 0);
      EXPECT_EQ(testReadFile(game_ + "/_installed/KVT/Foo/foo.exe"), "MZ installed\n");
    } else {
      EXPECT_EQ(job_->code, INSTALL_SETUP_CLOSED);
      char code[16];
      snprintf(code, sizeof code, "code %d", c.exitCode);
      EXPECT_NE(strstr(job_->detail, code), nullptr) << job_->detail;
    }
    if (c.logged) EXPECT_TRUE(capture.contains(c.logged)) << capture.text();
    EXPECT_EQ(list_->wineSetupJob, nullptr);
  }
}

TEST_F(WineStep, AFailedPackIsTriedAgainOncePerJob) {
  // The built-in table has no digests: every attempt fails at once.
  rt_->state = RUNTIME_FAILED;
  // An earlier failure, left by some previous job. The first pass must put the pack back to idle
  // and keep the job waiting rather than fail it for that old error.
  strCopy(rt_->error, "first", sizeof rt_->error);
  EXPECT_EQ(pump(1), INSTALL_WINDOWS);
  EXPECT_EQ(rt_->state, RUNTIME_IDLE);
  // While the job is just waiting for the runtime it may still be cancelled, unlike once its setup
  // has started.
  EXPECT_TRUE(installWineCancellable(list_, job_));
  winePump(rt_);
  EXPECT_EQ(rt_->state, RUNTIME_FAILED);
  // The retry is used up, so the second failure ends the job, with the runtime's own error after
  // the colon.
  EXPECT_EQ(pump(5), INSTALL_FAILED);
  EXPECT_EQ(job_->code, INSTALL_SETUP_START);
  EXPECT_NE(strstr(job_->detail, "the Windows runtime could not be prepared: "), nullptr) << job_->detail;
}

TEST_F(WineStep, A16BitGameMakesAReadyPackCheckItselfOnce) {
  job_->runtimeLines = _strdup("needs win16");
  installWinePump(list_, job_);
  EXPECT_EQ(job_->win16, 1);
  // The mark is stored in the runtime and not in the job, which is why the second job below needs
  // no further check.
  EXPECT_EQ(rt_->win16Checked, 1);
  EXPECT_EQ(rt_->state, RUNTIME_IDLE);  // checked again before the setup runs
  EXPECT_EQ(job_->wineStep, WINE_STEP_RUNTIME);
  // Plays the part of the finished check, so the next pass can move the job on to its actions.
  rt_->state = RUNTIME_READY;
  installWinePump(list_, job_);
  EXPECT_EQ(job_->wineStep, WINE_STEP_ACTIONS);
  // A second 16-bit game goes on at once.
  InstallJob *second = new InstallJob();
  second->state = INSTALL_WINDOWS;
  second->runtime = rt_;
  second->runtimeLines = _strdup("needs win16");
  installWinePump(list_, second);
  EXPECT_EQ(rt_->state, RUNTIME_READY);
  EXPECT_EQ(second->wineStep, WINE_STEP_ACTIONS);
  free(second->runtimeLines);
  delete second;
}

TEST_F(WineStep, RuntimeLinesThatCannotRun) {
  struct Case {
    const char *lines, *message;
  };
  // In order: a path that climbs with "..", a pack file that doesn't exist, a target outside the
  // game folder, an empty line and an unknown word. The empty line is an error of its own, so its
  // message ends right after "step ".
  const Case cases[] = {
      {"copy game/../x.dll", "the runtime step copy game/../x.dll failed"},
      {"copy pack/none.dll", "the runtime step copy pack/none.dll failed"},
      {"copy game/setup.exe -> C:/Windows", "the runtime step copy game/setup.exe -> C:/Windows failed"},
      {"copy game/setup.exe\n\nneeds win16", "unknown runtime step "},
      {"delete game/setup.exe", "unknown runtime step delete game/setup.exe"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.lines);
    job_->state = INSTALL_WINDOWS;
    job_->wineStep = WINE_STEP_ACTIONS;
    // No actions, so the job goes directly to its runtime lines.
    job_->actionCount = job_->actionCursor = 0;
    free(job_->runtimeLines);
    job_->runtimeLines = _strdup(c.lines);
    EXPECT_EQ(pump(), INSTALL_FAILED);
    EXPECT_EQ(job_->code, INSTALL_SETUP_START);
    EXPECT_NE(strstr(job_->detail, c.message), nullptr) << job_->detail;
  }
  // A copy onto itself in another letter case leaves the file whole.
  job_->state = INSTALL_WINDOWS;
  job_->wineStep = WINE_STEP_ACTIONS;
  free(job_->runtimeLines);
  job_->runtimeLines = _strdup("copy game/setup.exe -> game/SETUP.EXE");
  EXPECT_EQ(pump(), INSTALL_DONE) << job_->detail;
  EXPECT_EQ(testReadFile(game_ + "/setup.exe"), "MZ setup\n");
}

TEST_F(WineStep, OneSetupAtATimeFromSnapshotToCollect) {
  action("setup.exe", "inno");
  // Copied before the first pass, so both jobs hold the same action and begin at the same step.
  // Both setups write into the same watched folders, and if they overlapped, new files could not
  // be told apart by job.
  InstallJob *second = new InstallJob();
  *second = *job_;
  std::string folder2 = game_ + "-2";
  CreateDirectoryA(folder2.c_str(), NULL);
  testWriteText(folder2 + "/setup.exe", "MZ setup 2\n");
  strCopy(second->gameFolder, folder2.c_str(), sizeof second->gameFolder);
  for (int i = 0; i < 3; i++) installWinePump(list_, job_);  // runtime wait, then the start
  ASSERT_EQ(setup_.starts, 1);
  EXPECT_EQ(list_->wineSetupJob, job_);
  for (int i = 0; i < 3; i++) installWinePump(list_, second);
  EXPECT_EQ(setup_.starts, 1);  // waits while the first one's setup and collect run
  // From the start of the setup the job can't be cancelled any more.
  EXPECT_FALSE(installWineCancellable(list_, job_));
  EXPECT_EQ(pump(), INSTALL_DONE) << job_->detail;
  EXPECT_TRUE(testFileExists(game_ + "/_installed/KVT/Foo/foo.exe"));
  // The comma keeps Sleep inside the loop body. pump() can't be used here because it drives job_
  // alone.
  for (int i = 0; i < 2000 && second->state == INSTALL_WINDOWS; i++) installWinePump(list_, second), Sleep(1);
  EXPECT_EQ(second->state, INSTALL_DONE) << second->detail;
  EXPECT_EQ(setup_.starts, 2);
  delete second;
}

TEST_F(WineStep, SelfExtractingProgramsAreUnpackedWithoutRunning) {
  std::string zip = testZipStored({{"DATA/LEVEL.DAT", "level one"}, {"GAME.EXE", "MZ game"}});
  // The zip begins at byte 315, after 15 bytes of stub and 300 of filler. It was built without
  // knowing about them, so its inner offsets count from its own start and not from the start of
  // the file.
  std::string sfx = "MZ stub program" + std::string(300, '\x01') + zip;
  testWriteFile(game_ + "/peli_sfx.exe", sfx.data(), sfx.size());
  testWriteText(game_ + "/plain.exe", "MZ nothing inside");
  action("peli_sfx.exe", "sfx");
  EXPECT_EQ(pump(), INSTALL_DONE) << job_->detail;
  EXPECT_EQ(setup_.starts, 0);
  EXPECT_EQ(testReadFile(game_ + "/DATA/LEVEL.DAT"), "level one");
  job_->state = INSTALL_WINDOWS;
  job_->wineStep = WINE_STEP_ACTIONS;
  // Clearing both counters makes action() reuse slot 0, so plain.exe is the one program this run
  // looks at.
  job_->actionCount = job_->actionCursor = 0;
  action("plain.exe", "sfx");
  EXPECT_EQ(pump(), INSTALL_FAILED);
  EXPECT_STREQ(job_->detail, "the program holds no zip, RAR or cabinet archive");
}

}  // namespace
