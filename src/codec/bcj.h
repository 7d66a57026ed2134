// Codecs: the branch and delta filters of the 7z format in the decoding direction. Delta and BCJ
// x86 work in place (BCJ x86 also over a buffer that fills up); BCJ2 joins four streams into one,
// whole or following a main stream that fills up. No state outside the caller's records.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "codec/lzma.h"

// Delta: each byte from `distance` on adds the byte `distance` before it; the first `distance`
// bytes stay as they are.
void bcjDeltaDecode(unsigned char *buf, size_t size, unsigned distance);

// BCJ x86 over the whole buffer, whose first byte sits at startOffset of the stream.
void bcjX86Decode(unsigned char *buf, size_t size, uint32_t startOffset);
// BCJ x86 over a buffer that fills up (zero it but for startOffset before the first step).
struct BcjX86 {
  uint32_t startOffset;
  unsigned mask;
  size_t last;
  int haveLast;
  size_t pos;
};
// Converts what lies before `ready` (the whole buffer once ready == size); how far the bytes are final.
size_t bcjX86Step(BcjX86 *st, unsigned char *buf, size_t size, size_t ready);

// BCJ2: main, call, jump and range-coder streams into out[0, outLen); 1, or 0 for damaged data.
// progress (may be NULL) hears of the final bytes every LZMA_PROGRESS_STEP bytes.
int bcj2Decode(const unsigned char *const in[4], const size_t inLen[4], unsigned char *out, size_t outLen,
               const LzmaProgress *progress = NULL);
// BCJ2 over a main stream that fills up; the call, jump and range-coder streams are whole.
struct Bcj2 {
  uint16_t probs[2 + 256];
  uint32_t range, code;
  size_t mainPos, callPos, jumpPos, rcPos;  // bytes taken from each input
  size_t op;                                 // out[0, op) is final
  unsigned prev;
};
// 0 when the range-coder stream is shorter than 5 bytes or does not begin with 0.
int bcj2Begin(Bcj2 *st, const unsigned char *const in[4], const size_t inLen[4]);
// Goes on while main bytes before mainReady are left and st->op < outStop (it may pass outStop by
// one operand); 1, or 0 for damaged data (main short once mainReady == inLen[0]). Done at op == outLen.
int bcj2Step(Bcj2 *st, const unsigned char *const in[4], const size_t inLen[4], size_t mainReady, unsigned char *out,
             size_t outLen, size_t outStop);
