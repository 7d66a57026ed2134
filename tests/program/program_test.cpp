// The launcher program itself: its command-line modes, and whole runs against the demo hub
// with a private install root, APPDATA and LOCALAPPDATA.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_kit.h"

#ifndef KVT_VERSION_TEXT
#error "KVT_VERSION_TEXT (CMakeLists.txt) is not set"
#endif

// Starts the built launcher as a separate process and judges it from outside: by its exit code,
// its log, the files it leaves, its windows and the requests the demo hub recorded. Except for the
// version check, the tests work in a ProgramRoot of their own, so one test's saved state can't
// reach another, while two runs inside a test share a root on purpose. The common path is to seed
// files, start, wait for a log line or file, then close and read what was left. Work in the
// launcher goes on beside the test, so results are mostly polled with a time limit before their
// contents are compared.
TEST(Program, VersionPrintsTheBuildTextAndOpensNoLog) {
  std::string log = std::string(testRootDir()) + "/bin/log.txt";
  bool hadLog = testFileExists(log);
  std::string out;
  ASSERT_EQ(runProgram("--version", &out), 0);
  EXPECT_EQ(out, "KVT Morvi " KVT_VERSION_TEXT "\n");
  // This run uses the shared built tree, where an earlier run may have left a log. Only when none
  // was there before does a missing file show that the option opened none.
  if (!hadLog) {
    EXPECT_FALSE(testFileExists(log));
  }
}

TEST(ProgramRun, SignedInRunSyncsKeepsStateAndSaysByeOnClose) {
  HubProcess hub;
  ASSERT_TRUE(hub.start());
  ProgramRoot root(hub.port);
  root.saveAccount(kDemoAccount);
  // One game in the library, with an outdated cached file list.
  std::string data = root.data();
  root.writeData("library/101.toml", "id = 101\ntitle = \"Kuun kaivos\"\n");
  // The change number 5 is what the first sync must report for this game, as the pair [101,5]. The
  // text has neither an "id" nor the hub's number, so finding those later proves that the file was
  // replaced.
  root.writeData("cache/files/101.json", "{\"success\":true,\"data\":{\"changed\":5,\"platforms_files\":1}}");
  ProgramRun run;
  ASSERT_TRUE(run.startShown(root)) << root.log();
  RECT client;
  GetClientRect(run.window, &client);
  EXPECT_EQ(client.right - client.left, 1440);
  EXPECT_EQ(client.bottom - client.top, 900);
  ASSERT_TRUE(root.waitLog(kCatalogFromHub, 30000)) << root.log();
  std::string log = root.log();
  // Cutting at the first newline ties both checks to the opening log line; the same words further
  // down would not count.
  EXPECT_NE(log.substr(0, log.find('\n')).find("src/main:"), std::string::npos);
  EXPECT_NE(log.substr(0, log.find('\n')).find("main  kvt-morvi " KVT_VERSION_TEXT), std::string::npos) << log;
  EXPECT_NE(log.find("library: "), std::string::npos);
  EXPECT_NE(log.find("chat: listening on port "), std::string::npos);
  std::vector<std::string> bodies = hub.syncBodies();
  // A fatal check, because bodies[0] below would read past the end of an empty list.
  ASSERT_GE(bodies.size(), 1u);
  const std::string &first = bodies[0];
  // rfind with position 0 can match only at the very start, so this is a prefix test: the fields
  // must come in this order, with since at 0 as nothing has been synced yet in this root.
  EXPECT_EQ(first.rfind("{\"since\":0,\"terms\":\"\",\"ids\":\"\",\"front\":\"\",\"window\":\"", 0), 0u) << first;
  EXPECT_NE(first.find("\",\"online\":\"\",\"boards\":\"\",\"profile\":\"\",\"downloads\":\"\",\"library\":[[101,5]]"),
            std::string::npos) << first;
  EXPECT_NE(first.find(",\"presence\":{\"hidden\":false,\"status\":\"\",\"game_id\":0,\"chat\":{\"port\":"),
            std::string::npos) << first;
  ASSERT_TRUE(root.waitFor("the saved sync state", 10000, [&] { return testFileExists(root.cache() + "/sync.json"); }));
  std::string saved = testReadFile(root.cache() + "/sync.json");
  EXPECT_EQ(saved.rfind("{\"user\":42,\"boards_hash\":\"", 0), 0u) << saved;
  EXPECT_NE(saved.find("\"profile\":{"), std::string::npos);
  EXPECT_NE(saved.find("\"downloads\":["), std::string::npos);
  EXPECT_EQ(testReadFile(root.config() + "/kvt-morvi/account").rfind("dpapi1:", 0), 0u);  // the token protected
  shot("signed-in-synced");
  // The hub sent the game's newer file list, kept whole.
  ASSERT_TRUE(root.waitFor("the cached file list of game 101", 10000, [&] {
    return testReadFile(data + "/cache/files/101.json").find("1766000101") != std::string::npos;
  }));
  EXPECT_NE(testReadFile(data + "/cache/files/101.json").find("\"id\":101"), std::string::npos);
  EXPECT_EQ(run.close(), 0) << root.log();
  // Fetched again after the exit, since the farewell is sent while closing. At least two bodies
  // are required, so the farewell comes on top of the first sync and is the last thing the hub
  // received.
  bodies = hub.syncBodies();
  ASSERT_GE(bodies.size(), 2u);
  EXPECT_EQ(bodies.back(), "{\"bye\":true}");
  // The test sets no preferences, so these are the values the launcher writes of its own accord.
  std::string state = testReadFile(root.config() + "/state.toml");
  EXPECT_NE(state.find("prefs.parallel = 2"), std::string::npos) << state;
  EXPECT_NE(state.find("prefs.slide_seconds = 8"), std::string::npos);
  EXPECT_FALSE(root.logHas("crash:"));
}

// The first run, signed out, fills the cache; the second gets no quick reply from the hub and must
// show the same catalogue from disk. The two runs also compare the update mark: none with an empty
// KVT_UPDATE_PENDING, one with "1".
TEST(ProgramRun, SecondStartShowsTheCachedCatalogueBeforeAnyReply) {
  HubProcess hub;
  ASSERT_TRUE(hub.start());
  ProgramRoot root(hub.port);
  std::string started = root.localAppData + "/kvt-morvi/update/started";
  // CreateDirectoryA makes one level at a time, so the parent comes first. With the folder in
  // place before the first run, a missing mark there can't be due to a missing folder.
  CreateDirectoryA((root.localAppData + "/kvt-morvi").c_str(), nullptr);
  CreateDirectoryA((root.localAppData + "/kvt-morvi/update").c_str(), nullptr);
  {
    SetEnvironmentVariableA("KVT_UPDATE_PENDING", "");  // set but empty: no mark
    ProgramRun run;
    ASSERT_TRUE(run.start(root));
    // The child got its environment when it was created, so the variable is cleared at once and
    // later starts don't inherit it.
    SetEnvironmentVariableA("KVT_UPDATE_PENDING", nullptr);
    ASSERT_TRUE(run.waitWindow());
    ASSERT_TRUE(root.waitLog(kCatalogFromHub, 30000)) << root.log();
    // The first run has to be over before the second starts: a start on a data folder in use hands
    // over to the running launcher and ends, as the next test shows.
    EXPECT_EQ(run.close(), 0);
    std::vector<std::string> bodies = hub.syncBodies();
    ASSERT_FALSE(bodies.empty()) << "the hub's sync bodies of the first run";
    EXPECT_EQ(bodies.back().find("bye"), std::string::npos);  // signed out: no farewell
    EXPECT_FALSE(testFileExists(started));
  }
  // Set only now, because the first run needed a prompt reply to fill the cache, and before the
  // second start, so that its first sync is already held back.
  hubCall(hub.port, HTTP_POST, "/_control/script",
          "{\"path\":\"/wp-json/kvt/v1/launcher/sync\",\"delay\":8,\"times\":0}", nullptr);
  // Both runs write to the same log. Searching from this offset keeps the first run's catalogue
  // lines from matching.
  size_t before = root.log().size();
  SetEnvironmentVariableA("KVT_UPDATE_PENDING", "1");  // a new version's first start
  ProgramRun run;
  ASSERT_TRUE(run.start(root));
  SetEnvironmentVariableA("KVT_UPDATE_PENDING", nullptr);
  ASSERT_TRUE(run.waitWindow());
  ASSERT_TRUE(root.waitFor("the catalogue from the cache", 10000, [&] {
    return root.log().find("catalog: 14 games from the cache", before) != std::string::npos;
  }));
  std::string second = root.log().substr(before);
  EXPECT_NE(second.find("catalog: 14 games from the cache"), std::string::npos) << second;
  EXPECT_EQ(second.find("games from 127.0.0.1"), std::string::npos) << second;
  ASSERT_TRUE(root.waitFor("the first shown frame's mark", 10000,
                           [&] { return testFileExists(started); }));  // after the first shown frame
  EXPECT_EQ(testReadFile(started), "started");
  shot("second-start-cached");
  EXPECT_EQ(run.close(), 0) << root.log();  // closes with the sync still waiting for its reply
  hubCall(hub.port, HTTP_POST, "/_control/clear", "{}", nullptr);
}

// A second start on the same data folder opens no window of its own: it brings the running
// launcher's window forward (restored from the task bar) and ends with 0; the first runs on.
TEST(ProgramRun, ASecondStartOnTheSameDataFolderHandsOverAndEnds) {
  HubProcess hub;
  ASSERT_TRUE(hub.start());
  ProgramRoot root(hub.port);
  ProgramRun first;
  ASSERT_TRUE(first.startShown(root));
  ShowWindow(first.window, SW_MINIMIZE);
  // Without this wait the later check for a restored window could pass on a window that had not
  // yet been minimised.
  ASSERT_TRUE(root.waitFor("the window to be minimised", 5000, [&] { return IsIconic(first.window) != 0; }));
  ProgramRun second;
  ASSERT_TRUE(second.start(root));
  EXPECT_EQ(second.wait(15000), 0);
  EXPECT_EQ(programWindow(second.pi.dwProcessId, kTitle), nullptr);
  EXPECT_TRUE(root.waitLog("instance: a launcher (process " + std::to_string(first.pi.dwProcessId) +
                               ") already runs on ",
                           5000));
  EXPECT_TRUE(root.waitLog("its window was brought forward", 5000));
  EXPECT_TRUE(root.waitFor("the first window restored", 5000, [&] { return IsIconic(first.window) == 0; }));
  // A wait of zero milliseconds returns at once, and WAIT_TIMEOUT means that the process has not
  // ended.
  EXPECT_EQ(WaitForSingleObject(first.pi.hProcess, 0), (DWORD)WAIT_TIMEOUT) << "the first launcher still runs";
  EXPECT_EQ(first.close(), 0) << root.log();
}

TEST(ProgramRun, ApplyUpdateWithWrongArgumentsExitsOneTouchingNothing) {
  // Eleven arguments and a trailing space, so a case can append the twelfth. The cases go from
  // none, three and eleven arguments to two full sets with one path that doesn't fit the root
  // C:/kvt: the helper's in one, the new tree's in the other.
  std::string twelve = "1 go started failed apply.log 0.51.0 folder C:/kvt C:/kvt.new C:/kvt.old "
                       "C:/kvt/bin/kvt-morvi.exe ";
  const std::string cases[] = {
      "--apply-update",
      "--apply-update 1 2 3",
      "--apply-update " + twelve,                                          // eleven arguments
      "--apply-update " + twelve + "C:/elsewhere.helper/bin/kvt-morvi.exe",  // a helper not beside the root
      "--apply-update 1 go started failed apply.log 0.51.0 folder C:/kvt C:/other.new C:/kvt.old "
      "C:/kvt/bin/kvt-morvi.exe C:/kvt.helper/bin/kvt-morvi.exe",
  };
  for (const std::string &args : cases) {
    // A fresh root for each case, so files left by one can't be counted against the next.
    ProgramRoot root(1, false);
    ProgramRun run;
    ASSERT_TRUE(run.start(root, args));
    EXPECT_EQ(run.wait(15000), 1) << args;
    EXPECT_FALSE(testFileExists(root.root + "/bin/log.txt")) << args;
    for (const std::string &dir : {root.appData, root.localAppData}) {
      WIN32_FIND_DATAA fd;
      HANDLE h = FindFirstFileA((dir + "/*").c_str(), &fd);
      int entries = 0;
      if (h != INVALID_HANDLE_VALUE) {
        do {
          // Even an empty folder lists "." and "..", so these are skipped; a folder that can't be
          // listed counts as empty.
          if (strcmp(fd.cFileName, ".") && strcmp(fd.cFileName, "..")) entries++;
        } while (FindNextFileA(h, &fd));
        FindClose(h);
      }
      EXPECT_EQ(entries, 0) << args << " " << dir;
    }
  }
}

TEST(ProgramRun, SignInPanelFailuresThenTheDemoUserAndTheTopBar) {
  HubProcess hub;
  ASSERT_TRUE(hub.start());
  ProgramRoot root(hub.port);
  ProgramRun run;
  ASSERT_TRUE(run.startShown(root)) << root.log();
  EXPECT_TRUE(testFileExists(root.root + "/bin/themes/velvet2/theme.toml"));
  Input in = run.input();
  // A wrong password: the hub refuses it.
  ASSERT_TRUE(programTypeSignIn(in, "demo", "vaara-salasana", false));
  shot("signin-panel");
  ASSERT_TRUE(root.waitLog("account: login failed with status 401", 15000)) << root.log();
  shot("signin-wrong-password");
  // Account creation with an address the form refuses before sending.
  ASSERT_TRUE(in.clickLabel("Luo tili"));
  ASSERT_TRUE(in.waitLabel("Sähköposti"));
  in.type("Uusi Pelaaja");  // the focus is on the first empty field: the name
  in.tap(VK_TAB);
  in.type("a@b");
  in.tap(VK_TAB);
  // Selects whatever the field may still hold, so the typed password replaces it.
  in.tap('A', VK_CONTROL);
  in.type("salasana1");
  ASSERT_TRUE(in.clickLabel("Olen vähintään 13-vuotias"));
  ASSERT_TRUE(in.clickLabel("Hyväksyn tietosuojaselosteen"));
  ASSERT_TRUE(in.clickLabel("Salasana"));
  in.tap(VK_RETURN);
  shot("register-bad-email");
  EXPECT_FALSE(root.logHas("account: sign-up failed"));
  // Back to signing in, as the demo user.
  ASSERT_TRUE(in.clickLabel("Kirjaudu"));
  // The sign-up form must be gone before typing, or the name and password could land in its
  // fields.
  ASSERT_TRUE(in.waitNoLabel("Sähköposti"));
  ASSERT_TRUE(programTypeSignIn(in, "demo", "demo-salasana", true));
  ASSERT_TRUE(root.waitLog("account: logged in as ", 15000)) << root.log();
  ASSERT_TRUE(in.waitLabel("avatar"));
  shot("signed-in-topbar");
  std::string saved = testReadFile(root.config() + "/kvt-morvi/account");
  EXPECT_EQ(saved.rfind("dpapi1:", 0), 0u) << "the token is stored protected";
  EXPECT_EQ(saved.find("demo-salasana"), std::string::npos) << "the password is never stored";
  EXPECT_EQ(root.log().find("demo-salasana"), std::string::npos) << "the password is never logged";
  // "Poissa" in the presence menu rewrites the saved sign-in, the token still protected.
  ASSERT_TRUE(in.clickLabel("status"));
  shot("presence-menu");
  in.tap(VK_DOWN);
  in.tap(VK_DOWN);
  in.tap(VK_RETURN);
  ASSERT_TRUE(root.waitFor("the saved account's new presence", 5000, [&] {
    // The presence is stored as a line of its own, so the newlines on both sides keep a 2 inside
    // the token or another number from matching.
    return testReadFile(root.config() + "/kvt-morvi/account").find("\n2\n") != std::string::npos;
  }));
  saved = testReadFile(root.config() + "/kvt-morvi/account");
  EXPECT_EQ(saved.rfind("dpapi1:", 0), 0u) << saved;
  shot("signed-in-away");
  // Signing out from the avatar menu returns to the panel and forgets the saved sign-in.
  ASSERT_TRUE(in.clickLabel("avatar"));
  // End jumps to the menu's last entry, which signs out, however many entries stand above it.
  in.tap(VK_END);
  in.tap(VK_RETURN);
  ASSERT_TRUE(root.waitFor("the saved account to be removed", 5000,
                           [&] { return !testFileExists(root.config() + "/kvt-morvi/account"); }));
  shot("signed-out");
  ASSERT_TRUE(programTypeSignIn(in, "demo", "demo-salasana", true));
  // The restart below relies on this file, so the launcher isn't closed until it has been written.
  ASSERT_TRUE(root.waitFor("the saved account", 15000, [&] {
    return testFileExists(root.config() + "/kvt-morvi/account");
  })) << root.log();
  // Pages by shortcut, then Ctrl+Q closes the window.
  in.tap('3', VK_CONTROL);
  shot("signed-in-library");
  in.tap('Q', VK_CONTROL);
  EXPECT_EQ(run.wait(15000), 0) << root.log();
  // A new start stays signed in: the first sync carries the session.
  ProgramRun again;
  // The same root and no typing: the avatar can appear only through the saved sign-in.
  ASSERT_TRUE(again.startShown(root)) << root.log();
  EXPECT_TRUE(again.input().waitLabel("avatar"));
  shot("restart-signed-in");
  EXPECT_EQ(again.close(), 0);
  EXPECT_FALSE(root.logHas("crash:"));
}
