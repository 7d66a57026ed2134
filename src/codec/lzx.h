// LZX decoder of Microsoft Cabinet folders: windows of 2^15 to 2^21 bytes, verbatim, aligned-offset
// and uncompressed blocks, repeated offsets, 32,768-byte frames and the E8 call translation.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum {
  LZX_FRAME = 32768,
  LZX_MAIN_MAX = 256 + 8 * 50,  // main tree symbols of the largest window
  LZX_LENGTH_SYMBOLS = 249,
  LZX_ALIGNED_SYMBOLS = 8,
  LZX_PRETREE_SYMBOLS = 20,
};

// Bit reader over 16-bit little-endian words, most significant bit first.
struct LzxBits {
  const unsigned char *in;
  size_t size;
  size_t pos;        // next byte to load
  uint64_t bits;     // the low 'count' bits are unread, next bit highest
  int count;
  int overrun;       // 16-bit words supplied as zeros past the end of the input
};

struct LzxDecoder {
  LzxBits rd;
  int mainSymbols;
  uint32_t r0, r1, r2;
  unsigned char mainLen[LZX_MAIN_MAX];
  unsigned char lengthLen[LZX_LENGTH_SYMBOLS];
  unsigned char alignedLen[LZX_ALIGNED_SYMBOLS];
  unsigned char preLen[LZX_PRETREE_SYMBOLS];
  int mainBits, lengthBits, alignedBits, preBits;  // index bits of each lookup table
  uint16_t mainTable[1 << 16];
  uint16_t lengthTable[1 << 16];
  uint16_t alignedTable[1 << 7];
  uint16_t preTable[1 << 15];
  char *err;
  size_t errSize;
};

// Windows of 2^15 .. 2^21 bytes; 0 otherwise.
int lzxWindowValid(int exponent);
// Decodes a whole folder's concatenated payload into out (outSize bytes). The decoder is zeroed
// here; 1, or 0 with a sentence in err.
int lzxDecodeFolder(LzxDecoder *d, int windowExponent, const unsigned char *in, size_t inSize, unsigned char *out,
                    size_t outSize, char *err, size_t errSize);
// Reads a pre-tree and the run of code lengths [first, last) it codes into lens; 0 on error.
int lzxReadTree(LzxDecoder *d, unsigned char *lens, int first, int last);
