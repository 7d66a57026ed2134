// What a close or a restart would stop: the parts, their log words and their Finnish list; the
// main window's close question answered each way; the system's session end closing without it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "app/window_mgr.h"
#include "catalog_builder.h"
#include "core/platform_win32.h"
#include "launcher/launcher.h"
#include "launcher/library.h"
#include "launcher/net_shared.h"
#include "log_capture.h"
#include "page_fixture.h"
#include "pages/busy.h"
#include "pages/pages.h"
#include "pages/play_ask.h"
#include "runner/play.h"
#include "testkit.h"
#include "text_recorder.h"
#include "ui_harness.h"

namespace {

// Each BusyRun constructor writes it and launcherBusy reads it back through the busyParts hook. A
// test can therefore end the work while a question is open by setting one field to 0. It is shared
// by the whole file, so with two runs alive it holds the values of the one built last.
LauncherBusy g_parts;  // what the stand-in of the wiring's part reports
// Fills in the game and the installs only. The session half of the expected texts follows
// l->net.state, which the constructor sets on its own.
void partsStandIn(Launcher *, LauncherBusy *busy) {
  busy->game = g_parts.game;
  busy->gameId = g_parts.gameId;
  busy->gameWindow = g_parts.gameWindow;
  busy->installs = g_parts.installs;
}

// A launcher with a real main window, a one-game catalogue and a chosen set of running parts. Each
// table row builds a fresh one, so no answer or open question carries over to the next row.
struct BusyRun {
  UiHarness harness;  // the fake clock and the system buttons
  App app = {};
  CatalogBuilder catalog;
  Launcher *l = (Launcher *)calloc(1, sizeof(Launcher));
  char oldDir[1024] = "";
  BusyRun(int game, int gameId, int gameWindow, int installs, int net) {
    // The working directory belongs to the whole process, so the old one is kept for the
    // destructor to put back.
    GetCurrentDirectoryA(sizeof oldDir, oldDir);
    SetCurrentDirectoryA(binDir().c_str());  // the theme's fonts
    launcherInit(l);
    appInit(&app, "main", 800, 600);
    l->app = &app;
    // The main window is slot 0. The start question test relies on this: any other filled slot
    // must be the question.
    l->main = app.slots[0];
    pagesDefaults(l);
    snprintf(l->themePath, sizeof l->themePath, "%s/themes/velvet2/theme.toml", binDir().c_str());
    // With the intercept on, WM_CLOSE alone does not make contextCloseRequested true. The request
    // waits for pagesCloseStep, which either lets it through or asks.
    contextSetCloseIntercept(l->main, 1);
    catalog.game(104, "Ralli 1000");
    // This copies the Catalog struct but not the records, which stay in the builder's vector.
    // Adding a game later can move that vector, so live() must then be copied again, as the start
    // question test does.
    l->catalog = *catalog.live();
    g_parts = LauncherBusy{game, gameId, gameWindow, installs, 0};
    l->hooks.busyParts = partsStandIn;
    // The state is written straight in, so a row can stand for hosting or joining without a
    // session being started.
    atomicExchange(&l->net.state, (int32_t)net);
  }
  ~BusyRun() {
    // The harness is the first member and so is destroyed last, after this body. It is left
    // without a context by then.
    harness.ctx = nullptr;
    messageBoxClose(&l->pages->closeQuestion);
    // Closes through the member and not through l->app, which the NO_BOX row sets to null.
    appCloseAll(&app);
    pagesFree(l);
    // The records belong to the builder, so the copy is emptied before the rest of the launcher is
    // torn down.
    memset(&l->catalog, 0, sizeof l->catalog);
    libraryFree(&l->library);
    launcherNetFree(&l->net);
    free(l);
    SetCurrentDirectoryA(oldDir);
  }
  HWND mainWindow() { return contextWindow(l->main)->hwnd; }
  // Null while no question is open. Its value must be fetched again after a pass, since a pass can
  // open or close the box.
  Context *question() { return l->pages->closeQuestion.box; }
  // One pass: the main window's events, then the close step with the question's frame.
  void pass() {
    harness.advanceMs(20);
    contextRequestRedraw(l->main);
    // contextEnd belongs only to a contextBegin that returned nonzero.
    if (contextBegin(l->main)) contextEnd(l->main);
    // Without a redraw request the question might draw no frame in the close step, and a key
    // pushed to it would wait.
    if (question()) contextRequestRedraw(question());
    pagesCloseStep(l);
  }
  // The window's close button (WM_CLOSE), then a few passes.
  void closeButton() {
    // SendMessageW returns only when the window procedure has handled the message, so the close is
    // known before the first pass.
    SendMessageW(mainWindow(), WM_CLOSE, 0, 0);
    for (int i = 0; i < 3; i++) pass();
  }
};

}  // namespace

// One LauncherBusy per row feeds both the log words and the Finnish list, so the two must agree on
// what runs.
TEST(LauncherBusy, PartsTheirLogWordsAndTheirFinnishList) {
  struct Case {
    const char *what;
    int game, gameId, gameWindow, installs, net;
    int busy;
    const char *words, *finnish;
  };
  // A guest window alone is not work: with the failed join it gives busy 0 and "nothing". A game
  // id outside the catalogue keeps its number in the log but becomes a bare "peli" on screen.
  // Three parts are joined by a comma and then "and" or "ja".
  const Case cases[] = {
      {"nothing", 0, 0, 0, 0, NET_IDLE, 0, "nothing", ""},
      {"a guest window after a failed join", 0, 0, 1, 0, NET_FAILED, 0, "nothing", ""},
      {"a game of the catalogue", 1, 104, 1, 0, NET_IDLE, 1, "the game 104", "peli Ralli 1000"},
      {"a game the catalogue does not hold", 1, 999, 0, 0, NET_IDLE, 1, "the game 999", "peli"},
      {"one install", 0, 0, 0, 1, NET_IDLE, 1, "1 install job", "1 asennus"},
      {"a hosted game and two installs", 1, 104, 1, 2, NET_HOSTING_GUESTS, 1,
       "the game 104, 2 install jobs and the net session as host", "peli Ralli 1000, 2 asennusta ja verkkopeli"},
      {"hosting alone", 0, 0, 0, 0, NET_HOSTING, 1, "the net session as host", "verkkopeli"},
      {"a guest joining", 0, 0, 1, 0, NET_JOINING, 1, "the net session as guest", "verkkopeli"},
      {"a guest in session and an install", 0, 0, 1, 1, NET_IN_SESSION, 1,
       "1 install job and the net session as guest", "1 asennus ja verkkopeli"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    BusyRun run(c.game, c.gameId, c.gameWindow, c.installs, c.net);
    // Left uninitialised on purpose of the check: launcherBusy has to fill what the text functions
    // read, also when it returns 0.
    LauncherBusy busy;
    EXPECT_EQ(launcherBusy(run.l, &busy), c.busy);
    EXPECT_EQ(busy.gameWindow, c.gameWindow);
    char words[200], finnish[400];
    launcherBusyText(&busy, words, sizeof words);
    busyListText(run.l, &busy, finnish, sizeof finnish);
    EXPECT_STREQ(words, c.words);
    EXPECT_STREQ(finnish, c.finnish);
  }
}

// Each row presses the close button, checks the question, answers it and then looks at three
// things: the box is gone, the close went through or not, and the log says why.
TEST(CloseQuestion, AskedWhileSomethingRunsAndAnsweredEachWay) {
  enum { NO_ANSWER, ENTER, ESCAPE, BOX_CLOSED, WORK_ENDS, NO_BOX };
  struct Case {
    const char *what;
    int game, installs, net, answer;
    const char *text;  // the question, null when none opens
    bool closed;
    const char *logged;
  };
  // A null text has two opposite meanings here. With nothing running the window closes at once,
  // while with NO_BOX the game still runs, so the launcher stays open and logs the reason.
  const Case cases[] = {
      {"nothing runs", 0, 0, NET_IDLE, NO_ANSWER, nullptr, true, nullptr},
      {"a game, Sulje", 1, 0, NET_IDLE, ENTER, "Sulkeminen lopettaa: peli Ralli 1000.", true,
       "launcher: closing stops the game 104"},
      {"a game, Peruuta", 1, 0, NET_IDLE, ESCAPE, "Sulkeminen lopettaa: peli Ralli 1000.", false,
       "launcher: the close was cancelled"},
      {"an install, the question's window closed", 0, 1, NET_IDLE, BOX_CLOSED, "Sulkeminen lopettaa: 1 asennus.", false,
       "launcher: the close was cancelled"},
      {"a guest session, Sulje", 0, 0, NET_IN_SESSION, ENTER, "Sulkeminen lopettaa: verkkopeli.", true,
       "launcher: closing stops the net session as guest"},
      {"the install ends while asked", 0, 1, NET_IDLE, WORK_ENDS, "Sulkeminen lopettaa: 1 asennus.", true,
       "launcher: nothing runs any more; closing as asked"},
      {"a game, the question cannot open", 1, 0, NET_IDLE, NO_BOX, nullptr, false,
       "launcher: the close question could not open, so the launcher stays open (the game 104 runs)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestLogCapture log;
    // The game flag also serves as the game window flag, and the id is 104 only when a game runs,
    // so its title is found in the catalogue.
    BusyRun run(c.game, c.game ? 104 : 0, c.game, c.installs, c.net);
    if (c.answer == NO_BOX) run.l->app = nullptr;  // the box has no window set to open in
    run.closeButton();
    if (!c.text) {
      EXPECT_EQ(run.question(), nullptr);
      EXPECT_EQ(contextCloseRequested(run.l->main) != 0, c.closed);
      if (c.logged) EXPECT_TRUE(log.contains(c.logged)) << log.text();
      continue;
    }
    ASSERT_NE(run.question(), nullptr);
    EXPECT_FALSE(contextCloseRequested(run.l->main)) << "the main window waits for the answer";
    EXPECT_STREQ(run.l->pages->closeQuestion.text, c.text);
    EXPECT_STREQ(run.l->pages->closeQuestion.labels[0], "Sulje");
    EXPECT_STREQ(run.l->pages->closeQuestion.labels[2], "Peruuta");
    // Only one row has both a game and Enter, so the picture is written once.
    if (c.answer == ENTER && c.game) run.harness.savePngOf(run.question(), "close_question.png");
    // A second close while asked opens no second question.
    Context *first = run.question();
    run.closeButton();
    EXPECT_EQ(run.question(), first);
    // The key is only queued here; the passes below let the question take it.
    if (c.answer == ENTER) uiPushEvent(run.question(), EVENT_KEY_DOWN, KEY_ENTER, 28, 0);
    if (c.answer == ESCAPE) uiPushEvent(run.question(), EVENT_KEY_DOWN, KEY_ESCAPE, 1, 0);
    // This closes the question's own window, not the main one, and counts as a cancel.
    if (c.answer == BOX_CLOSED) SendMessageW(contextWindow(run.question())->hwnd, WM_CLOSE, 0, 0);
    // No key is pressed in this row. The next close step finds nothing running and completes the
    // close the user already asked for.
    if (c.answer == WORK_ENDS) g_parts.installs = 0;
    for (int i = 0; i < 3; i++) run.pass();
    EXPECT_EQ(run.question(), nullptr);
    EXPECT_EQ(contextCloseRequested(run.l->main) != 0, c.closed);
    EXPECT_TRUE(log.contains(c.logged)) << log.text();
    if (!c.closed) {  // kept open: the next close asks again
      // A cancelled close must leave nothing behind that would let the next one through unasked.
      run.closeButton();
      EXPECT_NE(run.question(), nullptr);
    }
  }
}

// The net session's players named in the running parts, from the session's roster.
TEST(LauncherBusy, TheNetSessionsPlayersAreNamedFromTheRoster) {
  struct Case {
    const char *what;
    int game, net;
    std::vector<const char *> players;
    const char *finnish;
  };
  // The names go in parentheses after "verkkopeli" in roster order. An empty roster gives no
  // parentheses, and without a session the list is the game alone.
  const Case cases[] = {
      {"a hosted game with two guests", 1, NET_HOSTING_GUESTS, {"Retro Rami", "Pelle Poissa"},
       "peli Ralli 1000 ja verkkopeli (Retro Rami, Pelle Poissa)"},
      {"a guest with its host", 0, NET_IN_SESSION, {"Isäntä Iiro"}, "verkkopeli (Isäntä Iiro)"},
      {"hosting without guests", 1, NET_HOSTING, {}, "peli Ralli 1000 ja verkkopeli"},
      {"a game alone", 1, NET_IDLE, {}, "peli Ralli 1000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    BusyRun run(c.game, c.game ? 104 : 0, 1, 0, c.net);
    LauncherBusy busy;
    launcherBusy(run.l, &busy);
    PlayRoster roster = {};
    // Role 2 is the guest's side and 1 the host's; the row without a session also gets 1, with no
    // players.
    roster.role = c.net == NET_IN_SESSION ? 2 : 1;
    for (const char *name : c.players) snprintf(roster.entries[roster.count++].name, sizeof roster.entries[0].name, "%s", name);
    char text[400];
    busyPlayersText(run.l, &busy, &roster, text, sizeof text);
    EXPECT_STREQ(text, c.finnish);
  }
}

// Play over a running game or net session asks first with the start question; each answer does
// what it says, and a start that stops nothing goes at once.
TEST(StartQuestion, AskedWhenTheStartStopsAGameOrASessionAndAnsweredEachWay) {
  ASSERT_TRUE(pagesEndpoints("http://127.0.0.1:9/", "file_server = \"http://127.0.0.1:9/files/\"\n"
                                                     "file_mirror = \"http://127.0.0.1:9/mirror/\"\n"));
  enum { NO_ANSWER, ENTER, ESCAPE, BOX_CLOSED, WORK_ENDS };
  struct Case {
    const char *what;
    int game, gameId, installs, net, pressed, answer;
    const char *text;    // the question, null when none opens
    bool started;        // the start was made (the game is not installed: its status says so)
    const char *logged;  // null: nothing of the question logged
  };
  // Installs survive a start, so an install alone raises no question, and the row with a hosted
  // game and an install names only the game and the session. Pressing Play for the game already
  // running does not ask either, even while it is hosted.
  const Case cases[] = {
      {"nothing runs", 0, 0, 0, NET_IDLE, 105, NO_ANSWER, nullptr, true, nullptr},
      {"only an install runs", 0, 0, 1, NET_IDLE, 105, NO_ANSWER, nullptr, true, nullptr},
      {"Play again for the game that runs", 1, 104, 0, NET_HOSTING, 104, NO_ANSWER, nullptr, true, nullptr},
      {"another game runs, Käynnistä", 1, 104, 0, NET_IDLE, 105, ENTER, "Käynnistäminen lopettaa: peli Ralli 1000.",
       true, "play: starting the game 105 stops the game 104"},
      {"another game runs, Peruuta", 1, 104, 0, NET_IDLE, 105, ESCAPE, "Käynnistäminen lopettaa: peli Ralli 1000.",
       false, "play: the start of the game 105 was cancelled"},
      {"a hosted game, the question's window closed", 1, 104, 1, NET_HOSTING, 105, BOX_CLOSED,
       "Käynnistäminen lopettaa: peli Ralli 1000 ja verkkopeli.", false, "play: the start of the game 105 was cancelled"},
      {"a hosted game, Käynnistä", 1, 104, 0, NET_HOSTING_GUESTS, 105, ENTER,
       "Käynnistäminen lopettaa: peli Ralli 1000 ja verkkopeli.", true,
       "play: starting the game 105 stops the game 104 and the net session as host"},
      {"a guest's session, Käynnistä", 0, 0, 0, NET_IN_SESSION, 105, ENTER, "Käynnistäminen lopettaa: verkkopeli.", true,
       "play: starting the game 105 stops the net session as guest"},
      {"the game ends while asked", 1, 104, 0, NET_IDLE, 105, WORK_ENDS, "Käynnistäminen lopettaa: peli Ralli 1000.", true,
       "play: nothing that the start stops runs any more; starting the game 105 as asked"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestLogCapture log;
    BusyRun run(c.game, c.gameId, c.game, c.installs, c.net);
    run.catalog.game(105, "Kuun kaivos");
    run.l->catalog = *run.catalog.live();
    // One static state serves all rows, so playInit resets it each time and l->play is cleared
    // before the run is torn down.
    static PlayState play;
    playInit(&play);
    run.l->play = &play;
    // Catalogue positions: the constructor added 104 first, at 0, and 105 was added after it, at
    // 1.
    int index = c.pressed == 105 ? 1 : 0;
    // The result is 0 both when a question opens and when the start fails because the game is not
    // installed, so the status text is what tells them apart.
    EXPECT_EQ(playAskStart(run.l, index, 0, nullptr, 1), 0);
    const std::string notInstalled =
        std::string("Peliä ei ole asennettu tälle koneelle: ") + (c.pressed == 105 ? "Kuun kaivos" : "Ralli 1000");
    // The start question has a step of its own, which pagesCloseStep does not run, so each pass is
    // paired with it.
    for (int i = 0; i < 3; i++) run.pass(), playAskStep(run.l);
    Context *question = nullptr;
    for (int i = 0; i < run.app.count; i++)
      if (run.app.slots[i] && run.app.slots[i] != run.l->main) question = run.app.slots[i];
    if (!c.text) {
      EXPECT_EQ(question, nullptr);
      EXPECT_EQ(playAskWaiting(), 0);
      EXPECT_EQ(std::string(run.l->status), notInstalled) << "started at once";
      run.l->play = nullptr;
      continue;
    }
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(playAskWaiting(), 105);
    EXPECT_STREQ(run.l->status, "") << "nothing starts before the answer";
    TextRecording t;
    run.pass(), playAskStep(run.l);
    // Drops what earlier frames recorded, so the text compared below comes from one pass and is
    // not repeated.
    t.clear();
    run.pass(), playAskStep(run.l);
    EXPECT_EQ(t.text(question), std::string(c.text) + " Peruuta Käynnistä");
    wchar_t title[64];
    GetWindowTextW(contextWindow(question)->hwnd, title, 64);
    EXPECT_STREQ(title, L"Käynnistä peli");
    if (c.answer == ENTER && c.net == NET_IDLE) run.harness.savePngOf(question, "start_question.png");
    // A second press while asked opens no second question.
    EXPECT_EQ(playAskStart(run.l, index, 0, nullptr, 1), 0);
    int windows = 0;
    // Slots can be null, so the filled ones are counted: the main window and one question make 2.
    for (int i = 0; i < run.app.count; i++) windows += run.app.slots[i] != nullptr;
    EXPECT_EQ(windows, 2);
    if (c.answer == ENTER) uiPushEvent(question, EVENT_KEY_DOWN, KEY_ENTER, 28, 0);
    if (c.answer == ESCAPE) uiPushEvent(question, EVENT_KEY_DOWN, KEY_ESCAPE, 1, 0);
    if (c.answer == BOX_CLOSED) SendMessageW(contextWindow(question)->hwnd, WM_CLOSE, 0, 0);
    if (c.answer == WORK_ENDS) g_parts.game = 0;
    for (int i = 0; i < 3; i++) run.pass(), playAskStep(run.l);
    EXPECT_EQ(playAskWaiting(), 0);
    EXPECT_EQ(std::string(run.l->status), c.started ? notInstalled : "");
    EXPECT_TRUE(log.contains(c.logged)) << log.text();
    if (!c.started) EXPECT_FALSE(log.contains("play: starting the game")) << log.text();
    // The waiting question is not kept in the launcher (playAskWaiting takes none), so it is
    // closed here before the next row.
    playAskClose();
    run.l->play = nullptr;
  }
}

// Everything runs at once in the first half, yet the close is requested with no question.
TEST(CloseQuestion, TheSystemsSessionEndClosesWithoutAsking) {
  BusyRun run(1, 104, 1, 1, NET_HOSTING);
  EXPECT_EQ(SendMessageW(run.mainWindow(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF), TRUE);
  SendMessageW(run.mainWindow(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF);
  run.pass();
  EXPECT_TRUE(contextCloseRequested(run.l->main));
  EXPECT_EQ(run.question(), nullptr);
  // A session end that was called off changes nothing.
  BusyRun kept(1, 104, 1, 0, NET_IDLE);
  // FALSE in WM_ENDSESSION means that the session goes on after all. The second run has replaced
  // g_parts by now, so the first one is not passed again.
  SendMessageW(kept.mainWindow(), WM_ENDSESSION, FALSE, 0);
  kept.pass();
  EXPECT_FALSE(contextCloseRequested(kept.l->main));
  EXPECT_EQ(kept.question(), nullptr);
}
