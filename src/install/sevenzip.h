// 7z archive reader: container, headers, folders with bind pairs, and the Copy, Delta, BCJ x86,
// BCJ2, LZMA and LZMA2 coders. Keeps no state between calls.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "codec/lzma.h"

enum {
  SEVENZIP_MAX_COUNT = 20000,           // files, folders, packed streams
  SEVENZIP_MAX_CODERS = 64,             // coders of a folder, streams of a coder
  SEVENZIP_MAX_CODER_INPUTS = 4,        // what the decoders take (BCJ2)
  SEVENZIP_NAME_UNITS = 600,            // UTF-16 units a name may not reach
  SEVENZIP_PATH_CAP = 1200,             // normalised UTF-8 path with its NUL
  SEVENZIP_DIR_CAP = 1100,              // destination/path of a directory with its NUL
};
// Largest output a coder may produce (the member limit of the installer's readers).
static const uint64_t SEVENZIP_MAX_OUTPUT = 1073741824ull;

enum : uint32_t {
  SEVENZIP_COPY = 0x00,
  SEVENZIP_DELTA = 0x03,
  SEVENZIP_LZMA2 = 0x21,
  SEVENZIP_LZMA = 0x030101,
  SEVENZIP_BCJ = 0x03030103,
  SEVENZIP_BCJ2 = 0x0303011B,
};

struct SevenZipReader {
  const unsigned char *start;  // the whole header
  const unsigned char *pos;
  const unsigned char *end;
  const char *message;  // first failure, sticky; NULL while all is well
};

struct SevenZipCoder {
  uint32_t method;
  const unsigned char *props;  // into the header
  uint32_t propsLen;
  uint32_t inputs;             // 1 to 64
  uint32_t firstInput;         // folder-wide index of its first input stream
  uint32_t output;             // folder-wide index of its output stream
};

struct SevenZipBind {
  uint32_t input;
  uint32_t output;
};

struct SevenZipFolder {
  SevenZipCoder *coders;
  uint32_t coderCount;
  uint32_t inputCount;         // all coders' inputs
  uint32_t outputCount;
  SevenZipBind *binds;         // outputCount - 1
  uint32_t bindCount;
  uint32_t *packed;            // folder input index of each packed stream
  uint32_t packedCount;
  uint32_t firstPack;          // index of its first packed stream in the archive list
  uint64_t *outSizes;          // per output stream
  uint32_t mainOutput;
  uint64_t unpackSize;
  uint32_t fileCount;
  uint64_t *fileSizes;
  unsigned char *fileCrcDefined;  // per file: 1 when fileCrcs holds its CRC-32 (NULL: none defined)
  uint32_t *fileCrcs;
  int crcDefined;                 // the whole folder's CRC-32
  uint32_t crc;
};

struct Arena;

struct SevenZipArchive {
  Arena *arena;                // every array below
  uint64_t packPos;
  uint32_t packCount;
  uint64_t *packSizes;
  uint64_t *packOffsets;       // absolute, in the archive
  SevenZipFolder *folders;
  uint32_t folderCount;
  uint32_t fileCount;
  const unsigned char *emptyStream;  // bit vectors (most significant bit first), into the header
  uint32_t emptyStreamCount;
  const unsigned char *emptyFile;
  const unsigned char *names;        // UTF-16LE, NUL-terminated, one per file
  uint32_t *nameOffsets;             // byte offsets into names
  unsigned char *isDir;
};

// Unpacks a whole 7z archive into destFolder (ArchiveExtractFn).
int sevenZipExtractAll(const unsigned char *data, size_t size, const char *destFolder, char *err, size_t errSize);
// Next 7z variable-length number; 0 with the reader's message set when the header runs out.
uint64_t sevenZipReadNumber(SevenZipReader *r);
// Streams info (pack info, folders, substreams) into the archive; 1 or 0 with r->message.
int sevenZipReadStreams(SevenZipArchive *a, SevenZipReader *r);
// A Header record (after its leading number 1); 1 or 0 with r->message.
int sevenZipReadFiles(SevenZipArchive *a, SevenZipReader *r);
// The folder's unpacked bytes (heap, the caller frees) or NULL with a sentence in *message.
// progress (may be NULL) hears of final bytes while the coder that makes them (LZMA, LZMA2, BCJ2)
// runs, possibly from another thread; they are checked against the folder's CRC only at the end.
// On failure it is called once more with out NULL, and must be done with those bytes on return.
unsigned char *sevenZipDecodeFolder(const SevenZipArchive *a, const SevenZipFolder *f, const unsigned char *data,
                                    size_t size, size_t *length, const char **message,
                                    const LzmaProgress *progress = NULL);
void sevenZipFree(SevenZipArchive *a);

// In-place filters in the decoding direction.
void sevenZipBcjDecode(unsigned char *buf, size_t size, uint32_t startOffset);
// The BCJ x86 filter over a buffer that fills up: each call converts what lies before `ready`
// (the whole buffer once ready == size) and returns how far the bytes are final.
struct SevenZipBcj {
  uint32_t startOffset;
  unsigned mask;
  size_t last;
  int haveLast;
  size_t pos;
};
size_t sevenZipBcjStep(SevenZipBcj *st, unsigned char *buf, size_t size, size_t ready);
void sevenZipDeltaDecode(unsigned char *buf, size_t size, unsigned distance);
// BCJ2: main, call, jump and range-coder streams into out[0, outLen); 1, or 0 for damaged data.
int sevenZipBcj2Decode(const unsigned char *const in[4], const size_t inLen[4], unsigned char *out, size_t outLen,
                       const LzmaProgress *progress = NULL);
// BCJ2 over a main stream that fills up; the call, jump and range-coder streams are whole.
struct SevenZipBcj2 {
  uint16_t probs[2 + 256];
  uint32_t range, code;
  size_t mainPos, callPos, jumpPos, rcPos;  // bytes taken from each input
  size_t op;                                 // out[0, op) is final
  unsigned prev;
};
// 0 when the range-coder stream is shorter than 5 bytes or does not begin with 0.
int sevenZipBcj2Begin(SevenZipBcj2 *st, const unsigned char *const in[4], const size_t inLen[4]);
// Goes on while main bytes before mainReady are left and st->op < outStop (it may pass outStop by
// one operand); 1, or 0 for damaged data (main short once mainReady == inLen[0]). Done at op == outLen.
int sevenZipBcj2Step(SevenZipBcj2 *st, const unsigned char *const in[4], const size_t inLen[4], size_t mainReady,
                     unsigned char *out, size_t outLen, size_t outStop);
