// Real samples cut short, with shortened packed data and with flipped bytes: every call ends with
// success or one sentence, never a crash, and nothing lands outside the destination folder.
#include <gtest/gtest.h>
#include <stdint.h>
#include <stdlib.h>
#include <string>
#include <vector>
#include <windows.h>
#include <string.h>
#include "launcher/files.h"
#include "install/rar.h"
#include "rar_build.h"
#include "testkit.h"

std::string rarSample(const char *name);

namespace {

void countEntry(const char *, int, void *user) { (*(int *)user)++; }

// Keeps one parent folder whose sole child is the destination `d`, so a file that climbs one level
// out turns up as a second entry.
struct Runner {
  std::string parent;
  int runs = 0;
  std::string run(const std::string &data, const char *what) {
    std::string dest = parent + "/d";
    testMakeDirPath(dest);
    char err[200];
    memset(err, 0x55, sizeof err);
    // The last zero keeps strlen inside the buffer even if the extractor writes no terminator.
    err[sizeof err - 1] = 0;
    int ok = rarExtractAll((const unsigned char *)data.data(), data.size(), dest.c_str(), err, sizeof err);
    if (!ok) {
      EXPECT_GT(strlen(err), 5u) << what;
      EXPECT_LT(strlen(err), sizeof err) << what;
    }
    int entries = 0;
    fileWalk(parent.c_str(), countEntry, &entries);
    EXPECT_EQ(entries, 1) << what << ": something was written beside the destination";
    // Clears the folder so that no file of this run is there when the next one starts.
    fileRemoveTree(dest.c_str());
    // The DOS reader on the same bytes.
    RarEntry *list = NULL;
    int count = 0;
    if (rarOpen((const unsigned char *)data.data(), data.size(), &list, &count)) {
      // Eight members bound the time spent on a damaged list. A refused member gives NULL, which
      // free accepts.
      for (int i = 0; i < count && i < 8; i++) free(rarExtract(&list[i]));
      free(list);
    }
    runs++;
    return ok ? std::string() : std::string(err);
  }
  static void testMakeDirPath(const std::string &p) { CreateDirectoryA(p.c_str(), NULL); }
};

// Offset of the first file header, or -1.
long firstFileHeader(const std::string &d) {
  // The marker is searched for, since in a self-extracting program other bytes come before the
  // archive.
  size_t m = d.find(std::string("Rar!\x1a\x07\x00", 7));
  if (m == std::string::npos) return -1;
  size_t pos = m + 7;
  // pos is never past the end here, so the unsigned subtraction cannot wrap. 32 is the fixed part
  // of a file header, without its name.
  while (d.size() - pos >= 32) {
    const unsigned char *h = (const unsigned char *)d.data() + pos;
    unsigned type = h[2], flags = h[3] | (h[4] << 8), hsize = h[5] | (h[6] << 8);
    // A size under 7 cannot cover the common header fields, and 0 without added data would keep
    // the loop on the same block for good.
    if (hsize < 7) return -1;
    if (type == 0x74) return (long)pos;
    pos += hsize;
    // Flag 0x8000 says that data follows the header, with its length in the four bytes after the
    // common seven.
    if (flags & 0x8000) pos += h[7] | (h[8] << 8) | (h[9] << 16) | ((uint32_t)h[10] << 24);
    if (pos >= d.size()) return -1;
  }
  return -1;
}

}  // namespace

TEST(RarDamage, CutsShortDataAndFlips) {
  struct Case { const char *name; int cuts; int flips; } cases[] = {
      {"test_read_format_rar.rar", 40, 300},
      {"test_read_format_rar_binary_data.rar", 16, 24},
      {"test_read_format_rar_compress_best.rar", 40, 400},
      {"test_read_format_rar_compress_normal.rar", 40, 400},
      {"test_read_format_rar_filter.rar", 30, 150},
      {"test_read_format_rar_multi_lzss_blocks.rar", 10, 16},
      {"test_read_format_rar_ppmd_lzss_conversion.rar", 6, 4},
      {"test_read_format_rar_unicode.rar", 30, 200},
      {"test_read_format_rar_windows.rar", 30, 200},
      {"test_read_format_rar_sfx.exe", 20, 100},
      {"test_read_format_rar_invalid1.rar", 10, 20},
      {"test_read_format_rar_overflow.rar", 10, 40},
      {"test_read_format_rar_ppmd_use_after_free.rar", 10, 100},
      {"test_read_format_rar_encryption_header.rar", 10, 20},
  };
  Runner r;
  r.parent = testMakeDir("damage");
  uint32_t seed = 12345;
  auto rnd = [&]() {
    seed = seed * 1103515245u + 12345u;
    // The low bits of such a generator repeat with short periods, so they are dropped. The fixed
    // seed gives the same damage on each run.
    return seed >> 8;
  };
  for (const Case &c : cases) {
    std::string data = rarSample(c.name);
    ASSERT_FALSE(data.empty()) << c.name;
    // With 40 cuts the lengths run from 1/41 to 40/41 of the file, so the whole file is not among
    // them.
    for (int i = 1; i <= c.cuts; i++) r.run(data.substr(0, data.size() * i / (c.cuts + 1)), c.name);
    // The first member's packed data cut short, its header saying so.
    long h = firstFileHeader(data);
    if (h >= 0) {
      unsigned char *p = (unsigned char *)&data[h + 7];
      uint32_t packed = p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
      size_t hsize0 = (unsigned char)data[h + 5] | ((unsigned char)data[h + 6] << 8);
      // A header that claims more than the file holds is left out: erase below throws when its
      // start lies past the end of the string.
      bool fits = h + hsize0 + (uint64_t)packed <= data.size();
      for (int i = 1; i <= c.cuts && packed > 0 && fits; i++) {
        std::string d = data;
        // The product needs 64 bits. With 1,000 packed bytes and 40 cuts, i = 20 keeps 1000 * 20 /
        // 41 = 487.
        uint32_t keep = (uint32_t)((uint64_t)packed * i / (c.cuts + 1));
        unsigned char *q = (unsigned char *)&d[h + 7];
        q[0] = (unsigned char)keep;
        q[1] = (unsigned char)(keep >> 8);
        q[2] = (unsigned char)(keep >> 16);
        q[3] = (unsigned char)(keep >> 24);
        size_t hsize = (unsigned char)d[h + 5] | ((unsigned char)d[h + 6] << 8);
        // Removing just the lost tail leaves the next header right behind the kept data, so the
        // container still adds up and the decoder is what meets the short input.
        d.erase(h + hsize + keep, packed - keep);
        r.run(d, c.name);
      }
    }
    for (int i = 0; i < c.flips; i++) {
      std::string d = data;
      // Half the flips land in the first 512 bytes, where headers and code tables are.
      int n = 1 + (int)(rnd() % 3);
      for (int k = 0; k < n; k++) {
        size_t at = (i & 1) ? rnd() % d.size() : rnd() % (d.size() < 512 ? d.size() : 512);
        // The mask is 1 to 255, never 0, so each hit changes its byte.
        d[at] = (char)(d[at] ^ (1 + rnd() % 255));
      }
      r.run(d, c.name);
    }
  }
  // The table alone gives 302 cut and 1,974 flipped copies.
  EXPECT_GT(r.runs, 1000);
}

TEST(RarDamage, HandBuiltStreams) {
  // RAR 2.0 LZ and audio members and a RAR 2.9 member with filters, flipped at random.
  std::vector<std::string> archives;
  {
    TestBits b;
    test20Tables(b);
    // The mask keeps the codes under 256, which are literals: i = 39 gives 273, cut to 17.
    for (int i = 0; i < 40; i++) b.put((uint32_t)(i * 7) & 0xFF, 9);
    b.put(271, 9);
    b.put(3, 6);
    b.put(256, 9);
    b.put(258, 9);
    b.put(5, 5);
    TestMember m;
    m.name = "lz20.bin";
    m.packed = b.done();
    m.unpSize = 60;
    m.version = 20;
    archives.push_back(testRar({m}));
  }
  {
    TestBits b;
    test20AudioTables(b, 3);
    for (int i = 0; i < 90; i++) b.put((uint32_t)(i * 13) & 0xFF, 9);
    TestMember m;
    m.name = "audio.wav";
    m.packed = b.done();
    m.unpSize = 90;
    m.version = 26;
    TestMember s2 = m;
    s2.name = "audio2.wav";
    s2.flags |= 0x10;
    archives.push_back(testRar({m, s2}));
  }
  {
    TestBits b;
    test29Tables(b);
    // The four filters cover bytes 0 to 196 without gap or overlap, inside the 200 literals. The
    // match adds 100 more to reach the size of 300.
    test29Filter(b, testStandardCode(TF_DELTA), 0, 32, {{0, 3}});
    test29Filter(b, testStandardCode(TF_RGB), 32, 60, {{0, 12}, {1, 1}});
    test29Filter(b, testStandardCode(TF_AUDIO), 92, 40, {{0, 2}});
    test29Filter(b, testStandardCode(TF_ITANIUM), 132, 64);
    for (int i = 0; i < 200; i++) test29Literal(b, (uint8_t)(i * 31));
    test29Match(b, 100, 37);
    test29EndOfFile(b);
    TestMember m;
    m.name = "filters.bin";
    m.packed = b.done();
    m.unpSize = 300;
    archives.push_back(testRar({m}));
  }
  Runner r;
  r.parent = testMakeDir("damage2");
  uint32_t seed = 777;
  auto rnd = [&]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  // These stand in the order of archives, which the loop below relies on.
  const char *intact[] = {"lz20.bin: the unpacked file fails its checksum",
                          "audio.wav: the unpacked file fails its checksum",
                          "filters.bin: the unpacked file fails its checksum"};
  int which = 0;
  for (const std::string &a : archives) {
    // The members carry no real CRC: intact, each decodes to its end and fails only the checksum.
    EXPECT_EQ(r.run(a, "intact"), intact[which++]);
    for (int i = 0; i < 300; i++) {
      std::string d = a;
      int n = 1 + (int)(rnd() % 4);
      for (int k = 0; k < n; k++) {
        size_t at = rnd() % d.size();
        d[at] = (char)(d[at] ^ (1 << (rnd() % 8)));
      }
      r.run(d, "hand-built");
    }
  }
}
