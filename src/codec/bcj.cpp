// Codecs: the branch and delta filters of the 7z format in the decoding direction (Delta, BCJ x86,
// BCJ2), after the published 7z format description.
#include "codec/bcj.h"

#include <string.h>

static inline uint32_t bcj_le32(const unsigned char *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

void bcjDeltaDecode(unsigned char *buf, size_t size, unsigned distance) {
  // The first distance bytes add to a zeroed history.
  for (size_t i = distance; i < size; i++) buf[i] = (unsigned char)(buf[i] + buf[i - distance]);
}

static inline int bcj_ms_byte(unsigned b) { return b == 0 || b == 0xFF; }

// 0x80 in each byte lane of v that is zero, exactly (no borrow between lanes).
static inline uint64_t bcj_zero_lanes(uint64_t v) {
  const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
  return ~(((v & low7) + low7) | v | low7);
}
static const uint64_t BCJ_LANES = 0x0101010101010101ull;
// Lanes of x holding E8 or E9.
static inline uint64_t bcj_e8_lanes(uint64_t x) {
  return bcj_zero_lanes((x & (0xFE * BCJ_LANES)) ^ (0xE8 * BCJ_LANES));
}

// x86 branch converter: E8 (call) and E9 (jmp) with a 32-bit operand whose top byte is 00 or
// FF carry an absolute target; turn it back into the relative one. A 3-bit history of recent
// opcode bytes left unconverted decides whether an operand may have been converted.
size_t bcjX86Step(BcjX86 *st, unsigned char *buf, size_t size, size_t ready) {
  static const unsigned char allowed[8] = {1, 1, 1, 0, 1, 0, 0, 0};
  static const unsigned char byteOf[8] = {0, 1, 2, 2, 3, 3, 3, 3};
  if (size < 5) return ready >= size ? size : 0;
  unsigned mask = st->mask;
  size_t last = st->last;
  int haveLast = st->haveLast;
  size_t i = st->pos;
  // The operand must lie inside the buffer and inside what is ready.
  const size_t limit = ready >= size ? size - 4 : ready > 4 ? (ready - 4 < size - 4 ? ready - 4 : size - 4) : 0;
  while (i < limit) {
    if ((buf[i] & 0xFE) != 0xE8) {
      i++;
      // Eight bytes at a time past stretches without an opcode of interest.
      while (limit - i >= 8) {
        uint64_t x;
        memcpy(&x, buf + i, 8);
        if (bcj_e8_lanes(x)) break;
        i += 8;
      }
      continue;
    }
    size_t gap = haveLast ? i - last : 4;
    if (gap > 3) {
      mask = 0;
    } else {
      mask = (mask << (gap - 1)) & 7;
      if (mask && (!allowed[mask] || bcj_ms_byte(buf[i + 4 - byteOf[mask]]))) {
        last = i;
        haveLast = 1;
        mask = ((mask << 1) & 7) | 1;
        i++;
        continue;
      }
    }
    last = i;
    haveLast = 1;
    if (!bcj_ms_byte(buf[i + 4])) {
      mask = ((mask << 1) & 7) | 1;
      i++;
      continue;
    }
    uint32_t src = bcj_le32(buf + i + 1);
    uint32_t here = st->startOffset + (uint32_t)i + 5;
    uint32_t dest;
    for (;;) {
      dest = src - here;
      if (!mask) break;
      unsigned shift = byteOf[mask] * 8;
      if (!bcj_ms_byte((dest >> (24 - shift)) & 0xFF)) break;
      src = dest ^ ((1u << (32 - shift)) - 1);
    }
    buf[i + 1] = (unsigned char)dest;
    buf[i + 2] = (unsigned char)(dest >> 8);
    buf[i + 3] = (unsigned char)(dest >> 16);
    buf[i + 4] = (unsigned char)((dest >> 24) & 1 ? 0xFF : 0x00);
    i += 5;
  }
  st->mask = mask;
  st->last = last;
  st->haveLast = haveLast;
  st->pos = i;
  return ready >= size ? size : i;
}

void bcjX86Decode(unsigned char *buf, size_t size, uint32_t startOffset) {
  BcjX86 st = {startOffset, 0, 0, 0, 0};
  bcjX86Step(&st, buf, size, size);
}

// BCJ2: the main stream carries the code with the operands of E8, E9 and 0F 8x taken out; a
// range-coded bit per such opcode tells whether its absolute big-endian target follows in the
// call stream (E8) or the jump stream (others).
int bcj2Begin(Bcj2 *st, const unsigned char *const in[4], const size_t inLen[4]) {
  memset(st, 0, sizeof *st);
  if (inLen[3] < 5 || in[3][0] != 0) return 0;
  for (int i = 0; i < 258; i++) st->probs[i] = LZMA_PROB_INIT;
  st->code = ((uint32_t)in[3][1] << 24) | ((uint32_t)in[3][2] << 16) | ((uint32_t)in[3][3] << 8) | in[3][4];
  st->range = 0xFFFFFFFFu;
  st->rcPos = 5;
  return 1;
}

int bcj2Step(Bcj2 *st, const unsigned char *const in[4], const size_t inLen[4], size_t mainReady, unsigned char *out,
             size_t outLen, size_t outStop) {
  if (mainReady > inLen[0]) mainReady = inLen[0];
  if (outStop > outLen) outStop = outLen;
  const unsigned char *mainp = in[0] + st->mainPos, *mainEnd = in[0] + mainReady;
  const unsigned char *call = in[1] + st->callPos, *callEnd = in[1] + inLen[1];
  const unsigned char *jump = in[2] + st->jumpPos, *jumpEnd = in[2] + inLen[2];
  const unsigned char *rc = in[3] + st->rcPos, *rcEnd = in[3] + inLen[3];
  uint16_t *const probs = st->probs;
  uint32_t code = st->code, range = st->range;
  size_t op = st->op;
  unsigned prev = st->prev;
  int ok = 1;
  while (op < outStop) {
    // Copy plain bytes up to and including the next opcode of interest.
    size_t avail = (size_t)(mainEnd - mainp);
    size_t room = outStop - op;
    size_t n = avail < room ? avail : room;
    if (n == 0) {
      ok = mainReady < inLen[0];  // more of the main stream is coming, or it ran short
      break;
    }
    size_t k = 0;
    unsigned before = prev;
    while (k < n) {
      if (n - k >= 8) {
        // Skip eight bytes at once when none is E8/E9 or a 0F-prefixed 8x.
        uint64_t x;
        memcpy(&x, mainp + k, 8);
        uint64_t jcc = bcj_zero_lanes((x & (0xF0 * BCJ_LANES)) ^ (0x80 * BCJ_LANES)) &
                       bcj_zero_lanes(((x << 8) | before) ^ (0x0F * BCJ_LANES));
        if (!(bcj_e8_lanes(x) | jcc)) {
          before = mainp[k + 7];
          k += 8;
          continue;
        }
      }
      unsigned c = mainp[k];
      if ((c & 0xFE) == 0xE8 || (before == 0x0F && (c & 0xF0) == 0x80)) break;
      before = c;
      k++;
    }
    int found = k < n;
    unsigned b = found ? mainp[k] : 0;
    size_t copied = found ? k + 1 : n;
    memcpy(out + op, mainp, copied);
    mainp += copied;
    op += copied;
    prev = before;  // the byte before the opcode, or the last byte copied
    if (!found) continue;
    if (op == outLen) break;
    uint16_t *p = b == 0xE8 ? &probs[prev] : b == 0xE9 ? &probs[256] : &probs[257];
    if (range < (1u << 24)) {
      range <<= 8;
      code = (code << 8) | (rc < rcEnd ? *rc++ : 0u);
    }
    uint32_t bound = (range >> 11) * *p;
    if (code < bound) {
      range = bound;
      *p = (uint16_t)(*p + ((2048 - *p) >> 5));
      prev = b;
      continue;
    }
    range -= bound;
    code -= bound;
    *p = (uint16_t)(*p - (*p >> 5));
    const unsigned char *src;
    if (b == 0xE8) {
      if (callEnd - call < 4) return 0;
      src = call;
      call += 4;
    } else {
      if (jumpEnd - jump < 4) return 0;
      src = jump;
      jump += 4;
    }
    if (outLen - op < 4) return 0;
    uint32_t target = ((uint32_t)src[0] << 24) | ((uint32_t)src[1] << 16) | ((uint32_t)src[2] << 8) | src[3];
    uint32_t dest = target - (uint32_t)(op + 4);
    out[op] = (unsigned char)dest;
    out[op + 1] = (unsigned char)(dest >> 8);
    out[op + 2] = (unsigned char)(dest >> 16);
    out[op + 3] = (unsigned char)(dest >> 24);
    op += 4;
    prev = (unsigned char)(dest >> 24);
  }
  st->mainPos = (size_t)(mainp - in[0]);
  st->callPos = (size_t)(call - in[1]);
  st->jumpPos = (size_t)(jump - in[2]);
  st->rcPos = (size_t)(rc - in[3]);
  st->code = code;
  st->range = range;
  st->op = op;
  st->prev = prev;
  return ok;
}

int bcj2Decode(const unsigned char *const in[4], const size_t inLen[4], unsigned char *out, size_t outLen,
               const LzmaProgress *progress) {
  Bcj2 st;
  if (!bcj2Begin(&st, in, inLen)) return 0;
  size_t step = progress ? (size_t)LZMA_PROGRESS_STEP : outLen;
  for (;;) {
    size_t stop = outLen - st.op > step ? st.op + step : outLen;
    if (!bcj2Step(&st, in, inLen, inLen[0], out, outLen, stop)) return 0;
    if (st.op >= outLen) return 1;
    progress->fn(progress->user, out, st.op);
  }
}
