// Window closers and the pointer release: the update window (a running download or a ready update
// cancelled), the remove window (its faces and the dialog's game cleared) and the releases counted
// in the store.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "app/http_winhttp.h"
#include "app/state.h"
#include "app/window_mgr.h"
#include "http_server.h"
#include "launcher/library.h"
#include "log_capture.h"
#include "pages/pages.h"
#include "runner/play.h"
#include "runner/game_window.h"
#include "pages/remove.h"
#include "testkit.h"
#include "ui_harness.h"
#include "pages/update_window.h"

namespace {

// A run holds a zeroed Launcher and an App whose first window, slots[0], is the launcher's main
// window. The tests put a child window and some state into the launcher, call a closer or the
// release, then read back the pointers, app.slots[1], the font table's count and the state.
struct WindowsRun {
  UiHarness harness;  // the fake clock and the system buttons
  App app = {};
  Launcher *l = (Launcher *)calloc(1, sizeof(Launcher));
  WindowsRun() {
    launcherInit(l);
    appInit(&app, "main", 800, 600);
    l->app = &app;
    l->main = app.slots[0];
    pagesDefaults(l);
  }
  ~WindowsRun() {
    // The harness must not keep a context once the app closes its windows. The launcher's memory
    // goes last, because the calls before it still work on its pages, library and network parts.
    harness.ctx = nullptr;
    appCloseAll(&app);
    pagesFree(l);
    libraryFree(&l->library);
    launcherNetFree(&l->net);
    free(l);
  }
  Context *child() {
    Context *c = appOwnedOpen(&app, l->main, "child", 300, 200);
    // Asking for the fonts gives the child a set in the shared font table, which is why a close is
    // expected to lower the count by one. Callers check for null, since the open can fail.
    if (c) uiFontsGet(c);
    return c;
  }
};

}  // namespace

TEST(UpdateWindowClose, CancelsARunningDownloadOrAReadyUpdate) {
  TestHttpServer server;
  ASSERT_TRUE(server.start([](const TestHttpRequest &) {
    TestHttpReply r;
    r.stall = true;
    return r;
  }));
  // A cancelled case ends in UPDATE_NOTHING with a null request. The other two keep both their
  // state and their request, so a failed update still reads UPDATE_FAILED after the close.
  const struct {
    int state, after;
    bool cancelled;
  } cases[] = {{UPDATE_DOWNLOADING, UPDATE_NOTHING, true}, {UPDATE_READY, UPDATE_NOTHING, true},
               {UPDATE_NOTHING, UPDATE_NOTHING, false}, {UPDATE_FAILED, UPDATE_FAILED, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.state);
    WindowsRun run;
    UpdateState &u = run.l->update;
    UpdateWindowState &w = run.l->updateWindow;
    u.state = c.state;
    u.packageRequest = httpGet(server.url("/package.zip").c_str());
    ASSERT_NE(u.packageRequest, nullptr);
    w.window = run.child();
    ASSERT_NE(w.window, nullptr);
    w.mode = 2;
    w.closeRequest = 1;
    // Counted after the child has its fonts, so faces - 1 holds whatever else is in the table.
    int faces = uiFontTable()->count;
    pagesOf(run.l)->signIn.focusArmed = 1;
    updateWindowClose(run.l);
    EXPECT_EQ(w.window, nullptr);
    EXPECT_EQ(run.app.slots[1], nullptr);
    EXPECT_EQ(uiFontTable()->count, faces - 1);
    EXPECT_EQ(w.mode, 0);
    EXPECT_EQ(w.closeRequest, 0);
    EXPECT_EQ(u.state, c.after);
    EXPECT_EQ(u.packageRequest == nullptr, c.cancelled);
    pagesNavApply(run.l->main, run.l);  // the shell's next frame
    EXPECT_EQ(pagesOf(run.l)->signIn.focusArmed, 0) << "the sign-in focus is armed again";
    httpClose(u.packageRequest);
    u.packageRequest = nullptr;
  }
  // No window: nothing changes, not even the sign-in focus.
  WindowsRun run;
  UpdateState &u = run.l->update;
  u.state = UPDATE_DOWNLOADING;
  u.packageRequest = httpGet(server.url("/package.zip").c_str());
  pagesOf(run.l)->signIn.focusArmed = 1;
  updateWindowClose(run.l);
  EXPECT_EQ(u.state, UPDATE_DOWNLOADING);
  EXPECT_NE(u.packageRequest, nullptr);
  // The same navigation step leaves the flag at 1 here, so the 0 in the cases above comes from the
  // close and not from this call alone.
  pagesNavApply(run.l->main, run.l);
  EXPECT_EQ(pagesOf(run.l)->signIn.focusArmed, 1);
  httpClose(u.packageRequest);
  u.packageRequest = nullptr;
  server.stop();
}

TEST(RemoveWindowClose, FreesTheFacesAndForgetsTheGame) {
  WindowsRun run;
  run.l->removal.ctx = run.child();
  ASSERT_NE(run.l->removal.ctx, nullptr);
  run.l->removal.gameId = 5;
  run.l->removal.removeToo = 1;
  int faces = uiFontTable()->count;
  removeWindowClose(run.l);
  EXPECT_EQ(run.l->removal.ctx, nullptr);
  EXPECT_EQ(run.app.slots[1], nullptr);
  EXPECT_EQ(uiFontTable()->count, faces - 1);
  EXPECT_EQ(run.l->removal.gameId, 0);
  EXPECT_EQ(run.l->removal.removeToo, 0);
  // Without a window the dialog's game and option are still cleared.
  run.l->removal.gameId = 6;
  run.l->removal.removeToo = 1;
  removeWindowClose(run.l);
  EXPECT_EQ(run.l->removal.gameId, 0);
  EXPECT_EQ(run.l->removal.removeToo, 0);
}

TEST(PlayRelease, CountedUpToThree) {
  WindowsRun run;
  PlayState *p = (PlayState *)calloc(1, sizeof(PlayState));
  run.l->play = p;
  p->gameWindow = run.child();
  ASSERT_NE(p->gameWindow, nullptr);
  // Without a state store the release still frees the pointer.
  p->pointerLocked = 1;
  p->hintDeadlineNs = 123;
  playRelease(run.l);
  EXPECT_EQ(p->pointerLocked, 0);
  EXPECT_EQ(p->hintDeadlineNs, 0u);
  run.l->state = stateOpen(0);
  run.l->stateApp = stateApp(run.l->state);
  TestLogCapture log;
  // The earlier release had no store to count in, so the values read 1, 2, 3, 3, 3. The lock is
  // set again each round because a release clears it, and the default -1 would show a missing key.
  for (int i = 1; i <= 5; i++) {
    p->pointerLocked = 1;
    playRelease(run.l);
    EXPECT_EQ(stateGetInt(run.l->stateApp, "play.releases", -1), i < 3 ? i : 3) << i;
  }
  EXPECT_TRUE(log.contains("play: the pointer is released"));
  appWindowClose(&run.app, p->gameWindow);
  // The test owns the PlayState, so the launcher drops its pointer before the memory is freed and
  // the run's destructor follows.
  run.l->play = nullptr;
  free(p);
  stateClose(run.l->state);
}
