// The main window's frame on the software renderer with the launcher seeded directly: pages and
// history after the shortcuts, the toast's expiry, the sign-in requests the hub receives, the
// top bar's presence menu and the skins the frame draws.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "app/window_mgr.h"
#include "launcher/endpoints.h"
#include "http_server.h"
#include "page_fixture.h"
#include "net/chat.h"
#include "pages/chat_window.h"
#include "pages/pages.h"
#include "pages/top_bar.h"
#include "runner/play.h"
#include "testkit.h"
#include "ui/skin.h"
#include "ui/theme.h"
#include "page_record.h"
#include "ui_harness.h"

namespace {


// Runs the main window's frame in a harness window against a local HTTP server, with the global
// launcher as the state that tests and pages share. SetUp needs its order: the server gives the
// launcher its address, and the launcher then points at the opened window. Tests write account,
// page or catalogue fields directly, run frames, and read back the launcher, the page state, the
// requests the server kept or the recorded skin calls. frame() empties that record first, so
// drew() speaks for the latest frame alone. Since the launcher outlives each test, whatever a test
// attaches to it must be detached before the test ends.
struct PagesFixture : ::testing::Test {
  TestHttpServer hub;
  UiHarness h;
  Launcher *l = &g_launcher;
  std::string loginReply = "{\"success\":false,\"code\":\"credentials\",\"message\":\"no\"}";
  int loginStatus = 401;

  void SetUp() override {
    // The handler reads loginStatus and loginReply when a request comes in, so a test can change
    // them up to the moment it sends one. Requests without "login" in the target get a 404 with an
    // empty object.
    ASSERT_TRUE(hub.start([this](const TestHttpRequest &r) {
      if (r.target.find("login") != std::string::npos) return testReply(loginStatus, loginReply);
      return testReply(404, "{}");
    }));
    ASSERT_TRUE(pagesLauncherStart(l, hub.url("/")));
    ASSERT_TRUE(h.open(1100, 700, "pages"));
    l->main = h.ctx;
    contextShortcutsReplace(h.ctx, pagesShortcuts, PAGES_SHORTCUTS);
    contextSetShortcutHandler(h.ctx, uiShortcutCommand, l);
    NavOpenHooks open = {recordOpen, recordOpen, recordOpen};
    navSetOpenHooks(&open);
    g_opened.clear();
    skinCalls().clear();
    skinRecordStart();
    char cfg[512];
    snprintf(cfg, sizeof cfg, "%s/account", testMakeDir("config").c_str());
    // The saved sign-in goes to a test directory, so a presence change writes there and the test
    // can read the file back.
    snprintf(l->account.savedFile, sizeof l->account.savedFile, "%s", cfg);
  }
  void TearDown() override {
    skinRecordStop();
    navSetOpenHooks(nullptr);
    launcherClockSet(nullptr);
    h.close();
    // The launcher is global, so its pointer to the closed window must not be left for the next
    // test.
    l->main = nullptr;
    pagesFree(l);
    hub.stop();
  }
  // Signs in by filling the fields, without a request. The values come back in later checks: 42
  // and the name in the saved sign-in file, "tok" in the header of the farewell.
  void signIn() {
    l->account.signedIn = 1;
    l->account.userId = 42;
    snprintf(l->account.displayName, sizeof l->account.displayName, "Demo Pelaaja");
    snprintf(l->account.token, sizeof l->account.token, "tok");
  }
  // ms is the time step given to the harness; the toast test uses long steps to pass seconds
  // without waiting.
  bool frame(double ms = 20) {
    skinCalls().clear();
    return h.frame([](Context *ctx) { mainWindowFrame(ctx); }, ms);
  }
  // Press and release each get a frame of their own, so one key costs two frames and drew()
  // afterwards sees the frame of the release.
  void keyDown(int key, int mods) {
    h.key(EVENT_KEY_DOWN, key, mods);
    frame();
    h.key(EVENT_KEY_UP, key, mods);
    frame();
  }
  // A negative state matches any state. Otherwise the whole value must be equal, so a single flag
  // bit has to be tested by hand on the recorded calls.
  bool drew(const char *name, int state = -1) const {
    for (const SkinCall &c : skinCalls())
      if (c.name == name && (state < 0 || c.state == state)) return true;
    return false;
  }
  PageState *p() { return pagesOf(l); }
};

}  // namespace

TEST_F(PagesFixture, ShortcutsMoveThePagesAndTheHistoryFollows) {
  signIn();
  frame();
  frame();
  // Pages count from 0, so Ctrl+3 gives page 2. The steps also wrap at both ends: Page Down goes
  // from 4 to 0, and Page Up from 0 back to 4.
  struct Step {
    int key, mods, page;
  } steps[] = {
      {'3', MOD_CTRL, 2},           {'5', MOD_CTRL, 4},          {KEY_PAGE_DOWN, MOD_CTRL, 0},
      {KEY_PAGE_UP, MOD_CTRL, 4},   {KEY_PAGE_UP, MOD_CTRL, 3},  {'2', MOD_CTRL, 1},
  };
  for (const Step &s : steps) {
    keyDown(s.key, s.mods);
    EXPECT_EQ(l->page.currentPage, s.page) << "key " << s.key;
  }
  // Home, 2, 4, 0, 4, 3, 1: seven steps.
  EXPECT_EQ(p()->historyCount, 7);
  EXPECT_EQ(p()->historyIndex, 6);
  // The history is 0, 2, 4, 0, 4, 3, 1 with the index at 6. Two steps back reach index 4 (page 4),
  // and one forward reaches index 5 (page 3).
  keyDown(KEY_LEFT, MOD_ALT);
  EXPECT_EQ(l->page.currentPage, 3);
  keyDown(KEY_LEFT, MOD_ALT);
  EXPECT_EQ(l->page.currentPage, 4);
  keyDown(KEY_RIGHT, MOD_ALT);
  EXPECT_EQ(l->page.currentPage, 3);
  EXPECT_EQ(p()->historyIndex, 5);
  EXPECT_EQ(p()->historyCount, 7) << "going back keeps the forward steps";
  keyDown('1', MOD_CTRL);  // a new step cuts off what was ahead
  EXPECT_EQ(l->page.currentPage, 0);
  // The count stays at 7 because the step made at index 5 drops the old entry at index 6 (page 1)
  // and puts page 0 in its place.
  EXPECT_EQ(p()->historyCount, 7);
  EXPECT_EQ(p()->historyIndex, 6);
  keyDown(KEY_RIGHT, MOD_ALT);
  EXPECT_EQ(p()->historyIndex, 6) << "nothing ahead";
  // Backspace goes back only while no text box has focus; plain Q does nothing.
  keyDown(KEY_BACKSPACE, 0);
  EXPECT_EQ(l->page.currentPage, 3);
  keyDown('q', 0);
  EXPECT_FALSE(contextCloseRequested(h.ctx));
}

TEST_F(PagesFixture, HistoryKeepsTheNewest64Steps) {
  signIn();
  frame();
  // Pages 3 and 1 alternate, so each call really changes the page. 70 steps are more than the
  // history holds.
  for (int i = 0; i < 70; i++) {
    navPageSet(h.ctx, l, i % 2 ? 1 : 3);
    frame();
  }
  EXPECT_EQ(p()->historyCount, NAV_HISTORY_MAX);
  EXPECT_EQ(p()->historyIndex, NAV_HISTORY_MAX - 1);
  int steps = 0;
  while (navStep(l, -1)) steps++;
  // navStep returns 0 at the oldest entry, which ends the loop. Moving from the newest of 64
  // entries to the oldest takes 63 steps.
  EXPECT_EQ(steps, NAV_HISTORY_MAX - 1);
}

TEST_F(PagesFixture, ShortcutsDoNothingWhileSignedOutAndCtrlQCloses) {
  frame();
  frame();
  keyDown('3', MOD_CTRL);
  EXPECT_EQ(l->page.currentPage, 0);
  EXPECT_TRUE(drew("vq_glass")) << "the sign-in panel";
  EXPECT_FALSE(drew("vq_topbar"));
  keyDown('q', MOD_CTRL);
  EXPECT_TRUE(contextCloseRequested(h.ctx));
}

TEST_F(PagesFixture, FirstFrameSkipsTheBackdropThenTheBarAndTabsAreDrawn) {
  signIn();
  frame();
  EXPECT_FALSE(drew("vq_backdrop"));
  frame();
  ASSERT_TRUE(drew("vq_backdrop"));
  // The backdrop has to be the first call, as everything drawn later lies on top of it.
  EXPECT_EQ(skinCalls()[0].name, "vq_backdrop");
  EXPECT_FLOAT_EQ(skinCalls()[0].rect.w, 1100);
  EXPECT_FLOAT_EQ(skinCalls()[0].rect.h, 700);
  EXPECT_TRUE(drew("vq_topbar"));
  EXPECT_TRUE(drew("vq_avatar"));
  EXPECT_TRUE(drew("vq_avatar_dot"));
  int navs = 0, selected = 0;
  for (const SkinCall &c : skinCalls())
    if (c.name == "vq_nav") {
      navs++;
      // The selected tab is marked by bit 0x20 of the state. It is masked out because the state
      // may carry other bits as well.
      if (c.state & 0x20) selected++;
    }
  EXPECT_EQ(navs, PAGE_COUNT);
  EXPECT_EQ(selected, 1);
  l->account.presenceStatus = 2;
  frame();
  EXPECT_TRUE(drew("vq_avatar_away"));
  EXPECT_TRUE(drew("vq_avatar_dot_away"));
}

TEST_F(PagesFixture, TheToastShowsForThreeSecondsAndANewStatusRestartsIt) {
  signIn();
  frame();
  statusSet(l, UI_HISTORY_CLEARED, nullptr);
  frame(10);
  EXPECT_TRUE(drew("vq_toast"));
  frame(2000);
  // The first status has been up for about two seconds here. The 2500 ms frame would take it past
  // three, so a toast still drawn then proves the restart; 600 ms more makes 3100 and ends it.
  statusSet(l, UI_LIBRARY_ADDED, "Doom");  // replaces and restarts
  frame(2500);
  EXPECT_TRUE(drew("vq_toast"));
  EXPECT_STREQ(l->status, "Lisätty kirjastoon: Doom");
  frame(600);
  EXPECT_FALSE(drew("vq_toast"));
  // Expiry empties the status text too, instead of only leaving the toast undrawn.
  EXPECT_STREQ(l->status, "");
}

TEST_F(PagesFixture, AWrongPasswordReachesTheHubAndShowsItsText) {
  frame();
  SignInForm *f = &p()->signIn;
  snprintf(f->username, sizeof f->username, "  demo  ");
  snprintf(f->password, sizeof f->password, "pa\"ss\tword");
  ASSERT_TRUE(signInSubmit(l, f));
  EXPECT_STREQ(f->username, "demo") << "trimmed in place";
  // signInSubmit only starts the request. Frames must keep running for the answer to be taken in,
  // and the loop gives up after 200 rounds of 5 ms, so a stuck request fails the test instead of
  // hanging it.
  for (int i = 0; i < 200 && l->account.signInRequest; i++) {
    Sleep(5);
    frame();
  }
  frame();
  std::vector<TestHttpRequest> reqs = hub.requests();
  const TestHttpRequest *login = nullptr;
  for (const TestHttpRequest &r : reqs)
    if (r.target.find("login") != std::string::npos) login = &r;
  ASSERT_NE(login, nullptr);
  EXPECT_EQ(login->method, "POST");
  EXPECT_EQ(login->body, "{\"username\":\"demo\",\"password\":\"pa\\\"ss\\u0009word\"}");
  // The reply's own message is "no", so the text shown is the launcher's wording for the refusal,
  // not the hub's message.
  EXPECT_STREQ(l->account.signInError, "Väärä käyttäjätunnus tai salasana.");
  EXPECT_FALSE(l->account.signedIn);
}

// Signing out closes the chat window and says goodbye to the hub before the token goes.
TEST_F(PagesFixture, SigningInZeroesThePasswordAndSigningOutReturnsToThePanel) {
  frame();
  SignInForm *f = &p()->signIn;
  snprintf(f->password, sizeof f->password, "secret");
  f->showPassword = 1;
  signIn();
  frame();
  // Every byte is checked, since a zero in the first one alone would make the string empty but
  // leave the rest of the password in memory.
  for (size_t i = 0; i < sizeof f->password; i++) ASSERT_EQ(f->password[i], 0) << i;
  EXPECT_FALSE(f->showPassword);
  snprintf(f->email, sizeof f->email, "a@b.c");
  f->ageOk = 1;
  f->mode = 1;
  App app = {};
  appInit(&app, "main", 800, 600);
  l->app = &app;
  chatWindowOpen(l, 0);
  ASSERT_TRUE(l->chat.window);
  // Requests made before signing out are skipped by starting the search at this count.
  size_t before = hub.requests().size();
  topBarSignOut(l);
  EXPECT_FALSE(l->chat.window) << "the chat window closes first";
  // The hub heard the farewell with the token, as at exit.
  std::vector<TestHttpRequest> reqs = hub.requests();
  int byes = 0;
  for (size_t i = before; i < reqs.size(); i++)
    if (reqs[i].method == "POST" && reqs[i].target.find("sync") != std::string::npos) {
      EXPECT_EQ(reqs[i].body, "{\"bye\":true}");
      // The token in the header proves the order: had sign-out cleared the account first, the
      // farewell would have gone without it.
      EXPECT_EQ(reqs[i].header("x-kvt-token"), "tok");
      byes++;
    }
  EXPECT_EQ(byes, 1);
  // app is a local variable, so the global launcher has to let go of it before the test returns.
  l->app = nullptr;
  appCloseAll(&app);
  chatWindowFree(l);
  chatFree(&l->chat);
  EXPECT_FALSE(l->account.signedIn);
  EXPECT_STREQ(l->account.token, "");
  EXPECT_STREQ(f->email, "");
  EXPECT_EQ(f->mode, 0);
  EXPECT_FALSE(f->ageOk);
  frame();
  EXPECT_TRUE(drew("vq_glass"));
  EXPECT_FALSE(drew("vq_topbar"));
}

// Ctrl+F and F3 put the focus on the page's search box: the home page's once the catalogue is
// loaded, the forum page's while its lists show (not over a thread or the new-topic form).
TEST_F(PagesFixture, SearchShortcutsFocusThePagesSearchBox) {
  signIn();
  frame();
  struct Case {
    int page, key, mods, loadState, threadOpen;
    bool focused;
  } cases[] = {
      {PAGE_HOME, 'f', MOD_CTRL, CATALOG_LOADED, 0, true},
      {PAGE_HOME, KEY_F1 + 2, 0, CATALOG_LOADED, 0, true},  // F3
      {PAGE_HOME, 'f', MOD_CTRL, CATALOG_UNLOADED, 0, false},
      {PAGE_FORUM, 'f', MOD_CTRL, CATALOG_UNLOADED, 0, true},
      {PAGE_FORUM, KEY_F1 + 2, 0, CATALOG_LOADED, 1, false},
  };
  for (const Case &c : cases) {
    // Each case starts without focus; otherwise a box focused by the case before could pass for
    // this one's result.
    contextFocusClear(h.ctx);
    l->catalog.loadState = c.loadState;
    // The page is set directly rather than through navPageSet, so the case depends only on the
    // fields written here.
    l->page.currentPage = c.page;
    l->forum.viewOpen = c.threadOpen;
    l->forum.origin = 1;
    keyDown(c.key, c.mods);
    // A box's focus is identified by its address, so the test compares against the very object the
    // page owns.
    const void *box = c.page == PAGE_HOME ? (const void *)&p()->home.search : (const void *)&p()->forum.searchBox;
    EXPECT_EQ(contextFocusTest(h.ctx, box) != 0, c.focused) << c.page << " " << c.key << " state " << c.loadState;
  }
  l->catalog.loadState = CATALOG_UNLOADED;
  l->page.currentPage = PAGE_HOME;
  l->forum.viewOpen = 0;
}

// Signed out, only a game with its window open is stopped; one started without it keeps running,
// and its end is still noticed (the stop then settles it).
TEST_F(PagesFixture, SignedOutStopsPlayOnlyWithTheGameWindowOpen) {
  // Static, so that the hook's lambda can count without capturing anything.
  static int stops;
  PlayState *play = (PlayState *)calloc(1, sizeof(PlayState));
  playInit(play);
  l->play = play;
  play->hooks.netStop = [](void *) { stops++; };
  struct Case {
    bool window, alive;
    int stops;  // over two frames
  } cases[] = {{false, true, 0}, {true, true, 2}, {false, false, 2}};
  // The hook only counts and leaves the play state as it was, so a stop is asked for again in the
  // second frame. That is why the stopping cases expect 2, one for each frame.
  for (const Case &c : cases) {
    stops = 0;
    play->kind = PLAY_RUNNING;
    play->windowsGame = 1;
    // GetCurrentProcess gives a pseudo handle to the test itself, a process sure to be running,
    // and it needs no closing. Null stands for a game that has ended.
    play->process = c.alive ? GetCurrentProcess() : nullptr;
    play->gameWindow = c.window ? h.ctx : nullptr;  // only tested against null here
    frame();
    frame();
    EXPECT_EQ(stops, c.stops) << "window " << c.window << " alive " << c.alive;
  }
  play->process = nullptr;
  play->windowsGame = 0;
  play->gameWindow = nullptr;
  play->kind = PLAY_IDLE;
  // The launcher must drop the pointer before the memory is freed, or TearDown and later tests
  // would find a dangling one.
  l->play = nullptr;
  free(play);
}

// The eye shows what the password box does: revealed while it has the focus, masked (and the
// eye closed) once the focus leaves it.
TEST_F(PagesFixture, ThePasswordEyeFollowsTheMaskedText) {
  frame();
  SignInForm *f = &p()->signIn;
  snprintf(f->password, sizeof f->password, "secret");
  contextFocusSet(h.ctx, &f->passwordBox);
  f->showPassword = 1;
  frame();
  frame();
  EXPECT_TRUE(f->passwordBox.reveal);
  EXPECT_TRUE(f->showPassword);
  // Only the focus moves here. showPassword is still 1, so its fall to 0 must come from the frames
  // themselves.
  contextFocusSet(h.ctx, &f->usernameBox);
  frame();
  frame();
  EXPECT_FALSE(f->passwordBox.reveal);
  EXPECT_FALSE(f->showPassword) << "the eye must not say shown while the text is masked";
  EXPECT_EQ(f->passwordBox.icon, 0xE220u);
}

TEST_F(PagesFixture, PresenceChangeSavesTheSignInOnlyWhenItChanges) {
  signIn();
  frame();
  l->account.presenceChanged = 0;
  // Choosing the status already in force must neither write the file nor raise presenceChanged.
  topBarPresenceSet(l, 0);  // the current one
  EXPECT_FALSE(testFileExists(l->account.savedFile));
  EXPECT_FALSE(l->account.presenceChanged);
  topBarPresenceSet(l, 2);
  EXPECT_EQ(l->account.presenceStatus, 2);
  EXPECT_FALSE(l->account.hidden);
  EXPECT_TRUE(l->account.presenceChanged);
  std::string saved = testReadFile(l->account.savedFile);
  // rfind with position 0 can match only at the start, so this asks whether the file begins with
  // the prefix.
  EXPECT_EQ(saved.rfind("dpapi1:", 0), 0u) << "the token stays protected";
  EXPECT_EQ(saved.find("tok\n"), std::string::npos);
  // After the protected token come the user id, the presence status and the display name, each on
  // its own line.
  EXPECT_NE(saved.find("\n42\n2\nDemo Pelaaja\n"), std::string::npos) << saved;
  topBarPresenceSet(l, 1);
  EXPECT_TRUE(l->account.hidden);
}

TEST(PagesLinks, OnlyAddressesOfTheHubSiteWithoutUnsafeBytes) {
  std::string dir = testMakeDir("endpoints");
  testWriteText(dir + "/endpoints.txt", "hub_site = \"http://127.0.0.1:9/\"\n");
  endpointsLoad(dir.c_str());
  // Scheme, host and port must match whole: port 99 and "9.evil" both begin like port 9 and are
  // still refused. Spaces, quotes, angle brackets and control bytes are refused even under the
  // right site.
  struct Case {
    const char *address;
    int ok;
  } cases[] = {
      {"http://127.0.0.1:9/forum/1", 1}, {"http://127.0.0.1:9/", 1},
      {"http://127.0.0.1:99/x", 0},       {"https://127.0.0.1:9/x", 0},
      {"http://127.0.0.1:9/a b", 0},      {"http://127.0.0.1:9/a\"b", 0},
      {"http://127.0.0.1:9/a\x01", 0},    {"http://127.0.0.1:9.evil/", 0},
      {"http://127.0.0.1:9/<x>", 0},      {"", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(navHubLink(c.address), c.ok) << c.address;
  EXPECT_EQ(navHubLink(nullptr), 0);
  // The endpoints outlive the test, so loading from another directory replaces the hub address set
  // above.
  endpointsLoad(testMakeDir("none").c_str());
}

TEST_F(PagesFixture, ThePictureViewerStepsClosesOnAPressAndBeforeTheHistoryMoves) {
  signIn();
  frame();
  navPageSet(h.ctx, l, 2);
  frame();
  const char *pics[] = {"http://127.0.0.1:1/a.png", "http://127.0.0.1:1/b.png", "http://127.0.0.1:1/c.png"};
  ASSERT_TRUE(pagesViewerOpen(l, pics, 3, 0, 0));
  keyDown(KEY_LEFT, 0);
  EXPECT_EQ(p()->viewerIndex, 2) << "wraps to the last";
  keyDown(KEY_RIGHT, 0);
  EXPECT_EQ(p()->viewerIndex, 0);
  // Remembered to show that the first Alt+Left is used up by closing the viewer: neither the
  // history index nor the page moves.
  int index = p()->historyIndex;
  keyDown(KEY_LEFT, MOD_ALT);  // back closes the viewer first
  EXPECT_EQ(p()->viewerIndex, -1);
  EXPECT_EQ(p()->viewerCount, 0);
  EXPECT_EQ(p()->historyIndex, index);
  EXPECT_EQ(l->page.currentPage, 2);
  ASSERT_TRUE(pagesViewerOpen(l, pics, 1, 0, 0));
  keyDown(KEY_RIGHT, 0);
  EXPECT_EQ(p()->viewerIndex, 0) << "one picture: the same one";
  h.pointer(500, 300, 1);
  frame();
  h.pointer(500, 300, 0);
  frame();
  EXPECT_EQ(p()->viewerIndex, -1) << "a press anywhere closes it";
  EXPECT_FALSE(pagesViewerOpen(l, pics, 0, 0, 0));
}

// Requests made between frames wait for the next frame and run in the order they were made; a
// viewer request owns its copy of the addresses; a full queue takes nothing more.
TEST_F(PagesFixture, NavigationRequestsRunInOrderInTheNextFrame) {
  signIn();
  frame();
  char first[] = "http://127.0.0.1:1/a.png";
  const char *pics[] = {first, "http://127.0.0.1:1/b.png"};
  navOpenPage(l, PAGE_FORUM);
  ASSERT_TRUE(navOpenViewer(l, pics, 2, 1, 0));
  first[0] = 'X';  // the caller's list changes before the frame
  EXPECT_EQ(l->page.currentPage, PAGE_HOME) << "nothing happens before the frame";
  EXPECT_EQ(p()->viewerIndex, -1);
  frame();
  EXPECT_EQ(l->page.currentPage, PAGE_FORUM);
  ASSERT_EQ(p()->viewerIndex, 1);
  ASSERT_EQ(p()->viewerCount, 2);
  EXPECT_STREQ(p()->viewerPictures[0], "http://127.0.0.1:1/a.png");
  // Queued in the opposite order to the first pair: the viewer opens and the page change then
  // closes it, all within one frame.
  ASSERT_TRUE(navOpenViewer(l, pics, 2, 0, 0));
  navOpenPage(l, PAGE_HOME);  // a page shown after the viewer closes it
  frame();
  EXPECT_EQ(l->page.currentPage, PAGE_HOME);
  EXPECT_EQ(p()->viewerIndex, -1);
  // Fills the queue to its limit exactly, so the viewer request that follows is the first one too
  // many. It is refused rather than kept for later, which is why no viewer is open after the
  // frame.
  for (int i = 0; i < NAV_REQUESTS_MAX; i++) navOpenPage(l, PAGE_FORUM);
  EXPECT_FALSE(navOpenViewer(l, pics, 2, 0, 0)) << "the queue is full";
  EXPECT_FALSE(navOpenViewer(l, pics, 0, 0, 0));
  frame();
  EXPECT_EQ(l->page.currentPage, PAGE_FORUM);
  EXPECT_EQ(p()->viewerIndex, -1);
}

TEST_F(PagesFixture, NewGameDetailsDropTheGamePagesFileList) {
  signIn();
  frame();
  l->pageFiles.gameId = 101;
  l->pageFiles.state = FILES_READY;
  frame();
  EXPECT_EQ(l->pageFiles.gameId, 101) << "kept while the details stay";
  // Only the counter changes and no details are loaded, so the new generation number alone must
  // make the frame drop the list.
  l->catalog.detailsGeneration++;
  frame();
  EXPECT_EQ(l->pageFiles.gameId, 0);
  EXPECT_EQ(l->pageFiles.state, FILES_NONE);
}
