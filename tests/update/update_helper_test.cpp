// The update helper through its seams: the wait for the parent, the swap with refused renames,
// the first-frame wait, the rollback, and a kill at each step leaving an install that starts.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/update_helper.h"
#include "testkit.h"

namespace {

// The outside world of one helper run, on a virtual clock.
struct Fake {
  int failNextMoves = 0;        // the next N renames are refused
  std::string refuseFrom;       // renames from this path are always refused
  int64_t clockMs = 0;
  int64_t reportAfterMs = -1;   // the new version writes "started" this long after it ran; -1 never
  int64_t endAfterMs = -1;      // ... and ends this long after it ran; -1 runs on
  bool writeThenQuit = false;   // it writes "started" and is gone by the first look
  std::string killAt;           // the step at which the helper is killed
  std::string started;          // the started file
  std::vector<std::string> events;
  int64_t ranAtMs = -1;
  int64_t waitedAtMs = -1;      // the clock when the wait for the parent ended
  void reportIfDue() {
    if (ranAtMs >= 0 && reportAfterMs >= 0 && clockMs - ranAtMs >= reportAfterMs && !testFileExists(started))
      testWriteText(started, "started");
  }
};
Fake *g;

int fakeMove(const char *from, const char *to, void *) {
  if (g->failNextMoves > 0) {
    g->failNextMoves--;
    g->events.push_back("refused " + std::string(from));
    return 0;
  }
  if (!g->refuseFrom.empty() && g->refuseFrom == from) {
    g->events.push_back("refused " + std::string(from));
    return 0;
  }
  g->events.push_back("move " + std::string(from) + " -> " + to);
  return MoveFileExA(from, to, 0) != 0;
}
void fakeSleep(int ms, void *) {
  g->clockMs += ms;
  g->reportIfDue();
}
UpdateProcess fakeRun(const char *program, const char *folder, int pending, void *) {
  g->events.push_back(std::string("run ") + program + " in " + folder + (pending ? " pending" : ""));
  if (pending) g->ranAtMs = g->clockMs;
  return (UpdateProcess)(intptr_t)1;
}
int fakeAlive(UpdateProcess, void *) {
  if (g->writeThenQuit) {
    testWriteText(g->started, "started");
    return 0;
  }
  return !(g->endAfterMs >= 0 && g->clockMs - g->ranAtMs >= g->endAfterMs);
}
void fakeStop(UpdateProcess, void *) { g->events.push_back("stop"); }
void fakeClose(UpdateProcess, void *) {}
int fakeStep(const char *name, void *) {
  if (std::string(name) == "waited") g->waitedAtMs = g->clockMs;
  return g->killAt != name;
}

// An install under a non-ASCII folder, its "%s.new" beside it and the update folder.
struct HelperRun {
  std::string base, target, update;
  Fake fake;
  std::string parent = "0";  // no such process: the wait ends at once
  HelperRun() {
    base = testMakeDir("helper");
    target = base + "/P\xc3\xa4ivit\xc3\xa4";
    update = base + "/update";
    CreateDirectoryA(update.c_str(), nullptr);
    writeTree(target, "old");
    writeTree(target + ".new", "new");
    testWriteText(target + ".new/marker.txt", "0.50.8");
    testWriteText(update + "/applying", "0.50.8\n" + target + "\n");  // the launcher's mark
    fake.started = update + "/started";
    g = &fake;
    UpdateHelperSeams s = {fakeMove, fakeSleep, fakeRun, fakeAlive, fakeStop, fakeClose, fakeStep, nullptr};
    updateHelperSeamsSet(&s);
  }
  ~HelperRun() {
    updateHelperSeamsSet(nullptr);
    g = nullptr;
  }
  static void writeTree(const std::string &root, const std::string &which) {
    CreateDirectoryA(root.c_str(), nullptr);
    CreateDirectoryA((root + "/bin").c_str(), nullptr);
    CreateDirectoryA((root + "/res").c_str(), nullptr);
    CreateDirectoryA((root + "/res/dosbox-staging").c_str(), nullptr);
    testWriteText(root + "/bin/kvt-morvi.exe", which + " launcher");
    testWriteText(root + "/res/dosbox-staging/dosbox.exe", which + " dosbox");
  }
  // "old", "new", "" (missing) or "broken" (a launcher without its DOSBox or the other way round).
  static std::string whichAt(const std::string &root) {
    bool launcher = testFileExists(root + "/bin/kvt-morvi.exe"), dosbox = testFileExists(root + "/res/dosbox-staging/dosbox.exe");
    if (!launcher && !dosbox && !testFileExists(root)) return "";
    if (!launcher || !dosbox) return "broken";
    std::string l = testReadFile(root + "/bin/kvt-morvi.exe"), d = testReadFile(root + "/res/dosbox-staging/dosbox.exe");
    if (l == "old launcher" && d == "old dosbox") return "old";
    if (l == "new launcher" && d == "new dosbox") return "new";
    return "broken";
  }
  std::vector<std::string> args() const {
    return {parent,
            update + "/go",
            update + "/started",
            update + "/failed",
            update + "/apply.log",
            "0.50.8",
            "folder",
            target,
            target + ".new",
            target + ".old",
            target + "/bin/kvt-morvi.exe",
            target + ".helper/bin/kvt-morvi.exe"};
  }
  int run() {
    std::vector<std::string> a = args();
    std::vector<char *> argv;
    for (std::string &s : a) argv.push_back(&s[0]);
    return updateHelperRun((int)argv.size(), argv.data());
  }
  std::string log() const { return testReadFile(update + "/apply.log"); }
  bool logHas(const std::string &part) const { return log().find(part) != std::string::npos; }
  std::string failed() const { return testFileExists(update + "/failed") ? testReadFile(update + "/failed") : "-"; }
  // Index of the first event that begins with the text, -1 when none.
  int eventAt(const std::string &prefix) const {
    for (size_t i = 0; i < fake.events.size(); i++)
      if (fake.events[i].compare(0, prefix.size(), prefix) == 0) return (int)i;
    return -1;
  }
};

}  // namespace

TEST(UpdateHelper, SwapsRelaunchesAndKeepsTheNewVersionOnceItReports) {
  HelperRun h;
  h.fake.reportAfterMs = 1000;
  testWriteText(h.update + "/started", "stale");  // an earlier run's mark does not count
  EXPECT_EQ(h.run(), 0) << h.log();
  EXPECT_EQ(HelperRun::whichAt(h.target), "new");
  EXPECT_EQ(testReadFile(h.target + "/marker.txt"), "0.50.8");
  EXPECT_FALSE(testFileExists(h.target + ".old"));
  EXPECT_FALSE(testFileExists(h.target + ".new"));
  EXPECT_FALSE(testFileExists(h.update + "/started"));
  EXPECT_FALSE(testFileExists(h.update + "/applying"));
  EXPECT_EQ(h.failed(), "-");
  EXPECT_GE(h.eventAt("run " + h.target + "/bin/kvt-morvi.exe in " + h.target + "/bin pending"), 0);
  EXPECT_TRUE(h.logHas("helper: waiting for parent 0\n"));
  EXPECT_TRUE(h.logHas("helper: applying 0.50.8 (folder)\n"));
  EXPECT_TRUE(h.logHas("helper: 0.50.8 started\n"));
  std::string first = h.log().substr(0, h.log().find('\n'));
  ASSERT_GE(first.size(), 20u);
  EXPECT_EQ(first[4], '-');
  EXPECT_EQ(first[10], ' ');
  EXPECT_EQ(first[13], ':');
}

TEST(UpdateHelper, FirstFrameWaitTable) {
  struct Case { const char *what; int64_t reportMs, endMs; bool writeThenQuit; int code; };
  const Case cases[] = {
      {"reports after 29 s", 29000, -1, false, 0},
      {"reports after 31 s", 31000, -1, false, 1},
      {"never reports", -1, -1, false, 1},
      {"ends without a report", -1, 2000, false, 1},
      {"writes the mark and quits", -1, -1, true, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    HelperRun h;
    h.fake.reportAfterMs = c.reportMs;
    h.fake.endAfterMs = c.endMs;
    h.fake.writeThenQuit = c.writeThenQuit;
    EXPECT_EQ(h.run(), c.code) << h.log();
    // The launcher's applying mark goes with the report; a rollback leaves it for the next start.
    EXPECT_EQ(testFileExists(h.update + "/applying"), c.code != 0);
    if (c.code == 0) {
      EXPECT_EQ(HelperRun::whichAt(h.target), "new");
      EXPECT_EQ(h.failed(), "-");
      continue;
    }
    // Rolled back: the new version is stopped before anything moves back, then the old one runs.
    EXPECT_EQ(HelperRun::whichAt(h.target), "old");
    EXPECT_EQ(HelperRun::whichAt(h.target + ".new"), "new");
    EXPECT_FALSE(testFileExists(h.target + ".old"));
    EXPECT_EQ(h.failed(), "0.50.8");
    EXPECT_TRUE(h.logHas("helper: 0.50.8 did not reach its first frame; rolling back"));
    int stop = h.eventAt("stop"), back = h.eventAt("move " + h.target + " -> " + h.target + ".new");
    ASSERT_GE(stop, 0);
    EXPECT_LT(stop, back);
    ASSERT_FALSE(h.fake.events.empty());
    EXPECT_EQ(h.fake.events.back(), "run " + h.target + "/bin/kvt-morvi.exe in " + h.target + "/bin");
  }
}

TEST(UpdateHelper, RefusedRenamesTable) {
  struct Case { const char *what; int failNext; std::string refuse; int code; const char *target, *newRoot, *oldRoot; };
  const Case cases[] = {
      // a rename refused for a moment (files of the ended launcher still in use) succeeds when tried again
      {"refused three times", 3, "", 0, "new", "", ""},
      {"target never moves", 0, "TARGET", 1, "old", "new", ""},
      {"new root never moves", 0, "NEW", 1, "old", "new", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    HelperRun h;
    h.fake.reportAfterMs = 0;
    h.fake.failNextMoves = c.failNext;
    if (c.refuse == "TARGET") h.fake.refuseFrom = h.target;
    if (c.refuse == "NEW") h.fake.refuseFrom = h.target + ".new";
    EXPECT_EQ(h.run(), c.code) << h.log();
    EXPECT_EQ(HelperRun::whichAt(h.target), c.target);
    EXPECT_EQ(HelperRun::whichAt(h.target + ".new"), c.newRoot);
    EXPECT_EQ(HelperRun::whichAt(h.target + ".old"), c.oldRoot);
    if (c.code) {
      EXPECT_EQ(h.failed(), "0.50.8");
      EXPECT_TRUE(h.logHas("helper: the swap failed"));
      ASSERT_FALSE(h.fake.events.empty());
    EXPECT_EQ(h.fake.events.back(), "run " + h.target + "/bin/kvt-morvi.exe in " + h.target + "/bin");
    }
  }
  // The rollback's first move refused: the new version stays whole where it is and the old one is
  // kept beside it; neither tree is deleted.
  HelperRun h;
  h.fake.endAfterMs = 0;
  // The target's renames are refused from the moment the new version runs.
  struct Later {
    static int move(const char *from, const char *to, void *user) {
      HelperRun *run = (HelperRun *)user;
      if (run->fake.ranAtMs >= 0 && run->target == from) return 0;
      return MoveFileExA(from, to, 0) != 0;
    }
  };
  UpdateHelperSeams s = {Later::move, fakeSleep, fakeRun, fakeAlive, fakeStop, fakeClose, fakeStep, &h};
  updateHelperSeamsSet(&s);
  EXPECT_EQ(h.run(), 1);
  EXPECT_EQ(HelperRun::whichAt(h.target), "new");
  EXPECT_EQ(HelperRun::whichAt(h.target + ".old"), "old");
  EXPECT_EQ(h.failed(), "0.50.8");
}

TEST(UpdateHelper, WaitsForTheParentToEndNotOnlyForGo) {
  // go written, the parent still running (this test's own process): the helper waits the whole
  // 60 s cap instead of renaming under a running program.
  HelperRun h;
  h.fake.reportAfterMs = 0;
  h.parent = std::to_string(GetCurrentProcessId());
  testWriteText(h.update + "/go", "go");
  EXPECT_EQ(h.run(), 0);
  EXPECT_EQ(h.fake.waitedAtMs, 60000);
  EXPECT_TRUE(h.logHas("helper: the parent wrote go; waiting for it to end"));
  EXPECT_FALSE(testFileExists(h.update + "/go"));
  // A parent that is gone ends the wait at once.
  HelperRun gone;
  gone.fake.reportAfterMs = 0;
  EXPECT_EQ(gone.run(), 0);
  EXPECT_EQ(gone.fake.waitedAtMs, 0);
}

TEST(UpdateHelper, AMissingTargetBringsTheOldRootBackAndDeletesNothing) {
  HelperRun h;
  ASSERT_TRUE(MoveFileExA(h.target.c_str(), (h.target + ".old").c_str(), 0));  // an earlier swap cut short
  EXPECT_EQ(h.run(), 1);
  EXPECT_EQ(HelperRun::whichAt(h.target), "old");
  EXPECT_EQ(HelperRun::whichAt(h.target + ".new"), "new");
  EXPECT_EQ(h.failed(), "0.50.8");
  ASSERT_FALSE(h.fake.events.empty());
  EXPECT_EQ(h.fake.events.back(), "run " + h.target + "/bin/kvt-morvi.exe in " + h.target + "/bin");
}

TEST(UpdateHelper, AKillAtEachStepLeavesAnInstallThatStarts) {
  // After the kill, the next helper run over the same arguments (the new version reporting) ends
  // with a whole old or new install; no state is ever broken and the old copy is never lost
  // before the new one has reported.
  struct Case { const char *step; const char *afterKill; const char *afterRerun; };
  const Case cases[] = {
      {"waited", "old", "new"},
      {"moved old", "", "old"},   // between the two renames: only "%s.old" holds a launcher
      {"swapped", "new", "new"},
      {"ran", "new", "new"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.step);
    HelperRun h;
    h.fake.killAt = c.step;
    EXPECT_EQ(h.run(), UPDATE_HELPER_KILLED);
    EXPECT_EQ(HelperRun::whichAt(h.target), c.afterKill);
    std::string held = HelperRun::whichAt(h.target) + HelperRun::whichAt(h.target + ".old") +
                       HelperRun::whichAt(h.target + ".new");
    EXPECT_EQ(held.find("broken"), std::string::npos) << held;
    EXPECT_NE(held.find("old"), std::string::npos) << "the old copy is kept until the new one reports";
    h.fake.killAt.clear();
    h.fake.reportAfterMs = 0;
    h.run();
    EXPECT_EQ(HelperRun::whichAt(h.target), c.afterRerun);
  }
}
