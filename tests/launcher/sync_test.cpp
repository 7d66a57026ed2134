// Sync: the request body, the reply's members, the presence list, "sync.json" and the request
// cycle against a loopback server.
#include <gtest/gtest.h>
#include <windows.h>

#include "../api/api_support.h"
#include "http_server.h"
#include "launcher_support.h"
#include "log_capture.h"
#include "launcher/sync_sections.h"

namespace {

// Checks both halves of a sync and then the cycle that joins them: syncBody writes the request
// from launcher state, syncApply spreads the reply over that state, and syncTick starts, polls and
// ends the request. Hashes kept from a reply go out in the next body, which ties the halves
// together. Body and reply tests need no server and pass the time through t.view(). The cycle
// tests use a real loopback server, so they poll with short sleeps. The last test runs the whole
// path through launcherPump.
const uint64_t kS = 1000000000ull;

TEST(SyncBody, SignedOutWithoutCatalogueAsksForEverything) {
  TestLauncher t;
  // The load state decides what is sent, not the header: the time and the ids hash set below must
  // go out as 0 and empty while no catalogue is loaded.
  t.l->catalog.loadState = CATALOG_NONE;
  t.l->catalog.header.now = 1766700000;
  snprintf(t.l->catalog.header.idsHash, 40, "1a");
  size_t n = 0;
  char *body = syncBody(t.view(kS), &n);
  ASSERT_NE(body, nullptr);
  EXPECT_STREQ(body,
               "{\"since\":0,\"terms\":\"\",\"ids\":\"\",\"front\":\"\",\"window\":\"background\",\"online\":\"\","
               "\"boards\":\"\",\"profile\":\"\",\"downloads\":\"\",\"library\":[]}");
  // The length leaves out the closing zero. The caller owns the text and frees it.
  EXPECT_EQ(n, strlen(body));
  free(body);
}

// Library entries go out as pairs of id and cached file-list time. Game 101 has a cached file with
// the time 1766000101; game 615 has none and is sent with 0. The presence member, with the session
// and chat parts inside it, appears because a user is signed in.
TEST(SyncBody, SignedInCarriesHashesLibraryAndPresence) {
  TestLauncher t;
  Catalog *c = &t.l->catalog;
  c->header.now = 1766700000;
  snprintf(c->header.termsHash, 40, "2b");
  snprintf(c->header.idsHash, 40, "1a");
  snprintf(c->header.frontHash, 40, "3c");
  snprintf(t.l->sync.boardsHash, 40, "b0");
  snprintf(t.l->sync.onlineHash, 40, "0e");
  t.signIn(42);
  Account *a = &t.l->account;
  a->presenceStatus = PRESENCE_AWAY;
  a->hosting = 1;
  a->hostedGameId = 101;
  a->sessionPort = 4000;
  a->players = 2;
  a->maxPlayers = 4;
  snprintf(a->sessionKeyHex, 65, "%s", std::string(64, 'a').c_str());
  // The state keeps candidates as one comma-separated text; the body must split it into an array
  // of separate strings.
  snprintf(a->sessionCandidates, 256, "10.0.0.2:4000,127.0.0.1:4000");
  a->chatPort = 47830;
  snprintf(a->chatKeyHex, 65, "%s", std::string(64, 'c').c_str());
  snprintf(a->chatCandidates, 256, "10.0.0.2:47830");
  std::string files = t.cache() + "/files";
  CreateDirectoryA(files.c_str(), nullptr);
  testWriteText(files + "/101.json", "{\"data\":{\"changed\":1766000101}}");
  for (int id : {101, 615}) {
    LibraryEntry e = {};
    e.id = id;
    ASSERT_TRUE(libraryStoreEntry(&t.l->library, &e));
  }
  SyncContext *sc = t.view(kS);
  // Focus turns the window member from "background" into "front".
  sc->focused = 1;
  // The length pointer may be null when the caller does not need it.
  char *body = syncBody(sc, nullptr);
  ASSERT_NE(body, nullptr);
  std::string b = body;
  free(body);
  EXPECT_EQ(b,
            "{\"since\":1766700000,\"terms\":\"2b\",\"ids\":\"1a\",\"front\":\"3c\",\"window\":\"front\",\"online\":\"0e\","
            "\"boards\":\"b0\",\"profile\":\"\",\"downloads\":\"\",\"library\":[[101,1766000101],[615,0]],"
            "\"presence\":{\"hidden\":false,\"status\":\"away\",\"game_id\":101,\"session\":{\"port\":4000,"
            "\"public_key\":\"" + std::string(64, 'a') + "\",\"players\":2,\"max_players\":4,"
            "\"candidates\":[\"10.0.0.2:4000\",\"127.0.0.1:4000\"]},\"chat\":{\"port\":47830,\"public_key\":\"" +
                std::string(64, 'c') + "\",\"candidates\":[\"10.0.0.2:47830\"]}}}");
}

TEST(SyncBody, LibraryStopsWhereTheSummaryTableIsFull) {
  TestLauncher t;
  // Leaves exactly two free places in the table. Looking up the time of a library game takes a
  // place, so games 1 and 2 get in and the list ends at game 3.
  for (int i = 0; i < SYNC_SUMMARIES_MAX - 2; i++) ASSERT_NE(filesCacheEntry(&t.l->sync, 10000 + i), nullptr);
  for (int id = 1; id <= 600; id++) {
    LibraryEntry e = {};
    e.id = id;
    ASSERT_TRUE(libraryStoreEntry(&t.l->library, &e));
  }
  char *body = syncBody(t.view(kS), nullptr);
  ASSERT_NE(body, nullptr);
  // The closing brackets are part of the search text: they prove that nothing follows game 2.
  EXPECT_NE(strstr(body, "\"library\":[[1,0],[2,0]]"), nullptr) << body;
  free(body);
  // With room in the table the list is capped at 500 pairs.
  TestLauncher u;
  for (int id = 1; id <= 600; id++) {
    LibraryEntry e = {};
    e.id = id;
    ASSERT_TRUE(libraryStoreEntry(&u.l->library, &e));
  }
  body = syncBody(u.view(kS), nullptr);
  ASSERT_NE(body, nullptr);
  EXPECT_NE(strstr(body, ",[500,0]]"), nullptr);
  // With an empty table the first 500 of the 600 games are listed, and 501 must not appear.
  EXPECT_EQ(strstr(body, "[501,0]"), nullptr);
  free(body);
}

TEST(SyncApply, NextPollIsClampedAndDefaultsToAMinute) {
  struct Case {
    const char *next;  // the member's JSON, or null for none
    uint64_t seconds;
  } cases[] = {{"1", 2},       {"5000", 900}, {nullptr, 60},     {"\"30\"", 60}, {"-7", 2},
               {"2.9", 2},     {"899.9", 899}, {"1e300", 900},  {"-1e300", 2},  {"45", 45}};
  for (const Case &c : cases) {
    TestLauncher t;
    std::string text = std::string("{\"success\":true") + (c.next ? std::string(",\"next\":") + c.next : "") + "}";
    const uint64_t now = 50 * kS;
    syncApply(t.view(now), t.parse(text));
    // The wait counts from the time in the view: "45" at 50 s sets the next poll to 95 s.
    EXPECT_EQ(t.l->sync.nextPollNs, now + c.seconds * kS) << text;
  }
}

TEST(SyncApply, OnlineListIsCutAt512AndNeedsASignedInUser) {
  std::string online = "[";
  // User ids start at 1000, so the last of the 512 kept is 1511.
  for (int i = 0; i < 600; i++) online += std::string(i ? "," : "") + "{\"user_id\":" + std::to_string(1000 + i) + "}";
  online += "]";
  std::string reply = "{\"success\":true,\"online\":" + online + ",\"online_hash\":\"77\"}";
  {
    TestLauncher t;
    TestLogCapture log;
    t.signIn(42);
    int bits = syncApply(t.view(kS), t.parse(reply));
    EXPECT_TRUE(bits & SYNC_SECTIONS);
    ASSERT_EQ(t.l->account.userCount, 512);
    EXPECT_EQ(t.l->account.users[511].userId, 1511);
    // The hash is kept although the list was cut, so the next request sends it like that of a full
    // list.
    EXPECT_STREQ(t.l->sync.onlineHash, "77");
    EXPECT_TRUE(log.contains("account: the presence list of 600 users is cut at 512"));
  }
  TestLauncher t;
  // The same reply while signed out: neither the list nor its hash is taken. Keeping the hash
  // would tell the hub that the launcher has a list it does not hold.
  syncApply(t.view(kS), t.parse(reply));
  EXPECT_EQ(t.l->account.userCount, 0);
  EXPECT_STREQ(t.l->sync.onlineHash, "");
}

TEST(SyncApply, PresenceUsersTakeTheirFields) {
  TestLauncher t;
  t.signIn(42);
  // One text of 200 characters fits into the candidate field, two joined by a comma, 401
  // characters, do not.
  std::string longer(200, 'x');
  const JsonValue *root = t.parse(
      "{\"success\":true,\"online\":[{\"user_id\":901,\"name\":\"Rami\",\"status\":\"busy\",\"game_id\":201,"
      "\"session\":{\"address\":\"127.0.0.1:40001\",\"port\":40001,\"players\":2,\"max_players\":4,"
      "\"public_key\":\"" + std::string(64, 'a') + "\",\"candidates\":[\"a:1\",\"b:2\"]}},"
      "{\"user_id\":902,\"status\":\"away\",\"chat\":{\"port\":47832,\"public_key\":\"ef\",\"candidates\":[\"" +
      longer + "\",\"" + longer + "\",\"c:3\"]}},7,"
      "{\"user_id\":42,\"self\":true,\"avatar_url\":\"http://127.0.0.1/a.png\",\"status\":\"hidden\"}]}");
  syncApply(t.view(kS), root);
  const Account *a = &t.l->account;
  // The bare 7 between the objects keeps its place as a zeroed user, so the count is 4 and the
  // signed-in user stays at index 3.
  ASSERT_EQ(a->userCount, 4);
  const PresenceUser &host = a->users[0];
  // Status words become numbers: busy is 3, away is 2 and hidden is 0.
  EXPECT_EQ(host.status, 3);
  EXPECT_EQ(host.hasSession, 1);
  EXPECT_EQ(host.sessionPort, 40001);
  EXPECT_EQ(host.maxPlayers, 4);
  EXPECT_STREQ(host.sessionCandidates, "a:1,b:2");
  // Session and chat are read separately: this user has only a session, the next one only a chat,
  // and the absent part stays zero.
  EXPECT_EQ(host.chatPort, 0);
  const PresenceUser &chatOnly = a->users[1];
  EXPECT_EQ(chatOnly.status, 2);
  EXPECT_EQ(chatOnly.hasSession, 0);
  EXPECT_EQ(chatOnly.chatPort, 47832);
  // A candidate that does not fit is left out whole, not cut, and the shorter one after it is
  // still added.
  EXPECT_EQ(std::string(chatOnly.chatCandidates), longer + ",c:3");  // the second long one does not fit
  EXPECT_EQ(a->users[2].userId, 0);                                     // not an object: zeros
  EXPECT_EQ(a->users[3].self, 1);
  EXPECT_EQ(a->users[3].status, 0);
  // The entry marked self also supplies the account's own picture address.
  EXPECT_STREQ(a->avatarUrl, "http://127.0.0.1/a.png");
}

TEST(SyncApply, MissingCatalogueFailsOnlyWhenNoneIsLoaded) {
  TestLogCapture log;
  TestLauncher t;
  // A reply without a catalogue is normal once one is loaded: the catalogue bit stays clear and
  // the state is kept. With none loaded, the same reply counts as a failed check, since there is
  // nothing to fall back on.
  EXPECT_EQ(syncApply(t.view(kS), t.parse("{\"success\":true}")) & SYNC_CATALOG, 0);
  EXPECT_EQ(t.l->catalog.loadState, CATALOG_LOADED);
  t.l->catalog.loadState = CATALOG_NONE;
  EXPECT_TRUE(syncApply(t.view(kS), t.parse("{\"success\":true}")) & SYNC_CATALOG);
  EXPECT_EQ(t.l->catalog.loadState, CATALOG_CHECK_FAILED);
  EXPECT_TRUE(log.contains("catalog: the check failed: the reply holds no game list"));
}

// The refusal has to be handled before the presence list in the same reply. Otherwise user 5 would
// be stored for an account that has just been signed out.
TEST(SyncApply, RejectedSignInIsSignedOutAndItsFileDeleted) {
  TestLauncher t;
  t.signIn(42);
  std::string saved = testMakeDir("account") + "/account";
  testWriteText(saved, "token\n42\n0\nDemo\n\n0\n");
  // Points the account at a file in the test's own folder, so the sign-out has something to
  // delete.
  snprintf(t.l->account.savedFile, sizeof t.l->account.savedFile, "%s", saved.c_str());
  int bits = syncApply(t.view(kS), t.parse("{\"success\":true,\"auth\":false,\"online\":[{\"user_id\":5}]}"));
  // The sign-out itself must be reported as a section change, as this reply applies no other
  // section.
  EXPECT_TRUE(bits & SYNC_SECTIONS);
  EXPECT_EQ(t.l->account.signedIn, 0);
  EXPECT_FALSE(testFileExists(saved));
  EXPECT_EQ(t.l->account.userCount, 0);  // the list is read only while signed in
}

TEST(SyncFile, SectionsAreKeptInOrderAndAppliedAgainAtStart) {
  std::string cache;
  {
    TestLauncher t;
    t.signIn(42);
    // This id is written into the file as the owner of the stored profile and is compared with the
    // signed-in user when the file is loaded.
    t.l->sync.user = 42;
    // The sections stand in another order here than in the file, which writes boards, profile,
    // downloads, each after its hash.
    const char *reply =
        "{\"success\":true,\"downloads\":[{\"url\":\"http://127.0.0.1/c.png\",\"show\":\"preview\"}],"
        "\"downloads_hash\":\"d1\",\"profile\":{\"level\":3,\"name\":\"Demo\"},\"profile_hash\":\"a1\","
        "\"boards\":{\"pelit\":{\"threads\":[{\"id\":1},{\"id\":2}]}},\"boards_hash\":\"b1\"}";
    int bits = syncApply(t.view(kS), t.parse(reply));
    EXPECT_TRUE(bits & SYNC_SECTIONS);
    EXPECT_EQ(t.l->forum.boards[0].count, 2);
    // The reply names only the first board, so the second one stays in its starting state.
    EXPECT_EQ(t.l->forum.boards[1].state, FORUM_NONE);
    EXPECT_EQ(t.l->ownProfile.state, PROFILE_READY);
    EXPECT_EQ(t.l->ownProfile.profile.level, 3);
    cache = t.cache();
    EXPECT_EQ(testReadFile(cache + "/sync.json"),
              "{\"user\":42,\"boards_hash\":\"b1\",\"boards\":{\"pelit\":{\"threads\":[{\"id\":1},{\"id\":2}]}},"
              "\"profile_hash\":\"a1\",\"profile\":{\"level\":3,\"name\":\"Demo\"},\"downloads_hash\":\"d1\","
              "\"downloads\":[{\"url\":\"http://127.0.0.1/c.png\",\"show\":\"preview\"}]}");
  }
  struct Case {
    int user;
    // Only user 42, who owns the file, gets the profile back; user 7 and a signed-out launcher do
    // not. Boards and downloads belong to no user and come back in all three cases.
    bool profile;
  } cases[] = {{42, true}, {7, false}, {0, false}};
  for (const Case &c : cases) {
    TestLauncher t;
    if (c.user) t.signIn(c.user);
    syncLoad(t.view(kS), cache.c_str());
    EXPECT_EQ(t.l->forum.boards[0].count, 2) << c.user;
    EXPECT_EQ(t.l->forum.boards[0].state, FORUM_READY);
    EXPECT_STREQ(t.l->sync.boardsHash, "b1");
    EXPECT_STREQ(t.l->sync.downloadsHash, "d1");
    ASSERT_EQ(t.l->sync.prefetchCount, 1);
    EXPECT_EQ(t.l->sync.prefetch[0].kind, 2);
    // Presence is not stored, so after a start the hash is empty.
    EXPECT_STREQ(t.l->sync.onlineHash, "");
    EXPECT_EQ(t.l->ownProfile.state == PROFILE_READY, c.profile) << c.user;
    // A profile that was not taken must leave its hash empty too, or the next request would claim
    // to hold it.
    EXPECT_STREQ(t.l->sync.profileHash, c.profile ? "a1" : "");
  }
}

// The request cycle against a loopback server that answers with the scripted reply.
struct SyncServer {
  TestHttpServer server;
  // Guards the reply, which a test may change while the server's handler reads it. The handler
  // returns a copy made under the lock.
  std::mutex lock;
  TestHttpReply reply;
  SyncServer() {
    reply.body = "{\"success\":true,\"next\":5}";
    server.start([this](const TestHttpRequest &) {
      std::lock_guard<std::mutex> g(lock);
      return reply;
    });
    // Sends the launcher's hub requests to this server; its address is asked for only after the
    // start.
    apiTestPointHubAt(server.url("/"));
  }
  // Loads the endpoints again, so later tests do not keep the address of a server that is gone.
  ~SyncServer() { endpointsLoad(testTempRoot()); }
};

int tickUntilDone(TestLauncher &t, uint64_t now) {
  int bits = 0;
  // Gives up after about 20 s (4000 rounds of 5 ms), so a stuck request fails the test instead of
  // hanging it. The launcher's time stays at the given value throughout, and the bits of all ticks
  // are gathered because only some of them may report anything.
  for (int i = 0; i < 4000 && t.l->sync.request; i++) {
    bits |= syncTick(t.view(now));
    if (t.l->sync.request) Sleep(5);
  }
  return bits;
}

TEST(SyncTick, StartsAtOnceThenFollowsTheReplysNext) {
  SyncServer hub;
  TestLauncher t;
  // A fresh launcher has no earlier start, so the first tick sends at once.
  syncTick(t.view(10 * kS));
  ASSERT_NE(t.l->sync.request, nullptr);
  EXPECT_EQ(t.l->sync.lastStartNs, 10 * kS);
  tickUntilDone(t, 11 * kS);
  EXPECT_EQ(t.l->sync.request, nullptr);
  // The reply is handled at 11 s and asks for 5 s, so the wait counts from its handling, not from
  // the start at 10 s.
  EXPECT_EQ(t.l->sync.nextPollNs, 16 * kS);
  syncTick(t.view(15 * kS));
  EXPECT_EQ(t.l->sync.request, nullptr);
  syncTick(t.view(16 * kS));
  EXPECT_NE(t.l->sync.request, nullptr);
  auto requests = hub.server.requests();
  // The second request has only just been started and may not have reached the server yet, so the
  // test asks for at least one.
  ASSERT_GE(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_NE(requests[0].target.find("/wp-json/kvt/v1/launcher/sync"), std::string::npos);
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body.rfind("{\"since\":", 0), 0u);
}

// The request remembers which user it was made for. Once that no longer matches, nothing of the
// reply may be applied, since it was written for somebody else.
TEST(SyncTick, AReplyForAnotherUserIsDroppedAndASyncFollowsSoon) {
  SyncServer hub;
  TestLogCapture log;
  TestLauncher t;
  t.l->catalog.loadState = CATALOG_NONE;
  syncTick(t.view(10 * kS));
  ASSERT_NE(t.l->sync.request, nullptr);
  t.signIn(42);  // signs in while the request runs
  tickUntilDone(t, 11 * kS);
  // Starting a request sets the next poll a minute ahead, 10 + 60 = 70 s. Had the reply been
  // applied, its 5 s would have given 16.
  EXPECT_EQ(t.l->sync.nextPollNs, 70 * kS);  // the reply's next was not applied
  EXPECT_EQ(t.l->catalog.syncDue, 1);
  // The reply holds no catalogue and none is loaded, so applying it would have logged a failed
  // check. Silence shows that it was dropped.
  EXPECT_FALSE(log.contains("check failed"));
  // A sync that is due still keeps 2 s from the last start at 10 s: nothing happens at 11 s, and
  // the next one starts at 12 s.
  syncTick(t.view(11 * kS));
  EXPECT_EQ(t.l->sync.request, nullptr);  // not before 2 s
  syncTick(t.view(12 * kS));
  ASSERT_NE(t.l->sync.request, nullptr);
  tickUntilDone(t, 12 * kS);
  auto requests = hub.server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body.find("\"presence\""), std::string::npos);
  EXPECT_NE(requests[1].body.find("\"presence\":{\"hidden\":false"), std::string::npos);
  // Position 1 is right after the opening brace, so since is the first member, and it is 0 without
  // a catalogue.
  EXPECT_EQ(requests[0].body.find("\"since\":0"), 1u);
}

// An error status, a refusal, an unreadable body and a lost connection all end the same way. Only
// what was waiting fails: the loading board and the profile take the error text, while the board
// that is ready keeps its state. Status 200 appears in the text when the request worked but the
// body was of no use.
TEST(SyncTick, AFailedCheckIsLoggedTwiceAndFailsWhatWaited) {
  struct Case {
    int status;
    const char *body;
    bool drop;
    const char *text;
  } cases[] = {{500, "{}", false, "HTTP 500"},
               {200, "{\"success\":false}", false, "HTTP 200"},
               {200, "not json", false, "HTTP 200"},
               {200, "", true, "no connection"}};
  for (const Case &c : cases) {
    SyncServer hub;
    {
      std::lock_guard<std::mutex> g(hub.lock);
      hub.reply.status = c.status;
      hub.reply.body = c.body;
      if (c.drop) hub.reply.dropAfter = 0;
    }
    TestLogCapture log;
    TestLauncher t;
    t.l->catalog.loadState = CATALOG_NONE;
    t.l->ownProfile.state = PROFILE_LOADING;
    t.l->forum.boards[0].state = FORUM_LOADING;  // waits for the sync
    t.l->forum.boards[1].state = FORUM_READY;
    syncTick(t.view(kS));
    // The result must be exactly the catalogue bit; the failed board and profile add no section
    // bit.
    EXPECT_EQ(tickUntilDone(t, kS), SYNC_CATALOG) << c.text;
    EXPECT_TRUE(log.contains(std::string("sync: the check failed: ") + c.text)) << c.text;
    EXPECT_TRUE(log.contains(std::string("catalog: the check failed: ") + c.text)) << c.text;
    EXPECT_EQ(t.l->catalog.loadState, CATALOG_CHECK_FAILED);
    EXPECT_EQ(t.l->forum.boards[0].state, FORUM_FAILED);
    EXPECT_STREQ(t.l->forum.boards[0].error, c.text);
    EXPECT_EQ(t.l->forum.boards[1].state, FORUM_READY);
    EXPECT_EQ(t.l->ownProfile.state, PROFILE_FAILED);
    EXPECT_STREQ(t.l->ownProfile.error, c.text);
  }
}

TEST(SyncBye, SignedInSendsTheTwelveByteBodyAndWaitsAtMostASecond) {
  SyncServer hub;
  TestLauncher t;
  // Signed out there is nobody to report as gone, so the call returns 0 and sends nothing.
  EXPECT_EQ(syncBye(&t.l->account), 0);
  EXPECT_EQ(hub.server.requests().size(), 0u);
  t.signIn(42);
  {
    std::lock_guard<std::mutex> g(hub.lock);
    // Far longer than the goodbye may wait, so the call has to end by its own limit and not by the
    // reply.
    hub.reply.delayMs = 5000;
  }
  uint64_t start = GetTickCount64();
  // Returns 1 for having sent the request, even though no reply came in time.
  EXPECT_EQ(syncBye(&t.l->account), 1);
  uint64_t took = GetTickCount64() - start;
  // The bounds lie loosely around one second because the tick count moves in coarse steps and a
  // busy machine adds delay. The lower one proves that the call did wait.
  EXPECT_LT(took, 2500u);
  EXPECT_GE(took, 900u);
  auto requests = hub.server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "{\"bye\":true}");
}

// A whole catalogue of DOS games with these ids, as the hub sends it.
std::string catalogOf(std::initializer_list<int> ids) {
  char prefix[400];
  // The download addresses start with the prefix the catalogue code itself gives for the platform,
  // followed by the id and ".zip".
  catalogDownloadPrefix(PLATFORM_DOS, prefix, sizeof prefix);
  std::string list, data;
  for (int id : ids) {
    list += (list.empty() ? "" : ",") + std::to_string(id);
    // The ids list and the data list are built in the same order, so an id's position in the
    // argument is the index the tests expect for its record.
    data += std::string(data.empty() ? "" : ",") + "{\"id\":" + std::to_string(id) + ",\"title\":\"Peli " +
            std::to_string(id) + "\",\"download_links\":[{\"url\":\"" + prefix + std::to_string(id) + ".zip\"}]}";
  }
  return "{\"success\":true,\"list_version\":1,\"now\":1766700000,\"ids_hash\":\"1a\",\"ids\":{\"dos\":[" + list +
         "],\"windows\":[]},\"data\":[" + data + "]}";
}

// Title order stand-in: every game, in reverse catalogue order, on the not-installed pass.
void reverseOrder(Launcher *l, int installed) {
  // The hook runs once per pass; adding games on both passes would list them twice.
  if (installed) return;
  // Adds to what the order already holds and stops at its capacity. For a catalogue of 2 games the
  // order becomes 1, 0.
  for (int i = l->catalog.live.count - 1; i >= 0 && l->page.titleOrderCount < l->page.titleOrderCapacity; i--)
    l->page.titleOrder[l->page.titleOrderCount++] = i;
}

// The selection is an index, which means another game as soon as the catalogue changes. The new
// index therefore has to be found by id, before the old records are replaced, and a game that is
// gone needs a substitute.
TEST(PumpSync, ANewCatalogueKeepsTheSelectedGameByIdOrSelectsTheFirstOfTheOrder) {
  SyncServer hub;
  TestLauncher t;
  Launcher *l = t.l;
  l->hooks.titleOrder = reverseOrder;
  std::string first = catalogOf({5, 6, 7});
  ASSERT_TRUE(catalogParseDocument(&l->catalog, first.data(), first.size()));
  // Parsing only prepares the catalogue; the swap makes it the live one that the indices below
  // refer to.
  catalogSwap(&l->catalog);
  l->catalog.header.now = 0;  // the next sync asks for the whole list
  l->page.selectedGame = 1;   // game 6
  l->page.rememberedGame = 1;
  struct Step {
    std::string catalog;
    int selectedId;      // 0: none
    int remembered;      // expected index
    int orderCount;
  };
  const Step steps[] = {
      {catalogOf({7, 9, 6, 5}), 6, 2, 4},  // 6 moved to index 2
      {catalogOf({9, 5}), 5, -1, 2},       // 6 left: the first of the rebuilt order (index 1, game 5)
  };
  for (const Step &s : steps) {
    {
      std::lock_guard<std::mutex> g(hub.lock);
      hub.reply.body = "{\"success\":true,\"catalog\":" + s.catalog + "}";
    }
    l->sync.lastStartNs = 0;  // due now
    // The catalogue taken in the step before brought its own time, so this is cleared again for
    // every step.
    l->catalog.header.now = 0;
    for (int i = 0; i < 4000; i++) {
      // The first pump has to start the request: if it did not, the loop would end at once and the
      // old order count would fail the checks below.
      launcherPump(l, nullptr);
      if (!l->sync.request) break;
      Sleep(5);
    }
    ASSERT_EQ(l->sync.request, nullptr);
    ASSERT_GE(l->page.selectedGame, 0);
    // Compares the id behind the index, since the index itself may change while the game stays the
    // same.
    EXPECT_EQ(l->catalog.live.records[l->page.selectedGame].id, s.selectedId);
    EXPECT_EQ(l->page.rememberedGame, s.remembered);
    EXPECT_EQ(l->page.titleOrderCount, s.orderCount);
  }
}

}  // namespace
