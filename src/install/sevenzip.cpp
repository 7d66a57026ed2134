// Installer: 7z archive reader after the published 7z format description: signature header, plain and
// encoded headers, folders of coders joined by bind pairs, and the filters BCJ x86, BCJ2, Delta.
#include "install/sevenzip.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "install/archive.h"
#include "core/arena.h"
#include "core/hash.h"
#include "launcher/files.h"
#include "codec/lzma.h"

enum {
  SZ_END = 0,
  SZ_HEADER = 1,
  SZ_ARCHIVE_PROPERTIES = 2,
  SZ_ADDITIONAL_STREAMS = 3,
  SZ_MAIN_STREAMS = 4,
  SZ_FILES_INFO = 5,
  SZ_PACK_INFO = 6,
  SZ_UNPACK_INFO = 7,
  SZ_SUBSTREAMS = 8,
  SZ_SIZE = 9,
  SZ_CRC = 10,
  SZ_FOLDER = 11,
  SZ_UNPACK_SIZE = 12,
  SZ_UNPACK_STREAMS = 13,
  SZ_EMPTY_STREAM = 14,
  SZ_EMPTY_FILE = 15,
  SZ_NAME = 17,
  SZ_ENCODED_HEADER = 23,
};

static const unsigned char kSignature[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};

static const char *const MSG_DAMAGED = "the 7z archive is damaged";
static const char *const MSG_TOO_LARGE = "a 7z count is too large";
static const char *const MSG_FOLDER_DAMAGED = "the 7z folder is damaged";
static const char *const MSG_DATA_DAMAGED = "the 7z data is damaged";
static const char *const MSG_CHECKSUM = "the 7z data fails its checksum";
static const char *const MSG_METHOD = "a 7z compression method is not supported";
static const char *const MSG_NO_MEMORY = "out of memory";

// ---- header reader

static int sz_fail(SevenZipReader *r, const char *message) {
  if (!r->message) r->message = message;
  return 0;
}

static unsigned sz_byte(SevenZipReader *r) {
  if (r->message) return 0;
  if (r->pos >= r->end) return sz_fail(r, MSG_DAMAGED);
  return *r->pos++;
}

uint64_t sevenZipReadNumber(SevenZipReader *r) {
  unsigned first = sz_byte(r);
  if (r->message) return 0;
  unsigned extra = 0;
  while (extra < 8 && (first & (0x80u >> extra))) extra++;
  if ((size_t)(r->end - r->pos) < extra) return sz_fail(r, MSG_DAMAGED);
  uint64_t value = 0;
  for (unsigned i = 0; i < extra; i++) value |= (uint64_t)r->pos[i] << (8 * i);
  r->pos += extra;
  if (extra < 7) value |= (uint64_t)(first & ((0x80u >> extra) - 1)) << (8 * extra);
  return value;
}

// A number that must fit in 32 bits and stay at most cap; otherwise the message.
static uint32_t sz_count(SevenZipReader *r, uint64_t cap, const char *message) {
  uint64_t v = sevenZipReadNumber(r);
  if (r->message) return 0;
  if (v > cap) return sz_fail(r, message);
  return (uint32_t)v;
}

static const unsigned char *sz_take(SevenZipReader *r, uint64_t n) {
  if (r->message) return NULL;
  if (n > (uint64_t)(r->end - r->pos)) {
    sz_fail(r, MSG_DAMAGED);
    return NULL;
  }
  const unsigned char *p = r->pos;
  r->pos += n;
  return p;
}

static int sz_bit(const unsigned char *v, uint32_t i) { return (v[i >> 3] >> (7 - (i & 7))) & 1; }

static void *sz_alloc(SevenZipArchive *a, SevenZipReader *r, uint64_t count, uint64_t each) {
  if (r->message) return NULL;
  if (!a->arena) a->arena = arenaCreate(0);
  uint64_t bytes = count * each;  // count <= 20,000 * 64, each small: no overflow
  void *p = a->arena ? arenaAlloc(a->arena, bytes ? bytes : 1) : NULL;
  if (!p) {
    sz_fail(r, MSG_NO_MEMORY);
    return NULL;
  }
  memset(p, 0, bytes ? bytes : 1);
  return p;
}

// A digest list over n streams: an all-defined byte or a bit vector, then 4 bytes each defined.
// With defined/crcs given, the values are kept.
static int sz_digests(SevenZipReader *r, uint32_t n, int *defined, uint32_t *crcs) {
  unsigned all = sz_byte(r);
  const unsigned char *bits = NULL;
  if (!all) bits = sz_take(r, ((uint64_t)n + 7) / 8);
  if (r->message) return 0;
  for (uint32_t i = 0; i < n; i++) {
    int d = all || sz_bit(bits, i);
    if (defined) defined[i] = d;
    if (!d) continue;
    const unsigned char *p = sz_take(r, 4);
    if (!p) return 0;
    if (crcs) crcs[i] = archiveLe32(p);
  }
  return 1;
}

static int sz_read_pack_info(SevenZipArchive *a, SevenZipReader *r) {
  a->packPos = sevenZipReadNumber(r);
  a->packCount = sz_count(r, SEVENZIP_MAX_COUNT, MSG_TOO_LARGE);
  if (r->message) return 0;
  a->packSizes = (uint64_t *)sz_alloc(a, r, a->packCount, sizeof(uint64_t));
  a->packOffsets = (uint64_t *)sz_alloc(a, r, a->packCount, sizeof(uint64_t));
  int haveSizes = 0;
  for (;;) {
    uint64_t id = sevenZipReadNumber(r);
    if (r->message) return 0;
    if (id == SZ_END) break;
    if (id == SZ_SIZE) {
      for (uint32_t i = 0; i < a->packCount; i++) a->packSizes[i] = sevenZipReadNumber(r);
      haveSizes = 1;
    } else if (id == SZ_CRC) {
      sz_digests(r, a->packCount, NULL, NULL);
    } else {
      sz_take(r, sevenZipReadNumber(r));
    }
    if (r->message) return 0;
  }
  if (!haveSizes) return sz_fail(r, "the 7z archive has no packed sizes");
  if (a->packPos > UINT64_MAX - 32) return sz_fail(r, MSG_DAMAGED);
  uint64_t at = 32 + a->packPos;
  for (uint32_t i = 0; i < a->packCount; i++) {
    a->packOffsets[i] = at;
    if (a->packSizes[i] > UINT64_MAX - at) return sz_fail(r, MSG_DAMAGED);
    at += a->packSizes[i];
  }
  return 1;
}

static int sz_read_folder(SevenZipArchive *a, SevenZipReader *r, SevenZipFolder *f) {
  uint64_t coders = sevenZipReadNumber(r);
  if (r->message) return 0;
  if (coders == 0) return sz_fail(r, "a 7z folder holds no coder");
  if (coders > SEVENZIP_MAX_CODERS) return sz_fail(r, MSG_TOO_LARGE);
  f->coderCount = (uint32_t)coders;
  f->coders = (SevenZipCoder *)sz_alloc(a, r, f->coderCount, sizeof(SevenZipCoder));
  if (r->message) return 0;
  uint64_t headerSize = (uint64_t)(r->end - r->start);
  for (uint32_t c = 0; c < f->coderCount; c++) {
    SevenZipCoder *k = &f->coders[c];
    unsigned flags = sz_byte(r);
    unsigned idSize = flags & 0x0F;
    if (r->message) return 0;
    if (idSize == 0) return sz_fail(r, "a 7z coder has a wrong method");
    const unsigned char *id = sz_take(r, idSize);
    if (!id) return 0;
    uint64_t method = 0;
    for (unsigned i = 0; i < idSize; i++) {
      if (method >> 24) return sz_fail(r, MSG_METHOD);
      method = (method << 8) | id[i];
    }
    k->method = (uint32_t)method;
    uint64_t ins = 1, outs = 1;
    if (flags & 0x10) {
      ins = sevenZipReadNumber(r);
      outs = sevenZipReadNumber(r);
      if (r->message) return 0;
      if (ins > SEVENZIP_MAX_CODERS || outs > SEVENZIP_MAX_CODERS) return sz_fail(r, MSG_TOO_LARGE);
      if (ins == 0 || outs == 0) return sz_fail(r, "a 7z coder has no streams");
      if (outs != 1) return sz_fail(r, "a 7z coder with several outputs is not supported");
    }
    if (flags & 0x20) {
      uint64_t n = sevenZipReadNumber(r);
      if (r->message) return 0;
      if (n > headerSize) return sz_fail(r, MSG_TOO_LARGE);
      k->props = sz_take(r, n);
      if (!k->props) return 0;
      k->propsLen = (uint32_t)n;
    }
    k->inputs = (uint32_t)ins;
    k->firstInput = f->inputCount;
    k->output = f->outputCount;
    f->inputCount += (uint32_t)ins;
    f->outputCount += 1;
  }
  f->bindCount = f->outputCount - 1;
  f->binds = (SevenZipBind *)sz_alloc(a, r, f->bindCount, sizeof(SevenZipBind));
  if (r->message) return 0;
  for (uint32_t i = 0; i < f->bindCount; i++) {
    uint64_t in = sevenZipReadNumber(r);
    uint64_t out = sevenZipReadNumber(r);
    if (r->message) return 0;
    if (in >= f->inputCount || out >= f->outputCount) return sz_fail(r, MSG_TOO_LARGE);
    f->binds[i].input = (uint32_t)in;
    f->binds[i].output = (uint32_t)out;
  }
  if (f->inputCount <= f->bindCount) return sz_fail(r, "a 7z folder has no packed stream");
  f->packedCount = f->inputCount - f->bindCount;
  f->packed = (uint32_t *)sz_alloc(a, r, f->packedCount, sizeof(uint32_t));
  if (r->message) return 0;
  if (f->packedCount == 1) {
    uint32_t i = 0;
    for (; i < f->inputCount; i++) {
      uint32_t b = 0;
      while (b < f->bindCount && f->binds[b].input != i) b++;
      if (b == f->bindCount) break;
    }
    if (i == f->inputCount) return sz_fail(r, MSG_FOLDER_DAMAGED);
    f->packed[0] = i;
  } else {
    for (uint32_t j = 0; j < f->packedCount; j++) {
      uint64_t v = sevenZipReadNumber(r);
      if (r->message) return 0;
      if (v >= f->inputCount) return sz_fail(r, MSG_TOO_LARGE);
      f->packed[j] = (uint32_t)v;
    }
  }
  int found = 0;
  for (uint32_t o = 0; o < f->outputCount; o++) {
    uint32_t b = 0;
    while (b < f->bindCount && f->binds[b].output != o) b++;
    if (b == f->bindCount) {
      f->mainOutput = o;
      found = 1;
    }
  }
  if (!found) return sz_fail(r, "the 7z folder has no output");
  return 1;
}

static int sz_read_unpack_info(SevenZipArchive *a, SevenZipReader *r) {
  if (sevenZipReadNumber(r) != SZ_FOLDER) return sz_fail(r, MSG_DAMAGED);
  a->folderCount = sz_count(r, SEVENZIP_MAX_COUNT, MSG_TOO_LARGE);
  if (sz_byte(r) != 0) return sz_fail(r, "an external 7z folder table is not supported");
  a->folders = (SevenZipFolder *)sz_alloc(a, r, a->folderCount, sizeof(SevenZipFolder));
  if (r->message) return 0;
  uint64_t packUsed = 0;
  for (uint32_t i = 0; i < a->folderCount; i++) {
    if (!sz_read_folder(a, r, &a->folders[i])) return 0;
    a->folders[i].firstPack = (uint32_t)packUsed;
    packUsed += a->folders[i].packedCount;
  }
  if (packUsed != a->packCount) return sz_fail(r, MSG_DAMAGED);
  if (sevenZipReadNumber(r) != SZ_UNPACK_SIZE) return sz_fail(r, MSG_DAMAGED);
  for (uint32_t i = 0; i < a->folderCount; i++) {
    SevenZipFolder *f = &a->folders[i];
    f->outSizes = (uint64_t *)sz_alloc(a, r, f->outputCount, sizeof(uint64_t));
    if (r->message) return 0;
    for (uint32_t o = 0; o < f->outputCount; o++) f->outSizes[o] = sevenZipReadNumber(r);
    f->unpackSize = f->outSizes[f->mainOutput];
    f->fileCount = 1;
  }
  uint64_t id = sevenZipReadNumber(r);
  if (id == SZ_CRC) {
    int *defined = (int *)sz_alloc(a, r, a->folderCount, sizeof(int));
    uint32_t *crcs = (uint32_t *)sz_alloc(a, r, a->folderCount, sizeof(uint32_t));
    if (!sz_digests(r, a->folderCount, defined, crcs)) return 0;
    for (uint32_t i = 0; i < a->folderCount; i++) {
      a->folders[i].crcDefined = defined[i];
      a->folders[i].crc = crcs[i];
    }
    id = sevenZipReadNumber(r);
  }
  if (r->message) return 0;
  if (id != SZ_END) return sz_fail(r, MSG_DAMAGED);
  return 1;
}

static int sz_read_substreams(SevenZipArchive *a, SevenZipReader *r) {
  uint64_t id = sevenZipReadNumber(r);
  if (id == SZ_UNPACK_STREAMS) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < a->folderCount; i++) {
      a->folders[i].fileCount = sz_count(r, SEVENZIP_MAX_COUNT, MSG_TOO_LARGE);
      if (r->message) return 0;
      total += a->folders[i].fileCount;
      if (total > SEVENZIP_MAX_COUNT) return sz_fail(r, "the 7z archive lists too many files");
    }
    id = sevenZipReadNumber(r);
  }
  for (uint32_t i = 0; i < a->folderCount; i++) {
    SevenZipFolder *f = &a->folders[i];
    f->fileSizes = (uint64_t *)sz_alloc(a, r, f->fileCount, sizeof(uint64_t));
    if (r->message) return 0;
  }
  if (id == SZ_SIZE) {
    for (uint32_t i = 0; i < a->folderCount; i++) {
      SevenZipFolder *f = &a->folders[i];
      if (f->fileCount == 0) continue;
      uint64_t sum = 0;
      for (uint32_t k = 0; k + 1 < f->fileCount; k++) {
        uint64_t s = sevenZipReadNumber(r);
        if (r->message) return 0;
        if (s > f->unpackSize - sum) return sz_fail(r, MSG_DAMAGED);
        f->fileSizes[k] = s;
        sum += s;
      }
      f->fileSizes[f->fileCount - 1] = f->unpackSize - sum;
    }
    id = sevenZipReadNumber(r);
  } else {
    for (uint32_t i = 0; i < a->folderCount; i++) {
      SevenZipFolder *f = &a->folders[i];
      if (f->fileCount > 1) return sz_fail(r, "the 7z substream sizes are missing");
      if (f->fileCount == 1) f->fileSizes[0] = f->unpackSize;
    }
  }
  if (id == SZ_CRC) {
    // One digest per file, except for a folder of one file whose folder digest stands for it.
    uint64_t n = 0;
    for (uint32_t i = 0; i < a->folderCount; i++) {
      const SevenZipFolder *f = &a->folders[i];
      if (!(f->fileCount == 1 && f->crcDefined)) n += f->fileCount;
    }
    int *defined = (int *)sz_alloc(a, r, n, sizeof(int));
    uint32_t *crcs = (uint32_t *)sz_alloc(a, r, n, sizeof(uint32_t));
    if (r->message || !sz_digests(r, (uint32_t)n, defined, crcs)) return 0;
    uint64_t k = 0;
    for (uint32_t i = 0; i < a->folderCount; i++) {
      SevenZipFolder *f = &a->folders[i];
      if (f->fileCount == 1 && f->crcDefined) continue;
      f->fileCrcDefined = (unsigned char *)sz_alloc(a, r, f->fileCount, 1);
      f->fileCrcs = (uint32_t *)sz_alloc(a, r, f->fileCount, sizeof(uint32_t));
      if (r->message) return 0;
      for (uint32_t j = 0; j < f->fileCount; j++, k++) {
        f->fileCrcDefined[j] = (unsigned char)defined[k];
        f->fileCrcs[j] = crcs[k];
      }
    }
    id = sevenZipReadNumber(r);
  }
  if (r->message) return 0;
  if (id != SZ_END) return sz_fail(r, MSG_DAMAGED);
  return 1;
}

int sevenZipReadStreams(SevenZipArchive *a, SevenZipReader *r) {
  uint64_t id = sevenZipReadNumber(r);
  if (id == SZ_PACK_INFO) {
    if (!sz_read_pack_info(a, r)) return 0;
    id = sevenZipReadNumber(r);
  }
  if (id == SZ_UNPACK_INFO) {
    if (!sz_read_unpack_info(a, r)) return 0;
    id = sevenZipReadNumber(r);
  }
  if (r->message) return 0;
  if (id == SZ_SUBSTREAMS) {
    if (!sz_read_substreams(a, r)) return 0;
    id = sevenZipReadNumber(r);
  } else {
    for (uint32_t i = 0; i < a->folderCount; i++) {
      SevenZipFolder *f = &a->folders[i];
      f->fileSizes = (uint64_t *)sz_alloc(a, r, 1, sizeof(uint64_t));
      if (r->message) return 0;
      f->fileSizes[0] = f->unpackSize;
    }
  }
  if (r->message) return 0;
  if (id != SZ_END) return sz_fail(r, MSG_DAMAGED);
  return 1;
}

static int sz_read_files_info(SevenZipArchive *a, SevenZipReader *r) {
  a->fileCount = sz_count(r, SEVENZIP_MAX_COUNT, MSG_TOO_LARGE);
  if (r->message) return 0;
  uint32_t n = a->fileCount;
  for (;;) {
    uint64_t type = sevenZipReadNumber(r);
    if (r->message) return 0;
    if (type == SZ_END) break;
    uint64_t size = sevenZipReadNumber(r);
    const unsigned char *p = sz_take(r, size);
    if (!p) return 0;
    if (type == SZ_EMPTY_STREAM) {
      if (size != ((uint64_t)n + 7) / 8) return sz_fail(r, "the 7z empty stream table is damaged");
      a->emptyStream = p;
      a->emptyStreamCount = 0;
      for (uint32_t i = 0; i < n; i++) a->emptyStreamCount += (uint32_t)sz_bit(p, i);
    } else if (type == SZ_EMPTY_FILE) {
      if (size != ((uint64_t)a->emptyStreamCount + 7) / 8) return sz_fail(r, "the 7z empty file table is damaged");
      a->emptyFile = p;
    } else if (type == SZ_NAME) {
      if (size == 0) return sz_fail(r, MSG_DAMAGED);
      if (p[0] != 0) return sz_fail(r, "an external 7z name table is not supported");
      const unsigned char *names = p + 1;
      uint64_t len = size - 1;
      if (len & 1) return sz_fail(r, "the 7z name table is damaged");
      a->nameOffsets = (uint32_t *)sz_alloc(a, r, n, sizeof(uint32_t));
      if (r->message) return 0;
      uint64_t at = 0;
      for (uint32_t i = 0; i < n; i++) {
        a->nameOffsets[i] = (uint32_t)at;
        while (at < len && (names[at] | names[at + 1])) at += 2;
        if (at >= len) return sz_fail(r, "the 7z name table is damaged");
        at += 2;
      }
      if (at != len) return sz_fail(r, "the 7z name table is damaged");
      a->names = names;
    }
  }
  if (!a->names && n > 0) return sz_fail(r, "the 7z archive has no names");
  a->isDir = (unsigned char *)sz_alloc(a, r, n, 1);
  if (r->message) return 0;
  uint32_t empties = 0;
  for (uint32_t i = 0; i < n; i++) {
    if (!a->emptyStream || !sz_bit(a->emptyStream, i)) continue;
    a->isDir[i] = (unsigned char)(a->emptyFile ? !sz_bit(a->emptyFile, empties) : 1);
    empties++;
  }
  return 1;
}

int sevenZipReadFiles(SevenZipArchive *a, SevenZipReader *r) {
  for (;;) {
    uint64_t id = sevenZipReadNumber(r);
    if (r->message) return 0;
    if (id == SZ_END) break;
    if (id == SZ_ARCHIVE_PROPERTIES) {
      for (;;) {
        uint64_t type = sevenZipReadNumber(r);
        if (r->message) return 0;
        if (type == SZ_END) break;
        if (!sz_take(r, sevenZipReadNumber(r))) return 0;
      }
    } else if (id == SZ_ADDITIONAL_STREAMS) {
      return sz_fail(r, "additional 7z streams are not supported");
    } else if (id == SZ_MAIN_STREAMS) {
      if (!sevenZipReadStreams(a, r)) return 0;
    } else if (id == SZ_FILES_INFO) {
      if (!sz_read_files_info(a, r)) return 0;
    } else {
      return sz_fail(r, MSG_DAMAGED);
    }
  }
  uint64_t held = 0;
  for (uint32_t i = 0; i < a->folderCount; i++) held += a->folders[i].fileCount;
  if ((uint64_t)a->fileCount - a->emptyStreamCount != held) return sz_fail(r, MSG_DAMAGED);
  return 1;
}

void sevenZipFree(SevenZipArchive *a) {
  arenaFree(a->arena);
  memset(a, 0, sizeof(*a));
}

// ---- filters

void sevenZipDeltaDecode(unsigned char *buf, size_t size, unsigned distance) {
  // The first distance bytes add to a zeroed history.
  for (size_t i = distance; i < size; i++) buf[i] = (unsigned char)(buf[i] + buf[i - distance]);
}

static inline int sz_x86_ms_byte(unsigned b) { return b == 0 || b == 0xFF; }

// 0x80 in each byte lane of v that is zero, exactly (no borrow between lanes).
static inline uint64_t sz_zero_lanes(uint64_t v) {
  const uint64_t low7 = 0x7F7F7F7F7F7F7F7Full;
  return ~(((v & low7) + low7) | v | low7);
}
static const uint64_t SZ_LANES = 0x0101010101010101ull;
// Lanes of x holding E8 or E9.
static inline uint64_t sz_e8_lanes(uint64_t x) { return sz_zero_lanes((x & (0xFE * SZ_LANES)) ^ (0xE8 * SZ_LANES)); }

// x86 branch converter: E8 (call) and E9 (jmp) with a 32-bit operand whose top byte is 00 or
// FF carry an absolute target; turn it back into the relative one. A 3-bit history of recent
// opcode bytes left unconverted decides whether an operand may have been converted.
size_t sevenZipBcjStep(SevenZipBcj *st, unsigned char *buf, size_t size, size_t ready) {
  static const unsigned char allowed[8] = {1, 1, 1, 0, 1, 0, 0, 0};
  static const unsigned char byteOf[8] = {0, 1, 2, 2, 3, 3, 3, 3};
  if (size < 5) return ready >= size ? size : 0;
  unsigned mask = st->mask;
  size_t last = st->last;
  int haveLast = st->haveLast;
  size_t i = st->pos;
  // The operand must lie inside the buffer and inside what is ready.
  const size_t limit = ready >= size ? size - 4 : ready > 4 ? (ready - 4 < size - 4 ? ready - 4 : size - 4) : 0;
  while (i < limit) {
    if ((buf[i] & 0xFE) != 0xE8) {
      i++;
      // Eight bytes at a time past stretches without an opcode of interest.
      while (limit - i >= 8) {
        uint64_t x;
        memcpy(&x, buf + i, 8);
        if (sz_e8_lanes(x)) break;
        i += 8;
      }
      continue;
    }
    size_t gap = haveLast ? i - last : 4;
    if (gap > 3) {
      mask = 0;
    } else {
      mask = (mask << (gap - 1)) & 7;
      if (mask && (!allowed[mask] || sz_x86_ms_byte(buf[i + 4 - byteOf[mask]]))) {
        last = i;
        haveLast = 1;
        mask = ((mask << 1) & 7) | 1;
        i++;
        continue;
      }
    }
    last = i;
    haveLast = 1;
    if (!sz_x86_ms_byte(buf[i + 4])) {
      mask = ((mask << 1) & 7) | 1;
      i++;
      continue;
    }
    uint32_t src = archiveLe32(buf + i + 1);
    uint32_t here = st->startOffset + (uint32_t)i + 5;
    uint32_t dest;
    for (;;) {
      dest = src - here;
      if (!mask) break;
      unsigned shift = byteOf[mask] * 8;
      if (!sz_x86_ms_byte((dest >> (24 - shift)) & 0xFF)) break;
      src = dest ^ ((1u << (32 - shift)) - 1);
    }
    buf[i + 1] = (unsigned char)dest;
    buf[i + 2] = (unsigned char)(dest >> 8);
    buf[i + 3] = (unsigned char)(dest >> 16);
    buf[i + 4] = (unsigned char)((dest >> 24) & 1 ? 0xFF : 0x00);
    i += 5;
  }
  st->mask = mask;
  st->last = last;
  st->haveLast = haveLast;
  st->pos = i;
  return ready >= size ? size : i;
}

void sevenZipBcjDecode(unsigned char *buf, size_t size, uint32_t startOffset) {
  SevenZipBcj st = {startOffset, 0, 0, 0, 0};
  sevenZipBcjStep(&st, buf, size, size);
}

// BCJ2: the main stream carries the code with the operands of E8, E9 and 0F 8x taken out; a
// range-coded bit per such opcode tells whether its absolute big-endian target follows in the
// call stream (E8) or the jump stream (others).
int sevenZipBcj2Begin(SevenZipBcj2 *st, const unsigned char *const in[4], const size_t inLen[4]) {
  memset(st, 0, sizeof *st);
  if (inLen[3] < 5 || in[3][0] != 0) return 0;
  for (int i = 0; i < 258; i++) st->probs[i] = LZMA_PROB_INIT;
  st->code = ((uint32_t)in[3][1] << 24) | ((uint32_t)in[3][2] << 16) | ((uint32_t)in[3][3] << 8) | in[3][4];
  st->range = 0xFFFFFFFFu;
  st->rcPos = 5;
  return 1;
}

int sevenZipBcj2Step(SevenZipBcj2 *st, const unsigned char *const in[4], const size_t inLen[4], size_t mainReady,
                     unsigned char *out, size_t outLen, size_t outStop) {
  if (mainReady > inLen[0]) mainReady = inLen[0];
  if (outStop > outLen) outStop = outLen;
  const unsigned char *mainp = in[0] + st->mainPos, *mainEnd = in[0] + mainReady;
  const unsigned char *call = in[1] + st->callPos, *callEnd = in[1] + inLen[1];
  const unsigned char *jump = in[2] + st->jumpPos, *jumpEnd = in[2] + inLen[2];
  const unsigned char *rc = in[3] + st->rcPos, *rcEnd = in[3] + inLen[3];
  uint16_t *const probs = st->probs;
  uint32_t code = st->code, range = st->range;
  size_t op = st->op;
  unsigned prev = st->prev;
  int ok = 1;
  while (op < outStop) {
    // Copy plain bytes up to and including the next opcode of interest.
    size_t avail = (size_t)(mainEnd - mainp);
    size_t room = outStop - op;
    size_t n = avail < room ? avail : room;
    if (n == 0) {
      ok = mainReady < inLen[0];  // more of the main stream is coming, or it ran short
      break;
    }
    size_t k = 0;
    unsigned before = prev;
    while (k < n) {
      if (n - k >= 8) {
        // Skip eight bytes at once when none is E8/E9 or a 0F-prefixed 8x.
        uint64_t x;
        memcpy(&x, mainp + k, 8);
        uint64_t jcc = sz_zero_lanes((x & (0xF0 * SZ_LANES)) ^ (0x80 * SZ_LANES)) &
                       sz_zero_lanes(((x << 8) | before) ^ (0x0F * SZ_LANES));
        if (!(sz_e8_lanes(x) | jcc)) {
          before = mainp[k + 7];
          k += 8;
          continue;
        }
      }
      unsigned c = mainp[k];
      if ((c & 0xFE) == 0xE8 || (before == 0x0F && (c & 0xF0) == 0x80)) break;
      before = c;
      k++;
    }
    int found = k < n;
    unsigned b = found ? mainp[k] : 0;
    size_t copied = found ? k + 1 : n;
    memcpy(out + op, mainp, copied);
    mainp += copied;
    op += copied;
    prev = before;  // the byte before the opcode, or the last byte copied
    if (!found) continue;
    if (op == outLen) break;
    uint16_t *p = b == 0xE8 ? &probs[prev] : b == 0xE9 ? &probs[256] : &probs[257];
    if (range < (1u << 24)) {
      range <<= 8;
      code = (code << 8) | (rc < rcEnd ? *rc++ : 0u);
    }
    uint32_t bound = (range >> 11) * *p;
    if (code < bound) {
      range = bound;
      *p = (uint16_t)(*p + ((2048 - *p) >> 5));
      prev = b;
      continue;
    }
    range -= bound;
    code -= bound;
    *p = (uint16_t)(*p - (*p >> 5));
    const unsigned char *src;
    if (b == 0xE8) {
      if (callEnd - call < 4) return 0;
      src = call;
      call += 4;
    } else {
      if (jumpEnd - jump < 4) return 0;
      src = jump;
      jump += 4;
    }
    if (outLen - op < 4) return 0;
    uint32_t target = ((uint32_t)src[0] << 24) | ((uint32_t)src[1] << 16) | ((uint32_t)src[2] << 8) | src[3];
    uint32_t dest = target - (uint32_t)(op + 4);
    out[op] = (unsigned char)dest;
    out[op + 1] = (unsigned char)(dest >> 8);
    out[op + 2] = (unsigned char)(dest >> 16);
    out[op + 3] = (unsigned char)(dest >> 24);
    op += 4;
    prev = (unsigned char)(dest >> 24);
  }
  st->mainPos = (size_t)(mainp - in[0]);
  st->callPos = (size_t)(call - in[1]);
  st->jumpPos = (size_t)(jump - in[2]);
  st->rcPos = (size_t)(rc - in[3]);
  st->code = code;
  st->range = range;
  st->op = op;
  st->prev = prev;
  return ok;
}

int sevenZipBcj2Decode(const unsigned char *const in[4], const size_t inLen[4], unsigned char *out, size_t outLen,
                       const LzmaProgress *progress) {
  SevenZipBcj2 st;
  if (!sevenZipBcj2Begin(&st, in, inLen)) return 0;
  size_t step = progress ? (size_t)LZMA_PROGRESS_STEP : outLen;
  for (;;) {
    size_t stop = outLen - st.op > step ? st.op + step : outLen;
    if (!sevenZipBcj2Step(&st, in, inLen, inLen[0], out, outLen, stop)) return 0;
    if (st.op >= outLen) return 1;
    progress->fn(progress->user, out, st.op);
  }
}

// ---- folder decoding

struct SzInput {
  int isOutput;      // 1: an output of this folder, 0: a packed stream
  uint32_t index;
};

// LZMA output that a BCJ filter turns into the folder's output: the filter follows the decoder's
// progress into a buffer of its own (the decoder's output stays its dictionary), and what it has
// passed goes on to the caller's progress.
struct SzChain {
  const LzmaProgress *next;
  SevenZipBcj bcj;
  unsigned char *filtered;    // the folder's output, until the BCJ coder takes it
  size_t size, copied;        // bytes of the decoder's output copied into it
  uint32_t lzmaCoder, bcjCoder;
};

struct SzJob;

// BCJ2 as the folder's output, run while the coder of its main stream decodes: it follows that
// coder's progress once the call, jump and range-coder streams are whole.
struct SzFollow {
  const LzmaProgress *next;
  SevenZipBcj2 st;
  const unsigned char *in[4];
  size_t inLen[4];
  HANDLE wait[3];            // side streams decoding in the same round
  const SzJob *waitJob[3];
  int waitCount;
  unsigned char *out;        // the folder's output, until the BCJ2 coder takes it
  size_t outLen;
  int state;                 // 0 not begun, 1 under way, -1 damaged or a side stream failed
  int armed;                 // the main stream's coder reports to it
  uint32_t mainCoder, bcj2Coder;
};

// Finishes a BCJ2 run that followed the main stream's decoder; 1 when out[0, outLen) is whole.
static int sz_follow_finish(SzFollow *w, const unsigned char *const in[4], const size_t inLen[4],
                            unsigned char *out, size_t outLen) {
  if (w->state < 0 || outLen != w->outLen) return 0;
  if (w->state == 0 && !sevenZipBcj2Begin(&w->st, in, inLen)) return 0;
  w->state = 1;
  return sevenZipBcj2Step(&w->st, in, inLen, inLen[0], out, outLen, outLen) && w->st.op >= outLen;
}

// progress: for the coders that report it; chain: a BCJ filter that already ran over part of out;
// follow: a BCJ2 run that already made part of out.
static int sz_run_coder(const SevenZipCoder *c, const unsigned char *const in[4], const size_t inLen[4],
                        unsigned char *out, size_t outLen, const LzmaProgress *progress, SzChain *chain,
                        SzFollow *follow) {
  switch (c->method) {
    case SEVENZIP_COPY:
      if (c->inputs != 1 || inLen[0] != outLen) return 0;
      if (out != in[0]) memcpy(out, in[0], outLen);
      return 1;
    case SEVENZIP_DELTA:
      if (c->inputs != 1 || c->propsLen != 1 || inLen[0] != outLen) return 0;
      if (out != in[0]) memcpy(out, in[0], outLen);
      sevenZipDeltaDecode(out, outLen, (unsigned)c->props[0] + 1);
      return 1;
    case SEVENZIP_BCJ: {
      if (c->inputs != 1 || (c->propsLen != 0 && c->propsLen != 4) || inLen[0] != outLen) return 0;
      uint32_t start = 0;
      if (c->propsLen == 4)
        start = archiveLe32(c->props);
      if (chain) {
        memcpy(out + chain->copied, in[0] + chain->copied, outLen - chain->copied);
        sevenZipBcjStep(&chain->bcj, out, outLen, outLen);
        return 1;
      }
      if (out != in[0]) memcpy(out, in[0], outLen);
      sevenZipBcjDecode(out, outLen, start);
      return 1;
    }
    case SEVENZIP_BCJ2:
      if (c->inputs != 4) return 0;
      if (follow) return sz_follow_finish(follow, in, inLen, out, outLen);
      return sevenZipBcj2Decode(in, inLen, out, outLen, progress);
    case SEVENZIP_LZMA:
      if (c->inputs != 1) return 0;
      return lzmaDecodeAll(c->props, c->propsLen, in[0], inLen[0], out, outLen, progress);
    case SEVENZIP_LZMA2:
      if (c->inputs != 1) return 0;
      return lzma2DecodeAll(c->props, c->propsLen, in[0], inLen[0], out, outLen, progress);
    default:
      return 0;
  }
}

// One coder's run, possibly on a thread of its own.
// Hands a coder's progress calls to a thread of its own: the coder only posts how far it got.
enum {
  SZ_RELAY_WAKE = 1048576,    // bytes between two wake-ups of the relay's thread
  SZ_RELAY_LOOK = 2,          // ms between two looks of the thread at the posts otherwise
  SZ_RELAY_AHEAD = 2097152,   // bytes ahead of the decoder's last post that it never touches
};
struct SzRelay {
  LzmaProgress post;          // what the coder calls
  const LzmaProgress *next;
  unsigned char *buf;         // the coder's output, touched from its end before the first post
  size_t bufLen;
  const unsigned char *out;
  volatile LONG64 done;
  size_t told;
  size_t woke;                // done when the thread was last woken
  volatile LONG stop;
  HANDLE wake, thread;
};

static void sz_relay_post(void *user, const unsigned char *out, size_t done) {
  SzRelay *r = (SzRelay *)user;
  r->out = out;
  InterlockedExchange64(&r->done, (LONG64)done);
  // Waking the thread costs a system call: it looks by itself every SZ_RELAY_LOOK ms.
  if (done - r->woke >= SZ_RELAY_WAKE) {
    r->woke = done;
    SetEvent(r->wake);
  }
}

// Touches the pages of the coder's output from its end down to near what the coder has reached
// (a locked or of 0 keeps any byte it wrote), so that it seldom meets an untouched page itself.
static void sz_relay_prefault(SzRelay *r) {
  if (!r->buf || r->bufLen < 8) return;
  for (size_t at = (r->bufLen - 4) & ~(size_t)3;; at -= 4096) {
    size_t done = (size_t)InterlockedCompareExchange64(&r->done, 0, 0);
    if (at < done + SZ_RELAY_AHEAD || InterlockedCompareExchange(&r->stop, 0, 0)) return;
    InterlockedOr((volatile LONG *)(r->buf + at), 0);
    if (at < 4096) return;
  }
}

static DWORD WINAPI sz_relay_run(LPVOID arg) {
  SzRelay *r = (SzRelay *)arg;
  sz_relay_prefault(r);
  for (;;) {
    WaitForSingleObject(r->wake, SZ_RELAY_LOOK);
    LONG last = InterlockedCompareExchange(&r->stop, 0, 0);  // every post came before a stop
    size_t done = (size_t)InterlockedCompareExchange64(&r->done, 0, 0);
    if (done > r->told) {
      r->told = done;
      r->next->fn(r->next->user, r->out, done);
    }
    if (last) return 0;
  }
}

// 1 with *progress pointing at the relay once its thread runs; 0 (nothing changed) without one.
static int sz_relay_start(SzRelay *r, const LzmaProgress **progress, unsigned char *buf, size_t bufLen) {
  memset(r, 0, sizeof *r);
  r->next = *progress;
  r->buf = buf;
  r->bufLen = bufLen;
  r->post.fn = sz_relay_post;
  r->post.user = r;
  r->wake = CreateEventA(NULL, FALSE, FALSE, NULL);
  if (r->wake) r->thread = CreateThread(NULL, 256 * 1024, sz_relay_run, r, 0, NULL);
  if (!r->thread) {
    if (r->wake) CloseHandle(r->wake);
    r->wake = NULL;
    return 0;
  }
  *progress = &r->post;
  return 1;
}

// Waits until every posted call was passed on.
static void sz_relay_stop(SzRelay *r) {
  if (!r->thread) return;
  InterlockedExchange(&r->stop, 1);
  SetEvent(r->wake);
  WaitForSingleObject(r->thread, INFINITE);
  CloseHandle(r->thread);
  CloseHandle(r->wake);
  r->thread = r->wake = NULL;
}

enum { SZ_THREAD_MIN = 4194304 };  // outputs from this size on report (and are written) on threads

static DWORD WINAPI sz_free_run(LPVOID p) {
  free(p);
  return 0;
}

// Frees p, a large block on a thread of its own (returning its pages takes milliseconds).
static void sz_free_soon(void *p, size_t size) {
  HANDLE t = p && size >= SZ_THREAD_MIN ? CreateThread(NULL, 64 * 1024, sz_free_run, p, 0, NULL) : NULL;
  if (t)
    CloseHandle(t);
  else
    free(p);
}

// One coder's run, possibly on a thread of its own.
struct SzJob {
  const SevenZipCoder *coder;
  uint32_t index;
  const unsigned char *in[SEVENZIP_MAX_CODER_INPUTS];
  size_t inLen[SEVENZIP_MAX_CODER_INPUTS];
  unsigned char *out;
  size_t outLen;
  const LzmaProgress *progress;
  SzChain *chain;
  SzFollow *follow;
  SzRelay relay;
  HANDLE finished;           // set once rc is known, for a BCJ2 run waiting on this output
  int rc;
};

static DWORD WINAPI sz_job_run(LPVOID arg) {
  SzJob *j = (SzJob *)arg;
  j->rc = sz_run_coder(j->coder, j->in, j->inLen, j->out, j->outLen, j->progress, j->chain, j->follow);
  if (j->finished) SetEvent(j->finished);
  return 0;
}

static void sz_follow_step(void *user, const unsigned char *mainOut, size_t done) {
  SzFollow *w = (SzFollow *)user;
  if (w->state < 0) return;
  if (w->state == 0) {
    for (int i = 0; i < w->waitCount; i++) {
      WaitForSingleObject(w->wait[i], INFINITE);
      if (w->waitJob[i]->rc != 1) {
        w->state = -1;
        return;
      }
    }
    w->in[0] = mainOut;
    if (!sevenZipBcj2Begin(&w->st, w->in, w->inLen)) {
      w->state = -1;
      return;
    }
    w->state = 1;
  }
  if (!sevenZipBcj2Step(&w->st, w->in, w->inLen, done, w->out, w->outLen, w->outLen)) {
    w->state = -1;
    return;
  }
  if (w->st.op) w->next->fn(w->next->user, w->out, w->st.op);
}

// Wires the BCJ2 run to the main stream's job of this round when its side streams are packed,
// done, or decoded by this round's jobs; 0 when they are not (BCJ2 then runs on its own).
static SzJob *sz_follow_arm(SzFollow *w, const SevenZipFolder *f, const SzInput *src, SzJob *jobs, uint32_t n,
                            unsigned char *const *outBuf, const unsigned char *data, const SevenZipArchive *a,
                            size_t size) {
  const SevenZipCoder *k = &f->coders[w->bcj2Coder];
  SzJob *mainJob = NULL;
  for (uint32_t i = 0; i < n; i++)
    if (jobs[i].index == w->mainCoder) mainJob = &jobs[i];
  if (!mainJob || w->outLen < SZ_THREAD_MIN || mainJob->progress) return NULL;
  for (uint32_t i = 1; i < 4; i++) {
    const SzInput *s = &src[k->firstInput + i];
    if (!s->isOutput) {
      uint64_t off = a->packOffsets[s->index], len = a->packSizes[s->index];
      if (off > size || len > size - off) return NULL;
      w->in[i] = data + off;
      w->inLen[i] = (size_t)len;
      continue;
    }
    w->inLen[i] = (size_t)f->outSizes[s->index];
    if (outBuf[s->index]) {
      w->in[i] = outBuf[s->index];
      continue;
    }
    SzJob *side = NULL;
    for (uint32_t m = 0; m < n; m++)
      if (jobs[m].coder->output == s->index && &jobs[m] != mainJob) side = &jobs[m];
    if (!side) return NULL;
    if (!side->finished) side->finished = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (!side->finished) return NULL;
    w->in[i] = side->out;
    w->wait[w->waitCount] = side->finished;
    w->waitJob[w->waitCount++] = side;
  }
  w->inLen[0] = mainJob->outLen;
  w->out = (unsigned char *)malloc(w->outLen ? w->outLen : 1);
  return w->out ? mainJob : NULL;
}

// 1 when the folder's output is BCJ2 whose main stream an LZMA or LZMA2 coder makes.
static int sz_follow_find(const SevenZipFolder *f, const SzInput *src, SzFollow *w) {
  for (uint32_t b = 0; b < f->coderCount; b++) {
    const SevenZipCoder *k = &f->coders[b];
    if (k->output != f->mainOutput) continue;
    if (k->method != SEVENZIP_BCJ2 || k->inputs != 4 || !src[k->firstInput].isOutput) return 0;
    uint32_t feed = src[k->firstInput].index;
    for (uint32_t c = 0; c < f->coderCount; c++) {
      const SevenZipCoder *l = &f->coders[c];
      if (l->output != feed || (l->method != SEVENZIP_LZMA && l->method != SEVENZIP_LZMA2)) continue;
      if (f->outSizes[k->output] > SEVENZIP_MAX_OUTPUT) return 0;
      memset(w, 0, sizeof *w);
      w->outLen = (size_t)f->outSizes[k->output];
      w->mainCoder = c;
      w->bcj2Coder = b;
      return 1;
    }
    return 0;
  }
  return 0;
}


static void sz_chain_step(void *user, const unsigned char *out, size_t done) {
  SzChain *c = (SzChain *)user;
  if (done <= c->copied || done > c->size) return;
  memcpy(c->filtered + c->copied, out + c->copied, done - c->copied);
  c->copied = done;
  size_t final = sevenZipBcjStep(&c->bcj, c->filtered, c->size, done);
  if (final) c->next->fn(c->next->user, c->filtered, final);
}

// 1 when the folder's output comes from BCJ over an LZMA or LZMA2 coder's output of its size.
static int sz_chain_find(const SevenZipFolder *f, const SzInput *src, SzChain *chain) {
  for (uint32_t b = 0; b < f->coderCount; b++) {
    const SevenZipCoder *k = &f->coders[b];
    if (k->output != f->mainOutput) continue;
    if (k->method != SEVENZIP_BCJ || k->inputs != 1 || !src[k->firstInput].isOutput ||
        (k->propsLen != 0 && k->propsLen != 4))
      return 0;
    uint32_t feed = src[k->firstInput].index;
    for (uint32_t a = 0; a < f->coderCount; a++) {
      const SevenZipCoder *l = &f->coders[a];
      if (l->output != feed || (l->method != SEVENZIP_LZMA && l->method != SEVENZIP_LZMA2)) continue;
      if (f->outSizes[feed] != f->outSizes[k->output]) return 0;
      memset(chain, 0, sizeof *chain);
      chain->bcj.startOffset = k->propsLen == 4 ? archiveLe32(k->props) : 0;
      chain->size = (size_t)f->outSizes[feed];
      chain->lzmaCoder = a;
      chain->bcjCoder = b;
      return 1;
    }
    return 0;
  }
  return 0;
}

static int sz_known_method(uint32_t m) {
  return m == SEVENZIP_COPY || m == SEVENZIP_DELTA || m == SEVENZIP_BCJ || m == SEVENZIP_BCJ2 || m == SEVENZIP_LZMA ||
         m == SEVENZIP_LZMA2;
}

unsigned char *sevenZipDecodeFolder(const SevenZipArchive *a, const SevenZipFolder *f, const unsigned char *data,
                                    size_t size, size_t *length, const char **message,
                                    const LzmaProgress *progress) {
  *length = 0;
  *message = NULL;
  const char *msg = NULL;
  unsigned char *result = NULL;
  SzChain chain;
  int chained = 0;
  LzmaProgress chainProgress = {sz_chain_step, &chain};
  SzFollow follow;
  int followable = 0;
  LzmaProgress followProgress = {sz_follow_step, &follow};
  memset(&follow, 0, sizeof follow);
  SzInput *src = (SzInput *)calloc(f->inputCount ? f->inputCount : 1, sizeof(SzInput));
  unsigned char *have = (unsigned char *)calloc(f->inputCount + f->outputCount + 1, 1);
  unsigned char **outBuf = (unsigned char **)calloc(f->outputCount + 1, sizeof(unsigned char *));
  unsigned char *outDone = (unsigned char *)calloc(f->outputCount + 1, 1);
  unsigned char *outUsed = (unsigned char *)calloc(f->outputCount + 1, 1);
  unsigned char *coderDone = (unsigned char *)calloc(f->coderCount + 1, 1);
  SzJob *jobs = (SzJob *)calloc(f->coderCount + 1, sizeof(SzJob));
  if (!src || !have || !outBuf || !outDone || !outUsed || !coderDone || !jobs) {
    msg = MSG_NO_MEMORY;
    goto done;
  }

  // Every input gets exactly one source: an output through a bind pair, or a packed stream.
  for (uint32_t b = 0; b < f->bindCount; b++) {
    uint32_t i = f->binds[b].input, o = f->binds[b].output;
    if (i >= f->inputCount || o >= f->outputCount || have[i] || outUsed[o]) {
      msg = MSG_FOLDER_DAMAGED;
      goto done;
    }
    have[i] = 1;
    outUsed[o] = 1;
    src[i].isOutput = 1;
    src[i].index = o;
  }
  for (uint32_t j = 0; j < f->packedCount; j++) {
    uint32_t i = f->packed[j];
    if (i >= f->inputCount || have[i] || (uint64_t)f->firstPack + j >= a->packCount) {
      msg = MSG_FOLDER_DAMAGED;
      goto done;
    }
    have[i] = 1;
    src[i].isOutput = 0;
    src[i].index = f->firstPack + j;
  }
  for (uint32_t i = 0; i < f->inputCount; i++)
    if (!have[i]) {
      msg = MSG_FOLDER_DAMAGED;
      goto done;
    }

  chained = progress && sz_chain_find(f, src, &chain) && chain.size <= SEVENZIP_MAX_OUTPUT &&
            (chain.filtered = (unsigned char *)malloc(chain.size ? chain.size : 1)) != NULL;
  if (chained) chain.next = progress;  // the relay's thread touches the filtered pages first
  followable = progress && !chained && sz_follow_find(f, src, &follow);
  follow.next = progress;
  // Rounds: every coder whose inputs are all there runs, the coders of one round side by side
  // (the three LZMA streams of a BCJ2 folder decode at once).
  for (uint32_t left = f->coderCount; left > 0;) {
    uint32_t n = 0;
    for (uint32_t c = 0; c < f->coderCount; c++) {
      if (coderDone[c]) continue;
      const SevenZipCoder *k = &f->coders[c];
      int ready = 1;
      for (uint32_t i = 0; i < k->inputs && ready; i++) {
        const SzInput *s = &src[k->firstInput + i];
        if (s->isOutput && !outDone[s->index]) ready = 0;
      }
      if (!ready) continue;
      if (k->inputs > SEVENZIP_MAX_CODER_INPUTS) {
        msg = "a 7z coder has too many streams";
        goto done;
      }
      if (!sz_known_method(k->method)) {
        msg = MSG_METHOD;
        goto done;
      }
      SzJob *j = &jobs[n];
      memset(j, 0, sizeof *j);
      j->coder = k;
      j->index = c;
      for (uint32_t i = 0; i < k->inputs; i++) {
        const SzInput *s = &src[k->firstInput + i];
        if (s->isOutput) {
          j->in[i] = outBuf[s->index];
          j->inLen[i] = (size_t)f->outSizes[s->index];
        } else {
          uint64_t off = a->packOffsets[s->index], len = a->packSizes[s->index];
          if (off > size || len > size - off) {
            msg = MSG_DAMAGED;
            goto done;
          }
          j->in[i] = data + off;
          j->inLen[i] = (size_t)len;
        }
      }
      uint64_t outSize = f->outSizes[k->output];
      if (outSize > SEVENZIP_MAX_OUTPUT) {
        msg = MSG_NO_MEMORY;
        goto done;
      }
      j->outLen = (size_t)outSize;
      // A filter over an output of this folder works in that buffer.
      int inPlace = k->inputs == 1 && src[k->firstInput].isOutput && j->inLen[0] == outSize &&
                    (k->method == SEVENZIP_COPY || k->method == SEVENZIP_DELTA || k->method == SEVENZIP_BCJ);
      if (chained && c == chain.bcjCoder) {
        j->out = chain.filtered;
        chain.filtered = NULL;
        j->chain = &chain;
      } else if (follow.armed && c == follow.bcj2Coder) {
        j->out = follow.out;
        follow.out = NULL;
        j->follow = &follow;
      } else if (inPlace) {
        j->out = outBuf[src[k->firstInput].index];
        outBuf[src[k->firstInput].index] = NULL;
        j->in[0] = j->out;
      } else {
        j->out = (unsigned char *)malloc(outSize ? (size_t)outSize : 1);
        if (!j->out) {
          msg = MSG_NO_MEMORY;
          goto done;
        }
        if (k->output == f->mainOutput) j->progress = progress;
        if (chained && c == chain.lzmaCoder) j->progress = &chainProgress;
        // A relay's thread touches the pages ahead of the decoder instead.
        int relayed = (j->progress || (followable && c == follow.mainCoder)) && outSize >= SZ_THREAD_MIN;
        if (!relayed) archivePrefault(j->out, (size_t)outSize);
      }
      n++;
    }
    if (!n) {
      msg = MSG_FOLDER_DAMAGED;
      goto done;
    }
    if (followable && !follow.armed) {
      SzJob *mainJob = sz_follow_arm(&follow, f, src, jobs, n, outBuf, data, a, size);
      if (mainJob) {
        mainJob->progress = &followProgress;
        follow.armed = 1;
        // The BCJ2 run waits for its side streams: never on the main stream's own thread.
        if (!sz_relay_start(&mainJob->relay, &mainJob->progress, mainJob->out, mainJob->outLen)) {
          mainJob->progress = NULL;
          follow.armed = 0;
          free(follow.out);
          follow.out = NULL;
        }
      }
      followable = 0;
    }
    for (uint32_t i = 0; i < n; i++)
      if (jobs[i].progress && !jobs[i].relay.thread && jobs[i].outLen >= SZ_THREAD_MIN)
        sz_relay_start(&jobs[i].relay, &jobs[i].progress, jobs[i].out, jobs[i].outLen);
    archiveRunAll(sz_job_run, jobs, sizeof jobs[0], (int)n);
    for (uint32_t i = 0; i < n; i++) {
      sz_relay_stop(&jobs[i].relay);
      if (jobs[i].finished) CloseHandle(jobs[i].finished);
      jobs[i].finished = NULL;
    }
    for (uint32_t i = 0; i < n; i++) {
      SzJob *j = &jobs[i];
      if (j->rc != 1) {
        msg = j->rc < 0 ? MSG_NO_MEMORY : MSG_DATA_DAMAGED;
        goto done;  // the outputs of this round are freed there
      }
      // Outputs of this folder are read by one coder only: free them once used.
      const SevenZipCoder *k = j->coder;
      for (uint32_t m = 0; m < k->inputs; m++) {
        const SzInput *s = &src[k->firstInput + m];
        if (s->isOutput) {
          sz_free_soon(outBuf[s->index], (size_t)f->outSizes[s->index]);
          outBuf[s->index] = NULL;
        }
      }
      outBuf[k->output] = j->out;
      j->out = NULL;
      outDone[k->output] = 1;
      coderDone[j->index] = 1;
      left--;
    }
  }
  result = outBuf[f->mainOutput];
  outBuf[f->mainOutput] = NULL;
  if (f->crcDefined && crc32Compute(result, f->unpackSize) != f->crc) {
    outBuf[f->mainOutput] = result;
    result = NULL;
    msg = MSG_CHECKSUM;
    goto done;
  }
  *length = (size_t)f->unpackSize;
done:
  if (!result && progress) progress->fn(progress->user, NULL, 0);  // before what it heard of is freed
  if (outBuf)
    for (uint32_t o = 0; o < f->outputCount; o++) free(outBuf[o]);
  free(src);
  free(have);
  free(outBuf);
  free(outDone);
  free(outUsed);
  free(coderDone);
  if (jobs)
    for (uint32_t c = 0; c < f->coderCount; c++) free(jobs[c].out);  // a round cut short
  if (chained) free(chain.filtered);
  free(follow.out);
  free(jobs);
  *message = msg;
  return result;
}

// ---- extraction

static void sz_error(char *err, size_t errSize, const char *fmt, const char *arg) {
  if (!err || errSize == 0) return;
  snprintf(err, errSize, fmt, arg);
}

// UTF-16LE name at p (NUL-terminated, inside the table) to UTF-8; 0 when it is too long.
static int sz_name_utf8(const unsigned char *p, char *out, size_t cap) {
  size_t units = 0;
  while (p[units * 2] | p[units * 2 + 1]) units++;
  if (units >= SEVENZIP_NAME_UNITS) return 0;
  size_t o = 0;
  for (size_t i = 0; i < units; i++) {
    uint32_t u = (uint32_t)p[i * 2] | ((uint32_t)p[i * 2 + 1] << 8);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      uint32_t lo = (uint32_t)p[i * 2 + 2] | ((uint32_t)p[i * 2 + 3] << 8);
      if (lo >= 0xDC00 && lo < 0xE000) {
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        i++;
      }
    }
    char b[4];
    size_t n;
    if (u < 0x80) {
      b[0] = (char)u;
      n = 1;
    } else if (u < 0x800) {
      b[0] = (char)(0xC0 | (u >> 6));
      b[1] = (char)(0x80 | (u & 0x3F));
      n = 2;
    } else if (u < 0x10000) {
      b[0] = (char)(0xE0 | (u >> 12));
      b[1] = (char)(0x80 | ((u >> 6) & 0x3F));
      b[2] = (char)(0x80 | (u & 0x3F));
      n = 3;
    } else {
      b[0] = (char)(0xF0 | (u >> 18));
      b[1] = (char)(0x80 | ((u >> 12) & 0x3F));
      b[2] = (char)(0x80 | ((u >> 6) & 0x3F));
      b[3] = (char)(0x80 | (u & 0x3F));
      n = 4;
    }
    if (o + n > cap - 1) continue;  // past the limit: the character is dropped
    memcpy(out + o, b, n);
    o += n;
  }
  out[o] = 0;
  return 1;
}

// Creates dest/path and its parents; ':' in the member part becomes '_' as for files.
static void sz_make_dirs(const char *dest, const char *path) {
  char full[SEVENZIP_DIR_CAP];
  int n = snprintf(full, sizeof(full), "%s/%s", dest, path);
  if (n < 0) return;
  size_t destLen = strlen(dest);
  size_t len = strlen(full);
  for (size_t i = destLen + 1; i < len; i++)
    if (full[i] == ':') full[i] = '_';
  for (size_t i = 1; i <= len; i++) {
    if (i < len && full[i] != '/') continue;
    char save = full[i];
    full[i] = 0;
    wchar_t wide[SEVENZIP_DIR_CAP];
    if (MultiByteToWideChar(CP_UTF8, 0, full, -1, wide, SEVENZIP_DIR_CAP) > 0) CreateDirectoryW(wide, NULL);
    full[i] = save;
  }
}

// The normalised path of file i; 0 with the sentence in err when it is too long or unsafe.
static int sz_member_path(const SevenZipArchive *a, uint32_t i, char *path, char *err, size_t errSize) {
  char name[SEVENZIP_PATH_CAP];
  if (!sz_name_utf8(a->names + a->nameOffsets[i], name, sizeof(name))) {
    sz_error(err, errSize, "%s", "a 7z file name is too long");
    return 0;
  }
  archivePathNormalize(name, path, SEVENZIP_PATH_CAP);
  if (archivePathUnsafe(path)) {
    sz_error(err, errSize, "unsafe member %.150s", path);
    return 0;
  }
  return 1;
}

// Files of the folder being decoded, written while the decoder goes on: in order, each once its
// bytes are final, only while every one so far has its own CRC-32 and passes it and a safe name.
// What is left (or refused) goes through the ordinary path after decoding.
struct SzEarly {
  const SevenZipArchive *a;
  const SevenZipFolder *f;
  const char *dest;
  uint32_t *index;          // archive file index of each data file of the folder
  uint32_t count;           // data files found for the folder
  uint32_t handed;          // data files handed out
  uint64_t offset;          // where file `handed` starts
  int stopped;
  char (*paths)[SEVENZIP_PATH_CAP];
  const unsigned char **bytes;
  unsigned char *failed;    // per data file: its write failed
  HANDLE thread, ready;
  uint32_t posted, taken;   // writes queued for the thread and done by it
  volatile LONG closed;     // 1: nothing is handed out yet (a folder decoded ahead of its turn)
};

static DWORD WINAPI sz_early_run(LPVOID arg) {
  SzEarly *e = (SzEarly *)arg;
  for (;;) {
    WaitForSingleObject(e->ready, INFINITE);
    if (e->taken >= e->posted) return 0;  // the stop post
    uint32_t k = e->taken;
    e->failed[k] = !fileWriteMember(e->dest, e->paths[k], e->bytes[k], (size_t)e->f->fileSizes[k]);
    e->taken = k + 1;
  }
}

static void sz_early_wait(SzEarly *e);

static void sz_early_hand(void *user, const unsigned char *out, size_t done) {
  SzEarly *e = (SzEarly *)user;
  const SevenZipFolder *f = e->f;
  if (!out) {  // the decoder failed and frees its output
    e->stopped = 1;
    sz_early_wait(e);
    return;
  }
  if (InterlockedCompareExchange(&e->closed, 0, 0)) return;
  while (!e->stopped && e->handed < e->count) {
    uint32_t k = e->handed;
    uint64_t length = f->fileSizes[k];
    if (e->offset > done || length > done - e->offset) return;
    char err[8];
    if (!f->fileCrcDefined || !f->fileCrcDefined[k] || !sz_member_path(e->a, e->index[k], e->paths[k], err, 0) ||
        crc32Compute(out + e->offset, (size_t)length) != f->fileCrcs[k]) {
      e->stopped = 1;
      return;
    }
    e->bytes[k] = out + e->offset;
    if (e->thread) {
      e->posted = k + 1;
      ReleaseSemaphore(e->ready, 1, NULL);
    } else {
      e->failed[k] = !fileWriteMember(e->dest, e->paths[k], e->bytes[k], (size_t)length);
    }
    e->handed = k + 1;
    e->offset += length;
  }
}

// Readies early writes for folder f whose first data file is archive file `first`; 0 when there
// is no memory for them (the folder is then written the ordinary way).
static int sz_early_begin(SzEarly *e, const SevenZipArchive *a, const SevenZipFolder *f, uint32_t first,
                          const char *dest) {
  memset(e, 0, sizeof *e);
  e->a = a;
  e->f = f;
  e->dest = dest;
  size_t n = f->fileCount ? f->fileCount : 1;
  e->index = (uint32_t *)calloc(n, sizeof(uint32_t));
  e->paths = (char (*)[SEVENZIP_PATH_CAP])calloc(n, SEVENZIP_PATH_CAP);
  e->bytes = (const unsigned char **)calloc(n, sizeof(const unsigned char *));
  e->failed = (unsigned char *)calloc(n, 1);
  if (!e->index || !e->paths || !e->bytes || !e->failed) return 0;
  for (uint32_t i = first; i < a->fileCount && e->count < f->fileCount; i++)
    if (!(a->emptyStream && sz_bit(a->emptyStream, i))) e->index[e->count++] = i;
  if (f->unpackSize >= SZ_THREAD_MIN) {
    e->ready = CreateSemaphoreA(NULL, 0, (LONG)f->fileCount + 1, NULL);
    if (e->ready) e->thread = CreateThread(NULL, 256 * 1024, sz_early_run, e, 0, NULL);
  }
  return 1;
}

// Waits for the writes handed to the thread.
static void sz_early_wait(SzEarly *e) {
  if (!e->thread) return;
  ReleaseSemaphore(e->ready, 1, NULL);
  WaitForSingleObject(e->thread, INFINITE);
  CloseHandle(e->thread);
  e->thread = NULL;
}

static void sz_early_free(SzEarly *e) {
  sz_early_wait(e);
  if (e->ready) CloseHandle(e->ready);
  free(e->index);
  free(e->paths);
  free(e->bytes);
  free(e->failed);
  memset(e, 0, sizeof *e);
}

// The next folder, decoded on a thread of its own while the files before it are extracted.
struct SzAhead {
  const SevenZipArchive *a;
  const unsigned char *data;
  size_t size;
  int64_t folder;           // -1: none
  SzEarly *early;           // closed until the folder's turn
  int withEarly;
  LzmaProgress progress;
  unsigned char *buf;
  size_t bufLen;
  const char *msg;
  HANDLE thread;
};

static DWORD WINAPI sz_ahead_run(LPVOID arg) {
  SzAhead *h = (SzAhead *)arg;
  h->buf = sevenZipDecodeFolder(h->a, &h->a->folders[h->folder], h->data, h->size, &h->bufLen, &h->msg,
                                h->withEarly ? &h->progress : NULL);
  return 0;
}

enum {
  SZ_AHEAD_MIN = 1048576,      // two folders of this much together are decoded side by side
  SZ_AHEAD_MAX = 536870912,    // nor is a folder larger than this held ahead of its turn
};

// Starts decoding folder `folder` (its first data file is archive file `first`) into h; 0 when
// it runs the ordinary way at its turn.
static int sz_ahead_start(SzAhead *h, SzEarly *e, const SevenZipArchive *a, const unsigned char *data, size_t size,
                          int64_t folder, uint32_t first, const char *dest) {
  memset(h, 0, sizeof *h);
  h->folder = -1;
  h->a = a;
  h->data = data;
  h->size = size;
  h->early = e;
  h->withEarly = sz_early_begin(e, a, &a->folders[folder], first, dest);
  e->closed = 1;
  h->progress.fn = sz_early_hand;
  h->progress.user = e;
  h->folder = folder;
  h->thread = CreateThread(NULL, 1024 * 1024, sz_ahead_run, h, 0, NULL);
  if (h->thread) return 1;
  sz_early_free(e);
  h->folder = -1;
  return 0;
}

// Waits for the folder decoded ahead; with open set, its files may be handed out meanwhile.
static void sz_ahead_join(SzAhead *h, int open) {
  if (!h->thread) return;
  if (open) InterlockedExchange(&h->early->closed, 0);
  WaitForSingleObject(h->thread, INFINITE);
  CloseHandle(h->thread);
  h->thread = NULL;
}

static int sz_extract_files(const SevenZipArchive *a, const unsigned char *data, size_t size, const char *dest,
                            char *err, size_t errSize) {
  char path[SEVENZIP_PATH_CAP];
  unsigned char *buf = NULL;
  size_t bufLen = 0;
  int64_t decoded = -1, cur = -1;
  uint32_t used = 0;
  uint64_t offset = 0;
  int ok = 1;
  // Two writers: the folder being extracted and the one decoded ahead of it.
  SzEarly slots[2];
  memset(slots, 0, sizeof slots);
  int slot = 0;
  SzEarly *early = &slots[0];
  SzAhead ahead;
  memset(&ahead, 0, sizeof ahead);
  ahead.folder = -1;
  // The first data file of each folder.
  uint32_t *firstOf = (uint32_t *)calloc(a->folderCount + 1, sizeof(uint32_t));
  if (firstOf) {
    int64_t c = -1;
    uint32_t u = 0;
    for (uint32_t i = 0; i < a->fileCount; i++) {
      if (a->emptyStream && sz_bit(a->emptyStream, i)) continue;
      while (c < 0 || u >= a->folders[c].fileCount) {
        c++;
        u = 0;
        if (c >= (int64_t)a->folderCount) break;
      }
      if (c >= (int64_t)a->folderCount) break;
      if (u++ == 0) firstOf[c] = i;
    }
  }
  for (uint32_t i = 0; i < a->fileCount && ok; i++) {
    int empty = a->emptyStream && sz_bit(a->emptyStream, i);
    if (!sz_member_path(a, i, path, err, errSize)) {
      ok = 0;
      break;
    }
    if (empty) {
      if (a->isDir[i]) {
        sz_make_dirs(dest, path);
      } else if (!fileWriteMember(dest, path, "", 0)) {
        sz_error(err, errSize, "%.150s could not be written", path);
        ok = 0;
      }
      continue;
    }
    while (cur < 0 || used >= a->folders[cur].fileCount) {
      cur++;
      used = 0;
      offset = 0;
      if (cur >= (int64_t)a->folderCount) break;
    }
    if (cur >= (int64_t)a->folderCount) {
      sz_error(err, errSize, "%s", MSG_DAMAGED);
      ok = 0;
      break;
    }
    const SevenZipFolder *f = &a->folders[cur];
    if (decoded != cur) {
      sz_free_soon(buf, bufLen);
      buf = NULL;
      decoded = -1;
      sz_early_free(early);
      const char *msg = NULL;
      int fromAhead = ahead.folder == cur;
      if (fromAhead) slot ^= 1;
      early = &slots[slot];
      LzmaProgress progress = {sz_early_hand, early};
      int withEarly = fromAhead ? ahead.withEarly : sz_early_begin(early, a, f, i, dest);
      int64_t next = cur + 1;
      while (next < (int64_t)a->folderCount && a->folders[next].fileCount == 0) next++;
      if (fromAhead) {
        sz_ahead_join(&ahead, 1);
        buf = ahead.buf;
        bufLen = ahead.bufLen;
        msg = ahead.msg;
        ahead.folder = -1;
      }
      if (firstOf && next < (int64_t)a->folderCount && a->folders[next].unpackSize <= SZ_AHEAD_MAX &&
          f->unpackSize + a->folders[next].unpackSize >= SZ_AHEAD_MIN)
        sz_ahead_start(&ahead, &slots[slot ^ 1], a, data, size, next, firstOf[next], dest);
      if (!fromAhead) buf = sevenZipDecodeFolder(a, f, data, size, &bufLen, &msg, withEarly ? &progress : NULL);
      if (buf && withEarly) sz_early_hand(early, buf, bufLen);
      sz_early_wait(early);
      if (!buf) {
        sz_error(err, errSize, "%s", msg ? msg : "the 7z data could not be unpacked");
        ok = 0;
        break;
      }
      decoded = cur;
    }
    uint64_t fileSize = f->fileSizes[used];
    if (offset > bufLen || fileSize > bufLen - offset) {
      sz_error(err, errSize, "%s", MSG_DAMAGED);
      ok = 0;
      break;
    }
    if (used < early->handed) {
      if (early->failed[used]) {
        sz_error(err, errSize, "%.150s could not be written", path);
        ok = 0;
        break;
      }
    } else {
      if (f->fileCrcDefined && f->fileCrcDefined[used] &&
          crc32Compute(buf + offset, (size_t)fileSize) != f->fileCrcs[used]) {
        sz_error(err, errSize, "%s", MSG_CHECKSUM);
        ok = 0;
        break;
      }
      if (!fileWriteMember(dest, path, buf + offset, (size_t)fileSize)) {
        sz_error(err, errSize, "%.150s could not be written", path);
        ok = 0;
        break;
      }
    }
    offset += fileSize;
    used++;
  }
  if (ahead.folder >= 0) {  // extraction stopped before its turn: nothing of it was written
    sz_ahead_join(&ahead, 0);
    sz_free_soon(ahead.buf, ahead.bufLen);
  }
  sz_early_free(&slots[0]);
  sz_early_free(&slots[1]);
  sz_free_soon(buf, bufLen);
  free(firstOf);
  return ok;
}

int sevenZipExtractAll(const unsigned char *data, size_t size, const char *destFolder, char *err, size_t errSize) {
  if (err && errSize) err[0] = 0;
  if (!data || size < 32 || memcmp(data, kSignature, 6) != 0) {
    sz_error(err, errSize, "%s", "the file is not a 7z archive");
    return 0;
  }
  uint32_t startCrc = archiveLe32(data + 8);
  if (crc32Compute(data + 12, 20) != startCrc) {
    sz_error(err, errSize, "%s", "the 7z header is damaged");
    return 0;
  }
  uint64_t nextOffset = archiveLe64(data + 12), nextSize = archiveLe64(data + 20);
  uint32_t nextCrc = archiveLe32(data + 28);
  if (nextOffset > size - 32 || nextSize > size - 32 - nextOffset) {
    sz_error(err, errSize, "%s", "the 7z header lies outside the file");
    return 0;
  }
  const unsigned char *header = data + 32 + nextOffset;
  if (crc32Compute(header, nextSize) != nextCrc) {
    sz_error(err, errSize, "%s", "the 7z header fails its checksum");
    return 0;
  }
  if (nextSize == 0) {
    // What 7z writes for an archive of nothing.
    sz_error(err, errSize, "%s", "the 7z archive holds no files");
    return 0;
  }

  SevenZipArchive arc;
  memset(&arc, 0, sizeof(arc));
  unsigned char *unpackedHeader = NULL;
  int ok = 0;
  SevenZipReader r = {header, header, header + nextSize, NULL};
  uint64_t first = sevenZipReadNumber(&r);
  if (!r.message && first == SZ_HEADER) {
    if (!sevenZipReadFiles(&arc, &r)) {
      sz_error(err, errSize, "%s", r.message ? r.message : MSG_DAMAGED);
      goto done;
    }
  } else if (!r.message && first == SZ_ENCODED_HEADER) {
    SevenZipArchive enc;
    memset(&enc, 0, sizeof(enc));
    if (!sevenZipReadStreams(&enc, &r)) {
      sz_error(err, errSize, "%s", r.message ? r.message : MSG_DAMAGED);
      sevenZipFree(&enc);
      goto done;
    }
    if (enc.folderCount != 1 || enc.folders[0].outputCount != 1) {
      sz_error(err, errSize, "%s", "the 7z encoded header is not supported");
      sevenZipFree(&enc);
      goto done;
    }
    size_t len = 0;
    const char *msg = NULL;
    unpackedHeader = sevenZipDecodeFolder(&enc, &enc.folders[0], data, size, &len, &msg);
    sevenZipFree(&enc);
    if (!unpackedHeader) {
      sz_error(err, errSize, "%s", msg ? msg : "the 7z encoded header could not be unpacked");
      goto done;
    }
    SevenZipReader h = {unpackedHeader, unpackedHeader, unpackedHeader + len, NULL};
    if (sevenZipReadNumber(&h) != SZ_HEADER || h.message) {
      sz_error(err, errSize, "%s", "the 7z encoded header is damaged");
      goto done;
    }
    if (!sevenZipReadFiles(&arc, &h)) {
      sz_error(err, errSize, "%s", h.message ? h.message : "the 7z encoded header is damaged");
      goto done;
    }
  } else {
    sz_error(err, errSize, "%s", MSG_DAMAGED);
    goto done;
  }
  if (arc.fileCount == 0) {
    sz_error(err, errSize, "%s", "the 7z archive holds no files");
    goto done;
  }
  ok = sz_extract_files(&arc, data, size, destFolder, err, errSize);

done:
  sevenZipFree(&arc);
  free(unpackedHeader);
  return ok;
}
