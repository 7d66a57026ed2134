// Preferences: defaults, stored values within range, binding repair and writing back; the
// play history's stored forms and its cap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/state.h"
#include "launcher/history.h"
#include "launcher_support.h"
#include "launcher/prefs.h"

namespace {

// A store of its own in a fresh per-user folder.
struct TestStore {
  // Owned here and closed by the destructor. The section in app belongs to this store and is of no
  // use after that.
  StateStore *store;
  StateSection *app;
  TestStore() {
    std::string dir = testMakeDir("appdata");
    SetEnvironmentVariableA("APPDATA", dir.c_str());
    store = stateOpen(0);
    app = stateApp(store);
  }
  ~TestStore() { stateClose(store); }
};

TEST(Prefs, DefaultsMatchTheTable) {
  Prefs p;
  // Without a section there is nothing stored to read, so every value is its default.
  prefsLoad(&p, nullptr);
  const PrefsValues &v = p.values;
  EXPECT_EQ(v.releaseBinding, 131139);
  EXPECT_EQ(v.shotBinding, 69);
  EXPECT_EQ(v.overlayBinding, 68);
  EXPECT_EQ(v.releaseMiddle, 1);
  EXPECT_EQ(v.parallel, 2);
  EXPECT_EQ(v.streamKbit, 100000);
  EXPECT_EQ(v.slideSeconds, 8);
  EXPECT_EQ(v.paging, 0);
  EXPECT_EQ(v.pageSize, 60);
  EXPECT_EQ(v.gameHeight, 960);
  // Choices are numbered from 0, so five of them end at 4.
  EXPECT_EQ(p.items[6].maximum, 4.0f);  // five aspect choices
  EXPECT_EQ(p.items[6].choiceCount, 5);
  EXPECT_STREQ(p.items[17].label, "Tyhjennä pelihistoria");
  EXPECT_EQ(p.items[17].kind, PREFS_ACTION);
  // Items point into p.values itself, so a Prefs copied to another address would keep pointing at
  // the first one. The check also fixes the field order: item 12 is the value just before
  // pageSize.
  EXPECT_EQ(p.items[12].value + 1, &p.values.pageSize);
  EXPECT_EQ(p.selectedIndex, -1);
  EXPECT_EQ(memcmp(&p.loaded, &p.values, sizeof p.values), 0);
}

TEST(Prefs, StoredValuesAreKeptOnlyWithinRange) {
  struct Case {
    const char *key;
    int stored;
    // A pointer to member lets one loop check a different field in each row.
    int32_t PrefsValues::*field;
    // A value out of range gives the default, not the nearest limit: parallel 9 becomes 2 although
    // 6 is allowed, and stream_kbit 319 becomes 100000 while 320 is kept.
    int want;
  } cases[] = {
      {"prefs.parallel", 9, &PrefsValues::parallel, 2},        {"prefs.parallel", 6, &PrefsValues::parallel, 6},
      {"prefs.parallel", 0, &PrefsValues::parallel, 2},        {"prefs.aspect", 4, &PrefsValues::aspect, 4},
      {"prefs.aspect", 5, &PrefsValues::aspect, 0},            {"prefs.stream_kbit", 319, &PrefsValues::streamKbit, 100000},
      {"prefs.stream_kbit", 320, &PrefsValues::streamKbit, 320}, {"prefs.page_size", 5, &PrefsValues::pageSize, 60},
      {"prefs.page_size", 1000, &PrefsValues::pageSize, 1000}, {"prefs.paging", 2, &PrefsValues::paging, 0},
      {"prefs.paging", 1, &PrefsValues::paging, 1},            {"prefs.game_height", 4321, &PrefsValues::gameHeight, 960},
      {"prefs.mouse_interval", -1, &PrefsValues::mouseInterval, 0},
      {"prefs.release_binding", 16777216, &PrefsValues::releaseBinding, 131139},
  };
  for (const Case &c : cases) {
    TestStore s;
    stateSetInt(s.app, c.key, c.stored);
    Prefs p;
    prefsLoad(&p, s.app);
    EXPECT_EQ(p.values.*c.field, c.want) << c.key << " " << c.stored;
  }
}

TEST(Prefs, BindingsAreMadeDistinct) {
  struct Case {
    // On a clash the release binding wins over the screenshot, and both win over the overlay. A
    // replacement key already in use gives 0, and 0 means unset, so two zeros are no clash.
    int release, shot, overlay;
    int wantShot, wantOverlay;
  } cases[] = {
      {131139, 131139, 68, 69, 68},  // screenshot equal to release becomes F12
      {69, 69, 68, 0, 68},           // ... or nothing when it already was F12
      {131139, 69, 69, 69, 68},      // overlay equal to screenshot becomes F11
      {68, 69, 68, 69, 0},           // ... or nothing when F11 is the release binding
      {131139, 68, 68, 68, 0},       // ... or the screenshot binding
      {131139, 0, 0, 0, 0},          // unset bindings stay unset
      {0, 0, 5, 0, 5},
  };
  for (const Case &c : cases) {
    PrefsValues v = {};
    v.releaseBinding = c.release;
    v.shotBinding = c.shot;
    v.overlayBinding = c.overlay;
    prefsRepairBindings(&v);
    EXPECT_EQ(v.shotBinding, c.wantShot) << c.release << " " << c.shot << " " << c.overlay;
    EXPECT_EQ(v.overlayBinding, c.wantOverlay) << c.release << " " << c.shot << " " << c.overlay;
  }
}

TEST(Prefs, SaveWritesEveryValueItemAndTheStore) {
  TestStore s;
  Prefs p;
  prefsLoad(&p, s.app);
  p.values.parallel = 5;
  p.values.paging = 1;
  p.values.pageSize = 120;
  // This field belongs to an action and not to a setting. It is set here so that the search for
  // "clear" below can show that it is not stored.
  p.values.clearHistory = 1;
  EXPECT_EQ(prefsSave(&p, s.store, s.app), 0);
  // Saving also writes the file, so nothing is left pending and the text can be read back from
  // disk at once.
  EXPECT_EQ(s.store->dirty, 0);
  std::string text = testReadFile(s.store->path);
  for (const char *line : {"prefs.parallel = 5", "prefs.paging = 1", "prefs.page_size = 120",
                           "prefs.release_binding = 131139", "prefs.game_height = 960"})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_EQ(text.find("clear"), std::string::npos);
  EXPECT_EQ(prefsSave(&p, nullptr, s.app), -1);
}

TEST(History, EntriesInBothFormsAndBrokenOnesSkipped) {
  struct Case {
    // The second field changes its meaning with the number of fields: three are id:starts:last,
    // four are id:seconds:last:starts. So 101:3:... is 3 starts, while 101:120:...:3 is 120
    // seconds and 3 starts.
    const char *text;
    bool ok;
    int32_t id, starts;
    // A number that can be read but is out of range is softened for seconds and starts: -5 seconds
    // and 2147483648 starts both become 0. For the id it refuses the whole entry.
    int64_t last, seconds;
  } cases[] = {
      {"101:3:1766000000", true, 101, 3, 1766000000, 0},
      {"101:120:1766000000:3", true, 101, 3, 1766000000, 120},
      {"101:-5:1766000000:3", true, 101, 3, 1766000000, 0},
      {"101:120:1766000000:0", true, 101, 0, 1766000000, 120},
      {"101:120:1766000000:2147483648", true, 101, 0, 1766000000, 120},
      {"101:0:5", true, 101, 0, 5, 0},
      {"0:3:1766000000", false, 0, 0, 0, 0},
      {"2147483648:3:1", false, 0, 0, 0, 0},
      {"-1:3:1", false, 0, 0, 0, 0},
      {"101:3", false, 0, 0, 0, 0},
      {"101:3:", false, 0, 0, 0, 0},
      {"101:3:17x", false, 0, 0, 0, 0},
      {"101:1:2:3:4", false, 0, 0, 0, 0},
      {"101:99999999999999999999:1:3", false, 0, 0, 0, 0},  // does not fit: refused, never saturated
      {"101:1:99999999999999999999", false, 0, 0, 0, 0},
      {"101:1:1:99999999999999999999", false, 0, 0, 0, 0},
      {":1:2", false, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    PlayRecord r = {};
    ASSERT_EQ(historyParseEntry(c.text, &r), c.ok ? 1 : 0) << c.text;
    // After a refusal the record's contents are not relied on.
    if (!c.ok) continue;
    EXPECT_EQ(r.gameId, c.id) << c.text;
    EXPECT_EQ(r.starts, c.starts) << c.text;
    EXPECT_EQ(r.lastStart, c.last) << c.text;
    EXPECT_EQ(r.seconds, c.seconds) << c.text;
  }
}

TEST(History, LoadKeepsAtMost200AndTheClearEmptiesTheStoredList) {
  TestStore s;
  // The two broken entries come first, to show that they take no places: 200 good games are still
  // kept.
  std::vector<std::string> entries = {"bad", "0:1:1"};
  for (int i = 1; i <= 205; i++) entries.push_back(std::to_string(i) + ":60:1766000000:1");
  // Filled only once entries is complete, because a growing vector moves its strings and would
  // leave these pointers dangling.
  std::vector<const char *> texts;
  for (auto &e : entries) texts.push_back(e.c_str());
  stateSetStringList(s.app, "home.plays", texts.data(), (int)texts.size());
  stateSetBool(s.app, "home.carousel_paused", 1);
  // Not zeroed, so homeLoad has to set every field that is checked afterwards.
  HomeState *home = (HomeState *)malloc(sizeof(HomeState));
  homeLoad(home, s.app);
  EXPECT_EQ(home->playCount, 200);
  EXPECT_EQ(home->plays[0].gameId, 1);
  // Loading keeps the stored order and stops at 200, so games 201 to 205 at the end are lost.
  EXPECT_EQ(home->plays[199].gameId, 200);
  EXPECT_EQ(home->carouselPaused, 1);
  EXPECT_EQ(home->homeIndex, -1);
  historyClear(home, s.app);
  EXPECT_EQ(home->playCount, 0);
  EXPECT_EQ(home->generation, 1);
  // Starts at -1, so the 0 has to come from the call.
  int count = -1;
  stateGetStringList(s.app, "home.plays", &count);
  EXPECT_EQ(count, 0);
  homeLoad(home, nullptr);
  EXPECT_EQ(home->playCount, 0);
  free(home);
}

}  // namespace

namespace {

TEST(History, TheClearRequestRunsOnceAndStoresAnEmptyList) {
  TestStore s;
  TestLauncher t;
  t.l->state = s.store;
  t.l->stateApp = s.app;
  const char *one[] = {"101:60:1766000000:2"};
  stateSetStringList(s.app, "home.plays", one, 1);
  homeLoad(&t.l->home, s.app);
  ASSERT_EQ(t.l->home.playCount, 1);
  EXPECT_EQ(launcherHistoryClearRun(t.l), 0);  // nothing asked
  EXPECT_EQ(t.l->home.playCount, 1);
  // The request is a flag that the next run carries out and clears.
  t.l->historyClearRequest = 1;
  EXPECT_EQ(launcherHistoryClearRun(t.l), 1);
  EXPECT_EQ(t.l->home.playCount, 0);
  EXPECT_STREQ(t.l->status, "Pelihistoria tyhjennetty");
  // Emptied by hand, so a second run that still did something would show its message again.
  t.l->status[0] = 0;
  EXPECT_EQ(launcherHistoryClearRun(t.l), 0);  // a second close shows nothing
  EXPECT_STREQ(t.l->status, "");
  EXPECT_EQ(t.l->home.generation, 1);
  int count = -1;
  stateGetStringList(s.app, "home.plays", &count);
  EXPECT_EQ(count, 0);
  // The store belongs to TestStore; the launcher only borrowed it and lets go before both are torn
  // down.
  t.l->state = nullptr;
  t.l->stateApp = nullptr;
}

}  // namespace

namespace {

TEST(History, StartsMoveTheGameFirstAndTheStoredListFollows) {
  TestStore s;
  HomeState *home = (HomeState *)calloc(1, sizeof(HomeState));
  const char *old[] = {"7:3:1766000000"};  // the three-field form: 3 starts, no seconds
  stateSetStringList(s.app, "home.plays", old, 1);
  homeLoad(home, s.app);
  historyRecordStart(home, s.app, 5, 1767000000);
  // A second start of the same game updates its entry: the count goes to 2 and the time moves on,
  // with no new row.
  historyRecordStart(home, s.app, 5, 1767000100);
  ASSERT_EQ(home->playCount, 2);
  EXPECT_EQ(home->plays[0].gameId, 5);
  EXPECT_EQ(home->plays[0].starts, 2);
  EXPECT_EQ(home->plays[0].lastStart, 1767000100);
  historyRecordStart(home, s.app, 7, 1767000200);
  EXPECT_EQ(home->plays[0].gameId, 7);
  // The 3 stored starts carry over, so this one is the fourth, and game 7 moves ahead of game 5.
  EXPECT_EQ(home->plays[0].starts, 4);
  EXPECT_EQ(home->plays[1].gameId, 5);
  EXPECT_EQ(historyAddPlayed(home, s.app, 7, 999999999ull), 0) << "under a second adds nothing";
  int generation = home->generation;
  // 90.5 seconds count as 90, since only whole seconds are added.
  EXPECT_EQ(historyAddPlayed(home, s.app, 7, 90500000000ull), 1);
  EXPECT_EQ(home->plays[0].seconds, 90);
  // The generation rises with each change to the list, so a reader that remembers it can tell that
  // its view is old.
  EXPECT_GT(home->generation, generation);
  int count = 0;
  char **items = stateGetStringList(s.app, "home.plays", &count);
  ASSERT_EQ(count, 2);
  // The entry came in with three fields and is written back with four, so the stored list moves to
  // the longer form as games are played.
  EXPECT_STREQ(items[0], "7:90:1767000200:4");
  EXPECT_STREQ(items[1], "5:0:1767000100:2");
  free(home);
}

TEST(History, The201stGameDropsTheLeastRecent) {
  HomeState *home = (HomeState *)calloc(1, sizeof(HomeState));
  // Without a section the history lives in memory only. Each new game goes to the front, so start
  // number 201 pushes game 1 off the end.
  for (int g = 1; g <= HISTORY_MAX + 1; g++) historyRecordStart(home, nullptr, g, 1767000000 + g);
  EXPECT_EQ(home->playCount, HISTORY_MAX);
  EXPECT_EQ(home->plays[0].gameId, HISTORY_MAX + 1);
  EXPECT_EQ(home->plays[HISTORY_MAX - 1].gameId, 2) << "game 1 was started first and dropped";
  free(home);
}

}  // namespace
