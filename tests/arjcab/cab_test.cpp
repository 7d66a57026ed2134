#include <gtest/gtest.h>
#include <string.h>

#include <utility>

#include "install/archive.h"
#include "install/cab.h"
#include "launcher/files.h"
#include "support.h"
#include "testkit.h"

namespace {

struct Seen {
  std::vector<std::pair<std::string, std::string>> members;
  size_t stopAfter = 0;  // 0: never stop
};

int collect(void *ctx, const char *name, const unsigned char *bytes, size_t count) {
  Seen *s = (Seen *)ctx;
  s->members.emplace_back(name, std::string((const char *)bytes, count));
  return !(s->stopAfter && s->members.size() >= s->stopAfter);
}

struct CabOutcome {
  int result;
  std::string err;
  Seen seen;
};

CabOutcome read(const Bytes &b, size_t stopAfter = 0) {
  CabOutcome o;
  o.seen.stopAfter = stopAfter;
  char err[CAB_ERROR_SIZE];
  memset(err, 'Q', sizeof err);
  o.result = cabExtract(b.data(), b.size(), collect, &o.seen, err);
  o.err = err;
  return o;
}

// Members as a tree with '/' separators, as the oracle's folder shows them.
Tree asTree(const Seen &s) {
  Tree t;
  for (auto &m : s.members) {
    std::string n = m.first;
    for (char &c : n)
      if (c == '\\') c = '/';
    t[n] = m.second;
  }
  return t;
}

std::string samplePath(const char *name) {
  return std::string(KVT_DEPS_CACHE) + "/samples/libarchive/" + name;
}

TEST(Cab, MatchesCabextract) {
  struct Case {
    std::string archive, oracle;
  } cases[] = {
      {fixturePath("stored.cab"), "stored.cab.out"},
      {fixturePath("lzx.cab"), "lzx.cab.out"},
      {fixturePath("lzx21.cab"), "lzx21.cab.out"},
      {fixturePath("lzxsmall.cab"), "lzxsmall.cab.out"},
      {fixturePath("lzxalign.cab"), "lzxalign.cab.out"},
      {samplePath("test_read_format_cab_1.cab"), "test_read_format_cab_1.cab.out"},
      {samplePath("test_read_format_cab_3.cab"), "test_read_format_cab_3.cab.out"},
      {samplePath("test_fuzz.cab"), "test_fuzz.cab.out"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.archive);
    bool ok = false;
    std::string bytes = testReadFile(c.archive, &ok);
    ASSERT_TRUE(ok);
    CabOutcome o = read(Bytes(bytes.begin(), bytes.end()));
    ASSERT_EQ(o.result, 1) << o.err;
    Tree want = treeFiles(treeRead(fixturePath(c.oracle)));
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(asTree(o.seen), want);
  }
}

TEST(Cab, FoundInsideOtherBytesAndWithReserves) {
  for (const char *name : {"prefix.cab", "reserve.cab"}) {
    SCOPED_TRACE(name);
    CabOutcome o = read(fixture(name));
    ASSERT_EQ(o.result, 1) << o.err;
    ASSERT_EQ(o.seen.members.size(), 2u);
    EXPECT_EQ(o.seen.members[0].first, "A.TXT");
    EXPECT_EQ(o.seen.members[1].first, "dir\\B.TXT");
    EXPECT_EQ(o.seen.members[1].second.substr(0, 14), "second member\n");
  }
}

TEST(Cab, Refusals) {
  bool ok = false;
  std::string mszipSample = testReadFile(samplePath("test_read_format_cab_2.cab"), &ok);
  ASSERT_TRUE(ok);
  struct Case {
    Bytes archive;
    const char *err;
    size_t handed;
  } cases[] = {
      {fixture("set.cab"), "the cabinet continues in another cabinet", 0},
      {fixture("mszip.cab"), "the cabinet uses compression 1, which is not read (only stored and LZX are)", 0},
      {Bytes(mszipSample.begin(), mszipSample.end()),
       "the cabinet uses compression 1, which is not read (only stored and LZX are)", 0},
      {fixture("quantum.cab"), "the cabinet uses compression 2, which is not read (only stored and LZX are)", 0},
      {fixture("window22.cab"), "the cabinet uses an LZX window of 2^22 bytes", 0},
      {fixture("window14.cab"), "the cabinet uses an LZX window of 2^14 bytes", 0},
      {fixture("shortmid.cab"), "a cabinet data block has 100 bytes", 0},
      {fixture("bigblock.cab"), "a cabinet data block has 32769 bytes", 0},
      {fixture("storedsize.cab"), "a stored cabinet folder has the wrong size", 0},
      {fixture("outside.cab"), "the cabinet file LONG.TXT lies outside its folder", 1},
      {fixture("across.cab"), "a cabinet file continues across cabinets", 1},
      {fixture("twofolders.cab"), "a stored cabinet folder has the wrong size", 1},
      {fixture("m1.arj"), "the file holds no cabinet", 0},
      {Bytes(35, 'M'), "the file holds no cabinet", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.err);
    CabOutcome o = read(c.archive);
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.seen.members.size(), c.handed);
  }
}

TEST(Cab, EmptyCabinetAndEarlyStop) {
  CabOutcome o = read(fixture("none.cab"));
  EXPECT_EQ(o.result, 1) << o.err;
  EXPECT_TRUE(o.seen.members.empty());
  o = read(fixture("twofolders.cab"), 1);  // the damaged second folder is never decoded
  EXPECT_EQ(o.result, 1) << o.err;
  EXPECT_EQ(o.seen.members.size(), 1u);
}

TEST(Cab, PickMemberIgnoresCase) {
  Bytes b = fixture("upper.cab");
  char err[CAB_ERROR_SIZE];
  CabPick pick = {"setup.exe", nullptr, 0};
  ASSERT_EQ(cabExtract(b.data(), b.size(), cabPickMember, &pick, err), 1) << err;
  ASSERT_NE(pick.found, nullptr);
  std::string want;
  for (int i = 0; i < 10; i++) want += "first member\n";
  EXPECT_EQ(std::string((char *)pick.found, pick.size), want);
  free(pick.found);
  CabPick missing = {"absent.dll", nullptr, 0};
  ASSERT_EQ(cabExtract(b.data(), b.size(), cabPickMember, &missing, err), 1) << err;
  EXPECT_EQ(missing.found, nullptr);
}

// ---- hand-made LZX streams ----------------------------------------------------------------

struct BitWriter {
  Bytes out;
  uint32_t acc = 0;
  int n = 0;
  void put(uint32_t v, int count) {
    for (int i = count - 1; i >= 0; i--) {
      acc = (acc << 1) | ((v >> i) & 1);
      if (++n == 16) {
        out.push_back(acc & 0xFF);
        out.push_back(acc >> 8);
        acc = 0;
        n = 0;
      }
    }
  }
  void align() {
    if (n) put(0, 16 - n);
  }
  void bytes(const Bytes &b) { out.insert(out.end(), b.begin(), b.end()); }
};

void le16(Bytes &b, uint32_t v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
void le32(Bytes &b, uint32_t v) {
  le16(b, v & 0xFFFF);
  le16(b, v >> 16);
}

// A cabinet of one LZX (window 2^15) folder of one data block and one member of 'size' bytes.
Bytes lzxCab(const Bytes &payload, uint32_t size) {
  Bytes b = {'M', 'S', 'C', 'F'};
  const uint32_t filesOff = 36 + 8, dataOff = filesOff + 16 + 6;
  le32(b, 0);
  le32(b, dataOff + 8 + (uint32_t)payload.size());
  le32(b, 0);
  le32(b, filesOff);
  le32(b, 0);
  b.push_back(3);
  b.push_back(1);
  le16(b, 1);  // folders
  le16(b, 1);  // files
  le16(b, 0);
  le16(b, 0);
  le16(b, 0);
  le32(b, dataOff);
  le16(b, 1);
  le16(b, 0x0F03);
  le32(b, size);
  le32(b, 0);
  le16(b, 0);
  le16(b, 0);
  le16(b, 0);
  le16(b, 0x20);
  for (char c : std::string("X.BIN")) b.push_back((unsigned char)c);
  b.push_back(0);
  le32(b, 0);
  le16(b, (uint32_t)payload.size());
  le16(b, size);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// Pre-tree giving symbol 0 (keep) code 0 and symbol 16 (+1 from 0) code 1, then 'ones' marks.
void treeKeepOrOne(BitWriter &w, const std::vector<int> &marks, int count) {
  for (int i = 0; i < 20; i++) w.put(i == 0 || i == 16 ? 1 : 0, 4);
  for (int i = 0; i < count; i++) {
    bool one = false;
    for (int m : marks) one = one || m == i;
    w.put(one ? 1 : 0, 1);
  }
}

// A verbatim block header whose main tree holds the given symbols at length 1.
void verbatim(BitWriter &w, uint32_t size, std::vector<int> mainOnes, std::vector<int> lengthOnes = {}) {
  w.put(1, 3);
  w.put(size, 24);
  std::vector<int> low, high;
  for (int m : mainOnes) (m < 256 ? low : high).push_back(m < 256 ? m : m - 256);
  treeKeepOrOne(w, low, 256);
  treeKeepOrOne(w, high, 240);
  treeKeepOrOne(w, lengthOnes, 249);
}

TEST(Lzx, StreamErrors) {
  struct Case {
    const char *what;
    Bytes payload;
    uint32_t size;
    const char *err;
  };
  std::vector<Case> cases;
  {
    BitWriter w;
    w.put(0, 1);
    w.put(0, 3);
    w.put(10, 24);
    w.align();
    cases.push_back({"type 0", w.out, 10, "the LZX stream has block type 0"});
  }
  {
    BitWriter w;
    w.put(0, 1);
    w.put(5, 3);
    w.put(10, 24);
    w.align();
    cases.push_back({"type 5", w.out, 10, "the LZX stream has block type 5"});
  }
  {
    BitWriter w;
    w.put(0, 1);
    w.put(1, 3);
    w.put(10, 24);
    for (int i = 0; i < 20; i++) w.put(1, 4);
    w.align();
    cases.push_back({"pretree", w.out, 10, "the LZX pretree is not a valid code"});
  }
  {
    BitWriter w;
    w.put(0, 1);
    w.put(2, 3);
    w.put(10, 24);
    for (int i = 0; i < 8; i++) w.put(1, 3);
    w.align();
    cases.push_back({"aligned", w.out, 10, "the LZX aligned tree is not a valid code"});
  }
  {
    BitWriter w;
    w.put(0, 1);
    verbatim(w, 10, {65, 66, 67});
    w.align();
    cases.push_back({"main", w.out, 10, "the LZX main tree is not a valid code"});
  }
  {
    BitWriter w;
    w.put(0, 1);
    verbatim(w, 10, {65, 66}, {0, 1, 2});
    w.align();
    cases.push_back({"length", w.out, 10, "the LZX length tree is not a valid code"});
  }
  {
    BitWriter w;  // symbol 256 is a match at R0 = 1 before any byte exists
    w.put(0, 1);
    verbatim(w, 10, {256, 257});
    w.put(0, 1);
    w.align();
    cases.push_back({"match", w.out, 10, "an LZX match points outside the data"});
  }
  {
    BitWriter w;  // only 65 has a code; the code 1 is missing
    w.put(0, 1);
    verbatim(w, 10, {65});
    w.put(1, 1);
    w.put(0, 15);
    w.align();
    cases.push_back({"missing", w.out, 10, "the LZX stream holds a code its tree does not have"});
  }
  {
    BitWriter w;  // length tree: zero runs of 51 pass its 249 entries
    w.put(0, 1);
    w.put(1, 3);
    w.put(10, 24);
    treeKeepOrOne(w, {65}, 256);
    treeKeepOrOne(w, {0}, 240);
    for (int i = 0; i < 20; i++) w.put(i == 18 ? 1 : 0, 4);
    for (int i = 0; i < 5; i++) {
      w.put(0, 1);  // 18: a run of 20 + 31 zeros
      w.put(31, 5);
    }
    w.align();
    cases.push_back({"run", w.out, 10, "an LZX length run passes its tree"});
  }
  {
    BitWriter w;  // literals from zero bits once the data is gone
    w.put(0, 1);
    verbatim(w, 30000, {65, 66});
    w.align();
    cases.push_back({"early", w.out, 30000, "the LZX stream ends early"});
  }
  {
    BitWriter w;
    w.put(0, 1);
    w.put(3, 3);
    w.put(4, 24);
    w.align();
    w.bytes({1, 0, 0, 0, 1, 0});
    w.align();
    cases.push_back({"offsets", w.out, 4, "the LZX stream ends inside a block header"});
  }
  {
    BitWriter w;
    w.put(0, 1);
    w.put(3, 3);
    w.put(4, 24);
    w.align();
    w.bytes({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'a', 'b', 'c'});
    w.align();
    cases.push_back({"stored", w.out, 4, "the LZX stream ends inside a stored block"});
  }
  {
    BitWriter w;
    w.put(0, 1);
    w.put(3, 3);
    w.put(3, 24);
    w.align();
    w.bytes({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'a', 'b', 'c'});
    w.align();
    cases.push_back({"padding", w.out, 6, "the LZX stream ends inside a block"});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CabOutcome o = read(lzxCab(c.payload, c.size));
    EXPECT_EQ(o.result, 0);
    EXPECT_EQ(o.err, c.err);
  }
}

TEST(Lzx, StoredBlockPaddingAndOffsets) {
  // A stored block of 3 bytes (padded), then a verbatim block whose match uses R0 from it.
  BitWriter w;
  w.put(0, 1);
  w.put(3, 3);
  w.put(3, 24);
  w.align();
  w.bytes({2, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'a', 'b', 'c', 0});
  verbatim(w, 4, {256, 257});
  w.put(0, 1);  // match of 2 at R0 = 2: "bc"
  w.put(0, 1);  // again: "bc"
  w.align();
  CabOutcome o = read(lzxCab(w.out, 7));
  ASSERT_EQ(o.result, 1) << o.err;
  ASSERT_EQ(o.seen.members.size(), 1u);
  EXPECT_EQ(o.seen.members[0].second, "abcbcbc");
}

// A stored block between two verbatim blocks, with the stream long enough for words to be read
// ahead of the stored block's header: those words are dropped, so the block after the stored
// bytes is read from its own words (here R1 and R2 would set every bit of its header).
TEST(Lzx, StoredBlockBetweenVerbatimBlocks) {
  BitWriter w;
  std::string want;
  w.put(0, 1);
  verbatim(w, 32, {'x', 256});  // 'x' has code 0, a match of 2 at R0 (1 so far) code 1
  for (int i = 0; i < 24; i++) {
    int match = i % 3 == 2;
    w.put((uint32_t)match, 1);
    want += match ? "xx" : "x";
  }
  w.put(3, 3);
  w.put(5, 24);
  if (w.n == 0)
    w.put(0, 16);
  else
    w.align();
  w.bytes({3, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 'S', 'T', 'O', 'R', 'E', 0});
  want += "STORE";
  verbatim(w, 3, {});  // the same trees
  w.put(0, 1);         // 'x'
  w.put(1, 1);         // match of 2 at R0 = 3: "RE"
  w.align();
  want += "xRE";
  CabOutcome o = read(lzxCab(w.out, (uint32_t)want.size()));
  ASSERT_EQ(o.result, 1) << o.err;
  ASSERT_EQ(o.seen.members.size(), 1u);
  EXPECT_EQ(o.seen.members[0].second, want);
}

// A main tree with one code of each length 1..15 and the 16-bit codes given (literals 'A'.. in
// order), then each literal once: codes past the first table level go through its subtables.
TEST(Lzx, CodesOfEveryLength) {
  auto stream = [](int sixteen, std::vector<uint32_t> codes16) {
    BitWriter w;
    w.put(0, 1);
    w.put(1, 3);
    w.put(15 + (uint32_t)codes16.size(), 24);
    auto tree = [&](const std::vector<int> &lens) {
      for (int i = 0; i < 20; i++) w.put(i <= 16 ? 5 : 0, 4);  // pre-tree: symbol s has code s
      for (int len : lens) w.put((uint32_t)((17 - len) % 17), 5);
    };
    std::vector<int> low(256, 0);
    for (int L = 1; L <= 15; L++) low[64 + L] = L;
    for (int k = 0; k < sixteen; k++) low[80 + k] = 16;
    tree(low);
    tree(std::vector<int>(240, 0));
    tree(std::vector<int>(249, 0));
    for (int L = 1; L <= 15; L++) w.put((1u << L) - 2, L);
    for (uint32_t c : codes16) w.put(c, 16);
    w.align();
    return w.out;
  };
  CabOutcome full = read(lzxCab(stream(2, {0xFFFE, 0xFFFF}), 17));
  ASSERT_EQ(full.result, 1) << full.err;
  ASSERT_EQ(full.seen.members.size(), 1u);
  EXPECT_EQ(full.seen.members[0].second, "ABCDEFGHIJKLMNOPQ");
  // One 16-bit code only: its neighbour 0xFFFF is no code of the tree.
  CabOutcome missing = read(lzxCab(stream(1, {0xFFFE, 0xFFFF}), 17));
  EXPECT_EQ(missing.result, 0);
  EXPECT_EQ(missing.err, "the LZX stream holds a code its tree does not have");
}

TEST(Lzx, E8WithinLastTenBytesIsLeft) {
  // One stored frame of 16 bytes with translation on: E8 at 1 is translated, E8 at 6 (within the
  // last 10) is not.
  BitWriter w;
  w.put(1, 1);
  w.put(0, 16);
  w.put(1000, 16);
  w.put(3, 3);
  w.put(16, 24);
  w.align();
  w.bytes({1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0});
  w.bytes({0x90, 0xE8, 100, 0, 0, 0, 0xE8, 100, 0, 0, 0, 0x90, 0x90, 0x90, 0x90, 0x90});
  CabOutcome o = read(lzxCab(w.out, 16));
  ASSERT_EQ(o.result, 1) << o.err;
  const std::string &m = o.seen.members[0].second;
  EXPECT_EQ((unsigned char)m[2], 99);  // 100 - position 1
  EXPECT_EQ((unsigned char)m[7], 100);
}

// Writes the safe members of a cabinet under a folder, as an installer would.
int cabToDisk(const unsigned char *data, size_t size, const char *dest, char *err, size_t errSize) {
  struct Ctx {
    const char *dest;
  } ctx{dest};
  char buf[CAB_ERROR_SIZE];
  int r = cabExtract(
      data, size,
      [](void *c, const char *name, const unsigned char *bytes, size_t count) {
        char path[900];
        archivePathNormalize(name, path, sizeof path);
        if (!archivePathUnsafe(path)) fileWriteMember(((Ctx *)c)->dest, path, bytes, count);
        return 1;
      },
      &ctx, buf);
  snprintf(err, errSize, "%s", buf);
  return r;
}

TEST(Cab, CorruptedCabinetsFailWithSentence) {
  corruptionRun(cabToDisk, fixture("lzx.cab"), 21);
  corruptionRun(cabToDisk, fixture("lzxsmall.cab"), 22);
  corruptionRun(cabToDisk, fixture("stored.cab"), 23);
  bool ok = false;
  std::string s = testReadFile(samplePath("test_read_format_cab_3.cab"), &ok);
  corruptionRun(cabToDisk, Bytes(s.begin(), s.end()), 24);
}

}  // namespace
