// 7z archive reader: container, headers, folders with bind pairs, and the Copy, Delta, BCJ x86,
// BCJ2, LZMA and LZMA2 coders (folders decode in install/sevenzip_decode). Keeps no state between calls.
#pragma once
#include <stddef.h>
#include <stdint.h>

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

// Failure sentences of the reader and its folder decoder (r->message, *message, err).
inline constexpr const char *SEVENZIP_MSG_DAMAGED = "the 7z archive is damaged";
inline constexpr const char *SEVENZIP_MSG_TOO_LARGE = "a 7z count is too large";
inline constexpr const char *SEVENZIP_MSG_FOLDER_DAMAGED = "the 7z folder is damaged";
inline constexpr const char *SEVENZIP_MSG_DATA_DAMAGED = "the 7z data is damaged";
inline constexpr const char *SEVENZIP_MSG_CHECKSUM = "the 7z data fails its checksum";
inline constexpr const char *SEVENZIP_MSG_METHOD = "a 7z compression method is not supported";
inline constexpr const char *SEVENZIP_MSG_NO_MEMORY = "out of memory";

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
// Frees the archive's arena and clears the record.
void sevenZipFree(SevenZipArchive *a);
