/*
 * Checks how unsent forum text survives: draftKeep moves the reply box into an array of kept
 * drafts, draftsSave writes topic, box and array to a file named after the user, and draftsLoad
 * and draftsRead bring them back. draftsPump joins these steps, saving on a timer and swapping
 * files when the user changes. The tests share a ForumState whose text boxes are plain strings, so
 * typing is an assignment to reply or topic. The file is a header, the owner's id and records that
 * give byte lengths before their text.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>

#include "launcher/drafts.h"
#include "launcher/forum_data.h"
#include "testkit.h"

namespace {

// Text-area stand-ins: a model is a std::string.
char *modelGet(void *model, size_t *length) {
  // The result is a new malloc block that no longer depends on the string, and the length leaves
  // out the terminating zero.
  std::string *s = (std::string *)model;
  *length = s->size();
  char *out = (char *)malloc(s->size() + 1);
  memcpy(out, s->c_str(), s->size() + 1);
  return out;
}
void modelSet(void *model, const char *text) { *(std::string *)model = text; }

// A zeroed state with its two text boxes attached. The state points at reply and topic, and the
// destructor's body runs before members are destroyed, so forumRelease still finds both strings
// alive.
struct Forum {
  ForumState *f = (ForumState *)calloc(1, sizeof(ForumState));
  std::string reply, topic;
  Forum() {
    f->text.get = modelGet;
    f->text.set = modelSet;
    f->replyModel = &reply;
    f->topicModel = &topic;
  }
  ~Forum() {
    forumRelease(f);
    free(f);
  }
};

// Builds one record: the kind, its numbers, LF, then the strings joined without separators. With
// 'R', "3 0 1 2 5" and "ATtabcde" it is thread 3, no quoted post, a 1-byte author A, a 2-byte
// title Tt and a 5-byte text abcde.
std::string record(char kind, const std::string &numbers, const std::string &bytes, bool lf = true) {
  return std::string(1, kind) + " " + numbers + "\n" + bytes + (lf ? "\n" : "");
}

TEST(Drafts, KeepMovesOnlyRealTextAndEmptiesTheBox) {
  Forum t;
  t.f->replyThread = 7;
  t.f->replyTo = 3;
  strcpy(t.f->replyAuthor, "Aino");
  t.f->threadId = 7;
  strcpy(t.f->title, "Pelin ääni");
  // White space alone is not worth a draft, yet the box and its thread are still cleared.
  t.reply = " \n\t ";
  draftKeep(t.f);
  EXPECT_EQ(t.f->draftCount, 0);
  EXPECT_EQ(t.reply, "");
  EXPECT_EQ(t.f->replyThread, 0);
  // Seventeen drafts meet sixteen slots: thread 1 drops out and the others move down, so drafts[i]
  // ends up with thread i + 2 and index 5 is thread 7.
  for (int i = 1; i <= 17; i++) {
    t.f->replyThread = i;
    t.reply = "text " + std::to_string(i);
    draftKeep(t.f);
  }
  ASSERT_EQ(t.f->draftCount, 16);
  EXPECT_EQ(t.f->drafts[0].threadId, 2);  // the oldest went
  EXPECT_STREQ(t.f->drafts[15].text, "text 17");
  EXPECT_STREQ(t.f->drafts[5].title, "Pelin ääni");  // thread 7 was the page shown
  EXPECT_STREQ(t.f->drafts[4].title, "");
}

TEST(Drafts, SaveAndLoadRoundTrip) {
  std::string config = testMakeDir("config");
  Forum a;
  draftsLoad(a.f, 42, config.c_str(), 0);
  std::string path = config + "/kvt-morvi/drafts-42";
  EXPECT_STREQ(a.f->draftsPath, path.c_str());
  draftsSave(a.f);
  EXPECT_FALSE(testFileExists(path));  // nothing to keep: no file
  strcpy(a.f->topicTitle, "Uusi aihe");
  a.f->topicLauncher = 1;
  a.topic = "rivi 1\nrivi 2 ä";
  a.f->replyThread = 9;
  a.f->replyTo = 4;
  strcpy(a.f->replyAuthor, "Olli");
  a.reply = "vastaus\nkahdella rivillä\n";
  a.f->threadId = 9;
  strcpy(a.f->title, "Ketju");
  // The text is strdup memory because a draft's text is released with free.
  a.f->drafts[0] = {12, 0, "", "Toinen", strdup("pidetty")};
  a.f->draftCount = 1;
  draftsSave(a.f);
  std::string text = testReadFile(path);
  // Lengths count UTF-8 bytes: the topic text has 15 characters but 16 bytes, since ä takes two.
  // The -1 stands for the launcher board in place of a game id. The reply box is written before
  // the kept drafts.
  std::string expect = "VQDRAFT1\n42\n" + record('T', "-1 9 16", "Uusi aiherivi 1\nrivi 2 ä") +
                       record('R', "9 4 4 5 26", "OlliKetjuvastaus\nkahdella rivillä\n") +
                       record('R', "12 0 0 6 7", "Toinenpidetty");
  EXPECT_EQ(text, expect);
  EXPECT_FALSE(testFileExists(path + ".tmp"));

  Forum b;
  draftsLoad(b.f, 42, config.c_str(), 0);
  EXPECT_STREQ(b.f->topicTitle, "Uusi aihe");
  EXPECT_EQ(b.f->topicLauncher, 1);
  EXPECT_STREQ(b.f->topicBody, "rivi 1\nrivi 2 ä");
  EXPECT_EQ(b.f->topicChars, 15);
  ASSERT_EQ(b.f->draftCount, 2);
  EXPECT_EQ(b.f->drafts[0].threadId, 9);
  EXPECT_STREQ(b.f->drafts[0].text, "vastaus\nkahdella rivillä\n");
  EXPECT_STREQ(b.f->drafts[0].author, "Olli");
  EXPECT_STREQ(b.f->drafts[1].text, "pidetty");
  // Unchanged state is not written again; a changed one is, and an emptied one deletes the file.
  ASSERT_TRUE(testWriteText(path, "marker"));
  // draftsText holds the content last read or written, and draftsSave compares with that and not
  // with the disk. Making it equal to the expected text means a needless write would show by
  // replacing "marker".
  b.f->draftsText = (char *)realloc(b.f->draftsText, expect.size() + 1);
  memcpy(b.f->draftsText, expect.c_str(), expect.size() + 1);
  b.f->draftsLength = expect.size();
  b.topic = "rivi 1\nrivi 2 ä";
  b.f->topicLauncher = 1;
  // The reply box draft was read as a kept draft, so the file comes out the same.
  draftsSave(b.f);
  EXPECT_EQ(testReadFile(path), "marker");
  b.f->topicTitle[0] = 0;
  b.topic.clear();
  free(b.f->topicBody);
  b.f->topicBody = nullptr;
  // The texts are freed here because setting draftCount to 0 drops the last record of them.
  for (int i = 0; i < b.f->draftCount; i++) free(b.f->drafts[i].text);
  b.f->draftCount = 0;
  draftsSave(b.f);
  EXPECT_FALSE(testFileExists(path));
}

// Hostile and old files: nothing is read past the end and the good records before a bad one stay.
TEST(Drafts, HostileFilesKeepTheGoodRecords) {
  const std::string head = "VQDRAFT1\n5\n";
  const std::string good = record('R', "3 0 1 2 5", "ATtabcde");
  // Without an LF after the text, "abc" runs straight into the next "R", so the reader has to find
  // the next record by the lengths alone.
  const std::string old = record('R', "4 0 0 0 3", "abc", false) + record('R', "6 0 0 0 2", "xy", false);
  struct Case {
    const char *what;
    std::string text;
    int owner;
    int drafts;      // kept reply drafts
    bool remembered; // header and owner matched
  };
  // A record that is well formed but unusable, such as thread 0 or a 64-byte author, is stepped
  // over and the good one behind it is read. A line that is too long or of unknown kind ends the
  // reading, so the good record after it is lost. In the summing case the lengths add up to
  // 8589934592, which is 0 in 32 bits and would seem to fit.
  const Case cases[] = {
      {"good", head + good, 5, 1, true},
      {"other owner", head + good, 6, 0, false},
      {"bad header", "VQDRAFT2\n5\n" + good, 5, 0, false},
      {"length 2^32-1", head + good + "R 8 0 0 0 4294967295\nabc\n", 5, 1, true},
      {"lengths summing past 2^32", head + good + "R 8 0 4294967295 4294967295 2\nab\n", 5, 1, true},
      {"huge 64-bit length", head + good + "R 8 0 0 0 18446744073709551615\nabc\n", 5, 1, true},
      {"negative length", head + good + "R 8 0 0 0 -3\nabc\n", 5, 1, true},
      {"topic past the end", head + good + "T 1 4294967295 1\nx\n" + good, 5, 1, true},
      {"cut mid-record", head + good + record('R', "8 0 0 0 10", "abc", false), 5, 1, true},
      {"records without LF", head + old, 5, 2, true},
      {"line without LF", head + good + "R 8 0 0 0 1", 5, 1, true},
      {"line too long", head + std::string(170, 'R') + "\n" + good, 5, 0, true},
      {"unknown line", head + "X 1\n" + good, 5, 0, true},
      {"same thread twice", head + good + record('R', "3 0 0 0 1", "z"), 5, 1, true},
      {"zero thread", head + record('R', "0 0 0 0 1", "z") + good, 5, 1, true},
      {"long author skipped", head + record('R', "9 0 64 0 0", std::string(64, 'a')) + good, 5, 1, true},
      {"title 1024 skipped", head + record('T', "1 1024 0", std::string(1024, 't')) + good, 5, 1, true},
  };
  for (const Case &c : cases) {
    Forum t;
    t.f->draftsOwner = c.owner;
    int matched = draftsRead(t.f, c.text.data(), c.text.size(), c.owner);
    EXPECT_EQ(matched != 0, c.remembered) << c.what;
    EXPECT_EQ(t.f->draftCount, c.drafts) << c.what;
    // The case left out holds threads 4 and 6 and not the good record.
    if (c.drafts >= 1 && std::string(c.what) != "records without LF") {
      EXPECT_EQ(t.f->drafts[0].threadId, 3) << c.what;
      EXPECT_STREQ(t.f->drafts[0].text, "abcde") << c.what;
      EXPECT_STREQ(t.f->drafts[0].title, "Tt") << c.what;
    }
    // The file's text is remembered once header and owner match, even if no draft could be read
    // from it.
    EXPECT_EQ(t.f->draftsText != nullptr, c.remembered) << c.what;
    EXPECT_EQ(t.f->topicTitle[0], 0) << c.what;
  }
  // 20 reply records keep the first 16; a launcher-board topic is restored.
  std::string many = head + record('T', "-1 3 2", "Otsab");
  // Reading stops adding at sixteen and keeps the earliest, while draftKeep makes room by dropping
  // the oldest.
  for (int i = 1; i <= 20; i++) many += record('R', std::to_string(i) + " 0 0 0 1", "x");
  Forum t;
  ASSERT_TRUE(draftsRead(t.f, many.data(), many.size(), 5));
  EXPECT_EQ(t.f->draftCount, 16);
  EXPECT_EQ(t.f->drafts[15].threadId, 16);
  EXPECT_STREQ(t.f->topicTitle, "Ots");
  EXPECT_EQ(t.f->topicLauncher, 1);
  EXPECT_EQ(t.f->topicGameId, 0);
}

TEST(Drafts, OwnerChangesSaveTheOldAndLoadTheNew) {
  std::string config = testMakeDir("config");
  Forum t;
  const uint64_t s = 1000000000ull;
  // Times are in nanoseconds. The first call, at 10 s, takes on user 7; the call at 11 s writes
  // nothing and the one at 12 s does.
  draftsPump(t.f, 7, config.c_str(), 10 * s, 2, 0, 0);
  EXPECT_EQ(t.f->draftsOwner, 7);
  t.f->drafts[0] = {3, 0, "", "", strdup("seitsemän")};
  t.f->draftCount = 1;
  draftsPump(t.f, 7, config.c_str(), 11 * s, 2, 0, 0);  // before the timer
  EXPECT_FALSE(testFileExists(config + "/kvt-morvi/drafts-7"));
  draftsPump(t.f, 7, config.c_str(), 12 * s, 2, 0, 0);
  EXPECT_TRUE(testFileExists(config + "/kvt-morvi/drafts-7"));
  t.f->drafts[1] = {4, 0, "", "", strdup("lisää")};
  t.f->draftCount = 2;
  // The clock has not moved since the last save, so "lisää" reaches the file of user 7 because of
  // the change of owner and not the timer.
  draftsPump(t.f, -1, config.c_str(), 12 * s, 2, 0, 0);  // another user, without an id
  EXPECT_EQ(t.f->draftCount, 0);
  EXPECT_STREQ(t.f->draftsPath, (config + "/kvt-morvi/drafts--1").c_str());
  EXPECT_NE(testReadFile(config + "/kvt-morvi/drafts-7").find("lisää"), std::string::npos);
  draftsPump(t.f, 7, config.c_str(), 13 * s, 2, 0, 0);
  EXPECT_EQ(t.f->draftCount, 2);
  // A reply box whose thread view is not on screen is kept.
  t.f->replyThread = 30;
  t.reply = "kesken";
  // The thread view was opened from the forum page, so it counts as shown there but not on the
  // game page, where the box is moved into a third draft behind the two loaded ones.
  t.f->viewOpen = 1;
  t.f->origin = 1;
  draftsPump(t.f, 7, config.c_str(), 13 * s, 2, 3, 0);  // forum page, opened there: shown
  EXPECT_EQ(t.f->replyThread, 30);
  draftsPump(t.f, 7, config.c_str(), 13 * s, 2, 2, 0);  // game page: not shown
  EXPECT_EQ(t.f->replyThread, 0);
  EXPECT_EQ(t.f->draftCount, 3);
  EXPECT_STREQ(t.f->drafts[2].text, "kesken");
}

}  // namespace
