// The main loop's pass and the teardown of the program brought up by its own start-up.
#include <windows.h>

#include <gtest/gtest.h>

#include "gpu/gpu_backend.h"
#include "gpu/renderer.h"
#include "pages/prefs_window.h"
#include "program_run.h"

namespace {

TEST(MainLoop, AnOpenDialogGetsThePassAndBackgroundWorkWaits) {
  ProgramRun run;
  ASSERT_TRUE(run.start());
  Launcher *l = run.l;
  prefsOpen(l);
  ASSERT_TRUE(prefsWindowIsOpen());
  int first = 0;
  for (int i = 0; i < 3; i++) EXPECT_EQ(programPass(l, run.ctx, &first), 1);
  EXPECT_EQ(l->frameCounter, 3u);
  EXPECT_EQ(l->sync.lastStartNs, 0u);  // no sync started while the dialog is open
  EXPECT_EQ(l->sync.request, nullptr);
  EXPECT_EQ(first, 0);  // the main window had no frame
  // The play-history clear request runs on the next dialog pass, once.
  l->home.playCount = 3;
  l->historyClearRequest = 1;
  programPass(l, run.ctx, &first);
  EXPECT_EQ(l->home.playCount, 0);
  EXPECT_STREQ(l->status, "Pelihistoria tyhjennetty");
  EXPECT_EQ(l->historyClearRequest, 0);
  // A started update helper ends the run before anything else of the pass.
  l->helperStarted = 1;
  uint64_t passes = l->frameCounter;
  EXPECT_EQ(programPass(l, run.ctx, &first), 0);
  EXPECT_EQ(l->frameCounter, passes + 1);
  l->helperStarted = 0;
  // Once the dialog is gone, the pass goes on to the background step, which starts the sync.
  prefsClose(l);
  for (int i = 0; i < 20 && !l->sync.lastStartNs; i++) programPass(l, run.ctx, &first);
  EXPECT_NE(l->sync.lastStartNs, 0u);
}

TEST(MainLoop, TeardownRunsItsStepsAndWritesGoLast) {
  ProgramRun run;
  ASSERT_TRUE(run.start());
  Launcher *l = run.l;
  ASSERT_NE(l->chat.socket, CHAT_SOCKET_CLOSED);
  l->prefs.values.parallel = 4;
  l->historyClearRequest = 1;
  l->helperStarted = 1;
  run.stop();
  EXPECT_EQ(l->chat.socket, CHAT_SOCKET_CLOSED);
  EXPECT_EQ(l->chat.status, CHAT_NO_SOCKET);
  EXPECT_STREQ(l->status, "Pelihistoria tyhjennetty");
  EXPECT_EQ(l->state, nullptr);
  EXPECT_EQ(l->pages, nullptr);
  EXPECT_EQ(l->play, nullptr);
  EXPECT_EQ(run.app.count, 0);
  EXPECT_EQ(testReadFile(run.local + "/kvt-morvi/update/go"), "go");
  StateStore *again = stateOpen(0);
  EXPECT_EQ(stateGetInt(stateApp(again), "prefs.parallel", 0), 4);
  int count = -1;
  stateGetStringList(stateApp(again), "home.plays", &count);
  EXPECT_EQ(count, 0);
  stateClose(again);
}

TEST(MainLoop, StartedIsMarkedOnlyAfterAFrameReachedTheScreen) {
  ProgramRun run;
  ASSERT_TRUE(run.start());
  Launcher *l = run.l;
  std::string started = run.local + "/kvt-morvi/update/started";
  Renderer *r = contextRenderer(run.ctx);
  ASSERT_TRUE(r && r->backend);
  _putenv("KVT_UPDATE_PENDING=1");  // the C library's copy, which the program reads
  int first = 0;
  // A lost renderer ends the run without the mark: the helper then rolls the version back.
  r->backend->suspended = 1;
  int ended = 0;
  for (int i = 0; i < 200 && !ended; i++) {
    contextRequestRedraw(run.ctx);
    ended = !programPass(l, run.ctx, &first);
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(first, 0);
  EXPECT_FALSE(testFileExists(started));
  EXPECT_TRUE(getenv("KVT_UPDATE_PENDING") && getenv("KVT_UPDATE_PENDING")[0]);
  // The next presented frame writes it once and the variable goes.
  r->backend->suspended = 0;
  for (int i = 0; i < 200 && !first; i++) {
    contextRequestRedraw(run.ctx);
    programPass(l, run.ctx, &first);
  }
  EXPECT_EQ(first, 1);
  EXPECT_EQ(testReadFile(started), "started");
  EXPECT_TRUE(!getenv("KVT_UPDATE_PENDING") || !getenv("KVT_UPDATE_PENDING")[0]);
  _putenv("KVT_UPDATE_PENDING=");
}

}  // namespace
