/*
 * Drives the launcher's profile code against a local HTTP server and checks the resulting state,
 * the cache file, the log and the requests the server saw. profileFetch or profileCommentRemove
 * starts a request, and repeated calls to profilePoll carry it to its end, where the reply is
 * taken into ProfileState. Parsing is also tested directly on JSON text, without a server. The
 * signed-in user is 42, so other ids stand for other people's profiles.
 */
#include <time.h>
#include <gtest/gtest.h>

#include <string>

#include "../api/api_support.h"
#include "launcher/account.h"
#include "core/arena.h"
#include "http_server.h"
#include "launcher/json.h"
#include "log_capture.h"
#include "launcher/profile.h"

namespace {
// The null and the 5 among the projects are there to test items that are not objects. The level
// matters most, since a reply without one is not accepted as a profile.
const char *kProfileBody =
    R"({"name":"Maija","login":"maija","level":4,"xp":120,"xp_next":200,"joined":2019,)"
    R"("projects":[{"id":3,"year":1994,"title":"Peli","url":"https://x/p"},null,5],)"
    R"("comments":[{"id":9,"user_id":2,"can_remove":true,"author":"Aku","text":"Hei"}]})";

// The state keeps a pointer to the account beside it, so a Fixture must stay where it was built.
// The destructor releases the state before the members are destroyed, so a request still running
// is dealt with while the server exists.
struct Fixture {
  TestHttpServer server;
  Account account = {};
  ProfileState state = {};
  std::string cache;
  Fixture(TestHttpServer::Handler handler) {
    // The server has to be started before its address is asked for and given to the API code.
    EXPECT_TRUE(server.start(std::move(handler)));
    apiTestPointHubAt(server.url("/"));
    account.signedIn = 1;
    account.userId = 42;
    strcpy(account.token, "tok");
    state.account = &account;
    cache = testMakeDir("cache");
    strcpy(state.cacheFolder, cache.c_str());
  }
  ~Fixture() { profileRelease(&state); }
  ::testing::AssertionResult finish() {
    // The wait itself drives the work: each try calls profilePoll, and a nonzero result means that
    // something has finished, not that nothing is running.
    return testWaitFor(
        "the profile request to finish", 20000, [&] { return profilePoll(&state) != 0; }, 5);
  }
};

}  // namespace

TEST(Profile, FetchReplies) {
  // A reply is taken only with status 200 and a level that is not null. Otherwise the state
  // becomes failed, with the server's message if it sent one and "HTTP error" if not. When a
  // profile is already shown, a bad reply leaves it in place with no error and no log line. Just
  // the accepted reply is cached.
  struct Case {
    const char *name;
    int status;
    std::string body;
    bool shownBefore;
    int state;
    const char *error;
    bool cached;
    bool logs;
  } cases[] = {
      {"profile", 200, kProfileBody, false, PROFILE_READY, "", true, false},
      {"no level", 200, R"({"name":"x"})", false, PROFILE_FAILED, "HTTP error", false, true},
      {"null level", 200, R"({"level":null})", false, PROFILE_FAILED, "HTTP error", false, true},
      {"no level while shown", 200, R"({"name":"x"})", true, PROFILE_READY, "", false, false},
      {"404 with a message", 404, R"({"message":"Ei löydy"})", false, PROFILE_FAILED, "Ei löydy", false, true},
      {"500 with a level", 500, kProfileBody, false, PROFILE_FAILED, "HTTP error", false, true},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f([&](const TestHttpRequest &) { return testReply(c.status, c.body); });
    TestLogCapture log;
    // Sets the state by hand to look as if user 7 had been loaded earlier.
    if (c.shownBefore) {
      f.state.userId = 7;
      f.state.state = PROFILE_READY;
      strcpy(f.state.profile.name, "Shown");
    }
    profileFetch(&f.state, 7, 1);
    ASSERT_NE(f.state.fetch, nullptr);
    EXPECT_EQ(f.state.state, c.shownBefore ? PROFILE_READY : PROFILE_LOADING);
    ASSERT_TRUE(f.finish());
    EXPECT_EQ(f.state.fetch, nullptr);
    EXPECT_EQ(f.state.state, c.state);
    EXPECT_STREQ(f.state.error, c.error);
    EXPECT_NE(f.state.lastFetchNs, 0u);
    std::string cacheFile = f.cache + "/profile-7.json";
    EXPECT_EQ(testFileExists(cacheFile), c.cached);
    if (c.cached) {
      EXPECT_EQ(testReadFile(cacheFile), c.body);
    }
    if (c.shownBefore) {
      EXPECT_STREQ(f.state.profile.name, "Shown");
    }
    EXPECT_EQ(log.contains("profile: the request failed with status"), c.logs) << log.text();
    auto seen = f.server.requests();
    ASSERT_EQ(seen.size(), 1u);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves out the value after t=, which the test cannot know.
    EXPECT_EQ(seen[0].target.rfind("/wp-json/kvt/v1/launcher/profile/7?t=", 0), 0u);
  }
}

TEST(Profile, ParseMembers) {
  ProfileState s = {};
  Arena *arena = arenaCreate(0);
  char error[128];
  JsonValue *root = jsonParse(arena, kProfileBody, strlen(kProfileBody), error);
  ASSERT_NE(root, nullptr);
  // Parsing must set this back to 0, since a width measured for the old contents would not fit the
  // new ones.
  s.measuredWidth = 300;
  profileParse(&s, root);
  // A reference, so it shows the contents of the latest parse and not a copy of the first.
  const Profile &p = s.profile;
  EXPECT_STREQ(p.name, "Maija");
  EXPECT_STREQ(p.login, "maija");
  EXPECT_EQ(p.level, 4);
  EXPECT_EQ(p.xp, 120);
  EXPECT_EQ(p.xpNext, 200);
  EXPECT_EQ(p.joined, 2019);
  ASSERT_EQ(p.projectCount, 3);  // null and non-object items keep their slots
  EXPECT_EQ(p.projects[0].year, 1994);
  EXPECT_STREQ(p.projects[0].title, "Peli");
  EXPECT_EQ(p.projects[1].id, 0);
  EXPECT_STREQ(p.projects[2].title, "");
  ASSERT_EQ(p.commentCount, 1);
  EXPECT_EQ(p.comments[0].canRemove, 1);
  EXPECT_STREQ(p.comments[0].author, "Aku");
  EXPECT_EQ(s.measuredWidth, 0);
  EXPECT_STREQ(p.comments[0].dateText, "");  // no date
  // A comment date in local time; one that does not parse leaves the text empty.
  const char *dated = R"({"level":1,"comments":[{"date":"2024-03-05T14:07:00"},{"date":"2024-13-05T14:07:00"}]})";
  root = jsonParse(arena, dated, strlen(dated), error);
  ASSERT_NE(root, nullptr);
  profileParse(&s, root);
  // This is 14:07 UTC on 5 March 2024. The date in the JSON names no zone and is read as UTC, so
  // the expected hour and minute come from converting the same moment to local time. Month 13 in
  // the second comment cannot be parsed.
  time_t t = 1709647620;
  struct tm local;
  ASSERT_EQ(localtime_s(&local, &t), 0);
  char expect[32];
  snprintf(expect, sizeof expect, "5.3.2024 %d:%02d", local.tm_hour, local.tm_min);
  EXPECT_STREQ(s.profile.comments[0].dateText, expect);
  EXPECT_STREQ(s.profile.comments[1].dateText, "");
  // Sixty empty comments are more than the fixed array takes; the extra ones are dropped and the
  // rest are kept.
  std::string many = R"({"level":1,"comments":[)";
  for (int i = 0; i < 60; i++) many += i ? ",{}" : "{}";
  many += "]}";
  root = jsonParse(arena, many.c_str(), many.size(), error);
  ASSERT_NE(root, nullptr);
  profileParse(&s, root);
  EXPECT_EQ(s.profile.commentCount, PROFILE_ITEMS_MAX);
  // Parsing null clears what the previous parse left, so old comments cannot remain.
  profileParse(&s, nullptr);
  EXPECT_EQ(s.profile.level, 0);
  EXPECT_EQ(s.profile.commentCount, 0);
  arenaFree(arena);
}

// The steps share one state and build on each other: the 60 s rule, for example, needs the request
// that finished just before it.
TEST(Profile, FetchRules) {
  Fixture f([](const TestHttpRequest &) { return testReply(200, kProfileBody); });
  // Signed out: nothing happens.
  f.account.signedIn = 0;
  profileFetch(&f.state, 7, 1);
  EXPECT_EQ(f.state.userId, 0);
  EXPECT_EQ(f.state.fetch, nullptr);
  f.account.signedIn = 1;
  // Another user's cached profile shows at once.
  testWriteText(f.cache + "/profile-8.json", R"({"name":"Cached","level":2})");
  // The cached profile is shown while a request still goes out, and the reply then replaces
  // "Cached" with "Maija".
  profileFetch(&f.state, 8, 0);
  EXPECT_EQ(f.state.state, PROFILE_READY);
  EXPECT_STREQ(f.state.profile.name, "Cached");
  ASSERT_NE(f.state.fetch, nullptr);
  ASSERT_TRUE(f.finish());
  EXPECT_STREQ(f.state.profile.name, "Maija");
  // Within 60 s of the last request nothing is asked again unless forced.
  profileFetch(&f.state, 8, 0);
  EXPECT_EQ(f.state.fetch, nullptr);
  profileFetch(&f.state, 8, 1);
  EXPECT_NE(f.state.fetch, nullptr);
  ASSERT_TRUE(f.finish());
  // The own profile without force only goes from nothing to loading.
  profileFetch(&f.state, 42, 0);
  EXPECT_EQ(f.state.userId, 42);
  EXPECT_EQ(f.state.state, PROFILE_LOADING);
  EXPECT_EQ(f.state.fetch, nullptr);
  profileFetch(&f.state, 42, 1);
  ASSERT_TRUE(f.finish());
  auto seen = f.server.requests();
  // The three requests are the first for user 8, the forced one for user 8 and the forced one for
  // user 42. The own profile is asked for without an id in the path and with the account's token.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].target.rfind("/wp-json/kvt/v1/launcher/profile?t=", 0), 0u);
  EXPECT_EQ(seen[2].header("x-kvt-token"), "tok");
}

TEST(Profile, CommentRemoval) {
  for (int ok = 0; ok < 2; ok++) {
    SCOPED_TRACE(ok ? "removed" : "refused");
    Fixture f([&](const TestHttpRequest &r) {
      if (r.method == "POST") return ok ? testReply(200, "{}") : testReply(403, R"({"message":"Ei sallittu"})");
      return testReply(200, kProfileBody);
    });
    profileFetch(&f.state, 42, 1);
    ASSERT_TRUE(f.finish());
    // Capturing starts after the first fetch, so the log holds just what the removal writes.
    TestLogCapture log;
    ASSERT_TRUE(profileCommentRemove(&f.state, 9));
    // This wait ends with the removal. On success a new fetch is already running by then, which is
    // why a second wait follows in that branch.
    ASSERT_TRUE(f.finish());
    EXPECT_EQ(f.state.removal, nullptr);
    if (ok) {
      EXPECT_NE(f.state.fetch, nullptr);  // fetched again at once
      EXPECT_STREQ(f.state.removalError, "");
      ASSERT_TRUE(f.finish());
    } else {
      EXPECT_EQ(f.state.fetch, nullptr);
      EXPECT_STREQ(f.state.removalError, "Ei sallittu");
      EXPECT_TRUE(log.contains("profile: removing a comment failed with status 403: Ei sallittu"));
    }
    auto seen = f.server.requests();
    // A success makes three requests: fetch, removal and fetch again. A refusal makes two, because
    // the profile has not changed.
    ASSERT_EQ(seen.size(), ok ? 3u : 2u);
    EXPECT_EQ(seen[1].target, "/wp-json/kvt/v1/launcher/profile/comment/9/remove");
    EXPECT_EQ(seen[1].body, "{}");
    // Another user's profile offers no removal.
    f.state.userId = 5;
    EXPECT_FALSE(profileCommentRemove(&f.state, 9));
  }
}
