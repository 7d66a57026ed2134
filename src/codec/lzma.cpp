// LZMA (range-coded LZ77 with adaptive binary probabilities) and its LZMA2 chunk framing,
// as laid down in the published LZMA and 7z format descriptions.
#include "codec/lzma.h"

#include <stdlib.h>
#include <string.h>

enum {
  LZMA_PROB_BITS = 11,
  LZMA_MOVE_BITS = 5,
  LZMA_TOP = 1u << 24,
  LZMA_LIT_STATES = 7,
  LZMA_MIN_MATCH = 2,
  LZMA2_DICT_RESET = 0xE0,
  LZMA2_NEW_PROPS = 0xC0,
  LZMA2_STATE_RESET = 0xA0,
  // A whole stream never makes the decoder read past its last byte; damaged input that does
  // is stopped after this many zero bytes instead of expanding up to the output size.
  LZMA_INPUT_SLACK = 16,
};

static void lzma_fill(uint16_t *p, size_t n) {
  for (size_t i = 0; i < n; i++) p[i] = LZMA_PROB_INIT;
}

int lzmaSetProps(LzmaState *s, unsigned lc, unsigned lp, unsigned pb) {
  if (lc > LZMA_MAX_LC || lp > LZMA_MAX_LP || pb > LZMA_MAX_PB) return 0;
  size_t need = (size_t)LZMA_LIT_CODER_SIZE << (lc + lp);
  if (need > s->literalCount) {
    uint16_t *t = (uint16_t *)malloc(need * sizeof(uint16_t));
    if (!t) return 0;
    free(s->literal);
    s->literal = t;
    s->literalCount = need;
  }
  s->lc = lc;
  s->lp = lp;
  s->pb = pb;
  return 1;
}

void lzmaInitProbs(LzmaState *s) {
  if (s->literal) lzma_fill(s->literal, (size_t)LZMA_LIT_CODER_SIZE << (s->lc + s->lp));
  lzma_fill(s->isMatch, sizeof(s->isMatch) / 2);
  lzma_fill(s->isRep, 12);
  lzma_fill(s->isRepG0, 12);
  lzma_fill(s->isRepG1, 12);
  lzma_fill(s->isRepG2, 12);
  lzma_fill(s->isRep0Long, sizeof(s->isRep0Long) / 2);
  lzma_fill(&s->posSlot[0][0], sizeof(s->posSlot) / 2);
  lzma_fill(s->posSpecial, sizeof(s->posSpecial) / 2);
  lzma_fill(s->align, sizeof(s->align) / 2);
  lzma_fill((uint16_t *)&s->len, sizeof(s->len) / 2);
  lzma_fill((uint16_t *)&s->repLen, sizeof(s->repLen) / 2);
  s->reps[0] = s->reps[1] = s->reps[2] = s->reps[3] = 0;
  s->state = 0;
}

void lzmaStateFree(LzmaState *s) {
  free(s->literal);
  s->literal = NULL;
  s->literalCount = 0;
}

// Decoder registers between the checked and the unchecked runs of lzmaDecode.
struct LzmaRun {
  const unsigned char *ip;
  uint32_t range, code;
  uint32_t rep0, rep1, rep2, rep3;
  unsigned state;
  unsigned overrun;
  size_t pos;
};

// Input bytes one symbol may take (at most one a bit, and a match takes 48 bits at most), with
// margin: while more is left the loop reads without looking at the end. LZMA_FLAT_UP: see RC_BIT_FLAT.
enum {
  LZMA_SYMBOL_INPUT = 64,
  LZMA_FLAT_UP = (1 << LZMA_PROB_BITS) - (1 << LZMA_MOVE_BITS) + 1,
};

// The range decoder lives in locals of lzma_run; these macros keep the hot paths inline.
#define RC_NORM()                                                                  \
  if (range < LZMA_TOP) {                                                          \
    range <<= 8;                                                                   \
    if (Checked)                                                                   \
      code = (code << 8) | (ip < inEnd ? *ip++ : (overrun++, 0u));                 \
    else                                                                           \
      code = (code << 8) | *ip++;                                                  \
  }
// Decodes one bit with probability *pr into b (0 or 1).
#define RC_BIT(pr, b)                                               \
  do {                                                              \
    uint16_t *p_ = (pr);                                            \
    unsigned v_ = *p_;                                              \
    RC_NORM();                                                      \
    uint32_t bound_ = (range >> LZMA_PROB_BITS) * v_;               \
    if (code < bound_) {                                            \
      range = bound_;                                               \
      *p_ = (uint16_t)(v_ + (((1u << LZMA_PROB_BITS) - v_) >> LZMA_MOVE_BITS)); \
      b = 0;                                                        \
    } else {                                                        \
      range -= bound_;                                              \
      code -= bound_;                                               \
      *p_ = (uint16_t)(v_ - (v_ >> LZMA_MOVE_BITS));                \
      b = 1;                                                        \
    }                                                               \
  } while (0)
// The same without a branch on the bit, for the literal and tree bits whose outcome is hard to
// guess: the bit becomes a mask that selects the new range and code, and the probability moves
// up by (2048 - v) >> 5 or down by v >> 5 as v - ((v - up) >> 5), up being 2017 or 0 (the shift
// is arithmetic).
#define RC_BIT_FLAT(pr, b)                                                         \
  do {                                                                             \
    uint16_t *p_ = (pr);                                                           \
    unsigned v_ = *p_;                                                             \
    RC_NORM();                                                                     \
    uint32_t bound_ = (range >> LZMA_PROB_BITS) * v_;                              \
    unsigned one_ = code >= bound_;                                                \
    uint32_t mask_ = 0u - one_;                                                    \
    range = bound_ ^ (((range - bound_) ^ bound_) & mask_);                        \
    code -= bound_ & mask_;                                                        \
    int up_ = (int)(LZMA_FLAT_UP & ~mask_);                                        \
    *p_ = (uint16_t)((int)v_ - (((int)v_ - up_) >> LZMA_MOVE_BITS));               \
    b = one_;                                                                      \
  } while (0)
// One bit of a plain literal at node m, whose probability v is already loaded: both children's
// probabilities (below 0x200 of the literal coder's 0x300) are loaded before the bit is known, so
// the next bit does not wait on a load.
#define RC_LIT_STEP(probs, m, v)                                                   \
  do {                                                                             \
    unsigned c0_ = (probs)[2 * (m)], c1_ = (probs)[2 * (m) + 1];                   \
    RC_NORM();                                                                     \
    uint32_t bound_ = (range >> LZMA_PROB_BITS) * (v);                             \
    unsigned one_ = code >= bound_;                                                \
    uint32_t mask_ = 0u - one_;                                                    \
    range = bound_ ^ (((range - bound_) ^ bound_) & mask_);                        \
    code -= bound_ & mask_;                                                        \
    int up_ = (int)(LZMA_FLAT_UP & ~mask_);                                        \
    (probs)[m] = (uint16_t)((int)(v) - (((int)(v) - up_) >> LZMA_MOVE_BITS));      \
    m = 2 * (m) + one_;                                                            \
    v = c0_ ^ ((c0_ ^ c1_) & mask_);                                               \
  } while (0)
// Bit tree of n levels over probs (index 1 up); leaves the symbol minus 2^n in out.
#define RC_TREE(probs, n, out)                                      \
  do {                                                              \
    unsigned m_ = 1, bt_;                                           \
    for (int k_ = 0; k_ < (n); k_++) {                              \
      RC_BIT_FLAT(&(probs)[m_], bt_);                               \
      m_ = (m_ << 1) | bt_;                                         \
    }                                                               \
    out = m_ - (1u << (n));                                         \
  } while (0)
#define RC_REVTREE(probs, n, out)                                   \
  do {                                                              \
    unsigned m_ = 1, bt_, s_ = 0;                                   \
    for (int k_ = 0; k_ < (n); k_++) {                              \
      RC_BIT_FLAT(&(probs)[m_], bt_);                               \
      m_ = (m_ << 1) | bt_;                                         \
      s_ |= bt_ << k_;                                              \
    }                                                               \
    out = s_;                                                       \
  } while (0)
#define RC_LEN(lc_, posState, out)                                  \
  do {                                                              \
    unsigned c_;                                                    \
    RC_BIT(&(lc_).choice, c_);                                      \
    if (!c_) {                                                      \
      RC_TREE((lc_).low[posState] - 0, 3, out);                     \
    } else {                                                        \
      RC_BIT(&(lc_).choice2, c_);                                   \
      if (!c_) {                                                    \
        RC_TREE((lc_).mid[posState] - 0, 3, out);                   \
        out += 8;                                                   \
      } else {                                                      \
        RC_TREE((lc_).high, 8, out);                                \
        out += 16;                                                  \
      }                                                             \
    }                                                               \
  } while (0)

// The 3-bit trees use indices 1..7 of an 8-entry row, so index 0 of each row is unused.

// Symbols until out[stop) is reached; 1, or 0 for damaged data. Unchecked (Checked 0), it also
// stops once fewer than LZMA_SYMBOL_INPUT bytes of input are left before inEnd.
template <int Checked>
static inline __attribute__((always_inline)) int lzma_run(LzmaState *s, LzmaRun *r, const unsigned char *inEnd,
                                                          unsigned char *out, size_t end, size_t stop) {
  const unsigned char *ip = r->ip;
  const unsigned char *const inSafe = Checked ? inEnd : inEnd - LZMA_SYMBOL_INPUT;
  uint32_t range = r->range, code = r->code;
  uint32_t rep0 = r->rep0, rep1 = r->rep1, rep2 = r->rep2, rep3 = r->rep3;
  unsigned state = r->state;
  unsigned overrun = r->overrun;
  size_t pos = r->pos;
  const unsigned lc = s->lc;
  const size_t lpMask = ((size_t)1 << s->lp) - 1;
  const size_t pbMask = ((size_t)1 << s->pb) - 1;
  const size_t base = s->dictStart;
  uint16_t *const literal = s->literal;
  int ok = 1;

  while (pos < stop) {
    if (Checked) {
      if (overrun > LZMA_INPUT_SLACK) {
        ok = 0;
        break;
      }
    } else if (ip >= inSafe) {
      break;
    }
    const size_t rel = pos - base;
    const unsigned posState = (unsigned)(rel & pbMask);
    unsigned bit;
    RC_BIT(&s->isMatch[(state << LZMA_MAX_PB) + posState], bit);
    if (!bit) {
      unsigned prev = rel ? out[pos - 1] : 0;
      uint16_t *probs = literal + LZMA_LIT_CODER_SIZE * (((rel & lpMask) << lc) + (prev >> (8 - lc)));
      unsigned sym = 1;
      if (state >= LZMA_LIT_STATES) {
        // After a match the byte at rep0 steers the bits until one differs: offs is 0x100 while
        // they agree (probabilities 0x100 + 0x100 * match bit + sym), 0 after.
        unsigned matchByte = out[pos - rep0 - 1];
        unsigned offs = 0x100;
        do {
          matchByte <<= 1;
          unsigned was = offs;
          offs &= matchByte;
          unsigned b;
          RC_BIT_FLAT(&probs[offs + was + sym], b);
          sym = (sym << 1) | b;
          offs ^= was & (b - 1u);
        } while (sym < 0x100);
      } else {
        unsigned v = probs[1];
        for (int k = 0; k < 8; k++) RC_LIT_STEP(probs, sym, v);
      }
      out[pos++] = (unsigned char)sym;
      state = state < 4 ? 0 : state < 10 ? state - 3 : state - 6;
      continue;
    }

    unsigned len;
    RC_BIT(&s->isRep[state], bit);
    if (!bit) {
      rep3 = rep2;
      rep2 = rep1;
      rep1 = rep0;
      RC_LEN(s->len, posState, len);
      state = state < LZMA_LIT_STATES ? 7 : 10;
      unsigned lenState = len < LZMA_LEN_STATES - 1 ? len : LZMA_LEN_STATES - 1;
      unsigned slot;
      RC_TREE(s->posSlot[lenState], 6, slot);
      if (slot < 4) {
        rep0 = slot;
      } else {
        unsigned direct = (slot >> 1) - 1;
        uint32_t dist = (2u | (slot & 1)) << direct;
        if (slot < LZMA_END_POS_MODEL) {
          unsigned rv;
          RC_REVTREE(s->posSpecial + dist - slot, (int)direct, rv);
          dist += rv;
        } else {
          uint32_t d = 0;
          for (unsigned k = 0; k < direct - LZMA_ALIGN_BITS; k++) {
            RC_NORM();
            range >>= 1;
            uint32_t t = (code >= range) ? 1u : 0u;
            code -= range & (0u - t);
            d = (d << 1) | t;
          }
          unsigned rv;
          RC_REVTREE(s->align, LZMA_ALIGN_BITS, rv);
          dist += (d << LZMA_ALIGN_BITS) + rv;
        }
        rep0 = dist;
        if (rep0 == 0xFFFFFFFFu) {  // end marker before the declared end
          ok = 0;
          break;
        }
      }
    } else {
      RC_BIT(&s->isRepG0[state], bit);
      if (!bit) {
        RC_BIT(&s->isRep0Long[(state << LZMA_MAX_PB) + posState], bit);
        if (!bit) {
          if (rep0 >= rel) {
            ok = 0;
            break;
          }
          out[pos] = out[pos - rep0 - 1];
          pos++;
          state = state < LZMA_LIT_STATES ? 9 : 11;
          continue;
        }
      } else {
        uint32_t dist;
        RC_BIT(&s->isRepG1[state], bit);
        if (!bit) {
          dist = rep1;
        } else {
          RC_BIT(&s->isRepG2[state], bit);
          if (!bit) {
            dist = rep2;
          } else {
            dist = rep3;
            rep3 = rep2;
          }
          rep2 = rep1;
        }
        rep1 = rep0;
        rep0 = dist;
      }
      RC_LEN(s->repLen, posState, len);
      state = state < LZMA_LIT_STATES ? 8 : 11;
    }

    if (rep0 >= rel) {
      ok = 0;
      break;
    }
    len += LZMA_MIN_MATCH;
    size_t left = end - pos;
    if (len > left) len = (unsigned)left;
    unsigned char *dst = out + pos;
    const unsigned char *src = dst - rep0 - 1;
    if (rep0 >= 7 && left - len >= 8) {
      // Eight bytes a step: each step reads only bytes already written, and the last may
      // spill up to 7 bytes into output that is decoded later anyway.
      for (unsigned k = 0; k < len; k += 8) {
        uint64_t t;
        memcpy(&t, src + k, 8);
        memcpy(dst + k, &t, 8);
      }
    } else {
      for (unsigned k = 0; k < len; k++) dst[k] = src[k];
    }
    pos += len;
  }
  r->ip = ip;
  r->range = range;
  r->code = code;
  r->rep0 = rep0;
  r->rep1 = rep1;
  r->rep2 = rep2;
  r->rep3 = rep3;
  r->state = state;
  r->overrun = overrun;
  r->pos = pos;
  return ok;
}

long long lzmaDecode(LzmaState *s, const unsigned char *in, size_t inLen, unsigned char *out, size_t start,
                     size_t end) {
  if (inLen < 5 || start > end || !s->literal) return -1;
  if (s->dictStart > start) return -1;
  LzmaRun r;
  r.ip = in + 5;
  r.range = 0xFFFFFFFFu;
  r.code = ((uint32_t)in[1] << 24) | ((uint32_t)in[2] << 16) | ((uint32_t)in[3] << 8) | in[4];
  r.rep0 = s->reps[0];
  r.rep1 = s->reps[1];
  r.rep2 = s->reps[2];
  r.rep3 = s->reps[3];
  r.state = s->state;
  r.overrun = 0;
  r.pos = start;
  const unsigned char *inEnd = in + inLen;
  const LzmaProgress *progress = s->progress;
  size_t tellAt = progress ? s->tellAt : (size_t)-1;
  while (r.pos < end) {
    if (r.pos >= tellAt) {
      progress->fn(progress->user, out, r.pos);
      tellAt = r.pos + LZMA_PROGRESS_STEP;
    }
    size_t stop = tellAt < end ? tellAt : end;
    if (inLen - (size_t)(r.ip - in) > LZMA_SYMBOL_INPUT && !lzma_run<0>(s, &r, inEnd, out, end, stop)) return -1;
    if (r.pos < stop && !lzma_run<1>(s, &r, inEnd, out, end, stop)) return -1;
  }
  s->reps[0] = r.rep0;
  s->reps[1] = r.rep1;
  s->reps[2] = r.rep2;
  s->reps[3] = r.rep3;
  s->state = r.state;
  s->tellAt = tellAt;
  return (long long)(r.pos - start);
}

static int lzma_props_byte(unsigned b, unsigned *lc, unsigned *lp, unsigned *pb) {
  if (b >= 9 * 5 * 5) return 0;
  *lc = b % 9;
  *lp = (b / 9) % 5;
  *pb = b / 45;
  return 1;
}

int lzmaDecodeAll(const unsigned char *props, size_t propsLen, const unsigned char *in, size_t inLen,
                  unsigned char *out, size_t outLen, const LzmaProgress *progress) {
  unsigned lc, lp, pb;
  if (propsLen != 5 || !lzma_props_byte(props[0], &lc, &lp, &pb) || lp > LZMA_MAX_LP || pb > LZMA_MAX_PB) return 0;
  LzmaState *s = (LzmaState *)calloc(1, sizeof(LzmaState));
  if (!s) return -1;
  if (!lzmaSetProps(s, lc, lp, pb)) {
    free(s);
    return -1;
  }
  lzmaInitProbs(s);
  s->dictStart = 0;
  s->progress = progress;
  s->tellAt = LZMA_PROGRESS_STEP;
  long long n = lzmaDecode(s, in, inLen, out, 0, outLen);
  lzmaStateFree(s);
  free(s);
  return n == (long long)outLen ? 1 : 0;
}

int lzma2DecodeAll(const unsigned char *props, size_t propsLen, const unsigned char *in, size_t inLen,
                   unsigned char *out, size_t outLen, const LzmaProgress *progress) {
  (void)props;  // the dictionary size: every output is held whole
  if (propsLen != 1) return 0;
  LzmaState *s = (LzmaState *)calloc(1, sizeof(LzmaState));
  if (!s) return -1;
  s->progress = progress;
  s->tellAt = LZMA_PROGRESS_STEP;
  int result = 0;
  unsigned level = LZMA2_DICT_RESET;
  size_t ip = 0, op = 0;
  for (;;) {
    if (ip >= inLen) break;  // input that ends between chunks ends the stream
    unsigned control = in[ip++];
    if (control == 0) break;
    if (control < 0x80) {
      if (control > 2) goto done;
      if (control == 2 && level > LZMA2_NEW_PROPS) goto done;
      if (inLen - ip < 2) goto done;
      size_t n = (((size_t)in[ip] << 8) | in[ip + 1]) + 1;
      ip += 2;
      if (n > inLen - ip || n > outLen - op) goto done;
      if (control == 1) {
        s->dictStart = op;
        level = LZMA2_NEW_PROPS;
      }
      memcpy(out + op, in + ip, n);
      ip += n;
      op += n;
      continue;
    }
    if (control < level) goto done;
    if (inLen - ip < 4) goto done;
    size_t unpacked = ((((size_t)control & 0x1F) << 16) | ((size_t)in[ip] << 8) | in[ip + 1]) + 1;
    size_t packed = (((size_t)in[ip + 2] << 8) | in[ip + 3]) + 1;
    ip += 4;
    if (control >= LZMA2_NEW_PROPS) {
      if (ip >= inLen) goto done;
      unsigned lc, lp, pb;
      unsigned b = in[ip++];
      if (!lzma_props_byte(b, &lc, &lp, &pb) || lc + lp > 4) goto done;
      if (!lzmaSetProps(s, lc, lp, pb)) {
        result = -1;
        goto done;
      }
    }
    if (control >= LZMA2_DICT_RESET) s->dictStart = op;
    if (control >= LZMA2_STATE_RESET) lzmaInitProbs(s);
    if (packed > inLen - ip || unpacked > outLen - op) goto done;
    if (lzmaDecode(s, in + ip, packed, out, op, op + unpacked) != (long long)unpacked) goto done;
    ip += packed;
    op += unpacked;
    level = 0;
  }
  result = op == outLen ? 1 : 0;
done:
  lzmaStateFree(s);
  free(s);
  return result;
}
