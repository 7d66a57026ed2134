// Hand-built 7z archives and range-coded streams for the reader's edge cases.
#pragma once
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/hash.h"

typedef std::vector<unsigned char> Bytes;

// 7z variable-length number.
inline void szNum(Bytes &b, uint64_t v) {
  int extra = 0;
  while (extra < 8 && v >= (1ull << (7 * (extra + 1)))) extra++;
  if (extra == 8) {
    b.push_back(0xFF);
    for (int i = 0; i < 8; i++) b.push_back((unsigned char)(v >> (8 * i)));
    return;
  }
  unsigned first = (0xFF00u >> extra) & 0xFF;
  first |= (unsigned)(v >> (8 * extra));
  b.push_back((unsigned char)first);
  for (int i = 0; i < extra; i++) b.push_back((unsigned char)(v >> (8 * i)));
}

inline void szAdd(Bytes &b, std::initializer_list<int> v) {
  for (int x : v) b.push_back((unsigned char)x);
}
inline void szAdd(Bytes &b, const Bytes &v) { b.insert(b.end(), v.begin(), v.end()); }

// A names property (17) for ASCII names.
inline void szNames(Bytes &b, const std::vector<std::u16string> &names) {
  Bytes t;
  t.push_back(0);
  for (auto &n : names) {
    for (char16_t c : n) {
      t.push_back((unsigned char)(c & 0xFF));
      t.push_back((unsigned char)(c >> 8));
    }
    t.push_back(0);
    t.push_back(0);
  }
  b.push_back(17);
  szNum(b, t.size());
  szAdd(b, t);
}

inline void szPut32(unsigned char *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (unsigned char)(v >> (8 * i));
}

// Signature header + packed bytes + next header, with correct checksums.
inline Bytes szArchive(const Bytes &packed, const Bytes &header) {
  Bytes a(32, 0);
  static const unsigned char sig[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
  memcpy(a.data(), sig, 6);
  a[7] = 4;
  uint64_t off = packed.size(), size = header.size();
  for (int i = 0; i < 8; i++) {
    a[12 + i] = (unsigned char)(off >> (8 * i));
    a[20 + i] = (unsigned char)(size >> (8 * i));
  }
  szPut32(&a[28], crc32Compute(header.data(), header.size()));
  szPut32(&a[8], crc32Compute(&a[12], 20));
  szAdd(a, packed);
  szAdd(a, header);
  return a;
}

// Streams info of one folder with one Copy coder over one packed stream of n bytes.
inline void szCopyStreams(Bytes &h, uint64_t n, uint32_t method = 0, const Bytes *crc = nullptr) {
  szAdd(h, {6, 0, 1, 9});
  szNum(h, n);
  szAdd(h, {0, 7, 11, 1, 0, 1});
  if (method <= 0xFF) {
    szAdd(h, {1, (int)method});
  } else if (method <= 0xFFFFFF) {
    szAdd(h, {3, (int)(method >> 16), (int)((method >> 8) & 0xFF), (int)(method & 0xFF)});
  } else {
    szAdd(h, {4, (int)(method >> 24), (int)((method >> 16) & 0xFF), (int)((method >> 8) & 0xFF), (int)(method & 0xFF)});
  }
  szAdd(h, {12});
  szNum(h, n);
  if (crc) {
    szAdd(h, {10, 1});
    szAdd(h, *crc);
  }
  szAdd(h, {0});
}

// A range encoder matching the LZMA/BCJ2 decoders (11-bit probabilities, shift 5).
struct SzRangeEncoder {
  Bytes out;
  uint64_t low = 0;
  uint32_t range = 0xFFFFFFFFu;
  unsigned char cache = 0;
  uint64_t cacheSize = 1;
  void shiftLow() {
    if ((uint32_t)low < 0xFF000000u || (low >> 32) != 0) {
      unsigned char carry = (unsigned char)(low >> 32);
      unsigned char temp = cache;
      do {
        out.push_back((unsigned char)(temp + carry));
        temp = 0xFF;
      } while (--cacheSize != 0);
      cache = (unsigned char)(low >> 24);
    }
    cacheSize++;
    low = (low & 0x00FFFFFFu) << 8;
  }
  void bit(uint16_t &p, int b) {
    uint32_t bound = (range >> 11) * p;
    if (!b) {
      range = bound;
      p = (uint16_t)(p + ((2048 - p) >> 5));
    } else {
      low += bound;
      range -= bound;
      p = (uint16_t)(p - (p >> 5));
    }
    while (range < (1u << 24)) {
      range <<= 8;
      shiftLow();
    }
  }
  void tree(uint16_t *probs, int bits, unsigned value) {
    unsigned m = 1;
    for (int i = bits - 1; i >= 0; i--) {
      int b = (value >> i) & 1;
      bit(probs[m], b);
      m = (m << 1) | b;
    }
  }
  Bytes finish() {
    for (int i = 0; i < 5; i++) shiftLow();
    return out;
  }
};

// A tiny LZMA encoder (lc=3, lp=0, pb=2) that writes literals, short reps (copy of the byte at
// rep0) and plain matches of length 2 with a distance below 4, enough to reach the decoder's checks.
struct SzLzmaEncoder {
  SzRangeEncoder rc;
  std::vector<uint16_t> lit = std::vector<uint16_t>(0x300 * 8, 1024);
  uint16_t isMatch[12 << 4], isRep[12], isRepG0[12], isRep0Long[12 << 4];
  uint16_t lenChoice = 1024, lenLow[16][8];
  uint16_t posSlot[4][64];
  unsigned state = 0;
  uint64_t pos = 0;
  unsigned prev = 0;
  SzLzmaEncoder() {
    for (auto &p : isMatch) p = 1024;
    for (auto &p : isRep) p = 1024;
    for (auto &p : isRepG0) p = 1024;
    for (auto &p : isRep0Long) p = 1024;
    for (auto &r : lenLow)
      for (auto &p : r) p = 1024;
    for (auto &r : posSlot)
      for (auto &p : r) p = 1024;
  }
  void literal(unsigned char c) {
    rc.bit(isMatch[(state << 4) + (pos & 3)], 0);
    rc.tree(&lit[0x300 * (prev >> 5)], 8, c);  // state stays a literal state in these streams
    state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
    prev = c;
    pos++;
  }
  void shortRep(unsigned char copied) {
    rc.bit(isMatch[(state << 4) + (pos & 3)], 1);
    rc.bit(isRep[state], 1);
    rc.bit(isRepG0[state], 0);
    rc.bit(isRep0Long[(state << 4) + (pos & 3)], 0);
    state = state < 7 ? 9 : 11;
    prev = copied;
    pos++;
  }
  // Match of length 2 at distance dist + 1 (dist below 4).
  void match2(unsigned dist, unsigned char last) {
    rc.bit(isMatch[(state << 4) + (pos & 3)], 1);
    rc.bit(isRep[state], 0);
    rc.bit(lenChoice, 0);
    rc.tree(lenLow[pos & 3], 3, 0);
    rc.tree(posSlot[0], 6, dist);
    state = state < 7 ? 7 : 10;
    prev = last;
    pos += 2;
  }
  Bytes finish() { return rc.finish(); }
};

inline Bytes szLzmaLiterals(const std::string &text) {
  SzLzmaEncoder e;
  for (unsigned char c : text) e.literal(c);
  return e.finish();
}

// BCJ2 streams (main, call, jump, range coder) that decode to `plain`; convert(i) says whether the
// opcode ending at plain[i - 1] has its operand taken out (only where four bytes follow).
struct SzBcj2Streams {
  Bytes main, call, jump, rc;
};
template <typename Convert>
inline SzBcj2Streams szBcj2Encode(const Bytes &plain, Convert convert) {
  SzBcj2Streams s;
  SzRangeEncoder rc;
  std::vector<uint16_t> probs(258, 1024);
  unsigned prev = 0;
  for (size_t i = 0; i < plain.size();) {
    unsigned b = plain[i++];
    s.main.push_back((unsigned char)b);
    bool opcode = (b & 0xFE) == 0xE8 || (prev == 0x0F && (b & 0xF0) == 0x80);
    if (!opcode || i == plain.size()) {
      prev = b;
      continue;
    }
    uint16_t &p = b == 0xE8 ? probs[prev] : b == 0xE9 ? probs[256] : probs[257];
    int bit = plain.size() - i >= 4 && convert(i);
    rc.bit(p, bit);
    if (!bit) {
      prev = b;
      continue;
    }
    uint32_t rel = (uint32_t)plain[i] | (uint32_t)plain[i + 1] << 8 | (uint32_t)plain[i + 2] << 16 |
                   (uint32_t)plain[i + 3] << 24;
    uint32_t target = rel + (uint32_t)(i + 4);
    Bytes &to = b == 0xE8 ? s.call : s.jump;
    for (int k = 3; k >= 0; k--) to.push_back((unsigned char)(target >> (8 * k)));
    i += 4;
    prev = plain[i - 1];
  }
  s.rc = rc.finish();
  return s;
}
