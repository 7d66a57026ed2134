// Builders of RAR containers and RAR 2.0 / 2.9 bit streams for the tests.
#pragma once
#include <stdint.h>
#include <string.h>
#include <string>
#include <vector>
#include "core/hash.h"

struct TestMember {
  std::string name;         // stored name field (raw bytes)
  std::string packed;       // packed data
  uint32_t unpSize = 0;
  uint32_t crc = 0;
  uint16_t flags = 0x8000;  // file header flags (0x8000 always set by RAR)
  uint8_t version = 29;
  uint8_t method = 0x33;
  uint32_t highPack = 0, highUnp = 0;
  int32_t packOverride = -1;  // stored packed size when >= 0
};

inline void testPut16(std::string &s, uint32_t v) {
  s += (char)(v & 0xFF);
  s += (char)((v >> 8) & 0xFF);
}
inline void testPut32(std::string &s, uint32_t v) {
  testPut16(s, v & 0xFFFF);
  testPut16(s, v >> 16);
}

inline std::string testFileHeader(const TestMember &m) {
  std::string h;
  size_t hsize = (m.flags & 0x100 ? 40 : 32) + m.name.size();
  testPut16(h, 0);
  h += (char)0x74;
  testPut16(h, m.flags);
  testPut16(h, (uint32_t)hsize);
  testPut32(h, m.packOverride >= 0 ? (uint32_t)m.packOverride : (uint32_t)m.packed.size());
  testPut32(h, m.unpSize);
  h += (char)2;
  testPut32(h, m.crc);
  testPut32(h, 0);
  h += (char)m.version;
  h += (char)m.method;
  testPut16(h, (uint32_t)m.name.size());
  testPut32(h, 0x20);
  if (m.flags & 0x100) {
    testPut32(h, m.highPack);
    testPut32(h, m.highUnp);
  }
  h += m.name;
  return h;
}

inline std::string testRarMarker() { return std::string("Rar!\x1a\x07\x00", 7); }
inline std::string testRarMainHeader() {
  std::string h;
  testPut16(h, 0);
  h += (char)0x73;
  testPut16(h, 0);
  testPut16(h, 13);
  testPut16(h, 0);
  testPut32(h, 0);
  return h;
}
inline std::string testRarEnd() {
  std::string h;
  testPut16(h, 0);
  h += (char)0x7B;
  testPut16(h, 0x4000);
  testPut16(h, 7);
  return h;
}

inline std::string testRar(const std::vector<TestMember> &members, bool end = true) {
  std::string s = testRarMarker() + testRarMainHeader();
  for (const TestMember &m : members) s += testFileHeader(m) + m.packed;
  if (end) s += testRarEnd();
  return s;
}

inline TestMember testStored(const std::string &name, const std::string &body) {
  TestMember m;
  m.name = name;
  m.packed = body;
  m.unpSize = (uint32_t)body.size();
  m.crc = body.empty() ? 0 : crc32Compute(body.data(), body.size());
  m.version = 20;
  m.method = 0x30;
  return m;
}

// Most significant bit first.
struct TestBits {
  std::string out;
  uint32_t acc = 0;
  int n = 0;
  void put(uint32_t v, int bits) {
    for (int i = bits - 1; i >= 0; i--) {
      acc = (acc << 1) | ((v >> i) & 1);
      if (++n == 8) {
        out += (char)acc;
        acc = 0;
        n = 0;
      }
    }
  }
  void align() {
    while (n) put(0, 1);
  }
  std::string done() {
    align();
    return out;
  }
};

// RAR 2.9 table block where every main symbol has a 9-bit code (its own value), distances 6 bits,
// low distances and repeat lengths 5 bits.
inline void test29Tables(TestBits &b) {
  b.align();
  b.put(0, 2);  // LZ block, old lengths cleared
  for (int i = 0; i < 20; i++) b.put((i == 5 || i == 6 || i == 9) ? 2 : 0, 4);
  // pre-table codes: 5 -> 00, 6 -> 01, 9 -> 10
  for (int i = 0; i < 299; i++) b.put(2, 2);
  for (int i = 0; i < 60; i++) b.put(1, 2);
  for (int i = 0; i < 17 + 28; i++) b.put(0, 2);
}
inline void test29Literal(TestBits &b, uint8_t c) { b.put(c, 9); }
// A match of length 3..257 (distance below 8,192 so no length bonus) and distance 1..256.
inline void test29Match(TestBits &b, uint32_t len, uint32_t dist) {
  static const uint8_t lb[28] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28,
                                 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
  static const uint8_t lbits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
  uint32_t l = len - 3;
  int n = 27;
  while (lb[n] > l) n--;
  b.put(271 + n, 9);
  b.put(l - lb[n], lbits[n]);
  // distance bases 0,1,2,3 (0 bits), 4,6 (1), 8,12 (2), 16,24 (3), 32,48 (4), 64,96 (5), 128,192 (6)
  static const uint32_t db[16] = {0, 1, 2, 3, 4, 6, 8, 12, 16, 24, 32, 48, 64, 96, 128, 192};
  static const uint8_t dbits[16] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6};
  uint32_t d = dist - 1;
  int ds = 15;
  while (db[ds] > d) ds--;
  b.put(ds, 6);
  uint32_t extra = d - db[ds];
  if (ds > 9) {
    if (dbits[ds] > 4) b.put(extra >> 4, dbits[ds] - 4);
    b.put(extra & 15, 5);  // low-distance symbol
  } else {
    b.put(extra, dbits[ds]);
  }
}
inline void test29EndOfFile(TestBits &b, bool newTables = false) {
  b.put(256, 9);
  b.put(0, 1);
  b.put(newTables ? 1 : 0, 1);
}
// RAR VM number in its 16-bit or 32-bit form.
inline void testVmNumber(TestBits &b, uint32_t v) {
  if (v < 16) {
    b.put(0, 2);
    b.put(v, 4);
  } else if (v < 65536) {
    b.put(2, 2);
    b.put(v, 16);
  } else {
    b.put(3, 2);
    b.put(v, 32);
  }
}
// The code blob of a filter: a fixed byte pattern of the given size whose last four bytes make
// its CRC-32 the wanted one (0 gives an unknown blob).
inline std::string testFilterCode(uint32_t size, uint32_t forged) {
  std::string c;
  for (uint32_t i = 0; i + 4 < size + 0; i++) c += (char)((i * 37 + 11) & 0xFF);
  c.resize(size - 4);
  testPut32(c, forged);
  return c;
}
// Forged tails (little-endian) of the six standard filter codes.
enum TestFilter { TF_E8, TF_E8E9, TF_ITANIUM, TF_DELTA, TF_RGB, TF_AUDIO };
inline std::string testStandardCode(TestFilter f) {
  static const uint32_t size[6] = {53, 57, 120, 29, 149, 216};
  static const uint32_t tail[6] = {0x667315e2, 0x1d343f40, 0xa9fc4b3c, 0x1cb30640, 0x28336570, 0x523c4655};
  return testFilterCode(size[f], tail[f]);
}
// Symbol 257 with a record defining a new filter kind 0 over [start, start + length) of the output.
inline void test29Filter(TestBits &b, const std::string &code, uint32_t start, uint32_t length,
                         const std::vector<std::pair<int, uint32_t>> &regs = {}) {
  TestBits r;
  testVmNumber(r, 0);  // kind number 0: clear kinds, use kind 0
  testVmNumber(r, start);
  testVmNumber(r, length);
  if (!regs.empty()) {
    uint32_t mask = 0;
    for (auto &p : regs) mask |= 1u << p.first;
    r.put(mask, 7);
    for (int i = 0; i < 7; i++)
      for (auto &p : regs)
        if (p.first == i) testVmNumber(r, p.second);
  }
  testVmNumber(r, (uint32_t)code.size());
  for (unsigned char c : code) r.put(c, 8);
  std::string rec = r.done();
  unsigned first = 0x80 | 0x20 | (regs.empty() ? 0 : 0x10) | 7;
  b.put(257, 9);
  b.put(first, 8);
  b.put((uint32_t)rec.size(), 16);
  for (unsigned char c : rec) b.put(c, 8);
}

// RAR 2.0 table block: main symbols 9 bits, distances 6 bits, repeat lengths 5 bits.
inline void test20Tables(TestBits &b) {
  b.put(0, 1);  // not audio
  b.put(0, 1);  // old lengths cleared
  for (int i = 0; i < 19; i++) b.put((i == 5 || i == 6 || i == 9) ? 2 : 0, 4);
  for (int i = 0; i < 298; i++) b.put(2, 2);
  for (int i = 0; i < 48; i++) b.put(1, 2);
  for (int i = 0; i < 28; i++) b.put(0, 2);
}

// RAR 2.0 audio table block for `channels` channels, every symbol with a 9-bit code.
inline void test20AudioTables(TestBits &b, int channels) {
  b.put(1, 1);  // audio
  b.put(0, 1);  // old lengths cleared
  b.put((uint32_t)channels - 1, 2);
  for (int i = 0; i < 19; i++) b.put(i == 9 ? 1 : 0, 4);
  // pre-table: symbol 9 has the only code, 0
  for (int i = 0; i < 257 * channels; i++) b.put(0, 1);
}
