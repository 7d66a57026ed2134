/*
 * Runs the launcher's result steps against the demo hub: replies are polled, queued category
 * changes are sent, and outcomes are applied to the catalogue, the page's file list and the status
 * line. Most tests place a request handle straight into PageRequests and then run passes until the
 * request and its done flag are both clear. Polling only stores an outcome, and applying it is a
 * separate step, so several tests stop between the two to inspect what is held. The hub's replies
 * can be scripted, and hook calls are recorded in order. A running hub is required.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>

#include <string>
#include <vector>

#include "launcher/account.h"
#include "launcher/api.h"
#include "launcher/catalog.h"
#include "core/arena.h"
#include "demo_hub.h"
#include "launcher/endpoints.h"
#include "launcher/files_list.h"
#include "launcher/json.h"
#include "launcher/launcher.h"
#include "launcher/pump.h"
#include "log_capture.h"
#include "launcher/results.h"
#include "launcher/sync.h"
#include "testkit.h"

namespace {

// Full path prefix used when scripting or counting requests at the hub. The paths given to post()
// are relative to it.
const char *kApi = "/wp-json/kvt/v1/launcher/";

// Fills in the hub's address in a fixture. The lengths 7 and 5 are those of {FILES} and {HUB}, and
// each loop ends when its placeholder no longer occurs.
std::string localised(const std::string &path, const std::string &base) {
  std::string t = testReadFile(path);
  for (size_t at; (at = t.find("{FILES}")) != std::string::npos;) t.replace(at, 7, base + "/files/KVT/");
  for (size_t at; (at = t.find("{HUB}")) != std::string::npos;) t.replace(at, 5, base + "/");
  return t;
}

// The hooks are plain function pointers that cannot capture, so they reach this record through
// their user pointer. Order matters, as tests compare the whole list.
struct Recorder {
  std::vector<std::string> calls;
  static Recorder &of(void *u) { return *(Recorder *)u; }
};

// Each test gets its own launcher with the fixture catalogue live and an administrator signed in.
// pass() stands for one background step and until() repeats it.
class ResultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hub.start()) << "the demo hub is started by tests/support/with_hub.sh";
    ASSERT_TRUE(demoHubEndpoints(hub, "file_server = \"" + hub.base() + "/files/KVT/\"\n"));
    l = new Launcher;
    launcherInit(l);
    std::string doc = localised(std::string(testSourceDir()) + "/tests/hub/fixtures/catalog.json", hub.base());
    // The parsed document is looked up only after the swap has made it the live catalogue.
    ASSERT_EQ(catalogParseDocument(&l->catalog, doc.data(), doc.size()), 1) << l->catalog.lastError;
    catalogSwap(&l->catalog);
    ASSERT_NE(game(101), nullptr) << l->catalog.live.count;
    l->account.signedIn = 1;
    l->account.userId = 7;
    l->account.administrator = 1;
    strcpy(l->account.token, "admin-token-7");
    strcpy(l->pageFiles.cacheFolder, testMakeDir("cache").c_str());
    hooks.user = &rec;
    hooks.fileEditorDone = [](void *u, int saved) { Recorder::of(u).calls.push_back(saved ? "editor saved" : "editor kept"); };
    hooks.playersEditorClose = [](void *u) { Recorder::of(u).calls.push_back("players closed"); };
    hooks.reportOutcome = [](void *u, int game, int ok) {
      Recorder::of(u).calls.push_back("report " + std::to_string(game) + (ok ? " sent" : " failed"));
    };
    hooks.galleryReset = [](void *u) { Recorder::of(u).calls.push_back("gallery reset"); };
    hooks.shotSent = [](void *u, int game) { Recorder::of(u).calls.push_back("shot sent " + std::to_string(game)); };
    hooks.shotQueueClear = [](void *u) { Recorder::of(u).calls.push_back("shots cleared"); };
    arena = arenaCreate(65536);
  }
  // Open requests are closed first, while the launcher that holds their handles still exists.
  void TearDown() override {
    resultsClose(&l->requests);
    filesFree(&l->pageFiles);
    catalogFree(&l->catalog);
    launcherNetFree(&l->net);
    delete l;
    arenaFree(arena);
  }
  // Starts a request the way a page would and hands back its handle, which the caller stores in
  // the matching PageRequests field. The path and body strings need to live only through this
  // call's statement, as callers pass temporaries.
  HttpHandle *post(const std::string &path, const std::string &body, const char *type = "application/json") {
    ApiRequest req = {};
    req.method = HTTP_POST;
    req.path = path.c_str();
    req.contentType = type;
    req.body = body.data();
    req.bodySize = body.size();
    req.timeout = 15;
    return apiRequest(&l->account, &req);
  }
  // One background pass of the result steps (4.2 to 4.6, 6, 15).
  void pass() {
    // Polls come before applying, so a reply that arrives can be applied within the same pass. The
    // arena is reset before the apply steps, so anything they use must already have been stored
    // outside it.
    PageRequests *r = &l->requests;
    resultsFilePoll(r);
    resultsTermsPoll(r, arena);
    arenaReset(arena);
    resultsTermsSend(r, &l->account);
    resultsPlayersPoll(r, arena);
    resultsReportPoll(r, arena);
    resultsShotPoll(r, arena);
    arenaReset(arena);
    resultsReportApply(l, &hooks);
    resultsApply(l, &hooks);
  }
  template <class Done>
  void until(Done done) {
    // The condition is tested before each pass, so nothing runs when it holds already. The limit
    // is 1000 passes with 5 ms sleeps, at least about five seconds.
    for (int i = 0; i < 1000 && !done(); i++) {
      pass();
      Sleep(5);
    }
    ASSERT_TRUE(done());
  }
  const GameRecord *game(int id) { return catalogFind(&l->catalog, id); }

  DemoHub hub;
  Launcher *l = nullptr;
  ResultHooks hooks = {};
  Recorder rec;
  Arena *arena = nullptr;
};

// Three changes are queued for one game and must leave one by one, each after the previous outcome
// was applied.
TEST_F(ResultsTest, CategoryChangesGoOneAtATime) {
  PageRequests *r = &l->requests;
  // The arguments after the game are the term list, the term id and 1 to add or 0 to remove. The
  // checks below show list 0 as genres, 1 as themes and 3 as tags.
  ASSERT_TRUE(resultsCategoryQueue(r, 101, 0, 5, 1));
  ASSERT_TRUE(resultsCategoryQueue(r, 101, 1, 6, 1));
  ASSERT_TRUE(resultsCategoryQueue(r, 101, 3, 77, 1));
  EXPECT_FALSE(resultsCategoryQueue(r, 101, 2, 1, 1));  // developers are not edited here
  // The delay keeps the first request in flight long enough for the loop below to try sending
  // twenty times.
  ASSERT_TRUE(hub.script(std::string("{\"path\":\"") + kApi + "game/101/terms\",\"delay\":0.6}"));
  pass();
  HttpHandle *first = r->termsRequest;
  ASSERT_NE(first, nullptr);
  // Three were queued and one was sent, so two still wait.
  EXPECT_EQ(r->queueCount, 2);
  // While the slow reply is on its way nothing else is sent, even when no outcome waits.
  for (int i = 0; i < 20; i++) {
    // Cleared by hand so that the open request itself, not a waiting outcome, is what holds the
    // next send back.
    r->termsDone = 0;
    resultsTermsSend(r, &l->account);
    EXPECT_EQ(r->termsRequest, first);
  }
  int posts = 0;
  std::vector<std::string> seen;
  // Waits for all three signs of work: queued changes, an open request and an outcome not yet
  // applied.
  for (int i = 0; i < 2000 && (r->queueCount || r->termsRequest || r->termsDone); i++) {
    pass();
    std::string log = hub.log();
    int now = hub.countRequests(log, std::string(kApi) + "game/101/terms");
    // The hub's own log is the witness: between two passes its count may grow by one at most.
    EXPECT_LE(now, posts + 1);  // never two in flight
    posts = now;
    Sleep(5);
  }
  EXPECT_EQ(posts, 3);
  const GameRecord *g = game(101);
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(g->genres, "Term 5");
  EXPECT_STREQ(g->themes, "Term 6");
  EXPECT_STREQ(g->tags, "Term 77");
  // The new term is in the catalogue's list with the game.
  const CatalogTermListData &tags = l->catalog.live.terms[TERM_TAGS];
  const CatalogTerm *t = nullptr;
  for (int i = 0; i < tags.count; i++)
    if (!strcmp(tags.items[i].name, "Term 77")) t = &tags.items[i];
  ASSERT_NE(t, nullptr);
  ASSERT_EQ(t->count, 1);
  // A term lists positions in the live records, not game ids, so the id is read through the
  // record.
  EXPECT_EQ(l->catalog.live.records[t->games[0]].id, 101);
  // Removing takes the game out of the term again.
  ASSERT_TRUE(resultsCategoryQueue(r, 101, 3, 77, 0));
  until([&] { return !r->queueCount && !r->termsRequest && !r->termsDone; });
  EXPECT_STREQ(game(101)->tags, "");
  // The term itself stays in the list with a count of 0, which is why t can still be read.
  EXPECT_EQ(t->count, 0);
}

// The first of three changes gets the 500, and the two behind it are dropped unsent, hence the 2
// in the status line. The counter returns to 0 once reported.
TEST_F(ResultsTest, FailedCategoryRequestDropsTheQueue) {
  PageRequests *r = &l->requests;
  for (int i = 0; i < 3; i++) ASSERT_TRUE(resultsCategoryQueue(r, 101, 0, 10 + i, 1));
  ASSERT_TRUE(hub.script(std::string("{\"path\":\"") + kApi + "game/101/terms\",\"status\":500,\"body\":{\"error\":\"Palvelinvirhe\"}}"));
  until([&] { return !r->queueCount && !r->termsRequest && !r->termsDone; });
  EXPECT_STREQ(l->status, "Luokan tallennus epäonnistui: Palvelinvirhe | muutoksia jäi tallentamatta: 2");
  EXPECT_EQ(r->dropped, 0);
}

// Numbers from a 200 reply are stored even when they make no valid range, with the valid flags
// cleared. A reply that fails or has the wrong shape leaves the record alone.
TEST_F(ResultsTest, PlayerCounts) {
  struct Case {
    int status;
    const char *body;
    int min, minValid, max, maxValid;
    const char *statusLine;
  };
  // The rows below keep pointers into this string, so it has to outlive them.
  std::string title = std::string("Tallennettu tietokantaan: ") + game(101)->title;
  // A minimum of 10 above a maximum of 4 clears both flags, and so does the pair 0 and 65. A
  // negative min in a row means no change is expected.
  const Case cases[] = {
      {200, "{\"pelaajalkm\":{\"min\":2,\"max\":4}}", 2, 1, 4, 1, title.c_str()},
      {200, "{\"pelaajalkm\":{\"min\":10,\"max\":4}}", 10, 0, 4, 0, title.c_str()},
      {200, "{\"pelaajalkm\":{\"min\":0,\"max\":65}}", 0, 0, 65, 0, title.c_str()},
      {200, "{\"pelaajalkm\":5}", -1, 0, 0, 0, "Tallennus epäonnistui: HTTP error"},
      {403, "{\"code\":\"x\"}", -1, 0, 0, 0, "Tallennus epäonnistui: Not allowed"},
      {500, "{\"error\":\"Ei onnistu\"}", -1, 0, 0, 0, "Tallennus epäonnistui: Ei onnistu"},
  };
  for (const Case &c : cases) {
    GameRecord *g = (GameRecord *)game(101);
    ASSERT_NE(g, nullptr);
    // -1 marks an untouched record, so a later -1 proves that nothing was written.
    g->minPlayers = g->maxPlayers = -1;
    ASSERT_TRUE(hub.script(std::string("{\"path\":\"") + kApi + "game/101/pelaajalkm\",\"status\":" +
                           std::to_string(c.status) + ",\"body\":" + c.body + "}"));
    l->requests.playersGameId = 101;
    // The body sent is irrelevant, because the scripted reply decides the numbers.
    l->requests.playersRequest = post("game/101/pelaajalkm", "{\"min\":1,\"max\":2}");
    until([&] { return !l->requests.playersRequest && !l->requests.playersDone; });
    EXPECT_STREQ(l->status, c.statusLine) << c.body;
    if (c.min >= 0) {
      EXPECT_EQ(g->minPlayers, c.min) << c.body;
      EXPECT_EQ(g->minValid, c.minValid) << c.body;
      EXPECT_EQ(g->maxPlayers, c.max) << c.body;
      EXPECT_EQ(g->maxValid, c.maxValid) << c.body;
    } else {
      EXPECT_EQ(g->minPlayers, -1) << c.body;  // the record is left as it was
    }
  }
}

TEST_F(ResultsTest, ScreenshotAddressesJoinOnlyWhatFits) {
  std::string list = localised(std::string(testSourceDir()) + "/tests/hub/fixtures/files/101.json", hub.base());
  l->pageFiles.gameId = 101;
  // The page must already show game 101 with its list, since the reply updates that list.
  ASSERT_TRUE(filesApplyReply(&l->pageFiles, list.data(), list.size()));
  // Only the eight signature bytes of a PNG. The length is passed explicitly instead of being
  // taken from the literal.
  std::string png("\x89PNG\r\n\x1a\n", 8);
  l->requests.shotGameId = 101;
  l->requests.shotRequest = post("game/101/screenshots", png, "image/png");
  until([&] { return !l->requests.shotRequest && !l->requests.shotDone; });
  EXPECT_EQ(std::string(l->status), std::string("Kuvakaappaus lähetetty: ") + game(101)->title);
  ASSERT_EQ(l->pageFiles.screenshotCount, 2) << "the hub's whole list: the one it had and the upload";
  EXPECT_EQ(std::string(l->pageFiles.screenshots[0]), hub.base() + "/shots/101-1.png");
  EXPECT_EQ(std::string(l->pageFiles.screenshots[1]), hub.base() + "/shots/101-up1.png");
  // The gallery is reset before the shot is reported as sent.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"gallery reset", "shot sent 101"}));

  // Three addresses of 3,000 characters: two fit the 6,144 bytes with their separator and NUL.
  std::string a(3000, 'a'), b(3000, 'b'), c(3000, 'c');
  // Two addresses take 3000 + 1 + 3000 + 1 = 6002 bytes with the newline and the NUL. A third
  // would need 9003, so it is left out whole, not cut.
  ASSERT_TRUE(hub.script(std::string("{\"path\":\"") + kApi + "game/101/screenshots\",\"status\":200,\"body\":{\"screenshots\":[\"" +
                         a + "\",\"" + b + "\",\"" + c + "\"]}}"));
  l->requests.shotRequest = post("game/101/screenshots", png, "image/png");
  PageRequests *r = &l->requests;
  // Polls the upload alone and applies nothing, so the joined addresses can be read while they are
  // still held.
  for (int i = 0; i < 1000 && r->shotRequest; i++) {
    resultsShotPoll(r, arena);
    arenaReset(arena);
    Sleep(5);
  }
  ASSERT_TRUE(r->shotDone);
  EXPECT_EQ(strlen(r->shotAddresses), 6001u);
  EXPECT_EQ(std::string(r->shotAddresses), a + "\n" + b);
  resultsApply(l, &hooks);
  EXPECT_EQ(l->pageFiles.screenshotCount, 2);

  // A failed upload clears the rest of the queue.
  rec.calls.clear();
  ASSERT_TRUE(hub.script(std::string("{\"path\":\"") + kApi + "game/101/screenshots\",\"status\":413}"));
  r->shotRequest = post("game/101/screenshots", png, "image/png");
  // The rest of the queue is cleared because of the 413, and no "shot sent" is recorded.
  until([&] { return !r->shotRequest && !r->shotDone; });
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"shots cleared"}));
  EXPECT_STREQ(l->status, "Kuvakaappauksen lähetys epäonnistui: Scripted reply.");
}

TEST_F(ResultsTest, FileEditAndReport) {
  PageRequests *r = &l->requests;
  // A reply without "files" leaves the page's list as it was.
  ASSERT_TRUE(hub.script(std::string("{\"path\":\"") + kApi + "game/102/files\",\"status\":200,\"body\":{\"ok\":true}}"));
  // The scripted answer is a 200 without the list, which counts as a failed save.
  r->fileGameId = 102;
  r->fileRequest = post("game/102/files", "{}");
  until([&] { return !r->fileRequest && !r->fileDone; });
  EXPECT_STREQ(l->status, "Tallennus epäonnistui: HTTP error");
  EXPECT_EQ(l->pageFiles.gameId, 0);
  // The hub's list is taken in and cached.
  r->fileRequest = post("game/102/files", "{}");
  until([&] { return !r->fileRequest && !r->fileDone; });
  EXPECT_EQ(std::string(l->status), std::string("Tallennettu tietokantaan: ") + game(102)->title);
  EXPECT_EQ(l->pageFiles.gameId, 102);
  EXPECT_GT(l->pageFiles.count, 0);
  EXPECT_TRUE(testFileExists(std::string(l->pageFiles.cacheFolder) + "/files/102.json"));
  // The editor is told about both outcomes, the failure as kept and the success as saved.
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"editor kept", "editor saved"}));

  TestLogCapture log;
  rec.calls.clear();
  ASSERT_TRUE(hub.script(std::string("{\"path\":\"") + kApi + "report\",\"status\":500}"));
  r->reportGameId = 101;
  strcpy(r->reportCode, "download_failed");
  r->reportRequest = post("report", "{\"game_id\":101}");
  until([&] { return !r->reportRequest && !r->reportDone; });
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"report 101 failed"}));
  EXPECT_STREQ(l->status, "Ilmoitusta ei voitu lähettää.");
  // The status line stays general, while the log carries the code, the HTTP status and the hub's
  // text.
  EXPECT_TRUE(log.contains("report: game 101 download_failed: HTTP 500 Scripted reply."));
}

// Without a reply arena every reply of the group is still read, closed and applied, as a reply
// without a JSON body: nothing is taken from it, a report counts by its status.
TEST_F(ResultsTest, RepliesWithoutAnArenaAreReadWithoutTheirBody) {
  PageRequests *r = &l->requests;
  std::string png("\x89PNG\r\n\x1a\n", 8);
  ASSERT_TRUE(resultsCategoryQueue(r, 101, 0, 5, 1));
  r->playersGameId = 101;
  r->playersRequest = post("game/101/pelaajalkm", "{\"min\":1,\"max\":2}");
  r->reportGameId = 101;
  r->reportRequest = post("report", "{\"game_id\":101}");
  r->shotGameId = 101;
  r->shotRequest = post("game/101/screenshots", png, "image/png");
  // The queue is part of the condition because the pump also sends the category change. The done
  // flags are not, since nothing is applied in this loop.
  for (int i = 0; i < 1000 && (r->queueCount || r->termsRequest || r->playersRequest || r->reportRequest || r->shotRequest); i++) {
    pumpAccountReplies(l, nullptr);
    Sleep(5);
  }
  EXPECT_TRUE(r->termsDone && !r->termsObject);
  EXPECT_TRUE(r->playersDone && !r->playersObject);
  // A report needs no body and succeeds by its status. An upload without its address list does
  // not.
  EXPECT_TRUE(r->reportDone && r->reportOk);
  EXPECT_TRUE(r->shotDone && !r->shotOk);
  resultsApply(l, &hooks);
  // The upload's message is the one left standing, as its outcome writes the status line last.
  EXPECT_STREQ(l->status, "Kuvakaappauksen lähetys epäonnistui: HTTP error");
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"shots cleared"}));
}

// Signing out drops the old account's unsent category changes and a file-edit reply that waits.
TEST_F(ResultsTest, SessionClearDropsQueuedChangesAndTheHeldReply) {
  PageRequests *r = &l->requests;
  for (int i = 0; i < 3; i++) ASSERT_TRUE(resultsCategoryQueue(r, 101, 0, 10 + i, 1));
  r->fileGameId = 102;
  r->fileRequest = post("game/102/files", "{}");
  // Only the file reply is polled, so it ends up held with its body and not applied.
  for (int i = 0; i < 1000 && r->fileRequest; i++) {
    resultsFilePoll(r);
    Sleep(5);
  }
  ASSERT_TRUE(r->fileDone && r->fileBody);
  // The launcher travels as the user pointer, so signing out clears the requests of this launcher.
  AccountHooks account = {nullptr, nullptr, [](void *u) { resultsSessionClear(&((Launcher *)u)->requests); }, l};
  accountSetHooks(&account);
  accountSignOut(&l->account);
  // Detached at once, because the hooks point at a local variable and a launcher that TearDown
  // deletes.
  accountSetHooks(nullptr);
  EXPECT_EQ(r->queueCount, 0);
  EXPECT_EQ(r->fileBody, nullptr);
  // Emptied so that any text found later must come from the apply step.
  l->status[0] = 0;
  resultsApply(l, &hooks);
  resultsTermsSend(r, &l->account);
  EXPECT_EQ(r->termsRequest, nullptr);
  EXPECT_EQ(l->pageFiles.gameId, 0) << "the held list is not applied";
  EXPECT_STREQ(l->status, "");
  EXPECT_TRUE(rec.calls.empty());
}

// The background step runs the same steps: join requests become pending joins, and queued
// category changes go out one per applied outcome.
TEST_F(ResultsTest, BackgroundStepRunsThem) {
  std::string cache = testMakeDir("sync");
  strcpy(l->sync.cacheFolder, cache.c_str());
  l->hooks.results = hooks;
  // Set to hosting with one waiting join request, so the first pump has something to turn into a
  // pending join.
  l->net.state = NET_HOSTING;
  l->signal.requests[0] = {5, "10.0.0.5:5000", {}};
  memset(l->signal.requests[0].ticket, 'a', 32);
  l->signal.requestCount = 1;
  ASSERT_TRUE(resultsCategoryQueue(&l->requests, 103, 0, 31, 1));
  ASSERT_TRUE(resultsCategoryQueue(&l->requests, 103, 4, 32, 1));
  // One pump is enough to empty the requests, take a ticket place and start the punching.
  launcherPump(l, nullptr);
  EXPECT_EQ(l->signal.requestCount, 0);
  EXPECT_TRUE(l->net.tickets[0].used);
  EXPECT_EQ(l->net.punchRunning, 1);
  PageRequests *r = &l->requests;
  for (int i = 0; i < 1000 && (r->queueCount || r->termsRequest || r->termsDone); i++) {
    launcherPump(l, nullptr);
    Sleep(5);
  }
  EXPECT_EQ(hub.countRequests(hub.log(), std::string(kApi) + "game/103/terms"), 2);
  EXPECT_STREQ(game(103)->genres, "Term 31");
  EXPECT_STREQ(game(103)->languages, "Term 32");
  // Released here because TearDown frees no sync state.
  syncFree(&l->sync, &l->account);
}

}  // namespace

namespace {

// A problem report carries its texts whole, however much escaping they need, and only one runs.
TEST_F(ResultsTest, ReportSendsWholeTextsOneAtATime) {
  PageRequests *r = &l->requests;
  // A quote becomes two bytes and the control character six: 100 x 2 + 99 x 6 = 794 bytes of JSON
  // from 199 characters.
  std::string file = std::string(100, '"') + std::string(99, '\x01');  // escapes to about 800 bytes
  const char *version = "1.2 \\beta\\";
  ASSERT_EQ(resultsReportSend(r, &l->account, 101, version, file.c_str(), "file-changed"), 1);
  EXPECT_EQ(resultsReportSend(r, &l->account, 102, "", "", "failed"), 0);  // one in flight
  until([&] { return !r->reportRequest && !r->reportDone; });
  EXPECT_EQ(rec.calls, (std::vector<std::string>{"report 101 sent"}));
  // Set by hand to imitate an outcome still waiting. A new report would overwrite its game id, so
  // the send must refuse.
  r->reportDone = 1;  // an outcome not applied yet keeps its game id
  EXPECT_EQ(resultsReportSend(r, &l->account, 102, "", "", "failed"), 0);
  EXPECT_EQ(r->reportGameId, 101);
  r->reportDone = 0;

  std::string reply;
  ASSERT_EQ(hub.request("GET", "/_control/reports", "", &reply), 200);
  char err[JSON_ERROR_MAX];
  const JsonValue *list = jsonParse(arena, reply.data(), reply.size(), err);
  ASSERT_TRUE(list && list->kind == JSON_ARRAY && list->count > 0) << reply;
  // The hub may keep reports from earlier tests, so only the newest entry is examined.
  const JsonValue *last = list->values[list->count - 1];
  EXPECT_EQ(jsonGetInt(last, "game_id"), 101);
  EXPECT_STREQ(jsonGetString(last, "code"), "file-changed");
  EXPECT_STREQ(jsonGetString(last, "version"), version);
  // Compared after parsing, which shows that nothing was cut or altered by the escaping on the
  // way.
  EXPECT_EQ(std::string(jsonGetString(last, "file")), file);
  EXPECT_STREQ(jsonGetString(last, "system"), "windows");
  EXPECT_STRNE(jsonGetString(last, "launcher"), "");

  // Without a signed-in account the send returns 0 and opens no request.
  l->account.signedIn = 0;
  EXPECT_EQ(resultsReportSend(r, &l->account, 101, "", "", "failed"), 0);
  EXPECT_EQ(r->reportRequest, nullptr);
}

}  // namespace
