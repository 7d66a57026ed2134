// Installer: Microsoft Cabinet reader. Offsets are relative to the found cabinet and checked against its
// stated size; each folder is decoded whole into one buffer when its first member is reached.
#include "install/cab.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "install/archive.h"
#include "core/string_util.h"
#include "codec/lzx.h"

// Finds a cabinet inside a block of bytes and passes its members to a callback. cab_find accepts a
// header and fills a CabLayout, and cabExtract then walks the file table in stored order. When a
// member names another folder than the one before, cab_folder joins that folder's data blocks and
// decodes them into one buffer, of which each member is a slice. That buffer is replaced at the
// next change of folder and freed at the end, so a callback such as cabPickMember has to copy what
// it wants to keep.
enum : uint32_t {
  CAB_HEADER = 36,
  CAB_FLAG_PREV = 0x0001,
  CAB_FLAG_NEXT = 0x0002,
  CAB_FLAG_RESERVE = 0x0004,
  CAB_BLOCK_MAX = 32768,
  CAB_FOLDER_MAX = 1073741824,
  CAB_STORED = 0,
  CAB_LZX = 3,
};

// Describes a header that cab_find has accepted. 'cab' points into the caller's bytes, nothing is
// copied, and the offsets count from there.
struct CabLayout {
  const unsigned char *cab;
  size_t size;              // the cabinet's stated size
  uint32_t folders, files, filesOffset;
  size_t folderArea;        // offset of the folder table
  uint32_t folderEntry;     // bytes per folder entry
  uint32_t dataReserve;
};

// The folder's whole output in *out (caller frees), its size in *outSize; 0 with a sentence.
static int cab_folder(const CabLayout *c, uint32_t index, unsigned char **outp, size_t *outSize, char *err) {
  // The index must be below 'folders'. cab_find has made sure that a table of that many entries
  // fits in the cabinet.
  const unsigned char *f = c->cab + c->folderArea + (size_t)index * c->folderEntry;
  uint32_t first = archiveLe32(f), blocks = archiveLe16(f + 4), type = archiveLe16(f + 6);
  uint32_t method = type & 0x0F;
  size_t at = first, packed = 0, unpacked = 0;
  // The first pass checks the bounds of each block and adds up the sizes. The copying pass further
  // down repeats the same steps and relies on these checks.
  for (uint32_t b = 0; b < blocks; b++) {
    if (at > c->size || c->size - at < 8 + (size_t)c->dataReserve) {
      snprintf(err, CAB_ERROR_SIZE, "a cabinet data block lies outside the cabinet");
      return 0;
    }
    uint32_t cb = archiveLe16(c->cab + at + 4), ub = archiveLe16(c->cab + at + 6);
    // The LZX decoder is given the total sizes and no block boundaries, so each block but the last
    // has to unpack to exactly 32768 bytes.
    if (ub > CAB_BLOCK_MAX || (method == CAB_LZX && b + 1 < blocks && ub != CAB_BLOCK_MAX)) {
      snprintf(err, CAB_ERROR_SIZE, "a cabinet data block has %u bytes", ub);
      return 0;
    }
    at += 8 + (size_t)c->dataReserve;
    if (c->size - at < cb) {
      snprintf(err, CAB_ERROR_SIZE, "a cabinet data block lies outside the cabinet");
      return 0;
    }
    at += cb;
    packed += cb;
    unpacked += ub;
    // The limit can be reached: 65535 blocks of 32768 bytes would come to nearly 2 GB.
    if (unpacked > CAB_FOLDER_MAX) {
      snprintf(err, CAB_ERROR_SIZE, "a cabinet folder is larger than 1 GB");
      return 0;
    }
  }
  unsigned char *payload = (unsigned char *)malloc(packed ? packed : 1);
  unsigned char *out = NULL;
  if (!payload) {
    snprintf(err, CAB_ERROR_SIZE, "out of memory for a cabinet folder");
    return 0;
  }
  at = first;
  size_t fill = 0;
  // Drops the block headers and reserved bytes, so that the payload is one unbroken stream.
  for (uint32_t b = 0; b < blocks; b++) {
    uint32_t cb = archiveLe16(c->cab + at + 4);
    at += 8 + (size_t)c->dataReserve;
    memcpy(payload + fill, c->cab + at, cb);
    fill += cb;
    at += cb;
  }
  if (method == CAB_STORED) {
    // For a stored folder the joined payload already is the output, so it goes to the caller
    // without a copy, provided that both totals agree.
    if (packed != unpacked) {
      free(payload);
      snprintf(err, CAB_ERROR_SIZE, "a stored cabinet folder has the wrong size");
      return 0;
    }
    *outp = payload;
    *outSize = unpacked;
    return 1;
  }
  if (method != CAB_LZX) {
    free(payload);
    snprintf(err, CAB_ERROR_SIZE, "the cabinet uses compression %u, which is not read (only stored and LZX are)",
             method);
    return 0;
  }
  // Bits 8 to 12 hold the window as a power of two. A type of 0x1503 gives method 3 and window 21,
  // which is 2 MB.
  int window = (int)((type >> 8) & 0x1F);
  if (!lzxWindowValid(window)) {
    free(payload);
    snprintf(err, CAB_ERROR_SIZE, "the cabinet uses an LZX window of 2^%d bytes", window);
    return 0;
  }
  out = (unsigned char *)malloc(unpacked ? unpacked : 1);
  LzxDecoder *lzx = (LzxDecoder *)malloc(sizeof(LzxDecoder));
  if (!out || !lzx) {
    free(out);
    free(lzx);
    free(payload);
    snprintf(err, CAB_ERROR_SIZE, "out of memory for a cabinet folder");
    return 0;
  }
  archivePrefault(out, unpacked);
  int ok = lzxDecodeFolder(lzx, window, payload, packed, out, unpacked, err, CAB_ERROR_SIZE);
  free(lzx);
  free(payload);
  if (!ok) {
    free(out);
    return 0;
  }
  *outp = out;
  *outSize = unpacked;
  return 1;
}

// The first position that holds an acceptable cabinet header; 0 with a sentence when none.
static int cab_find(const unsigned char *bytes, size_t length, CabLayout *c, char *err) {
  for (size_t pos = 0; length >= CAB_HEADER && pos <= length - CAB_HEADER; pos++) {
    // Searches up to the last position where 36 header bytes still fit. The length test in the
    // loop condition keeps this subtraction from wrapping on short input.
    const unsigned char *hit = (const unsigned char *)memchr(bytes + pos, 'M', length - CAB_HEADER + 1 - pos);
    if (!hit) break;
    pos = (size_t)(hit - bytes);
    const unsigned char *h = hit;
    if (memcmp(h, "MSCF", 4) != 0 || archiveLe32(h + 4) != 0) continue;
    uint32_t total = archiveLe32(h + 8), filesOffset = archiveLe32(h + 16);
    // A mismatch moves the search on instead of failing, because a program in front of the cabinet
    // may contain the same four letters. The two bytes at 24 and 25 are format version 1.3.
    if (total < CAB_HEADER || total > length - pos || filesOffset >= total || h[24] != 3 || h[25] != 1) continue;
    uint32_t flags = archiveLe16(h + 30);
    // A cabinet that belongs to a set ends the search with an error; no later position is tried.
    if (flags & (CAB_FLAG_PREV | CAB_FLAG_NEXT)) {
      snprintf(err, CAB_ERROR_SIZE, "the cabinet continues in another cabinet");
      return 0;
    }
    size_t area = CAB_HEADER;
    uint32_t folderReserve = 0, dataReserve = 0;
    if (flags & CAB_FLAG_RESERVE) {
      if (total < 40) continue;
      // Four bytes of reserve sizes follow the fixed header, then the header's own reserve. With
      // 20 reserved bytes the folder table starts at 36 + 4 + 20 = 60.
      area = CAB_HEADER + 4 + archiveLe16(h + 36);
      folderReserve = h[38];
      dataReserve = h[39];
    }
    uint32_t folders = archiveLe16(h + 26);
    size_t entry = 8 + (size_t)folderReserve;
    // Dividing the remaining space by the entry size checks that the whole folder table fits
    // without a product that could overflow.
    if (area > total || (total - area) / entry < folders) continue;
    c->cab = h;
    c->size = total;
    c->folders = folders;
    c->files = archiveLe16(h + 28);
    c->filesOffset = filesOffset;
    c->folderArea = area;
    c->folderEntry = (uint32_t)entry;
    c->dataReserve = dataReserve;
    return 1;
  }
  snprintf(err, CAB_ERROR_SIZE, "the file holds no cabinet");
  return 0;
}

int cabExtract(const unsigned char *bytes, size_t length, CabMemberFn fn, void *ctx, char *err) {
  err[0] = 0;
  CabLayout c;
  if (!bytes || !cab_find(bytes, length, &c, err)) return 0;
  unsigned char *out = NULL;
  size_t outSize = 0;
  // -1 means that no folder is decoded. The wider signed type keeps it apart from any stored
  // index.
  int64_t current = -1;
  size_t at = c.filesOffset;
  int ok = 1;
  for (uint32_t i = 0; i < c.files; i++) {
    if (at > c.size || c.size - at < 16) {
      snprintf(err, CAB_ERROR_SIZE, "a cabinet file entry lies outside the cabinet");
      ok = 0;
      break;
    }
    const unsigned char *e = c.cab + at;
    const char *name = (const char *)e + 16;
    // The name is handed out in place, so its ending NUL must lie inside the cabinet.
    const void *nul = memchr(name, 0, c.size - at - 16);
    if (!nul) {
      snprintf(err, CAB_ERROR_SIZE, "a cabinet file name runs past the cabinet");
      ok = 0;
      break;
    }
    uint32_t size = archiveLe32(e), offset = archiveLe32(e + 4), folder = archiveLe16(e + 8);
    if (folder >= c.folders) {
      snprintf(err, CAB_ERROR_SIZE, "a cabinet file continues across cabinets");
      ok = 0;
      break;
    }
    if ((int64_t)folder != current) {
      // Members are expected to be grouped by folder; going back to an earlier one decodes it
      // again. Clearing 'out' keeps the free after the loop correct when cab_folder fails.
      free(out);
      out = NULL;
      current = -1;
      if (!cab_folder(&c, folder, &out, &outSize, err)) {
        ok = 0;
        break;
      }
      current = folder;
    }
    // Compared by subtraction, since offset + size could overflow 32 bits.
    if (offset > outSize || size > outSize - offset) {
      char cut[101];
      snprintf(err, CAB_ERROR_SIZE, "the cabinet file %s lies outside its folder", strCut(cut, name, sizeof cut));
      ok = 0;
      break;
    }
    // A stop asked for by the callback is a success, so ok stays 1.
    if (!fn(ctx, name, out + offset, size)) break;
    at = (size_t)((const unsigned char *)nul - c.cab) + 1;
  }
  free(out);
  return ok;
}

static int cab_same_name(const char *a, const char *b) {
  for (;; a++, b++) {
    unsigned char x = (unsigned char)*a, y = (unsigned char)*b;
    // Folds ASCII letters only. Other bytes, such as those of UTF-8 names, must match exactly.
    if (x >= 'A' && x <= 'Z') x = (unsigned char)(x + 32);
    if (y >= 'A' && y <= 'Z') y = (unsigned char)(y + 32);
    if (x != y) return 0;
    if (!x) return 1;
  }
}

int cabPickMember(void *ctx, const char *name, const unsigned char *bytes, size_t count) {
  CabPick *p = (CabPick *)ctx;
  // On a mismatch 'found' isn't touched, so the caller has to set it to NULL before the extraction
  // starts.
  if (!cab_same_name(name, p->wanted)) return 1;
  p->found = (unsigned char *)malloc(count ? count : 1);
  p->size = 0;
  // When the allocation fails, 'found' stays NULL as for a missing member, and the extraction
  // stops all the same.
  if (p->found) {
    memcpy(p->found, bytes, count);
    p->size = count;
  }
  return 0;
}
