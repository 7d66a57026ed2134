/*
 * Runs archiveZipExtract over prepared archives and over archives built or altered in memory, and
 * checks the result code, the error sentence and the tree left on disk. Most tests go through
 * extract(), which unpacks into a folder of its own, so the tree shows that one run; the
 * corruption test hands the reader to corruptionRun() instead. Expected trees come from an
 * unpacked folder kept as an oracle or from literals in the test.
 */
#include <gtest/gtest.h>
#include <string.h>

#include "install/archive_zip.h"
#include "support.h"
#include "testkit.h"

namespace {

Outcome extract(const Bytes &b) { return extractWith(archiveZipExtract, b, "zip"); }

TEST(ArchiveZip, MatchesUnzip) {
  struct Case {
    const char *archive, *oracle;
  } cases[] = {{"tool.zip", "tool.zip.out"}, {"stored.zip", "stored.zip.out"}, {"sfx.zip", "tool.zip.out"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.archive);
    Outcome r = extract(fixture(c.archive));
    ASSERT_EQ(r.result, 1) << r.err;
    Tree want = treeRead(fixturePath(c.oracle));
    // With an empty oracle, an extraction that wrote nothing would pass the comparison below.
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(r.tree, want);
  }
}

TEST(ArchiveZip, EndRecordFoundInLastMebibyte) {
  Outcome r = extract(fixture("comment70k.zip"));
  ASSERT_EQ(r.result, 1) << r.err;
  EXPECT_EQ(r.tree.size(), 1u);
  EXPECT_EQ(r.tree.count("a.txt"), 1u);
}

// A deflate stream that lacks its last byte, with that byte right after it in the archive: the
// inflater must see only the member's own bytes.
TEST(ArchiveZip, DeflateStreamReadsOnlyItsOwnBytes) {
  const std::string text = "Hello, hello, hello! Kvartelo zip test.";
  // Built from a character list because the stream ends in a zero byte, which a string made from a
  // plain literal would lose.
  const std::string deflated = {'\xf3', '\x48', '\xcd', '\xc9', '\xc9', '\xd7', '\x51', '\xc8',
                                '\x40', '\xa2', '\x14', '\x15', '\xbc', '\xcb', '\x12', '\x8b',
                                '\x4a', '\x52', '\x73', '\xf2', '\x15', '\xaa', '\x32', '\x0b',
                                '\x14', '\x4a', '\x52', '\x8b', '\x4b', '\xf4', '\x00'};
  std::string whole = testZipStored({{"HELLO.TXT", text, deflated}});
  Outcome good = extract(Bytes(whole.begin(), whole.end()));
  ASSERT_EQ(good.result, 1) << good.err;
  EXPECT_EQ(good.tree["HELLO.TXT"], text);
  // Of the 31 stream bytes, 30 go in as the member's data and the last one is passed as the
  // separate fourth field.
  std::string cut = testZipStored({{"HELLO.TXT", text, deflated.substr(0, deflated.size() - 1), deflated.substr(deflated.size() - 1)}});
  Outcome r = extract(Bytes(cut.begin(), cut.end()));
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "HELLO.TXT could not be unpacked");
  EXPECT_TRUE(r.tree.empty());
}

TEST(ArchiveZip, EmptyArchiveWritesNothing) {
  Outcome r = extract(fixture("empty.zip"));
  EXPECT_EQ(r.result, 1);
  EXPECT_TRUE(r.tree.empty());
}

TEST(ArchiveZip, NamesAndFolders) {
  Outcome r = extract(fixture("names.zip"));
  ASSERT_EQ(r.result, 1) << r.err;
  // Keys are UTF-8, so C3 BC is "ü". Folders end in a slash with empty contents, the form visit()
  // gives them.
  Tree want = {{"M\xC3\xBCSIC.TXT", "cp437"},         {"FLAG\xC3\xBC.TXT", "bad utf8"},
               {"\xC3\x84\xC3\x96/", ""},             {"\xC3\x84\xC3\x96/utf8.txt", "utf8"},
               {"GAME/", ""},                         {"GAME/DATA.DAT", "back"}};
  EXPECT_EQ(r.tree, want);  // C:/x/ and ../up/ passed over
}

TEST(ArchiveZip, Refusals) {
  struct Case {
    const char *file;
    const char *err;
    // Entries in the tree after the failure: what was unpacked before the refused member stays on
    // disk.
    size_t written;
  } cases[] = {
      {"comment1m5.zip", "the zip archive has no end record", 0},
      {"zip64.zip", "the zip archive has no end record", 0},
      {"m1.arj", "the zip archive has no end record", 0},
      {"many.zip", "the archive lists 20001 files", 0},
      {"count.zip", "central directory entry 1 is damaged", 1},
      {"drive.zip", "unsafe member C:/x", 1},
      {"crypt.zip", "text.txt is protected by a password", 0},
      {"gbplus.zip", "gb.bin is larger than 1 GB", 0},
      {"gb.zip", "gb.bin lies outside the archive", 0},
      {"short.zip", "short.txt could not be unpacked", 0},
      {"crc.zip", "crc.txt could not be unpacked", 0},
      {"method.zip", "bz.txt could not be unpacked", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    Outcome r = extract(fixture(c.file));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.tree.size(), c.written);
  }
  // A zip end record takes 22 bytes without its comment, so 21 bytes cannot hold one.
  Bytes tiny(21, 0);
  Outcome r = extract(tiny);
  EXPECT_EQ(r.err, "the zip archive is too small");
}

TEST(ArchiveZip, LocalHeaderChecks) {
  Bytes b = fixture("stored.zip");
  // Rebase the first member's local header before the data start.
  Bytes moved = b;
  // Stays 0 when no central directory signature is found, and the ASSERT_GT below then stops the
  // test.
  size_t dir = 0;
  for (size_t i = 0; i + 4 <= moved.size(); i++)
    if (moved[i] == 0x50 && moved[i + 1] == 0x4B && moved[i + 2] == 1 && moved[i + 3] == 2) {
      dir = i;
      break;
    }
  ASSERT_GT(dir, 0u);
  // Bytes 42 to 45 of a central directory entry give the position of its local header; they become
  // 0xF0F0F0F0.
  for (int k = 0; k < 4; k++) moved[dir + 42 + k] = 0xF0;  // offset far past the end
  Outcome r = extract(moved);
  EXPECT_EQ(r.err, "text.txt has no local header");
  // Starts again from the intact copy, so the broken signature is the only damage.
  moved = b;
  moved[0] = 'X';  // first local signature broken
  r = extract(moved);
  EXPECT_EQ(r.err, "text.txt has no local header");
}

TEST(ArchiveZip, CorruptedArchivesFailWithSentence) {
  corruptionRun(archiveZipExtract, fixture("tool.zip"), 11);
  corruptionRun(archiveZipExtract, fixture("names.zip"), 12);
}

}  // namespace
