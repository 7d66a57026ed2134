/*
 * Builds zip archives in memory byte by byte, sound or damaged in one chosen place, and checks
 * what the zip reader returns, extracts and logs for them. Helpers make a member with a matching
 * checksum and size, a test may falsify single fields, and the builder writes these down without
 * checking them. The bytes then go through open, extract and close, with log output captured
 * around the calls whose message matters. Damage to the end record or directory must make opening
 * fail, while damage to one member must show only when that member is extracted.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "app/zip.h"
#include "core/hash.h"
#include "core/log.h"
#include "log_capture.h"
#include "testkit.h"

namespace {
using Bytes = std::vector<unsigned char>;

// Appends the low byte first, as zip fields are little-endian, and drops bits above 16: 0x0201
// becomes 01 02.
void put16(Bytes &b, uint32_t v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
void put32(Bytes &b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
// Overwrites four bytes in place, low byte first, for damaging a finished archive. The caller must
// make sure that at + 4 stays within the buffer.
void set32(Bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = (v >> (8 * i)) & 0xFF;
}

// The checksum, size and flags are independent of the data, so a test can declare values that the
// bytes do not bear out. Only the stored length is always taken from data itself.
struct Member {
  std::string name;
  Bytes data;              // as stored (compressed for method 8)
  uint32_t method = 0;
  uint32_t crc = 0;
  uint32_t usize = 0;
  uint16_t flags = 0;
  Bytes after;             // bytes after the data, outside the member, before the next header
};

Member stored(const std::string &name, const std::string &text) {
  Member m;
  m.name = name;
  m.data.assign(text.begin(), text.end());
  m.crc = crc32Compute(text.data(), text.size());
  m.usize = (uint32_t)text.size();
  return m;
}

// A single-disk archive: local headers and data, central directory, end record and comment.
Bytes buildZip(const std::vector<Member> &members, const std::string &comment = "") {
  Bytes out, dir;
  for (const Member &m : members) {
    // Offset of this member's local header, taken before anything is written for it; the directory
    // entry must point here.
    uint32_t at = (uint32_t)out.size();
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, m.flags);
    put16(out, m.method);
    put32(out, 0);  // time and date
    put32(out, 0);  // sizes and CRC left empty here: the directory is what counts
    put32(out, 0);
    put32(out, 0);
    put16(out, (uint32_t)m.name.size());
    // The local header has four extra bytes while the directory entry declares none. A reader
    // therefore has to take the data offset from the local lengths: for A.TXT at offset 0 the data
    // begins at 30 + 5 + 4 = 39.
    put16(out, 4);
    out.insert(out.end(), m.name.begin(), m.name.end());
    put32(out, 0xCAFE0000);  // an unknown extra field
    out.insert(out.end(), m.data.begin(), m.data.end());
    // These bytes are left out of the stored size written below, so they belong to no member.
    out.insert(out.end(), m.after.begin(), m.after.end());
    put32(dir, 0x02014b50);
    put16(dir, 20);
    put16(dir, 20);
    put16(dir, m.flags);
    put16(dir, m.method);
    put32(dir, 0);
    put32(dir, m.crc);
    put32(dir, (uint32_t)m.data.size());
    put32(dir, m.usize);
    put16(dir, (uint32_t)m.name.size());
    put16(dir, 0);
    // Each entry carries the three byte comment "com", so a reader must step over 46 + name length
    // + 3 bytes to reach the next one.
    put16(dir, 3);
    put16(dir, 0);
    put16(dir, 0);
    put32(dir, 0);
    put32(dir, at);
    dir.insert(dir.end(), m.name.begin(), m.name.end());
    dir.insert(dir.end(), {'c', 'o', 'm'});
  }
  uint32_t dirAt = (uint32_t)out.size();
  out.insert(out.end(), dir.begin(), dir.end());
  // The end record is 22 bytes before its comment. The tests patch it by offset: disk numbers at 4
  // and 6, total entry count at 10, directory size at 12, directory offset at 16, comment length
  // at 20.
  put32(out, 0x06054b50);
  put32(out, 0);
  put16(out, (uint32_t)members.size());
  put16(out, (uint32_t)members.size());
  put32(out, (uint32_t)dir.size());
  put32(out, dirAt);
  put16(out, (uint32_t)comment.size());
  out.insert(out.end(), comment.begin(), comment.end());
  return out;
}

// Fixed-Huffman deflate of n zero bytes: one literal, then matches of 258 at distance 1.
Bytes deflateZeros(uint32_t n) {
  Bytes out;
  uint32_t acc = 0;
  int bits = 0;
  auto raw = [&](uint32_t v, int count) {  // LSB first
    acc |= v << bits;
    bits += count;
    while (bits >= 8) {
      out.push_back(acc & 0xFF);
      acc >>= 8;
      bits -= 8;
    }
  };
  auto code = [&](uint32_t c, int len) {  // Huffman codes go MSB first
    for (int i = len - 1; i >= 0; i--) raw((c >> i) & 1, 1);
  };
  // Block header: the final block flag, then type 1 for fixed Huffman codes in two bits.
  raw(1, 1);
  raw(1, 2);
  uint32_t left = n;
  // A match at distance 1 copies the byte before it, so one literal zero has to come first.
  if (left) {
    code(0x30, 8);
    left--;
  }
  while (left >= 258) {
    code(0xC5, 8);  // length 258
    code(0, 5);     // distance 1
    left -= 258;
  }
  while (left--) code(0x30, 8);
  code(0, 7);  // end of block
  // Pads the last partial byte with zero bits; otherwise the end of the block code could stay
  // behind in acc.
  if (bits) raw(0, 8 - bits);
  return out;
}

// "Hello, hello, hello! Kvartelo zip test." through a fixed-Huffman raw deflate (zlib, level 9).
const std::string kHello = "Hello, hello, hello! Kvartelo zip test.";
const unsigned char kHelloDeflate[] = {0xf3, 0x48, 0xcd, 0xc9, 0xc9, 0xd7, 0x51, 0xc8, 0x40, 0xa2, 0x14,
                                       0x15, 0xbc, 0xcb, 0x12, 0x8b, 0x4a, 0x52, 0x73, 0xf2, 0x15, 0xaa,
                                       0x32, 0x0b, 0x14, 0x4a, 0x52, 0x8b, 0x4b, 0xf4, 0x00};

// The plain text is 39 bytes and the stream 31. The damage tests start from this member and change
// one property at a time.
Member helloDeflated() {
  Member m;
  m.name = "HELLO.TXT";
  m.data.assign(kHelloDeflate, kHelloDeflate + sizeof kHelloDeflate);
  m.method = 8;
  m.crc = crc32Compute(kHello.data(), kHello.size());
  m.usize = (uint32_t)kHello.size();
  return m;
}


std::string extractText(ZipArchive *z, int i, bool *ok) {
  // A nonzero start value, so that the check for 0 on failure proves that zipExtract wrote the
  // length itself.
  size_t len = 77;
  unsigned char *p = zipExtract(z, i, &len);
  *ok = p != nullptr;
  std::string s = p ? std::string((char *)p, len) : std::string();
  if (p) {
    // The buffer must have a zero byte just past the reported length, which len does not count.
    EXPECT_EQ(p[len], 0);
  } else {
    EXPECT_EQ(len, 0u);
  }
  // The caller owns the extracted buffer and releases it with free; on failure this is a harmless
  // free of null.
  free(p);
  return s;
}
}  // namespace

TEST(Zip, EmptyEndRecordIs22Bytes) {
  Bytes empty = buildZip({});
  ASSERT_EQ(empty.size(), 22u);
  ZipArchive *z = zipOpenMemory(empty.data(), empty.size());
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(zipMemberCount(z), 0u);
  EXPECT_EQ(zipMemberName(z, 0), nullptr);
  zipClose(z);
  // Starting one byte in leaves 21 bytes, one less than the smallest end record.
  std::string log = testLogged([&] { EXPECT_EQ(zipOpenMemory(empty.data() + 1, 21), nullptr); });
  EXPECT_NE(log.find("zip: 21 bytes is too small to be a zip archive"), std::string::npos) << log;
  EXPECT_EQ(zipOpenMemory(nullptr, 100), nullptr);
  EXPECT_EQ(zipMemberCount(nullptr), 0u);
}

TEST(Zip, EndRecordCommentLengthMustMatchExactly) {
  Bytes good = buildZip({stored("A.TXT", "alpha")}, "hello");
  {
    ZipArchive *z = zipOpenMemory(good.data(), good.size());
    ASSERT_NE(z, nullptr);
    EXPECT_STREQ(zipMemberName(z, 0), "A.TXT");
    zipClose(z);
  }
  struct Case { const char *what; int extra; int lengthDelta; bool opens; };
  const Case cases[] = {
      {"a byte more than the comment length says", 1, 0, false},
      {"comment length one larger than present", 0, 1, false},
      {"comment length one smaller than present", 0, -1, false},
  };
  for (const Case &c : cases) {
    Bytes b = good;
    for (int i = 0; i < c.extra; i++) b.push_back('x');
    // The two byte length field sits just before the five bytes of "hello". The rows thus claim 5
    // with 6 bytes present, 6 with 5, and 4 with 5.
    size_t lenAt = good.size() - 5 - 2;
    uint32_t len = b[lenAt] | (b[lenAt + 1] << 8);
    len += c.lengthDelta;
    b[lenAt] = len & 0xFF;
    b[lenAt + 1] = len >> 8;
    std::string log = testLogged([&] {
      ZipArchive *z = zipOpenMemory(b.data(), b.size());
      EXPECT_EQ(z != nullptr, c.opens) << c.what;
      // z is null here when the archive is refused as expected, so this also relies on zipClose
      // accepting null.
      zipClose(z);
    });
    EXPECT_NE(log.find("zip: no end of central directory record, the data is not a zip archive"), std::string::npos)
        << c.what << "\n" << log;
  }
  // A comment that itself holds an end-record signature: the search goes on to the real one.
  Bytes inner = buildZip({}, "");
  std::string trick(inner.begin(), inner.end());
  // Offset 20 is the comment length of the inner record. Left at 0 it would match exactly, since
  // nothing follows that record, and the archive could open as an empty one. The member count of 1
  // below shows that the outer record was used.
  trick[20] = 9;  // a stale length that matches nothing
  Bytes b = buildZip({stored("B.TXT", "beta")}, trick);
  ZipArchive *z = zipOpenMemory(b.data(), b.size());
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(zipMemberCount(z), 1u);
  zipClose(z);
}

TEST(Zip, UnsafeNamesAreListedButRefused) {
  struct Case { const char *name; int unsafe; };
  // A name is unsafe when it is empty, starts with a slash of either kind or a letter and colon,
  // or has ".." as a whole path component. Dots within a longer component pass, and so does "1:x",
  // because a digit is no drive letter.
  const Case cases[] = {
      {"../evil.exe", 1},        {"..\\evil.exe", 1},       {"a/../b", 1},      {"a\\..\\b", 1},
      {"a/..", 1},               {"/etc/passwd", 1},        {"\\windows", 1},   {"C:evil", 1},
      {"z:/x", 1},               {"", 1},                   {"./a.txt", 0},     {".../a.txt", 0},
      {"a/./b", 0},              {"a..b/c", 0},             {"..a", 0},         {"dir/", 0},
      {"1:x", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(zipPathUnsafe(c.name), c.unsafe) << c.name;

  Bytes b = buildZip({stored("../up.txt", "x"), stored("C:drive.txt", "y"), stored("ok/./file.txt", "fine"),
                      stored("ok/", "")});
  ZipArchive *z = nullptr;
  // Unsafe names only cause a warning on opening; the members keep their index, so the others stay
  // reachable.
  std::string log = testLogged([&] { z = zipOpenMemory(b.data(), b.size()); });
  ASSERT_NE(z, nullptr);
  EXPECT_NE(log.find("[WARN]"), std::string::npos);
  EXPECT_NE(log.find("zip: member ../up.txt has an absolute or parent path and cannot be extracted"),
            std::string::npos) << log;
  ASSERT_EQ(zipMemberCount(z), 4u);
  EXPECT_STREQ(zipMemberName(z, 0), "../up.txt");
  EXPECT_STREQ(zipMemberName(z, 1), "C:drive.txt");
  bool ok;
  log = testLogged([&] { extractText(z, 0, &ok); });
  EXPECT_FALSE(ok);
  EXPECT_NE(log.find("zip: member ../up.txt refused, absolute or parent path"), std::string::npos) << log;
  extractText(z, 1, &ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(extractText(z, 2, &ok), "fine");
  EXPECT_TRUE(ok);
  log = testLogged([&] { extractText(z, 3, &ok); });
  EXPECT_FALSE(ok);
  EXPECT_NE(log.find("zip: member ok/ is a directory"), std::string::npos) << log;
  // Index 4 is one past the last of four members.
  log = testLogged([&] { extractText(z, 4, &ok); });
  EXPECT_NE(log.find("zip: member index 4 is out of range"), std::string::npos) << log;
  extractText(z, -1, &ok);
  EXPECT_FALSE(ok);
  zipClose(z);
}

TEST(Zip, MemberSizeLimitFromTheDirectory) {
  // Exactly the limit inflates; one byte more is refused from the declared size alone.
  Member big;
  big.name = "ZEROS.BIN";
  big.method = 8;
  big.data = deflateZeros((uint32_t)ZIP_MEMBER_LIMIT);
  std::vector<unsigned char> zeros(ZIP_MEMBER_LIMIT);
  big.crc = crc32Compute(zeros.data(), zeros.size());
  big.usize = (uint32_t)ZIP_MEMBER_LIMIT;
  // The four stored bytes also disagree with the declared size, so the expected message shows that
  // the limit is tested before the sizes are compared. Both members together declare 134217729
  // bytes, which stays below the total limit, so the archive still opens.
  Member over = stored("OVER.BIN", "tiny");
  over.usize = (uint32_t)ZIP_MEMBER_LIMIT + 1;
  Bytes b = buildZip({big, over});
  ZipArchive *z = zipOpenMemory(b.data(), b.size());
  ASSERT_NE(z, nullptr);
  size_t len = 0;
  unsigned char *p = zipExtract(z, 0, &len);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(len, (size_t)ZIP_MEMBER_LIMIT);
  EXPECT_EQ(0, memcmp(p, zeros.data(), len));
  free(p);
  std::string log = testLogged([&] { EXPECT_EQ(zipExtract(z, 1, &len), nullptr); });
  EXPECT_NE(log.find("zip: member OVER.BIN declares 67108865 bytes, the limit is 67108864"), std::string::npos)
      << log;
  zipClose(z);
}

TEST(Zip, TotalDeclaredSizeLimit) {
  // Declares a size with no data behind it, so the total can be tested without large buffers. Four
  // quarters of 67108864 reach exactly 268435456 and are accepted; one byte more is not. The
  // directory "B/" and the refused "../C" count towards the sum too.
  auto declared = [](const char *name, uint32_t size) {
    Member m = stored(name, "");
    m.usize = size;
    return m;
  };
  const uint32_t quarter = (uint32_t)(ZIP_TOTAL_LIMIT / 4);
  Bytes atLimit = buildZip({declared("A", quarter), declared("B/", quarter), declared("../C", quarter),
                            declared("D", quarter)});
  ZipArchive *z = zipOpenMemory(atLimit.data(), atLimit.size());
  EXPECT_NE(z, nullptr);
  zipClose(z);
  Bytes over = buildZip({declared("A", quarter), declared("B/", quarter), declared("../C", quarter),
                         declared("D", quarter + 1)});
  std::string log = testLogged([&] { EXPECT_EQ(zipOpenMemory(over.data(), over.size()), nullptr); });
  EXPECT_NE(log.find("zip: members declare more than 268435456 bytes uncompressed in total"), std::string::npos)
      << log;
}

TEST(Zip, DamagedMembersFailAlone) {
  Member good = helloDeflated();
  Member shortStream = helloDeflated();
  shortStream.name = "SHORT.TXT";
  shortStream.data.pop_back();
  // The byte the stream lacks follows it in the archive: the member alone is still one byte short.
  Member shortBeforeItsByte = helloDeflated();
  shortBeforeItsByte.name = "SHORT2.TXT";
  // The last byte has to be copied before pop_back removes it. An inflater that read past the
  // stored size would find this byte and wrongly succeed.
  shortBeforeItsByte.after.push_back(shortBeforeItsByte.data.back());
  shortBeforeItsByte.data.pop_back();
  Member cut = helloDeflated();
  cut.name = "CUT.TXT";
  // Leaves 19 of the 31 compressed bytes.
  cut.data.resize(cut.data.size() - 12);
  Member longer = helloDeflated();
  longer.name = "LONGER.TXT";
  longer.usize += 1;
  Member shorter = helloDeflated();
  shorter.name = "SHORTER.TXT";
  shorter.usize -= 1;
  Member badCrc = stored("BADCRC.TXT", "payload");
  // Flipping one bit is enough to make the checksum differ while data and size stay right.
  badCrc.crc ^= 1;
  Member differ = stored("DIFFER.TXT", "payload");
  // "payload" is 7 bytes, and a stored member must have equal stored and uncompressed sizes.
  differ.usize = 6;
  Member method = stored("BZIP.TXT", "payload");
  method.method = 12;
  Member locked = stored("LOCKED.TXT", "payload");
  // Bit 0 of the flags marks an encrypted member.
  locked.flags = 1;
  // The order fixes the indexes used in the table below; the sound member is 0.
  Bytes b = buildZip({good, shortStream, cut, longer, shorter, badCrc, differ, method, locked, shortBeforeItsByte});
  ZipArchive *z = zipOpenMemory(b.data(), b.size());
  ASSERT_NE(z, nullptr);
  // A null message means that only the refusal and an error line are required, not a particular
  // wording.
  struct Case { int index; const char *message; };
  const Case cases[] = {
      {1, nullptr},  // one byte short: refused, whichever check sees it first
      {2, nullptr},
      {3, "zip: member LONGER.TXT inflates to 39 of its declared 40 bytes"},
      {4, "zip: member SHORTER.TXT is damaged or inflates past its declared 38 bytes"},
      {5, "zip: member BADCRC.TXT fails its checksum"},
      {6, "zip: stored member DIFFER.TXT has differing sizes"},
      {7, "zip: member BZIP.TXT uses compression method 12, only stored and deflate are supported"},
      {8, "zip: member LOCKED.TXT is encrypted"},
      {9, nullptr},
  };
  for (const Case &c : cases) {
    bool ok = true;
    std::string log = testLogged([&] { extractText(z, c.index, &ok); });
    EXPECT_FALSE(ok) << c.index;
    EXPECT_NE(log.find("[ERROR]"), std::string::npos) << log;
    if (c.message) {
      EXPECT_NE(log.find(c.message), std::string::npos) << log;
    }
  }
  bool ok = false;
  EXPECT_EQ(extractText(z, 0, &ok), kHello);  // still usable after the failures
  EXPECT_TRUE(ok);
  zipClose(z);
}

TEST(Zip, BrokenStructureRefused) {
  Bytes base = buildZip({stored("A.TXT", "alpha")});
  // The archive has no comment, so the end record is its last 22 bytes. With one member the layout
  // is: local header and data at 0 to 43, directory at 44 to 97, end record from 98.
  const size_t end = base.size() - 22;
  // The single entry takes 46 fixed bytes, 5 for the name and 3 for its comment, 54 in all. The
  // row with directory size 55 is thus one byte too many: 44 + 55 = 99, past the end record at 98.
  const size_t dir = end - (46 + 5 + 3);
  struct Case { const char *what; size_t at; uint32_t value; int width; const char *message; };
  const Case cases[] = {
      {"disk number", end + 4, 1, 2, "zip: multi disk archives are not supported"},
      {"directory disk", end + 6, 2, 2, "zip: multi disk archives are not supported"},
      {"entry count 0xFFFF", end + 10, 0xFFFF, 2, "zip: ZIP64 archives are not supported"},
      {"directory offset past the end record", end + 16, (uint32_t)end + 1, 4,
       "zip: the central directory lies outside the data"},
      {"directory size past the end record", end + 12, 55, 4, "zip: the central directory lies outside the data"},
      {"entry signature", dir, 0x02014b51, 4, "zip: central directory entry 0 is damaged"},
      {"name length past the directory", dir + 28, 200, 2, "zip: central directory entry 0 has a bad name or field length"},
      {"ZIP64 sizes", dir + 24, 0xFFFFFFFF, 4, "zip: member A.TXT needs ZIP64, which is not supported"},
      {"two entries declared, one present", end + 10, 2, 2, "zip: central directory entry 1 is damaged"},
  };
  for (const Case &c : cases) {
    // Each row damages a fresh copy, so just one field is wrong at a time.
    Bytes b = base;
    if (c.width == 2) {
      b[c.at] = c.value & 0xFF;
      b[c.at + 1] = (c.value >> 8) & 0xFF;
    } else {
      set32(b, c.at, c.value);
    }
    std::string log = testLogged([&] { EXPECT_EQ(zipOpenMemory(b.data(), b.size()), nullptr) << c.what; });
    EXPECT_NE(log.find(c.message), std::string::npos) << c.what << "\n" << log;
  }
  // A NUL inside the stored name.
  Bytes nul = buildZip({stored(std::string("A\0B", 3), "x")});
  std::string log = testLogged([&] { EXPECT_EQ(zipOpenMemory(nul.data(), nul.size()), nullptr); });
  EXPECT_NE(log.find("zip: member 0 has a NUL byte in its name"), std::string::npos) << log;
  // Local header damage is found at extraction.
  Bytes local = base;
  // Breaks the local signature only. Opening still succeeds because the directory is intact.
  local[0] = 'X';
  ZipArchive *z = zipOpenMemory(local.data(), local.size());
  ASSERT_NE(z, nullptr);
  bool ok;
  log = testLogged([&] { extractText(z, 0, &ok); });
  EXPECT_NE(log.find("zip: member A.TXT has a damaged local header"), std::string::npos) << log;
  zipClose(z);
  Bytes far = base;
  // The directory keeps its own name length of 5, so the member is listed correctly, but the data
  // offset computed from the local length of 65535 lies far beyond the 120 byte archive.
  far[26] = 0xFF;  // local name length runs the data past the archive
  far[27] = 0xFF;
  z = zipOpenMemory(far.data(), far.size());
  ASSERT_NE(z, nullptr);
  log = testLogged([&] { extractText(z, 0, &ok); });
  EXPECT_NE(log.find("zip: member A.TXT data lies outside the archive"), std::string::npos) << log;
  zipClose(z);
}

TEST(Zip, OpensWhatPythonWrote) {
  for (const char *file : {"zip-fixtures/python.zip", "zip-fixtures/streamed.zip"}) {
    bool ok = false;
    std::string bytes = testReadFile(file, &ok);
    ASSERT_TRUE(ok) << file;
    ZipArchive *z = zipOpenMemory(bytes.data(), bytes.size());
    ASSERT_NE(z, nullptr) << file;
    std::string readme;
    // Rebuilds the text that the readme in both archives must begin with.
    for (int i = 0; i < 40; i++) readme += "line " + std::to_string(i) + " of the readme, with some repetition\n";
    if (std::string(file).find("streamed") != std::string::npos) {
      ASSERT_EQ(zipMemberCount(z), 1u);
      std::string text = extractText(z, 0, &ok);
      ASSERT_TRUE(ok);
      EXPECT_EQ(text.size(), 17890u);
      EXPECT_EQ(text.substr(0, readme.size()), readme);
    } else {
      ASSERT_EQ(zipMemberCount(z), 5u);
      EXPECT_STREQ(zipMemberName(z, 0), "game/");
      EXPECT_TRUE(z->members[0].directory);
      std::string text = extractText(z, 1, &ok);
      ASSERT_TRUE(ok);
      EXPECT_EQ(z->members[1].method, 8u);
      EXPECT_EQ(text.substr(0, readme.size()), readme);
      std::string bin = extractText(z, 2, &ok);
      ASSERT_TRUE(ok);
      ASSERT_EQ(bin.size(), 5000u);
      // Without i >> 8 the pattern would repeat every 256 bytes and a misplaced block could go
      // unnoticed. For i = 300 the value is 2100 + 1 = 2101, whose low byte is 53.
      for (int i = 0; i < 5000; i++) ASSERT_EQ((unsigned char)bin[i], (unsigned char)((i * 7 + (i >> 8)) & 0xFF));
      // An empty member succeeds with length 0, which only ok tells apart from a failure.
      EXPECT_EQ(extractText(z, 3, &ok), "");
      EXPECT_TRUE(ok);
      extractText(z, 4, &ok);
      EXPECT_FALSE(ok);
      EXPECT_TRUE(z->members[4].refused);
    }
    zipClose(z);
  }
}

TEST(Zip, Crc32IsTheZipChecksum) {
  // The standard check value of CRC-32 for these nine digits, independent of the checksum helper
  // used to build the archives.
  EXPECT_EQ(zipCrc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(zipCrc32("", 0), 0u);
}
