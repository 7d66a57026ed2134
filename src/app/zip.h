// Zip archives held whole in memory: single disk, no ZIP64, stored and deflate members.
// Sizes, method, CRC and flags come from the central directory; every offset is checked.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct ZipMember {
  char *name;                 // stored name bytes, NUL-terminated, not converted
  uint32_t method;            // 0 stored, 8 deflate
  uint32_t crc32;
  uint32_t compressedSize;
  uint32_t uncompressedSize;
  uint32_t localOffset;       // of the local file header
  int refused;                // unsafe path: listed but never extracted
  int directory;              // name ends with '/'
  int encrypted;              // general-purpose flag bit 0
};

struct ZipArchive {
  unsigned char *data;        // the archive bytes: its own copy, or the caller's (borrowed)
  uint64_t size;
  int borrowed;               // data belongs to the caller (zipOpenBorrowed)
  ZipMember *members;         // central directory order
  uint32_t memberCount;
};

// Limits on what a member or a whole archive may declare uncompressed.
enum : uint64_t { ZIP_MEMBER_LIMIT = 67108864u, ZIP_TOTAL_LIMIT = 268435456u };

// Opens a copy of the bytes; null (one log line) when the data is not a usable archive.
ZipArchive *zipOpenMemory(const void *bytes, size_t size);
// As zipOpenMemory, reading the caller's bytes in place: they must stay unchanged until zipClose.
ZipArchive *zipOpenBorrowed(const void *bytes, size_t size);
// Number of members; 0 for null.
uint32_t zipMemberCount(const ZipArchive *archive);
// Member name owned by the archive; null for a null archive or an index out of range.
const char *zipMemberName(const ZipArchive *archive, int index);
// The member's bytes (heap, NUL after the last byte; the caller frees them) and their length.
// Null with *length 0 on any failure (sizes, CRC, a deflate stream that would need bytes past the
// member's own); the archive stays usable.
unsigned char *zipExtract(const ZipArchive *archive, int index, size_t *length);
// Frees everything of the archive; null is ignored.
void zipClose(ZipArchive *archive);
// Empty, rooted ('/', '\\', "X:") or holding a ".." component ('/' or '\\' separated).
int zipPathUnsafe(const char *name);
// The standard CRC-32 as zip uses it.
uint32_t zipCrc32(const void *bytes, size_t length);
