// LZX decoder. The bit stream is made of 16-bit little-endian words read from their top bit;
// trees are canonical Huffman codes given as deltas through a pre-tree and decoded with two-level
// lookup tables (11 bits, then a subtable for longer codes) that stay small enough for L1.
#include "codec/lzx.h"

#include <stdio.h>
#include <string.h>

enum {
  LZX_MIN_MATCH = 2,
  LZX_NUM_CHARS = 256,
  LZX_OVERRUN_MAX = 3,   // zero words past the end tolerated before the stream counts as cut
  LZX_NO_SYMBOL = 0xFFFF,
};

// Position slots of each window exponent 15..21.
static const int lzx_slots[7] = {30, 32, 34, 36, 38, 42, 50};

struct LzxSlotTable {
  uint8_t extra[50];
  uint32_t base[50];
  constexpr LzxSlotTable() : extra(), base() {
    uint32_t b = 0;
    for (int i = 0; i < 50; i++) {
      int e = i < 4 ? 0 : (i - 2) / 2;
      extra[i] = (uint8_t)(e > 17 ? 17 : e);
      base[i] = b;
      b += 1u << extra[i];
    }
  }
};
static constexpr LzxSlotTable lzx_slot_table;

int lzxWindowValid(int exponent) { return exponent >= 15 && exponent <= 21; }

// ---- bits ---------------------------------------------------------------------------------

// Loads whole words while they fit; zero words past the end only as far as 'n' bits need them.
static void lzx_refill(LzxBits &r, int n) {
  while (r.count <= 32 && r.size - r.pos >= 2) {
    uint64_t w = (uint64_t)r.in[r.pos] | ((uint64_t)r.in[r.pos + 1] << 8);
    r.bits |= w << (48 - r.count);
    r.pos += 2;
    r.count += 16;
  }
  while (r.count < n) {
    r.pos = r.size;  // a lone last byte is not a word
    r.count += 16;
    r.overrun++;
  }
}

// Tops the buffer up to 48 bits or more without a branch while eight bytes are left: the next
// four words go in below the unread bits (those past the whole words that fit are loaded again,
// to the same place, by the next fill).
static inline void lzx_fill(LzxBits &r) {
  if (r.size - r.pos < 8) {
    lzx_refill(r, 0);
    return;
  }
  uint64_t x;
  memcpy(&x, r.in + r.pos, 8);
  x = ((x >> 16) & 0x0000FFFF0000FFFFull) | ((x & 0x0000FFFF0000FFFFull) << 16);
  x = (x >> 32) | (x << 32);  // the first word on top
  r.bits |= x >> r.count;
  int words = (63 - r.count) >> 4;
  r.pos += (size_t)words * 2;
  r.count += words * 16;
}

// n is at most 17.
static inline void lzx_need(LzxBits &r, int n) {
  if (r.count >= n) return;
  if (r.size - r.pos >= 8) {
    lzx_fill(r);
    return;
  }
  lzx_refill(r, n);
}

static inline void lzx_skip(LzxBits &r, int n) {
  r.bits <<= n;
  r.count -= n;
}

static inline uint32_t lzx_read(LzxBits &r, int n) {
  if (n == 0) return 0;
  lzx_need(r, n);
  uint32_t v = (uint32_t)(r.bits >> (64 - n));
  lzx_skip(r, n);
  return v;
}

static inline uint32_t lzx_peek16(LzxBits &r) {
  lzx_need(r, 16);
  return (uint32_t)(r.bits >> 48);
}

static inline uint32_t lzx_bits(LzxDecoder *d, int n) { return lzx_read(d->rd, n); }

static int lzx_fail(LzxDecoder *d, const char *text) {
  snprintf(d->err, d->errSize, "%s", text);
  return 0;
}

// ---- trees --------------------------------------------------------------------------------

// Table entries: a symbol with its code length (length << 10 | symbol), a subtable reference
// (0x8000 | subtable number) in the first level, or LZX_NO_SYMBOL.
enum : uint32_t { LZX_LEN_SHIFT = 10, LZX_SYM_MASK = 0x3FF, LZX_SUB_FLAG = 0x8000 };
static_assert((uint32_t)LZX_MAIN_MAX <= LZX_SYM_MASK && ((uint32_t)LZX_CODE_MAX << LZX_LEN_SHIFT) < LZX_SUB_FLAG,
              "LZX table entry");

// Canonical code of n lengths into a two-level table; *subBits is the subtable index width. An
// unused entry holds LZX_NO_SYMBOL. 0 when the lengths over-fill the code space.
static int lzx_build(const unsigned char *lens, int n, uint16_t *table, int *subBits) {
  int count[LZX_CODE_MAX + 1] = {0};
  int maxLen = 0;
  for (int i = 0; i < n; i++) {
    count[lens[i]]++;
    if (lens[i] > maxLen) maxLen = lens[i];
  }
  int64_t left = 1;
  for (int len = 1; len <= LZX_CODE_MAX; len++) {
    left = (left << 1) - count[len];
    if (left < 0) return 0;
  }
  const int fb = LZX_TABLE_BITS;
  int sb = maxLen > fb ? maxLen - fb : 0;
  *subBits = sb;
  for (int i = 0; i < (1 << fb); i++) table[i] = LZX_NO_SYMBOL;
  uint16_t *subs = table + (1 << fb);
  int subCount = 0;
  uint32_t code = 0;
  for (int len = 1; len <= maxLen; len++) {
    for (int s = 0; s < n && count[len]; s++) {
      if (lens[s] != len) continue;
      uint16_t entry = (uint16_t)((len << LZX_LEN_SHIFT) | s);
      if (len <= fb) {
        uint16_t *p = table + ((size_t)code << (fb - len));
        for (uint32_t k = 0, span = 1u << (fb - len); k < span; k++) p[k] = entry;
      } else {
        uint32_t prefix = code >> (len - fb);
        if (table[prefix] == LZX_NO_SYMBOL) {
          // A subtable per prefix: at most one per symbol, within the table's size.
          table[prefix] = (uint16_t)(LZX_SUB_FLAG | subCount);
          for (int k = 0; k < (1 << sb); k++) subs[((size_t)subCount << sb) + k] = LZX_NO_SYMBOL;
          subCount++;
        }
        uint16_t *sub = subs + ((size_t)(table[prefix] & ~LZX_SUB_FLAG) << sb);
        int rest = len - fb;
        uint16_t *p = sub + ((size_t)(code & ((1u << rest) - 1)) << (sb - rest));
        for (uint32_t k = 0, span = 1u << (sb - rest); k < span; k++) p[k] = entry;
      }
      code++;
    }
    code <<= 1;
  }
  return 1;
}

// One symbol; -1 when the code is not in the tree.
static inline int lzx_sym(LzxBits &r, const uint16_t *table, int sb) {
  uint32_t peek = lzx_peek16(r);
  uint32_t e = table[peek >> (16 - LZX_TABLE_BITS)];
  if (e & LZX_SUB_FLAG) {
    if (e == LZX_NO_SYMBOL) return -1;
    uint32_t low = (peek >> (16 - LZX_TABLE_BITS - sb)) & ((1u << sb) - 1);
    e = table[(1 << LZX_TABLE_BITS) + ((e & ~(uint32_t)LZX_SUB_FLAG) << sb) + low];
    if (e == LZX_NO_SYMBOL) return -1;
  }
  lzx_skip(r, (int)(e >> LZX_LEN_SHIFT));
  return (int)(e & LZX_SYM_MASK);
}

static inline int lzx_decode(LzxDecoder *d, const uint16_t *table, int sb) { return lzx_sym(d->rd, table, sb); }

int lzxReadTree(LzxDecoder *d, unsigned char *lens, int first, int last) {
  for (int i = 0; i < LZX_PRETREE_SYMBOLS; i++) d->preLen[i] = (unsigned char)lzx_bits(d, 4);
  if (!lzx_build(d->preLen, LZX_PRETREE_SYMBOLS, d->preTable, &d->preBits))
    return lzx_fail(d, "the LZX pretree is not a valid code");
  int x = first;
  while (x < last) {
    int s = lzx_decode(d, d->preTable, d->preBits);
    if (s < 0) return lzx_fail(d, "the LZX stream holds a code its tree does not have");
    if (s <= 16) {
      lens[x] = (unsigned char)((lens[x] + 17 - s) % 17);
      x++;
      continue;
    }
    int run = s == 17 ? 4 + (int)lzx_bits(d, 4) : s == 18 ? 20 + (int)lzx_bits(d, 5) : 4 + (int)lzx_bits(d, 1);
    if (run > last - x) return lzx_fail(d, "an LZX length run passes its tree");
    unsigned char v = 0;
    if (s == 19) {
      int t = lzx_decode(d, d->preTable, d->preBits);
      if (t < 0 || t > 16) return lzx_fail(d, "the LZX stream holds a code its tree does not have");
      v = (unsigned char)((lens[x] + 17 - t) % 17);
    }
    memset(lens + x, v, (size_t)run);
    x += run;
  }
  return 1;
}

// ---- blocks -------------------------------------------------------------------------------

// Compressed symbols until 'until' (a match may run past it); 0 on error. The reader is a local
// copy so that it stays in registers across the stores to the output.
static int lzx_run(LzxDecoder *d, int aligned, unsigned char *out, size_t outSize, size_t *posp, size_t until) {
  LzxBits r = d->rd;
  uint32_t r0 = d->r0, r1 = d->r1, r2 = d->r2;
  size_t pos = *posp;
  const char *fault = NULL;
  const uint16_t *mainTable = d->mainTable;
  const int mainBits = d->mainBits;
  while (pos < until) {
    int s = lzx_sym(r, mainTable, mainBits);
    if (s < 0) {
      fault = "the LZX stream holds a code its tree does not have";
      break;
    }
    if (s < LZX_NUM_CHARS) {
      out[pos++] = (unsigned char)s;
      continue;
    }
    s -= LZX_NUM_CHARS;
    size_t len = (size_t)(s & 7);
    int slot = s >> 3;
    if (len == 7) {
      int l = lzx_sym(r, d->lengthTable, d->lengthBits);
      if (l < 0) {
        fault = "the LZX stream holds a code its tree does not have";
        break;
      }
      len += (size_t)l;
    }
    len += LZX_MIN_MATCH;
    uint32_t dist;
    if (slot == 0) {
      dist = r0;
    } else if (slot == 1) {
      dist = r1;
      r1 = r0;
      r0 = dist;
    } else if (slot == 2) {
      dist = r2;
      r2 = r0;
      r0 = dist;
    } else {
      lzx_fill(r);  // the offset bits and the aligned symbol without a refill
      int extra = lzx_slot_table.extra[slot];
      uint32_t off = lzx_slot_table.base[slot] - 2;
      if (aligned && extra >= 3) {
        off += lzx_read(r, extra - 3) << 3;
        int a = lzx_sym(r, d->alignedTable, d->alignedBits);
        if (a < 0) {
          fault = "the LZX stream holds a code its tree does not have";
          break;
        }
        off += (uint32_t)a;
      } else {
        off += lzx_read(r, extra);
      }
      r2 = r1;
      r1 = r0;
      r0 = off;
      dist = off;
    }
    if (dist == 0 || dist > pos || len > outSize - pos) {
      fault = "an LZX match points outside the data";
      break;
    }
    unsigned char *dst = out + pos;
    const unsigned char *src = dst - dist;
    if (dist >= 8 && outSize - pos >= len + 8) {
      // 8-byte steps; the last may write up to 7 bytes past the match, which later output replaces.
      for (size_t i = 0; i < len; i += 8) {
        uint64_t v;
        memcpy(&v, src + i, 8);
        memcpy(dst + i, &v, 8);
      }
    } else {
      for (size_t i = 0; i < len; i++) dst[i] = src[i];
    }
    pos += len;
  }
  d->rd = r;
  d->r0 = r0;
  d->r1 = r1;
  d->r2 = r2;
  *posp = pos;
  return fault ? lzx_fail(d, fault) : 1;
}

static uint32_t lzx_le32(const unsigned char *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// Undoes the E8 call translation of one frame in place (its bytes at folder position 'at').
static void lzx_e8(unsigned char *frame, size_t len, size_t at, uint32_t size) {
  if (len <= 10) return;
  for (size_t i = 0; i < len - 10;) {
    const unsigned char *hit = (const unsigned char *)memchr(frame + i, 0xE8, len - 10 - i);
    if (!hit) break;
    i = (size_t)(hit - frame);
    int32_t x = (int32_t)lzx_le32(frame + i + 1);
    int64_t p = (int64_t)(at + i);
    if ((int64_t)x >= -p && (int64_t)x < (int64_t)size) {
      int32_t v = x < 0 ? (int32_t)((int64_t)x + size) : (int32_t)((int64_t)x - p);
      frame[i + 1] = (unsigned char)v;
      frame[i + 2] = (unsigned char)(v >> 8);
      frame[i + 3] = (unsigned char)(v >> 16);
      frame[i + 4] = (unsigned char)(v >> 24);
    }
    i += 5;
  }
}

int lzxDecodeFolder(LzxDecoder *d, int windowExponent, const unsigned char *in, size_t inSize, unsigned char *out,
                    size_t outSize, char *err, size_t errSize) {
  memset(d, 0, offsetof(LzxDecoder, mainTable));
  d->rd.in = in;
  d->rd.size = inSize;
  d->err = err;
  d->errSize = errSize;
  if (!lzxWindowValid(windowExponent)) {
    snprintf(err, errSize, "the cabinet uses an LZX window of 2^%d bytes", windowExponent);
    return 0;
  }
  d->mainSymbols = LZX_NUM_CHARS + 8 * lzx_slots[windowExponent - 15];
  d->r0 = d->r1 = d->r2 = 1;
  uint32_t e8Size = 0;
  int e8 = (int)lzx_bits(d, 1);
  if (e8) {
    uint32_t hi = lzx_bits(d, 16);
    e8Size = (hi << 16) | lzx_bits(d, 16);
  }
  int type = 0, storedOdd = 0;
  size_t blockLeft = 0;
  size_t pos = 0;
  for (size_t frameStart = 0; frameStart < outSize; frameStart += LZX_FRAME) {
    size_t frameEnd = outSize - frameStart < (size_t)LZX_FRAME ? outSize : frameStart + LZX_FRAME;
    while (pos < frameEnd) {
      if (blockLeft == 0) {
        type = (int)lzx_bits(d, 3);
        uint32_t hi = lzx_bits(d, 16);
        blockLeft = (hi << 8) | lzx_bits(d, 8);
        if (type == 2) {
          for (int i = 0; i < LZX_ALIGNED_SYMBOLS; i++) d->alignedLen[i] = (unsigned char)lzx_bits(d, 3);
          if (!lzx_build(d->alignedLen, LZX_ALIGNED_SYMBOLS, d->alignedTable, &d->alignedBits))
            return lzx_fail(d, "the LZX aligned tree is not a valid code");
        }
        if (type == 1 || type == 2) {
          if (!lzxReadTree(d, d->mainLen, 0, LZX_NUM_CHARS)) return 0;
          if (!lzxReadTree(d, d->mainLen, LZX_NUM_CHARS, d->mainSymbols)) return 0;
          if (!lzx_build(d->mainLen, d->mainSymbols, d->mainTable, &d->mainBits))
            return lzx_fail(d, "the LZX main tree is not a valid code");
          if (!lzxReadTree(d, d->lengthLen, 0, LZX_LENGTH_SYMBOLS)) return 0;
          if (!lzx_build(d->lengthLen, LZX_LENGTH_SYMBOLS, d->lengthTable, &d->lengthBits))
            return lzx_fail(d, "the LZX length tree is not a valid code");
        } else if (type == 3) {
          // 1 to 16 bits of padding up to the next 16-bit boundary, then the repeated offsets as
          // bytes: the whole words still buffered are given back to the byte position.
          LzxBits &r = d->rd;
          int pad = r.count & 15;
          lzx_read(r, pad ? pad : 16);
          if (r.overrun) return lzx_fail(d, "the LZX stream ends inside a block header");
          r.pos -= (size_t)(r.count / 8);
          r.count = 0;
          r.bits = 0;
          if (r.size - r.pos < 12) return lzx_fail(d, "the LZX stream ends inside a block header");
          d->r0 = lzx_le32(r.in + r.pos);
          d->r1 = lzx_le32(r.in + r.pos + 4);
          d->r2 = lzx_le32(r.in + r.pos + 8);
          r.pos += 12;
          if (r.size - r.pos < blockLeft) return lzx_fail(d, "the LZX stream ends inside a stored block");
          storedOdd = (int)(blockLeft & 1);
        } else {
          snprintf(err, errSize, "the LZX stream has block type %d", type);
          return 0;
        }
        if (blockLeft == 0) continue;
      }
      size_t until = frameEnd - pos < blockLeft ? frameEnd : pos + blockLeft;
      size_t before = pos;
      if (type == 3) {
        size_t n = until - pos;
        memcpy(out + pos, d->rd.in + d->rd.pos, n);
        d->rd.pos += n;
        pos = until;
        if (n == blockLeft && storedOdd) {  // an odd-sized stored block is padded to a word
          if (d->rd.pos >= d->rd.size) return lzx_fail(d, "the LZX stream ends inside a block");
          d->rd.pos++;
        }
      } else if (!lzx_run(d, type == 2, out, outSize, &pos, until)) {
        return 0;
      }
      size_t made = pos - before;
      blockLeft = made >= blockLeft ? 0 : blockLeft - made;
      if (d->rd.overrun >= LZX_OVERRUN_MAX) return lzx_fail(d, "the LZX stream ends early");
    }
    lzx_skip(d->rd, d->rd.count & 15);  // re-align to a word after each frame
  }
  if (e8 && e8Size) {
    const size_t frame = LZX_FRAME;
    for (size_t at = 0; at < outSize; at += frame) {
      size_t len = outSize - at < frame ? outSize - at : frame;
      lzx_e8(out + at, len, at, e8Size);
    }
  }
  return 1;
}
