// The self-update through the real program: a copy of the built tree in an install root whose
// path holds non-ASCII letters, the demo hub's release folder with a release signed by the build's
// test key, the offer window, the download, the helper's swap and restart, and the rollback of a
// new version that never reports its first frame.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "folder_link.h"
#include "program_kit.h"
#include "sha256_hex.h"
#include "update_sign.h"

namespace {

// Every file under root/folder as zip members "kvt-morvi-win/<relative path>".
void addTree(const std::string &root, const std::string &relative, std::vector<TestZipMember> *members) {
  WIN32_FIND_DATAA fd;
  std::string at = relative.empty() ? root : root + "/" + relative;
  HANDLE h = FindFirstFileA((at + "/*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = fd.cFileName;
    if (name == "." || name == "..") continue;
    std::string rel = relative.empty() ? name : relative + "/" + name;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) addTree(root, rel, members);
    else if (rel != "bin/log.txt")
      members->push_back({"kvt-morvi-win/" + rel, testReadFile(root + "/" + rel)});
  } while (FindNextFileA(h, &fd));
  FindClose(h);
}

// A release folder for version with the package's members, served by the hub.
bool serveRelease(const HubProcess &hub, const std::string &version, const std::vector<TestZipMember> &members) {
  std::string folder = testMakeDir("release");
  std::string zip = testZipStored(members);
  std::string manifest = "{\"version\":\"" + version + "\",\"build\":\"" + version + "+test\",\"notes\":[\"Uusi " +
                         version + "\"],\"files\":[{\"name\":\"kvt-morvi-win.zip\",\"size\":" +
                         std::to_string(zip.size()) + ",\"sha256\":\"" + testSha256Hex(zip) + "\"}]}";
  if (!testWriteText(folder + "/kvt-morvi-win.zip", zip) || !testWriteText(folder + "/release.json", manifest) ||
      !testWriteText(folder + "/release.json.sig", updateTestSign(manifest)))
    return false;
  std::string unix = unixPath(folder);
  return !unix.empty() &&
         hubCall(hub.port, HTTP_POST, "/_control/release", "{\"folder\":\"" + unix + "\"}", nullptr) == 200;
}

// The program root moved to a sibling "<root>-Päivitä" (the endpoints file goes with it).
void moveToNonAscii(ProgramRoot *root) {
  std::string moved = root->root + "-P\xc3\xa4ivit\xc3\xa4";
  ASSERT_TRUE(MoveFileExA(root->root.c_str(), moved.c_str(), 0));
  root->root = moved;
}

// The launcher window of any process (the relaunched one is not our child); closes it and waits.
::testing::AssertionResult closeAnyLauncher(const ProgramRoot &root, int ms) {
  HWND w = nullptr;
  ::testing::AssertionResult shown = root.waitFor("a launcher window of any process", ms,
                                                  [&] { return (w = FindWindowA(nullptr, kTitle)) != nullptr; });
  if (!shown) return shown;
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, pid);
  PostMessageA(w, WM_CLOSE, 0, 0);
  bool ended = p && WaitForSingleObject(p, 20000) == WAIT_OBJECT_0;
  if (p) CloseHandle(p);
  return ::testing::AssertionResult(ended);
}

// A Unix shell command run from the test; its output on the test's standard error.
bool runShell(const std::string &command) {
  return startUnixChild("/bin/bash -c \"" + command + "\"");
}

// The right-hand button of a dialog's button row (bottom right of the client area, read once the
// window has fitted its content).
void clickLastButton(HWND window) {
  Input in{window};
  in.front();
  Sleep(500);
  RECT rc;
  GetClientRect(window, &rc);
  in.click(rc.right - 70, rc.bottom - 22);
}

}  // namespace

TEST(ProgramUpdate, OfferDownloadSwapAndRestart) {
  HubProcess hub;
  ASSERT_TRUE(hub.start());
  ProgramRoot root(hub.port);
  moveToNonAscii(&root);
  std::vector<TestZipMember> members;
  addTree(root.root, "", &members);
  members.push_back({"kvt-morvi-win/marker.txt", "0.50.8"});
  ASSERT_TRUE(serveRelease(hub, "0.50.8", members));
  std::string update = root.data() + "/update";
  ProgramRun run;
  ASSERT_TRUE(run.startShown(root)) << root.log();
  ASSERT_TRUE(root.waitLog("update: 0.50.8 is available, this build is 0.50.7", 30000)) << root.log();
  HWND offer = nullptr;
  ASSERT_TRUE(root.waitFor("the update offer window", 15000, [&] {
    return (offer = programWindow(run.pi.dwProcessId, "P\xc3\xa4ivitys saatavilla")) != nullptr;
  })) << root.log();
  EXPECT_TRUE(root.waitLog("update: window opened in mode 0", 5000));
  // Opened while the main window's renderer was still choosing its path, at the first try.
  EXPECT_FALSE(root.logHas("update: the window could not be opened")) << root.log();
  shot("update-offer");
  clickLastButton(offer);  // "Asenna ja käynnistä uudelleen"
  // The launcher closes for the helper; its log goes with the old tree, so the helper's log and
  // the new tree tell the rest.
  EXPECT_EQ(run.wait(60000), 0);
  std::string applyLog = update + "/apply.log";
  ASSERT_TRUE(root.waitFor("the helper's \"0.50.8 started\" line", 90000, [&] {
    return testReadFile(applyLog).find("helper: 0.50.8 started") != std::string::npos;
  })) << testReadFile(applyLog);
  EXPECT_EQ(testReadFile(root.root + "/marker.txt"), "0.50.8");
  // The new copy removes the helper's copy once the helper has taken its report.
  EXPECT_TRUE(root.waitFor("the helper copy to be removed", 20000, [&] { return !testFileExists(root.root + ".helper"); }));
  EXPECT_TRUE(root.waitFor("the old tree to be removed", 10000, [&] { return !testFileExists(root.root + ".old"); }));
  EXPECT_FALSE(testFileExists(root.root + ".new"));
  std::string helperLines = testReadFile(applyLog);
  EXPECT_NE(helperLines.find("helper: waiting for parent "), std::string::npos) << helperLines;
  EXPECT_NE(helperLines.find("helper: applying 0.50.8 (folder)"), std::string::npos) << helperLines;
  EXPECT_FALSE(testFileExists(update + "/started"));
  EXPECT_FALSE(testFileExists(update + "/failed"));
  // The new tree's launcher runs with the hub's settings and has drawn its window.
  EXPECT_TRUE(root.waitLog("update: checking " + root.hub() + "/tiedostot/", 10000)) << root.log();
  shot("update-restarted");
  EXPECT_TRUE(closeAnyLauncher(root, 30000));
}

TEST(ProgramUpdate, ANewVersionThatNeverReportsIsRolledBack) {
  HubProcess hub;
  ASSERT_TRUE(hub.start());
  ProgramRoot root(hub.port);
  moveToNonAscii(&root);
  std::string oldLauncher = testReadFile(root.root + "/bin/kvt-morvi.exe");
  // The new version's launcher is the DOSBox stand-in: it runs 3 s and ends without a frame.
  std::vector<TestZipMember> members;
  addTree(root.root, "", &members);
  for (TestZipMember &m : members)
    if (m.name == "kvt-morvi-win/bin/kvt-morvi.exe") m.data = testReadFile(root.root + "/res/dosbox-staging/dosbox.exe");
  ASSERT_TRUE(serveRelease(hub, "0.50.8", members));
  std::string script = testMakeDir("standin") + "/script.txt";
  testWriteText(script, "run_ms 3000\nexit 0\n");
  SetEnvironmentVariableA("KVT_STANDIN_SCRIPT", script.c_str());
  std::string update = root.data() + "/update";
  ProgramRun run;
  ASSERT_TRUE(run.startShown(root)) << root.log();
  HWND offer = nullptr;
  ASSERT_TRUE(root.waitFor("the update offer window", 30000, [&] {
    return (offer = programWindow(run.pi.dwProcessId, "P\xc3\xa4ivitys saatavilla")) != nullptr;
  })) << root.log();
  clickLastButton(offer);
  EXPECT_EQ(run.wait(90000), 0) << root.log();
  size_t before = root.log().size();
  std::string applyLog = update + "/apply.log";
  ASSERT_TRUE(root.waitFor("the helper's rollback line", 90000, [&] {
    return testReadFile(applyLog).find("helper: 0.50.8 did not reach its first frame; rolling back") != std::string::npos;
  })) << testReadFile(applyLog);
  // The old version comes back and is started; it reports the rollback once.
  ASSERT_TRUE(root.waitFor("the log line on the rolled-back update", 60000, [&] {
    return root.log().find("update: the previous update to 0.50.8 failed and was rolled back", before) !=
           std::string::npos;
  })) << root.log().substr(before);
  EXPECT_EQ(testReadFile(root.root + "/bin/kvt-morvi.exe"), oldLauncher);
  EXPECT_FALSE(testFileExists(root.root + ".old"));
  EXPECT_TRUE(root.waitFor("the update window in mode 3", 30000, [&] {
    return root.log().find("update: window opened in mode 3", before) != std::string::npos;
  })) << root.log().substr(before);
  HWND failed = nullptr;
  EXPECT_TRUE(root.waitFor("the update failure window", 15000, [&] {
    return (failed = FindWindowA(nullptr, "P\xc3\xa4ivitys ep\xc3\xa4onnistui")) != nullptr;
  }));
  shot("update-rolled-back");
  // The release check that refuses the offer ends after the failure window may have opened.
  EXPECT_TRUE(root.waitFor("the log line that 0.50.8 is not offered again", 30000, [&] {
    return root.log().find("update: 0.50.8 failed on the previous start; not offered again in this run", before) !=
           std::string::npos;
  })) << root.log().substr(before);
  if (failed) clickLastButton(failed);  // "Sulje"
  Sleep(1500);
  std::string after = root.log().substr(before);
  size_t first = after.find("update: window opened in mode");
  EXPECT_EQ(after.find("update: window opened in mode", first + 1), std::string::npos) << after;
  SetEnvironmentVariableA("KVT_STANDIN_SCRIPT", nullptr);
  EXPECT_TRUE(closeAnyLauncher(root, 30000));
}

// The README's demo update: the run command's release script packs the install tree as 0.50.8,
// the hub serves it, and the launcher offers, installs and restarts into the new copy, whose first
// frame the helper reports. The run command's wait after its launcher (the update helper and the
// new copy outlive it) ends only once the new copy is closed.
TEST(ProgramUpdate, TheDemoReleaseRunsToTheNewCopyAndTheSessionWaitsForIt) {
  ASSERT_TRUE(getenv("WINEPREFIX") && getenv("WINEPREFIX")[0]) << "the wait reads the session's prefix";
  HubProcess hub;
  ASSERT_TRUE(hub.start());
  ProgramRoot root(hub.port);
  // The release script's build folder: the install tree as its "root" and the build's test key.
  std::string build = testMakeDir("demo-build");
  ASSERT_TRUE(MoveFileExA(root.root.c_str(), (build + "/root").c_str(), 0));
  root.root = build + "/root";
  CreateDirectoryA((build + "/test-key").c_str(), nullptr);
  ASSERT_TRUE(fileCopy((std::string(testRootDir()) + "/../test-key/update_test_key.h").c_str(),
                       (build + "/test-key/update_test_key.h").c_str()));
  std::string release = testMakeDir("demo-release");
  std::string src = testSourceDir();
  ASSERT_TRUE(runShell("bash " + src + "/scripts/make_demo_release.sh 0.50.8 " + unixPath(release) + " " +
                       unixPath(build)));
  ASSERT_TRUE(root.waitFor("the signed demo release", 60000, [&] {
    return testFileExists(release + "/release.json.sig") && testReadFile(release + "/release.json.sig").size() == 64;
  }));
  ASSERT_EQ(hubCall(hub.port, HTTP_POST, "/_control/release", "{\"folder\":\"" + unixPath(release) + "\"}", nullptr),
            200);
  std::string update = root.data() + "/update", applyLog = update + "/apply.log";
  ProgramRun run;
  ASSERT_TRUE(run.startShown(root)) << root.log();
  HWND offer = nullptr;
  ASSERT_TRUE(root.waitFor("the update offer window", 30000, [&] {
    return (offer = programWindow(run.pi.dwProcessId, "P\xc3\xa4ivitys saatavilla")) != nullptr;
  }));
  clickLastButton(offer);  // "Asenna ja käynnistä uudelleen"
  ASSERT_EQ(run.wait(60000), 0) << root.log();
  // As the run command does once its launcher has ended.
  std::string waited = testMakeDir("wait") + "/ended";
  ASSERT_TRUE(runShell("bash " + src + "/scripts/launcher-wait.sh 0.2; echo $? > " + unixPath(waited)));
  ASSERT_TRUE(root.waitFor("the helper's \"0.50.8 started\" line", 90000, [&] {
    return testReadFile(applyLog).find("helper: 0.50.8 started") != std::string::npos;
  })) << testReadFile(applyLog);
  EXPECT_EQ(testReadFile(root.root + "/release.txt"), "0.50.8\n");
  EXPECT_TRUE(root.waitFor("the helper copy and the old tree to be removed", 20000, [&] {
    return !testFileExists(root.root + ".helper") && !testFileExists(root.root + ".old");
  }));
  EXPECT_FALSE(testFileExists(root.root + ".new"));
  EXPECT_FALSE(testFileExists(update + "/applying"));
  EXPECT_TRUE(root.waitFor("a launcher window of the new copy", 20000, [&] { return FindWindowA(nullptr, kTitle) != nullptr; }));
  shot("update-demo-restarted");
  EXPECT_FALSE(testFileExists(waited)) << "the wait ended while the new copy runs";
  EXPECT_TRUE(closeAnyLauncher(root, 30000));
  EXPECT_TRUE(root.waitFor("the wait to end after the new copy", 15000, [&] { return testFileExists(waited); }));
  EXPECT_EQ(testReadFile(waited), "0\n");
}
