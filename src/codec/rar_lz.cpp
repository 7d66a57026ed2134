// RAR 2.0 and RAR 2.9 LZ decoding, PPMd blocks and the standard filters.
#include "codec/rar_lz.h"
#include <stdlib.h>
#include <string.h>
#include "core/hash.h"

namespace {

// Decodes one RAR member at a time from Huffman-coded LZ data or PPMd blocks. rarUnpack20 and
// rarUnpack29 start with unpackBegin, load code tables, then loop over symbols that end in putByte
// or copyMatch. Filter records met on the way are queued by rarFilterRead and run later, by
// applyFilters on a whole output buffer or by flushOut on its way to the sink. rarLzInit must come
// first; a solid member continues with the tables, old distances and window its predecessor left.
// Failures set s->error and return 0.
const uint32_t kWindowMask = RAR_WINDOW_SIZE - 1;

// Length bases and extra bits (both methods).
const uint8_t kLenBase[28] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28,
                              32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
// Base and extra bits tile the range without gaps: slot 8 has base 8 and 1 extra bit, so it covers
// 8 and 9, and slot 9 starts at 10. The last slot reaches 224 + 31 = 255.
const uint8_t kLenBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
// Distances of two-byte matches, less one. Slot 2 has base 8 and 3 extra bits, so it gives 8 to 15
// and, after the callers add 1, distances 9 to 16; the last slot ends at distance 256.
const uint8_t kShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
const uint8_t kShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

struct DistTable {
  uint32_t base[60];
  uint8_t bits[60];
};
// Extra bits 0,0,0,0, then two each of 1..15, then `tail16` of 16 and `tail18` of 18; each base is
// the previous base plus 2^(previous bits).
constexpr DistTable makeDist(int tail16, int tail18) {
  // Zero initialisation matters for the 48-entry table, whose last 12 places stay unused;
  // readLongMatch rejects a slot past the count its caller passes.
  DistTable t{};
  int n = 0;
  for (int i = 0; i < 4; i++) t.bits[n++] = 0;
  for (int b = 1; b <= 15; b++) {
    t.bits[n++] = (uint8_t)b;
    t.bits[n++] = (uint8_t)b;
  }
  for (int i = 0; i < tail16; i++) t.bits[n++] = 16;
  for (int i = 0; i < tail18; i++) t.bits[n++] = 18;
  uint32_t base = 0;
  for (int i = 0; i < n; i++) {
    t.base[i] = base;
    // The bases run 0, 1, 2, 3, 4, 6, 8, 12, 16: slot 4 has one extra bit and covers 4 and 5, so
    // slot 5 starts at 6.
    base += 1u << t.bits[i];
  }
  return t;
}
// 4 + 30 + 14 slots. The last one has 16 extra bits, so the farthest distance is 983,040 + 65,535
// + 1 = 1,048,576.
constexpr DistTable kDist20 = makeDist(14, 0);   // 48 entries, last base 983,040
// The 12 added slots carry 18 extra bits, which takes the farthest distance to 3,932,160 + 262,143
// + 1 = 4,194,304.
constexpr DistTable kDist29 = makeDist(14, 12);  // 60 entries, last base 3,932,160
static_assert(kDist20.base[47] == 983040, "RAR 2.0 distance table");
static_assert(kDist29.base[59] == 3932160, "RAR 2.9 distance table");

// s->error points straight at string literals such as these, so nobody may free or change it.
const char *kDamagedTable = "a code table is damaged";
const char *kDamaged = "the packed data is damaged";
const char *kEndsEarly = "the packed data ends early";
const char *kNotEnd = "the packed data does not end where the file does";
const char *kBeforeData = "a match points before the start of the data";
const char *kBeforeFile = "a match points before the start of the file";
const char *kPpmdDamaged = "the PPMd data is damaged";
const char *kFilterDamaged = "a filter record is damaged";

// Returns the next 16 bits, first bit highest, without moving the position. Three bytes are enough
// because at most 7 bits of the first are already used and 7 + 16 = 23.
inline uint32_t peek16(const RarBitReader *r) {
  uint64_t byte = r->pos >> 3;
  uint32_t v;
  if (byte + 4 <= r->size) {
    const unsigned char *p = r->data + byte;
    v = ((uint32_t)p[0] << 16) | ((uint32_t)p[1] << 8) | p[2];
  } else {
    v = 0;
    // Bytes past the end read as zero and no error is raised here, so the unpack loops have to
    // notice an overrun by comparing pos with the packed size.
    for (int i = 0; i < 3; i++) v = (v << 8) | (byte + i < r->size ? r->data[byte + i] : 0);
  }
  // At pos 13 the byte index is 1 and 5 bits are used, so the shift is 3 and the mask drops those
  // 5 leading bits.
  return (v >> (8 - (r->pos & 7))) & 0xFFFF;
}
// n must be 0 to 16; a larger count would make the shift negative. rarGetBits splits longer reads.
inline uint32_t getBits16(RarBitReader *r, int n) {
  if (n == 0) return 0;
  uint32_t v = peek16(r) >> (16 - n);
  r->pos += n;
  return v;
}

// Looks up the next 10 bits first and falls back to a search by length for codes of 11 to 15 bits.
// Returns -1, with the position unmoved, when the bits match no code.
inline int decodeSym(RarBitReader *r, const RarHuffman *t) {
  uint32_t v = peek16(r);
  uint16_t e = t->fast[v >> 6];
  // A filled entry holds the code length above bit 9 and the symbol in the low 9 bits. Lengths
  // start at 1, so zero can only mean that no code of up to 10 bits fits, even for symbol 0.
  if (e) {
    r->pos += e >> 9;
    return e & 511;
  }
  for (int n = 11; n <= 15; n++) {
    uint32_t code = v >> (16 - n);
    // Codes of one length are consecutive numbers from first[n], so the distance from first[n] is
    // also the index among the symbols of that length.
    if (code >= t->first[n] && code - t->first[n] < t->count[n]) {
      r->pos += n;
      return t->symbols[t->offset[n] + code - t->first[n]];
    }
  }
  return -1;
}

// ---- output ----

inline void putByte(RarLzState *s, uint8_t b) {
  // In this mode the output buffer doubles as the match history and no window exists. There is no
  // bounds check here: the unpack loops stop at wpos >= size before they decode another symbol.
  if (s->dos) {
    s->out[s->wpos++] = b;
    return;
  }
  s->window[s->total & kWindowMask] = b;
  s->total++;
  // wpos keeps counting past outSize while the extra bytes go to the window alone. With a sink
  // outSize is 0, so nothing is stored through out.
  if (s->wpos < s->outSize) s->out[s->wpos] = b;
  s->wpos++;
}

// Repeats length bytes from dist bytes back. A bad distance sets the error and returns 0 before
// any output or counter changes.
int copyMatch(RarLzState *s, uint32_t length, uint32_t dist) {
  if (s->dos) {
    if (dist == 0 || dist > s->wpos) {
      s->error = kBeforeFile;
      return 0;
    }
    uint32_t room = s->outSize - s->wpos;
    // A match that runs past the end of the output is cut short here, not refused, so wpos cannot
    // pass outSize in this mode.
    if (length > room) length = room;
    unsigned char *d = s->out + s->wpos;
    const unsigned char *src = d - dist;
    // The copy has to go forward one byte at a time, because source and target may overlap: with
    // distance 1 each byte read is the one just written, which repeats the last byte.
    for (uint32_t i = 0; i < length; i++) d[i] = src[i];
    s->wpos += length;
    return 1;
  }
  // total also counts the bytes of earlier members and of rarLzStore, so a match in a solid member
  // may reach back before its own start.
  if (dist == 0 || dist > RAR_WINDOW_SIZE || dist > s->total) {
    s->error = kBeforeData;
    return 0;
  }
  unsigned char *w = s->window;
  uint64_t t = s->total;
  uint32_t wp = s->wpos;
  uint32_t dst = (uint32_t)(t & kWindowMask), src = (uint32_t)((t - dist) & kWindowMask);
  // Both ranges must end inside the window for the pointer copies below; otherwise the masked loop
  // takes over.
  if (dst + length <= RAR_WINDOW_SIZE && src + length <= RAR_WINDOW_SIZE) {
    // No wrap: copy in runs that never read bytes of the same run; a repeating pattern doubles.
    unsigned char *d = w + dst;
    const unsigned char *sp = w + src;
    if (dist >= length) {
      memcpy(d, sp, length);
    } else if (dist < 8) {
      for (uint32_t i = 0; i < length; i++) d[i] = sp[i];
    } else {
      // Here dist is 8 or more and shorter than length, so the first run is one full pattern. With
      // distance 10 and length 35 the runs are 10, 10 and 15 bytes, each taken from the part
      // already written.
      uint32_t done = dist < length ? dist : length;
      memcpy(d, sp, done);
      while (done < length) {
        uint32_t n = done < length - done ? done : length - done;
        memcpy(d + done, d, n);
        done += n;
      }
    }
    // The window always gets the full match; the output buffer gets the part that still fits.
    if (wp < s->outSize) {
      uint32_t n = s->outSize - wp < length ? s->outSize - wp : length;
      memcpy(s->out + wp, d, n);
    }
  } else {
    for (uint32_t i = 0; i < length; i++) {
      // Source and target are masked separately for each byte, so either may wrap, and bytes
      // written earlier in the loop can be read again when the match overlaps itself.
      uint8_t b = w[(t - dist + i) & kWindowMask];
      w[(t + i) & kWindowMask] = b;
      if (wp + i < s->outSize) s->out[wp + i] = b;
    }
  }
  s->total = t + length;
  s->wpos = wp + length;
  return 1;
}

// ---- RAR 2.0 ----

void reset20(RarLzState *s) {
  // Zero makes rarUnpack20 read tables before the first symbol of a member that has data.
  s->tables20 = 0;
  s->audio = 0;
  s->channels = 1;
  s->curChannel = 0;
  s->channelDelta = 0;
  memset(s->aud, 0, sizeof s->aud);
  // Code lengths are sent as differences from the previous ones, so a fresh start needs zeros to
  // add to.
  memset(s->old20, 0, sizeof s->old20);
  memset(s->oldDist20, 0, sizeof s->oldDist20);
  s->oldDistPtr = 0;
  s->lastDist20 = 0;
  // Zero marks that there is no match to repeat yet; rarUnpack20 treats a repeat symbol as damage
  // while this holds.
  s->lastLength20 = 0;
}

// Predicts the next sample of the current channel from its last byte and recent changes, then
// subtracts the decoded delta. With last byte 100, all weights 0 and delta 3, the prediction is
// 800 >> 3 = 100, the result 97 and the new lastDelta -3.
uint8_t decodeAudio(RarLzState *s, int delta) {
  RarAudio *v = &s->aud[s->curChannel];
  v->count++;
  v->d[3] = v->d[2];
  v->d[2] = v->d[1];
  // This needs the old d[0], so it must run before the next line replaces it; the shifts above
  // likewise go from the oldest entry to the newest.
  v->d[1] = v->lastDelta - v->d[0];
  v->d[0] = v->lastDelta;
  // Weights are in eighths: the last byte is scaled by 8 to match, and the shift by 3 below takes
  // the scale out again.
  int pch = 8 * v->lastByte + v->k[0] * v->d[0] + v->k[1] * v->d[1] + v->k[2] * v->d[2] + v->k[3] * v->d[3] +
            v->k[4] * s->channelDelta;
  pch = (pch >> 3) & 0xFF;
  unsigned ch = (unsigned)(pch - delta) & 0xFF;
  int d = (int)(signed char)(uint8_t)delta * 8;
  int cd = s->channelDelta;
  // dif[0] sums the error with the weights as they are. Each following pair sums what it would be
  // with one input subtracted (odd index) or added (even index), so the smallest sum tells which
  // weight to move and in which direction.
  v->dif[0] += abs(d);
  v->dif[1] += abs(d - v->d[0]);
  v->dif[2] += abs(d + v->d[0]);
  v->dif[3] += abs(d - v->d[1]);
  v->dif[4] += abs(d + v->d[1]);
  v->dif[5] += abs(d - v->d[2]);
  v->dif[6] += abs(d + v->d[2]);
  v->dif[7] += abs(d - v->d[3]);
  v->dif[8] += abs(d + v->d[3]);
  v->dif[9] += abs(d - cd);
  v->dif[10] += abs(d + cd);
  // channelDelta is shared by the channels, so the next channel decoded uses this one's change as
  // its fifth input. The cast wraps the difference into -128 to 127.
  s->channelDelta = v->lastDelta = (signed char)(uint8_t)(ch - v->lastByte);
  v->lastByte = (int)ch;
  // Weights move once in 32 samples of a channel, and the sums start again from zero afterwards.
  if ((v->count & 0x1F) == 0) {
    uint32_t minDif = v->dif[0];
    int num = 0;
    v->dif[0] = 0;
    for (int j = 1; j < 11; j++) {
      // The strict comparison keeps the lowest index on a tie, so a weight changes only when that
      // beats leaving them as they are.
      if (v->dif[j] < minDif) {
        minDif = v->dif[j];
        num = j;
      }
      v->dif[j] = 0;
    }
    if (num > 0) {
      // Sums 1 and 2 belong to k[0], 3 and 4 to k[1], up to 9 and 10 for k[4].
      int *k = &v->k[(num - 1) / 2];
      if (num & 1) {
        // The checks come before the step, so a weight ranges from -17 to 16.
        if (*k >= -16) (*k)--;
      } else if (*k < 16) {
        (*k)++;
      }
    }
  }
  return (uint8_t)ch;
}

int copy20(RarLzState *s, uint32_t length, uint32_t dist) {
  // The four latest distances form a ring; masking the running counter with 3 picks the place.
  // Repeats pass through here too and so take a new place, which the symbols that reuse an old
  // distance depend on.
  s->oldDist20[s->oldDistPtr++ & 3] = dist;
  s->lastDist20 = dist;
  s->lastLength20 = length;
  return copyMatch(s, length, dist);
}

// ---- filters ----

uint32_t rd32(const unsigned char *p) {
  // Assembling the value from bytes keeps it little-endian on any host and allows an unaligned
  // address.
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
void wr32(unsigned char *p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

// Turns the absolute targets after 0xE8 (and 0xE9 if asked) back into relative ones, in place. A
// target of 0x1005 whose operand sits at offset 5 becomes 0x1000.
void filterE8(unsigned char *data, uint32_t length, uint32_t fileOffset, int e9) {
  const uint32_t fileSize = 0x1000000;
  // The bound leaves room for the opcode and its four operand bytes; the last place an opcode is
  // looked for is length - 5.
  for (uint32_t pos = 0; pos + 4 < length;) {
    uint8_t b = data[pos++];
    if (b == 0xE8 || (e9 && b == 0xE9)) {
      uint32_t offset = pos + fileOffset;
      uint32_t addr = rd32(data + pos);
      if (addr & 0x80000000u) {
        // A negative value is changed only if adding the offset brings it to zero or above:
        // 0xFFFFFFF0 at offset 0x20 gives 0x10, so 0x1000000 is added and 0x00FFFFF0 stored.
        if (((addr + offset) & 0x80000000u) == 0) wr32(data + pos, addr + fileSize);
      } else if (addr < fileSize) {
        wr32(data + pos, addr - offset);
      }
      // Steps over the operand whether or not it was changed, so a 0xE8 byte inside it is not
      // taken for an opcode.
      pos += 4;
    }
  }
}

// Reads a field of a little-endian bit string through one 32-bit load, so the field plus its
// offset in the first byte must fit in 32 bits. The widest use here is 20 + 7.
uint32_t itaniumGet(const unsigned char *p, unsigned bitPos, unsigned bits) {
  uint32_t v = rd32(p + bitPos / 8);
  return (v >> (bitPos & 7)) & ((1u << bits) - 1);
}
// Rewrites the field and keeps the bits around it. The value is not masked, so it must already fit
// in the given number of bits.
void itaniumSet(unsigned char *p, uint32_t value, unsigned bitPos, unsigned bits) {
  unsigned char *q = p + bitPos / 8;
  unsigned shift = bitPos & 7;
  uint32_t mask = ~(((1u << bits) - 1) << shift);
  wr32(q, (rd32(q) & mask) | (value << shift));
}
void filterItanium(unsigned char *data, uint32_t length, uint32_t fileOffset) {
  static const uint8_t masks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};
  // Addresses here count in 16-byte bundles, so the byte offset becomes a bundle number. The loop
  // header advances it, which keeps it right for bundles that are skipped.
  fileOffset >>= 4;
  // The 4-byte load for the last slot's opcode covers bytes 15 to 18 of the bundle, beyond its 16
  // bytes, so the loop has to stop short of the end.
  for (uint32_t pos = 0; pos + 21 < length; pos += 16, fileOffset++) {
    unsigned char *p = data + pos;
    // The low 5 bits select the bundle's layout. Values below 0x10 have no entry in masks and are
    // skipped; for the rest, the mask has one bit per slot to examine.
    int b = (p[0] & 0x1F) - 0x10;
    if (b < 0) continue;
    uint8_t cmdMask = masks[b];
    if (!cmdMask) continue;
    for (unsigned i = 0; i <= 2; i++) {
      if (!(cmdMask & (1u << i))) continue;
      // After the 5 layout bits come three 41-bit slots, starting at bits 5, 46 and 87.
      unsigned start = i * 41 + 5;
      if (itaniumGet(p, start + 37, 4) == 5) {
        uint32_t off = itaniumGet(p, start + 13, 20);
        // Subtracting the bundle number turns the absolute target into a relative one, modulo
        // 2^20: target 10 in bundle 3 becomes 7.
        itaniumSet(p, (off - fileOffset) & 0xFFFFF, start + 13, 20);
      }
    }
  }
}

// The source holds the differences of channel 0, then those of channel 1 and so on, while the
// output interleaves them. With 2 channels, source 1, 2, 3, 4 gives 255, 253, 253, 249.
void filterDelta(unsigned char *dst, const unsigned char *src, uint32_t length, uint32_t channels) {
  uint32_t sp = 0;
  for (uint32_t c = 0; c < channels; c++) {
    uint8_t prev = 0;
    for (uint32_t d = c; d < length; d += channels) dst[d] = prev = (uint8_t)(prev - src[sp++]);
  }
}

// Rebuilds three interleaved colour planes from differences stored plane after plane. width is the
// row length in bytes, and posR is where the first pixel's first byte lies.
void filterRgb(unsigned char *dst, const unsigned char *src, uint32_t length, uint32_t width, uint32_t posR) {
  uint32_t sp = 0;
  for (uint32_t c = 0; c < 3; c++) {
    uint32_t prev = 0;
    for (uint32_t i = c; i < length; i += 3) {
      uint32_t predicted;
      // The byte above and to the left sits at i - width - 3, so earlier positions can use just
      // the previous byte of the same plane.
      if (i >= width + 3) {
        const unsigned char *upper = dst + i - width;
        uint32_t ub = upper[0], ulb = upper[-3];
        predicted = prev + ub - ulb;
        int pa = abs((int)(predicted - prev)), pb = abs((int)(predicted - ub)), pc = abs((int)(predicted - ulb));
        // Picks whichever neighbour is nearest to left + above - upper left, preferring left, then
        // above, on ties. For 10, 20 and 12 the estimate is 18, so above (20) wins.
        if (pa <= pb && pa <= pc) predicted = prev;
        else if (pb <= pc) predicted = ub;
        else predicted = ulb;
      } else {
        predicted = prev;
      }
      dst[i] = (uint8_t)(predicted - src[sp++]);
      prev = dst[i];
    }
  }
  // Adds the middle byte back to its two neighbours. This has to wait until the three planes are
  // finished, because the predictions above work on the values before this addition.
  for (uint32_t i = posR; i + 2 < length; i += 3) {
    uint8_t g = dst[i + 1];
    dst[i] = (uint8_t)(dst[i] + g);
    dst[i + 2] = (uint8_t)(dst[i + 2] + g);
  }
}

// Uses the same kind of adaptive prediction as decodeAudio, but with three weights, no input from
// the other channels, and a fresh state for each channel. The source again holds one channel after
// another.
void filterAudio(unsigned char *dst, const unsigned char *src, uint32_t length, uint32_t channels) {
  uint32_t sp = 0;
  for (uint32_t c = 0; c < channels; c++) {
    uint32_t prevByte = 0, prevDelta = 0, dif[7] = {0};
    int d1 = 0, d2 = 0, d3, k1 = 0, k2 = 0, k3 = 0;
    uint32_t count = 0;
    for (uint32_t i = c; i < length; i += channels, count++) {
      d3 = d2;
      d2 = (int)prevDelta - d1;
      d1 = (int)prevDelta;
      // The signed products are added in unsigned arithmetic. Negative sums wrap modulo 2^32,
      // which leaves the 8 bits kept by the next line correct.
      uint32_t predicted = 8 * prevByte + k1 * d1 + k2 * d2 + k3 * d3;
      predicted = (predicted >> 3) & 0xFF;
      uint32_t cur = src[sp++];
      predicted -= cur;
      dst[i] = (uint8_t)predicted;
      prevDelta = (uint32_t)(int)(signed char)(uint8_t)(predicted - prevByte);
      prevByte = (uint8_t)predicted;
      int d = (int)(signed char)(uint8_t)cur * 8;
      dif[0] += abs(d);
      dif[1] += abs(d - d1);
      dif[2] += abs(d + d1);
      dif[3] += abs(d - d2);
      dif[4] += abs(d + d2);
      dif[5] += abs(d - d3);
      dif[6] += abs(d + d3);
      // count is raised in the loop header, after this test, so the first adjustment already
      // happens after sample 0 of a channel and then after every 32nd. decodeAudio counts first
      // and adjusts at its 32nd sample.
      if ((count & 0x1F) == 0) {
        uint32_t minDif = dif[0], num = 0;
        dif[0] = 0;
        for (int j = 1; j < 7; j++) {
          if (dif[j] < minDif) {
            minDif = dif[j];
            num = j;
          }
          dif[j] = 0;
        }
        switch (num) {
          case 1: if (k1 >= -16) k1--; break;
          case 2: if (k1 < 16) k1++; break;
          case 3: if (k2 >= -16) k2--; break;
          case 4: if (k2 < 16) k2++; break;
          case 5: if (k3 >= -16) k3--; break;
          case 6: if (k3 < 16) k3++; break;
        }
      }
    }
  }
}

const uint32_t kFilterMaxGeneral = 245760, kFilterMaxDos = 262144;

// A filter that runs at all: its range inside the member and not longer than the VM's memory.
int filterRuns(const RarLzState *s, const RarFilter *f, uint32_t memberSize) {
  uint32_t maxLen = s->dos ? kFilterMaxDos : kFilterMaxGeneral;
  // A filter that fails this test is not an error: applyFilters passes over it and flushOut drops
  // it, and the bytes stay as decoded.
  return f->length >= 4 && f->length <= maxLen && f->start + f->length <= memberSize;
}

// Runs one filter over its bytes in place; tmp holds a copy where the filter needs its source.
void filterRun(const RarLzState *s, const RarFilter *f, unsigned char *data, unsigned char *tmp) {
  // Callers check filterRuns first, so start lies inside the member and the cast to 32 bits loses
  // nothing.
  uint32_t len = f->length, off = (uint32_t)f->start;
  switch (f->type) {
    case 1:
    case 2:
      if (len >= 5) filterE8(data, len, off, f->type == 2);
      break;
    case 3:
      if (len >= 22) filterItanium(data, len, off);
      break;
    case 4:
    case 5:
    case 6:
      // Parameters out of range leave the data untouched and report nothing. The break must come
      // before the copy and the filter call.
      if (f->type == 4 && (f->r[0] < 1 || f->r[0] > 1024 || (s->dos && len > 131072))) break;
      // r[0] holds the row width plus 3, so values below 3 would wrap around in the subtraction.
      if (f->type == 5 && (f->r[0] <= 2 || f->r[1] >= 3 || f->r[0] - 3 > len)) break;
      if (f->type == 6 && (f->r[0] < 1 || f->r[0] > 1024)) break;
      // These three filters change the order of the bytes and cannot read from the buffer they
      // write. tmp is large enough because filterRuns limits the length to at most kFilterMaxDos.
      memcpy(tmp, data, len);
      if (f->type == 4) filterDelta(data, tmp, len, f->r[0]);
      else if (f->type == 5) filterRgb(data, tmp, len, f->r[0] - 3, f->r[1]);
      else filterAudio(data, tmp, len, f->r[0]);
      break;
    default:
      break;
  }
}

int filterTmpReady(RarLzState *s) {
  // Allocated on first need at the larger of the two limits, then kept for later filters until
  // rarLzFree.
  if (!s->filterTmp) s->filterTmp = (unsigned char *)malloc(kFilterMaxDos);
  if (!s->filterTmp) s->error = "out of memory";
  return s->filterTmp != NULL;
}

// Applies the pending filters to the whole output in record order; 0 when out of memory.
int applyFilters(RarLzState *s) {
  for (int i = 0; i < s->numFilters; i++) {
    RarFilter *f = &s->filters[i];
    if (!filterRuns(s, f, s->outSize)) continue;
    if (!filterTmpReady(s)) return 0;
    filterRun(s, f, s->out + f->start, s->filterTmp);
  }
  return 1;
}

// ---- streamed output ----

int emitWindow(RarLzState *s, uint32_t from, uint32_t to) {
  while (from < to) {
    // from and to count from the start of the member; memberBase turns them into window positions.
    // A range that crosses the window's end goes to the sink in two pieces.
    uint32_t at = (uint32_t)((s->memberBase + from) & kWindowMask);
    uint32_t n = to - from < RAR_WINDOW_SIZE - at ? to - from : RAR_WINDOW_SIZE - at;
    if (!s->sink(s->sinkUser, s->window + at, n)) {
      s->error = "the unpacked file could not be written";
      return 0;
    }
    from += n;
  }
  return 1;
}

// Hands out the finished bytes. Bytes no pending filter covers are final at once (a later filter
// starts at the decoding position or after it); a filter's range goes out once decoded, together
// with the filters overlapping it, applied in record order as on a whole output.
int flushOut(RarLzState *s, int final) {
  // The last match may carry wpos past the member's size; those extra bytes must not reach the
  // sink.
  uint32_t end = final || s->wpos > s->memberSize ? s->memberSize : s->wpos;
  int n = 0;
  // Packs the list in place and keeps the record order, which decides the order filters run in.
  // Filters that cannot run must go, or they would hold back output.
  for (int i = 0; i < s->numFilters; i++)
    if (filterRuns(s, &s->filters[i], s->memberSize)) s->filters[n++] = s->filters[i];
  s->numFilters = n;
  while (s->flushed < end) {
    int first = -1;
    for (int i = 0; i < s->numFilters; i++)
      if (first < 0 || s->filters[i].start < s->filters[first].start) first = i;
    uint32_t stop = end;
    if (first >= 0 && s->filters[first].start < stop) stop = (uint32_t)s->filters[first].start;
    // Plain bytes up to the next filter go out straight from the window; the loop then comes back
    // with flushed at that filter's start.
    if (stop > s->flushed) {
      if (!emitWindow(s, s->flushed, stop)) return 0;
      s->flushed = stop;
      continue;
    }
    uint64_t spanStart = s->filters[first].start, spanEnd = spanStart + s->filters[first].length;
    // Repeats until nothing changes, because each extension may touch another filter. Ranges
    // 100-200, 150-300 and 290-400 become one span 100-400; a filter starting exactly at 400 stays
    // out.
    for (int grown = 1; grown;) {
      grown = 0;
      for (int i = 0; i < s->numFilters; i++) {
        const RarFilter *f = &s->filters[i];
        if (f->start < spanEnd && f->start + f->length > spanEnd) {
          spanEnd = f->start + f->length;
          grown = 1;
        }
      }
    }
    if (spanEnd > s->wpos || spanEnd > end) break;  // not decoded yet
    uint32_t span = (uint32_t)(spanEnd - spanStart);
    if (span > RAR_FILTER_SPAN_MAX) {
      s->error = kFilterDamaged;
      return 0;
    }
    if (!s->stage) s->stage = (unsigned char *)malloc(RAR_FILTER_SPAN_MAX);
    if (!s->stage || !filterTmpReady(s)) {
      s->error = "out of memory";
      return 0;
    }
    // Filters work on a copy, since later matches must still find the unfiltered bytes in the
    // window.
    for (uint32_t k = 0; k < span; k++) s->stage[k] = s->window[(s->memberBase + spanStart + k) & kWindowMask];
    int keep = 0;
    for (int i = 0; i < s->numFilters; i++) {
      RarFilter *f = &s->filters[i];
      // Each filter starting inside the span lies wholly within it after the growth above, so it
      // can be run and dropped; the rest keep their order.
      if (f->start < spanEnd) filterRun(s, f, s->stage + (f->start - spanStart), s->filterTmp);
      else s->filters[keep++] = *f;
    }
    s->numFilters = keep;
    if (!s->sink(s->sinkUser, s->stage, span)) {
      s->error = "the unpacked file could not be written";
      return 0;
    }
    s->flushed = (uint32_t)spanEnd;
  }
  // Bytes waiting for a filter exist only in the window, which new output overwrites, so the
  // amount held back has to be limited.
  if (!final && s->wpos - s->flushed > RAR_FILTER_HOLD_MAX) {
    s->error = kFilterDamaged;
    return 0;
  }
  s->flushAt = s->wpos + RAR_FLUSH_STEP;
  return 1;
}

// Readies one member: the bit reader over packed, no error, and the output: a buffer, or the sink when
// out is NULL.
void unpackBegin(RarLzState *s, const unsigned char *packed, uint32_t packedSize, unsigned char *out, uint32_t size) {
  s->br.data = packed;
  s->br.size = packedSize;
  s->br.pos = 0;
  s->error = NULL;
  s->out = out;
  s->outSize = out ? size : 0;
  s->memberSize = size;
  // Remembers where the member starts in the running total, so that flushOut can find member
  // offsets in the window.
  s->memberBase = s->total;
  s->flushed = 0;
  // UINT32_MAX stands for no streaming: the flush test in the loops stays quiet, and the unpackers
  // compare with it at the end to choose how to finish.
  s->flushAt = !out && !s->dos && s->sink ? (uint32_t)RAR_FLUSH_STEP : UINT32_MAX;
  s->wpos = 0;
}

// ---- RAR 2.9 ----

void reset29(RarLzState *s) {
  s->tables29 = 0;
  s->blockPpmd = 0;
  // The model's memory stays allocated, but the next PPMd block must set up a new model before it
  // can decode.
  s->ppmdMade = 0;
  s->ppmdEsc = 2;
  memset(s->old29, 0, sizeof s->old29);
  s->numKinds = 0;
  s->lastKind = 0;
  memset(s->oldDist, 0, sizeof s->oldDist);
  s->lastLength = 0;
  s->prevLowDist = 0;
  s->lowDistRep = 0;
}

inline void insertOldDist(RarLzState *s, uint32_t dist) {
  // Moves from the oldest end so that no entry is overwritten before it is copied; index 0 is the
  // newest.
  s->oldDist[3] = s->oldDist[2];
  s->oldDist[2] = s->oldDist[1];
  s->oldDist[1] = s->oldDist[0];
  s->oldDist[0] = dist;
}

int readTables29Body(RarLzState *s, unsigned flagByte) {
  RarBitReader *r = &s->br;
  // Without the 0x40 flag the lengths that follow are differences from zero, not from the previous
  // table.
  if (!(flagByte & 0x40)) memset(s->old29, 0, sizeof s->old29);
  // The caller only peeked at the flags, so the two bits are consumed here.
  r->pos += 2;
  s->prevLowDist = 0;
  s->lowDistRep = 0;
  uint8_t bitLen[20];
  for (int i = 0; i < 20; i++) {
    uint32_t l = getBits16(r, 4);
    // 15 is an escape: a following 0 means a real length of 15, and any other count gives that
    // many plus 2 zeros. 15 then 3 yields five zero lengths.
    if (l == 15) {
      uint32_t zeros = getBits16(r, 4);
      if (zeros == 0) {
        bitLen[i] = 15;
      } else {
        zeros += 2;
        while (zeros-- > 0 && i < 20) bitLen[i++] = 0;
        // The inner loop has already moved past the last zero, so this offsets the i++ of the
        // outer loop.
        i--;
      }
    } else {
      bitLen[i] = (uint8_t)l;
    }
  }
  RarHuffman pre;
  rarHuffmanBuild(&pre, bitLen, 20);
  uint8_t table[404];
  for (int i = 0; i < 404;) {
    int sym = decodeSym(r, &pre);
    if (sym < 0) {
      s->error = kDamagedTable;
      return 0;
    }
    if (sym < 16) {
      // Lengths are sent as differences modulo 16: an old length of 14 and symbol 3 give 1.
      table[i] = (uint8_t)((sym + s->old29[i]) & 15);
      i++;
    } else {
      // Symbols 16 and 18 run for 3 to 10 entries, 17 and 19 for 11 to 138. The first two repeat
      // the previous length, the last two write zeros; a run too long for the table is cut off.
      uint32_t n = (sym == 16 || sym == 18) ? 3 + getBits16(r, 3) : 11 + getBits16(r, 7);
      if (sym < 18) {
        // A repeat at the very start has no previous length to copy.
        if (i == 0) {
          s->error = kDamagedTable;
          return 0;
        }
        while (n-- > 0 && i < 404) {
          table[i] = table[i - 1];
          i++;
        }
      } else {
        while (n-- > 0 && i < 404) table[i++] = 0;
      }
    }
  }
  // One run of 404 lengths fills four tables: 299 + 60 + 17 + 28.
  rarHuffmanBuild(&s->ld, table, 299);
  rarHuffmanBuild(&s->dd, table + 299, 60);
  rarHuffmanBuild(&s->ldd, table + 359, 17);
  rarHuffmanBuild(&s->rd, table + 376, 28);
  memcpy(s->old29, table, sizeof table);
  s->tables29 = 1;
  s->blockPpmd = 0;
  return 1;
}

// Starts a PPMd block. Flag 0x20 asks for a new model and brings a memory size, 0x40 brings a new
// escape byte, and without 0x20 the existing model carries on.
int readPpmdHeader(RarLzState *s) {
  RarBitReader *r = &s->br;
  unsigned flags = getBits16(r, 8);
  unsigned mem = 0;
  if (flags & 0x20) mem = getBits16(r, 8);
  else if (!s->ppmdMade) {
    s->error = "a PPMd block continues a model that was never made";
    return 0;
  }
  if (flags & 0x40) s->ppmdEsc = (int)getBits16(r, 8);
  s->ppmd.rc.readByte = rarPpmdReadByte;
  // The range decoder pulls its bytes from the same bit reader, so after the block the position is
  // where the next table header is looked for.
  s->ppmd.rc.user = r;
  if (!ppmdRangeDecoderInit(&s->ppmd.rc)) {
    s->ppmdMade = 0;
    s->error = kPpmdDamaged;
    return 0;
  }
  if (flags & 0x20) {
    int order = (int)(flags & 0x1F) + 1;
    // The low five bits f give orders 1 to 16 directly; above that the steps are 3 wide: 16 gives
    // 3 * 16 - 29 = 19 and 31 gives 64, the model's maximum.
    if (order > 16) order = 3 * (int)(flags & 0x1F) - 29;
    // Cleared until the new model is complete, so a failure below cannot leave one that a later
    // block would continue.
    s->ppmdMade = 0;
    if (order == 1) {
      s->error = "a PPMd block has order 1";
      return 0;
    }
    ppmdFree(&s->ppmd);
    // The size byte counts mebibytes less one, giving 1 to 256 MiB.
    if (!ppmdAlloc(&s->ppmd, (mem + 1) << 20)) {
      s->error = "out of memory for the PPMd model";
      return 0;
    }
    ppmdInit(&s->ppmd, order);
    s->ppmdMade = 1;
  }
  s->blockPpmd = 1;
  // Marks the block header as read, so a solid member that follows does not look for another one
  // at its start.
  s->tables29 = 1;
  return 1;
}

// Low bits 0 to 5 mean 1 to 6 bytes; 6 adds 7 to one more byte; 7 takes a 16-bit length, high byte
// first. Low bits 6 and next byte 10 give 17. The result may be 0 and is at most 65,535.
int filterLength(unsigned firstByte, int (*next)(void *), void *user, uint32_t *length) {
  uint32_t len = (firstByte & 7) + 1;
  if (len == 7) {
    int b = next(user);
    if (b < 0) return 0;
    len = (uint32_t)b + 7;
  } else if (len == 8) {
    int b1 = next(user);
    if (b1 < 0) return 0;
    int b2 = next(user);
    if (b2 < 0) return 0;
    len = ((uint32_t)b1 << 8) | (uint32_t)b2;
  }
  *length = len;
  return 1;
}
int nextLzByte(void *user) { return (int)getBits16((RarBitReader *)user, 8); }
int nextPpmdByte(void *user) {
  int c = ppmdDecodeSymbol((PpmdModel *)user);
  // Folds the model's two failure values into the single -1 that filterLength tests for.
  return c < 0 ? -1 : c;
}

}  // namespace

uint32_t rarGetBits(RarBitReader *r, int count) {
  if (count <= 16) return getBits16(r, count);
  uint32_t hi = getBits16(r, count - 16);
  return (hi << 16) | getBits16(r, 16);
}

// Builds canonical codes from lengths, where 0 means an unused symbol. Lengths 1, 2, 2 give the
// codes 0, 10 and 11.
void rarHuffmanBuild(RarHuffman *t, const uint8_t *lengths, int count) {
  memset(t->count, 0, sizeof t->count);
  for (int i = 0; i < count; i++) t->count[lengths[i] & 15]++;
  t->count[0] = 0;
  uint32_t code = 0;
  uint16_t off = 0;
  for (int n = 1; n < 16; n++) {
    // The first code of a length is the one after the last shorter code, with a zero bit appended:
    // in the example above, (0 + 1) << 1 = 2 for length 2.
    code = (code + (n > 1 ? t->count[n - 1] : 0)) << (n > 1 ? 1 : 0);
    t->first[n] = code;
    t->offset[n] = off;
    off = (uint16_t)(off + t->count[n]);
  }
  t->first[0] = 0;
  t->offset[0] = 0;
  uint16_t fill[16];
  // A copy is advanced while filling, since decodeSym needs the original offsets. Walking symbols
  // in ascending order gives the order canonical codes require within a length.
  memcpy(fill, t->offset, sizeof fill);
  for (int i = 0; i < count; i++) {
    int l = lengths[i] & 15;
    if (l) t->symbols[fill[l]++] = (uint16_t)i;
  }
  // Precomputes the answer for every 10-bit prefix. A prefix that starts a longer code, or none,
  // keeps 0 and sends decodeSym to its slow search.
  for (uint32_t idx = 0; idx < 1024; idx++) {
    uint16_t e = 0;
    for (int n = 1; n <= 10; n++) {
      uint32_t c = idx >> (10 - n);
      if (c >= t->first[n] && c - t->first[n] < t->count[n]) {
        e = (uint16_t)((n << 9) | t->symbols[t->offset[n] + c - t->first[n]]);
        break;
      }
    }
    t->fast[idx] = e;
  }
}

// Past the end this yields zeros while pos still advances, so rarUnpack29 can see the overrun.
unsigned rarPpmdReadByte(void *source) { return getBits16((RarBitReader *)source, 8); }

// The top two bits choose the form: 4, 8, 16 or 32 value bits. Bits 01 0010 0011 take 10 bits and
// give 0x23.
uint32_t rarVmReadNumber(RarBitReader *r) {
  uint32_t v = peek16(r);
  switch (v & 0xC000) {
    case 0:
      r->pos += 6;
      return (v >> 10) & 0xF;
    case 0x4000:
      // An 8-bit value below 16 would fit the shorter form, so four zero bits here announce a
      // small negative number instead: 8 more bits give -256 to -1 as unsigned.
      if ((v & 0x3C00) == 0) {
        r->pos += 14;
        return 0xFFFFFF00u | ((v >> 2) & 0xFF);
      }
      r->pos += 10;
      return (v >> 6) & 0xFF;
    case 0x8000:
      r->pos += 2;
      return getBits16(r, 16);
    default:
      r->pos += 2;
      return rarGetBits(r, 32);
  }
}

// Parses one filter record and queues the filter. Bits of firstByte tell which fields are present;
// absent ones fall back to the last kind used and the length stored for it.
int rarFilterRead(RarLzState *s, unsigned firstByte, const unsigned char *record, uint32_t length) {
  RarBitReader r = {record, length, 0};
  uint32_t kind;
  if (firstByte & 0x80) {
    uint32_t n = rarVmReadNumber(&r);
    // Number 0 forgets the known programs and defines kind 0 anew; other numbers are one above the
    // kind they name.
    if (n == 0) {
      s->numKinds = 0;
      kind = 0;
    } else {
      kind = n - 1;
    }
  } else {
    kind = (uint32_t)s->lastKind;
  }
  if (kind >= RAR_MAX_FILTER_KINDS || kind > (uint32_t)s->numKinds) {
    s->error = kFilterDamaged;
    return 0;
  }
  // A kind equal to the count is the next free one, so its program must follow in the record; a
  // larger one was refused above.
  int isNew = kind == (uint32_t)s->numKinds;
  if (isNew) {
    s->numKinds++;
    s->kindType[kind] = 0;
    s->kindLength[kind] = 0;
  }
  s->lastKind = (int)kind;
  uint64_t start = rarVmReadNumber(&r);
  if (firstByte & 0x40) start += 258;
  // Positions in the record count from the current output position, optionally 258 further on.
  start += s->wpos;
  uint32_t blockLength;
  if (firstByte & 0x20) {
    blockLength = rarVmReadNumber(&r);
    s->kindLength[kind] = blockLength;
  } else {
    blockLength = s->kindLength[kind];
  }
  uint32_t regs[7] = {0, 0, 0, 0, 0, 0, 0};
  if (firstByte & 0x10) {
    uint32_t mask = getBits16(&r, 7);
    for (int i = 0; i < 7; i++)
      if (mask & (1u << i)) regs[i] = rarVmReadNumber(&r);
  }
  // A value given for register 4 overrides the length for this filter alone; the length stored for
  // the kind stays.
  if (regs[4] != 0) blockLength = regs[4];
  if (isNew) {
    uint32_t codeSize = rarVmReadNumber(&r);
    uint64_t left = (uint64_t)length * 8 > r.pos ? ((uint64_t)length * 8 - r.pos) / 8 : 0;
    if (codeSize == 0 || codeSize > 65535 || codeSize > left) {
      s->error = kFilterDamaged;
      return 0;
    }
    unsigned char *code = (unsigned char *)malloc(codeSize);
    if (!code) {
      s->error = "out of memory";
      return 0;
    }
    // The program bytes need not start on a byte boundary, so they are gathered through the bit
    // reader before the checksum.
    for (uint32_t i = 0; i < codeSize; i++) code[i] = (unsigned char)getBits16(&r, 8);
    uint32_t crc = crc32Compute(code, codeSize);
    free(code);
    // The program is not executed: its size and CRC-32 select one of the built-in filters, and the
    // type numbers are the cases of filterRun.
    static const struct {
      uint32_t size, crc;
      uint8_t type;
    } known[] = {{53, 0xAD576887u, 1}, {57, 0x3CD7E57Eu, 2}, {120, 0x3769893Fu, 3},
                 {29, 0x0E06077Du, 4}, {149, 0x1C2C5DC8u, 5}, {216, 0xBC85E701u, 6}};
    uint8_t type = 0;
    for (const auto &k : known)
      if (k.size == codeSize && k.crc == crc) type = k.type;
    // This test comes first, so in this mode an unknown program (type 0) gets this message as
    // well.
    if (s->dos && type != 1 && type != 2 && type != 4) {
      s->error = "a RAR filter other than the executable and delta filters is not supported";
      return 0;
    }
    if (!type) {
      s->error = "the archive uses a filter program that is not one of RAR's standard filters";
      return 0;
    }
    s->kindType[kind] = type;
  }
  if (s->numFilters == s->capFilters) {
    int cap = s->capFilters ? s->capFilters * 2 : 16;
    if (cap > (1 << 20)) {
      s->error = "out of memory";
      return 0;
    }
    // On failure realloc leaves the old list valid and s->filters still points to it, so rarLzFree
    // can release it.
    RarFilter *grown = (RarFilter *)realloc(s->filters, (size_t)cap * sizeof(RarFilter));
    if (!grown) {
      s->error = "out of memory";
      return 0;
    }
    s->filters = grown;
    s->capFilters = cap;
  }
  RarFilter *f = &s->filters[s->numFilters++];
  f->start = start;
  f->length = blockLength;
  f->type = s->kindType[kind];
  memcpy(f->r, regs, sizeof regs);
  return 1;
}

// Sets up both decoders and, outside dos mode, a zeroed window. filters, stage, filterTmp and
// total are not set here and must already be zero.
int rarLzInit(RarLzState *s, int dos) {
  s->dos = dos;
  ppmdConstruct(&s->ppmd);
  reset20(s);
  reset29(s);
  if (!dos) {
    s->window = (unsigned char *)calloc(RAR_WINDOW_SIZE, 1);
    if (!s->window) return 0;
  }
  return 1;
}

void rarLzFree(RarLzState *s) {
  free(s->window);
  s->window = NULL;
  free(s->filters);
  s->filters = NULL;
  free(s->stage);
  s->stage = NULL;
  free(s->filterTmp);
  s->filterTmp = NULL;
  s->numFilters = s->capFilters = 0;
  ppmdFree(&s->ppmd);
}

// Adds bytes that were not compressed to the history, so matches in later members count and find
// them. Without a window there is nothing to update.
void rarLzStore(RarLzState *s, const unsigned char *bytes, uint32_t length) {
  if (!s->window) return;
  for (uint32_t i = 0; i < length; i++) s->window[(s->total + i) & kWindowMask] = bytes[i];
  s->total += length;
}

int rar20ReadTables(RarLzState *s) {
  RarBitReader *r = &s->br;
  s->audio = (int)getBits16(r, 1);
  if (!getBits16(r, 1)) memset(s->old20, 0, sizeof s->old20);
  int tableSize;
  if (s->audio) {
    s->channels = (int)getBits16(r, 2) + 1;
    // The new table may have fewer channels than the old, and curChannel indexes the tables, so it
    // must be brought back into range.
    if (s->curChannel >= s->channels) s->curChannel = 0;
    // Each channel has 256 delta values plus symbol 256, which calls for new tables. Four channels
    // make 1028 lengths, the size of the table array below.
    tableSize = 257 * s->channels;
  } else {
    tableSize = 298 + 48 + 28;
  }
  uint8_t bitLen[19];
  for (int i = 0; i < 19; i++) bitLen[i] = (uint8_t)getBits16(r, 4);
  RarHuffman pre;
  rarHuffmanBuild(&pre, bitLen, 19);
  uint8_t table[1028];
  for (int i = 0; i < tableSize;) {
    int sym = decodeSym(r, &pre);
    if (sym < 0) {
      s->error = kDamagedTable;
      return 0;
    }
    if (sym < 16) {
      table[i] = (uint8_t)((sym + s->old20[i]) & 15);
      i++;
    } else if (sym == 16) {
      // This code has one repeat symbol, 16, for 3 to 6 entries; 17 writes 3 to 10 zeros and 18
      // writes 11 to 138.
      uint32_t n = 3 + getBits16(r, 2);
      if (i == 0) {
        s->error = kDamagedTable;
        return 0;
      }
      while (n-- > 0 && i < tableSize) {
        table[i] = table[i - 1];
        i++;
      }
    } else {
      uint32_t n = sym == 17 ? 3 + getBits16(r, 3) : 11 + getBits16(r, 7);
      while (n-- > 0 && i < tableSize) table[i++] = 0;
    }
  }
  if (s->audio) {
    for (int c = 0; c < s->channels; c++) rarHuffmanBuild(&s->md[c], table + 257 * c, 257);
  } else {
    rarHuffmanBuild(&s->ld20, table, 298);
    rarHuffmanBuild(&s->dd20, table + 298, 48);
    rarHuffmanBuild(&s->rd20, table + 346, 28);
  }
  memcpy(s->old20, table, (size_t)tableSize);
  s->tables20 = 1;
  return 1;
}

// Table headers start on a byte boundary, so bit position 13 moves to 16. The first byte is only
// peeked at, because both readers consume the flags themselves.
int rar29ReadTables(RarLzState *s) {
  RarBitReader *r = &s->br;
  r->pos = (r->pos + 7) & ~(uint64_t)7;
  unsigned b = peek16(r) >> 8;
  if (b & 0x80) return readPpmdHeader(s);
  return readTables29Body(s, b);
}

// The dos counterpart of rar29ReadTables; it refuses a PPMd header instead of starting a model.
int rarReadTables(RarLzState *s) {
  RarBitReader *r = &s->br;
  r->pos = (r->pos + 7) & ~(uint64_t)7;
  unsigned b = peek16(r) >> 8;
  if (b & 0x80) {
    s->error = "the PPMd compression mode is not supported";
    return 0;
  }
  return readTables29Body(s, b);
}

// A long match's length (slot n, plus 3) and its distance slot from dd; 0 (damaged) when either slot is
// out of range.
static inline int readLongMatch(RarLzState *s, RarBitReader *r, int n, const RarHuffman *dd, int distSlots,
                                uint32_t *len, int *ds) {
  if (n >= 28) {
    s->error = kDamaged;
    return 0;
  }
  *len = kLenBase[n] + 3 + getBits16(r, kLenBits[n]);
  *ds = decodeSym(r, dd);
  if (*ds < 0 || *ds >= distSlots) {
    s->error = kDamaged;
    return 0;
  }
  return 1;
}

// Decodes symbols until size bytes are out. The last match may overshoot: outside dos mode the
// surplus stays in the window and the output is cut at size.
int rarUnpack20(RarLzState *s, const unsigned char *packed, uint32_t packedSize, unsigned char *out, uint32_t size,
                int solid) {
  unpackBegin(s, packed, packedSize, out, size);
  if (!solid) reset20(s);
  if (!s->tables20 && size > 0 && !rar20ReadTables(s)) return 0;
  RarBitReader *r = &s->br;
  // Reads past the end give zeros, so some overrun by look-ahead is allowed, and beyond 64 bits it
  // counts as truncated data.
  uint64_t limit = (uint64_t)packedSize * 8 + 64;
  while (s->wpos < size) {
    if (s->wpos >= s->flushAt && !flushOut(s, 0)) return 0;
    if (r->pos > limit) {
      s->error = kEndsEarly;
      return 0;
    }
    if (s->audio) {
      int sym = decodeSym(r, &s->md[s->curChannel]);
      if (sym < 0) {
        s->error = kDamaged;
        return 0;
      }
      if (sym == 256) {
        if (!rar20ReadTables(s)) return 0;
        continue;
      }
      putByte(s, decodeAudio(s, sym));
      if (++s->curChannel >= s->channels) s->curChannel = 0;
      continue;
    }
    int sym = decodeSym(r, &s->ld20);
    if (sym < 0) {
      s->error = kDamaged;
      return 0;
    }
    if (sym < 256) {
      putByte(s, (uint8_t)sym);
    } else if (sym == 256) {
      if (s->lastLength20 == 0) {
        s->error = kDamaged;
        return 0;
      }
      if (!copy20(s, s->lastLength20, s->lastDist20)) return 0;
    } else if (sym < 261) {
      // 257 picks the newest distance in the ring and 260 the oldest. The subtraction may wrap
      // below zero, which the mask with 3 makes harmless.
      uint32_t dist = s->oldDist20[(s->oldDistPtr - (unsigned)(sym - 256)) & 3];
      int ls = decodeSym(r, &s->rd20);
      if (ls < 0) {
        s->error = kDamaged;
        return 0;
      }
      uint32_t len = kLenBase[ls] + 2 + getBits16(r, kLenBits[ls]);
      // Far matches are lengthened, one byte per threshold passed: slot 0 at distance 10,000 gives
      // 0 + 2 + 1 + 1 = 4.
      if (dist >= 257) len++;
      if (dist >= 8192) len++;
      if (dist >= 262144) len++;
      if (!copy20(s, len, dist)) return 0;
    } else if (sym < 269) {
      int n = sym - 261;
      uint32_t dist = kShortBase[n] + 1 + getBits16(r, kShortBits[n]);
      if (!copy20(s, 2, dist)) return 0;
    } else if (sym == 269) {
      if (!rar20ReadTables(s)) return 0;
    } else {
      uint32_t len;
      int ds;
      if (!readLongMatch(s, r, sym - 270, &s->dd20, 48, &len, &ds)) return 0;
      // Slot 10 has base 32 and 4 extra bits, so it covers distances 33 to 48.
      uint32_t dist = kDist20.base[ds] + 1 + rarGetBits(r, kDist20.bits[ds]);
      if (dist >= 0x2000) len++;
      if (dist >= 0x40000) len++;
      if (!copy20(s, len, dist)) return 0;
    }
  }
  // A table block right after the member's data belongs to the next solid member.
  if ((r->pos >> 3) + 1 + 7 <= packedSize) {
    int sym = decodeSym(r, s->audio ? &s->md[s->curChannel] : &s->ld20);
    if (sym == (s->audio ? 256 : 269) && !rar20ReadTables(s)) return 0;
  }
  if (s->flushAt != UINT32_MAX && !flushOut(s, 1)) return 0;
  return 1;
}

int rarUnpack29(RarLzState *s, const unsigned char *packed, uint32_t packedSize, unsigned char *out, uint32_t size,
                int solid) {
  unpackBegin(s, packed, packedSize, out, size);
  s->numFilters = 0;
  if (!solid) reset29(s);
  // A solid member skips this when the tables are still valid; the end marker of the member before
  // may have cleared tables29.
  if (!s->tables29 || !solid) {
    if (!(s->dos ? rarReadTables(s) : rar29ReadTables(s))) return 0;
  }
  RarBitReader *r = &s->br;
  const uint64_t endBits = (uint64_t)packedSize * 8;
  for (;;) {
    if (s->wpos >= s->flushAt && !flushOut(s, 0)) return 0;
    if (s->dos) {
      if (s->wpos >= size) break;
      if (r->pos > endBits) {
        s->error = kEndsEarly;
        return 0;
      }
    } else {
      // Reaching size is not enough here: symbols such as the end marker may follow, so the loop
      // goes on until the marker or the end of the packed bits.
      if (s->wpos >= size && r->pos >= endBits) break;
      if ((uint64_t)s->wpos > (uint64_t)size + 65536 || r->pos > endBits + 64) {
        s->error = kNotEnd;
        return 0;
      }
    }
    if (s->blockPpmd) {
      int c = ppmdDecodeSymbol(&s->ppmd);
      if (c < 0) {
        s->ppmdMade = 0;
        s->error = kPpmdDamaged;
        return 0;
      }
      // Any byte but the escape is plain output. The symbol after an escape selects an action: 0
      // new tables, 2 end of member, 3 filter, 4 match, 5 run; other values stand for the escape
      // byte itself.
      if (c != s->ppmdEsc) {
        putByte(s, (uint8_t)c);
        continue;
      }
      int next = ppmdDecodeSymbol(&s->ppmd);
      if (next < 0) {
        s->ppmdMade = 0;
        s->error = kPpmdDamaged;
        return 0;
      }
      if (next == 0) {
        if (!rar29ReadTables(s)) return 0;
        continue;
      }
      if (next == 2) break;
      if (next == 3) {
        int fb = nextPpmdByte(&s->ppmd);
        uint32_t len = 0;
        if (fb < 0 || !filterLength((unsigned)fb, nextPpmdByte, &s->ppmd, &len)) {
          s->error = "a PPMd filter record is damaged";
          return 0;
        }
        for (uint32_t i = 0; i < len; i++) {
          int b = nextPpmdByte(&s->ppmd);
          if (b < 0) {
            s->error = "a PPMd filter record is damaged";
            return 0;
          }
          s->record[i] = (unsigned char)b;
        }
        if (!rarFilterRead(s, (unsigned)fb, s->record, len)) return 0;
        continue;
      }
      if (next == 4) {
        uint32_t dist = 0;
        int len = 0;
        // Three bytes of distance, highest first, then one of length: 0, 1, 0, 5 means distance
        // 256 + 2 and length 5 + 32 = 37.
        for (int i = 0; i < 4; i++) {
          int b = ppmdDecodeSymbol(&s->ppmd);
          if (b < 0) {
            s->ppmdMade = 0;
            s->error = kPpmdDamaged;
            return 0;
          }
          if (i == 3) len = b;
          else dist = (dist << 8) | (uint32_t)b;
        }
        if (!copyMatch(s, (uint32_t)len + 32, dist + 2)) return 0;
        continue;
      }
      if (next == 5) {
        int len = ppmdDecodeSymbol(&s->ppmd);
        if (len < 0) {
          s->ppmdMade = 0;
          s->error = kPpmdDamaged;
          return 0;
        }
        // Distance 1 repeats the last byte, here 4 to 259 times.
        if (!copyMatch(s, (uint32_t)len + 4, 1)) return 0;
        continue;
      }
      putByte(s, (uint8_t)s->ppmdEsc);
      continue;
    }
    int sym = decodeSym(r, &s->ld);
    if (sym < 0) {
      s->error = kDamaged;
      return 0;
    }
    if (sym < 256) {
      putByte(s, (uint8_t)sym);
      continue;
    }
    if (sym >= 271) {
      uint32_t len;
      int ds;
      if (!readLongMatch(s, r, sym - 271, &s->dd, 60, &len, &ds)) return 0;
      uint32_t dist = kDist29.base[ds] + 1;
      int bits = kDist29.bits[ds];
      if (bits > 0) {
        // From slot 10 on, the low 4 bits have their own Huffman code and the bits above are read
        // raw. Slot 12 has base 64 and 5 extra bits: raw 1 and low 3 give 64 + 1 + 16 + 3 = 84.
        if (ds > 9) {
          if (bits > 4) dist += getBits16(r, bits - 4) << 4;
          if (s->lowDistRep > 0) {
            s->lowDistRep--;
            dist += s->prevLowDist;
          } else {
            int low = decodeSym(r, &s->ldd);
            if (low < 0) {
              s->error = kDamaged;
              return 0;
            }
            // Symbol 16 reuses the previous low bits now and for the next 15 such distances, which
            // then read no low symbol.
            if (low == 16) {
              s->lowDistRep = 15;
              dist += s->prevLowDist;
            } else {
              dist += (uint32_t)low;
              s->prevLowDist = (uint32_t)low;
            }
          }
        } else {
          dist += getBits16(r, bits);
        }
      }
      if (dist >= 0x2000) {
        len++;
        if (dist >= 0x40000) len++;
      }
      insertOldDist(s, dist);
      s->lastLength = len;
      if (!copyMatch(s, len, dist)) return 0;
      continue;
    }
    if (sym == 256) {
      // A 1 bit means new tables and more data. Otherwise the member ends, and outside dos mode a
      // second bit tells whether the next solid member must read new tables.
      if (getBits16(r, 1)) {
        if (!(s->dos ? rarReadTables(s) : rar29ReadTables(s))) return 0;
        continue;
      }
      if (!s->dos) s->tables29 = !getBits16(r, 1);
      break;
    }
    if (sym == 257) {
      unsigned fb = getBits16(r, 8);
      uint32_t len = 0;
      // The result can be ignored because nextLzByte does not return a negative value; a truncated
      // record shows up as zero bytes.
      filterLength(fb, nextLzByte, r, &len);
      for (uint32_t i = 0; i < len; i++) s->record[i] = (unsigned char)getBits16(r, 8);
      if (!rarFilterRead(s, fb, s->record, len)) return 0;
      continue;
    }
    if (sym == 258) {
      // Repeats the last match without reordering the old distances; before the first match it
      // does nothing.
      if (s->lastLength != 0 && !copyMatch(s, s->lastLength, s->oldDist[0])) return 0;
      continue;
    }
    if (sym < 263) {
      int k = sym - 259;
      uint32_t dist = s->oldDist[k];
      // Moves the chosen distance to the front: with k = 2, a, b, c, d becomes c, a, b, d.
      for (int i = k; i > 0; i--) s->oldDist[i] = s->oldDist[i - 1];
      s->oldDist[0] = dist;
      int ls = decodeSym(r, &s->rd);
      if (ls < 0 || ls >= 28) {
        s->error = kDamaged;
        return 0;
      }
      // Unlike the RAR 2.0 branch, a reused distance does not lengthen the match here.
      uint32_t len = kLenBase[ls] + 2 + getBits16(r, kLenBits[ls]);
      s->lastLength = len;
      if (!copyMatch(s, len, dist)) return 0;
      continue;
    }
    {
      int n = sym - 263;
      uint32_t dist = kShortBase[n] + 1 + getBits16(r, kShortBits[n]);
      insertOldDist(s, dist);
      s->lastLength = 2;
      if (!copyMatch(s, 2, dist)) return 0;
    }
  }
  if (s->wpos < size) {
    s->error = kEndsEarly;
    return 0;
  }
  // Streaming sends the remaining bytes and runs pending filters on the way; with an output
  // buffer, filters run now, once all the bytes are there.
  if (s->flushAt != UINT32_MAX) {
    if (!flushOut(s, 1)) return 0;
  } else if (!applyFilters(s)) {
    return 0;
  }
  if (s->dos && s->wpos != size) {
    s->error = kEndsEarly;
    return 0;
  }
  return 1;
}
