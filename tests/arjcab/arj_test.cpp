/*
 * Checks arjExtractAll against folders unpacked beforehand and against fixed error sentences and
 * trees. Except for the corruption test, the tests go through extract(), which returns the result,
 * sentence and tree of one run. Where a stored folder is the oracle, treeFiles() first drops the
 * folder entries on both sides, so only file paths and contents count.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "install/arj.h"
#include "support.h"
#include "testkit.h"

namespace {

Outcome extract(const Bytes &b) { return extractWith(arjExtractAll, b, "arj"); }

TEST(Arj, EveryMethodMatchesTheArchiver) {
  for (const char *name : {"m0.arj", "m1.arj", "m2.arj", "m3.arj", "m4.arj", "mixed.arj"}) {
    SCOPED_TRACE(name);
    Outcome r = extract(fixture(name));
    ASSERT_EQ(r.result, 1) << r.err;
    Tree want = treeRead(fixturePath(std::string(name) + ".out"));
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(treeFiles(r.tree), treeFiles(want));
  }
}

TEST(Arj, FoundBehindSelfExtractingStub) {
  Outcome r = extract(fixture("sfx.arj"));
  ASSERT_EQ(r.result, 1) << r.err;
  EXPECT_EQ(treeFiles(r.tree), treeFiles(treeRead(fixturePath("m1.arj.out"))));
}

TEST(Arj, Refusals) {
  struct Case {
    const char *file;
    const char *err;
  } cases[] = {
      {"garbled.arj", "text.txt is protected by a password"},
      {"garbled0.arj", "SECRET.TXT is protected by a password"},
      {"dirs.arj", "the ARJ archive holds no files"},
      {"empty.arj", "the ARJ archive holds no files"},
      {"limit.arj", "BIG.DAT could not be unpacked (method 7)"},
      {"over.arj", "a file header is damaged"},
      {"storedsize.arj", "A.TXT could not be unpacked (method 0)"},
      {"badcrc.arj", "A.TXT could not be unpacked (method 0)"},
      {"unsafe.arj", "unsafe member ..\\EVIL.TXT"},
      {"tool.zip", "no ARJ archive was found"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    Outcome r = extract(fixture(c.file));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.err, c.err);
  }
}

TEST(Arj, FoldersAndNames) {
  // The result is not checked here: this archive holds folders but no files, which Refusals
  // expects to fail. Its folders are still made, GAME/ and GAME/SAVE/.
  Outcome r = extract(fixture("dirs.arj"));
  EXPECT_TRUE(r.tree.count("GAME/SAVE/"));
  EXPECT_EQ(r.tree.size(), 2u);  // ..\UP passed over
  r = extract(fixture("oem.arj"));
  ASSERT_EQ(r.result, 1) << r.err;
  Tree want = {{"M\xC3\xBCSIC/", ""}, {"M\xC3\xBCSIC/\xC3\xB6.TXT", "music"}};
  EXPECT_EQ(r.tree, want);
  r = extract(fixture("unsafe.arj"));
  EXPECT_EQ(treeFiles(r.tree), (Tree{{"OK.TXT", "fine"}}));  // written before the failure
}

TEST(Arj, TinyInputs) {
  for (size_t n : {0, 1, 2, 3, 4}) {
    Bytes b = {0x60, 0xEA, 0x00, 0x00};
    // Cuts the four bytes to n, from no input at all up to the ARJ marker 60 EA followed by a
    // header size of 0.
    b.resize(n);
    Outcome r = extract(b);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.err, "no ARJ archive was found");
  }
}

TEST(Arj, CorruptedArchivesFailWithSentence) {
  int seed = 1;
  for (const char *name : {"m1.arj", "m4.arj", "mixed.arj"}) corruptionRun(arjExtractAll, fixture(name), seed++);
}

}  // namespace
