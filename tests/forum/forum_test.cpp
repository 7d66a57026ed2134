#include <gtest/gtest.h>
#include <windows.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "launcher/account.h"
#include "core/arena.h"
#include "demo_hub.h"
#include "launcher/endpoints.h"
#include "launcher/forum_data.h"
#include "launcher/json.h"
#include "log_capture.h"
#include "testkit.h"

namespace {

struct Parsed {
  Arena *arena = arenaCreate(65536);
  const JsonValue *root = nullptr;
  explicit Parsed(const std::string &text) {
    char error[JSON_ERROR_MAX];
    root = jsonParse(arena, text.data(), text.size(), error);
  }
  ~Parsed() { arenaFree(arena); }
};

TEST(ForumParse, Dates) {
  struct Case {
    const char *text;
    int64_t seconds;
  };
  const Case cases[] = {
      {"1970-01-01T00:00:00", 0},
      {"2024-03-05T14:07:00", 1709647620},
      {"2000-02-29T12:00:00", 951825600},
      {"2024-02-30T25:61:00", 1709251200 + 25 * 3600 + 61 * 60},  // day 30 of February is taken as 1 March
      {"2024-13-01T00:00:00", 0},
      {"2024-00-10T00:00:00", 0},
      {"2024-01-32T00:00:00", 0},
      {"2024-01-01T00:00:00+02:00", 1704067200},
      {"2024-01-01", 0},
      {"", 0},
      {"1969-12-31T23:59:59", -1},
  };
  for (const Case &c : cases) EXPECT_EQ(forumDateParse(c.text), c.seconds) << c.text;
}

TEST(ForumParse, ThreadRowsSkipItemsWithoutAnId) {
  Parsed p("[null, 5, {\"title\":\"no id\"}, {\"id\":0}, {\"id\":-4}, {\"id\":-3e9},"
           " {\"id\":3e9,\"title\":\"big\",\"locked\":true,\"pinned\":1,\"last_date\":\"2024-01-01T00:00:00\"},"
           " {\"id\":7.9,\"game_id\":101,\"messages\":3,\"author\":\"A\",\"last_author\":\"B\"}]");
  ASSERT_NE(p.root, nullptr);
  ForumThread rows[4];
  ASSERT_EQ(forumThreadsParse(rows, 4, p.root), 2);
  EXPECT_EQ(rows[0].id, 2147483647);
  EXPECT_STREQ(rows[0].title, "big");
  EXPECT_EQ(rows[0].locked, 1);
  EXPECT_EQ(rows[0].pinned, 0);  // only true sets a flag
  EXPECT_EQ(rows[0].lastDate, 1704067200);
  EXPECT_EQ(rows[1].id, 7);
  EXPECT_EQ(rows[1].gameId, 101);
  EXPECT_STREQ(rows[1].lastAuthor, "B");
  EXPECT_EQ(forumThreadsParse(rows, 1, p.root), 1);  // the maximum holds
}

TEST(ForumParse, ThreadPageKeepsThirtyAndTakesNullSlots) {
  std::string messages = "[null";
  for (int i = 1; i <= 31; i++)
    messages += ",{\"id\":" + std::to_string(i) + ",\"author\":\"a" + std::to_string(i) +
                "\",\"content\":\"c\",\"quote\":{\"author\":\"q\",\"excerpt\":\"e\"}}";
  messages += "]";
  Parsed p("{\"title\":\"T\",\"page\":2,\"pages\":3,\"total\":61,\"messages\":" + messages + "}");
  ForumState *f = (ForumState *)calloc(1, sizeof(ForumState));
  f->scrollToEnd = 1;
  forumThreadParse(f, p.root, jsonGet(p.root, "messages"));
  EXPECT_EQ(f->postCount, 30);
  EXPECT_EQ(f->posts[0].id, 0);
  EXPECT_STREQ(f->posts[0].author, "");
  EXPECT_EQ(f->posts[29].id, 29);
  EXPECT_STREQ(f->posts[29].quoteExcerpt, "e");
  EXPECT_EQ(f->page, 2);
  EXPECT_EQ(f->pages, 3);
  EXPECT_EQ(f->scroll, -1.0f);
  EXPECT_EQ(f->scrollToEnd, 0);
  forumRelease(f);
  free(f);
}

TEST(ForumParse, JsonEscape) {
  char *e = forumJsonEscape("a\"b\\c\n\x01ä");
  EXPECT_STREQ(e, "a\\\"b\\\\c\\u000a\\u0001ä");
  free(e);
}

// ---- Against the demo hub ------------------------------------------------------------------

char *modelGet(void *model, size_t *length) {
  std::string *s = (std::string *)model;
  *length = s->size();
  return strdup(s->c_str());
}
void modelSet(void *model, const char *text) { *(std::string *)model = text; }

class ForumHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(hub.start()) << "the demo hub is started by tests/support/with_hub.sh";
    ASSERT_TRUE(demoHubEndpoints(hub));
    account.signedIn = 1;
    account.userId = 42;
    strcpy(account.token, "demo-token-42");
    strcpy(account.displayName, "Demo Pelaaja");
    f = (ForumState *)calloc(1, sizeof(ForumState));
    f->account = &account;
    f->text = {modelGet, modelSet};
    f->replyModel = &reply;
    f->topicModel = &topic;
    cache = testMakeDir("cache");
    strcpy(f->cacheFolder, cache.c_str());
  }
  void TearDown() override {
    forumRelease(f);
    free(f);
  }
  // Polls until no forum request is left.
  void settle() {
    for (int i = 0; i < 1000; i++) {
      forumPoll(f);
      if (!f->gameRequest && !f->boards[0].request && !f->boards[1].request && !f->threadRequest && !f->replyRequest &&
          !f->topicRequest)
        return;
      Sleep(10);
    }
    FAIL() << "the forum requests did not finish";
  }
  DemoHub hub;
  Account account = {};
  ForumState *f = nullptr;
  std::string reply, topic, cache;
};

TEST_F(ForumHubTest, GameListCachedOnlyFromTakenReplies) {
  TestLogCapture log;
  forumGameThreadsFetch(f, 101, 0);
  EXPECT_EQ(f->gameState, FORUM_LOADING);
  settle();
  ASSERT_EQ(f->gameState, FORUM_READY);
  ASSERT_EQ(f->gameCount, 3);  // two of its own and one that the sync's board names
  std::string path = cache + "/forum/game-101-0.json";
  std::string cached = testReadFile(path);
  EXPECT_NE(cached.find("\"threads\""), std::string::npos);
  // A failed refresh and a 200 without "threads" leave the list, the cache and the log alone.
  for (const char *script : {"{\"path\":\"/wp-json/kvt/v1/launcher/game/101\",\"status\":500}",
                             "{\"path\":\"/wp-json/kvt/v1/launcher/game/101\",\"status\":200,\"body\":{\"error\":\"busy\"}}"}) {
    ASSERT_TRUE(hub.script(script));
    forumGameThreadsFetch(f, 101, 1);
    settle();
    EXPECT_EQ(f->gameState, FORUM_READY);
    EXPECT_EQ(f->gameCount, 3);
    EXPECT_EQ(testReadFile(path), cached);
  }
  EXPECT_FALSE(log.contains("forum: the thread list failed"));
  // Another game shows the cached copy of the first at once when it comes back.
  forumGameThreadsFetch(f, 201, 1);
  settle();
  EXPECT_EQ(f->gameCount, 2);
  ASSERT_TRUE(hub.script("{\"path\":\"/wp-json/kvt/v1/launcher/game/101\",\"drop\":true}"));
  forumGameThreadsFetch(f, 101, 0);
  EXPECT_EQ(f->gameState, FORUM_READY);
  EXPECT_EQ(f->gameCount, 3);
  settle();
  EXPECT_EQ(f->gameCount, 3);
}

TEST_F(ForumHubTest, ReplyAndTopicRoundTrip) {
  forumThreadFetch(f, 1002, 1);
  settle();
  ASSERT_EQ(f->threadState, FORUM_READY);
  EXPECT_EQ(f->postCount, 30);
  EXPECT_EQ(f->pages, 3);
  EXPECT_TRUE(testFileExists(cache + "/forum/thread-1002-1.json"));
  // The same page again while its posts are held: shown at once, fetched again, cache not read.
  ASSERT_TRUE(testWriteText(cache + "/forum/thread-1002-1.json", "{\"messages\":[]}"));
  f->threadState = FORUM_LOADING;
  forumThreadFetch(f, 1002, 1);
  EXPECT_EQ(f->threadState, FORUM_READY);
  EXPECT_EQ(f->postCount, 30);
  EXPECT_NE(f->threadRequest, nullptr);
  settle();

  // The box changed while the reply was on its way: the new text stays.
  f->replyThread = 1002;
  reply = "Hei kaikki";
  forumReplySend(f, 1002, 0, reply.c_str());
  ASSERT_NE(f->replyRequest, nullptr);
  reply = "Hei kaikki, ja vielä";
  settle();
  EXPECT_STREQ(f->replyError, "");
  EXPECT_EQ(reply, "Hei kaikki, ja vielä");
  EXPECT_EQ(f->page, 3);  // the last page was fetched
  EXPECT_EQ(f->postCount, 6);
  EXPECT_STREQ(f->posts[5].content, "Hei kaikki");
  EXPECT_EQ(f->scroll, -1.0f);

  // Unchanged, it is emptied.
  forumReplySend(f, 1002, 0, reply.c_str());
  settle();
  EXPECT_EQ(reply, "");

  // A reply to a thread whose draft is held drops the draft only when it is the text sent.
  f->drafts[0] = {1001, 0, "", "", strdup("luonnos")};
  f->draftCount = 1;
  forumReplySend(f, 1001, 0, "luonnos");
  settle();
  EXPECT_EQ(f->draftCount, 0);

  // A new topic on the launcher board opens once created.
  strcpy(f->topicTitle, "  Uusi aihe ");
  topic = "Sisältö";
  f->topicLauncher = 1;
  f->topicOpen = 1;
  forumTopicSend(f, 1, 0, topic.c_str());
  settle();
  EXPECT_GT(f->threadToOpen, 1004);
  EXPECT_STREQ(f->topicTitle, "");
  EXPECT_EQ(topic, "");
  EXPECT_STREQ(f->topicError, "");

  // 201 with id 0 is a failure named by its status; the form stays.
  TestLogCapture log;
  ASSERT_TRUE(hub.script("{\"path\":\"/wp-json/kvt/v1/launcher/forum/pelit\",\"status\":201,\"body\":{\"id\":0}}"));
  strcpy(f->topicTitle, "Toinen");
  topic = "teksti";
  forumTopicSend(f, 0, 101, topic.c_str());
  settle();
  EXPECT_STREQ(f->topicError, "HTTP 201");
  EXPECT_STREQ(f->topicTitle, "Toinen");
  EXPECT_TRUE(log.contains("forum: the new topic failed with status 201: HTTP 201"));
}

TEST_F(ForumHubTest, BoardsAndFailures) {
  forumBoardsRefresh(f, 0);
  EXPECT_EQ(f->boards[0].state, FORUM_LOADING);  // waiting for the sync
  EXPECT_EQ(f->boards[0].request, nullptr);
  forumBoardsRefresh(f, 1);
  settle();
  EXPECT_EQ(f->boards[0].state, FORUM_READY);
  EXPECT_EQ(f->boards[0].count, 6);  // the hub's "pelit" board
  EXPECT_GE(f->boards[1].count, 1);
  EXPECT_EQ(f->boards[1].generation, 1);
  TestLogCapture log;
  ASSERT_TRUE(hub.script("{\"path\":\"/wp-json/kvt/v1/launcher/thread/\",\"status\":404,\"times\":0}"));
  forumThreadFetch(f, 555, 1);
  settle();
  EXPECT_EQ(f->threadState, FORUM_FAILED);
  EXPECT_STREQ(f->threadError, "Scripted reply.");
  EXPECT_TRUE(log.contains("forum: the thread failed with status 404: Scripted reply."));
  f->replyThread = 555;
  reply = "ei mene";
  forumReplySend(f, 555, 0, reply.c_str());
  settle();
  EXPECT_EQ(reply, "ei mene");
  EXPECT_TRUE(log.contains("forum: the reply failed with status 404"));
}

// Clicks on threads while a thread page loads: the latest waits and opens when the page is in; a
// click on the page that is loading drops the waiting one.
TEST_F(ForumHubTest, ThreadClicksWhileAPageLoadsOpenTheLatest) {
  forumBoardsRefresh(f, 1);
  settle();
  ASSERT_GE(f->boards[0].count + f->boards[1].count, 3);
  ForumThread rows[3];
  for (int i = 0, n = 0; n < 3; i++)
    rows[n++] = i < f->boards[0].count ? f->boards[0].threads[i] : f->boards[1].threads[i - f->boards[0].count];
  const std::string prefix = "/wp-json/kvt/v1/launcher/thread/";
  struct Case {
    int clicks[2];  // rows clicked while row 0 loads
    int shown;      // the row whose page ends up shown
    int skipped;    // a row whose page is never asked for (-1 none)
  };
  const Case cases[] = {
      {{1, 2}, 2, 1},   // the newer click replaces the older
      {{1, 0}, 0, 1},   // a click on the loading page drops the waiting one
      {{2, -1}, 2, -1}, // a lone click waits for the running request
  };
  for (const Case &c : cases) {
    ASSERT_TRUE(hub.clear());
    ASSERT_TRUE(hub.script("{\"path\":\"" + prefix + std::to_string(rows[0].id) + "\",\"delay\":0.4}"));
    f->threadId = 0;
    forumThreadFetch(f, rows[0].id, 1);
    ASSERT_NE(f->threadRequest, nullptr);
    for (int row : c.clicks)
      if (row >= 0) forumThreadFetch(f, rows[row].id, 1);
    settle();
    EXPECT_EQ(f->threadId, rows[c.shown].id) << c.clicks[0] << "," << c.clicks[1];
    EXPECT_EQ(f->threadState, FORUM_READY);
    EXPECT_STREQ(f->title, rows[c.shown].title);
    EXPECT_EQ(f->viewOpen, 1);
    std::string log = hub.log();
    EXPECT_EQ(hub.countRequests(log, prefix + std::to_string(rows[0].id)), 1);
    if (c.skipped >= 0) EXPECT_EQ(hub.countRequests(log, prefix + std::to_string(rows[c.skipped].id)), 0);
  }
}

// A post the hub took shows in the board rows and the game's thread list without a sync.
TEST_F(ForumHubTest, PostsReachTheBoardsAndTheGameListAtOnce) {
  forumBoardsRefresh(f, 1);
  settle();
  const ForumBoard *games = &f->boards[FORUM_BOARD_GAMES], *own = &f->boards[FORUM_BOARD_LAUNCHER];
  int open = 0;
  while (open < games->count && (games->threads[open].locked || games->threads[open].gameId <= 0)) open++;
  ASSERT_LT(open, games->count);
  ForumThread row = games->threads[open];
  forumGameThreadsFetch(f, row.gameId, 1);
  settle();
  auto messagesOf = [](const ForumThread *threads, int count, int id) {
    for (int i = 0; i < count; i++)
      if (threads[i].id == id) return threads[i].messages;
    return -1;
  };
  int before = messagesOf(f->gameThreads, f->gameCount, row.id);
  ASSERT_EQ(before, row.messages);
  int generation = games->generation;

  forumReplySend(f, row.id, 0, "Uusi vastaus");
  settle();
  EXPECT_STREQ(f->replyError, "");
  EXPECT_EQ(messagesOf(games->threads, games->count, row.id), row.messages + 1);
  EXPECT_EQ(messagesOf(f->gameThreads, f->gameCount, row.id), before + 1);
  EXPECT_GT(games->generation, generation);

  int ownCount = own->count;
  strcpy(f->topicTitle, "Palaute heti listaan");
  topic = "Teksti";
  forumTopicSend(f, 1, 0, topic.c_str());
  settle();
  ASSERT_STREQ(f->topicError, "");
  EXPECT_EQ(own->count, ownCount + 1);
  EXPECT_STREQ(own->threads[0].title, "Palaute heti listaan");
}

}  // namespace
