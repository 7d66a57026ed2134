// The top bar's downloads button and its panel, drawn on the software renderer with the download
// list seeded directly: labels, rows by job state, the cancel and report buttons, closing.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "launcher/catalog.h"
#include "core/string_util.h"
#include "pages/downloads.h"
#include "launcher/endpoints.h"
#include "http_server.h"
#include "install/install.h"
#include "page_fixture.h"
#include "pages/pages.h"
#include "pages/top_bar.h"
#include "testkit.h"
#include "wait.h"
#include "pages/ui.h"
#include "ui/skin.h"
#include "skin_recorder.h"
#include "text_recorder.h"
#include "ui/context_internal.h"
#include "ui/font.h"
#include "ui/theme.h"
#include "ui_harness.h"

namespace {



struct DownloadsPanel : ::testing::Test {
  TestHttpServer hub;
  UiHarness h;
  Launcher *l = &g_launcher;
  DownloadList list = {};
  std::vector<InstallJob *> jobs;
  GameRecord games[10] = {};
  char titles[10][32] = {};
  char oldDir[1024] = "";

  void SetUp() override {
    ASSERT_TRUE(hub.start([](const TestHttpRequest &r) {
      if (r.target.find("report") != std::string::npos) return testReply(200, "{\"success\":true}");
      return testReply(404, "{}");
    }));
    ASSERT_TRUE(pagesLauncherStart(l, hub.url("/")));
    ASSERT_TRUE(h.open(1100, 700, "downloads"));
    GetCurrentDirectoryA(sizeof oldDir, oldDir);
    SetCurrentDirectoryA(binDir().c_str());  // the theme's fonts resolve beside the program
    pagesVelvetTheme(h);
    l->main = h.ctx;
    l->account.signedIn = 1;
    l->account.userId = 42;
    strCopy(l->account.displayName, "Demo Pelaaja", sizeof l->account.displayName);
    strCopy(l->account.token, "tok", sizeof l->account.token);
    strCopy(list.dataDir, testMakeDir("data").c_str(), sizeof list.dataDir);
    strCopy(list.cacheFolder, (std::string(list.dataDir) + "/cache").c_str(), sizeof list.cacheFolder);
    list.library = &l->library;
    l->downloads = &list;
    for (int i = 0; i < 10; i++) {
      games[i].id = 101 + i;
      snprintf(titles[i], sizeof titles[i], "Peli %d", 101 + i);
      games[i].title = titles[i];
      games[i].downloadUrl = "";
    }
    l->catalog.live.records = games;
    l->catalog.live.count = 10;
    l->catalog.loadState = CATALOG_LOADED;
    skinRecordStart();
  }
  void TearDown() override {
    skinRecordStop();
    launcherClockSet(nullptr);
    h.close();
    l->main = nullptr;
    l->catalog.live.records = nullptr;
    l->catalog.live.count = 0;
    installJobsStop(&list);
    l->downloads = nullptr;
    httpClose(l->requests.reportRequest);
    l->requests.reportRequest = nullptr;
    pagesFree(l);
    UiFontTable *t = uiFontTable();
    while (t->count > 0) uiFontsRemove(t->sets[t->count - 1].window);
    SetCurrentDirectoryA(oldDir);
    hub.stop();
  }

  InstallJob *add(int gameId, int state, const char *file = "PELI.ZIP") {
    InstallJob *job = (InstallJob *)calloc(1, sizeof(InstallJob));
    job->id = gameId;
    job->state = state;
    snprintf(job->title, sizeof job->title, "Peli %d", gameId);
    strCopy(job->fileName, file, sizeof job->fileName);
    if (list.count == list.capacity) {
      list.capacity = list.capacity ? list.capacity * 2 : 4;
      list.jobs = (InstallJob **)realloc(list.jobs, sizeof(InstallJob *) * list.capacity);
    }
    list.jobs[list.count++] = job;
    return job;
  }
  InstallJob *failed(int gameId, int code, const char *detail = "") {
    InstallJob *job = add(gameId, INSTALL_FAILED);
    job->code = code;
    strCopy(job->detail, detail, sizeof job->detail);
    return job;
  }
  // The top bar alone (the install pump would move the seeded jobs on).
  bool frame() {
    skinCalls().clear();
    return h.frame([this](Context *ctx) {
      uiColorsLoad(ctx);
      uiFontsGet(ctx);
      controlSkin(ctx, "vq_backdrop", 0, 0, 1100, 700, 0, 0);
      topBarDraw(ctx, l);
    });
  }
  void click(float x, float y) {
    h.click(x, y, [&] { frame(); });
  }
  // The panel's buttons of a size (the top bar's are left out).
  std::vector<SkinCall> buttons(float w, float h_, bool panel = true) const {
    std::vector<SkinCall> out;
    for (const SkinCall &c : skinCalls())
      if (c.name == "vq_button" && c.rect.w == w && c.rect.h == h_ && (c.rect.y >= 64) == panel) out.push_back(c);
    return out;
  }
  bool buttonShown() const { return !buttons(170, 30, false).empty(); }
  PageState *p() { return pagesOf(l); }
  void openPanel() {
    frame();
    ASSERT_TRUE(buttonShown());
    click(p()->downloadsPanel.button.x + 20, 30);
    ASSERT_EQ(p()->downloadsPanel.open, 1);
    frame();
  }
  void png(const char *name) { h.savePng(name); }
};

}  // namespace

TEST(DownloadsButton, Labels) {
  struct Job {
    int state;
    uint64_t done, total;
  };
  struct Case {
    const char *name;
    std::vector<Job> jobs;
    const char *label;
    float fraction;
    int failed;
  };
  const uint64_t MB = 1000000;
  const Case cases[] = {
      {"one of known and one of unknown size", {{2, 5 * MB, 10 * MB}, {2, 3 * MB, 0}}, "2  \xC2\xB7  50 %", 0.5f, 0},
      {"queued and listing count, only downloads add bytes", {{0, 0, 0}, {1, 0, 0}, {2, 1, 3}}, "3  \xC2\xB7  33 %",
       1.0f / 3, 0},
      {"nothing known yet", {{0, 0, 0}}, "1  \xC2\xB7  0 %", 0, 0},
      {"a failed one beside an active one", {{7, 0, 0}, {3, 9, 9}}, "1  \xC2\xB7  0 %", 0, 0},
      {"only finished, one failed", {{6, 0, 0}, {7, 0, 0}}, "Lataus epäonnistui", 0, 1},
      {"only done", {{6, 0, 0}}, "Valmis", 1, 0},
      {"rounded up", {{2, 9995, 10000}}, "1  \xC2\xB7  100 %", 0.9995f, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<InstallJob> jobs(c.jobs.size());
    std::vector<InstallJob *> ptrs;
    for (size_t i = 0; i < c.jobs.size(); i++) {
      memset(&jobs[i], 0, sizeof jobs[i]);
      jobs[i].state = c.jobs[i].state;
      jobs[i].bytesDone = c.jobs[i].done;
      jobs[i].bytesTotal = c.jobs[i].total;
      ptrs.push_back(&jobs[i]);
    }
    DownloadList list = {};
    list.jobs = ptrs.data();
    list.count = (int32_t)ptrs.size();
    char label[64];
    float fraction = -1;
    int failed = -1;
    downloadsButtonLabel(&list, label, sizeof label, &fraction, &failed);
    EXPECT_STREQ(label, c.label);
    EXPECT_NEAR(fraction, c.fraction, 1e-4);
    EXPECT_EQ(failed, c.failed);
  }
}

TEST_F(DownloadsPanel, ButtonShownOnlyWhileSomethingRunsOrFailedOrThePanelIsOpen) {
  frame();
  EXPECT_FALSE(buttonShown());  // no jobs
  InstallJob *job = add(101, INSTALL_DOWNLOAD);
  frame();
  EXPECT_TRUE(buttonShown());
  job->state = INSTALL_DONE;
  frame();
  EXPECT_FALSE(buttonShown());  // all done, closed
  job->state = INSTALL_DOWNLOAD;
  openPanel();
  job->state = INSTALL_DONE;
  frame();
  EXPECT_TRUE(buttonShown());  // "Valmis" while open
  job->state = INSTALL_FAILED;
  click(p()->downloadsPanel.button.x + 20, 30);  // toggles closed
  EXPECT_EQ(p()->downloadsPanel.open, 0);
  EXPECT_TRUE(buttonShown());  // a failed job keeps it
}

// One's own name in the top bar takes the room between the page tabs and the buttons: a short one
// whole, a long one (94 bytes) cut with an ellipsis, with and without the downloads button; no
// control of the bar lies over another.
TEST_F(DownloadsPanel, TheOwnNameIsCutToTheRoomBetweenTheTabsAndTheButtons) {
  std::string longName = "Pitkänimisen Pelaajan Ihan Oikea Koko Nimi Joka Ei Mahdu";
  while (longName.size() < 94) longName += " Nimi";
  longName.resize(94);
  while (((unsigned char)longName.back() & 0xC0) == 0x80 || (unsigned char)longName.back() >= 0xC0) longName.pop_back();
  struct Case { const char *name; bool download; bool cut; };
  const Case cases[] = {
      {"Demo Pelaaja", true, false},
      {longName.c_str(), true, true},
      {longName.c_str(), false, true},
  };
  InstallJob *job = add(101, INSTALL_DOWNLOAD);
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.download ? ", downloading" : ""));
    strCopy(l->account.displayName, c.name, sizeof l->account.displayName);
    job->state = c.download ? INSTALL_DOWNLOAD : INSTALL_DONE;
    // The bar's controls: the five tabs, the community icon, chat, downloads, presence and avatar.
    std::vector<uint32_t> ids;
    auto bar = [&](Context *ctx) {
      uiColorsLoad(ctx);
      uiFontsGet(ctx);
      topBarDraw(ctx, l);
      ids.clear();
      for (int i = 0; i < PAGE_COUNT; i++) {
        contextPushId(ctx, (uint32_t)(i + 1));
        ids.push_back(contextMakeId(ctx, "page"));
        contextPopId(ctx);
      }
      for (const char *name : {"discord", "chatbutton", "downloads", "status", "avatar"}) ids.push_back(contextMakeId(ctx, name));
    };
    h.frame(bar);
    TextRecording t;
    h.frame(bar);
    if (c.cut && c.download) png("topbar-long-name.png");
    std::string shown;
    for (const TextRun &r : t.shown(h.ctx))
      if (r.text.compare(0, 12, c.name, 12) == 0) shown = r.text;
    if (!c.cut) {
      EXPECT_EQ(shown, c.name);
    } else {
      ASSERT_GT(shown.size(), 3u) << "the name is drawn";
      EXPECT_EQ(shown.substr(shown.size() - 3), "\xE2\x80\xA6") << shown;
      EXPECT_EQ(longName.compare(0, shown.size() - 3, shown, 0, shown.size() - 3), 0) << shown;
    }
    std::vector<Rect> rects;
    for (uint32_t id : ids)
      for (int i = 0; i < h.ctx->hitPrevCount; i++)
        if (h.ctx->hitsPrev[i].id == id) rects.push_back(h.ctx->hitsPrev[i].drawn);
    EXPECT_GE(rects.size(), (size_t)(PAGE_COUNT + 3 + (c.download ? 1 : 0)));
    for (size_t i = 0; i < rects.size(); i++)
      for (size_t j = i + 1; j < rects.size(); j++) {
        const Rect &a = rects[i], &b = rects[j];
        bool apart = a.x + a.w <= b.x + 0.5f || b.x + b.w <= a.x + 0.5f || a.y + a.h <= b.y + 0.5f || b.y + b.h <= a.y + 0.5f;
        EXPECT_TRUE(apart) << "controls " << i << " and " << j << " of the bar overlap";
      }
  }
}

TEST_F(DownloadsPanel, RowsCancelAndTheDisabledCancelOfTheWindowsStep) {
  add(101, INSTALL_PLAN);
  InstallJob *listing = add(102, INSTALL_LIST);
  InstallJob *downloading = add(103, INSTALL_DOWNLOAD);
  downloading->bytesDone = 600000;
  downloading->bytesTotal = 1000000;
  add(104, INSTALL_UNPACK);
  InstallJob *windows = add(105, INSTALL_WINDOWS);
  windows->actionRunning = 1;  // its setup program runs
  add(106, INSTALL_ACTIONS);
  add(107, INSTALL_DONE);
  openPanel();
  png("downloads_panel_running.png");
  // Seven rows of 64 under the bar, newest first.
  EXPECT_FLOAT_EQ(p()->downloadsPanel.popup.h, 7 * 64);
  EXPECT_FLOAT_EQ(p()->downloadsPanel.popup.y, 64);
  EXPECT_FLOAT_EQ(p()->downloadsPanel.popup.w, 460);
  std::vector<SkinCall> cancels = buttons(96, 34);
  ASSERT_EQ(cancels.size(), 5u);  // states 0, 1, 2, 4 and 5; none for unpacking or done
  float top = p()->downloadsPanel.popup.y;
  // Newest first: 107 (done) in row 0, 106 (actions) in row 1, 105 (Windows) in row 2, ...
  EXPECT_EQ(cancels[0].state & 8, 0);
  EXPECT_NEAR(cancels[1].rect.y, top + 2 * 64 + 15, 0.01);
  EXPECT_EQ(cancels[1].state, 8);  // the Windows step with its setup running: disabled
  for (size_t i = 2; i < cancels.size(); i++) EXPECT_EQ(cancels[i].state & 8, 0) << i;

  Rect winCancel = cancels[1].rect;
  click(winCancel.x + 10, winCancel.y + 10);
  EXPECT_EQ(windows->state, INSTALL_WINDOWS);  // nothing happens
  EXPECT_EQ(p()->downloadsPanel.open, 1);  // a press inside the panel keeps it open

  Rect listCancel = buttons(96, 34)[3].rect;  // 102, listing
  click(listCancel.x + 10, listCancel.y + 10);
  EXPECT_EQ(listing->state, INSTALL_FAILED);
  EXPECT_EQ(listing->code, INSTALL_CANCELLED);
  frame();
  png("downloads_panel_cancelled.png");
  // The cancelled row: a retry button, no report button.
  std::vector<SkinCall> icons = buttons(34, 34);
  ASSERT_EQ(icons.size(), 1u);
  float R = p()->downloadsPanel.popup.x + p()->downloadsPanel.popup.w - 12;
  EXPECT_FLOAT_EQ(icons[0].rect.x, R - 34);

  // Only waiting for the runtime pack, the Windows step can be cancelled (its row stays in place).
  windows->actionRunning = 0;
  frame();
  click(winCancel.x + 10, winCancel.y + 10);
  EXPECT_EQ(windows->state, INSTALL_FAILED);
  EXPECT_EQ(windows->code, INSTALL_CANCELLED);
}

TEST_F(DownloadsPanel, FailedRowsReportAndRetry) {
  failed(101, INSTALL_FILE_CHANGED, "101.zip");
  std::string longName(150, 'X');
  InstallJob *unpack = failed(102, INSTALL_UNPACK_FILE, ("DATA/" + longName + ".DAT").c_str());
  failed(999, INSTALL_NO_CONNECTION);  // not in the catalogue: no retry
  openPanel();
  png("downloads_panel_failed.png");
  float w = p()->downloadsPanel.popup.w;
  float changedRow = installRowHeight(h.ctx, w, list.jobs[0]), unpackRow = installRowHeight(h.ctx, w, unpack);
  EXPECT_LT(installRowHeight(h.ctx, w, list.jobs[2]), 65);  // one short line
  EXPECT_GT(changedRow, 64);                                        // two lines
  EXPECT_GT(unpackRow, changedRow);                                 // the member's name on a line of its own
  EXPECT_NEAR(p()->downloadsPanel.popup.h, changedRow + unpackRow + 64, 1);
  std::vector<SkinCall> icons = buttons(34, 34);
  ASSERT_EQ(icons.size(), 5u);  // report + retry twice, report only for 999
  SkinCall report = icons[0];  // 999's report, the newest row
  EXPECT_EQ(report.state & 8, 0);

  // Report of 101 (the last row): one request with its file and key.
  SkinCall report101 = icons[3];
  click(report101.rect.x + 10, report101.rect.y + 10);
  click(report101.rect.x + 10, report101.rect.y + 10);  // a second press: disabled, nothing sent
  InstallJob *changed = list.jobs[0];
  EXPECT_EQ(changed->reportState, 1);
  testWaitFor("the report to reach the server", 30000, [&] { return !hub.requests().empty(); });
  std::vector<TestHttpRequest> seen = hub.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(seen[0].target.find("report"), std::string::npos);
  EXPECT_NE(seen[0].body.find("\"game_id\":101"), std::string::npos) << seen[0].body;
  EXPECT_NE(seen[0].body.find("\"file\":\"PELI.ZIP\""), std::string::npos);  // the file name, not the detail
  EXPECT_NE(seen[0].body.find("\"code\":\"file-changed\""), std::string::npos);
  frame();
  EXPECT_EQ(buttons(34, 34)[3].state, 8);  // sending: disabled
  downloadsReportOutcome(l, &p()->game.actions.report, 101, 1);
  frame();
  EXPECT_EQ(changed->reportState, 2);
  EXPECT_EQ(buttons(34, 34)[3].state, 8);  // sent: the check, still disabled

  // Retry reuses the failed job.
  SkinCall retry = buttons(34, 34)[4];
  int before = list.count;
  click(retry.rect.x + 10, retry.rect.y + 10);
  EXPECT_EQ(list.count, before);
  EXPECT_LT(changed->state, INSTALL_DONE);
  EXPECT_EQ(changed->code, 0);
}

TEST_F(DownloadsPanel, NewestEightAndClosing) {
  for (int i = 0; i < 10; i++) add(101 + i, INSTALL_PLAN);
  openPanel();
  EXPECT_FLOAT_EQ(p()->downloadsPanel.popup.h, 8 * 64);
  EXPECT_EQ(buttons(96, 34).size(), 8u);
  h.press(KEY_ESCAPE);
  frame();
  EXPECT_EQ(p()->downloadsPanel.open, 0);
  openPanel();
  click(50, 400);  // outside the button and the panel
  EXPECT_EQ(p()->downloadsPanel.open, 0);
}

TEST_F(DownloadsPanel, ReportUnavailable) {
  l->account.signedIn = 0;
  EXPECT_EQ(reportUnavailable(l, &p()->game.actions.report, &games[0], nullptr), 0);
  EXPECT_STREQ(l->status, "Kirjaudu sisään, niin voit ilmoittaa ongelmasta.");
  l->account.signedIn = 1;
  EXPECT_EQ(reportUnavailable(l, &p()->game.actions.report, &games[0], nullptr), 1);
  EXPECT_EQ(p()->game.actions.report.gameId, 101);
  EXPECT_EQ(p()->game.actions.report.state, 1);
  EXPECT_EQ(reportUnavailable(l, &p()->game.actions.report, &games[1], nullptr), 0);  // one in flight
  EXPECT_EQ(p()->game.actions.report.gameId, 101);
  testWaitFor("the report to reach the server", 30000, [&] { return !hub.requests().empty(); });
  ASSERT_EQ(hub.requests().size(), 1u);
  EXPECT_NE(hub.requests()[0].body.find("\"code\":\"not-available\""), std::string::npos);
  EXPECT_NE(hub.requests()[0].body.find("\"file\":\"\""), std::string::npos);
  downloadsReportOutcome(l, &p()->game.actions.report, 101, 0);
  EXPECT_EQ(p()->game.actions.report.state, 3);
}
