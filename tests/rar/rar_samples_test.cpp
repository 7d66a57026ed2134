// Real-world samples from Debian's libarchive source package, unpacked by rarExtractAll and
// compared with bsdtar's output (tree digests from rar_oracle.py) and the archives' own CRCs.
#include <gtest/gtest.h>
#include <stdio.h>
#include <algorithm>
#include <string>
#include <utility>
#include <vector>
#include "launcher/files.h"
#include "install/rar.h"
#include "sha256_hex.h"
#include "testkit.h"

// These tests unpack archives from a sample directory through the two RAR readers and compare what
// comes out with fixed expectations. For the general reader, rarExtractAll writes a sample into a
// fresh directory, and the resulting tree is walked, hashed and reduced to one digest for
// comparison. The DOS reader is instead driven entry by entry, counting which members it returns
// and which it refuses. The remaining tests feed in archives that must fail and check the message
// left in the error buffer.
std::string rarSampleDir() { return std::string(KVT_DEPS_CACHE) + "/samples/libarchive/"; }

// The read status is dropped, so callers have to notice a missing sample themselves, by testing
// for empty data or by a later step that cannot succeed without it.
std::string rarSample(const char *name) {
  bool ok = false;
  std::string data = testReadFile(rarSampleDir() + name, &ok);
  return data;
}

namespace {

// State for one level of the recursive walk. root stays the same at every depth, rel is the folder
// being listed relative to root, and items points to the one list that all levels append to.
struct WalkCtx {
  std::string root, rel;
  std::vector<std::pair<std::string, std::string>> *items;
};

// Callback for fileWalk that recurses by calling fileWalk on itself with a deeper rel. With rel
// "a" and name "b.txt" the item is stored as "a/b.txt"; at the top level rel is empty and no slash
// is added, so paths never start with one.
void walkVisit(const char *name, int isFolder, void *user) {
  WalkCtx *c = (WalkCtx *)user;
  std::string rel = c->rel.empty() ? std::string(name) : c->rel + "/" + name;
  std::string full = c->root + "/" + rel;
  // A folder adds no item of its own, so an empty folder leaves no trace in the digest or the file
  // count.
  if (isFolder) {
    WalkCtx sub = {c->root, rel, c->items};
    fileWalk(full.c_str(), walkVisit, &sub);
    return;
  }
  c->items->push_back({rel, testSha256Hex(testReadFile(full))});
}

}  // namespace

// The digest rar_oracle.py computes: path, '\n', hex SHA-256, '\n' for every file in path order.
std::string rarTreeDigest(const std::string &root, int *files) {
  std::vector<std::pair<std::string, std::string>> items;
  WalkCtx c = {root, "", &items};
  fileWalk(root.c_str(), walkVisit, &c);
  // Directory listing order depends on the file system, so the digest is only reproducible after
  // sorting. Pairs compare by path first, and paths are unique within a tree, so the hashes never
  // decide the order.
  std::sort(items.begin(), items.end());
  std::string lines;
  for (auto &it : items) lines += it.first + "\n" + it.second + "\n";
  // The count is optional; callers that need only the digest may pass null.
  if (files) *files = (int)items.size();
  return testSha256Hex(lines);
}

TEST(RarSamples, ExtractLikeTheOracle) {
  // Digests: tests/rar/rar_oracle.py over bsdtar 3.6.2 (Debian 12) output. Where bsdtar itself
  // fails (a CRC error of its own), the member CRCs stored in the archive are the oracle and the
  // digest is of the output that passed them.
  struct Case { const char *name; int files; const char *digest; } cases[] = {
      {"test_read_format_rar.rar", 3, "3e6660e3fabaf4faae6a2c6671795cb836e431701f37c9d9f8eebe0c1153aa4b"},
      {"test_read_format_rar_binary_data.rar", 2, "581842b5f487a3b94fa49c98539b290db564e6685b4fd895dcb488e5c2e4939f"},
      {"test_read_format_rar_compress_best.rar", 4, "6253eb365e7a9c0db8c6f9cbd3ac2763d58341a6c265190289fb086b869952ae"},
      {"test_read_format_rar_compress_normal.rar", 4, "6253eb365e7a9c0db8c6f9cbd3ac2763d58341a6c265190289fb086b869952ae"},
      {"test_read_format_rar_filter.rar", 1, "75fb5028066985df06d5aa4c4b9cbf4b48813dd34311025f9fc4a9c91b3af5e6"},
      {"test_read_format_rar_noeof.rar", 1, "d31a8e394c2ea9583dab524b1a77425b15e4f2ad82447301ca8248fe3e010e15"},
      {"test_read_format_rar_subblock.rar", 1, "d31a8e394c2ea9583dab524b1a77425b15e4f2ad82447301ca8248fe3e010e15"},
      {"test_read_format_rar_unicode.rar", 4, "cd548e38642689bbfde660b4412c7522ab4a8a41541dfa297352dce8a3377718"},
      {"test_read_format_rar_windows.rar", 3, "6e687b2daeb48ee6321585f68abaa91f572fc228f976b8900a5737f28009bbe8"},
      {"test_read_format_rar_sfx.exe", 3, "6e687b2daeb48ee6321585f68abaa91f572fc228f976b8900a5737f28009bbe8"},
      {"test_read_format_rar_multi_lzss_blocks.rar", 1, "56cca50d43064a79247e246472cf77fc29a412584400fce3d0fbe3afc9e30313"},
      {"test_read_format_rar_ppmd_lzss_conversion.rar", 1, "46cdf75892c770b13e67337e1a8d8b5e29e3a96e884801f9dc3ffd03a9361055"},
  };
  // Some rows share a digest on purpose: the best and normal compression samples must unpack to
  // the same tree, as must the Windows sample and its self-extracting form.
  for (const Case &c : cases) {
    std::string data = rarSample(c.name);
    // Ends the whole test at the first unreadable sample, since an empty buffer would only produce
    // a misleading extraction error.
    ASSERT_FALSE(data.empty()) << c.name;
    std::string dir = testMakeDir("sample");
    char err[240] = "";
    // The checks from here on are non-fatal, so one bad sample still reaches the cleanup below and
    // the later rows still run.
    EXPECT_EQ(rarExtractAll((const unsigned char *)data.data(), data.size(), dir.c_str(), err, sizeof err), 1)
        << c.name << ": " << err;
    int files = 0;
    std::string digest = rarTreeDigest(dir, &files);
    EXPECT_EQ(files, c.files) << c.name;
    EXPECT_EQ(digest, c.digest) << c.name;
    testRemoveTree(dir);
  }
}

// Only the number of members returned and refused is checked here, not their contents. In the
// best-compression sample 3 of 4 files must be refused, so the fourth proves that one refusal does
// not spoil the rest of the archive.
TEST(RarSamples, DosReader) {
  // name, file members, members the DOS reader must refuse (PPMd)
  struct Case { const char *name; int files; int refused; } cases[] = {
      {"test_read_format_rar.rar", 3, 0},
      {"test_read_format_rar_binary_data.rar", 2, 0},
      {"test_read_format_rar_compress_normal.rar", 4, 0},
      {"test_read_format_rar_compress_best.rar", 4, 3},
      {"test_read_format_rar_filter.rar", 1, 0},
      {"test_read_format_rar_multi_lzss_blocks.rar", 1, 0},
      {"test_read_format_rar_windows.rar", 3, 0},
  };
  for (const Case &c : cases) {
    std::string data = rarSample(c.name);
    RarEntry *entries = NULL;
    int count = 0;
    ASSERT_EQ(rarOpen((const unsigned char *)data.data(), data.size(), &entries, &count), 1) << c.name;
    int files = 0, refused = 0;
    for (int i = 0; i < count; i++) {
      // Folders are entries too, but they carry no data to extract and the expected counts are for
      // files only.
      if (entries[i].directory) continue;
      files++;
      unsigned char *bytes = rarExtract(&entries[i]);
      // A null result is the refusal, whatever its cause. Freeing it afterwards is harmless, so
      // both outcomes share one path.
      if (!bytes) refused++;
      free(bytes);
    }
    EXPECT_EQ(files, c.files) << c.name;
    EXPECT_EQ(refused, c.refused) << c.name;
    // The entries are passed to rarExtract by address, so the array is released only after the
    // last member.
    free(entries);
  }
  // A self-extracting archive is only for the general reader.
  std::string sfx = rarSample("test_read_format_rar_sfx.exe");
  // Starting from null keeps the final free valid even if a refused open stores nothing here.
  RarEntry *entries = NULL;
  int count = 0;
  EXPECT_EQ(rarOpen((const unsigned char *)sfx.data(), sfx.size(), &entries, &count), 0);
  free(entries);
}

// Each archive must be turned down with exactly this text. The buffer starts empty, so a refusal
// that gives no reason fails the comparison as well.
TEST(RarSamples, Refusals) {
  struct Case { const char *name; const char *err; } cases[] = {
      {"test_read_format_rar_encryption_data.rar", "encrypted files are not supported"},
      {"test_read_format_rar_encryption_partially.rar", "encrypted files are not supported"},
      {"test_read_format_rar_encryption_header.rar", "encrypted files are not supported"},
      {"test_read_format_rar_multivolume.part0001.rar", "multi-part archives are not supported"},
      {"test_read_format_rar_multivolume.part0002.rar", "multi-part archives are not supported"},
      {"test_read_format_rar5_compressed.rar", "the RAR 5 format is not supported"},
      {"test_read_format_rar5_sfx.exe", "the RAR 5 format is not supported"},
      {"test_read_format_rar_invalid1.rar", "the archive ends early"},
      {"test_read_format_rar_overflow.rar", "0: only RAR 2.0 and 2.9 compression are supported"},
  };
  for (const Case &c : cases) {
    std::string data = rarSample(c.name);
    ASSERT_FALSE(data.empty()) << c.name;
    std::string dir = testMakeDir("refused");
    char err[240] = "";
    EXPECT_EQ(rarExtractAll((const unsigned char *)data.data(), data.size(), dir.c_str(), err, sizeof err), 0);
    EXPECT_STREQ(err, c.err) << c.name;
  }
}

TEST(RarSamples, DamagedPpmdData) {
  // The PPMd member of the best-compression sample with bytes of its coded data changed.
  std::string data = rarSample("test_read_format_rar_compress_best.rar");
  size_t at = data.find("LibarchiveAddingTest.html");
  // Must stop the test here: the offsets below are computed from this position and index the
  // string unchecked. It also catches a sample that could not be read.
  ASSERT_NE(at, std::string::npos);
  size_t start = at + 25 + 8;  // past the name and into the coded data
  int damaged = 0;
  // Each round damages a fresh copy in one 16-byte stretch. Round 0 overwrites bytes 0 to 15 from
  // start and round 63 bytes 1008 to 1023, so together they cover the first 1024 bytes.
  for (size_t k = 0; k < 64; k++) {
    std::string d = data;
    for (size_t j = 0; j < 16; j++) d[start + k * 16 + j] = (char)0xFF;
    std::string dir = testMakeDir("ppmd");
    char err[240] = "";
    int ok = rarExtractAll((const unsigned char *)d.data(), d.size(), dir.c_str(), err, sizeof err);
    EXPECT_EQ(ok, 0);
    std::string e = err;
    // Two outcomes are acceptable: the decoder notices the damage itself, or it decodes wrong
    // bytes that the checksum then rejects. Any other message is a failure.
    if (e == "LibarchiveAddingTest.html: the PPMd data is damaged") damaged++;
    else if (e != "LibarchiveAddingTest.html: the unpacked file fails its checksum") ADD_FAILURE() << e;
    testRemoveTree(dir);
  }
  // Without this the test would pass even if the decoder never detected damage and the checksum
  // caught every case.
  EXPECT_GT(damaged, 0);
}
