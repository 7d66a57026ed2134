// The general reader streams members from its window: filters around hand-out boundaries, and
// what is left on disk when a streamed member fails.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <set>
#include <string>

#include "install/rar.h"
#include "rar_build.h"
#include "testkit.h"

namespace {

// Every name under dir (files and folders, '/'-joined).
void listTree(const std::string &dir, const std::string &rel, std::set<std::string> &out) {
  WIN32_FIND_DATAA fd;
  std::string here = rel.empty() ? dir : dir + "/" + rel;
  HANDLE h = FindFirstFileA((here + "/*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::string n = fd.cFileName;
    if (n == "." || n == "..") continue;
    std::string r = rel.empty() ? n : rel + "/" + n;
    out.insert(r);
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) listTree(dir, r, out);
  } while (FindNextFileA(h, &fd));
  FindClose(h);
}

struct Plan {
  std::string seed;  // the output repeats it, before filtering
  std::string packed;
  uint32_t size = 0;
};

// About 5 MiB from a 64-byte seed full of E8/E9 opcodes, with filters spanning the 1 MiB hand-out
// points, two overlapping filters, a delta filter and one that runs past the member's end.
Plan bigFiltered() {
  std::string seed;
  for (int i = 0; i < 64; i++)  // E8 and E9, each with a 24-bit address, every 16 bytes
    seed += (char)(i % 16 == 0 ? 0xE8 : i % 16 == 8 ? 0xE9 : i % 4 == 0 ? 0x00 : (i * 29 + 7) & 0x7F);
  TestBits b;
  test29Tables(b);
  for (unsigned char c : seed) test29Literal(b, c);
  uint32_t pos = 64;
  test29Match(b, 257, 64);
  pos += 257;
  auto fill = [&](uint32_t until) {
    while (pos + 257 <= until) {
      b.put(258, 9);
      pos += 257;
    }
  };
  const uint32_t mib = 1048576;
  fill(mib - 5000);
  test29Filter(b, testStandardCode(TF_E8), 100, 60000);
  fill(2 * mib - 30000);
  test29Filter(b, testStandardCode(TF_E8E9), 0, 50000);
  test29Filter(b, testStandardCode(TF_E8), 20000, 50000);
  fill(2 * mib + mib / 2);
  test29Filter(b, testStandardCode(TF_DELTA), 10, 4096, {{0, 3}});
  fill(4 * mib - 7);
  test29Filter(b, testStandardCode(TF_E8E9), 3, 200000);
  fill(5 * mib);
  test29Filter(b, testStandardCode(TF_E8), 0, 200000);  // past the end: not run
  fill(5 * mib + 100000);
  test29EndOfFile(b);
  return {seed, b.done(), pos};
}

TestMember bigMember(const Plan &p, uint32_t crc) {
  TestMember m;
  m.name = "big.bin";
  m.packed = p.packed;
  m.unpSize = p.size;
  m.crc = crc;
  return m;
}

}  // namespace

TEST(RarStream, FiltersAcrossHandOutsMatchTheWholeBufferReader) {
  Plan p = bigFiltered();
  TestMember m = bigMember(p, 0);
  // The DOS variant applies the filters over one whole buffer: the oracle.
  std::string archive = testRar({m});
  RarEntry *entries = NULL;
  int count = 0;
  ASSERT_EQ(rarOpen((const unsigned char *)archive.data(), archive.size(), &entries, &count), 1);
  ASSERT_EQ(count, 1);
  RarLzState *lz = (RarLzState *)calloc(1, sizeof(RarLzState));
  ASSERT_TRUE(lz && rarLzInit(lz, 1));
  std::string whole(p.size, '\0');
  ASSERT_EQ(rarUnpack29(lz, entries[0].data, entries[0].packedSize, (unsigned char *)&whole[0], p.size, 0), 1)
      << lz->error;
  rarLzFree(lz);
  free(lz);
  free(entries);
  // The filters did run where they were placed, and not past the end.
  auto changed = [&](uint32_t from, uint32_t to) {
    uint32_t n = 0;
    for (uint32_t i = from; i < to && i < p.size; i++) n += whole[i] != p.seed[i % 64];
    return n;
  };
  const uint32_t mib = 1048576;
  EXPECT_GT(changed(mib - 5000, mib + 60000), 1000u);
  EXPECT_GT(changed(2 * mib - 30000, 2 * mib + 50000), 1000u);
  EXPECT_GT(changed(4 * mib - 300, 4 * mib + 200000), 1000u);
  EXPECT_EQ(changed(5 * mib, p.size), 0u);
  m.crc = crc32Compute(whole.data(), whole.size());
  std::string dir = testMakeDir("stream");
  std::string good = testRar({m});
  char err[240] = "";
  ASSERT_EQ(rarExtractAll((const unsigned char *)good.data(), good.size(), dir.c_str(), err, sizeof err), 1) << err;
  std::string got = testReadFile(dir + "/big.bin");
  ASSERT_EQ(got.size(), whole.size());
  EXPECT_TRUE(got == whole);
  std::set<std::string> names;
  listTree(dir, "", names);
  EXPECT_EQ(names, std::set<std::string>{"big.bin"});
}

TEST(RarStream, FailedMemberLeavesNoPartFile) {
  TestMember big = bigMember(bigFiltered(), 0x12345678);  // found wrong once all of it has gone out
  TestMember cut = big;
  cut.packed = big.packed.substr(0, big.packed.size() / 2);
  TestMember small = testStored("small.txt", "small body");
  TestMember smallBad = small;
  smallBad.crc ^= 1;
  struct Case {
    const char *what;
    std::vector<TestMember> members;
    const char *folder;  // a folder already standing where the member goes
    const char *err;
    std::set<std::string> left;
  } cases[] = {
      {"large member, wrong checksum", {small, big}, NULL, "big.bin: the unpacked file fails its checksum",
       {"small.txt"}},
      {"large member, packed data cut", {cut}, NULL, "big.bin: the packed data does not end where the file does", {}},
      {"small member, wrong checksum", {smallBad}, NULL, "small.txt: the unpacked file fails its checksum", {}},
      {"a folder in the way", {small}, "small.txt", "small.txt could not be written", {"small.txt"}},
  };
  for (const Case &c : cases) {
    std::string parent = testMakeDir("streamfail");
    std::string dir = parent + "/d";
    CreateDirectoryA(dir.c_str(), NULL);
    if (c.folder) CreateDirectoryA((dir + "/" + c.folder).c_str(), NULL);
    std::string a = testRar(c.members);
    char err[240] = "";
    EXPECT_EQ(rarExtractAll((const unsigned char *)a.data(), a.size(), dir.c_str(), err, sizeof err), 0) << c.what;
    EXPECT_STREQ(err, c.err) << c.what;
    std::set<std::string> names;
    listTree(parent, "", names);
    std::set<std::string> want = {"d"};
    for (const std::string &n : c.left) want.insert("d/" + n);
    EXPECT_EQ(names, want) << c.what;
  }
}

TEST(RarStream, MemberNamedLikeAPartFileIsKept) {
  // "a.txt.part" is extracted first; writing "a.txt" must not take its name for its part file.
  std::string a = testRar({testStored("a.txt.part", "the part member"), testStored("a.txt", "the file"),
                           testStored("b.txt", "b")});
  std::string dir = testMakeDir("partname");
  CreateDirectoryA((dir + "/b.txt.part").c_str(), NULL);  // a folder in the way of b's part file
  char err[240] = "";
  ASSERT_EQ(rarExtractAll((const unsigned char *)a.data(), a.size(), dir.c_str(), err, sizeof err), 1) << err;
  EXPECT_EQ(testReadFile(dir + "/a.txt.part"), "the part member");
  EXPECT_EQ(testReadFile(dir + "/a.txt"), "the file");
  EXPECT_EQ(testReadFile(dir + "/b.txt"), "b");
  std::set<std::string> names;
  listTree(dir, "", names);
  EXPECT_EQ(names, (std::set<std::string>{"a.txt.part", "a.txt", "b.txt", "b.txt.part"}));
}
