// RAR 1.5-4.x decompression: RAR 2.0 LZ with its multimedia mode, RAR 2.9 LZ with PPMd blocks and
// the standard filters. Two variants: the general one (a 4 MiB window shared by the members of one
// call, so solid members work) and the DOS one (the member's buffer is the window).
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "codec/ppmd.h"

enum {
  RAR_WINDOW_SIZE = 4194304,
  RAR_FLUSH_STEP = 1048576,         // streaming: decoded bytes between two hand-outs
  RAR_FILTER_HOLD_MAX = 2097152,    // streaming: bytes a pending filter may hold back
  RAR_FILTER_SPAN_MAX = 1048576,    // streaming: overlapping filters applied together
  RAR_MAX_FILTER_KINDS = 1024,
  RAR_FILTER_RECORD_MAX = 65535 + 8,
};

struct RarBitReader {
  const unsigned char *data;
  uint32_t size;
  uint64_t pos;  // in bits, most significant bit first; bytes past the end read as 0
};

struct RarHuffman {
  uint16_t count[16];
  uint32_t first[16];
  uint16_t offset[16];
  uint16_t symbols[300];
  uint16_t fast[1024];  // first 10 bits: length << 9 | symbol, 0 when longer
};

struct RarFilter {
  uint64_t start;   // in the member's output
  uint32_t length;
  uint8_t type;     // 1 E8, 2 E8E9, 3 Itanium, 4 delta, 5 RGB, 6 audio
  uint32_t r[7];
};

struct RarAudio {
  int k[5];
  int d[4];
  int lastDelta;
  int lastByte;
  uint32_t count;
  uint32_t dif[11];
};

// Receives the streamed output in order; 0 stops decoding (the unpack call then fails).
typedef int (*RarLzSink)(void *user, const unsigned char *bytes, uint32_t length);

struct RarLzState {
  int dos;                    // DOS variant: the output is the window
  RarLzSink sink;             // general variant with out == NULL: where the output goes
  void *sinkUser;
  uint64_t memberBase;        // streaming: total at the member's first byte
  uint32_t memberSize;
  uint32_t flushed;           // streaming: member bytes handed out
  uint32_t flushAt;           // wpos at which the next hand-out is due
  unsigned char *stage;       // streaming: filtered spans (RAR_FILTER_SPAN_MAX bytes)
  unsigned char *filterTmp;   // source copy for the delta, RGB and audio filters
  unsigned char *window;      // general variant: ring of RAR_WINDOW_SIZE bytes
  uint64_t total;             // bytes produced in the call
  unsigned char *out;
  uint32_t outSize;
  uint32_t wpos;
  RarBitReader br;
  const char *error;
  // RAR 2.0
  int tables20, audio, channels, curChannel, channelDelta;
  RarHuffman md[4], ld20, dd20, rd20;
  uint8_t old20[1028];
  RarAudio aud[4];
  uint32_t oldDist20[4];
  unsigned oldDistPtr;
  uint32_t lastDist20, lastLength20;
  // RAR 2.9
  int tables29, blockPpmd;
  RarHuffman ld, dd, ldd, rd;
  uint8_t old29[404];
  uint32_t oldDist[4];
  uint32_t lastLength;
  uint32_t prevLowDist;
  int lowDistRep;
  PpmdModel ppmd;
  int ppmdMade;
  int ppmdEsc;
  uint8_t kindType[RAR_MAX_FILTER_KINDS];
  uint32_t kindLength[RAR_MAX_FILTER_KINDS];
  int numKinds, lastKind;
  RarFilter *filters;
  int numFilters, capFilters;
  unsigned char record[RAR_FILTER_RECORD_MAX];
};

// Readies a zeroed state; the general variant also allocates the window (0 when out of memory).
int rarLzInit(RarLzState *s, int dos);
void rarLzFree(RarLzState *s);
// The next count (0 to 32) bits.
uint32_t rarGetBits(RarBitReader *r, int count);
void rarHuffmanBuild(RarHuffman *table, const uint8_t *lengths, int count);
int rar20ReadTables(RarLzState *s);
int rar29ReadTables(RarLzState *s);
// The DOS variant's block header reader: refuses PPMd blocks.
int rarReadTables(RarLzState *s);
uint32_t rarVmReadNumber(RarBitReader *r);
int rarFilterRead(RarLzState *s, unsigned firstByte, const unsigned char *record, uint32_t length);
unsigned rarPpmdReadByte(void *source);
// A stored member's bytes enter the window (general variant).
void rarLzStore(RarLzState *s, const unsigned char *bytes, uint32_t length);
// Unpacks one member into out (size bytes). 1, or 0 with s->error set. With out NULL (general
// variant) the member's bytes go to s->sink instead, filtered, at least every RAR_FLUSH_STEP bytes.
int rarUnpack20(RarLzState *s, const unsigned char *packed, uint32_t packedSize, unsigned char *out,
                uint32_t size, int solid);
int rarUnpack29(RarLzState *s, const unsigned char *packed, uint32_t packedSize, unsigned char *out,
                uint32_t size, int solid);
