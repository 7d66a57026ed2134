// PNG writer: unfiltered rows in stored deflate blocks, with the zlib and chunk checksums.
#include "app/png.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "core/grow.h"
#include "core/hash.h"

namespace {
constexpr uint32_t kStoredMax = 65535;          // bytes of one stored deflate block
constexpr uint64_t kChunkMax = 0x7FFFFFFFu;     // largest chunk length PNG allows
const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

void be32(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)(v >> 24);
  p[1] = (unsigned char)(v >> 16);
  p[2] = (unsigned char)(v >> 8);
  p[3] = (unsigned char)v;
}
// Each byte is widened to unsigned before its shift, so a first byte of 0x80 or more does not
// reach the sign bit of an int.
uint32_t rdbe32(const unsigned char *p) {
  return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

// Adler-32 (RFC 1950), continued over further bytes; 5552 is the largest run before the sums
// must be reduced to stay within 32 bits. With SSE2 each 16-byte block adds its byte sum to a and
// its sum weighted 16..1 to b, and b also gains 16 x a as it stood before the block.
uint32_t adler32(uint32_t adler, const unsigned char *p, size_t n) {
  uint32_t a = adler & 0xFFFF, b = adler >> 16;
  while (n) {
    size_t run = n < 5552 ? n : 5552;
    n -= run;
#ifdef __SSE2__
    size_t blocks = run / 16;
    if (blocks) {
      const __m128i zero = _mm_setzero_si128();
      const __m128i wHi = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9), wLo = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
      __m128i va = zero, vprefix = zero, vb = zero;
      for (size_t i = 0; i < blocks; i++) {
        __m128i x = _mm_loadu_si128((const __m128i *)(p + i * 16));
        // The prefix takes va before this block is added to it. For two blocks with byte sums s0
        // and s1 it ends as s0, which the final formula multiplies by 16.
        vprefix = _mm_add_epi32(vprefix, va);
        // _mm_sad_epu8 leaves one sum in each 64-bit half, so only elements 0 and 2 of va and
        // vprefix carry values; vb uses all four.
        va = _mm_add_epi32(va, _mm_sad_epu8(x, zero));
        vb = _mm_add_epi32(vb, _mm_madd_epi16(_mm_unpacklo_epi8(x, zero), wHi));
        vb = _mm_add_epi32(vb, _mm_madd_epi16(_mm_unpackhi_epi8(x, zero), wLo));
      }
      uint32_t t[4];
      _mm_storeu_si128((__m128i *)t, va);
      uint64_t sum = (uint64_t)t[0] + t[2];
      _mm_storeu_si128((__m128i *)t, vprefix);
      uint64_t prefix = (uint64_t)t[0] + t[2];
      _mm_storeu_si128((__m128i *)t, vb);
      uint64_t weighted = (uint64_t)t[0] + t[1] + t[2] + t[3];
      // The starting a counts once for each byte of the run. Sixteen bytes of 1 with a = 1 and b =
      // 0 give 16 + 0 + 136 = 152, the same as adding 2 to 17 one by one. The sum is 64 bits wide
      // because it is reduced only once, at the end.
      uint64_t bb = b + (uint64_t)a * (blocks * 16) + 16 * prefix + weighted;
      a = (uint32_t)((a + sum) % 65521);
      b = (uint32_t)(bb % 65521);
      p += blocks * 16;
      run -= blocks * 16;
    }
#endif
    // With SSE2 this handles the last 0 to 15 bytes of the run; without it, the whole run.
    while (run--) {
      a += *p++;
      b += a;
    }
    a %= 65521;
    b %= 65521;
  }
  return (b << 16) | a;
}

// The picture's layout, checked once: row bytes, raw stream size, zlib stream size.
struct Layout {
  const unsigned char *pixels;
  uint64_t row, stride, height, raw, zlib;
  int width, channels;
};

// Gives 0 for a picture that cannot be written. The writers depend on its limits: the sizes fit
// the 32-bit length field, raw is never 0 and channels is a valid index for the colour type table.
int layoutMake(Layout *l, const void *pixels, int stride, int width, int height, int channels) {
  if (channels < 1 || channels > 4 || width <= 0 || height <= 0 || !pixels) return 0;
  l->pixels = (const unsigned char *)pixels;
  l->width = width;
  l->channels = channels;
  l->row = (uint64_t)width * (uint64_t)channels;
  // The distance in bytes from one row's start to the next; zero or less means the rows are
  // packed.
  l->stride = stride > 0 ? (uint64_t)stride : l->row;
  l->height = (uint64_t)height;
  l->raw = l->height * (l->row + 1);  // at most 2^31 * (2^33 + 1): fits in 64 bits
  // Rounds up to whole blocks. Each costs a 5-byte header, and the stream adds 2 bytes in front
  // and 4 of Adler-32 behind. A 100 x 50 picture with 3 channels has raw = 50 * 301 = 15050, one
  // block and zlib = 15061.
  uint64_t blocks = l->raw / kStoredMax + (l->raw % kStoredMax ? 1 : 0);
  l->zlib = l->raw + 5 * blocks + 6;
  return l->zlib <= kChunkMax - 4;  // the IDAT chunk and its type must fit a PNG chunk length
}

// The zlib stream of the raw rows (filter byte 0 before each row), produced block by block.
struct ZState {
  uint64_t left;   // raw bytes not yet emitted
  uint64_t y;      // current source row
  uint64_t inRow;  // bytes of the current raw row already emitted (the filter byte counts)
  uint32_t adler;
};

void zlibBegin(const Layout *l, ZState *z, unsigned char head[2]) {
  z->left = l->raw;
  z->y = 0;
  z->inRow = 0;
  // Adler-32 starts at 1, not 0.
  z->adler = 1;
  // Read as one big-endian number, the two bytes are 30721 = 31 * 991; zlib requires this header
  // to be a multiple of 31.
  head[0] = 0x78;
  head[1] = 0x01;
}

// Writes the next stored block (5-byte header and up to 65,535 raw bytes) to out; its size, or 0
// once every block is out.
size_t zlibBlock(const Layout *l, ZState *z, unsigned char *out) {
  if (!z->left) return 0;
  uint32_t len = z->left > kStoredMax ? kStoredMax : (uint32_t)z->left;
  // Reduced before the header is written, because the final-block flag depends on what remains:
  // 70000 raw bytes give 65535 with flag 0, then 4465 with flag 1.
  z->left -= len;
  out[0] = z->left ? 0 : 1;
  // The length and its complement are stored low byte first, unlike the big-endian fields
  // elsewhere in the file.
  out[1] = (unsigned char)len;
  out[2] = (unsigned char)(len >> 8);
  out[3] = (unsigned char)~len;
  out[4] = (unsigned char)(~len >> 8);
  unsigned char *o = out + 5;
  uint32_t need = len;
  while (need) {
    // Blocks and rows do not line up, so a row can be split between two calls; inRow and y carry
    // the position across. Zero means that the row's filter byte is still due.
    if (z->inRow == 0) {
      *o++ = 0;
      need--;
      z->inRow = 1;
      continue;
    }
    // One is taken off for the filter byte: in a row of 300 bytes, inRow = 101 means 100 pixel
    // bytes are out and 200 are left.
    uint64_t have = l->row - (z->inRow - 1);
    uint32_t take = have < need ? (uint32_t)have : need;
    memcpy(o, l->pixels + z->y * l->stride + (z->inRow - 1), take);
    o += take;
    need -= take;
    z->inRow += take;
    if (z->inRow == l->row + 1) {
      z->inRow = 0;
      z->y++;
    }
  }
  // The checksum covers the raw bytes with their filter bytes but not the 5-byte block header,
  // hence the offset.
  z->adler = adler32(z->adler, out + 5, len);
  return 5 + (size_t)len;
}

// The whole stream into out (l->zlib bytes).
void zlibWrite(const Layout *l, unsigned char *out) {
  ZState z;
  zlibBegin(l, &z, out);
  out += 2;
  while (size_t n = zlibBlock(l, &z, out)) out += n;
  // The loop leaves out just behind the last block, where the checksum belongs.
  be32(out, z.adler);
}

void ihdrMake(const Layout *l, unsigned char ihdr[13]) {
  // Indexed by channel count, so 3 channels give colour type 2; entry 0 is not reached because
  // layoutMake refuses that count.
  static const unsigned char kColourType[5] = {0, 0, 4, 2, 6};
  be32(ihdr, (uint32_t)l->width);
  be32(ihdr + 4, (uint32_t)l->height);
  ihdr[8] = 8;
  ihdr[9] = kColourType[l->channels];
  ihdr[10] = ihdr[11] = ihdr[12] = 0;
}

// A PNG chunk's CRC covers its type and data but not its length field.
uint32_t chunkCrc(const char *type, const void *data, uint32_t length) {
  return crc32Extend(crc32Compute(type, 4), data, length);
}

int bufferReserve(PngBuffer *b, uint64_t more) {
  // The sum is made in 64 bits and checked for wrapping, then against SIZE_MAX, which is the
  // smaller limit in a 32-bit build.
  uint64_t need = (uint64_t)b->length + more;
  if (need < b->length || need > SIZE_MAX) return 0;
  return growArray(&b->data, &b->capacity, (size_t)need, 4096);
}

// The whole file in memory: signature, IHDR, IDAT built in place, IEND.
unsigned char *encodeLayout(const Layout *l, size_t *length) {
  PngBuffer b = {nullptr, 0, 0};
  // Each chunk costs 12 bytes besides its data: length, type and CRC. For a zlib size of 15061 the
  // file is 8 + 25 + 15073 + 12 = 15118 bytes. The signature and IDAT are written below without a
  // room check of their own, so this total must count every byte.
  uint64_t total = 8 + (12 + 13) + (12 + l->zlib) + 12;
  unsigned char ihdr[13];
  ihdrMake(l, ihdr);
  if (!bufferReserve(&b, total)) return nullptr;
  memcpy(b.data, kSignature, 8);
  b.length = 8;
  pngChunkWrite(&b, "IHDR", ihdr, 13);
  // Taken after the IHDR write and used before the next append, since a reserve may move the
  // buffer.
  unsigned char *chunk = b.data + b.length;
  be32(chunk, (uint32_t)l->zlib);
  memcpy(chunk + 4, "IDAT", 4);
  zlibWrite(l, chunk + 8);
  // Type and data lie next to each other here, so one CRC pass covers both.
  be32(chunk + 8 + l->zlib, crc32Compute(chunk + 4, 4 + l->zlib));
  b.length += 12 + l->zlib;
  pngChunkWrite(&b, "IEND", nullptr, 0);
  *length = b.length;
  return b.data;
}

// Wide copy of a UTF-8 path; null when it does not convert.
wchar_t *widen(const char *s) {
  // The length of -1 makes the count include the terminating NUL, so a valid path gives at least 1
  // and 0 means failure.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, -1, nullptr, 0);
  if (n <= 0) return nullptr;
  wchar_t *w = (wchar_t *)malloc((size_t)n * sizeof(wchar_t));
  if (w && MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, s, -1, w, n) != n) {
    free(w);
    w = nullptr;
  }
  return w;
}

// The file goes to "%s.tmp" and is moved over path once every byte is written and closed.
struct TmpFile {
  FILE *f;
  wchar_t *tmp;
  wchar_t *target;
};

// On failure both names are already freed, so tmpFinish may only follow a successful open, and
// must follow it once to close the file and free the names.
int tmpOpen(TmpFile *t, const char *path) {
  t->f = nullptr;
  t->target = widen(path);
  size_t n = strlen(path);
  // Room for the four characters of the suffix and the NUL, which the 5-byte copy below brings
  // along.
  char *name = (char *)malloc(n + 5);
  t->tmp = nullptr;
  if (name) {
    memcpy(name, path, n);
    memcpy(name + n, ".tmp", 5);
    t->tmp = widen(name);
    free(name);
  }
  if (t->target && t->tmp) t->f = _wfopen(t->tmp, L"wb");
  if (!t->f) {
    free(t->target);
    free(t->tmp);
    return 0;
  }
  return 1;
}

// Takes the caller's write result in ok and returns the final one. On failure the temporary file
// is deleted and nothing is moved over the target.
int tmpFinish(TmpFile *t, int ok) {
  // Closes even after a failed write. Buffered bytes can still fail to reach the disk here, so the
  // result counts, and the file must be closed before Windows can move it.
  if (fclose(t->f) != 0) ok = 0;
  if (ok && !MoveFileExW(t->tmp, t->target, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) ok = 0;
  if (!ok) DeleteFileW(t->tmp);
  free(t->target);
  free(t->tmp);
  return ok;
}
}  // namespace

// The type must have four characters. A failure can leave part of the chunk in the file, so the
// caller has to discard the file.
int pngWriteChunkFile(FILE *file, const char *type, const void *data, uint32_t length) {
  if (!file || !type || (length && !data)) return 0;
  unsigned char head[8], tail[4];
  be32(head, length);
  memcpy(head + 4, type, 4);
  be32(tail, chunkCrc(type, data, length));
  if (fwrite(head, 1, 8, file) != 8) return 0;
  if (length && fwrite(data, 1, length, file) != length) return 0;
  return fwrite(tail, 1, 4, file) == 4;
}

// Appends at b->length, which advances only after the whole chunk is in place. The data must not
// point into b itself, since reserving room may move it.
int pngChunkWrite(PngBuffer *b, const char *type, const void *data, uint32_t length) {
  if (!b || !type || (length && !data)) return 0;
  if (!bufferReserve(b, 12 + (uint64_t)length)) return 0;
  unsigned char *p = b->data + b->length;
  be32(p, length);
  memcpy(p + 4, type, 4);
  if (length) memcpy(p + 8, data, length);
  be32(p + 8 + length, chunkCrc(type, data, length));
  b->length += 12 + (size_t)length;
  return 1;
}

int pngWriteFile(const char *path, int width, int height, int channels, const void *pixels, int stride) {
  Layout l;
  if (!path || !layoutMake(&l, pixels, stride, width, height, channels)) return 0;
  // The IDAT goes out block by block through one block-sized buffer, its CRC kept running.
  unsigned char *block = (unsigned char *)malloc(5 + kStoredMax);
  if (!block) return 0;
  unsigned char ihdr[13];
  ihdrMake(&l, ihdr);
  TmpFile t;
  // Opened after the other checks and allocations, so their failure leaves no temporary file
  // behind.
  if (!tmpOpen(&t, path)) {
    free(block);
    return 0;
  }
  int ok = fwrite(kSignature, 1, 8, t.f) == 8 && pngWriteChunkFile(t.f, "IHDR", ihdr, 13);
  if (ok) {
    unsigned char head[8], zhead[2], tail[8];
    // The chunk length goes out ahead of the data, which works because layoutMake computed the
    // exact stream size beforehand.
    be32(head, (uint32_t)l.zlib);
    memcpy(head + 4, "IDAT", 4);
    ZState z;
    zlibBegin(&l, &z, zhead);
    // The running CRC must take the bytes in file order: type, zlib header, blocks, then Adler-32.
    uint32_t crc = crc32Extend(crc32Compute(head + 4, 4), zhead, 2);
    ok = fwrite(head, 1, 8, t.f) == 8 && fwrite(zhead, 1, 2, t.f) == 2;
    while (ok) {
      size_t n = zlibBlock(&l, &z, block);
      if (!n) break;
      crc = crc32Extend(crc, block, n);
      ok = fwrite(block, 1, n, t.f) == n;
    }
    be32(tail, z.adler);
    crc = crc32Extend(crc, tail, 4);
    be32(tail + 4, crc);
    // After a failed write the checksums in tail are incomplete, but ok is then 0 and stops this
    // chain before anything is written.
    ok = ok && fwrite(tail, 1, 8, t.f) == 8 && pngWriteChunkFile(t.f, "IEND", nullptr, 0) && fflush(t.f) == 0;
  }
  free(block);
  return tmpFinish(&t, ok);
}

int pngSave(const char *path, int width, int height, int channels, const void *pixels) {
  if (channels < 1 || channels > 4 || width <= 0 || height <= 0 || !path || !pixels) return 0;
  return pngWriteFile(path, width, height, channels, pixels, 0);
}

unsigned char *pngEncode(const void *pixels, int stride, int width, int height, int channels, size_t *length) {
  if (length) *length = 0;
  Layout l;
  if (!length || !layoutMake(&l, pixels, stride, width, height, channels)) return nullptr;
  return encodeLayout(&l, length);
}

// Returns a new copy with a pHYs chunk placed before the first IDAT, as PNG requires. When dpi is
// not positive or no IDAT is found, the copy is unchanged and still counts as success. The source
// is neither altered nor freed.
unsigned char *pngInsertPhys(const void *png, size_t size, double dpi, size_t *length) {
  if (length) *length = 0;
  if (!png || !length) return nullptr;
  const unsigned char *src = (const unsigned char *)png;
  size_t at = 0;
  int found = 0;
  // Signature and IHDR alone take 8 + 25 = 33 bytes, so anything shorter is not walked.
  if (dpi > 0 && size > 32) {
    size_t pos = 8;
    while (size - pos >= 12) {
      uint64_t len = rdbe32(src + pos);
      if (memcmp(src + pos + 4, "IDAT", 4) == 0) {
        at = pos;
        found = 1;
        break;
      }
      // This also keeps pos from passing size, without which the unsigned size - pos in the loop
      // condition would wrap.
      if (len > size - pos - 12) break;  // a chunk that runs past the data ends the walk
      pos += 12 + (size_t)len;
    }
  }
  // The added chunk is 12 bytes of framing and 9 of data.
  size_t outLen = size + (found ? 21 : 0);
  // malloc(0) may return null, which would look like running out of memory.
  unsigned char *out = (unsigned char *)malloc(outLen ? outLen : 1);
  if (!out) return nullptr;
  if (!found) {
    memcpy(out, src, size);
  } else {
    // Dots per inch become pixels per metre, rounded to nearest: 96 / 0.0254 is about 3779.53, and
    // adding 0.5 before the cast gives 3780. The clamp below matters because casting a double too
    // large for uint32_t is undefined.
    double ppm = dpi / 0.0254 + 0.5;
    uint32_t v = ppm >= 4294967295.0 ? 0xFFFFFFFFu : (uint32_t)ppm;
    unsigned char phys[9];
    be32(phys, v);
    be32(phys + 4, v);
    // Unit 1 marks the two densities as per metre.
    phys[8] = 1;
    memcpy(out, src, at);
    unsigned char *p = out + at;
    be32(p, 9);
    memcpy(p + 4, "pHYs", 4);
    memcpy(p + 8, phys, 9);
    be32(p + 17, chunkCrc("pHYs", phys, 9));
    memcpy(p + 21, src + at, size - at);
  }
  *length = outLen;
  return out;
}

unsigned char *pngEncodePacked(const void *pixels, int width, int height, int channels, size_t *length) {
  return pngEncode(pixels, 0, width, height, channels, length);
}

unsigned char *pngEncodeStrided(const void *pixels, int stride, int width, int height, int channels, size_t *length) {
  return pngEncode(pixels, stride, width, height, channels, length);
}

unsigned char *pngEncodeChecked(int width, int height, int channels, const void *pixels, size_t *length) {
  if (length) *length = 0;
  if (channels < 1 || channels > 4 || width <= 0 || height <= 0 || !pixels) return nullptr;
  return pngEncode(pixels, 0, width, height, channels, length);
}

unsigned char *pngEncodeCheckedStride(int width, int height, int stride, int channels, const void *pixels,
                                      size_t *length) {
  if (length) *length = 0;
  if (channels < 1 || channels > 4 || width <= 0 || height <= 0 || !pixels) return nullptr;
  return pngEncode(pixels, stride, width, height, channels, length);  // 0 or less: packed rows
}

// Encodes first and then copies, so two full images are in memory until the plain one is freed.
// The caller frees the result.
unsigned char *pngEncodeWithDpi(int width, int height, int channels, const void *pixels, double dpi,
                                size_t *length) {
  size_t plainLen = 0;
  unsigned char *plain = pngEncodeChecked(width, height, channels, pixels, &plainLen);
  if (!plain) return nullptr;
  unsigned char *out = pngInsertPhys(plain, plainLen, dpi, length);
  free(plain);
  return out;
}

// Unlike pngWriteFile, this holds the whole encoded file in memory, since the pHYs chunk is
// inserted into finished bytes. Encoding comes before tmpOpen, so a refused picture creates no
// file.
int pngSaveWithDpi(const char *path, int width, int height, int channels, const void *pixels, double dpi) {
  if (!path) return 0;
  size_t len = 0;
  unsigned char *bytes = pngEncodeWithDpi(width, height, channels, pixels, dpi, &len);
  if (!bytes) return 0;
  TmpFile t;
  if (!tmpOpen(&t, path)) {
    free(bytes);
    return 0;
  }
  int ok = fwrite(bytes, 1, len, t.f) == len && fflush(t.f) == 0;
  free(bytes);
  return tmpFinish(&t, ok);
}
