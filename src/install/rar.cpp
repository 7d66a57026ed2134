// Installer: RAR block format: marker search, block walk, file headers, names, limits and member output.
#include "install/rar.h"
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#include "install/archive.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/string_util.h"
#include "launcher/documents.h"
#include "launcher/files.h"

namespace {

// Reads RAR archives held whole in memory, in two ways. rarExtractAll searches for the marker,
// walks the blocks into an entry list and writes the members to a folder through a sink, with one
// decoder state for them all so that solid members can build on earlier ones. rarOpen returns just
// the entry list, and rarExtract later unpacks one entry into a new buffer with a decoder of its
// own, which is why that path refuses solid archives. Entries point into the archive's bytes,
// which must outlive them.
const unsigned char kMarker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
const unsigned char kMarker5[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};
// The marker has to lie within the first 8 MiB; rarExtractAll accepts other data before it.
const size_t kSfxSearch = 8388608;
const uint32_t kMaxAll = 1073741824u;
const uint32_t kMaxDos = 67108864u;


void errSet(char *err, size_t errSize, const char *fmt, ...) {
  if (!err || errSize == 0) return;
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(err, errSize, fmt, ap);
  va_end(ap);
}

// The Unicode part of a name field: a high byte, then flag bytes with four 2-bit operations each.
int decodeUnicode(const unsigned char *oem, size_t oemLen, const unsigned char *enc, size_t encLen,
                  uint16_t *name, int max) {
  if (encLen == 0) return 0;
  size_t ep = 0;
  unsigned high = enc[ep++];
  unsigned flags = 0;
  int flagBits = 0, n = 0;
  // Positions past the OEM name read as 0, so a long run in damaged data stays inside the field.
  auto oemAt = [&](int i) -> unsigned { return (size_t)i < oemLen ? oem[i] : 0; };
  while (ep < encLen && n < max) {
    if (flagBits == 0) {
      flags = enc[ep++];
      flagBits = 8;
      if (ep >= encLen) break;
    }
    // The top two bits choose the operation: flags 0x1B is 00 01 10 11 and runs 0, 1, 2 and 3 in
    // turn.
    switch (flags >> 6) {
      case 0:
        name[n++] = enc[ep++];
        break;
      case 1:
        name[n++] = (uint16_t)(enc[ep++] + (high << 8));
        break;
      case 2:
        if (ep + 1 >= encLen) return n;
        name[n++] = (uint16_t)(enc[ep] | (enc[ep + 1] << 8));
        ep += 2;
        break;
      default: {
        // A run copied from the same positions of the OEM name. 0x03 means 5 characters as they
        // are; 0x83 also means 5, each with the next byte added to its low half and the high byte
        // put on top.
        unsigned len = enc[ep++];
        if (len & 0x80) {
          if (ep >= encLen) return n;
          unsigned corr = enc[ep++];
          for (len = (len & 0x7F) + 2; len > 0 && n < max; len--, n++)
            name[n] = (uint16_t)(((oemAt(n) + corr) & 0xFF) + (high << 8));
        } else {
          for (len += 2; len > 0 && n < max; len--, n++) name[n] = (uint16_t)oemAt(n);
        }
        break;
      }
    }
    flags = (flags << 2) & 0xFF;
    flagBits -= 2;
  }
  return n;
}

// The field holds the OEM name and, when unicode is set, a zero and the encoded form. Without that
// zero there is no encoded part, and the bytes are taken as UTF-8 if they have its shape, else as
// OEM text. out must hold RAR_NAME_SIZE bytes.
void convertName(const unsigned char *field, size_t fieldLen, int unicode, char *out) {
  size_t oemLen = 0;
  while (oemLen < fieldLen && field[oemLen]) oemLen++;
  char oem[600];
  size_t keep = oemLen < sizeof oem - 1 ? oemLen : sizeof oem - 1;
  memcpy(oem, field, keep);
  oem[keep] = 0;
  out[0] = 0;
  if (unicode && oemLen < fieldLen) {
    uint16_t wide[600];
    int n = decodeUnicode(field, oemLen, field + oemLen + 1, fieldLen - oemLen - 1, wide, 600);
    size_t len = 0;
    for (int i = 0; i < n && wide[i]; i++) {
      uint32_t cp = wide[i];
      // For example 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The ++i below also
      // steps over the second half.
      if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < n && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF)
        cp = 0x10000 + ((cp - 0xD800) << 10) + (wide[++i] - 0xDC00u);  // a surrogate pair is one character
      else if (cp >= 0xD800 && cp <= 0xDFFF)
        cp = 0xFFFD;  // a lone half has no UTF-8 form
      archivePutUtf8(out, &len, RAR_NAME_SIZE, cp);
    }
  } else if (archiveUtf8Shape(oem)) {
    strCopy(out, oem, RAR_NAME_SIZE);
  } else {
    rarOemName(oem, out);
  }
  if (!out[0]) {
    size_t n = fieldLen < 599 ? fieldLen : 599;
    memcpy(out, field, n);
    out[n] = 0;
  }
}

int entryAppend(RarState *st, const RarEntry *e) {
  if (st->count == st->capacity) {
    int cap = st->capacity ? st->capacity * 2 : 32;
    // On failure realloc leaves the old array alone, and it stays in st for the caller to free. On
    // success the array may have moved, so pointers to entries must not be kept while the list
    // grows.
    RarEntry *grown = (RarEntry *)realloc(st->entries, (size_t)cap * sizeof(RarEntry));
    if (!grown) return 0;
    st->entries = grown;
    st->capacity = cap;
  }
  st->entries[st->count++] = *e;
  return 1;
}

// Walks the blocks after the marker at `base`. 1, or 0 with the reason in *why (NULL: no memory).
int walkBlocks(RarState *st, const unsigned char *data, size_t size, size_t base, int dos, const char **why) {
  *why = NULL;
  // Fewer than 7 bytes follow the 7-byte marker, too few for a block header: an archive without
  // entries, not an error.
  if (size - base <= 13) return 1;
  size_t pos = base + 7;
  while (size - pos >= 7) {
    const unsigned char *h = data + pos;
    unsigned type = h[2], flags = archiveLe16(h + 3), hsize = archiveLe16(h + 5);
    size_t left = size - pos;
    // A size of 0 would leave pos where it is and loop for ever. The walk stops here with the
    // entries found so far and still returns 1.
    if (hsize < 7 || hsize > left) break;
    size_t next;
    if (type == 0x74) {
      // Flag 0x100 puts the upper halves of the two sizes at offsets 32 and 36, which moves the
      // name to 40.
      size_t nameOff = (flags & 0x100) ? 40 : 32;
      if (hsize < 32 || hsize < nameOff + archiveLe16(h + 26)) {
        *why = "a file header is damaged";
        return 0;
      }
      if ((flags & 0x100) && (archiveLe32(h + 32) || archiveLe32(h + 36))) {
        *why = "a file larger than 4 GB is not supported";
        return 0;
      }
      if (flags & 0x04) {
        *why = "encrypted files are not supported";
        return 0;
      }
      if (flags & 0x03) {
        *why = "multi-part archives are not supported";
        return 0;
      }
      if (dos && (flags & 0x10)) {
        *why = "solid archives are not supported";
        return 0;
      }
      uint32_t packed = archiveLe32(h + 7);
      // Written as a subtraction so that it cannot overflow; hsize is at most left by now. It also
      // ensures that e.data has packedSize readable bytes.
      if (packed > left - hsize) {
        *why = "the archive ends early";
        return 0;
      }
      st->listed++;
      // Storing stops just past the limit while listed goes on counting, so the list stays bounded
      // and callers can still refuse the archive by its full number.
      if (st->count <= RAR_MAX_ENTRIES) {
        RarEntry e;
        memset(&e, 0, sizeof e);
        e.data = h + hsize;
        e.packedSize = packed;
        e.unpackedSize = archiveLe32(h + 11);
        e.crc = archiveLe32(h + 16);
        e.version = h[24];
        e.method = h[25];
        e.directory = (flags & 0xE0) == 0xE0;
        e.solid = (flags & 0x10) != 0;
        const unsigned char *field = h + nameOff;
        size_t fieldLen = archiveLe16(h + 26);
        if (dos) {
          size_t n = 0;
          while (n < fieldLen && n < 299 && field[n]) n++;
          memcpy(e.name, field, n);
          e.name[n] = 0;
        } else {
          convertName(field, fieldLen, (flags & 0x200) != 0, e.name);
        }
        if (!entryAppend(st, &e)) return 0;
      }
      // A header of 50 bytes at pos 20 with 1000 packed bytes puts the next block at 1070.
      next = pos + hsize + packed;
    } else if (type == 0x73 && (flags & 0x80)) {
      // Encrypted block headers: what follows the main header is ciphertext.
      *why = "encrypted files are not supported";
      return 0;
    } else if (type == 0x7B) {
      break;
    } else {
      next = pos + hsize;
      // Such a block is followed by data whose length stands at offset 7, so its header needs at
      // least 11 bytes.
      if (flags & 0x8000) {
        if (hsize < 11) break;
        uint32_t add = archiveLe32(h + 7);
        if (add > size - next) break;
        next += add;
      }
    }
    if (next > size) break;
    pos = next;
  }
  return 1;
}

void makeFolders(const char *dest, const char *rel) {
  char path[1100];
  snprintf(path, sizeof path, "%s/%s", dest, rel);
  // The loop starts behind dest, which must already exist. Results are ignored, as a folder may be
  // there from an earlier member.
  size_t baseLen = strlen(dest) + 1;
  for (size_t i = baseLen; path[i]; i++) {
    if (path[i] == '/') {
      path[i] = 0;
      CreateDirectoryA(path, NULL);
      path[i] = '/';
    }
  }
  CreateDirectoryA(path, NULL);
}

// Streamed member output: each piece goes to the writer as it leaves the window.
struct MemberSink {
  ArchiveOut *out;
  // Lets extractOne report a failed write apart from damaged packed data.
  int writeFailed;
};
int sinkWrite(void *user, const unsigned char *bytes, uint32_t length) {
  MemberSink *k = (MemberSink *)user;
  if (archiveOutWrite(k->out, bytes, length)) return 1;
  k->writeFailed = 1;
  return 0;
}

// An unsafe folder name is passed over and counts as done, while an unsafe file name fails the
// archive. The checks come before archiveOutBegin, so a refused member starts no output.
int extractOne(RarState *st, ArchiveOut *out, const RarEntry *e, const char *dest, char *err, size_t errSize) {
  char path[RAR_NAME_SIZE];
  archivePathNormalize(e->name, path, sizeof path);
  if (e->directory) {
    if (!archivePathUnsafe(path)) makeFolders(dest, path);
    return 1;
  }
  if (archivePathUnsafe(path)) {
    char cut[151];
    errSet(err, errSize, "unsafe member %s", strCut(cut, e->name, sizeof cut));
    return 0;
  }
  const char *why = NULL;
  // The stored-size test guards the read: a stored member is copied by its unpacked size, which
  // could run past the packed bytes if the two differed.
  if (e->unpackedSize > kMaxAll) why = "the file is larger than 1 GB";
  else if (e->method == 0x30 && e->packedSize != e->unpackedSize) why = "a stored file has the wrong size";
  else if (e->method != 0x30 && e->version != 20 && e->version != 26 && e->version != 29 && e->version != 36)
    why = "only RAR 2.0 and 2.9 compression are supported";
  if (why) {
    char cut[151];
    errSet(err, errSize, "%s: %s", strCut(cut, e->name, sizeof cut), why);
    return 0;
  }
  if (!archiveOutBegin(out, dest, path)) {
    char cut[151];
    errSet(err, errSize, "%s could not be written", strCut(cut, path, sizeof cut));
    return 0;
  }
  // Lives only for this call, so the decoder's sink has to be set again for each member.
  MemberSink sink = {out, 0};
  st->lz.sink = sinkWrite;
  st->lz.sinkUser = &sink;
  int ok;
  if (e->method == 0x30) {
    ok = sinkWrite(&sink, e->data, e->unpackedSize);
    // The shared decoder state gets the stored bytes too, since a later solid member may refer
    // back to them.
    rarLzStore(&st->lz, e->data, e->unpackedSize);
  } else if (e->version == 20 || e->version == 26) {
    ok = rarUnpack20(&st->lz, e->data, e->packedSize, NULL, e->unpackedSize, e->solid);
  } else {
    ok = rarUnpack29(&st->lz, e->data, e->packedSize, NULL, e->unpackedSize, e->solid);
  }
  // Data can decode without an error and still be wrong, so the checksum of the output decides as
  // well.
  if (!ok || archiveOutCrc(out) != e->crc) {
    archiveOutEnd(out, 0);
    char cut[151];
    if (sink.writeFailed)
      errSet(err, errSize, "%s could not be written", strCut(cut, path, sizeof cut));
    else
      errSet(err, errSize, "%s: %s", strCut(cut, e->name, sizeof cut),
             !ok ? (st->lz.error ? st->lz.error : "the packed data is damaged") : "the unpacked file fails its checksum");
    return 0;
  }
  if (!archiveOutEnd(out, 1)) {
    char cut[151];
    errSet(err, errSize, "%s could not be written", strCut(cut, path, sizeof cut));
    return 0;
  }
  return 1;
}

}  // namespace

void rarOemName(const char *oem, char *out) {
  archiveOemToUtf8((const unsigned char *)oem, strlen(oem), out, RAR_NAME_SIZE);
}

// Frees what st holds, not st itself. rarExtractAll also calls it after a failed walk, when lz is
// still all zero.
void rarStateFree(RarState *st) {
  if (!st) return;
  free(st->entries);
  rarLzFree(&st->lz);
  memset(st, 0, sizeof *st);
}

int rarExtractAll(const unsigned char *data, size_t size, const char *destFolder, char *err, size_t errSize) {
  if (err && errSize) err[0] = 0;
  if (!data || size < 7) {
    errSet(err, errSize, "no RAR archive was found");
    return 0;
  }
  // Less 7, so that the compare at the last position stays inside data: a size of 7 gives a limit
  // of 0 and one try.
  size_t limit = (size < kSfxSearch ? size : kSfxSearch) - 7;
  size_t base = (size_t)-1;
  for (size_t i = 0; i <= limit; i++) {
    if (data[i] != 0x52) continue;
    if (memcmp(data + i, kMarker, 7) == 0) {
      base = i;
      break;
    }
    // This marker is one byte longer, so the last position needs a bounds check of its own.
    if (i + 8 <= size && memcmp(data + i, kMarker5, 8) == 0) {
      errSet(err, errSize, "the RAR 5 format is not supported");
      return 0;
    }
  }
  if (base == (size_t)-1) {
    errSet(err, errSize, "no RAR archive was found");
    return 0;
  }
  RarState *st = (RarState *)calloc(1, sizeof(RarState));
  if (!st) {
    errSet(err, errSize, "out of memory");
    return 0;
  }
  const char *why = NULL;
  int ok = walkBlocks(st, data, size, base, 0, &why);
  if (!ok) {
    errSet(err, errSize, "%s", why ? why : "out of memory");
  } else if (!rarLzInit(&st->lz, 0)) {
    errSet(err, errSize, "out of memory");
    ok = 0;
  } else if (st->listed > RAR_MAX_ENTRIES) {
    errSet(err, errSize, "the archive lists %d files", st->listed);
    ok = 0;
  } else {
    ArchiveOut *out = archiveOutCreate();
    if (!out) {
      errSet(err, errSize, "out of memory");
      ok = 0;
    }
    // Goes in archive order, because a solid member needs those before it unpacked first. It stops
    // at the first failure, and members finished by then are not removed here.
    for (int i = 0; i < st->count && ok; i++) ok = extractOne(st, out, &st->entries[i], destFolder, err, errSize);
    archiveOutFree(out);
  }
  rarStateFree(st);
  free(st);
  return ok;
}

// Unlike rarExtractAll it wants the marker at offset 0. On success the caller owns the array and
// must free it; an archive without entries gives 1 with a null array and a count of 0.
int rarOpen(const unsigned char *data, size_t size, RarEntry **entries, int *count) {
  *entries = NULL;
  *count = 0;
  if (!data || size < 7 || memcmp(data, kMarker, 7) != 0) {
    if (data && size >= 8 && memcmp(data, kMarker5, 8) == 0)
      KVT_LOG(LOG_WARN, "src/rar", "rar: %s", "the RAR 5 format is not supported");
    else
      KVT_LOG(LOG_WARN, "src/rar", "rar: %s", "the file is not a RAR archive");
    return 0;
  }
  // Only the entry list: the decoder state is large and not needed here.
  RarState *stp = (RarState *)calloc(1, sizeof(RarState));
  if (!stp) return 0;
  RarState &st = *stp;
  const char *why = NULL;
  if (!walkBlocks(&st, data, size, 0, 1, &why)) {
    if (why) KVT_LOG(LOG_WARN, "src/rar", "rar: %s", why);
    free(st.entries);
    free(stp);
    return 0;
  }
  if (st.listed > RAR_MAX_ENTRIES) {
    free(st.entries);
    free(stp);
    return 0;
  }
  *entries = st.entries;
  *count = st.count;
  free(stp);
  return 1;
}

// Returns a new buffer that the caller frees, or null with the reason logged.
unsigned char *rarExtract(const RarEntry *e) {
  const char *why = NULL;
  if (e->unpackedSize > kMaxDos) why = "the file is larger than 64 MB";
  else if (e->method == 0x30 && e->packedSize != e->unpackedSize) why = "a stored file has the wrong size";
  else if (e->method != 0x30 && e->version != 29 && e->version != 36) why = "only RAR 2.9 compression is supported";
  if (why) {
    KVT_LOG(LOG_WARN, "src/rar", "rar: %s: %s", e->name, why);
    return NULL;
  }
  // At least one byte, since malloc(0) may return null, which would make an empty file look like a
  // failure.
  unsigned char *out = (unsigned char *)malloc(e->unpackedSize ? e->unpackedSize : 1);
  if (!out) {
    KVT_LOG(LOG_WARN, "src/rar", "rar: %s: %s", e->name, "out of memory");
    return NULL;
  }
  if (e->method == 0x30) {
    memcpy(out, e->data, e->unpackedSize);
  } else {
    RarLzState *lz = (RarLzState *)calloc(1, sizeof(RarLzState));
    int ok = lz && rarLzInit(lz, 1);
    // Passed as not solid, because walkBlocks refuses solid entries when rarOpen calls it. The
    // output goes straight to out, without a sink.
    if (ok) ok = rarUnpack29(lz, e->data, e->packedSize, out, e->unpackedSize, 0);
    const char *reason = !lz ? "out of memory" : (lz->error ? lz->error : "out of memory");
    if (!ok) KVT_LOG(LOG_WARN, "src/rar", "rar: %s: %s", e->name, reason);
    if (lz) rarLzFree(lz);
    free(lz);
    if (!ok) {
      free(out);
      return NULL;
    }
  }
  // The CRC-32 of no bytes is 0, so an empty file is compared with that.
  uint32_t crc = e->unpackedSize ? crc32Compute(out, e->unpackedSize) : 0;
  if (crc != e->crc) {
    KVT_LOG(LOG_WARN, "src/rar", "rar: %s: %s", e->name, "the unpacked file fails its checksum");
    free(out);
    return NULL;
  }
  return out;
}
