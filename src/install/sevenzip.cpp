// Installer: 7z archive reader after the published 7z format description: signature header, plain and
// encoded headers, folders of coders joined by bind pairs, and the extraction that writes a folder's
// files while it decodes. Folders decode in install/sevenzip_decode, the filters in codec/bcj.
#include "install/sevenzip.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "install/archive.h"
#include "core/string_util.h"
#include "core/arena.h"
#include "core/hash.h"
#include "launcher/files.h"
#include "codec/lzma.h"
#include "install/sevenzip_decode.h"

// Parses a 7z header from memory into a SevenZipArchive and writes the listed files below a
// folder. sevenZipExtractAll checks the start header, reads the main header either as it stands or
// after decoding it, and passes the result to sz_extract_files. The parsing functions share a
// SevenZipReader whose first message is sticky, and their arrays live in the archive's arena.
// Extraction walks files and folders in step and decodes a folder when its first file comes up.
// Meanwhile SzEarly may write finished files of that folder, and SzAhead may decode the next one
// on another thread.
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


// ---- header reader

static int sz_fail(SevenZipReader *r, const char *message) {
  // The first message wins, so a later failure caused by the same damage can't hide the cause.
  // Returning 0 lets callers fail and report in one statement.
  if (!r->message) r->message = message;
  return 0;
}

// Returns 0 both for a zero byte and on failure, so a caller for whom 0 has a meaning must look at
// r->message.
static unsigned sz_byte(SevenZipReader *r) {
  if (r->message) return 0;
  if (r->pos >= r->end) return sz_fail(r, SEVENZIP_MSG_DAMAGED);
  return *r->pos++;
}

// The count of leading one bits in the first byte says how many bytes follow, lowest byte first;
// the bits left in the first byte become the top of the value. For 81 02 (hex) one byte follows,
// the remaining bits give 1, and the result is 0x0102 = 258.
uint64_t sevenZipReadNumber(SevenZipReader *r) {
  unsigned first = sz_byte(r);
  if (r->message) return 0;
  unsigned extra = 0;
  while (extra < 8 && (first & (0x80u >> extra))) extra++;
  // Tested before the loop below, which indexes r->pos directly and not through sz_byte.
  if ((size_t)(r->end - r->pos) < extra) return sz_fail(r, SEVENZIP_MSG_DAMAGED);
  uint64_t value = 0;
  for (unsigned i = 0; i < extra; i++) value |= (uint64_t)r->pos[i] << (8 * i);
  r->pos += extra;
  // With seven or eight extra bytes the first byte has no value bits left, and at eight the shift
  // would be by 64, which C++ leaves undefined.
  if (extra < 7) value |= (uint64_t)(first & ((0x80u >> extra) - 1)) << (8 * extra);
  return value;
}

// A number that must fit in 32 bits and stay at most cap; otherwise the message.
static uint32_t sz_count(SevenZipReader *r, uint64_t cap, const char *message) {
  uint64_t v = sevenZipReadNumber(r);
  if (r->message) return 0;
  // The cast below relies on callers passing a cap that fits in 32 bits.
  if (v > cap) return sz_fail(r, message);
  return (uint32_t)v;
}

// Returns a pointer into the header itself, not a copy, so whatever keeps it depends on the header
// buffer staying alive. A length of 0 gives a valid pointer; NULL always means failure.
static const unsigned char *sz_take(SevenZipReader *r, uint64_t n) {
  if (r->message) return NULL;
  // Compares with the bytes left instead of computing pos + n, which could wrap for a huge n.
  if (n > (uint64_t)(r->end - r->pos)) {
    sz_fail(r, SEVENZIP_MSG_DAMAGED);
    return NULL;
  }
  const unsigned char *p = r->pos;
  r->pos += n;
  return p;
}

// Bit vectors run from the highest bit down: entry 0 is mask 0x80 of byte 0, and entry 9 is mask
// 0x40 of byte 1.
static int sz_bit(const unsigned char *v, uint32_t i) { return (v[i >> 3] >> (7 - (i & 7))) & 1; }

// Zeroed memory from the archive's arena, which is created on first use. A count of 0 still yields
// a usable pointer, so NULL means that the reader has failed, now or earlier. Nothing is freed
// singly; sevenZipFree drops the whole arena.
static void *sz_alloc(SevenZipArchive *a, SevenZipReader *r, uint64_t count, uint64_t each) {
  if (r->message) return NULL;
  if (!a->arena) a->arena = arenaCreate(0);
  uint64_t bytes = count * each;  // count <= 20,000 * 64, each small: no overflow
  void *p = a->arena ? arenaAlloc(a->arena, bytes ? bytes : 1) : NULL;
  if (!p) {
    sz_fail(r, SEVENZIP_MSG_NO_MEMORY);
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
  // When the first byte is nonzero no bit vector is stored, so bits stays NULL and the loop must
  // test all before it calls sz_bit.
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

// Reads where the packed streams lie and how long they are, then turns the sizes into offsets from
// the start of the archive. With packPos 0 and sizes 100 and 50 the offsets are 32 and 132.
static int sz_read_pack_info(SevenZipArchive *a, SevenZipReader *r) {
  a->packPos = sevenZipReadNumber(r);
  a->packCount = sz_count(r, SEVENZIP_MAX_COUNT, SEVENZIP_MSG_TOO_LARGE);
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
      // Digests of packed streams are stepped over, not kept; the call is needed to move the
      // reader past them.
      sz_digests(r, a->packCount, NULL, NULL);
    } else {
      // Other properties carry their own length, so they can be skipped without being understood.
      sz_take(r, sevenZipReadNumber(r));
    }
    if (r->message) return 0;
  }
  if (!haveSizes) return sz_fail(r, "the 7z archive has no packed sizes");
  if (a->packPos > UINT64_MAX - 32) return sz_fail(r, SEVENZIP_MSG_DAMAGED);
  // Packed positions count from the end of the 32-byte start header. The test above keeps this sum
  // from wrapping, and the one in the loop does the same for each stream's end.
  uint64_t at = 32 + a->packPos;
  for (uint32_t i = 0; i < a->packCount; i++) {
    a->packOffsets[i] = at;
    if (a->packSizes[i] > UINT64_MAX - at) return sz_fail(r, SEVENZIP_MSG_DAMAGED);
    at += a->packSizes[i];
  }
  return 1;
}

// Reads one folder: its coders, the binds that feed one coder's output into another's input, and
// the inputs fed from packed streams. Inputs and outputs are numbered through the whole folder,
// not per coder. The folder must arrive zeroed, because inputCount and outputCount are summed up
// here.
static int sz_read_folder(SevenZipArchive *a, SevenZipReader *r, SevenZipFolder *f) {
  uint64_t coders = sevenZipReadNumber(r);
  if (r->message) return 0;
  if (coders == 0) return sz_fail(r, "a 7z folder holds no coder");
  if (coders > SEVENZIP_MAX_CODERS) return sz_fail(r, SEVENZIP_MSG_TOO_LARGE);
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
      // Another byte would push bits out of the 32-bit method, so an id whose value needs more
      // than four bytes is refused; leading zero bytes do no harm. The bytes 3, 1, 1 give
      // 0x030101.
      if (method >> 24) return sz_fail(r, SEVENZIP_MSG_METHOD);
      method = (method << 8) | id[i];
    }
    k->method = (uint32_t)method;
    uint64_t ins = 1, outs = 1;
    if (flags & 0x10) {
      ins = sevenZipReadNumber(r);
      outs = sevenZipReadNumber(r);
      if (r->message) return 0;
      if (ins > SEVENZIP_MAX_CODERS || outs > SEVENZIP_MAX_CODERS) return sz_fail(r, SEVENZIP_MSG_TOO_LARGE);
      if (ins == 0 || outs == 0) return sz_fail(r, "a 7z coder has no streams");
      // From here on outputs equal coders. The bind count and the single main output below both
      // build on that.
      if (outs != 1) return sz_fail(r, "a 7z coder with several outputs is not supported");
    }
    if (flags & 0x20) {
      uint64_t n = sevenZipReadNumber(r);
      if (r->message) return 0;
      // Bounding the length by the header size gives a clear message early; sz_take still checks
      // it against the bytes left.
      if (n > headerSize) return sz_fail(r, SEVENZIP_MSG_TOO_LARGE);
      // The properties stay in the header buffer, so that buffer must outlive any decoding of this
      // folder.
      k->props = sz_take(r, n);
      if (!k->props) return 0;
      k->propsLen = (uint32_t)n;
    }
    k->inputs = (uint32_t)ins;
    // These are the running totals before this coder is added. If the first coder has one input
    // and the second four, firstInput is 0 and then 1, while output is 0 and then 1.
    k->firstInput = f->inputCount;
    k->output = f->outputCount;
    f->inputCount += (uint32_t)ins;
    f->outputCount += 1;
  }
  // All outputs but one are consumed inside the folder. At least one coder was required above, so
  // this can't go below zero.
  f->bindCount = f->outputCount - 1;
  f->binds = (SevenZipBind *)sz_alloc(a, r, f->bindCount, sizeof(SevenZipBind));
  if (r->message) return 0;
  for (uint32_t i = 0; i < f->bindCount; i++) {
    uint64_t in = sevenZipReadNumber(r);
    uint64_t out = sevenZipReadNumber(r);
    if (r->message) return 0;
    if (in >= f->inputCount || out >= f->outputCount) return sz_fail(r, SEVENZIP_MSG_TOO_LARGE);
    f->binds[i].input = (uint32_t)in;
    f->binds[i].output = (uint32_t)out;
  }
  if (f->inputCount <= f->bindCount) return sz_fail(r, "a 7z folder has no packed stream");
  // Inputs that no bind feeds must come from packed streams. Five inputs with one bind leave four.
  f->packedCount = f->inputCount - f->bindCount;
  f->packed = (uint32_t *)sz_alloc(a, r, f->packedCount, sizeof(uint32_t));
  if (r->message) return 0;
  // A single packed stream has no index stored in the header, so it is found as the first input
  // that no bind names. With more than one, the header lists the indexes.
  if (f->packedCount == 1) {
    uint32_t i = 0;
    for (; i < f->inputCount; i++) {
      uint32_t b = 0;
      while (b < f->bindCount && f->binds[b].input != i) b++;
      if (b == f->bindCount) break;
    }
    if (i == f->inputCount) return sz_fail(r, SEVENZIP_MSG_FOLDER_DAMAGED);
    f->packed[0] = i;
  } else {
    for (uint32_t j = 0; j < f->packedCount; j++) {
      uint64_t v = sevenZipReadNumber(r);
      if (r->message) return 0;
      if (v >= f->inputCount) return sz_fail(r, SEVENZIP_MSG_TOO_LARGE);
      f->packed[j] = (uint32_t)v;
    }
  }
  // The output that no bind consumes is the folder's result. If repeated binds leave several such
  // outputs, the last one is taken.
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

// Reads all folder descriptions first, then the sizes of all their outputs, then optional folder
// digests. The header stores them in that order, so the folders have to be walked again for each
// group.
static int sz_read_unpack_info(SevenZipArchive *a, SevenZipReader *r) {
  if (sevenZipReadNumber(r) != SZ_FOLDER) return sz_fail(r, SEVENZIP_MSG_DAMAGED);
  a->folderCount = sz_count(r, SEVENZIP_MAX_COUNT, SEVENZIP_MSG_TOO_LARGE);
  if (sz_byte(r) != 0) return sz_fail(r, "an external 7z folder table is not supported");
  a->folders = (SevenZipFolder *)sz_alloc(a, r, a->folderCount, sizeof(SevenZipFolder));
  if (r->message) return 0;
  uint64_t packUsed = 0;
  for (uint32_t i = 0; i < a->folderCount; i++) {
    if (!sz_read_folder(a, r, &a->folders[i])) return 0;
    // Folders take packed streams in archive order. If the first folder uses four and the second
    // one, their firstPack values are 0 and 4.
    a->folders[i].firstPack = (uint32_t)packUsed;
    packUsed += a->folders[i].packedCount;
  }
  // Equality means that firstPack plus packedCount stays inside packSizes and packOffsets for each
  // folder, and that no packed stream is left over.
  if (packUsed != a->packCount) return sz_fail(r, SEVENZIP_MSG_DAMAGED);
  if (sevenZipReadNumber(r) != SZ_UNPACK_SIZE) return sz_fail(r, SEVENZIP_MSG_DAMAGED);
  for (uint32_t i = 0; i < a->folderCount; i++) {
    SevenZipFolder *f = &a->folders[i];
    f->outSizes = (uint64_t *)sz_alloc(a, r, f->outputCount, sizeof(uint64_t));
    if (r->message) return 0;
    for (uint32_t o = 0; o < f->outputCount; o++) f->outSizes[o] = sevenZipReadNumber(r);
    f->unpackSize = f->outSizes[f->mainOutput];
    // One file per folder holds until sz_read_substreams reads other counts.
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
  if (id != SZ_END) return sz_fail(r, SEVENZIP_MSG_DAMAGED);
  return 1;
}

// Splits each folder's output into files. The counts, sizes and digests are all optional, so id
// holds the next unread tag and passes on to the following section when one is absent.
static int sz_read_substreams(SevenZipArchive *a, SevenZipReader *r) {
  uint64_t id = sevenZipReadNumber(r);
  if (id == SZ_UNPACK_STREAMS) {
    uint64_t total = 0;
    for (uint32_t i = 0; i < a->folderCount; i++) {
      a->folders[i].fileCount = sz_count(r, SEVENZIP_MAX_COUNT, SEVENZIP_MSG_TOO_LARGE);
      if (r->message) return 0;
      total += a->folders[i].fileCount;
      // The total is checked as it grows, before the per-file arrays are allocated, and this also
      // keeps the digest count below within 32 bits.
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
      // The last size of a folder isn't stored. With 1000 unpacked bytes and stored sizes 300 and
      // 200, the third file gets 500. Writing k + 1 on the left avoids subtracting from an
      // unsigned count.
      for (uint32_t k = 0; k + 1 < f->fileCount; k++) {
        uint64_t s = sevenZipReadNumber(r);
        if (r->message) return 0;
        // sum never exceeds unpackSize, so this difference can't wrap, and the remainder given to
        // the last file is valid too.
        if (s > f->unpackSize - sum) return sz_fail(r, SEVENZIP_MSG_DAMAGED);
        f->fileSizes[k] = s;
        sum += s;
      }
      f->fileSizes[f->fileCount - 1] = f->unpackSize - sum;
    }
    id = sevenZipReadNumber(r);
  } else {
    for (uint32_t i = 0; i < a->folderCount; i++) {
      SevenZipFolder *f = &a->folders[i];
      // Without a size table only folders of at most one file are clear, as that file is the whole
      // output.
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
      // Its fileCrcDefined stays NULL, so sz_early_hand won't write this file early; it waits
      // until the folder has been decoded. k doesn't move, because the list has no entry for it.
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
  if (id != SZ_END) return sz_fail(r, SEVENZIP_MSG_DAMAGED);
  return 1;
}

// Reads pack info, folders and substreams, each optional but in this order. It serves both the
// main streams and the small description that precedes an encoded header. On success each folder
// has fileSizes, which the extraction indexes without a NULL test.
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
      // Without a substreams section the folder keeps the fileCount of 1 set by
      // sz_read_unpack_info, so one size is enough.
      f->fileSizes = (uint64_t *)sz_alloc(a, r, 1, sizeof(uint64_t));
      if (r->message) return 0;
      f->fileSizes[0] = f->unpackSize;
    }
  }
  if (r->message) return 0;
  if (id != SZ_END) return sz_fail(r, SEVENZIP_MSG_DAMAGED);
  return 1;
}

// Reads the per-file tables, each with its byte length in front so that unused kinds are skipped.
// Names and bit vectors are kept as pointers into the header; name offsets and folder flags are
// allocated.
static int sz_read_files_info(SevenZipArchive *a, SevenZipReader *r) {
  a->fileCount = sz_count(r, SEVENZIP_MAX_COUNT, SEVENZIP_MSG_TOO_LARGE);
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
      // The number of set bits is needed for the length test of the empty file table, which has
      // one bit per entry without data and not one per file. The empty stream table therefore has
      // to come first.
      for (uint32_t i = 0; i < n; i++) a->emptyStreamCount += (uint32_t)sz_bit(p, i);
    } else if (type == SZ_EMPTY_FILE) {
      if (size != ((uint64_t)a->emptyStreamCount + 7) / 8) return sz_fail(r, "the 7z empty file table is damaged");
      a->emptyFile = p;
    } else if (type == SZ_NAME) {
      if (size == 0) return sz_fail(r, SEVENZIP_MSG_DAMAGED);
      if (p[0] != 0) return sz_fail(r, "an external 7z name table is not supported");
      const unsigned char *names = p + 1;
      uint64_t len = size - 1;
      // Names are two-byte units, and an even length is what makes reading names[at + 1] valid
      // whenever at is below len.
      if (len & 1) return sz_fail(r, "the 7z name table is damaged");
      a->nameOffsets = (uint32_t *)sz_alloc(a, r, n, sizeof(uint32_t));
      if (r->message) return 0;
      uint64_t at = 0;
      // Records where each name begins, in bytes. For the names "a" and "bc" the offsets are 0 and
      // 4 and the table is 10 bytes long. Each name must have its terminator inside the table,
      // since sz_name_utf8 later scans for it without a limit.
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
  // emptyFile is indexed by the count of dataless entries so far, not by i. If files 1 and 3 have
  // no data and its bits are 0 and 1, file 1 is a folder and file 3 an empty file. With no such
  // table, every dataless entry is a folder.
  for (uint32_t i = 0; i < n; i++) {
    if (!a->emptyStream || !sz_bit(a->emptyStream, i)) continue;
    a->isDir[i] = (unsigned char)(a->emptyFile ? !sz_bit(a->emptyFile, empties) : 1);
    empties++;
  }
  return 1;
}

// Reads the sections after the SZ_HEADER tag, which the caller has already consumed. On failure
// the archive may be half filled; the caller still releases it with sevenZipFree.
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
      return sz_fail(r, SEVENZIP_MSG_DAMAGED);
    }
  }
  uint64_t held = 0;
  for (uint32_t i = 0; i < a->folderCount; i++) held += a->folders[i].fileCount;
  // Files with data must match the slots in the folders exactly. The extraction pairs them purely
  // by order, so a surplus on either side would shift names against contents.
  if ((uint64_t)a->fileCount - a->emptyStreamCount != held) return sz_fail(r, SEVENZIP_MSG_DAMAGED);
  return 1;
}

// Drops everything from sz_alloc at once. Names, properties and bit vectors point into the header
// buffer, which belongs to the caller. The zeroing leaves no dangling pointers in the struct.
void sevenZipFree(SevenZipArchive *a) {
  arenaFree(a->arena);
  memset(a, 0, sizeof(*a));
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
    // A high surrogate followed by a low one is joined into one character: D83D DE00 gives
    // 0x1F600, and i skips the second unit. A surrogate without its partner is encoded as a
    // three-byte sequence like other units in that range.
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
  // Starts after dest and its slash, so the colon of a drive letter in dest is kept.
  for (size_t i = destLen + 1; i < len; i++)
    if (full[i] == ':') full[i] = '_';
  // Cuts the string at each slash and at its end, creating the folders from the outside in. For
  // "C:/games/a" the steps are "C:", "C:/games" and "C:/games/a". Results are ignored, because a
  // folder that already exists makes CreateDirectoryW fail too.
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
  // The name is normalised first, so the check sees the same path that is used for writing.
  archivePathNormalize(name, path, SEVENZIP_PATH_CAP);
  if (archivePathUnsafe(path)) {
    char cut[151];
    sz_error(err, errSize, "unsafe member %s", strCut(cut, path, sizeof cut));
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
  Thread *thread;           // "7z early write"
  HANDLE ready;             // semaphore: one count a queued write, one more to stop
  uint32_t posted, taken;   // writes queued for the thread and done by it
  int32_t closed;           // atomic, 1: nothing is handed out yet (a folder decoded ahead of its turn)
};

static int sz_early_run(void *arg) {
  SzEarly *e = (SzEarly *)arg;
  for (;;) {
    WaitForSingleObject(e->ready, INFINITE);
    // Each write raises posted before its release, so a wake with nothing left to take can only be
    // the stop. After three writes the fourth count finds taken and posted both 3.
    if (e->taken >= e->posted) return 0;  // the stop post
    uint32_t k = e->taken;
    // Each data file has its own flag, and the main thread reads it after the join, so no lock is
    // needed.
    e->failed[k] = !fileWriteMember(e->dest, e->paths[k], e->bytes[k], (size_t)e->f->fileSizes[k]);
    e->taken = k + 1;
  }
}

static void sz_early_wait(SzEarly *e);

// Called by the decoder with the output so far and the number of final bytes, and once more by
// sz_extract_files with the whole buffer. handed and offset persist between calls, so each call
// resumes where the last one ended.
static void sz_early_hand(void *user, const unsigned char *out, size_t done) {
  SzEarly *e = (SzEarly *)user;
  const SevenZipFolder *f = e->f;
  if (!out) {  // the decoder failed and frees its output
    e->stopped = 1;
    // The write thread reads straight from the decoder's output, so it must finish before this
    // returns and the memory goes away.
    sz_early_wait(e);
    return;
  }
  // Nothing is lost by returning: a later call with closed cleared hands out everything that has
  // become final by then.
  if (atomicLoad(&e->closed)) return;
  while (!e->stopped && e->handed < e->count) {
    uint32_t k = e->handed;
    uint64_t length = f->fileSizes[k];
    // The file must lie wholly within the final bytes. With sizes 100 and 50 and done at 120, the
    // first file goes out and the second waits until done reaches 150.
    if (e->offset > done || length > done - e->offset) return;
    char err[8];
    // The error size of 0 silences sz_member_path. The ordinary path meets the same file again and
    // reports the error there.
    if (!f->fileCrcDefined || !f->fileCrcDefined[k] || !sz_member_path(e->a, e->index[k], e->paths[k], err, 0) ||
        crc32Compute(out + e->offset, (size_t)length) != f->fileCrcs[k]) {
      e->stopped = 1;
      return;
    }
    e->bytes[k] = out + e->offset;
    if (e->thread) {
      // posted is raised before the release; in the other order the thread could wake, see nothing
      // queued and take it for the stop.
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
  // At least one element, so that a NULL from calloc means lack of memory and not an empty
  // request.
  size_t n = f->fileCount ? f->fileCount : 1;
  e->index = (uint32_t *)calloc(n, sizeof(uint32_t));
  e->paths = (char (*)[SEVENZIP_PATH_CAP])calloc(n, SEVENZIP_PATH_CAP);
  e->bytes = (const unsigned char **)calloc(n, sizeof(const unsigned char *));
  e->failed = (unsigned char *)calloc(n, 1);
  if (!e->index || !e->paths || !e->bytes || !e->failed) return 0;
  // Maps the folder's files to archive indexes, passing over entries without data. These occupy no
  // place in a folder but can stand between its files.
  for (uint32_t i = first; i < a->fileCount && e->count < f->fileCount; i++)
    if (!(a->emptyStream && sz_bit(a->emptyStream, i))) e->index[e->count++] = i;
  if (f->unpackSize >= SEVENZIP_THREAD_MIN) {
    // The maximum leaves room for one count per file plus the stop. If the semaphore or the thread
    // can't be had, thread stays NULL and sz_early_hand writes the files itself.
    e->ready = CreateSemaphoreA(NULL, 0, (LONG)f->fileCount + 1, NULL);
    if (e->ready) e->thread = threadStart("7z early write", sz_early_run, e);
  }
  return 1;
}

// Waits for the writes handed to the thread.
static void sz_early_wait(SzEarly *e) {
  if (!e->thread) return;
  // This extra count comes after all queued writes, so the thread finishes them before it sees the
  // stop. Clearing thread below makes repeated calls harmless.
  ReleaseSemaphore(e->ready, 1, NULL);
  threadJoin(e->thread);
  e->thread = NULL;
}

// The thread is joined before its arrays and semaphore are released. The final zeroing lets a slot
// be freed again or reused, and arrays missing after a failed sz_early_begin are NULL, which free
// accepts.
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
  Thread *thread;           // "7z decode ahead"
};

static int sz_ahead_run(void *arg) {
  SzAhead *h = (SzAhead *)arg;
  // buf, bufLen and msg are set on this thread and must be read only after sz_ahead_join.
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
  // Set before the thread starts, so no file of this folder can reach the disk while earlier
  // folders are still being extracted.
  atomicStore(&e->closed, 1);
  h->progress.fn = sz_early_hand;
  h->progress.user = e;
  h->folder = folder;
  h->thread = threadStart("7z decode ahead", sz_ahead_run, h);
  if (h->thread) return 1;
  sz_early_free(e);
  h->folder = -1;
  return 0;
}

// Waits for the folder decoded ahead; with open set, its files may be handed out meanwhile.
static void sz_ahead_join(SzAhead *h, int open) {
  if (!h->thread) return;
  // Opening before the join lets the decoder's remaining progress calls write files while this
  // thread waits.
  if (open) atomicExchange(&h->early->closed, 0);
  threadJoin(h->thread);
  h->thread = NULL;
}

// i walks the archive's entries, while cur, used and offset follow the folder, the file within it
// and its place in the output. Both walks must advance together. The first error ends the loop,
// and files already written stay on disk.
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
      // Folders without files are passed over, as in the main loop below; the two walks must
      // agree, or a folder would start with the wrong names. If firstOf couldn't be allocated,
      // nothing is decoded ahead.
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
        char cut[151];
        sz_error(err, errSize, "%s could not be written", strCut(cut, path, sizeof cut));
        ok = 0;
      }
      // Entries without data leave used and offset alone, since no folder holds anything for them.
      continue;
    }
    while (cur < 0 || used >= a->folders[cur].fileCount) {
      cur++;
      used = 0;
      offset = 0;
      if (cur >= (int64_t)a->folderCount) break;
    }
    if (cur >= (int64_t)a->folderCount) {
      sz_error(err, errSize, "%s", SEVENZIP_MSG_DAMAGED);
      ok = 0;
      break;
    }
    const SevenZipFolder *f = &a->folders[cur];
    // True at the first file of a folder. The previous output and its writer are released first,
    // so that at most one finished folder and one decoded ahead are held.
    if (decoded != cur) {
      sevenZipDecodeFree(buf, bufLen);
      buf = NULL;
      decoded = -1;
      sz_early_free(early);
      const char *msg = NULL;
      int fromAhead = ahead.folder == cur;
      // The folder decoded ahead was prepared in the other slot, so that slot becomes current and
      // the one just freed is ready for the next folder.
      if (fromAhead) slot ^= 1;
      early = &slots[slot];
      LzmaProgress progress = {sz_early_hand, early};
      int withEarly = fromAhead ? ahead.withEarly : sz_early_begin(early, a, f, i, dest);
      int64_t next = cur + 1;
      while (next < (int64_t)a->folderCount && a->folders[next].fileCount == 0) next++;
      if (fromAhead) {
        // The results are taken over before sz_ahead_start below, which clears the struct for the
        // next folder.
        sz_ahead_join(&ahead, 1);
        buf = ahead.buf;
        bufLen = ahead.bufLen;
        msg = ahead.msg;
        ahead.folder = -1;
      }
      // Small pairs aren't worth a second thread. Folders of 700,000 and 400,000 bytes reach the
      // minimum together, while two of 500,000 don't.
      if (firstOf && next < (int64_t)a->folderCount && a->folders[next].unpackSize <= SZ_AHEAD_MAX &&
          f->unpackSize + a->folders[next].unpackSize >= SZ_AHEAD_MIN)
        sz_ahead_start(&ahead, &slots[slot ^ 1], a, data, size, next, firstOf[next], dest);
      // Runs on this thread after the ahead thread has started, so the two folders decode side by
      // side.
      if (!fromAhead) buf = sevenZipDecodeFolder(a, f, data, size, &bufLen, &msg, withEarly ? &progress : NULL);
      // Hands out the files that the progress calls didn't reach, now that all bytes are final.
      if (buf && withEarly) sz_early_hand(early, buf, bufLen);
      // handed and failed are used below for each file of the folder, so the writer has to be
      // finished first.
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
      sz_error(err, errSize, "%s", SEVENZIP_MSG_DAMAGED);
      ok = 0;
      break;
    }
    // Early writing goes strictly in order, so files below handed were already checked and
    // attempted, and only the outcome of the write is left to look at. The others are checked and
    // written here.
    if (used < early->handed) {
      if (early->failed[used]) {
        char cut[151];
        sz_error(err, errSize, "%s could not be written", strCut(cut, path, sizeof cut));
        ok = 0;
        break;
      }
    } else {
      if (f->fileCrcDefined && f->fileCrcDefined[used] &&
          crc32Compute(buf + offset, (size_t)fileSize) != f->fileCrcs[used]) {
        sz_error(err, errSize, "%s", SEVENZIP_MSG_CHECKSUM);
        ok = 0;
        break;
      }
      if (!fileWriteMember(dest, path, buf + offset, (size_t)fileSize)) {
        char cut[151];
        sz_error(err, errSize, "%s could not be written", strCut(cut, path, sizeof cut));
        ok = 0;
        break;
      }
    }
    offset += fileSize;
    used++;
  }
  // folder is reset to -1 when its buffer is taken over, so this can't free the same buffer twice.
  // Joining with open at 0 keeps its files from being written.
  if (ahead.folder >= 0) {  // extraction stopped before its turn: nothing of it was written
    sz_ahead_join(&ahead, 0);
    sevenZipDecodeFree(ahead.buf, ahead.bufLen);
  }
  sz_early_free(&slots[0]);
  sz_early_free(&slots[1]);
  sevenZipDecodeFree(buf, bufLen);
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
  // The 20 bytes from offset 12 hold the main header's offset, size and checksum, so they are
  // verified before they are used.
  if (crc32Compute(data + 12, 20) != startCrc) {
    sz_error(err, errSize, "%s", "the 7z header is damaged");
    return 0;
  }
  uint64_t nextOffset = archiveLe64(data + 12), nextSize = archiveLe64(data + 20);
  uint32_t nextCrc = archiveLe32(data + 28);
  // Each subtraction relies on the test before it, so neither wraps. With a file of 1000 bytes and
  // an offset of 900, 68 bytes remain, and a header size of 80 is refused.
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
  // Zeroed before the first goto, because the code at done releases arc on every path.
  memset(&arc, 0, sizeof(arc));
  unsigned char *unpackedHeader = NULL;
  int ok = 0;
  SevenZipReader r = {header, header, header + nextSize, NULL};
  uint64_t first = sevenZipReadNumber(&r);
  if (!r.message && first == SZ_HEADER) {
    if (!sevenZipReadFiles(&arc, &r)) {
      sz_error(err, errSize, "%s", r.message ? r.message : SEVENZIP_MSG_DAMAGED);
      goto done;
    }
  } else if (!r.message && first == SZ_ENCODED_HEADER) {
    SevenZipArchive enc;
    memset(&enc, 0, sizeof(enc));
    if (!sevenZipReadStreams(&enc, &r)) {
      sz_error(err, errSize, "%s", r.message ? r.message : SEVENZIP_MSG_DAMAGED);
      sevenZipFree(&enc);
      goto done;
    }
    // A header is one plain byte stream, so a single folder with a single coder is accepted here.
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
    // arc will keep pointers to names and coder properties inside unpackedHeader, which is why
    // that buffer is released only after the extraction.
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
    sz_error(err, errSize, "%s", SEVENZIP_MSG_DAMAGED);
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
