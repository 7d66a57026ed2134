// Installer: zip extractor. The central directory is taken from the bytes right before the
// end record, and local offsets are rebased from there, so stubs in front of the archive do not
// matter. Deflate goes through libdeflate (core/inflate).
#include "install/archive_zip.h"

#include <windows.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/inflate.h"

#include "install/archive.h"
#include "core/string_util.h"
#include "core/hash.h"
#include "launcher/documents.h"
#include "launcher/files.h"

// Unpacks a zip archive held in memory, member by member in directory order. The end record is
// found first by searching backwards; it gives the directory's place and entry count, and each
// directory entry then leads to a local header and the packed bytes. Sizes, flags and CRC come
// from the directory, while the local header only tells where the data starts. A member is
// unpacked whole and checked before it is written. The first error ends the run with a message,
// and members written earlier stay on disk.
enum : uint32_t {
  ZIPX_END_SIG = 0x06054b50,
  ZIPX_DIR_SIG = 0x02014b50,
  ZIPX_LOCAL_SIG = 0x04034b50,
  ZIPX_END_SEARCH = 1048576,      // the end record is sought in the last 1 MiB
  ZIPX_ENTRIES_MAX = 20000,
  ZIPX_MEMBER_MAX = 1073741824,   // per member, either size
  ZIPX_NAME_MAX = 600,            // stored name bytes kept, NUL included
  ZIPX_UTF8_MAX = 900,
  ZIPX_FLAG_ENCRYPTED = 0x0001,
  ZIPX_FLAG_UTF8 = 0x0800,
};


// Position of the end record, or -1. A position qualifies when its directory fits before it, it
// is disk 0, its count is not the ZIP64 marker and a non-empty directory starts with its signature.
static int64_t zipx_find_end(const unsigned char *data, size_t size) {
  size_t span = ZIPX_END_SEARCH;
  // The lowest position tried is 0 for archives up to 1 MiB, otherwise size - 1,048,576.
  size_t lowest = size - (size < span ? size : span);
  // An end record has at least 22 bytes, so the search starts there; the caller must have ruled
  // out smaller sizes or the subtraction would wrap.
  for (size_t pos = size - 22;; pos--) {
    const unsigned char *e = data + pos;
    if (archiveLe32(e) == ZIPX_END_SIG) {
      uint32_t disk = archiveLe16(e + 4), count = archiveLe16(e + 10), dirSize = archiveLe32(e + 12);
      if (dirSize <= pos && disk == 0 && count != 0xFFFF &&
          (count == 0 || archiveLe32(data + pos - dirSize) == ZIPX_DIR_SIG))
        return (int64_t)pos;
    }
    // Tested before the decrement, because pos is unsigned and would wrap below 0.
    if (pos == lowest) break;
  }
  return -1;
}

int archiveZipExtract(const unsigned char *data, size_t size, const char *destFolder, char *err, size_t errSize) {
  if (err && errSize) err[0] = 0;
  if (!data || size <= 21) {
    snprintf(err, errSize, "the zip archive is too small");
    return 0;
  }
  int64_t endPos = zipx_find_end(data, size);
  if (endPos < 0) {
    snprintf(err, errSize, "the zip archive has no end record");
    return 0;
  }
  const unsigned char *end = data + endPos;
  uint32_t count = archiveLe16(end + 10), dirSize = archiveLe32(end + 12), dirOffset = archiveLe32(end + 16);
  // An archive without entries counts as success and writes nothing.
  if (count == 0) return 1;
  if (count > ZIPX_ENTRIES_MAX) {
    snprintf(err, errSize, "the archive lists %u files", count);
    return 0;
  }
  size_t dirStart = (size_t)endPos - dirSize;
  // Offsets in the archive count from its own start. With a 1,000-byte stub, a directory found at
  // 1,500 but recorded at 500 gives base 1,000, so local offset 0 means byte 1,000. Signed, since
  // a wrong recorded offset can make it negative.
  int64_t base = (int64_t)dirStart - (int64_t)dirOffset;
  size_t at = dirStart;
  for (uint32_t i = 0; i < count; i++) {
    // at is compared with size first so that size - at cannot wrap; 46 is the fixed part of a
    // directory entry.
    if (at > size || size - at < 46 || archiveLe32(data + at) != ZIPX_DIR_SIG) {
      snprintf(err, errSize, "central directory entry %u is damaged", i);
      return 0;
    }
    const unsigned char *c = data + at;
    uint32_t flags = archiveLe16(c + 8), method = archiveLe16(c + 10), crc = archiveLe32(c + 16);
    uint32_t packed = archiveLe32(c + 20), unpacked = archiveLe32(c + 24);
    uint32_t nameLen = archiveLe16(c + 28), extraLen = archiveLe16(c + 30), commentLen = archiveLe16(c + 32);
    uint32_t localOffset = archiveLe32(c + 42);
    if (size - at - 46 < nameLen) {
      snprintf(err, errSize, "central directory entry %u is damaged", i);
      return 0;
    }
    char stored[ZIPX_NAME_MAX];
    size_t keep = nameLen < ZIPX_NAME_MAX - 1 ? nameLen : ZIPX_NAME_MAX - 1;
    memcpy(stored, c + 46, keep);
    stored[keep] = 0;
    // Moved on here because folder entries leave the loop body early. The sum may pass the end of
    // the data; the check at the top of the next round catches that.
    at += 46 + (size_t)nameLen + extraLen + commentLen;

    char utf8[ZIPX_UTF8_MAX], path[ZIPX_UTF8_MAX];
    // The UTF-8 flag alone is not enough: a flagged name whose bytes lack that shape is read as
    // code page 437.
    if ((flags & ZIPX_FLAG_UTF8) && archiveUtf8Shape(stored))
      snprintf(utf8, sizeof utf8, "%s", stored);
    else
      archiveOemToUtf8((const unsigned char *)stored, strlen(stored), utf8, sizeof utf8);
    archivePathNormalize(utf8, path, sizeof path);
    size_t storedLen = strlen(stored);
    // Folders are recognised by the stored name, since normalising drops the trailing separator. A
    // folder whose path is refused is skipped, whereas a file with such a path ends the
    // extraction.
    if (storedLen && (stored[storedLen - 1] == '/' || stored[storedLen - 1] == '\\')) {
      if (!archivePathUnsafe(path)) archiveMakeFolder(destFolder, path);
      continue;
    }
    if (archivePathUnsafe(path)) {
      char cut[151];
      snprintf(err, errSize, "unsafe member %s", strCut(cut, utf8, sizeof cut));
      return 0;
    }
    if (flags & ZIPX_FLAG_ENCRYPTED) {
      char cut[151];
      snprintf(err, errSize, "%s is protected by a password", strCut(cut, path, sizeof cut));
      return 0;
    }
    // Checked before the allocation, so a header cannot ask for more than 1 GiB per member.
    if (unpacked > ZIPX_MEMBER_MAX || packed > ZIPX_MEMBER_MAX) {
      char cut[151];
      snprintf(err, errSize, "%s is larger than 1 GB", strCut(cut, path, sizeof cut));
      return 0;
    }
    int64_t local = base + (int64_t)localOffset;
    // The order matters: the range tests must hold before the signature is read, and 30 bytes is
    // the fixed part of a local header.
    if (local < 0 || (uint64_t)local > size || size - (size_t)local < 30 ||
        archiveLe32(data + local) != ZIPX_LOCAL_SIG) {
      char cut[151];
      snprintf(err, errSize, "%s has no local header", strCut(cut, path, sizeof cut));
      return 0;
    }
    // The name and extra lengths are read from the local header because they may differ from the
    // directory's.
    uint64_t start = (uint64_t)local + 30 + archiveLe16(data + local + 26) + archiveLe16(data + local + 28);
    // Comparing packed with what is left after start avoids a sum that could overflow.
    if (start > size || packed > size - start) {
      char cut[151];
      snprintf(err, errSize, "%s lies outside the archive", strCut(cut, path, sizeof cut));
      return 0;
    }
    // malloc(0) may return null, which would look like running out of memory, so an empty member
    // asks for one byte.
    unsigned char *out = (unsigned char *)malloc(unpacked ? unpacked : 1);
    if (!out) {
      char cut[151];
      snprintf(err, errSize, "out of memory for %s", strCut(cut, path, sizeof cut));
      return 0;
    }
    int good = 0;
    const unsigned char *body = data + start;
    // Method 8 is deflate and 0 is stored; with any other method good stays 0 and the member is
    // reported as not unpacked.
    if (method == 8) {
      size_t got = 0;
      // A stream that ends early is refused too: it must yield exactly the directory's size.
      good = inflateWhole(body, packed, out, unpacked, &got) && got == unpacked;
    } else if (method == 0 && packed == unpacked) {
      memcpy(out, body, unpacked);
      good = 1;
    }
    if (good) good = crc32Compute(out, unpacked) == crc;
    if (!good) {
      free(out);
      char cut[151];
      snprintf(err, errSize, "%s could not be unpacked", strCut(cut, path, sizeof cut));
      return 0;
    }
    int written = fileWriteMember(destFolder, path, out, unpacked);
    // Freed before the result is looked at, so success and failure both release the buffer.
    free(out);
    if (!written) {
      char cut[151];
      snprintf(err, errSize, "%s could not be written", strCut(cut, path, sizeof cut));
      return 0;
    }
  }
  return 1;
}
