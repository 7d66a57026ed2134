// ARJ archive reader: stored, Huffman (methods 1 to 3) and fast (method 4) files, found behind
// self-extracting programs.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum {
  ARJ_NC = 510,        // character/length symbols: 256 bytes + lengths 3..256
  ARJ_NP = 17,         // position symbols
  ARJ_NT = 19,         // pre-code symbols
  ARJ_CTABLE_BITS = 12,
  ARJ_PTABLE_BITS = 8,
};

struct ArjDecoder {
  const unsigned char *data;
  size_t size;
  size_t pos;           // next byte to load into the bit buffer
  uint64_t bits;        // bit buffer, next bit at the top of the low 'count' bits
  int count;            // bits held in 'bits'
  uint32_t blockLeft;   // symbols left in the current block
  unsigned char cLen[ARJ_NC];
  unsigned char ptLen[ARJ_NT > ARJ_NP ? ARJ_NT : ARJ_NP];
  uint16_t cTable[1 << ARJ_CTABLE_BITS];
  uint16_t ptTable[1 << ARJ_PTABLE_BITS];
  uint16_t left[2 * ARJ_NC];
  uint16_t right[2 * ARJ_NC];
  int error;
};

// ArchiveExtractFn: unpacks every file of the archive under destFolder.
int arjExtractAll(const unsigned char *data, size_t size, const char *destFolder, char *err, size_t errSize);
// Position after the header at pos and its extended headers, or 0 when none valid starts there.
size_t arjFindHeader(const unsigned char *data, size_t size, size_t pos, const unsigned char **basic,
                     size_t *basicSize);
// Methods 1 to 3 and method 4 into out (the whole file, also the window); 1, or 0 on error.
int arjDecodeHuffman(ArjDecoder *d, unsigned char *out, size_t outSize);
int arjDecodeFast(ArjDecoder *d, unsigned char *out, size_t outSize);
void arjDecoderStart(ArjDecoder *d, const unsigned char *data, size_t size);
// Bit-reader and table steps; bits past the end of the data read as 0.
uint32_t arjGetBits(ArjDecoder *d, int count);
void arjReadCodeLengths(ArjDecoder *d, int symbols, int bitCount, int special);
int arjBuildTable(ArjDecoder *d, int symbols, const unsigned char *lengths, int tableBits, uint16_t *table,
                  size_t tableSize);
uint32_t arjDecodeVarLen(ArjDecoder *d, int startBits, int stopBits);
