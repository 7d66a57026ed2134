// The update window: its size and title by mode, the texts each mode and state draws, the offer's
// buttons, the download's cancel, a failure shown in the open window counting as that failure's
// window, and a ready update's wait while something runs.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "app/http_winhttp.h"
#include "app/window_mgr.h"
#include "core/platform_win32.h"
#include "http_server.h"
#include "launcher/launcher.h"
#include "launcher/update.h"
#include "log_capture.h"
#include "page_fixture.h"
#include "pages/update_window.h"
#include "testkit.h"
#include "text_recorder.h"
#include "ui/theme.h"
#include "ui_harness.h"

namespace {

// A launcher with a main window and an offered update filled in by hand, so the tests need no
// update check over the network. The tests open the update window themselves, after changing the
// state they care about.
struct UpdateWindowRun {
  UiHarness harness;
  App app = {};
  Launcher *l = (Launcher *)calloc(1, sizeof(Launcher));
  char oldDir[1024] = "";
  UpdateWindowRun() {
    // The current directory belongs to the whole process, so it is saved here and put back by the
    // destructor.
    GetCurrentDirectoryA(sizeof oldDir, oldDir);
    SetCurrentDirectoryA(binDir().c_str());
    launcherInit(l);
    appInit(&app, "main", 800, 600);
    l->app = &app;
    l->main = app.slots[0];
    snprintf(l->themePath, sizeof l->themePath, "%s/themes/velvet2/theme.toml", binDir().c_str());
    UpdateState &u = l->update;
    u.state = UPDATE_OFFERED;
    u.canInstall = 1;
    snprintf(u.release.version, sizeof u.release.version, "0.50.8");
    snprintf(u.release.packageName, sizeof u.release.packageName, "kvt-morvi-win.zip");
    // Drawn in whole megabytes: 12500000 bytes show as 13 in the offer's text and in the progress
    // line.
    u.release.packageSize = 12500000;
    u.release.noteCount = 2;
    snprintf(u.release.notes[0], sizeof u.release.notes[0], "Nopeampi kirjasto");
    snprintf(u.release.notes[1], sizeof u.release.notes[1], "Korjattu tallennus");
  }
  ~UpdateWindowRun() {
    // The harness lets go of its context before the windows close. The launcher's memory goes
    // last, since the closing calls still use the state inside it.
    harness.ctx = nullptr;
    updateWindowClose(l);
    updateClose(&l->update);
    appCloseAll(&app);
    launcherNetFree(&l->net);
    free(l);
    SetCurrentDirectoryA(oldDir);
  }
  // Null once the window has closed, which is how the tests see that a click or a key closed it.
  Context *window() { return l->updateWindow.window; }
  // One turn of the update window, 20 ms later on the harness clock. The redraw is requested so
  // that the turn draws even when nothing changed, and the null check lets a test go on calling
  // after the window has closed.
  int frame() {
    harness.advanceMs(20);
    if (window()) contextRequestRedraw(window());
    return updateWindowFrame(l);
  }
  // The centre of the bottom row's button `index` from the left (the row's buttons carry no label).
  bool button(int index, float *x, float *y) {
    Context *c = window();
    // Hits come from the previous drawn frame, so a test must draw before it looks for a button. A
    // hit counts when it has no label and starts within the lowest 60 logical units; at most four
    // are kept.
    const HitRecord *row[4] = {};
    int count = 0;
    for (int i = 0; c && i < c->hitPrevCount && count < 4; i++)
      if (!c->hitsPrev[i].label[0] && c->hitsPrev[i].drawn.y > contextLogicalHeight(c) - 60) row[count++] = &c->hitsPrev[i];
    // Hits needn't be stored from left to right, so they are sorted by x to make index 0 the
    // leftmost button.
    for (int i = 0; i < count; i++)
      for (int j = i + 1; j < count; j++)
        if (row[j]->drawn.x < row[i]->drawn.x) std::swap(row[i], row[j]);
    // Past the last button x and y stay untouched. buttons() relies on this false to stop
    // counting.
    if (index >= count) return false;
    *x = row[index]->drawn.x + row[index]->drawn.w / 2;
    *y = row[index]->drawn.y + row[index]->drawn.h / 2;
    return true;
  }
  int buttons() {
    float x, y;
    int n = 0;
    while (button(n, &x, &y)) n++;
    return n;
  }
  // False means that no such button was drawn and nothing was clicked. True says that the click
  // was delivered, not that the button did anything, so tests check the state afterwards.
  bool click(int index) {
    float x = 0, y = 0;
    if (!button(index, &x, &y)) return false;
    harness.click(x, y, [&] { frame(); });
    harness.pointerRelease();
    return true;
  }
  // Puts the key straight into the window's queue, so the test doesn't depend on keyboard focus.
  // The window must be open on entry, since its queue is reached through window().
  void escape() {
    PlatformEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.kind = EVENT_KEY_DOWN;
    ev.key = KEY_ESCAPE;
    ev.scanCode = 1;
    queuePushEvent(window()->window, &ev);
    // Gives the window up to three turns to handle the key and stops as soon as it is gone.
    for (int i = 0; i < 3 && window(); i++) frame();
  }
};

}  // namespace

// Opened at its mode's size, the window then fits its drawn content: its last text a padding above
// the button row (every release note inside it), the same width, that height also its minimum.
TEST(UpdateWindow, SizeTitleAndButtonsByMode) {
  // width and height are the client size at opening, before any frame has been drawn. longNotes
  // above zero replaces the two default notes with that many long ones.
  struct Case { const char *what; int mode, canInstall, width, height, buttons; const char *title; int longNotes; };
  const Case cases[] = {
      {"offer", UPDATE_MODE_OFFER, 1, 520, 430, 2, "P\xc3\xa4ivitys saatavilla", 0},
      {"offer without install", UPDATE_MODE_OFFER, 0, 520, 430, 1, "P\xc3\xa4ivitys saatavilla", 0},
      {"offer with ten long notes", UPDATE_MODE_OFFER, 1, 520, 430, 2, "P\xc3\xa4ivitys saatavilla", 10},
      {"failed", UPDATE_MODE_FAILED, 1, 520, 240, 1, "P\xc3\xa4ivitys ep\xc3\xa4onnistui", 0},
      {"rolled back", UPDATE_MODE_ROLLED_BACK, 1, 520, 240, 1, "P\xc3\xa4ivitys ep\xc3\xa4onnistui", 0},
      {"unfinished", UPDATE_MODE_UNFINISHED, 1, 520, 240, 1, "P\xc3\xa4ivitys ep\xc3\xa4onnistui", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    UpdateWindowRun run;
    run.l->update.canInstall = c.canInstall;
    // A reason is set only in the case that can't install, together with canInstall 0.
    run.l->update.reason = c.canInstall ? 0 : UPDATE_REASON_NO_FILE;
    UpdateRelease &release = run.l->update.release;
    for (int i = 0; i < c.longNotes; i++) {
      // Each note grows to at least 180 bytes and ends in its own mark. Finding "loppu10" among
      // the drawn texts then shows that the last note is there down to its end, not just its first
      // line.
      std::string note = "Muutos " + std::to_string(i + 1) + ":";
      while (note.size() < 180) note += " korjattu pitkä kuvaus";
      note += " loppu" + std::to_string(i + 1);
      snprintf(release.notes[i], sizeof release.notes[i], "%s", note.c_str());
    }
    if (c.longNotes) release.noteCount = c.longNotes;
    updateOpen(run.l, c.mode);
    ASSERT_NE(run.window(), nullptr);
    Context *first = run.window();
    updateOpen(run.l, c.mode);  // one window at a time
    EXPECT_EQ(run.window(), first);
    EXPECT_EQ(run.l->updateWindow.mode, c.mode);
    RECT rc;
    // Measured before the first frame, because drawing then fits the height to the content.
    GetClientRect(contextWindow(run.window())->hwnd, &rc);
    EXPECT_EQ(rc.right, c.width);
    EXPECT_EQ(rc.bottom, c.height);
    wchar_t title[64];
    GetWindowTextW(contextWindow(run.window())->hwnd, title, 64);
    char utf8[128];
    WideCharToMultiByte(CP_UTF8, 0, title, -1, utf8, sizeof utf8, nullptr, nullptr);
    EXPECT_STREQ(utf8, c.title);
    run.harness.pointerRelease();
    run.frame();
    // Recording starts after the first frame has fitted the window, so the positions below belong
    // to the settled layout.
    TextRecording t;
    run.frame();
    EXPECT_EQ(run.buttons(), c.buttons);
    Context *wc = run.window();
    GetClientRect(contextWindow(wc)->hwnd, &rc);
    EXPECT_EQ(rc.right, c.width);
    EXPECT_EQ(contextWindow(wc)->minHeight, rc.bottom) << "its height is its minimum";
    // The button row is one control high with a padding above and below it, so H - row is the
    // row's top edge.
    float H = contextLogicalHeight(wc), row = contextControlHeight(wc) + 2 * contextMetrics(wc)->padding[1];
    float lowest = 0;
    std::string last;
    bool lastNote = false;
    for (const TextRun &r : t.shown(wc)) {
      // Texts that reach into the row are the buttons' own and don't count as content.
      if (r.y + r.h > H - row) continue;
      if (r.y + r.h > lowest) lowest = r.y + r.h, last = r.text;
      lastNote |= r.text.find("loppu10") != std::string::npos;
    }
    // The gap between the content and the button row must lie in 12 to 32: less would crowd or
    // cover the last text, more would mean that the height wasn't fitted.
    EXPECT_GE(H - row - lowest, 12) << "the last text " << last;
    EXPECT_LE(H - row - lowest, 32) << "the last text " << last << ": no empty space under it";
    if (c.longNotes) EXPECT_TRUE(lastNote) << "the tenth note's end shows";
    if (c.mode == UPDATE_MODE_OFFER && c.canInstall)
      run.harness.savePngOf(run.window(), c.longNotes ? "update_offer_long.png" : "update_offer.png");
    if (c.mode == UPDATE_MODE_OFFER && !c.canInstall) run.harness.savePngOf(run.window(), "update_offer_no_file.png");
    if (c.mode == UPDATE_MODE_UNFINISHED) run.harness.savePngOf(run.window(), "update_unfinished.png");
    // The last button closes every window but the installable offer; the state stays.
    if (c.buttons == 1) {
      ASSERT_TRUE(run.click(0));
      EXPECT_EQ(run.window(), nullptr);
      EXPECT_EQ(run.l->update.state, UPDATE_OFFERED);
    }
  }
}

// The server takes the request but stalls the reply, so the download stays under way until Escape
// cancels it and can't finish or fail first.
TEST(UpdateWindow, InstallDownloadsAndEscapeCancels) {
  TestHttpServer server;
  ASSERT_TRUE(server.start([](const TestHttpRequest &) {
    TestHttpReply r;
    r.stall = true;
    return r;
  }));
  UpdateWindowRun run;
  // Points the package request at the local server. It must be set before the click that starts
  // the download.
  snprintf(run.l->update.releaseFolder, sizeof run.l->update.releaseFolder, "%s", server.url("/rel/").c_str());
  updateOpen(run.l, UPDATE_MODE_OFFER);
  ASSERT_NE(run.window(), nullptr);
  run.harness.pointerRelease();
  // One frame to fit the window and one to leave hits at the final positions, which click() reads.
  run.frame();
  run.frame();
  ASSERT_TRUE(run.click(1));  // "Asenna ja käynnistä uudelleen"
  EXPECT_EQ(run.l->updateWindow.mode, UPDATE_MODE_PROGRESS);
  EXPECT_EQ(run.l->update.state, UPDATE_DOWNLOADING);
  EXPECT_NE(run.l->update.packageRequest, nullptr);
  // No bytes arrive from the stalled server, so the progress is set by hand for the picture.
  run.l->update.received = 5000000;
  run.frame();
  run.frame();
  run.harness.savePngOf(run.window(), "update_downloading.png");
  EXPECT_EQ(run.buttons(), 1);  // "Peruuta"
  // In the progress window Escape means cancel: the request is dropped and the state becomes
  // UPDATE_NOTHING, not UPDATE_OFFERED, so the same offer doesn't come back.
  run.escape();
  EXPECT_EQ(run.window(), nullptr);
  EXPECT_EQ(run.l->update.state, UPDATE_NOTHING);
  EXPECT_EQ(run.l->update.packageRequest, nullptr);
  EXPECT_EQ(updateOpenMode(&run.l->update, &run.l->updateWindow, 0), -1) << "the offer is not shown again";
  server.stop();
}

TEST(UpdateWindow, AFailureShownInTheOpenWindowIsThatFailuresWindow) {
  UpdateWindowRun run;
  updateOpen(run.l, UPDATE_MODE_OFFER);
  ASSERT_NE(run.window(), nullptr);
  // Puts the open window in the middle of an update that then fails. The next frame must switch
  // the mode to UPDATE_MODE_FAILED in the same window.
  run.l->updateWindow.mode = UPDATE_MODE_PROGRESS;
  run.l->update.state = UPDATE_FAILED;
  run.l->update.failures = 1;
  run.frame();
  EXPECT_EQ(run.l->updateWindow.mode, UPDATE_MODE_FAILED);
  run.frame();
  ASSERT_TRUE(run.click(0));  // "Sulje"
  EXPECT_EQ(run.window(), nullptr);
  EXPECT_EQ(run.l->update.state, UPDATE_FAILED);
  // The state is still UPDATE_FAILED, yet no window is due: failure number 1 was already shown. It
  // is the count that tells failures apart, so raising it to 2 asks for a window again.
  EXPECT_EQ(updateOpenMode(&run.l->update, &run.l->updateWindow, 0), -1);
  run.l->update.failures = 2;  // a later failure gets its own window
  EXPECT_EQ(updateOpenMode(&run.l->update, &run.l->updateWindow, 0), UPDATE_MODE_FAILED);
}

namespace {

LauncherBusy g_running;  // the stand-in of the wiring's game, window and install parts
// Fills in just these three fields and leaves the rest of busy as the caller had it.
void runningStandIn(Launcher *, LauncherBusy *busy) {
  busy->game = g_running.game;
  busy->gameId = g_running.gameId;
  busy->installs = g_running.installs;
}

// A ready update in the progress window while the stand-in's parts run; the helper program is a
// path that does not exist, so a restart shows as its failed start.
struct ReadyRun : UpdateWindowRun {
  // Real directories, so that a test can see whether cancelling deletes them.
  std::string newRoot = testMakeDir("root.new"), helperRoot = testMakeDir("root.helper");
  explicit ReadyRun(int game, int installs) {
    // Set before the window opens, so its first frame already sees what runs. Game number 104 is
    // the one that the log lines are checked for.
    g_running = LauncherBusy{game, game ? 104 : 0, 0, installs, 0};
    l->hooks.busyParts = runningStandIn;
    // The base constructor has already run launcherInit and filled in an offer; this turns it into
    // an update that is ready to restart.
    UpdateState &u = l->update;
    u.state = UPDATE_READY;
    snprintf(u.newRoot, sizeof u.newRoot, "%s", newRoot.c_str());
    snprintf(u.helperRoot, sizeof u.helperRoot, "%s", helperRoot.c_str());
    snprintf(u.helperProgram, sizeof u.helperProgram, "%s/bin/missing.exe", helperRoot.c_str());
    updateOpen(l, UPDATE_MODE_PROGRESS);
    harness.pointerRelease();
  }
  // The restart question: the one window of the set besides the main and the update window.
  Context *question() {
    for (int i = 0; i < app.count; i++)
      if (app.slots[i] && app.slots[i] != l->main && app.slots[i] != window()) return app.slots[i];
    return nullptr;
  }
  // Sends one key to the question and gives it up to three turns to close. The question must be
  // open on entry.
  void answer(int key) {
    // The scan codes are those of Escape (1) and Enter (28), so keys other than Escape go out with
    // Enter's code.
    uiPushEvent(question(), EVENT_KEY_DOWN, key, key == KEY_ESCAPE ? 1 : 28, 0);
    for (int i = 0; i < 3 && question(); i++) {
      // frame() requests a redraw of the update window alone, so the question needs its own
      // request.
      contextRequestRedraw(question());
      frame();
    }
  }
  // True once a restart has been tried: with no helper program to start, the attempt leaves this
  // text in the error.
  bool restarted() const { return strstr(l->update.error, "the helper could not start") != nullptr; }
};

}  // namespace

TEST(UpdateWindow, AReadyUpdateWaitsWhileSomethingRunsAndAsksBeforeStoppingIt) {
  TestLogCapture log;
  ReadyRun run(1, 0);
  // With the game running, a turn returns 0 and changes nothing, however often it is repeated.
  for (int i = 0; i < 3; i++) EXPECT_EQ(run.frame(), 0);
  ASSERT_NE(run.window(), nullptr) << "the window waits";
  EXPECT_EQ(run.l->update.state, UPDATE_READY);
  EXPECT_TRUE(log.contains("update: 0.50.8 is ready; the restart waits while the game 104 runs")) << log.text();
  EXPECT_EQ(run.buttons(), 2);  // "Peruuta", "Käynnistä uudelleen nyt"
  run.harness.savePngOf(run.window(), "update_waiting.png");
  // The restart button asks; "Peruuta" keeps the wait.
  ASSERT_TRUE(run.click(1));
  ASSERT_NE(run.question(), nullptr);
  run.frame();
  run.harness.savePngOf(run.question(), "update_restart_question.png");
  // Escape answers no: the question closes, while the ready update and its wait stay as they were.
  run.answer(KEY_ESCAPE);
  EXPECT_EQ(run.question(), nullptr);
  EXPECT_EQ(run.l->update.state, UPDATE_READY);
  EXPECT_TRUE(log.contains("update: the restart waits"));
  // Asked again and answered yes: the restart goes on over the game, said in the log.
  run.frame();
  ASSERT_TRUE(run.click(1));
  ASSERT_NE(run.question(), nullptr);
  run.answer(KEY_ENTER);
  EXPECT_TRUE(log.contains("update: restarting now stops the game 104")) << log.text();
  EXPECT_TRUE(run.restarted()) << run.l->update.error;
}

// Each case runs two frames first. With nothing running the restart has been tried by then; with a
// game or an install it must not have been.
TEST(UpdateWindow, AReadyUpdateRestartsOnceNothingRunsOrIsCancelled) {
  struct Case { const char *what; int game, installs; bool cancel; };
  const Case cases[] = {
      {"the game ends", 1, 0, false},
      {"the install ends", 0, 1, false},
      {"nothing ran", 0, 0, false},
      {"Peruuta while a game runs", 1, 0, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestLogCapture log;
    ReadyRun run(c.game, c.installs);
    bool waits = c.game || c.installs;
    run.frame();
    run.frame();
    EXPECT_EQ(run.restarted(), !waits) << "a restart waits only while something runs";
    if (c.cancel) {
      // The leftmost button cancels the waiting update. Its two prepared directories go as well,
      // and no restart may follow.
      ASSERT_TRUE(run.click(0));
      EXPECT_EQ(run.window(), nullptr);
      EXPECT_EQ(run.l->update.state, UPDATE_NOTHING);
      EXPECT_FALSE(testFileExists(run.newRoot)) << "the cancelled update's new root is deleted";
      EXPECT_FALSE(testFileExists(run.helperRoot));
      EXPECT_FALSE(run.restarted());
      continue;
    }
    if (waits) {
      EXPECT_FALSE(run.restarted());
      g_running = LauncherBusy{};
      EXPECT_EQ(run.frame(), 0);  // the helper does not start here: the failure shows
      EXPECT_TRUE(log.contains("update: nothing runs any more; restarting")) << log.text();
    }
    EXPECT_TRUE(run.restarted()) << run.l->update.error;
  }
}

// What the window draws in each mode and state, read from its frame: that mode's texts in reading
// order, and nothing else (no other mode's paragraph under them).
TEST(UpdateWindow, EachModeDrawsItsOwnTextsOnly) {
  // The beginning shared by both offer cases. The running version is asked from the program, so
  // the expected text doesn't change with each release.
  const std::string offer = std::string("KVT Morvin uusi versio 0.50.8 on saatavilla. K\xc3\xa4yt\xc3\xb6ss\xc3\xa4 on ") +
                            updateThisVersion() + ". LATAUS 13 MT - Nopeampi kirjasto - Korjattu tallennus";
  // game matters just for UPDATE_READY; reason explains an offer that can't be installed.
  struct Case {
    const char *what;
    int mode, state, canInstall, reason, game;
    std::string text;
  };
  const Case cases[] = {
      {"offer", UPDATE_MODE_OFFER, UPDATE_OFFERED, 1, 0, 0,
       offer + " My\xc3\xb6hemmin Asenna ja k\xc3\xa4ynnist\xc3\xa4 uudelleen"},
      {"offer that cannot install", UPDATE_MODE_OFFER, UPDATE_OFFERED, 0, UPDATE_REASON_NOT_WRITABLE, 0,
       offer + " Asennuskansioon ei voi kirjoittaa. Sulje"},
      {"downloading", UPDATE_MODE_PROGRESS, UPDATE_DOWNLOADING, 1, 0, 0,
       "Ladataan p\xc3\xa4ivityst\xc3\xa4\xe2\x80\xa6 5 / 13 Mt Peruuta"},
      {"installing", UPDATE_MODE_PROGRESS, UPDATE_INSTALLING, 1, 0, 0, "Asennetaan\xe2\x80\xa6 13 / 13 Mt Peruuta"},
      {"ready, waiting for the game", UPDATE_MODE_PROGRESS, UPDATE_READY, 1, 0, 1,
       "P\xc3\xa4ivitys on valmis. KVT Morvi k\xc3\xa4ynnistyy uudelleen, kun peli p\xc3\xa4\xc3\xa4ttyy. "
       "K\xc3\xa4ynniss\xc3\xa4: peli. Peruuta K\xc3\xa4ynnist\xc3\xa4 uudelleen nyt"},
      {"ready, the restart cannot start", UPDATE_MODE_PROGRESS, UPDATE_READY, 1, 0, 0,
       "P\xc3\xa4ivityst\xc3\xa4 ei voitu asentaa. Vanha versio jatkaa. Sulje"},
      {"failed", UPDATE_MODE_FAILED, UPDATE_FAILED, 1, 0, 0, "P\xc3\xa4ivityst\xc3\xa4 ei voitu asentaa. Vanha versio jatkaa. Sulje"},
      {"rolled back", UPDATE_MODE_ROLLED_BACK, UPDATE_NOTHING, 1, 0, 0,
       "Uusi versio ei k\xc3\xa4ynnistynyt. Edellinen versio palautettiin. Sulje"},
      {"unfinished", UPDATE_MODE_UNFINISHED, UPDATE_NOTHING, 1, 0, 0,
       "Edellinen p\xc3\xa4ivitys j\xc3\xa4i kesken. Sen keskener\xc3\xa4iset kansiot poistettiin. Sulje"},
  };
  // Clears the recording before each of three frames, so just the last, settled frame is returned.
  // If the window has closed, the fixed text in its place fails the comparison readably.
  auto drawn = [](UpdateWindowRun &run) {
    TextRecording texts;
    for (int i = 0; i < 3; i++) {
      texts.clear();
      run.frame();
    }
    return run.window() ? texts.text(run.window()) : std::string("(the window closed)");
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.state == UPDATE_READY) {
      ReadyRun run(c.game, 0);
      ASSERT_NE(run.window(), nullptr);
      EXPECT_EQ(drawn(run), c.text);
      continue;
    }
    UpdateWindowRun run;
    UpdateState &u = run.l->update;
    u.state = c.state;
    u.canInstall = c.canInstall;
    u.reason = c.reason;
    u.expected = 12500000;
    // Gives "5 / 13" while downloading. Installing starts with the whole package received, hence
    // "13 / 13".
    u.received = c.state == UPDATE_INSTALLING ? 12500000 : 5000000;
    updateOpen(run.l, c.mode);
    ASSERT_NE(run.window(), nullptr);
    run.harness.pointerRelease();
    EXPECT_EQ(drawn(run), c.text);
  }
  g_running = LauncherBusy{};
}
