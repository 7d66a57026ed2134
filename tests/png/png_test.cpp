/*
 * Encodes small pictures with the program's PNG writer and takes the result apart again, both with
 * the byte-level helpers here and with stb_image. The helpers split the file into chunks, then
 * split the IDAT data into its stored zlib blocks, so that lengths, checksums and filter bytes can
 * be checked one by one. The later tests cover refused arguments, the pHYs chunk and saving
 * through a temporary file. Encoded buffers belong to the caller and are released with free, while
 * decoded ones go to stbi_image_free.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <stb_image.h>
#include <string>
#include <vector>

#include "app/png.h"
#include "core/hash.h"
#include "testkit.h"

namespace {
using Bytes = std::vector<unsigned char>;

// The first byte is widened to unsigned before the shift, because a value of 0x80 or more shifted
// by 24 would not fit a signed int. The bytes 00 00 01 2C give 300.
uint32_t be32(const unsigned char *p) { return ((uint32_t)p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

struct Chunk {
  // The four type letters and the data are copies, so a Chunk stays valid after the encoded buffer
  // has been freed.
  std::string type;
  Bytes data;
  bool crcOk;
};

// Splits a PNG into its chunks, checking each CRC.
std::vector<Chunk> chunks(const unsigned char *p, size_t n) {
  std::vector<Chunk> out;
  EXPECT_GE(n, 8u);
  EXPECT_EQ(0, memcmp(p, "\x89PNG\r\n\x1a\n", 8));
  size_t pos = 8;
  // Each chunk has 12 bytes besides its data: length, type and CRC of 4 bytes each.
  while (pos + 12 <= n) {
    uint32_t len = be32(p + pos);
    // The loop condition guarantees that the subtraction cannot go below zero, and comparing this
    // way avoids the overflow that adding a huge length could cause. Leaving here keeps pos short
    // of n, so the check after the loop reports the damage.
    if (len > n - pos - 12) break;
    Chunk c{std::string((const char *)p + pos + 4, 4), Bytes(p + pos + 8, p + pos + 8 + len), false};
    // The CRC covers the type and the data but not the length field, hence the start at pos + 4
    // and the 4 + len bytes.
    c.crcOk = crc32Compute(p + pos + 4, 4 + len) == be32(p + pos + 8 + len);
    out.push_back(c);
    pos += 12 + len;
  }
  EXPECT_EQ(pos, n);
  return out;
}

// Works out Adler-32 one byte at a time, taking the remainder at each step so the sums stay small.
// For the bytes 00 5A, a goes 1, 1, 0x5B and b goes 0, 1, 0x5C, which gives 0x005C005B.
uint32_t adlerReference(const Bytes &raw) {
  uint32_t a = 1, b = 0;
  for (unsigned char c : raw) {
    a = (a + c) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

// Stored blocks of a zlib stream: (final flag, length) each, and the joined raw bytes.
struct Stored {
  std::vector<std::pair<int, int>> blocks;
  Bytes raw;
  uint32_t adler = 0;
};
// Walks the blocks until one carries the final flag, so the stream passed in must contain such a
// block. Four bytes must then remain, the big-endian Adler-32 of the raw data.
Stored parseStored(const Bytes &z) {
  Stored s;
  EXPECT_EQ(z[0], 0x78);
  EXPECT_EQ(z[1], 0x01);
  size_t pos = 2;
  for (;;) {
    int final = z[pos] & 1;
    // The bits above the final flag hold the block type, where 0 means stored, and padding. A
    // compressed block would make the length fields below meaningless.
    EXPECT_EQ(z[pos] >> 1, 0) << "stored blocks only";
    int len = z[pos + 1] | (z[pos + 2] << 8);
    int nlen = z[pos + 3] | (z[pos + 4] << 8);
    // The length is stored a second time with its bits inverted: a length of 2 is followed by
    // 0xFFFD.
    EXPECT_EQ(len ^ 0xFFFF, nlen);
    s.blocks.push_back({final, len});
    s.raw.insert(s.raw.end(), z.begin() + pos + 5, z.begin() + pos + 5 + len);
    pos += 5 + len;
    if (final) break;
  }
  EXPECT_EQ(pos + 4, z.size());
  s.adler = be32(&z[pos]);
  return s;
}

Bytes pattern(size_t n, int seed) {
  Bytes b(n);
  // The low byte of i * 31 repeats every 256 bytes. Adding i >> 7 shifts each later stretch, so
  // rows or blocks put in the wrong place are unlikely to compare equal.
  for (size_t i = 0; i < n; i++) b[i] = (unsigned char)(i * 31 + seed * 7 + (i >> 7));
  return b;
}

std::wstring wide(const std::string &s) {
  // The length -1 makes the count include the closing zero, which the last resize removes again.
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, nullptr, 0);
  std::wstring w(n, 0);
  MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), n);
  w.resize(n - 1);
  return w;
}
}  // namespace

TEST(Png, DecodesBackThroughStbImage) {
  struct Case { int w, h, channels, stride, colourType; };
  // A stride of 0 means packed rows; {5, 3, 3, 40} has rows of 15 bytes that start 40 bytes apart.
  // Colour types 0, 4, 2 and 6 belong to one, two, three and four channels. The last row needs 65
  // x 1030 = 66950 raw bytes and so more than one stored block.
  const Case cases[] = {
      {1, 1, 1, 0, 0},     {7, 5, 2, 0, 4},      {13, 9, 3, 0, 2},   {16, 16, 4, 0, 6},
      {5, 3, 3, 40, 2},    {300, 250, 4, 0, 6},  {64, 1030, 1, 0, 0},
  };
  for (const Case &c : cases) {
    int stride = c.stride ? c.stride : c.w * c.channels;
    Bytes px = pattern((size_t)stride * c.h, c.w);
    size_t len = 0;
    // The stride goes in as the table gives it, so the encoder has to work out packed rows for 0
    // by itself.
    unsigned char *png = pngEncode(px.data(), c.stride, c.w, c.h, c.channels, &len);
    ASSERT_NE(png, nullptr);
    std::vector<Chunk> cs = chunks(png, len);
    ASSERT_EQ(cs.size(), 3u);
    EXPECT_EQ(cs[0].type, "IHDR");
    EXPECT_EQ(cs[1].type, "IDAT");
    EXPECT_EQ(cs[2].type, "IEND");
    for (const Chunk &k : cs) EXPECT_TRUE(k.crcOk) << k.type;
    ASSERT_EQ(cs[0].data.size(), 13u);
    EXPECT_EQ(be32(&cs[0].data[0]), (uint32_t)c.w);
    EXPECT_EQ(be32(&cs[0].data[4]), (uint32_t)c.h);
    EXPECT_EQ(cs[0].data[8], 8);
    EXPECT_EQ(cs[0].data[9], c.colourType);
    Stored s = parseStored(cs[1].data);
    EXPECT_EQ(s.adler, adlerReference(s.raw));
    int w = 0, h = 0, ch = 0;
    unsigned char *back = stbi_load_from_memory(png, (int)len, &w, &h, &ch, 0);
    ASSERT_NE(back, nullptr) << stbi_failure_reason();
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    EXPECT_EQ(ch, c.channels);
    // The decoded rows are packed while the source may have gaps, so they can only be compared row
    // by row.
    for (int y = 0; y < c.h; y++)
      ASSERT_EQ(0, memcmp(back + (size_t)y * c.w * c.channels, px.data() + (size_t)y * stride, c.w * c.channels))
          << "row " << y;
    stbi_image_free(back);
    free(png);
  }
}

TEST(Png, OnePixelGreyIsOneTwoByteBlock) {
  const unsigned char px = 0x5A;
  size_t len = 0;
  unsigned char *png = pngEncodePacked(&px, 1, 1, 1, &len);
  ASSERT_NE(png, nullptr);
  std::vector<Chunk> cs = chunks(png, len);
  ASSERT_EQ(cs.size(), 3u);
  // In order: two zlib header bytes, a final stored block, length 2 and its inverse, the filter
  // byte 0, the pixel 5A, and the Adler-32 value.
  const Bytes expect = {0x78, 0x01, 0x01, 0x02, 0x00, 0xFD, 0xFF, 0x00, 0x5A, 0x00, 0x5C, 0x00, 0x5B};
  EXPECT_EQ(cs[1].data, expect);
  EXPECT_EQ(cs[0].data[9], 0);
  free(png);
}

TEST(Png, StoredBlockSplitAt65535Bytes) {
  struct Case { int width, height; std::vector<std::pair<int, int>> blocks; };
  // Each row takes one byte more than its width, for the filter. Width 65534 fills one block
  // exactly, and no empty block may follow it. Width 65535 gives 65536 bytes, so one byte moves to
  // a second block; two rows of 32767 give the same total and split inside the second row.
  const Case cases[] = {
      {65534, 1, {{1, 65535}}},
      {65535, 1, {{0, 65535}, {1, 1}}},
      {32767, 2, {{0, 65535}, {1, 1}}},
      {65534, 3, {{0, 65535}, {0, 65535}, {1, 65535}}},
  };
  for (const Case &c : cases) {
    Bytes px = pattern((size_t)c.width * c.height, c.height);
    size_t len = 0;
    unsigned char *png = pngEncodePacked(px.data(), c.width, c.height, 1, &len);
    ASSERT_NE(png, nullptr);
    Stored s = parseStored(chunks(png, len)[1].data);
    EXPECT_EQ(s.blocks, c.blocks) << c.width << "x" << c.height;
    EXPECT_EQ(s.adler, adlerReference(s.raw));
    ASSERT_EQ(s.raw.size(), (size_t)(c.width + 1) * c.height);
    for (int y = 0; y < c.height; y++) {
      EXPECT_EQ(s.raw[(size_t)y * (c.width + 1)], 0);
      EXPECT_EQ(0, memcmp(&s.raw[(size_t)y * (c.width + 1) + 1], &px[(size_t)y * c.width], c.width));
    }
    free(png);
  }
}

TEST(Png, BadArgumentsRefused) {
  unsigned char px[64] = {0};
  // The 99 shows that a refusal sets the length to 0 and does not leave the old value behind.
  size_t len = 99;
  struct Case { int w, h, channels; const void *pixels; };
  const Case cases[] = {
      {1, 1, 0, px}, {1, 1, 5, px}, {0, 1, 3, px}, {1, 0, 3, px}, {-4, 2, 3, px}, {1, 1, 3, nullptr},
      // row and picture sizes beyond what a PNG chunk can hold, computed without overflow
      {0x7FFFFFFF, 0x7FFFFFFF, 4, px}, {0x40000000, 4, 4, px},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(pngEncode(c.pixels, 0, c.w, c.h, c.channels, &len), nullptr);
    EXPECT_EQ(len, 0u);
    EXPECT_EQ(pngEncodeChecked(c.w, c.h, c.channels, c.pixels, &len), nullptr);
    EXPECT_EQ(pngSave("never.png", c.w, c.h, c.channels, c.pixels), 0);
  }
  EXPECT_FALSE(testFileExists("never.png"));
  EXPECT_EQ(pngSave(nullptr, 1, 1, 1, px), 0);
}

TEST(Png, PhysChunkBeforeIdat) {
  unsigned char px[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  struct Case { double dpi; uint32_t ppm; };
  // Dots per inch are divided by 0.0254 and rounded to the nearest: 72 gives 2834.6 and so 2835,
  // 300 gives 11811.02 and so 11811.
  const Case cases[] = {{72, 2835}, {96, 3780}, {300, 11811}};
  for (const Case &c : cases) {
    size_t len = 0;
    unsigned char *png = pngEncodeWithDpi(2, 2, 3, px, c.dpi, &len);
    ASSERT_NE(png, nullptr);
    std::vector<Chunk> cs = chunks(png, len);
    ASSERT_EQ(cs.size(), 4u);
    EXPECT_EQ(cs[1].type, "pHYs");
    EXPECT_EQ(cs[2].type, "IDAT");
    EXPECT_TRUE(cs[1].crcOk);
    ASSERT_EQ(cs[1].data.size(), 9u);
    EXPECT_EQ(be32(&cs[1].data[0]), c.ppm);
    EXPECT_EQ(be32(&cs[1].data[4]), c.ppm);
    // Unit 1 means that the two densities are counted per metre.
    EXPECT_EQ(cs[1].data[8], 1);
    int w, h, ch;
    unsigned char *back = stbi_load_from_memory(png, (int)len, &w, &h, &ch, 0);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(0, memcmp(back, px, 12));
    stbi_image_free(back);
    free(png);
  }
  // Plain copies: no dpi, too short, no IDAT, a chunk length running past the data.
  size_t len = 0;
  unsigned char *plain = pngEncodePacked(px, 2, 2, 3, &len);
  ASSERT_NE(plain, nullptr);
  Bytes broken(plain, plain + len);
  // Byte 8 is the top byte of the first chunk length, right after the signature. The length 13
  // becomes 0x7F00000D.
  broken[8] = 0x7F;  // IHDR length now points far past the end
  struct Copy { const char *what; Bytes in; double dpi; };
  const Copy copies[] = {
      {"dpi 0", Bytes(plain, plain + len), 0},
      {"32 bytes", Bytes(plain, plain + 32), 72},
      {"IHDR only", Bytes(plain, plain + 33), 72},
      {"bad chunk length", broken, 72},
  };
  for (const Copy &c : copies) {
    size_t outLen = 0;
    // Even when nothing is inserted the result is a new buffer that the caller must free, so
    // callers need no separate path for that case.
    unsigned char *out = pngInsertPhys(c.in.data(), c.in.size(), c.dpi, &outLen);
    ASSERT_NE(out, nullptr) << c.what;
    EXPECT_EQ(Bytes(out, out + outLen), c.in) << c.what;
    free(out);
  }
  free(plain);
}

TEST(Png, SaveReplacesThroughATemporaryFile) {
  std::string dir = testMakeDir("png");
  std::string path = dir + "/shot.png";
  ASSERT_TRUE(testWriteText(path, "old contents"));
  const int w = 40, h = 30;
  Bytes px = pattern((size_t)w * h * 4, 3);
  ASSERT_EQ(pngSave(path.c_str(), w, h, 4, px.data()), 1);
  EXPECT_FALSE(testFileExists(path + ".tmp"));
  std::string file = testReadFile(path);
  size_t len = 0;
  unsigned char *mem = pngEncodePacked(px.data(), w, h, 4, &len);
  ASSERT_NE(mem, nullptr);
  // Saving must write the very bytes that encoding in memory gives, with nothing left of the old
  // contents.
  EXPECT_EQ(file, std::string((char *)mem, len));
  free(mem);
  ASSERT_EQ(pngSaveWithDpi(path.c_str(), w, h, 4, px.data(), 72), 1);
  file = testReadFile(path);
  EXPECT_EQ(chunks((const unsigned char *)file.data(), file.size())[1].type, "pHYs");
  // Names outside the ANSI code page.
  std::string uni = dir + "/kuva \xC3\xA4\xE2\x82\xAC.png";
  ASSERT_EQ(pngSave(uni.c_str(), w, h, 4, px.data()), 1);
  EXPECT_TRUE(testFileExists(uni));
}

TEST(Png, FailedWriteLeavesNoFile) {
  std::string dir = testMakeDir("png-fail");
  const unsigned char px[4] = {1, 2, 3, 4};
  // The folder is missing: nothing can be created.
  std::string missing = dir + "/no/such/folder/shot.png";
  EXPECT_EQ(pngSave(missing.c_str(), 1, 1, 4, px), 0);
  EXPECT_FALSE(testFileExists(missing));
  EXPECT_FALSE(testFileExists(missing + ".tmp"));
  // The target is a folder: the temporary file is written but cannot be moved; it is removed.
  std::string folder = dir + "/taken.png";
  ASSERT_TRUE(CreateDirectoryW(wide(folder).c_str(), nullptr));
  EXPECT_EQ(pngSave(folder.c_str(), 1, 1, 4, px), 0);
  EXPECT_EQ(pngSaveWithDpi(folder.c_str(), 1, 1, 4, px, 96), 0);
  EXPECT_FALSE(testFileExists(folder + ".tmp"));
  // A read-only folder: the temporary file cannot be created.
  std::string ro = dir + "/readonly";
  ASSERT_TRUE(CreateDirectoryW(wide(ro).c_str(), nullptr));
  SetFileAttributesW(wide(ro).c_str(), FILE_ATTRIBUTE_READONLY);
  std::string roFile = ro + "/shot.png";
  // Whether the read-only attribute stops new files depends on the system and the user, so a trial
  // file decides if the case can run. It deletes itself when its handle is closed and leaves the
  // folder empty.
  HANDLE probe = CreateFileW(wide(ro + "/probe").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  bool writable = probe != INVALID_HANDLE_VALUE;
  if (writable) CloseHandle(probe);
  if (writable) printf("note: the read-only folder takes writes here (root); that case is not run\n");
  if (!writable) {
    EXPECT_EQ(pngSave(roFile.c_str(), 1, 1, 4, px), 0);
    EXPECT_FALSE(testFileExists(roFile));
    EXPECT_FALSE(testFileExists(roFile + ".tmp"));
  }
  // The attribute is cleared so that it does not get in the way when the folder is removed.
  SetFileAttributesW(wide(ro).c_str(), FILE_ATTRIBUTE_NORMAL);
}
