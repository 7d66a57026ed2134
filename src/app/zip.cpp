// Zip reader over a whole archive in memory: the central directory, stored and deflate members.
#include "app/zip.h"

#include <stdlib.h>
#include <string.h>

#include "core/hash.h"
#include "core/log.h"
#include "core/inflate.h"

// Opening finds the end record from the tail of the data, checks it, then walks the central
// directory into a member table. Extraction works from that table and uses the local header only
// to find where the data starts. Each offset and length is compared with its bounds before the
// bytes behind it are read. Once the archive record exists, a failed open is undone through
// zipClose, which copes with a partly filled table. Extraction does not change the archive, so one
// bad member leaves the others readable.
#define ZIP_LOG(level, ...) KVT_LOG((level), "src/app/zip", __VA_ARGS__)

namespace {
constexpr uint32_t kEndSig = 0x06054b50u, kCentralSig = 0x02014b50u, kLocalSig = 0x04034b50u;
// The fixed parts of the records; names, extra fields and comments follow them with lengths of
// their own.
constexpr uint64_t kEndSize = 22, kCentralSize = 46, kLocalSize = 30;
constexpr uint64_t kMaxComment = 65535, kMaxName = 1024;
constexpr uint64_t kSizeLimit = 0xFFFFFFF1u;  // 4 GiB less the end record's worth of slack

// Built byte by byte, so neither alignment nor the host's byte order matters: 50 4b 05 06 reads as
// 0x06054b50.
inline uint32_t rd16(const unsigned char *p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
inline uint32_t rd32(const unsigned char *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
}  // namespace

uint32_t zipCrc32(const void *bytes, size_t length) { return crc32Compute(bytes, length); }

// Splits the name at both kinds of slash and refuses a component that is exactly two dots:
// "a/../b" and "a\\.." are refused, "a..b/c" passes. A letter and colon at the start are refused
// even without a slash after them.
int zipPathUnsafe(const char *name) {
  if (!name || !name[0]) return 1;
  if (name[0] == '/' || name[0] == '\\') return 1;
  if (((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':') return 1;
  const char *p = name;
  while (*p) {
    const char *e = p;
    while (*e && *e != '/' && *e != '\\') e++;
    if (e - p == 2 && p[0] == '.' && p[1] == '.') return 1;
    p = *e ? e + 1 : e;
  }
  return 0;
}

void zipClose(ZipArchive *a) {
  if (!a) return;
  // The table is null when its allocation failed during opening. Otherwise memberCount covers just
  // the entries whose name has been allocated.
  if (a->members)
    for (uint32_t i = 0; i < a->memberCount; i++) free(a->members[i].name);
  free(a->members);
  if (!a->borrowed) free(a->data);
  free(a);
}

static ZipArchive *zip_open(const void *bytes, size_t size, int borrow) {
  if (!bytes || size < kEndSize) {
    ZIP_LOG(LOG_ERROR, "zip: %zu bytes is too small to be a zip archive", bytes ? size : (size_t)0);
    return nullptr;
  }
  if ((uint64_t)size >= kSizeLimit) {
    ZIP_LOG(LOG_ERROR, "zip: %zu bytes exceeds the 4 GiB limit without ZIP64", size);
    return nullptr;
  }
  const unsigned char *src = (const unsigned char *)bytes;
  const uint64_t n = size;
  // The end record: the last candidate whose comment length matches the bytes after it.
  uint64_t endPos = 0;
  int found = 0;
  // The record lies at most one maximal comment before the end: 70000 bytes are searched down to
  // 4443, while 100 bytes are searched down to 0.
  uint64_t lowest = n - kEndSize > kMaxComment ? n - kEndSize - kMaxComment : 0;
  // Starts one too high because the test itself decrements. That way position lowest is still
  // examined and the unsigned counter stops there; for 22 bytes only position 0 is tried.
  for (uint64_t pos = n - kEndSize + 1; pos-- > lowest;) {
    // The signature may also occur inside the comment, so the stored comment length has to reach
    // exactly to the end of the data.
    if (rd32(src + pos) == kEndSig && rd16(src + pos + 20) == n - pos - kEndSize) {
      endPos = pos;
      found = 1;
      break;
    }
  }
  if (!found) {
    ZIP_LOG(LOG_ERROR, "zip: no end of central directory record, the data is not a zip archive");
    return nullptr;
  }
  const unsigned char *end = src + endPos;
  if (rd16(end + 4) != 0 || rd16(end + 6) != 0) {
    ZIP_LOG(LOG_ERROR, "zip: multi disk archives are not supported");
    return nullptr;
  }
  uint32_t count = rd16(end + 10), dirSize = rd32(end + 12), dirOffset = rd32(end + 16);
  // All ones in these fields mean that the real value is in a ZIP64 record.
  if (count == 0xFFFFu || dirSize == 0xFFFFFFFFu || dirOffset == 0xFFFFFFFFu) {
    ZIP_LOG(LOG_ERROR, "zip: ZIP64 archives are not supported");
    return nullptr;
  }
  // The first test keeps the subtraction in the second from wrapping. The directory must end at or
  // before the end record.
  if (dirOffset > endPos || dirSize > endPos - dirOffset) {
    ZIP_LOG(LOG_ERROR, "zip: the central directory lies outside the data");
    return nullptr;
  }
  ZipArchive *a = (ZipArchive *)calloc(1, sizeof(ZipArchive));
  if (!a) {
    ZIP_LOG(LOG_ERROR, "zip: out of memory");
    return nullptr;
  }
  a->borrowed = borrow;
  a->data = borrow ? (unsigned char *)src : (unsigned char *)malloc(size);
  // At least one element, since calloc may return null for zero and an empty archive would then
  // look like an allocation failure.
  a->members = (ZipMember *)calloc(count ? count : 1, sizeof(ZipMember));
  if (!a->data || !a->members) {
    ZIP_LOG(LOG_ERROR, "zip: out of memory for %zu bytes", size);
    zipClose(a);
    return nullptr;
  }
  if (!borrow) memcpy(a->data, src, size);
  a->size = n;
  const unsigned char *d = a->data;
  const uint64_t dirEnd = (uint64_t)dirOffset + dirSize;
  uint64_t pos = dirOffset, total = 0;
  for (uint32_t i = 0; i < count; i++) {
    // The fixed part must fit before the signature is read. The sums are 64-bit, so 32-bit fields
    // cannot wrap them.
    if (pos + kCentralSize > dirEnd || rd32(d + pos) != kCentralSig) {
      ZIP_LOG(LOG_ERROR, "zip: central directory entry %u is damaged", i);
      zipClose(a);
      return nullptr;
    }
    const unsigned char *e = d + pos;
    uint64_t nameLen = rd16(e + 28), extraLen = rd16(e + 30), commentLen = rd16(e + 32);
    uint64_t entrySize = kCentralSize + nameLen + extraLen + commentLen;
    if (nameLen >= kMaxName || pos + entrySize > dirEnd) {
      ZIP_LOG(LOG_ERROR, "zip: central directory entry %u has a bad name or field length", i);
      zipClose(a);
      return nullptr;
    }
    ZipMember *m = &a->members[i];
    m->name = (char *)malloc(nameLen + 1);
    if (!m->name) {
      ZIP_LOG(LOG_ERROR, "zip: out of memory");
      zipClose(a);
      return nullptr;
    }
    a->memberCount = i + 1;  // from here on zipClose frees this name
    memcpy(m->name, e + kCentralSize, nameLen);
    m->name[nameLen] = 0;
    // An embedded NUL would cut the C string short, and the path check would then see a different
    // name from the stored one.
    if (memchr(e + kCentralSize, 0, nameLen)) {
      ZIP_LOG(LOG_ERROR, "zip: member %u has a NUL byte in its name", i);
      zipClose(a);
      return nullptr;
    }
    uint32_t flags = rd16(e + 8);
    m->method = rd16(e + 10);
    m->crc32 = rd32(e + 16);
    m->compressedSize = rd32(e + 20);
    m->uncompressedSize = rd32(e + 24);
    m->localOffset = rd32(e + 42);
    m->encrypted = (flags & 1) ? 1 : 0;
    if (m->compressedSize == 0xFFFFFFFFu || m->uncompressedSize == 0xFFFFFFFFu || m->localOffset == 0xFFFFFFFFu) {
      ZIP_LOG(LOG_ERROR, "zip: member %s needs ZIP64, which is not supported", m->name);
      zipClose(a);
      return nullptr;
    }
    m->directory = nameLen > 0 && m->name[nameLen - 1] == '/';
    // Only marks the member, so the rest of the archive can still be listed and extracted.
    if (zipPathUnsafe(m->name)) {
      m->refused = 1;
      ZIP_LOG(LOG_WARN, "zip: member %s has an absolute or parent path and cannot be extracted", m->name);
    }
    total += m->uncompressedSize;
    // Applies to the declared sizes before anything is inflated. Four members of 67108864 bytes
    // reach the limit exactly and pass; one more byte fails the whole archive.
    if (total > ZIP_TOTAL_LIMIT) {
      ZIP_LOG(LOG_ERROR, "zip: members declare more than %zu bytes uncompressed in total", (size_t)ZIP_TOTAL_LIMIT);
      zipClose(a);
      return nullptr;
    }
    pos += entrySize;
  }
  a->memberCount = count;
  return a;
}

ZipArchive *zipOpenMemory(const void *bytes, size_t size) { return zip_open(bytes, size, 0); }

ZipArchive *zipOpenBorrowed(const void *bytes, size_t size) { return zip_open(bytes, size, 1); }

uint32_t zipMemberCount(const ZipArchive *a) { return a ? a->memberCount : 0; }

const char *zipMemberName(const ZipArchive *a, int index) {
  if (!a || index < 0 || (uint32_t)index >= a->memberCount) return nullptr;
  return a->members[index].name;
}

unsigned char *zipExtract(const ZipArchive *a, int index, size_t *length) {
  if (length) *length = 0;
  if (!a || index < 0 || (uint32_t)index >= a->memberCount) {
    ZIP_LOG(LOG_ERROR, "zip: member index %d is out of range", index);
    return nullptr;
  }
  const ZipMember *m = &a->members[index];
  if (m->refused) {
    ZIP_LOG(LOG_ERROR, "zip: member %s refused, absolute or parent path", m->name);
    return nullptr;
  }
  if (m->directory) {
    ZIP_LOG(LOG_ERROR, "zip: member %s is a directory", m->name);
    return nullptr;
  }
  if (m->encrypted) {
    ZIP_LOG(LOG_ERROR, "zip: member %s is encrypted", m->name);
    return nullptr;
  }
  if (m->method != 0 && m->method != 8) {
    ZIP_LOG(LOG_ERROR, "zip: member %s uses compression method %u, only stored and deflate are supported", m->name,
            m->method);
    return nullptr;
  }
  // The declared size decides the allocation below, so it is capped first.
  if (m->uncompressedSize > ZIP_MEMBER_LIMIT) {
    ZIP_LOG(LOG_ERROR, "zip: member %s declares %u bytes, the limit is %zu", m->name, m->uncompressedSize,
            (size_t)ZIP_MEMBER_LIMIT);
    return nullptr;
  }
  uint64_t lh = m->localOffset;
  if (lh + kLocalSize > a->size || rd32(a->data + lh) != kLocalSig) {
    ZIP_LOG(LOG_ERROR, "zip: member %s has a damaged local header", m->name);
    return nullptr;
  }
  // The name and extra lengths are read again from the local header, because its extra field may
  // differ from the central one. With the header at 0, a 5 byte name and no extra field, the data
  // starts at 35.
  uint64_t start = lh + kLocalSize + rd16(a->data + lh + 26) + rd16(a->data + lh + 28);
  if (start > a->size || a->size - start < m->compressedSize) {
    ZIP_LOG(LOG_ERROR, "zip: member %s data lies outside the archive", m->name);
    return nullptr;
  }
  // The extra byte holds the final NUL and also keeps the request above zero for an empty member.
  unsigned char *out = (unsigned char *)malloc((size_t)m->uncompressedSize + 1);
  if (!out) {
    ZIP_LOG(LOG_ERROR, "zip: out of memory for %u bytes of member %s", m->uncompressedSize, m->name);
    return nullptr;
  }
  const unsigned char *in = a->data + start;
  if (m->method == 8) {
    size_t got = 0;
    // The declared size is the output capacity, so a longer stream fails here; a shorter one is
    // caught by the test of got below.
    if (!inflateWhole(in, m->compressedSize, out, m->uncompressedSize, &got)) {
      ZIP_LOG(LOG_ERROR, "zip: member %s is damaged or inflates past its declared %u bytes", m->name,
              m->uncompressedSize);
      free(out);
      return nullptr;
    }
    if (got < m->uncompressedSize) {
      ZIP_LOG(LOG_ERROR, "zip: member %s inflates to %zu of its declared %u bytes", m->name, got,
              m->uncompressedSize);
      free(out);
      return nullptr;
    }
  } else {
    if (m->compressedSize != m->uncompressedSize) {
      ZIP_LOG(LOG_ERROR, "zip: stored member %s has differing sizes", m->name);
      free(out);
      return nullptr;
    }
    memcpy(out, in, m->uncompressedSize);
  }
  // Taken over the uncompressed bytes, so it covers stored and inflated members alike.
  if (zipCrc32(out, m->uncompressedSize) != m->crc32) {
    ZIP_LOG(LOG_ERROR, "zip: member %s fails its checksum", m->name);
    free(out);
    return nullptr;
  }
  // Lets text members be used as C strings; the NUL is not counted in *length.
  out[m->uncompressedSize] = 0;
  if (length) *length = m->uncompressedSize;
  return out;
}
