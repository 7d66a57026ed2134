/*
 * Checks the settings store from outside: tests change values through its typed setters, save, and
 * compare the file's text byte for byte or reopen the store to see what survived. Each test first
 * makes an AppData, which redirects the store's folder and installs a hand-driven clock, so it has
 * to exist before stateOpen. Several tests plant a file before opening to control what is loaded.
 * Some also read or set the store's own fields, such as dirty, stamp and nextStamp, where the
 * getters would not show the effect.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <locale.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>
#include <string>

#include "app/state.h"
#include "testkit.h"

namespace {

// Time in nanoseconds as the store sees it. It moves only when a test moves it, so interval limits
// can be hit to the exact nanosecond without sleeping.
uint64_t g_clock;
uint64_t fakeNow(void) { return g_clock; }

// Points APPDATA at a fresh folder (Windows form) for one test; restores it afterwards.
struct AppData {
  // An APPDATA that was not set is remembered as an empty text. dir keeps the forward slashes of
  // the given folder, while the environment gets backslashes.
  std::string saved, dir;
  explicit AppData(const std::string &folder) {
    const char *old = getenv("APPDATA");
    saved = old ? old : "";
    dir = folder;
    std::string win = folder;
    for (char &c : win)
      if (c == '/') c = '\\';
    // The C runtime keeps its own copy of the environment for getenv, which
    // SetEnvironmentVariableA does not update, so both are written here and again in the
    // destructor.
    _putenv(("APPDATA=" + win).c_str());
    SetEnvironmentVariableA("APPDATA", win.c_str());
    g_clock = 1000;
    stateClockSet(fakeNow);
  }
  ~AppData() {
    _putenv(("APPDATA=" + saved).c_str());
    SetEnvironmentVariableA("APPDATA", saved.c_str());
    stateClockSet(nullptr);
  }
  std::string file() const { return dir + "/test_state.exe/state.toml"; }
};

}  // namespace

TEST(StateStore, SavesTheExactFileText) {
  AppData env(testMakeDir("state"));
  // The argument is the largest number of documents kept; 0 selects the default, which the test
  // with 70 documents below shows to be 64.
  StateStore *st = stateOpen(0);
  ASSERT_NE(st, nullptr);
  StateSection *app = stateApp(st);
  EXPECT_TRUE(stateSetInt(app, "prefs.paging", 1));
  ASSERT_EQ(stateSave(st), 0);
  EXPECT_EQ(testReadFile(env.file()), "prefs.paging = 1\n");

  const char *plays[] = {"615;2;1700000000;30", "7;1;1700000100;5"};
  stateSetBool(app, "home.carousel_paused", 1);
  // The file gets four decimals, so 0.123456 is written as 0.1235, while the open store still
  // returns the full value.
  stateSetFloat(app, "ui.scale", 0.123456f);
  stateSetString(app, "name", "a \"b\"\t\\");
  stateSetStringList(app, "home.plays", plays, 2);
  // A null list with a count of 0 stores an empty list, which is not the same as a missing key:
  // after the reopen it reads back as a non-null pointer with n = 0.
  stateSetStringList(app, "empty", nullptr, 0);
  // The trailing slash is cut off before the path is stored, as the saved path line shows.
  StateSection *doc = stateDocument(st, "C:/docs/a.txt/");
  ASSERT_NE(doc, nullptr);
  stateSetInt(doc, "caret", 12);
  ASSERT_EQ(stateSave(st), 0);
  EXPECT_EQ(testReadFile(env.file()),
            "prefs.paging = 1\n"
            "home.carousel_paused = true\n"
            "ui.scale = 0.1235\n"
            "name = \"a \\\"b\\\"\\t\\\\\"\n"
            "home.plays = [\n\t\"615;2;1700000000;30\",\n\t\"7;1;1700000100;5\",\n]\n"
            "empty = []\n"
            "\n[[document]]\npath = \"C:/docs/a.txt\"\nstamp = 0\ncaret = 12\n");
  // A getter does not turn a float into text; a value of another type gives the caller's default.
  EXPECT_STREQ(stateGetString(app, "ui.scale", "x"), "x");
  EXPECT_FLOAT_EQ(stateGetFloat(app, "ui.scale", 0), 0.123456f);  // memory keeps the full value
  stateClose(st);

  // The second open reads everything back from the file, and loading must not count as a change,
  // so dirty starts at 0.
  st = stateOpen(0);
  app = stateApp(st);
  EXPECT_EQ(st->dirty, 0);
  EXPECT_EQ(stateGetInt(app, "prefs.paging", 0), 1);
  EXPECT_STREQ(stateGetString(app, "name", ""), "a \"b\"\t\\");
  int n = -1;
  char **list = stateGetStringList(app, "home.plays", &n);
  ASSERT_EQ(n, 2);
  EXPECT_STREQ(list[1], plays[1]);
  list = stateGetStringList(app, "empty", &n);
  EXPECT_NE(list, nullptr);
  EXPECT_EQ(n, 0);
  ASSERT_EQ(st->docCount, 1);
  EXPECT_EQ(stateGetInt(st->docs[0], "caret", 0), 12);
  stateClose(st);
}

// -1 is passed as the default, so -1 in the table means the getter refused the stored type.
// Integers convert to bool (5 gives 1) and to float, and a bool reads as an integer. A float does
// not read as an integer, and the string "7" is not parsed as a number.
TEST(StateStore, GettersByType) {
  AppData env(testMakeDir("state"));
  StateStore *st = stateOpen(0);
  StateSection *app = stateApp(st);
  stateSetBool(app, "b", 1);
  stateSetFloat(app, "f", 2.5f);
  stateSetInt(app, "i", 5);
  stateSetString(app, "s", "7");
  struct Case {
    const char *key;
    int asInt, asBool;
    float asFloat;
  } cases[] = {
      {"b", 1, 1, -1.0f},  {"f", -1, -1, 2.5f}, {"i", 5, 1, 5.0f},
      {"s", -1, -1, -1.0f}, {"missing", -1, -1, -1.0f},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(stateGetInt(app, c.key, -1), c.asInt) << c.key;
    EXPECT_EQ(stateGetBool(app, c.key, -1), c.asBool) << c.key;
    EXPECT_FLOAT_EQ(stateGetFloat(app, c.key, -1.0f), c.asFloat) << c.key;
  }
  EXPECT_EQ(stateGetInt(nullptr, "i", 9), 9);
  stateSetInt(app, "i", 0);
  EXPECT_EQ(stateGetBool(app, "i", -1), 0);
  stateRemove(app, "i");
  EXPECT_EQ(stateGetInt(app, "i", 3), 3);
  stateClose(st);
}

TEST(StateStore, DirtyAndAutosaveTiming) {
  AppData env(testMakeDir("state"));
  const uint64_t second = 1000000000ull;
  StateStore *st = stateOpen(0);
  StateSection *app = stateApp(st);
  EXPECT_EQ(st->dirty, 0);
  EXPECT_NE(stateSetInt(app, "k", 3), 0);
  EXPECT_EQ(st->dirty, 1);
  // Cleared by hand so that the next setter alone decides whether the store becomes dirty again.
  st->dirty = 0;
  EXPECT_EQ(stateSetInt(app, "k", 3), 0);  // the same value changes nothing
  EXPECT_EQ(st->dirty, 0);
  EXPECT_NE(stateSetString(app, "k", "3"), 0);  // another type is a change
  EXPECT_EQ(stateSetStringList(app, "l", nullptr, 0), 1);
  EXPECT_EQ(stateSetStringList(app, "l", nullptr, 0), 0);

  // Opened at 1000 ns: nothing is written before a second has passed.
  g_clock = 1000 + second - 1;
  // The return value is 0 both when nothing is due and after a successful write, so the file's
  // existence is what tells the two apart.
  EXPECT_EQ(stateAutosave(st, second), 0);
  EXPECT_FALSE(testFileExists(env.file()));
  // The limit is inclusive: exactly one second after the open at 1000 ns the save is due.
  g_clock = 1000 + second;
  EXPECT_EQ(stateAutosave(st, second), 0);
  EXPECT_TRUE(testFileExists(env.file()));
  EXPECT_EQ(st->dirty, 0);
  EXPECT_EQ(st->saveTime, 1000 + second);
  // A change right after the save waits for the next interval; a clean store is never written.
  stateSetInt(app, "k", 4);
  // Half an interval after the save the change stays pending; the second half brings the distance
  // from saveTime to exactly one second and it is written.
  g_clock += second / 2;
  stateAutosave(st, second);
  EXPECT_EQ(st->dirty, 1);
  g_clock += second / 2;
  stateAutosave(st, second);
  EXPECT_EQ(st->dirty, 0);
  // The file is altered behind the store's back, so this text surviving ten more intervals proves
  // that no write took place.
  testWriteText(env.file(), "changed outside\n");
  g_clock += 10 * second;
  stateAutosave(st, second);
  EXPECT_EQ(testReadFile(env.file()), "changed outside\n");
  stateClose(st);
}

TEST(StateStore, KeepsTheNewest64DocumentsWithoutBecomingDirty) {
  AppData env(testMakeDir("state"));
  std::string text = "top = 1\n";
  for (int i = 0; i < 70; i++) {
    // 37 and 70 share no factor, so each stamp appears exactly once: 0, 37, 4, 41 and so on.
    int stamp = (i * 37) % 70;  // stamps 0..69 in a mixed order
    text += "\n[[document]]\npath = \"/d/" + std::to_string(stamp) + "\"\nstamp = " + std::to_string(stamp) +
            "\nv = " + std::to_string(stamp) + "\n";
  }
  text += "\n[[document]]\nstamp = 500\nv = 1\n";  // no path: dropped with its keys
  text += "\n[other]\nlost = 1\n";
  std::string folder = env.dir + "/test_state.exe";
  CreateDirectoryA(folder.c_str(), nullptr);
  testWriteText(env.file(), text);
  StateStore *st = stateOpen(0);
  ASSERT_NE(st, nullptr);
  EXPECT_EQ(st->dirty, 0);
  // Of the stamps 0 to 69 the six lowest are dropped, leaving 6 to 69. Path and v both repeat the
  // stamp, which shows that each document kept its own keys.
  ASSERT_EQ(st->docCount, 64);
  for (int i = 0; i < st->docCount; i++) {
    EXPECT_GE(st->docs[i]->stamp, 6);
    EXPECT_EQ(stateGetInt(st->docs[i], "v", -1), st->docs[i]->stamp);
    EXPECT_EQ(std::string(st->docs[i]->path), "/d/" + std::to_string(st->docs[i]->stamp));
  }
  // One more than the highest kept stamp, 69; the 500 of the entry without a path does not count.
  EXPECT_EQ(st->nextStamp, 70);
  EXPECT_EQ(stateGetInt(stateApp(st), "lost", -1), -1);
  // Reopening a document makes it the newest; a new one pushes out the oldest.
  StateSection *d6 = st->docs[0]->stamp == 6 ? st->docs[0] : nullptr;
  for (int i = 0; i < st->docCount && !d6; i++)
    if (st->docs[i]->stamp == 6) d6 = st->docs[i];
  ASSERT_NE(d6, nullptr);
  // An already known path returns the same section, now stamped 70, so 7 becomes the oldest and is
  // the one pushed out by "/d/new".
  EXPECT_EQ(stateDocument(st, "/d/6"), d6);
  EXPECT_EQ(d6->stamp, 70);
  EXPECT_EQ(st->dirty, 1);
  StateSection *fresh = stateDocument(st, "/d/new");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(st->docCount, 64);
  for (int i = 0; i < st->docCount; i++) EXPECT_NE(st->docs[i]->stamp, 7);
  ASSERT_EQ(stateSave(st), 0);
  std::string saved = testReadFile(env.file());
  EXPECT_EQ(saved.find("lost"), std::string::npos);
  EXPECT_LT(saved.find(R"(path = "/d/8")"), saved.find(R"(path = "/d/6")"));  // oldest stamp first
  EXPECT_LT(saved.find(R"(path = "/d/6")"), saved.find(R"(path = "/d/new")"));
  stateClose(st);
}

TEST(StateStore, StampsAtTheTopOfTheRangeNeverWrap) {
  // Each file holds three documents; the fourth opened must be the newest and stay, and the oldest
  // of the file must be the one trimmed.
  struct Case { const char *oldest, *middle, *newest; };
  const Case cases[] = {
      {"5", "2147483646", "2147483647"},
      {"2147483645", "2147483646", "2147483647"},
      {"-3", "7", "9999999999"},  // beyond int32: still the newest
      {"1", "2", "2147483646"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.newest);
    AppData env(testMakeDir("state"));
    CreateDirectoryA((env.dir + "/test_state.exe").c_str(), nullptr);
    std::string text;
    // The newest comes first in the file, so trimming by file position instead of by stamp would
    // drop the wrong document.
    const char *stamps[3] = {c.newest, c.oldest, c.middle};  // file order differs from stamp order
    const char *paths[3] = {"/newest", "/oldest", "/middle"};
    for (int i = 0; i < 3; i++)
      text += std::string("[[document]]\npath = \"") + paths[i] + "\"\nstamp = " + stamps[i] + "\n";
    testWriteText(env.file(), text);
    StateStore *st = stateOpen(3);
    ASSERT_EQ(st->docCount, 3);
    StateSection *fresh = stateDocument(st, "/fresh");
    ASSERT_NE(fresh, nullptr);
    ASSERT_EQ(st->docCount, 3);
    std::string kept;
    for (int i = 0; i < st->docCount; i++) {
      // Holds for the -3 case too, so loaded stamps are brought into the positive range while
      // their order is kept.
      EXPECT_GT(st->docs[i]->stamp, 0);
      EXPECT_LE(st->docs[i]->stamp, fresh->stamp);
      kept += std::string(st->docs[i]->path) + " ";
    }
    EXPECT_EQ(kept.find("/oldest"), std::string::npos) << kept;
    EXPECT_NE(kept.find("/middle"), std::string::npos) << kept;
    EXPECT_NE(kept.find("/newest"), std::string::npos) << kept;
    EXPECT_EQ(stateDocument(st, "/fresh"), fresh);
    ASSERT_EQ(stateSave(st), 0);
    stateClose(st);
    // The saved order survives a reopen: the middle one is now the oldest.
    st = stateOpen(3);
    ASSERT_NE(stateDocument(st, "/another"), nullptr);
    kept.clear();
    for (int i = 0; i < st->docCount; i++) kept += std::string(st->docs[i]->path) + " ";
    // /middle was the oldest of the three saved and made room for /another; the rest stand in
    // stamp order.
    EXPECT_EQ(kept, "/newest /fresh /another ") << kept;
    stateClose(st);
  }
  // A store that reaches the last stamp by use renumbers instead of wrapping.
  AppData env(testMakeDir("state"));
  StateStore *st = stateOpen(2);
  ASSERT_NE(stateDocument(st, "/a"), nullptr);
  // Forces the counter to 2147483646, so opening two more documents reaches the top of the int32
  // range. With a limit of 2, /a has to go; a wrapped, negative stamp would make /c look older
  // than /b.
  st->nextStamp = INT32_MAX - 1;
  StateSection *b = stateDocument(st, "/b");
  StateSection *c = stateDocument(st, "/c");  // the stamp after INT32_MAX - 1
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(st->docCount, 2);
  EXPECT_TRUE((st->docs[0] == b && st->docs[1] == c) || (st->docs[0] == c && st->docs[1] == b));
  EXPECT_GT(b->stamp, 0);
  EXPECT_LT(b->stamp, c->stamp);
  stateClose(st);
}

TEST(StateStore, NonFiniteFloatsAreRefused) {
  AppData env(testMakeDir("state"));
  StateStore *st = stateOpen(0);
  StateSection *app = stateApp(st);
  ASSERT_EQ(stateSetFloat(app, "f", 1.5f), 1);
  const float bad[] = {NAN, INFINITY, -INFINITY};
  for (float v : bad) {
    EXPECT_EQ(stateSetFloat(app, "f", v), 0);
    // The key g never held a value, so a refused set must not create it either; the read below
    // gives the default.
    EXPECT_EQ(stateSetFloat(app, "g", v), 0);
  }
  EXPECT_FLOAT_EQ(stateGetFloat(app, "f", -1.0f), 1.5f);
  EXPECT_FLOAT_EQ(stateGetFloat(app, "g", -1.0f), -1.0f);
  stateClose(st);
  // Non-finite text written by hand reads as the default.
  testWriteText(env.file(), "x = nan\ny = inf\nz = -inf\nw = 1e999\nok = 2.5\n");
  st = stateOpen(0);
  const char *keys[] = {"x", "y", "z", "w"};
  // 1e999 is too large for a float or a double and becomes infinity when parsed, so it is treated
  // like the written inf.
  for (const char *k : keys) EXPECT_FLOAT_EQ(stateGetFloat(stateApp(st), k, 7.0f), 7.0f) << k;
  EXPECT_FLOAT_EQ(stateGetFloat(stateApp(st), "ok", 7.0f), 2.5f);
  stateClose(st);
}

TEST(StateStore, ByteOrderMarkIsSkipped) {
  AppData env(testMakeDir("state"));
  CreateDirectoryA((env.dir + "/test_state.exe").c_str(), nullptr);
  // The literal is split after \xBF because the f of "first" is a hex digit and would be taken
  // into the escape. If the mark were not skipped it would become part of the first key, and the
  // lookup would give -1.
  testWriteText(env.file(), "\xEF\xBB\xBF" "first = 5\n[[document]]\npath = \"/d\"\nstamp = 3\n");
  StateStore *st = stateOpen(0);
  EXPECT_EQ(stateGetInt(stateApp(st), "first", -1), 5);
  ASSERT_EQ(st->docCount, 1);
  EXPECT_EQ(st->docs[0]->stamp, 3);
  stateClose(st);
}

TEST(StateStore, CreatesItsFolderThroughBackslashes) {
  // Several levels of the folder are missing and APPDATA holds them with backslashes, so the store
  // has to split the path at those to create each one.
  AppData env(testMakeDir("state") + "/not/yet/there");
  StateStore *st = stateOpen(0);
  stateSetInt(stateApp(st), "k", 1);
  ASSERT_EQ(stateSave(st), 0);
  EXPECT_EQ(testReadFile(env.file()), "k = 1\n");
  stateClose(st);
}

TEST(StateStore, FailedSaveKeepsTheStoreDirty) {
  AppData env(testMakeDir("state"));
  StateStore *st = stateOpen(0);
  stateSetInt(stateApp(st), "k", 1);
  ASSERT_EQ(stateSave(st), 0);
  stateSetInt(stateApp(st), "k", 2);
  // Sharing only reads makes Windows refuse writing, replacing or deleting the file while this
  // handle is open, which forces the save to fail. The old contents must survive that.
  HANDLE h = CreateFileA(env.file().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(stateSave(st), -1);
  CloseHandle(h);
  EXPECT_EQ(st->dirty, 1);
  EXPECT_EQ(testReadFile(env.file()), "k = 1\n");
  g_clock += 2000000000ull;
  // The handle is closed by now and the store is still dirty, so the autosave tries again and
  // succeeds without a new change.
  EXPECT_EQ(stateAutosave(st, 1000000000ull), 0);
  EXPECT_EQ(testReadFile(env.file()), "k = 2\n");
  stateClose(st);
}

TEST(StateStore, FloatsInTheCLocale) {
  AppData env(testMakeDir("state"));
  const char *old = setlocale(LC_NUMERIC, nullptr);
  // Copied, because a later setlocale call may overwrite the text the returned pointer refers to.
  std::string saved = old ? old : "C";
  if (!setlocale(LC_NUMERIC, "German_Germany.1252")) GTEST_SKIP() << "no locale with a decimal comma";
  StateStore *st = stateOpen(0);
  stateSetFloat(stateApp(st), "ui.scale", 1.25f);
  const StateItem *it = &st->app.items[0];
  // Under a decimal comma a plain printf would give "1,25". The results are gathered first and
  // checked after the locale is restored.
  std::string text = it->value ? it->value : "";
  int saveResult = stateSave(st);
  stateClose(st);
  st = stateOpen(0);
  float back = stateGetFloat(stateApp(st), "ui.scale", -1.0f);
  stateClose(st);
  setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_EQ(text, "1.25");
  EXPECT_EQ(saveResult, 0);
  EXPECT_EQ(testReadFile(env.file()), "ui.scale = 1.2500\n");
  EXPECT_FLOAT_EQ(back, 1.25f);
}

TEST(StateStore, FolderTooLongIsNotUsedShortened) {
  // 470 extra characters make the path longer than the store accepts. It still opens, but with an
  // empty path, so values work in memory and saving fails instead of writing to a cut-off,
  // different folder.
  AppData env(testMakeDir("state") + "/" + std::string(470, 'a'));
  StateStore *st = stateOpen(0);
  ASSERT_NE(st, nullptr);
  EXPECT_STREQ(st->path, "");
  stateSetInt(stateApp(st), "k", 1);
  EXPECT_EQ(stateSave(st), -1);
  EXPECT_EQ(st->dirty, 1);
  stateClose(st);
}

TEST(StateStore, DocumentPaths) {
  AppData env(testMakeDir("state"));
  StateStore *st = stateOpen(2);
  char cwd[512];
  GetCurrentDirectoryA(sizeof cwd, cwd);
  struct Case {
    const char *path;
    std::string stored;
  } cases[] = {
      {"/abs/doc.txt//", "/abs/doc.txt"},
      {"C:/games/readme.txt", "C:/games/readme.txt"},
      {"notes.txt", std::string(cwd) + "/notes.txt"},
  };
  for (const Case &c : cases) {
    StateSection *sec = stateDocument(st, c.path);
    ASSERT_NE(sec, nullptr) << c.path;
    EXPECT_EQ(std::string(sec->path), c.stored) << c.path;
  }
  EXPECT_EQ(st->docCount, 2);  // the oldest went past the maximum of 2
  EXPECT_EQ(stateDocument(st, ""), nullptr);
  // The limit of 2 dropped "/abs/doc.txt", so index 1 holds notes.txt, the last one opened.
  StateSection *newest = st->docs[1];
  st->dirty = 0;
  EXPECT_EQ(stateDocument(st, newest->path), newest);
  EXPECT_EQ(st->dirty, 0);  // already the newest: unchanged
  stateClose(st);
}
