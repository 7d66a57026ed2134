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

enum {
  LZX_TABLE_BITS = 11,      // first-level index bits of the decoding tables
  LZX_CODE_MAX = 16,        // longest code length
};
// First level plus at most one subtable of 2^(16 - 10) entries per symbol.
#define LZX_TABLE_SIZE(symbols) ((1 << LZX_TABLE_BITS) + (symbols) * (1 << (LZX_CODE_MAX - LZX_TABLE_BITS)))

// Bit reader over 16-bit little-endian words, most significant bit first.
struct LzxBits {
  const unsigned char *in;
  size_t size;
  size_t pos;        // next byte to load
  uint64_t bits;     // the top 'count' bits are unread, next bit highest; only bits of the
                     // words that follow (or zeros) below them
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
  // Two-level lookup tables: LZX_TABLE_BITS first-level entries, then one subtable of 2^subBits
  // entries per first-level prefix of a longer code (subBits = longest code - LZX_TABLE_BITS).
  int mainBits, lengthBits, alignedBits, preBits;  // subBits of each table
  uint16_t mainTable[LZX_TABLE_SIZE(LZX_MAIN_MAX)];
  uint16_t lengthTable[LZX_TABLE_SIZE(LZX_LENGTH_SYMBOLS)];
  uint16_t alignedTable[LZX_TABLE_SIZE(LZX_ALIGNED_SYMBOLS)];
  uint16_t preTable[LZX_TABLE_SIZE(LZX_PRETREE_SYMBOLS)];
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
