// LZMA and LZMA2 decoders for the 7z reader. Reentrant: all state lives in the caller's LzmaState.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum {
  LZMA_PROB_INIT = 1024,          // half of the 11-bit probability range
  LZMA_LIT_CODER_SIZE = 0x300,    // probabilities of one literal coder
  LZMA_MAX_LC = 8,
  LZMA_MAX_LP = 4,
  LZMA_MAX_PB = 4,
  LZMA_POS_SLOTS = 64,
  LZMA_LEN_STATES = 4,
  LZMA_FULL_DISTANCES = 128,
  LZMA_END_POS_MODEL = 14,
  LZMA_ALIGN_BITS = 4,
};

struct LzmaLenCoder {
  uint16_t choice;
  uint16_t choice2;
  uint16_t low[1 << LZMA_MAX_PB][8];
  uint16_t mid[1 << LZMA_MAX_PB][8];
  uint16_t high[256];
};

// Told every LZMA_PROGRESS_STEP bytes or so that out[0, done) is final.
struct LzmaProgress {
  void (*fn)(void *user, const unsigned char *out, size_t done);
  void *user;
};
enum { LZMA_PROGRESS_STEP = 131072 };

struct LzmaState {
  const LzmaProgress *progress;  // NULL: none
  size_t tellAt;                 // output index of the next progress call
  unsigned lc, lp, pb;
  uint16_t *literal;          // LZMA_LIT_CODER_SIZE << (lc + lp) probabilities, owned
  size_t literalCount;
  uint16_t isMatch[12 << LZMA_MAX_PB];
  uint16_t isRep[12];
  uint16_t isRepG0[12];
  uint16_t isRepG1[12];
  uint16_t isRepG2[12];
  uint16_t isRep0Long[12 << LZMA_MAX_PB];
  uint16_t posSlot[LZMA_LEN_STATES][LZMA_POS_SLOTS];
  uint16_t posSpecial[1 + LZMA_FULL_DISTANCES - LZMA_END_POS_MODEL];
  uint16_t align[1 << LZMA_ALIGN_BITS];
  LzmaLenCoder len;
  LzmaLenCoder repLen;
  uint32_t reps[4];           // distances minus one
  unsigned state;
  size_t dictStart;           // output index of the last dictionary reset
};

// Sets lc/lp/pb and (re)allocates the literal table for them; 0 when out of memory.
int lzmaSetProps(LzmaState *s, unsigned lc, unsigned lp, unsigned pb);
// Every probability to LZMA_PROB_INIT; reps, state and the dictionary start cleared.
void lzmaInitProbs(LzmaState *s);
// Decodes one range-coded LZMA stream into out[start, end), with out[dictStart, start) as history.
// Returns the count decoded (end - start), or -1 for damaged data.
long long lzmaDecode(LzmaState *s, const unsigned char *in, size_t inLen, unsigned char *out, size_t start,
                     size_t end);
void lzmaStateFree(LzmaState *s);

// Whole-stream decoders for the 7z coders; 1 when out[0, outLen) was produced exactly, 0 for
// damaged data or wrong properties, -1 when out of memory. progress (may be NULL) hears of the
// decoded bytes as they become final.
int lzmaDecodeAll(const unsigned char *props, size_t propsLen, const unsigned char *in, size_t inLen,
                  unsigned char *out, size_t outLen, const LzmaProgress *progress = NULL);
int lzma2DecodeAll(const unsigned char *props, size_t propsLen, const unsigned char *in, size_t inLen,
                   unsigned char *out, size_t outLen, const LzmaProgress *progress = NULL);
