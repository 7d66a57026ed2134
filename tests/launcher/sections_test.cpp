// Sync sections: boards, the own profile, the prefetch list, changed file lists and the table
// of cached file-list times.
#include <gtest/gtest.h>

#include "launcher_support.h"
#include "log_capture.h"
#include "launcher/sync_sections.h"

namespace {

// Feeds small JSON texts straight to the appliers of single sync sections and checks the launcher
// state they leave. TestLauncher owns that state and its parse() turns text into the tree the
// appliers read, so no request or reply envelope is involved. The last two tests meet in the
// cache's "files" folder: syncDetails stores file lists there, and filesCacheEntry takes a list's
// time from there into the sync state's table.
TEST(SyncSections, BoardsWithoutAThreadsArrayAreLeftAlone) {
  // An empty threads array is a valid answer and gives 0 threads, while an object in its place
  // leaves the board as it was. Entries with id 0 are skipped, so ids 1, 0, 2 give 2 threads.
  struct Case {
    const char *boards;
    int pelit, morvi;  // threads taken, -1 untouched
  } cases[] = {
      {"{\"pelit\":{\"threads\":[]}}", 0, -1},
      {"{\"pelit\":{\"threads\":[{\"id\":1},{\"id\":0},{\"id\":2}]},\"morvi\":{\"threads\":[{\"id\":3}]}}", 2, 1},
      {"{\"morvi\":{\"threads\":{}}}", -1, -1},
      {"{\"pelit\":[]}", -1, -1},
      {"[]", -1, -1},
  };
  for (const Case &c : cases) {
    TestLauncher t;
    ForumState *f = &t.l->forum;
    for (ForumBoard &b : f->boards) {
      // Seeds values that no applied board would end up with, so an untouched board can be told
      // from one that was set to empty.
      b.count = 7;
      b.state = FORUM_LOADING;
      b.lastFetchNs = 55;
      snprintf(b.error, sizeof b.error, "old");
    }
    syncBoardsApply(f, t.parse(c.boards));
    const int want[2] = {c.pelit, c.morvi};
    for (int i = 0; i < 2; i++) {
      const ForumBoard &b = f->boards[i];
      EXPECT_EQ(b.count, want[i] < 0 ? 7 : want[i]) << c.boards << " board " << i;
      EXPECT_EQ(b.state, want[i] < 0 ? FORUM_LOADING : FORUM_READY) << c.boards;
      EXPECT_EQ(b.generation, want[i] < 0 ? 0 : 1) << c.boards;
      EXPECT_STREQ(b.error, want[i] < 0 ? "old" : "") << c.boards;
      // The fetch time stays 55 even for boards that took threads: applying a sync section does
      // not set it.
      EXPECT_EQ(b.lastFetchNs, 55u);
    }
  }
  TestLauncher t;
  std::string many = "{\"pelit\":{\"threads\":[";
  for (int i = 1; i <= 250; i++) many += std::string(i > 1 ? "," : "") + "{\"id\":" + std::to_string(i) + "}";
  syncBoardsApply(&t.l->forum, t.parse(many + "]}}"));
  // 250 threads are cut to the first 200, so the last slot holds id 200.
  EXPECT_EQ(t.l->forum.boards[0].count, 200);
  EXPECT_EQ(t.l->forum.boards[0].threads[199].id, 200);
}

TEST(SyncSections, ProfileNeedsALevelAndAUserAndEmptiesAnotherUsersState) {
  TestLauncher t;
  ProfileState *p = &t.l->ownProfile;
  syncProfileApply(p, 42, t.parse("{\"name\":\"No level\"}"), 5);
  EXPECT_EQ(p->state, PROFILE_NONE);
  syncProfileApply(p, 0, t.parse("{\"level\":1}"), 5);
  EXPECT_EQ(p->state, PROFILE_NONE);
  p->userId = 7;
  snprintf(p->error, sizeof p->error, "old");
  snprintf(p->profile.town, sizeof p->profile.town, "Oulu");
  // The folder has to survive the emptying of user 7's state, so it is noted before and compared
  // after.
  std::string folder = p->cacheFolder;
  // A level of null is enough: the member must be present but need not be a number. User 42
  // replaces user 7, so the town left by user 7 must go although this reply names none.
  syncProfileApply(p, 42, t.parse("{\"level\":null,\"name\":\"Demo\"}"), 99);
  EXPECT_EQ(p->userId, 42);
  EXPECT_EQ(p->state, PROFILE_READY);
  EXPECT_STREQ(p->error, "");
  EXPECT_STREQ(p->profile.town, "");
  EXPECT_STREQ(p->profile.name, "Demo");
  EXPECT_EQ(p->lastFetchNs, 99u);
  EXPECT_EQ(folder, p->cacheFolder);
}

// The limit counts entries read, not entries kept. Entries 3 (empty) and 4 (1117 characters) fall
// among the first 600, so 598 remain and the last one kept is p599.
TEST(SyncSections, PrefetchReadsTheFirst600AndDropsUnusableAddresses) {
  TestLauncher t;
  std::string list = "[";
  for (int i = 0; i < 1000; i++) {
    std::string url = "http://127.0.0.1/p" + std::to_string(i) + ".png";
    if (i == 3) url = "";
    if (i == 4) url = "http://127.0.0.1/" + std::string(1100, 'x');
    // The address before the filler has 17 characters, so this one just fits. With 3 and 4
    // dropped, entry 5 lands in slot 3, and 5 % 4 = 1 makes it a preview, kind 2.
    if (i == 5) url = std::string("http://127.0.0.1/") + std::string(1024 - 17, 'y');  // exactly 1024
    const char *show = i % 4 == 0 ? "large" : i % 4 == 1 ? "preview" : i % 4 == 2 ? "avatar" : "other";
    list += std::string(i ? "," : "") + "{\"url\":\"" + url + "\",\"show\":\"" + show + "\"}";
  }
  list += "]";
  syncDownloadsApply(&t.l->sync, t.parse(list));
  ASSERT_EQ(t.l->sync.prefetchCount, 598);
  EXPECT_EQ(t.l->sync.prefetch[0].kind, 1);
  EXPECT_EQ(t.l->sync.prefetch[1].kind, 2);
  EXPECT_EQ(t.l->sync.prefetch[2].kind, 3);
  EXPECT_EQ(strlen(t.l->sync.prefetch[3].url), 1024u);
  EXPECT_EQ(t.l->sync.prefetch[3].kind, 2);
  EXPECT_STREQ(t.l->sync.prefetch[597].url, "http://127.0.0.1/p599.png");
  // Anything but an array empties the list instead of keeping the old one.
  syncDownloadsApply(&t.l->sync, t.parse("{}"));
  EXPECT_EQ(t.l->sync.prefetchCount, 0);
}

TEST(SyncSections, DetailsKeepOnlyListsWithTheWindowsFiles) {
  TestLogCapture log;
  TestLauncher t;
  std::string files = t.cache() + "/files";
  CreateDirectoryA(files.c_str(), nullptr);
  // An older list for game 12 lies in the cache; it must be deleted, not left behind, when the new
  // one is refused.
  testWriteText(files + "/12.json", "{\"old\":1}");
  const char *details =
      "[{\"data\":{\"id\":11,\"changed\":111,\"platforms_files\":1},\"files\":[]},"
      "{\"data\":{\"id\":12,\"changed\":122,\"platforms_files\":0}},"
      "{\"data\":{\"id\":-3,\"platforms_files\":1}},{\"files\":[]},7,"
      "{\"data\":{\"id\":3e9,\"changed\":1,\"platforms_files\":1}}]";
  int generation = t.l->catalog.detailsGeneration;
  // Three of the six elements count: 11, 12 and the id 3e9, which is clamped to 2147483647. The
  // negative id, the object without data and the bare 7 are passed over.
  EXPECT_EQ(syncDetails(t.view(1), t.parse(details)), 3);
  // The generation goes up once for the whole call, not once per game, and stays put below when
  // nothing was taken.
  EXPECT_EQ(t.l->catalog.detailsGeneration, generation + 1);
  EXPECT_EQ(testReadFile(files + "/11.json"), "{\"data\":{\"id\":11,\"changed\":111,\"platforms_files\":1},\"files\":[]}");
  EXPECT_FALSE(testFileExists(files + "/12.json"));
  EXPECT_TRUE(testFileExists(files + "/2147483647.json"));
  EXPECT_TRUE(log.contains("sync: game 12: the file list may lack the Windows files and is not kept"));
  EXPECT_EQ(filesCacheEntry(&t.l->sync, 11)->changed, 111);
  // The time is recorded for game 12 as well, although its file was not kept.
  EXPECT_EQ(filesCacheEntry(&t.l->sync, 12)->changed, 122);
  EXPECT_EQ(syncDetails(t.view(1), t.parse("[{\"data\":{\"id\":0}}]")), 0);
  EXPECT_EQ(t.l->catalog.detailsGeneration, generation + 1);
}

TEST(SyncSections, SummariesComeFromTheCacheOnceAndStopAt500) {
  TestLauncher t;
  std::string files = t.cache() + "/files";
  CreateDirectoryA(files.c_str(), nullptr);
  testWriteText(files + "/5.json", "{\"data\":{\"changed\":1234}}");
  // A file cut off in the middle still gets an entry, with the time 0.
  testWriteText(files + "/6.json", "{\"data\":{\"changed\":");
  FileListSummary *five = filesCacheEntry(&t.l->sync, 5);
  ASSERT_NE(five, nullptr);
  EXPECT_EQ(five->changed, 1234);
  testWriteText(files + "/5.json", "{\"data\":{\"changed\":9}}");
  EXPECT_EQ(filesCacheEntry(&t.l->sync, 5), five);
  EXPECT_EQ(five->changed, 1234);  // read once per run
  EXPECT_EQ(filesCacheEntry(&t.l->sync, 6)->changed, 0);
  // Ids 5 and 6 already hold two entries; this loop fills the others. After that a new id gets
  // null, while a known id is still found.
  for (int id = 100; t.l->sync.summaryCount < SYNC_SUMMARIES_MAX; id++) ASSERT_NE(filesCacheEntry(&t.l->sync, id), nullptr);
  EXPECT_EQ(filesCacheEntry(&t.l->sync, 99999), nullptr);
  EXPECT_EQ(filesCacheEntry(&t.l->sync, 5), five);
}

}  // namespace
