// The self-update's run against a loopback release folder: the failed mark, the checks, the install
// probe's reasons, the download into "%s.new" and "%s.helper", failures, cancel, which window opens
// and the helper's command line.
#include <windows.h>

#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "app/http_winhttp.h"
#include "http_server.h"
#include "launcher/update.h"
#include "log_capture.h"
#include "sha256_hex.h"
#include "testkit.h"
#include "wait.h"
#include "update_sign.h"

namespace {

// Runs the self-update end to end against a loopback HTTP server and temporary install folders,
// and judges it by its state, error text, log lines and the files left on disk. ReleaseRun ties a
// signed release, an install folder and one UpdateState together. A test starts the server, sets
// the release, calls check(), and may then begin the install and poll until the state changes. The
// server must be started before check(), which builds the address from it. The free-byte count
// below is shared by the runs; the ReleaseRun constructor resets it, so a test changes it after
// construction and before check().
uint64_t gFreeBytes = ~0ull;
// Ignores the path it is asked about, so a test sets the answer through gFreeBytes alone.
uint64_t freeBytes(const char *) { return gFreeBytes; }

// A release folder on a loopback server; each file may be replaced before a run.
struct ReleaseServer {
  TestHttpServer server;
  std::string manifest, signature, package;
  int packageStatus = 200;
  bool stallPackage = false;
  // The handler keeps this and reads the members at each request, so a change made after start()
  // reaches the next reply. The object must stay where it is while the server runs.
  bool start() {
    return server.start([this](const TestHttpRequest &r) {
      // The client adds a "?t=" time mark, which is cut off before the paths are compared. Without
      // a '?' find() gives npos and substr() returns the whole target.
      std::string path = r.target.substr(0, r.target.find('?'));
      if (path == "/rel/release.json") return testReply(200, manifest);
      if (path == "/rel/release.json.sig") return testReply(200, signature);
      if (path == "/rel/kvt-morvi-win.zip") {
        TestHttpReply reply = testReply(packageStatus, package);
        reply.stall = stallPackage;
        return reply;
      }
      return testReply(404, "");
    });
  }
  std::string folder() const { return server.url("/rel/"); }
  // A signed manifest for version over the current package bytes.
  void release(const std::string &version, const std::string &zip) {
    package = zip;
    // Size and hash are taken from zip at this moment. A test that changes package afterwards
    // therefore serves bytes that no longer match a manifest whose signature still holds.
    manifest = "{\"version\":\"" + version + "\",\"build\":\"" + version + "+gtest\",\"notes\":[\"Uusi asia\"]," +
               "\"files\":[{\"name\":\"kvt-morvi-win.zip\",\"size\":" + std::to_string(zip.size()) +
               ",\"sha256\":\"" + testSha256Hex(zip) + "\"}]}";
    // The signature covers the exact manifest bytes, so it comes last, and a test that writes its
    // own manifest has to sign again.
    signature = updateTestSign(manifest);
  }
};

// The unpack drops the leading "kvt-morvi-win/" and refuses a package that lacks the launcher or
// dosbox.exe. The marker file lets a test see that other files arrive too.
std::string goodPackage() {
  return testZipStored({{"kvt-morvi-win/", ""},
                        {"kvt-morvi-win/bin/kvt-morvi.exe", "new launcher"},
                        {"kvt-morvi-win/res/dosbox-staging/dosbox.exe", "new dosbox"},
                        {"kvt-morvi-win/marker.txt", "0.50.8"}});
}

// An installed copy under a non-ASCII folder: "<tmp>/Päivitä" with bin and the DOSBox folder.
struct Install {
  std::string base, root, program, data;
  // With installed false the DOSBox folder is left out, and the update then reports that this is
  // not an installed release.
  explicit Install(bool installed = true) {
    base = testMakeDir("install");
    root = base + "/P\xc3\xa4ivit\xc3\xa4";
    program = root + "/bin";
    data = base + "/data";
    // CreateDirectoryA makes one level per call, so the parent has to come before its children
    // here and below.
    CreateDirectoryA(root.c_str(), nullptr);
    CreateDirectoryA(program.c_str(), nullptr);
    testWriteText(program + "/kvt-morvi.exe", "old launcher");
    if (installed) {
      CreateDirectoryA((root + "/res").c_str(), nullptr);
      CreateDirectoryA((root + "/res/dosbox-staging").c_str(), nullptr);
      testWriteText(root + "/res/dosbox-staging/dosbox.exe", "old dosbox");
    }
  }
};

// Polls until the state leaves `from` (at most 10 s).
::testing::AssertionResult pollWhile(UpdateState *u, int from) {
  // The state is polled only while it still equals from, so the state that follows is seen before
  // another poll can move it on.
  return testWaitFor("the update to leave state " + std::to_string(from), 10000, [&] {
    if (u->state == from) updatePoll(u);
    return u->state != from;
  });
}

// Owns what one update run needs. The destructor also runs when an ASSERT leaves the test early,
// possibly before updateInit, which is why u starts zeroed.
struct ReleaseRun {
  ReleaseServer rel;
  Install install;
  UpdateState u = {};
  explicit ReleaseRun(bool installed = true) : install(installed) {
    gFreeBytes = ~0ull;
    updateFreeSpaceSet(freeBytes);
  }
  // The state is closed first, while the free-space function and the server it works with are
  // still in place.
  ~ReleaseRun() {
    updateClose(&u);
    updateFreeSpaceSet(nullptr);
    rel.server.stop();
  }
  // Init and start against the release folder; true once the check has ended. With startup at 0
  // or 1 the start-up check runs between them, as the copy the helper started (1) or any other.
  bool check(int startup = -1) {
    // The program folder passed in is "<root>/bin"; the update works out the install root from it.
    updateInit(&u, install.program.c_str(), install.data.c_str(), rel.folder().c_str());
    if (startup >= 0) updateStartupCheck(&u, startup);
    updateStart(&u);
    // The state is tested before polling because pollWhile would succeed at once for a check that
    // never began. A request that cannot start leaves NOTHING here, and check() returns false.
    return u.state == UPDATE_CHECKING && pollWhile(&u, UPDATE_CHECKING);
  }
};

}  // namespace

// Follows a successful update from the check to READY and stops there. No helper is started, so
// the install root must still hold the old files at the end.
TEST(UpdateRun, OfferDownloadUnpackAndHelperCopy) {
  ReleaseRun run;
  ASSERT_TRUE(run.rel.start());
  run.rel.release("0.50.8", goodPackage());
  TestLogCapture log;
  ASSERT_TRUE(run.check());
  UpdateState &u = run.u;
  EXPECT_EQ(u.state, UPDATE_OFFERED);
  EXPECT_EQ(u.canInstall, 1);
  EXPECT_EQ(u.reason, 0);
  EXPECT_STREQ(u.release.version, "0.50.8");
  EXPECT_STREQ(u.release.notes[0], "Uusi asia");
  EXPECT_TRUE(log.contains("update: checking " + run.rel.folder()));
  EXPECT_TRUE(log.contains("update: 0.50.8 is available, this build is 0.50.7"));
  // The request pointers must be cleared once the check has ended, not only when the state is
  // closed.
  EXPECT_EQ(u.manifestRequest, nullptr);
  EXPECT_EQ(u.signatureRequest, nullptr);
  // Both requests carry the same time mark and follow no redirect.
  std::vector<TestHttpRequest> requests = run.rel.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Takes the text from "?t=" to the end of the target. The mark itself is 3 characters, so a size
  // above 3 below means that a value follows it.
  std::string t0 = requests[0].target.substr(requests[0].target.find("?t="));
  std::string t1 = requests[1].target.substr(requests[1].target.find("?t="));
  EXPECT_EQ(t0, t1);
  EXPECT_GT(t0.size(), 3u);

  std::string root = run.install.root;
  // The root is the parent of the program folder. The new, helper and old trees are siblings of
  // the root, named by adding a suffix to its full path, while the failed mark lives in the data
  // folder and so does not move with a swap of the root.
  EXPECT_EQ(std::string(u.installRoot), root);
  EXPECT_EQ(std::string(u.targetRoot), root);
  EXPECT_EQ(std::string(u.newRoot), root + ".new");
  EXPECT_EQ(std::string(u.helperProgram), root + ".helper/bin/kvt-morvi.exe");
  EXPECT_EQ(std::string(u.oldRoot), root + ".old");
  EXPECT_EQ(std::string(u.relaunchProgram), root + "/bin/kvt-morvi.exe");
  EXPECT_EQ(std::string(u.failedFile), run.install.data + "/update/failed");
  // The probe that decides canInstall must leave no file behind in the root.
  EXPECT_FALSE(testFileExists(root + "/.kvt-update-probe"));

  // Leftovers of an earlier attempt go before the unpack.
  CreateDirectoryA((root + ".new").c_str(), nullptr);
  // stale.txt is not in the package, so its absence later shows that the old tree was removed and
  // not just written over.
  testWriteText(root + ".new/stale.txt", "stale");
  CreateDirectoryA((root + ".old").c_str(), nullptr);
  updateBeginInstall(&u);
  EXPECT_EQ(u.state, UPDATE_DOWNLOADING);
  // The expected size is known from the manifest as soon as the download begins, before a poll has
  // brought in bytes.
  EXPECT_EQ(u.expected, run.rel.package.size());
  ASSERT_TRUE(pollWhile(&u, UPDATE_DOWNLOADING));
  EXPECT_EQ(u.state, UPDATE_READY) << u.error;
  EXPECT_EQ(u.received, run.rel.package.size());
  EXPECT_EQ(u.packageRequest, nullptr);
  EXPECT_EQ(testReadFile(root + ".new/marker.txt"), "0.50.8");
  EXPECT_EQ(testReadFile(root + ".new/bin/kvt-morvi.exe"), "new launcher");
  EXPECT_FALSE(testFileExists(root + ".new/stale.txt"));
  EXPECT_FALSE(testFileExists(root + ".old"));
  // The helper is a copy of the installed launcher, not of the downloaded one, hence the old text.
  EXPECT_EQ(testReadFile(root + ".helper/bin/kvt-morvi.exe"), "old launcher");
  EXPECT_EQ(testReadFile(root + "/bin/kvt-morvi.exe"), "old launcher");  // the install itself is untouched
  EXPECT_TRUE(log.contains("update: downloading 0.50.8 (" + std::to_string(run.rel.package.size()) + " bytes)"));
  EXPECT_TRUE(log.contains("update: 0.50.8 is ready to install"));
}

// Covers what a finished check may lead to. Too little space still gives an offer, with canInstall
// 0 and reason 3, while a copy that is not an installed release gets no offer.
TEST(UpdateRun, CheckOutcomesTable) {
  struct Case {
    const char *what;
    std::string version;
    bool installed;
    uint64_t freeDelta;  // free bytes above (or, negative, below) the rule's need; ~0 for plenty
    int64_t below;
    int state, canInstall, reason;
    const char *line;
  };
  const std::string zip = goodPackage();
  // The rule asks for three times the package size plus 128 MiB. A package of 1000 bytes would
  // need 3000 + 134217728 = 134220728 free bytes.
  const uint64_t need = 3 * (uint64_t)zip.size() + (128ull << 20);
  const Case cases[] = {
      {"equal version", "0.50.7", true, 0, 0, UPDATE_NOTHING, 0, 0, "update: this build 0.50.7 is current against 0.50.7"},
      {"not an installed release", "0.50.8", false, 0, 0, UPDATE_NOTHING, 0, 1,
       "update: this is not an installed release; 0.50.8 is not offered"},
      {"free space exactly at the rule", "0.50.8", true, 1, 0, UPDATE_OFFERED, 1, 0, "update: 0.50.8 is available"},
      {"one byte short", "0.50.8", true, 1, 1, UPDATE_OFFERED, 0, 3, "update: 0.50.8 cannot be installed here (reason 3)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ReleaseRun run(c.installed);
    ASSERT_TRUE(run.rel.start());
    run.rel.release(c.version, zip);
    // freeDelta works as a switch: nonzero sets the free bytes to need - below, and 0 keeps the
    // plentiful value from the constructor. It has to follow the construction of run, which resets
    // gFreeBytes.
    if (c.freeDelta) gFreeBytes = need - (uint64_t)c.below;
    TestLogCapture log;
    ASSERT_TRUE(run.check());
    EXPECT_EQ(run.u.state, c.state);
    EXPECT_EQ(run.u.canInstall, c.canInstall);
    EXPECT_EQ(run.u.reason, c.reason);
    EXPECT_TRUE(log.contains(c.line)) << log.text();
  }
  // A manifest whose file entry is unusable is offered with reason 4 and no install.
  ReleaseRun run;
  ASSERT_TRUE(run.rel.start());
  // The manifest is written by hand because release() would put in the true package size. Size 0
  // makes the entry unusable although its name and hash are well formed.
  run.rel.manifest = "{\"version\":\"0.50.8\",\"files\":[{\"name\":\"kvt-morvi-win.zip\",\"size\":0,\"sha256\":\"" +
                     std::string(64, 'a') + "\"}]}";
  // Signed anew so that the check gets past the signature and reaches the file entry.
  run.rel.signature = updateTestSign(run.rel.manifest);
  TestLogCapture log;
  ASSERT_TRUE(run.check());
  EXPECT_EQ(run.u.state, UPDATE_OFFERED);
  EXPECT_EQ(run.u.canInstall, 0);
  EXPECT_EQ(run.u.reason, UPDATE_REASON_NO_FILE);
  EXPECT_TRUE(log.contains("update: 0.50.8 has no file for this system"));
  // A signature of another manifest ends the check silently for the user.
  ReleaseRun forged;
  ASSERT_TRUE(forged.rel.start());
  forged.rel.release("0.50.8", zip);
  // This is a well-formed signature, but over the manifest plus one space. It passes the length
  // check and fails only when it is verified against the served bytes.
  forged.rel.signature = updateTestSign(forged.rel.manifest + " ");
  ASSERT_TRUE(forged.check());
  EXPECT_EQ(forged.u.state, UPDATE_NOTHING);
  EXPECT_STREQ(forged.u.error, "the manifest signature is invalid");
  // The log capture opened for the previous run is still active, so it also holds the lines of
  // this one.
  EXPECT_TRUE(log.contains("update: the manifest signature is invalid"));
}

// The mark is handled here without updateStartupCheck, because check() leaves that call out by
// default.
TEST(UpdateRun, FailedMarkIsReportedOnceAndThatVersionNotOfferedAgain) {
  ReleaseRun run;
  ASSERT_TRUE(run.rel.start());
  run.rel.release("0.50.8", goodPackage());
  std::string folder = run.install.data + "/update";
  CreateDirectoryA(run.install.data.c_str(), nullptr);
  CreateDirectoryA(folder.c_str(), nullptr);
  // Only the text before the line end counts as the version: "0.50.8\r\nrest" has to give
  // "0.50.8".
  testWriteText(folder + "/failed", "0.50.8\r\nrest");
  TestLogCapture log;
  ASSERT_TRUE(run.check());
  UpdateState &u = run.u;
  EXPECT_EQ(u.previousFailed, 1);
  EXPECT_STREQ(u.failedVersion, "0.50.8");
  // The mark is deleted once read; otherwise the next start would report the same failure again.
  EXPECT_FALSE(testFileExists(folder + "/failed"));
  EXPECT_TRUE(log.contains("update: the previous update to 0.50.8 failed and was rolled back"));
  EXPECT_TRUE(log.contains("update: 0.50.8 failed on the previous start; not offered again in this run"));
  EXPECT_EQ(u.state, UPDATE_NOTHING);
  // The rolled-back report opens once, also while a game runs; then nothing.
  UpdateWindowState w = {};
  EXPECT_EQ(updateOpenMode(&u, &w, 1), UPDATE_MODE_ROLLED_BACK);
  updateOpened(&u, &w, UPDATE_MODE_ROLLED_BACK);
  EXPECT_EQ(updateOpenMode(&u, &w, 0), -1);
  // A newer release than the failed one is checked as usual.
  ReleaseRun next;
  ASSERT_TRUE(next.rel.start());
  // release() puts the version in the manifest only, so the same package bytes can serve as
  // 0.50.9.
  next.rel.release("0.50.9", goodPackage());
  CreateDirectoryA(next.install.data.c_str(), nullptr);
  CreateDirectoryA((next.install.data + "/update").c_str(), nullptr);
  testWriteText(next.install.data + "/update/failed", "0.50.8");
  ASSERT_TRUE(next.check());
  EXPECT_EQ(next.u.state, UPDATE_OFFERED);
}

// The install root as the update computes it: the full path with '/'.
std::string fullRoot(const std::string &root) {
  char full[MAX_PATH * 4];
  DWORD n = GetFullPathNameA(root.c_str(), sizeof full, full, nullptr);
  // On success n is the length without the terminator. A buffer that is too small gives the needed
  // size, which is not below sizeof full, and a failure gives 0; both end in an empty string.
  std::string out(full, n < sizeof full ? n : 0);
  // In UTF-8 no byte of a multi-byte character equals '\\', so the ä in the folder name survives
  // the replacement.
  for (char &c : out)
    if (c == '\\') c = '/';
  return out;
}

// Each row sets up the marks and sibling folders that an interrupted or finished update can leave,
// then makes one start and checks what was removed, reported and offered.
TEST(UpdateRun, StartupCheckOfAnEarlierUpdatesLeftoversTable) {
  struct Case {
    const char *what;
    bool mark, otherInstall, failedMark;
    bool markThisVersion;  // the mark names the running version (0.50.7), else 0.50.8
    // Passed to updateStartupCheck: 1 for the copy that the helper started, 0 for any other start.
    int pending;
    const char *siblings;  // of ".new", ".helper", ".old" ('n', 'h', 'o') made before the start
    const char *left;      // the siblings there after the start
    int mode;              // the report window, -1 none
    int offered;           // the same version is offered in this run
  };
  // A mark for this root with another version means an unfinished update, so the siblings go. A
  // mark with the running version means the swap was done, so the helper copy goes and ".old"
  // stays. Without a mark ".new" and ".helper" go and ".old" stays. A mark for another root, or a
  // start by the helper, leaves the siblings alone.
  const Case cases[] = {
      {"helper killed while it waited for the parent", true, false, false, false, 0, "nh", "", UPDATE_MODE_UNFINISHED, 0},
      {"helper killed in its swap, the old version at the root", true, false, false, false, 0, "ho", "",
       UPDATE_MODE_UNFINISHED, 0},
      {"helper killed after the swap: the root runs the marked version", true, false, false, true, 0, "ho", "o", -1, 1},
      {"rolled back: the failed mark says so", true, false, true, false, 0, "nh", "", UPDATE_MODE_ROLLED_BACK, 0},
      {"the mark of another install root", true, true, false, false, 0, "nh", "nh", -1, 1},
      {"new and helper copies without a mark: an update ended before its helper", false, false, false, false, 0,
       "nho", "o", -1, 1},
      {"the new copy while its helper runs", true, false, false, false, 1, "ho", "ho", -1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ReleaseRun run;
    ASSERT_TRUE(run.rel.start());
    run.rel.release("0.50.8", goodPackage());
    const std::string root = run.install.root, update = run.install.data + "/update";
    CreateDirectoryA(run.install.data.c_str(), nullptr);
    CreateDirectoryA(update.c_str(), nullptr);
    const char *kinds = "nho";
    const char *suffix[] = {".new", ".helper", ".old"};
    for (int i = 0; i < 3; i++)
      if (strchr(c.siblings, kinds[i])) {
        // Each sibling holds a file in a subfolder, so the removal has to cope with a tree that is
        // not empty.
        CreateDirectoryA((root + suffix[i]).c_str(), nullptr);
        CreateDirectoryA((root + suffix[i] + "/bin").c_str(), nullptr);
        testWriteText(root + suffix[i] + "/bin/kvt-morvi.exe", suffix[i]);
      }
    // The mark must name the root in the same form as the update computes it, with '/' and in
    // full. "Muu" lies beside the real root, so it differs only in the last part.
    std::string target = c.otherInstall ? fullRoot(run.install.base) + "/Muu" : fullRoot(root);
    // The mark is two lines, the version and then the root, for example "0.50.8" followed by
    // "<base>/Päivitä".
    if (c.mark) testWriteText(update + "/applying", (c.markThisVersion ? "0.50.7\n" : "0.50.8\n") + target + "\n");
    if (c.failedMark) testWriteText(update + "/failed", "0.50.8");
    TestLogCapture log;
    ASSERT_TRUE(run.check(c.pending));
    UpdateState &u = run.u;
    for (int i = 0; i < 3; i++)
      EXPECT_EQ(testFileExists(root + suffix[i]), strchr(c.left, kinds[i]) != nullptr) << suffix[i];
    // The install root is never touched.
    EXPECT_EQ(testReadFile(root + "/bin/kvt-morvi.exe"), "old launcher");
    EXPECT_EQ(testReadFile(root + "/res/dosbox-staging/dosbox.exe"), "old dosbox");
    // The mark is used up by the start that acted on it, and only by that one.
    EXPECT_EQ(testFileExists(update + "/applying"), c.mark && (c.otherInstall || c.pending));
    EXPECT_EQ(u.previousUnfinished, c.mode == UPDATE_MODE_UNFINISHED ? 1 : 0);
    EXPECT_EQ(u.state, c.offered ? UPDATE_OFFERED : UPDATE_NOTHING);
    // previousFailed is set for both kinds of report, rolled back and unfinished;
    // previousUnfinished tells them apart.
    EXPECT_EQ(u.previousFailed, c.mode >= 0 ? 1 : 0);
    // Each removed sibling is logged.
    for (int i = 0; i < 3; i++)
      if (strchr(c.siblings, kinds[i]) && !strchr(c.left, kinds[i]))
        EXPECT_TRUE(log.contains("update: removed the leftover " + fullRoot(root) + suffix[i])) << suffix[i];
    if (c.markThisVersion)
      EXPECT_TRUE(log.contains("update: the update to 0.50.7 is in place; its helper copy is removed"));
    if (c.mode == UPDATE_MODE_UNFINISHED) {
      EXPECT_STREQ(u.failedVersion, "0.50.8");
      EXPECT_TRUE(log.contains("update: the update to 0.50.8 did not finish; its leftovers are removed"));
      EXPECT_TRUE(log.contains("update: 0.50.8 failed on the previous start; not offered again in this run"));
    }
    // The report opens once, also while a game runs.
    UpdateWindowState w = {};
    // The second argument says that a game runs. That also holds back the offer window, so rows
    // with an offer expect -1 here although their state is OFFERED.
    EXPECT_EQ(updateOpenMode(&u, &w, 1), c.mode);
    if (c.mode >= 0) {
      updateOpened(&u, &w, c.mode);
      EXPECT_EQ(updateOpenMode(&u, &w, 0), -1);
    }
  }
}

// A copy started by the helper may not delete the helper's folder while the mark exists. Later
// polls have to notice that the mark is gone and clean up then.
TEST(UpdateRun, TheNewCopyRemovesTheHelperCopyOnceTheHelperTookItsReport) {
  ReleaseRun run;
  ASSERT_TRUE(run.rel.start());
  run.rel.release("0.50.7", goodPackage());  // current: nothing offered
  const std::string root = run.install.root, update = run.install.data + "/update";
  CreateDirectoryA(run.install.data.c_str(), nullptr);
  CreateDirectoryA(update.c_str(), nullptr);
  for (const char *suffix : {".helper", ".old"}) {
    CreateDirectoryA((root + suffix).c_str(), nullptr);
    CreateDirectoryA((root + suffix + "/bin").c_str(), nullptr);
    testWriteText(root + suffix + "/bin/kvt-morvi.exe", "helper");
  }
  // The mark has to exist before check(1), which otherwise would have nothing to wait for.
  testWriteText(update + "/applying", "0.50.8\n" + fullRoot(root) + "\n");
  ASSERT_TRUE(run.check(1));
  // While the helper waits for the report (its mark is there) its copy stays.
  for (int i = 0; i < 20; i++) updatePoll(&run.u);
  EXPECT_TRUE(testFileExists(root + ".helper/bin/kvt-morvi.exe"));
  DeleteFileA((update + "/applying").c_str());  // the helper took the report
  // Capture starts only now, so the removal line must come from the polls below and not from the
  // start.
  TestLogCapture log;
  EXPECT_TRUE(testWaitFor("the helper copy to be removed", 5000, [&] {
    updatePoll(&run.u);
    return !testFileExists(root + ".helper");
  }));
  EXPECT_TRUE(log.contains("update: removed the leftover " + fullRoot(root) + ".helper"));
  // The old root is the helper's to remove; the install root stays.
  EXPECT_TRUE(testFileExists(root + ".old/bin/kvt-morvi.exe"));
  EXPECT_EQ(testReadFile(root + "/bin/kvt-morvi.exe"), "old launcher");
  // Back to 0 although ".old" is still there, so that folder does not count as work left for this
  // copy.
  EXPECT_EQ(run.u.leftovers, 0);
}

TEST(UpdateRun, FailuresAndCancelAndTheWindowsTheyOpen) {
  // breakWhat picks the damage: 0 flips a bit, 1 drops the last byte, 2 leaves DOSBox out of the
  // zip, 3 answers with status 500.
  struct Case { const char *what; int breakWhat; const char *error; };
  const Case cases[] = {
      {"wrong hash", 0, "the package hash is wrong"},
      {"one byte short", 1, "the package size is wrong"},
      {"no DOSBox in the package", 2, "the new zip has no DOSBox"},
      {"status 500", 3, "the package size is wrong"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ReleaseRun run;
    ASSERT_TRUE(run.rel.start());
    std::string zip = goodPackage();
    // Replaced before release(), so size and hash match the manifest and the failure comes only
    // from the unpack.
    if (c.breakWhat == 2) zip = testZipStored({{"bin/kvt-morvi.exe", "new launcher"}});
    run.rel.release("0.50.8", zip);
    // Done after release(), as are the two below, so the manifest still describes the undamaged
    // package. The flipped bit keeps the length, so the size check passes and the hash check has
    // to catch it.
    if (c.breakWhat == 0) run.rel.package[run.rel.package.size() / 2] ^= 1;
    if (c.breakWhat == 1) run.rel.package.pop_back();
    // The body is still complete; the status alone fails the download, and it is reported with the
    // size message.
    if (c.breakWhat == 3) run.rel.packageStatus = 500;
    ASSERT_TRUE(run.check());
    UpdateWindowState w = {};
    ASSERT_EQ(updateOpenMode(&run.u, &w, 0), UPDATE_MODE_OFFER);
    updateOpened(&run.u, &w, UPDATE_MODE_OFFER);
    updateBeginInstall(&run.u);
    ASSERT_TRUE(pollWhile(&run.u, UPDATE_DOWNLOADING));
    EXPECT_EQ(run.u.state, UPDATE_FAILED);
    EXPECT_STREQ(run.u.error, c.error);
    // A failed attempt must leave neither the unpacked tree nor the helper copy.
    EXPECT_FALSE(testFileExists(run.install.root + ".new"));
    EXPECT_FALSE(testFileExists(run.install.root + ".helper"));
    // One failure window per failure: once closed it stays closed while the state stays 6.
    EXPECT_EQ(updateOpenMode(&run.u, &w, 0), UPDATE_MODE_FAILED);
    updateOpened(&run.u, &w, UPDATE_MODE_FAILED);
    EXPECT_EQ(updateOpenMode(&run.u, &w, 0), -1);
    EXPECT_EQ(run.u.state, UPDATE_FAILED);
  }
  // Cancelling a stalled download ends in 7 and the offer does not come back.
  ReleaseRun run;
  ASSERT_TRUE(run.rel.start());
  run.rel.release("0.50.8", goodPackage());
  // Only the package reply stalls, so the check before it ends normally.
  run.rel.stallPackage = true;
  ASSERT_TRUE(run.check());
  UpdateWindowState w = {};
  // Being held back by a game does not use up the offer: the same question without a game opens it
  // on the next line.
  EXPECT_EQ(updateOpenMode(&run.u, &w, 1), -1) << "no offer while a game runs";
  ASSERT_EQ(updateOpenMode(&run.u, &w, 0), UPDATE_MODE_OFFER);
  updateOpened(&run.u, &w, UPDATE_MODE_OFFER);
  updateBeginInstall(&run.u);
  for (int i = 0; i < 20; i++) updatePoll(&run.u);
  EXPECT_EQ(run.u.state, UPDATE_DOWNLOADING);
  // Cancel takes effect inside the call; no poll is made before the state and the request pointer
  // are checked.
  updateCancel(&run.u);
  EXPECT_EQ(run.u.state, UPDATE_NOTHING);
  EXPECT_EQ(run.u.packageRequest, nullptr);
  EXPECT_EQ(updateOpenMode(&run.u, &w, 0), -1);
}

// No server is needed, since the address is unusable. updateStart has to end in NOTHING by itself,
// as the test makes no poll.
TEST(UpdateRun, ARequestThatCannotStartEndsTheCheck) {
  UpdateState u = {};
  std::string data = testMakeDir("data");
  TestLogCapture log;
  updateInit(&u, data.c_str(), data.c_str(), "not-an-address/");
  updateStart(&u);
  EXPECT_EQ(u.state, UPDATE_NOTHING);
  EXPECT_STREQ(u.error, "the request could not start");
  EXPECT_EQ(u.manifestRequest, nullptr);
  EXPECT_EQ(u.signatureRequest, nullptr);
  EXPECT_TRUE(log.contains("update: the request could not start"));
}

// Arguments with a quote or a trailing backslash are refused, not escaped. By the Windows rules a
// backslash before the closing quote would turn that quote into part of the argument.
TEST(UpdateRun, HelperCommandLineTable) {
  const char *two[] = {"--apply-update", "C:/P\xc3\xa4ivit\xc3\xa4 x"};
  const char *quote[] = {"a\"b"};
  const char *backslash[] = {"C:\\dir\\"};
  // The fixed part is 6 characters: the quoted p takes 3, the space 1 and the quotes around the
  // argument 2. That leaves 4085 for the argument, and 4086 is already refused.
  std::string wide(4091 - 6, 'x');  // "p" + ' ' + quoted: exactly 4091 characters
  const char *fits[] = {wide.c_str()};
  std::string wider = wide + "x";
  const char *over[] = {wider.c_str()};
  struct Case { const char *what; const char *const *args; int count; int ok; const char *line; };
  const Case cases[] = {
      {"quoted, one space apart", two, 2, 1, "\"p\" \"--apply-update\" \"C:/P\xc3\xa4ivit\xc3\xa4 x\""},
      {"a quote inside", quote, 1, 0, ""},
      {"a trailing backslash", backslash, 1, 0, ""},
      {"exactly 4091 characters", fits, 1, 1, nullptr},
      {"one more", over, 1, 0, ""},
  };
  for (const Case &c : cases) {
    // Left unset on purpose of the check: a refusal must itself write the empty string that the
    // rows expect.
    char line[UPDATE_COMMAND_MAX];
    EXPECT_EQ(updateCommandLine("p", c.args, c.count, line, sizeof line), c.ok) << c.what;
    if (c.line) EXPECT_STREQ(line, c.line) << c.what;
    // A null line marks the row that is too long to spell out, so only its length is compared.
    if (c.ok && !c.line) EXPECT_EQ(strlen(line), 4091u) << c.what;
  }
}
