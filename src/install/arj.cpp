// Installer: ARJ archive reader. Headers are CRC-checked; methods 1 to 3 are the LZ77 + static Huffman
// coding of the published ARJ format (block symbol count, pre-code, character/length code and
// position code), method 4 is its fast coding with variable-length integers.
#include "install/arj.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "install/archive.h"
#include "core/string_util.h"
#include "core/hash.h"
#include "launcher/documents.h"
#include "launcher/files.h"

// Unpacks an ARJ archive from memory. arjExtractAll looks for the first header with a good CRC,
// then goes from header to header, decodes each file into its own heap buffer, compares the CRC
// and writes it out. One ArjDecoder serves all files, so arjDecoderStart has to run before each
// decode. The decoders take their bits from the 64-bit buffer that arj_fill loads. In the Huffman
// methods ptLen and ptTable first hold the pre-code and then, within the same block header, the
// position code, so the order of reading there is fixed.
enum {
  ARJ_SEARCH_SPAN = 8388608,          // offsets searched for the first header, and after each miss
  ARJ_BASIC_MAX = 2600,
  ARJ_BASIC_FILE_MIN = 30,
  ARJ_FILE_MAX = 268435456,
  ARJ_NAME_MAX = 600,                 // stored name bytes kept, NUL included
  ARJ_UTF8_MAX = 900,
  ARJ_THRESHOLD = 3,
  ARJ_CBIT = 9,
  ARJ_PBIT = 5,
  ARJ_TBIT = 5,
};

// ---- bit reader ---------------------------------------------------------------------------

static inline void arj_fill(ArjDecoder *d) {
  // Tops the buffer up to 57 to 64 bits. After the last byte it loads zeros while pos goes on
  // counting, so a cut body never reads outside the data and shows up later as a decoding error or
  // a wrong CRC.
  while (d->count <= 56) {
    unsigned char b = d->pos < d->size ? d->data[d->pos] : 0;
    d->pos++;
    d->bits = (d->bits << 8) | b;
    d->count += 8;
  }
}

static inline uint32_t arj_peek16(ArjDecoder *d) {
  if (d->count < 16) arj_fill(d);
  // Bits already used stay above the low 'count' bits, so the mask is needed to drop them. With 64
  // bits held, the shift is 48.
  return (uint32_t)(d->bits >> (d->count - 16)) & 0xFFFF;
}

static inline void arj_skip(ArjDecoder *d, int n) {
  if (d->count < n) arj_fill(d);
  d->count -= n;
}

// Setting blockLeft to 0 makes the first symbol read a block header, which rebuilds the code
// tables. Tables left from the previous file therefore need no clearing.
void arjDecoderStart(ArjDecoder *d, const unsigned char *data, size_t size) {
  d->data = data;
  d->size = size;
  d->pos = 0;
  d->bits = 0;
  d->count = 0;
  d->blockLeft = 0;
  d->error = 0;
  arj_fill(d);
}

uint32_t arjGetBits(ArjDecoder *d, int count) {
  // A count of 0 is a normal case: arj_decode_p asks for no bits after position symbol 1. The mask
  // below needs a count under 32.
  if (count <= 0) return 0;
  if (d->count < count) arj_fill(d);
  uint32_t v = (uint32_t)(d->bits >> (d->count - count)) & ((1u << count) - 1);
  d->count -= count;
  return v;
}

// ---- tables -------------------------------------------------------------------------------

// Canonical code table: codes of up to tableBits bits resolve directly, longer ones through the
// left/right trees hung below the table. 0 when a length exceeds 16 or the code space is not
// filled exactly.
int arjBuildTable(ArjDecoder *d, int symbols, const unsigned char *lengths, int tableBits, uint16_t *table,
                  size_t tableSize) {
  uint32_t count[17] = {0}, start[18], weight[17];
  // Refuses a table too small for the fill loops, which write up to 2^tableBits entries.
  if (tableSize < ((size_t)1 << tableBits)) return 0;
  for (int i = 0; i < symbols; i++) {
    if (lengths[i] > 16) return 0;
    count[lengths[i]]++;
  }
  start[1] = 0;
  // start[i] becomes the first code of length i, aligned to the top of 16 bits. Lengths 1, 2, 2
  // give start[1] = 0 and start[2] = 0x8000, and the sum then reaches 0x10000, which is a full
  // code space.
  for (int i = 1; i <= 16; i++) start[i + 1] = start[i] + (count[i] << (16 - i));
  if (start[17] != 0x10000) return 0;
  int jut = 16 - tableBits;
  for (int i = 1; i <= tableBits; i++) {
    // Codes that fit the table change from 16-bit units to table entries. With tableBits 8, a code
    // of length 3 fills 1 << 5 = 32 neighbouring entries, one for each value of the bits behind
    // it.
    start[i] >>= jut;
    weight[i] = 1u << (tableBits - i);
  }
  // Longer codes stay in 16-bit units, because their low bits still have to steer the walk through
  // the trees.
  for (int i = tableBits + 1; i <= 16; i++) weight[i] = 1u << (16 - i);
  // Entries from here up belong to codes longer than the table. They are zeroed because the loop
  // below takes 0 as "no node yet". Without longer codes this is 1 << tableBits and nothing is
  // cleared.
  uint32_t fillFrom = start[tableBits + 1] >> jut;
  for (uint32_t i = fillFrom; i < (1u << tableBits); i++) table[i] = 0;
  // Tree nodes are numbered from 'symbols' up, so a value below 'symbols' is a finished symbol.
  // arj_walk tells the two apart in this way and must be given the same count.
  uint32_t avail = (uint32_t)symbols;
  uint32_t mask = 1u << (15 - tableBits);
  for (int ch = 0; ch < symbols; ch++) {
    int len = lengths[ch];
    if (!len) continue;
    uint32_t next = start[len] + weight[len];
    if (len <= tableBits) {
      for (uint32_t i = start[len]; i < next; i++) table[i] = (uint16_t)ch;
    } else {
      uint32_t k = start[len];
      uint16_t *p = &table[k >> jut];
      // One level for each bit beyond the table: a code of 10 bits under an 8-bit table goes down
      // two levels, creating nodes where needed, and its symbol lands in the last child slot.
      for (int i = len - tableBits; i; i--) {
        if (*p == 0) {
          // left and right have 2 * ARJ_NC = 1020 slots, so a node number may not reach that.
          if (avail >= 2 * ARJ_NC) return 0;
          d->left[avail] = d->right[avail] = 0;
          *p = (uint16_t)avail++;
        }
        p = (k & mask) ? &d->right[*p] : &d->left[*p];
        k <<= 1;
      }
      *p = (uint16_t)ch;
    }
    start[len] = next;
  }
  return 1;
}

// Pre-code or position code lengths: a count of 'bitCount' bits, then 3-bit lengths (7 and
// above in unary), with a 2-bit zero run after the length at 'special'.
void arjReadCodeLengths(ArjDecoder *d, int symbols, int bitCount, int special) {
  int n = (int)arjGetBits(d, bitCount);
  // A count of 0 means that a single symbol makes up the whole code. It takes no bits: its length
  // is 0 and each table entry names it.
  if (n == 0) {
    int c = (int)arjGetBits(d, bitCount);
    if (c >= symbols) {
      d->error = 1;
      return;
    }
    for (int i = 0; i < symbols; i++) d->ptLen[i] = 0;
    for (int i = 0; i < (1 << ARJ_PTABLE_BITS); i++) d->ptTable[i] = (uint16_t)c;
    return;
  }
  if (n > symbols) {
    d->error = 1;
    return;
  }
  int i = 0;
  while (i < n) {
    uint32_t peek = arj_peek16(d);
    int c = (int)(peek >> 13);
    if (c == 7) {
      // The top three bits were all ones, so the ones that follow each add 1. The bits 1110 give 7
      // and use 4 bits, 11110 gives 8 and uses 5, which is c - 3. If all 16 bits are ones, c
      // reaches 20 and is refused below.
      uint32_t mask = 1u << 12;
      while (mask & peek) {
        mask >>= 1;
        c++;
      }
    }
    arj_skip(d, c < 7 ? 3 : c - 3);
    if (c > 16) {
      d->error = 1;
      return;
    }
    d->ptLen[i++] = (unsigned char)c;
    // 'i' has already moved on, so with special = 3 the run follows the third length. The position
    // code passes -1, which never matches.
    if (i == special) {
      int z = (int)arjGetBits(d, 2);
      while (z-- > 0 && i < symbols) d->ptLen[i++] = 0;
    }
  }
  while (i < symbols) d->ptLen[i++] = 0;
  if (!arjBuildTable(d, symbols, d->ptLen, ARJ_PTABLE_BITS, d->ptTable, 1 << ARJ_PTABLE_BITS)) d->error = 1;
}

// Walks the tree below a table entry: 'mask' is the first bit after the table's bits.
static inline int arj_walk(ArjDecoder *d, int j, int symbols, uint32_t peek, uint32_t mask) {
  while (j >= symbols) {
    // All 16 peeked bits are used and no symbol was reached, so no valid code starts here.
    if (!mask) return -1;
    j = (peek & mask) ? d->right[j] : d->left[j];
    mask >>= 1;
  }
  return j;
}

static void arj_read_c_len(ArjDecoder *d) {
  int n = (int)arjGetBits(d, ARJ_CBIT);
  if (n == 0) {
    int c = (int)arjGetBits(d, ARJ_CBIT);
    if (c >= ARJ_NC) {
      d->error = 1;
      return;
    }
    memset(d->cLen, 0, sizeof d->cLen);
    for (int i = 0; i < (1 << ARJ_CTABLE_BITS); i++) d->cTable[i] = (uint16_t)c;
    return;
  }
  if (n > ARJ_NC) {
    d->error = 1;
    return;
  }
  int i = 0;
  while (i < n) {
    uint32_t peek = arj_peek16(d);
    // The pre-code lies in ptTable at this point. The position code overwrites it, so this has to
    // run before that second arjReadCodeLengths.
    int c = arj_walk(d, d->ptTable[peek >> 8], ARJ_NT, peek, 1u << 7);
    if (c < 0 || d->ptLen[c] == 0) {
      d->error = 1;
      return;
    }
    arj_skip(d, d->ptLen[c]);
    if (c <= 2) {
      // Symbols 0 to 2 stand for runs of unused codes: one, 3 to 18, or 20 to 531. The loop stops
      // at ARJ_NC, so a run that is too long can't write past cLen.
      int z = c == 0 ? 1 : c == 1 ? (int)arjGetBits(d, 4) + 3 : (int)arjGetBits(d, ARJ_CBIT) + 20;
      while (z-- > 0 && i < ARJ_NC) d->cLen[i++] = 0;
    } else {
      // Symbols 3 to 18 stand for code lengths 1 to 16.
      d->cLen[i++] = (unsigned char)(c - 2);
    }
  }
  while (i < ARJ_NC) d->cLen[i++] = 0;
  if (!arjBuildTable(d, ARJ_NC, d->cLen, ARJ_CTABLE_BITS, d->cTable, 1 << ARJ_CTABLE_BITS)) d->error = 1;
}

// One character/length symbol; -1 on error.
static inline int arj_decode_c(ArjDecoder *d) {
  // A new block starts with its symbol count, the pre-code, the character/length code and the
  // position code, in this order.
  if (d->blockLeft == 0) {
    d->blockLeft = arjGetBits(d, 16);
    if (d->blockLeft == 0) d->blockLeft = 0x10000;  // a 16-bit count that wrapped
    arjReadCodeLengths(d, ARJ_NT, ARJ_TBIT, 3);
    if (!d->error) arj_read_c_len(d);
    if (!d->error) arjReadCodeLengths(d, ARJ_NP, ARJ_PBIT, -1);
    if (d->error) return -1;
  }
  d->blockLeft--;
  uint32_t peek = arj_peek16(d);
  int j = arj_walk(d, d->cTable[peek >> 4], ARJ_NC, peek, 1u << 3);
  if (j < 0) return -1;
  arj_skip(d, d->cLen[j]);  // a single-code block has length 0
  return j;
}

static inline int arj_decode_p(ArjDecoder *d) {
  uint32_t peek = arj_peek16(d);
  int j = arj_walk(d, d->ptTable[peek >> 8], ARJ_NP, peek, 1u << 7);
  if (j < 0) return -1;
  arj_skip(d, d->ptLen[j]);
  // Symbol 0 is position 0. A larger j gives 2^(j-1) plus j-1 further bits, so symbol 5 covers 16
  // to 31 and symbol 16 reaches 65535.
  if (j) {
    j--;
    j = (1 << j) + (int)arjGetBits(d, j);
  }
  return j;
}

static inline void arj_copy(unsigned char *out, size_t at, size_t dist, size_t len) {
  unsigned char *dst = out + at;
  const unsigned char *src = dst - dist;
  if (dist >= len) {
    memcpy(dst, src, len);
  } else {
    // A source that overlaps the target must be copied byte by byte in rising order, as a distance
    // of 1 with length 5 repeats the last byte five times. memcpy isn't defined for overlap.
    for (size_t i = 0; i < len; i++) dst[i] = src[i];
  }
}

int arjDecodeHuffman(ArjDecoder *d, unsigned char *out, size_t outSize) {
  size_t at = 0;
  while (at < outSize) {
    int c = arj_decode_c(d);
    if (c < 0 || d->error) return 0;
    if (c < 256) {
      out[at++] = (unsigned char)c;
      continue;
    }
    // Symbol 256 means 3 bytes and symbol 509 means 256.
    size_t len = (size_t)(c - (256 - ARJ_THRESHOLD));
    int p = arj_decode_p(d);
    if (p < 0) return 0;
    size_t dist = (size_t)p + 1;
    // A match may not begin before the output or run past its end. 'at' never exceeds outSize, so
    // the subtraction can't wrap.
    if (dist > at || len > outSize - at) return 0;
    arj_copy(out, at, dist, len);
    at += len;
  }
  return !d->error;
}

// Sum of 2^(s+i) over the leading 1 bits (at most t - s, ended by a used-up 0 bit), plus the
// value of the s + (number of 1 bits) bits that follow.
uint32_t arjDecodeVarLen(ArjDecoder *d, int startBits, int stopBits) {
  uint32_t c = 0, pwr = 1u << startBits;
  int width = startBits;
  // For limits 0 and 7, the bits 1, 1, 0 add 1 + 2 and leave a width of 2; if 01 follows, the
  // result is 4. No ending 0 bit is read once the width reaches stopBits.
  while (width < stopBits) {
    if (!arjGetBits(d, 1)) break;
    c += pwr;
    pwr <<= 1;
    width++;
  }
  return c + arjGetBits(d, width);
}

int arjDecodeFast(ArjDecoder *d, unsigned char *out, size_t outSize) {
  size_t at = 0;
  while (at < outSize) {
    uint32_t l = arjDecodeVarLen(d, 0, 7);
    if (l == 0) {
      out[at++] = (unsigned char)arjGetBits(d, 8);
      continue;
    }
    // The value 1 is the shortest match, 3 bytes, since 0 marks a literal byte.
    size_t len = (size_t)l + ARJ_THRESHOLD - 1;
    size_t dist = (size_t)arjDecodeVarLen(d, 9, 13) + 1;
    if (dist > at || len > outSize - at) return 0;
    arj_copy(out, at, dist, len);
    at += len;
  }
  // Each pass adds at least one byte, so the loop ends even when the data has run out. Such output
  // is left for the CRC check in arjExtractAll.
  return 1;
}

// ---- archive ------------------------------------------------------------------------------

size_t arjFindHeader(const unsigned char *data, size_t size, size_t pos, const unsigned char **basic,
                     size_t *basicSize) {
  if (pos > size || size - pos < 4) return 0;
  const unsigned char *p = data + pos;
  if (p[0] != 0x60 || p[1] != 0xEA) return 0;
  size_t n = archiveLe16(p + 2);
  // A size of 0 is the end mark of the archive and counts as no header here, so arjExtractAll
  // tests for it before calling.
  if (n == 0 || n > ARJ_BASIC_MAX) return 0;
  if (size - pos - 4 < n + 4) return 0;
  if (crc32Compute(p + 4, n) != archiveLe32(p + 4 + n)) return 0;
  // These are set before the extended headers are walked, so they mean something only when the
  // result is not 0.
  if (basic) *basic = p + 4;
  if (basicSize) *basicSize = n;
  size_t at = pos + 8 + n;
  for (;;) {
    if (size - at < 2) return 0;
    size_t ext = archiveLe16(data + at);
    at += 2;
    if (ext == 0) break;
    // An extended header is its size, that many bytes and a 4-byte CRC. The check keeps 'at'
    // within the data, on which the subtraction at the top of the loop relies.
    if (size - at < ext + 4) return 0;
    at += ext + 4;
  }
  return at;
}


// Offset of the next 0x60 0xEA in [from, to), or 'to'.
static size_t arj_seek_id(const unsigned char *data, size_t from, size_t to) {
  for (size_t i = from; i < to; i++) {
    const unsigned char *hit = (const unsigned char *)memchr(data + i, 0x60, to - i);
    if (!hit) return to;
    i = (size_t)(hit - data);
    // Reads one byte past the hit, which may be data[to], so callers must keep 'to' below the data
    // size.
    if (data[i + 1] == 0xEA) return i;
  }
  return to;
}

int arjExtractAll(const unsigned char *data, size_t size, const char *destFolder, char *err, size_t errSize) {
  if (err && errSize) err[0] = 0;
  if (!data || size < 2) {
    snprintf(err, errSize, "no ARJ archive was found");
    return 0;
  }
  // Candidate offsets with 0x60 0xEA; the first header with a good CRC is the main header.
  size_t at = 0;
  size_t span = ARJ_SEARCH_SPAN;
  size_t end = (size < span ? size : span) - 1;
  size_t cand = arj_seek_id(data, 0, end);
  for (;;) {
    if (cand >= end) {
      snprintf(err, errSize, "no ARJ archive was found");
      return 0;
    }
    at = arjFindHeader(data, size, cand, NULL, NULL);
    if (at) break;
    size_t from = cand + 1;
    // Each failed candidate opens a full new span behind it, cut at size - 1 so that the second id
    // byte can be read.
    size_t to = size - 1 - from < span - 1 ? size - 1 : from + span - 1;
    end = to;
    cand = arj_seek_id(data, from, to);
  }
  ArjDecoder *dec = (ArjDecoder *)calloc(1, sizeof(ArjDecoder));
  if (!dec) {
    snprintf(err, errSize, "out of memory");
    return 0;
  }
  int files = 0, ok = 0;
  for (;;) {
    // Success is set only at this end mark and only after at least one file. Data that stops
    // without the mark fails, although files written before that stay on disk.
    if (size - at >= 4 && data[at] == 0x60 && data[at + 1] == 0xEA && archiveLe16(data + at + 2) == 0) {
      if (files)
        ok = 1;
      else
        snprintf(err, errSize, "the ARJ archive holds no files");
      break;
    }
    const unsigned char *h = NULL;
    size_t hs = 0;
    size_t next = arjFindHeader(data, size, at, &h, &hs);
    // Thirty bytes cover the fixed fields read below, and h[0], the offset of the name, has to lie
    // inside the header.
    if (!next || hs < ARJ_BASIC_FILE_MIN || h[0] >= hs) {
      snprintf(err, errSize, "a file header is damaged");
      break;
    }
    uint32_t flags = h[4], method = h[5], type = h[6];
    uint32_t packed = archiveLe32(h + 12), unpacked = archiveLe32(h + 16), crc = archiveLe32(h + 20);
    // Bounding the packed size by what is left keeps next + packed inside the data for the
    // following round.
    if (packed > size - next || unpacked > ARJ_FILE_MAX) {
      snprintf(err, errSize, "a file header is damaged");
      break;
    }
    const unsigned char *name = h + h[0];
    size_t nameLen = 0, nameRoom = hs - h[0];
    while (nameLen < nameRoom && name[nameLen]) nameLen++;
    if (nameLen > ARJ_NAME_MAX - 1) nameLen = ARJ_NAME_MAX - 1;
    char stored[ARJ_UTF8_MAX], path[ARJ_UTF8_MAX];
    archiveOemToUtf8(name, nameLen, stored, sizeof stored);
    archivePathNormalize(stored, path, sizeof path);
    if (flags & 0x01) {
      char cut[151];
      snprintf(err, errSize, "%s is protected by a password", strCut(cut, path, sizeof cut));
      break;
    }
    const unsigned char *body = data + next;
    // Moved past the body already here, so that each 'continue' below goes on with the next
    // header.
    at = next + packed;
    if (type == 3) {
      // A folder with an unsafe path is passed over, while a file with one ends the extraction.
      if (!archivePathUnsafe(path)) archiveMakeFolder(destFolder, path);
      continue;
    }
    if (type > 1) continue;
    if (archivePathUnsafe(path)) {
      char cut[151];
      snprintf(err, errSize, "unsafe member %s", strCut(cut, stored, sizeof cut));
      break;
    }
    // malloc(0) may return NULL, which would look like a lack of memory for an empty file.
    unsigned char *out = (unsigned char *)malloc(unpacked ? unpacked : 1);
    if (!out) {
      snprintf(err, errSize, "out of memory");
      break;
    }
    // Stays 0 for methods above 4, which then end in the "could not be unpacked" message.
    int good = 0;
    if (method == 0) {
      good = packed == unpacked;
      if (good) memcpy(out, body, unpacked);
    } else if (method <= 3) {
      arjDecoderStart(dec, body, packed);
      good = arjDecodeHuffman(dec, out, unpacked);
    } else if (method == 4) {
      arjDecoderStart(dec, body, packed);
      good = arjDecodeFast(dec, out, unpacked);
    }
    if (good) good = crc32Compute(out, unpacked) == crc;
    if (!good) {
      free(out);
      char cut[151];
      snprintf(err, errSize, "%s could not be unpacked (method %u)", strCut(cut, path, sizeof cut), method);
      break;
    }
    int written = fileWriteMember(destFolder, path, out, unpacked);
    free(out);
    if (!written) {
      char cut[151];
      snprintf(err, errSize, "%s could not be written", strCut(cut, path, sizeof cut));
      break;
    }
    files++;
  }
  free(dec);
  return ok;
}
