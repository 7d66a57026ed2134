/*
 * Compares the checksum and the SHA-256 digest with published values and with independent
 * computations: a bitwise CRC written here and libsodium's SHA-256. The HashPaths fixture repeats
 * its tests for each instruction path by setting switches that outlive a test, so it puts them
 * back afterwards.
 */
#include <gtest/gtest.h>
#include <sodium.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/hash.h"

TEST(Crc32, StandardVectors) {
  struct Case { std::string bytes; uint32_t crc; };
  const Case cases[] = {
      {"123456789", 0xCBF43926u},
      {"", 0u},
      {std::string(1, '\0'), 0xD202EF8Du},
      {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const Case &c : cases) EXPECT_EQ(crc32Compute(c.bytes.data(), c.bytes.size()), c.crc) << c.bytes;
  EXPECT_EQ(crc32Compute(nullptr, 0), 0u);
}

// Bit-by-bit reference of the checksum.
static uint32_t crcReference(const unsigned char *p, size_t n) {
  // The register starts as all ones and is inverted at the end. Bits leave at the low end, so the
  // constant is XORed in after the right shift, and only when the bit shifted out was 1.
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    c ^= p[i];
    for (int k = 0; k < 8; k++) c = (c >> 1) ^ ((c & 1) ? 0xEDB88320u : 0u);
  }
  return ~c;
}

// Each test below runs with every instruction path: the CRC folds on 512-, 256- and 128-bit
// registers (the last is 1 here), then no processor instructions at all (0).
class HashPaths : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // 512 and 256 turn on both switches, 1 keeps the processor instructions but passes 0 as the
    // wide width, and 0 turns off both.
    hashUseAccel(GetParam() > 0);
    hashUseWideCrc(GetParam() > 1 ? GetParam() : 0);
  }
  void TearDown() override {
    // The switches are global to the hash code; without this, later tests would run on the last
    // parameter's path.
    hashUseAccel(1);
    hashUseWideCrc(512);
  }
};
INSTANTIATE_TEST_SUITE_P(AccelOnOff, HashPaths, ::testing::Values(512, 256, 1, 0));

TEST_P(HashPaths, Crc32MatchesReferenceAtEveryAlignmentAndLength) {
  if (GetParam() > 1 && hashWideCrcAvailable() < GetParam())
    GTEST_SKIP() << "no " << GetParam() << "-bit carry-less multiply here";
  // The 64 spare bytes leave room for the longest length, 65536, at the highest offset, 15.
  std::vector<unsigned char> data(65536 + 64);
  uint32_t x = 12345;
  for (auto &b : data) b = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 16);
  // Lengths around each path's thresholds and block sizes (64, 256 bytes) with every tail length class.
  for (size_t off = 0; off < 16; off++)
    for (size_t len : {1u, 3u, 15u, 16u, 17u, 31u, 64u, 100u, 127u, 128u, 129u, 191u, 255u, 256u, 511u, 512u, 513u,
                       575u, 576u, 639u, 767u, 768u, 1000u, 1023u, 2111u, 4096u, 65536u})
      ASSERT_EQ(crc32Compute(&data[off], len), crcReference(&data[off], len)) << off << " " << len;
  // Extending the CRC of the first 1000 bytes by the next 3000 must equal one pass over 4000.
  // Neither split point, 1000 or 700, is a multiple of 16, so the second part starts in the middle
  // of a block.
  uint32_t part = crc32Compute(data.data(), 1000);
  EXPECT_EQ(crc32Extend(part, &data[1000], 3000), crcReference(data.data(), 4000));
  part = crc32Compute(data.data(), 700);
  EXPECT_EQ(crc32Extend(part, &data[700], 60000), crcReference(data.data(), 60700));
}

static std::string hexOf(const unsigned char *d) {
  // 64 hex digits and the terminator.
  char hex[65];
  sha256Hex(d, hex);
  return hex;
}

static std::string sha(const std::string &m) {
  Sha256Ctx c;
  sha256Init(&c);
  sha256Update(&c, m.data(), m.size());
  unsigned char d[32];
  sha256Final(&c, d);
  return hexOf(d);
}

TEST_P(HashPaths, Sha256Fips180Vectors) {
  EXPECT_EQ(sha(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes leave no room for the padding byte and the 8-byte length (56 + 1 + 8 = 65), so a
  // second block is needed.
  EXPECT_EQ(sha("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // 1000000 is 15625 * 64, so the padding fills a block of its own.
  EXPECT_EQ(sha(std::string(1000000, 'a')), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST_P(HashPaths, Sha256PiecewiseFeedingMatchesLibsodium) {
  ASSERT_GE(sodium_init(), 0);
  std::string msg(1000, '\0');
  for (size_t i = 0; i < msg.size(); i++) msg[i] = static_cast<char>(i * 7 + 3);
  // 55 is the longest message whose padding still fits in one block, and 119 the longest for two;
  // their neighbours cross that edge.
  for (size_t len : {0u, 1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
    unsigned char want[32];
    crypto_hash_sha256(want, reinterpret_cast<const unsigned char *>(msg.data()), len);
    for (size_t piece : {1u, 63u, 64u, 65u, 1000u}) {
      Sha256Ctx c;
      sha256Init(&c);
      for (size_t at = 0; at < len; at += piece)
        sha256Update(&c, msg.data() + at, len - at < piece ? len - at : piece);
      // An empty update must change nothing; for length 0 it is the only update made.
      sha256Update(&c, msg.data(), 0);
      unsigned char got[32];
      sha256Final(&c, got);
      ASSERT_EQ(hexOf(got), hexOf(want)) << "len " << len << " piece " << piece;
    }
  }
}
