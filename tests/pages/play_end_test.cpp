// The main frame's play end, the first-run record and the note of games the catalogue lost.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "app/state.h"
#include "core/boottrace.h"
#include "launcher/catalog.h"
#include "launcher/history.h"
#include "core/string_util.h"
#include "launcher/launcher.h"
#include "launcher/library.h"
#include "log_capture.h"
#include "pages/pages.h"
#include "launcher/plat.h"
#include "runner/play.h"
#include "runner/play_hooks.h"
#include "pages/play_end.h"
#include "wiring.h"

namespace {

// A launcher for one case, with its own data folder, a library holding only game 5 ("Peli") and a
// catalogue of games 3 and 5. Both big structures come zeroed from calloc, and tests set further
// fields directly before they call the step under test.
struct Seeded {
  Launcher *l = nullptr;
  PlayState *play = nullptr;
  // The catalogue only borrows this array. The destructor detaches it before pagesFree runs, since
  // it is part of this object and must not be freed.
  GameRecord records[2] = {};
  std::string data;
  int netStops = 0;

  // firstRun is the entry's starting list of program names, separated by newlines.
  explicit Seeded(const char *firstRun = "") {
    data = testMakeDir("playend");
    platMakeFolders((data + "/library").c_str());
    l = (Launcher *)calloc(1, sizeof(Launcher));
    launcherInit(l);
    pagesDefaults(l);
    strCopy(l->library.dataDir, data.c_str(), sizeof l->library.dataDir);
    LibraryEntry e = {};
    e.id = 5;
    strCopy(e.title, "Peli", sizeof e.title);
    strCopy(e.folder, (data + "/games/5").c_str(), sizeof e.folder);
    strCopy(e.firstRun, firstRun, sizeof e.firstRun);
    // Stores the entry in memory only. The cases below rely on this: they take the presence of
    // 5.toml as proof that firstRunRecord wrote it.
    libraryStoreEntry(&l->library, &e);
    records[0].id = 3;
    records[1].id = 5;
    l->catalog.live.records = records;
    l->catalog.live.count = 2;
    play = (PlayState *)calloc(1, sizeof(PlayState));
    playInit(play);
    l->play = play;
  }
  ~Seeded() {
    l->catalog.live.records = nullptr;
    // The play state is detached before it is freed, so the clean-up calls after it do not meet a
    // dangling pointer.
    l->play = nullptr;
    free(play);
    pagesFree(l);
    libraryFree(&l->library);
    launcherNetFree(&l->net);
    free(l);
  }
  std::string entryFile() { return data + "/library/5.toml"; }
  // Reads the live entry, which must exist: the result of libraryFind is used without a null
  // check.
  const char *lines() { return libraryFind(&l->library, 5)->firstRun; }
};

TEST(FirstRunRecord, LinesAndTheEntryFile) {
  // Near the list's limit: 2040 characters, a newline and the ten of CONFIG.EXE would make 2051.
  // The case expects a refusal that leaves the list whole, not a cut name.
  std::string full(2040, 'A');
  struct Case {
    const char *name;
    std::string before;
    int32_t gameId;
    const char *file;
    // What firstRunRecord returns: 1 when the name is in the list afterwards, also when it was
    // there already, and 0 when the list is full or the game has no entry.
    int stored;
    bool written;
    std::string after;
    const char *log;
  };
  const Case cases[] = {
      {"first line", "", 5, "SETUP.EXE", 1, true, "SETUP.EXE", nullptr},
      {"second line", "SETUP.EXE", 5, "SOUND.EXE", 1, true, "SETUP.EXE\nSOUND.EXE", nullptr},
      {"same name other case kept once, written again", "SETUP.EXE\nSOUND.EXE", 5, "setup.exe", 1, true,
       "SETUP.EXE\nSOUND.EXE", nullptr},
      {"a longer name is another line", "SETUP.EXE", 5, "SETUP.EXE2", 1, true, "SETUP.EXE\nSETUP.EXE2", nullptr},
      {"full list", full, 5, "CONFIG.EXE", 0, false, full, "library: the first-run list of Peli is full"},
      {"no entry", "", 9, "SETUP.EXE", 0, false, "", nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Cases that expect no file follow cases that wrote one, so each needs a data folder without
    // an earlier 5.toml.
    Seeded s(c.before.c_str());
    std::string logged = testLogged([&] { EXPECT_EQ(firstRunRecord(s.l, c.gameId, c.file), c.stored); });
    EXPECT_EQ(std::string(s.lines()), c.after);
    EXPECT_EQ(testFileExists(s.entryFile()), c.written);
    if (c.log) {
      EXPECT_NE(logged.find(c.log), std::string::npos) << logged;
    }
    if (c.written) {
      EXPECT_NE(testReadFile(s.entryFile()).find("first_run"), std::string::npos);
    }
  }
}

TEST(FirstRunRecord, AnUnwritableFileStillKeepsTheLineInMemory) {
  Seeded s;
  testRemoveTree(s.data + "/library");
  // A plain file now has the folder's name, so library/5.toml cannot be created under it.
  testWriteText(s.data + "/library", "not a folder");
  std::string logged = testLogged([&] { EXPECT_EQ(firstRunRecord(s.l, 5, "SETUP.EXE"), 1); });
  EXPECT_NE(logged.find("library: the first-run state of Peli could not be written"), std::string::npos) << logged;
  EXPECT_STREQ(s.lines(), "SETUP.EXE");
}

// Leaves the play idle, as a finished stop would. The counting is done by the hook that calls
// this.
void countNetStop(Launcher *l) {
  l->play->kind = PLAY_IDLE;
  l->play->windowsGame = 0;
  l->play->process = nullptr;
}

TEST(PlayEnd, RecordsOnlyAFirstRunProgramThatEndedByItself) {
  struct Case {
    const char *name;
    // alive gives the play a running process, and setup marks an active hook. pending, closed and
    // record fill the firstRun fields: a name is recorded only with pending and record set, closed
    // clear and a file name present.
    int alive, setup, pending, closed, record;
    const char *file;
    bool stopped;
    const char *after;
  };
  const Case cases[] = {
      {"first-run program ended", 0, 0, 1, 0, 1, "SETUP.EXE", true, "SETUP.EXE"},
      {"closed by the player", 0, 0, 0, 1, 1, "SETUP.EXE", true, ""},
      {"not a first-run entry", 0, 0, 1, 0, 0, "GAME.EXE", true, ""},
      {"no file name", 0, 0, 1, 0, 1, "", true, ""},
      {"still running", 1, 0, 1, 0, 1, "SETUP.EXE", false, ""},
      {"a setup program of an install", 0, 1, 1, 0, 1, "SETUP.EXE", false, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Seeded s;
    // The hook is a plain function pointer, so its lambda cannot capture. A static can be used
    // without capture but outlives the case, hence the reset on the next line.
    static int stops;
    stops = 0;
    s.play->hooks.user = s.l;
    s.play->hooks.netStop = [](void *l) {
      stops++;
      countNetStop((Launcher *)l);
    };
    PlayState *p = s.play;
    p->kind = PLAY_RUNNING;
    p->windowsGame = 1;
    // GetCurrentProcess returns a pseudo handle that stays unsignalled while the test runs, so it
    // passes for a game still running and needs no closing.
    p->process = c.alive ? GetCurrentProcess() : nullptr;
    p->hookActive = c.setup;
    p->firstRun.pending = c.pending;
    p->firstRun.closedByUser = c.closed;
    p->firstRun.record = c.record;
    p->firstRun.gameId = 5;
    strCopy(p->firstRun.file, c.file, sizeof p->firstRun.file);
    // One step both records the name and ends the play. With a live process or an active hook it
    // does neither.
    playEndStep(s.l);
    EXPECT_EQ(stops, c.stopped ? 1 : 0);
    EXPECT_STREQ(s.lines(), c.after);
    if (c.stopped) {
      // The note is cleared with the stop, whether or not it was recorded, so that it cannot carry
      // over to the next play.
      EXPECT_EQ(p->firstRun.pending, 0);
      EXPECT_EQ(p->firstRun.gameId, 0);
      EXPECT_STREQ(p->firstRun.file, "");
    } else {
      EXPECT_EQ(p->firstRun.gameId, 5);
      // No stop took place in these cases, so the play is made idle by hand before the launcher is
      // taken down.
      p->process = nullptr;
      p->windowsGame = 0;
      p->kind = PLAY_IDLE;
    }
  }
}

// A game that ended at once before it showed a window: the status line in the warning colour
// with its exit code and a WARN line; nothing for one that showed a window or ran longer.
TEST(PlayEnd, AGameThatEndedAtOnceSaysSo) {
  struct Case {
    const char *name;
    // How long the game ran. 400 ms counts as ending at once and 3000 ms does not; the limit lies
    // between the two.
    uint64_t ranMs;
    int32_t window;
    // A small code appears in decimal in the status text, and a system error code such as
    // 0xC0000135 in hexadecimal.
    uint32_t code;
    const char *status;
  };
  const Case cases[] = {
      {"ended at once", 400, 0, 3, "Peli sulkeutui heti käynnistyttyään (paluukoodi 3)."},
      {"a system error code", 400, 0, 0xC0000135u, "Peli sulkeutui heti käynnistyttyään (paluukoodi 0xC0000135)."},
      {"showed a window", 400, 1, 3, ""},
      {"ran three seconds", 3000, 0, 3, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Seeded s;
    TestLogCapture capture(LOG_WARN);
    PlayState *p = s.play;
    p->kind = PLAY_RUNNING;
    p->runningGameId = 5;
    // The start is moved back from the real clock: 400 ms becomes 400,000,000 ns. Time spent in
    // the test itself is added to the run, so a case should not sit close to the limit.
    p->startNs = timeNowNs() - c.ranMs * 1000000ull;
    p->windowShown = c.window;
    p->exitKnown = 1;
    p->exitCode = c.code;
    playEndStep(s.l);
    EXPECT_EQ(p->kind, PLAY_IDLE);
    EXPECT_STREQ(s.l->status, c.status);
    EXPECT_EQ(s.l->statusWarn, c.status[0] ? 1 : 0);
    EXPECT_EQ(capture.contains("play: game 5 ended "), c.status[0] != 0) << capture.text();
    // The warning colour belongs to one message: the next ordinary status text clears the flag.
    launcherStatusSet(s.l, "seuraava");
    EXPECT_EQ(s.l->statusWarn, 0);
  }
}

// A failed session noticed while no game runs: the reason (or the host's removal) on the status
// line, then the session ends; nothing while a game still runs or the session did not fail.
TEST(PlayEnd, AFailedNetSessionIsReportedOnce) {
  struct Case {
    const char *name;
    int32_t state, removed, running;
    const char *status;
  };
  const Case cases[] = {
      {"join failed", NET_FAILED, 0, 0, "Liittyminen epäonnistui: the host did not answer"},
      {"removed by the host", NET_FAILED, 1, 0, "Isäntä poisti sinut pelistä."},
      {"in session", NET_IN_SESSION, 0, 0, ""},
      {"a game still runs", NET_FAILED, 0, 1, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Seeded s;
    static int stops;
    stops = 0;
    // This hook only counts and leaves net.state alone, so the second step below stays silent
    // through playEndStep's own doing, not through the hook's.
    s.play->hooks.netStop = [](void *) { stops++; };
    s.l->status[0] = 0;
    s.l->net.state = c.state;
    s.l->net.removedByHost = c.removed;
    // The error text is set in every case. The removal case thus shows that removedByHost takes
    // precedence over it.
    snprintf(s.l->net.error, sizeof s.l->net.error, "%s", "the host did not answer");
    if (c.running) {
      s.play->kind = PLAY_RUNNING;
      s.play->process = GetCurrentProcess();
      s.play->windowsGame = 1;
    }
    playEndStep(s.l);
    EXPECT_STREQ(s.l->status, c.status);
    EXPECT_EQ(stops, c.status[0] ? 1 : 0);
    playEndStep(s.l);  // once
    EXPECT_EQ(stops, c.status[0] ? 1 : 0);
    s.play->kind = PLAY_IDLE;
    s.play->process = nullptr;
    s.play->windowsGame = 0;
    s.l->net.state = NET_IDLE;
  }
}

uint64_t g_playClock;
// A clock that moves only when the test changes g_playClock, which makes the played time exact. It
// is a global because launcherClockSet is given a plain function.
uint64_t playClock() { return g_playClock; }

// A start that records the history times the play; the stop adds the whole seconds and saves
// the state store, also when less than a second passed. A start without the record flag (a
// start entry) is not timed, and a second stop adds nothing.
TEST(PlayTime, TheStopAddsTheSecondsPlayedAndSaves) {
  struct Case {
    const char *name;
    int32_t history;
    uint64_t playedNs;
    int64_t seconds;
    // Whether the stop writes the store. If not, the file must still hold the row from the first
    // save.
    bool saved;
  };
  const Case cases[] = {
      {"ninety seconds and a half", 1, 90500000000ull, 90, true},
      {"under a second", 1, 999999999ull, 0, true},
      {"a start entry", 0, 90500000000ull, 0, false},
  };
  launcherClockSet(playClock);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Seeded s;
    // Set before stateOpen, so that a store placed under APPDATA lands in the test's folder and
    // not in the user's own.
    SetEnvironmentVariableA("APPDATA", testMakeDir("playtime").c_str());
    s.l->state = stateOpen(0);
    s.l->stateApp = stateApp(s.l->state);
    // An earlier start, saved before the timed one. Its row reads "5:0:1767000000:1": the game,
    // its seconds, its last start and its number of starts. A start that records history therefore
    // brings the starts to 2.
    historyRecordStart(&s.l->home, s.l->stateApp, 5, 1767000000);
    ASSERT_EQ(stateSave(s.l->state), 0);
    wiringRunner(s.l);
    g_playClock = 1000000000000ull;
    s.play->hooks.gameStarted(s.play->hooks.user, 5, 0, c.history);
    // 90,500,000,000 ns are 90.5 seconds, and the stop adds 90: the fraction is dropped, not
    // rounded.
    g_playClock += c.playedNs;
    playNetStop(s.l);
    EXPECT_EQ(s.l->home.plays[0].seconds, c.seconds);
    EXPECT_EQ(s.l->state->dirty, 0) << "the start of the history rows is saved only by the stop";
    if (c.history) EXPECT_EQ(s.l->home.plays[0].starts, 2);
    std::string stored = testReadFile(s.l->state->path);
    EXPECT_NE(stored.find(c.saved ? "\"5:" + std::to_string(c.seconds) + ":" : "\"5:0:1767000000:1\""), std::string::npos)
        << stored;
    // Five more seconds pass before the second stop. They would show in the total if the first
    // stop had left the play's timing open.
    g_playClock += 5000000000ull;
    playNetStop(s.l);
    EXPECT_EQ(s.l->home.plays[0].seconds, c.seconds) << "the play was settled once";
    stateClose(s.l->state);
    s.l->state = nullptr;
    s.l->stateApp = nullptr;
  }
  // The clock is process-wide, so the test's own is taken out again for the tests that follow.
  launcherClockSet(nullptr);
}

TEST(LibraryReportMissing, OncePerListVersion) {
  Seeded s;
  LibraryEntry gone = {};
  gone.id = 9;
  strCopy(gone.title, "Kadonnut", sizeof gone.title);
  libraryStoreEntry(&s.l->library, &gone);
  const char *line = "library: game 9 (Kadonnut) is not in the catalogue";
  // Remembers between calls which list was reported. It starts zeroed, yet a first list of version
  // 0 is still reported below, so "nothing reported yet" has to differ from "version 0 reported".
  MissingReport marker = {};
  auto report = [&] { return testLogged([&] { libraryReportMissing(s.l, &marker); }); };

  // Without a loaded catalogue no game can be called missing. The call must not use up the marker
  // either, as the next one still has to report.
  s.l->catalog.loadState = CATALOG_NONE;
  EXPECT_EQ(report().find("is not in the catalogue"), std::string::npos);
  s.l->catalog.loadState = CATALOG_LOADED;
  s.l->catalog.header.listVersion = 0;
  std::string first = report();
  EXPECT_NE(first.find(line), std::string::npos) << first;
  EXPECT_EQ(first.find("game 5 "), std::string::npos);
  EXPECT_EQ(report().find("is not in the catalogue"), std::string::npos);  // unchanged version
  // A new version brings the report back even though the same game is missing.
  s.l->catalog.header.listVersion = 4;
  EXPECT_NE(report().find(line), std::string::npos);
  s.l->catalog.live.count = 0;  // an empty list: every game, once
  s.l->catalog.header.listVersion = 5;
  std::string empty = report();
  EXPECT_NE(empty.find("library: game 5 (Peli) is not in the catalogue"), std::string::npos) << empty;
  EXPECT_NE(empty.find(line), std::string::npos);
  // Compares positions in the log text: game 5 was stored before game 9 and is named first.
  EXPECT_LT(empty.find("game 5 "), empty.find("game 9 "));  // library order
  EXPECT_EQ(report().find("is not in the catalogue"), std::string::npos);
}

}  // namespace

namespace {
TEST(PlayEndRunnerHooks, StartsGoToThePlayHistory) {
  Seeded s;
  wiringRunner(s.l);
  RunnerHooks *h = &s.play->hooks;
  ASSERT_TRUE(h->gameStarted);
  h->gameStarted(h->user, 5, 0, 0);  // a start-menu start: no history
  EXPECT_EQ(s.l->home.playCount, 0);
  // The last argument is the history flag. Only starts that carry it add a row, so the count goes
  // from 0 to 2 here.
  h->gameStarted(h->user, 5, 0, 1);
  h->gameStarted(h->user, 3, 0, 1);
  ASSERT_EQ(s.l->home.playCount, 2);
  EXPECT_EQ(s.l->home.plays[0].gameId, 3);  // the latest start first
  EXPECT_EQ(s.l->home.plays[1].gameId, 5);
  EXPECT_GT(s.l->home.plays[1].lastStart, 0);
  EXPECT_EQ(s.l->play->gameWindow, nullptr);  // not captured: no game window
}
}  // namespace
