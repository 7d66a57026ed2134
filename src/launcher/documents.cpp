// Launcher core: documents of installed games: code page tables and the cp1252 guess.
#include "launcher/documents.h"

#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "core/string_util.h"

// Bytes 0x80..0xFF of the single-byte code pages, as the IBM and Microsoft code page charts
// publish them; the five bytes that Windows-1252 leaves undefined map to U+FFFD.
static const CodePageTable documents_cp437 = {"437", 437, {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
}};
// Each `high` array is indexed by the byte minus 0x80, so row r of eight starts at byte 0x80 + 8 *
// r and the order of the entries carries the meaning. Inserting or dropping one value would shift
// the code points of the bytes after it.
static const CodePageTable documents_cp850 = {"850", 850, {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,
}};
static const CodePageTable documents_cp865 = {"865", 865, {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00A4,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
}};
// From 0xA0 up the code point equals the byte. The undefined bytes hold U+FFFD and not 0, so
// documentToUtf8 writes a replacement character for them and not a blank.
static const CodePageTable documents_cp1252 = {"1252", 1252, {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
    0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
    0x00A0, 0x00A1, 0x00A2, 0x00A3, 0x00A4, 0x00A5, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x00AA, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x00AF,
    0x00B0, 0x00B1, 0x00B2, 0x00B3, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x00B9, 0x00BA, 0x00BB, 0x00BC, 0x00BD, 0x00BE, 0x00BF,
    0x00C0, 0x00C1, 0x00C2, 0x00C3, 0x00C4, 0x00C5, 0x00C6, 0x00C7,
    0x00C8, 0x00C9, 0x00CA, 0x00CB, 0x00CC, 0x00CD, 0x00CE, 0x00CF,
    0x00D0, 0x00D1, 0x00D2, 0x00D3, 0x00D4, 0x00D5, 0x00D6, 0x00D7,
    0x00D8, 0x00D9, 0x00DA, 0x00DB, 0x00DC, 0x00DD, 0x00DE, 0x00DF,
    0x00E0, 0x00E1, 0x00E2, 0x00E3, 0x00E4, 0x00E5, 0x00E6, 0x00E7,
    0x00E8, 0x00E9, 0x00EA, 0x00EB, 0x00EC, 0x00ED, 0x00EE, 0x00EF,
    0x00F0, 0x00F1, 0x00F2, 0x00F3, 0x00F4, 0x00F5, 0x00F6, 0x00F7,
    0x00F8, 0x00F9, 0x00FA, 0x00FB, 0x00FC, 0x00FD, 0x00FE, 0x00FF,
}};

static int documents_lower(int c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; }

static int documents_ieq(const char *a, const char *b) {
  for (; *a && *b; a++, b++)
    if (documents_lower((unsigned char)*a) != documents_lower((unsigned char)*b)) return 0;
  return *a == *b;
}

// Only `s` is folded, so the prefix must be given in lower case. A shorter text fails on its own
// NUL, before anything past it is read.
static int documents_prefix(const char *s, const char *prefix) {
  for (; *prefix; s++, prefix++)
    if (documents_lower((unsigned char)*s) != *prefix) return 0;
  return 1;
}

const CodePageTable *textCodePageFind(const char *name) {
  if (!name || !name[0]) return &documents_cp437;
  const char *rest = name;
  // At most one prefix is dropped: "IBM850" and "cp850" both leave "850", while "windows-1252"
  // stays whole, matches no table and ends in the warning with cp437.
  if (documents_prefix(rest, "ibm")) rest += 3;
  else if (documents_prefix(rest, "cp")) rest += 2;
  static const CodePageTable *const all[] = {&documents_cp437, &documents_cp850, &documents_cp865,
                                             &documents_cp1252};
  for (const CodePageTable *t : all)
    if (documents_ieq(rest, t->name)) return t;
  KVT_LOG(LOG_WARN, "src/documents", "documents: the encoding %s is not known and cp437 is used", name);
  return &documents_cp437;
}

// A Latin letter U+00C0..U+00FF other than the multiplication and division signs.
static int documents_latin_letter(uint32_t cp) { return cp >= 0xC0 && cp <= 0xFF && cp != 0xD7 && cp != 0xF7; }

// Looks for bytes that are letters in cp1252 but not in cp437 and gives up at the first sign of
// DOS text. Null means no opinion, which also covers empty input, pure ASCII and input over 262144
// bytes; the caller then keeps its own table.
const CodePageTable *textCodePageGuess(const unsigned char *bytes, size_t length) {
  if (!bytes || length == 0 || length > 262144) return NULL;
  int votes = 0;
  for (size_t i = 0; i < length; i++) {
    unsigned char b = bytes[i];
    if (b < 0x80) continue;
    if (b <= 0x9F) return NULL;  // C1 range: DOS text, not Windows-1252
    // In cp437 the whole range 0xB0..0xDF is line and block characters, so a pair suggests a drawn
    // frame. A lone one goes on to the vote, since an accented cp1252 capital between ASCII
    // letters looks the same.
    if (b >= 0xB0 && b <= 0xDF && i + 1 < length && bytes[i + 1] >= 0xB0 && bytes[i + 1] <= 0xDF)
      return NULL;  // two box-drawing characters in a row
    // Byte 0xF6 is U+00F6 in cp1252 and the division sign in cp437, so it votes. Byte 0xE1 is
    // U+00E1 in one and U+00DF in the other, letters both, so it proves nothing and gives no vote.
    if (documents_latin_letter(documents_cp1252.high[b - 0x80]) &&
        !documents_latin_letter(documents_cp437.high[b - 0x80]))
      votes++;
  }
  return votes ? &documents_cp1252 : NULL;
}

// Walks one sequence at a time: the lead byte gives the length and the smallest code point allowed
// for it, and the continuation bytes add six bits each. Empty input is valid, also as a null
// pointer.
int utf8Valid(const unsigned char *s, size_t n) {
  if (!s) return n == 0;
  size_t i = 0;
  while (i < n) {
    unsigned char c = s[i];
    if (c < 0x80) {
      i++;
      continue;
    }
    size_t len;
    uint32_t cp, min;
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F, min = 0x80;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F, min = 0x800;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07, min = 0x10000;
    else return 0;  // stray continuation bytes, C0/C1 overlong leads, 0xF5..0xFF
    // Refuses a sequence cut off at the end before the loop below could read past n.
    if (n - i < len) return 0;
    for (size_t k = 1; k < len; k++) {
      if ((s[i + k] & 0xC0) != 0x80) return 0;
      cp = (cp << 6) | (s[i + k] & 0x3F);
    }
    // The lead byte alone cannot rule these out: E0 80 80 decodes to 0, below its minimum of
    // 0x800, ED A0 80 to the surrogate 0xD800, and F4 90 80 80 to 0x110000.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    i += len;
  }
  return 1;
}

int documentIsBinary(const unsigned char *bytes, size_t length) {
  if (!bytes) return 0;
  size_t look = length < 4096 ? length : 4096, controls = 0;
  for (size_t i = 0; i < look; i++) {
    unsigned char c = bytes[i];
    // A single NUL decides at any length. UTF-16 text with ASCII letters ends here too, and
    // documentKindName then tells it by its byte-order mark if it has one.
    if (c == 0) return 1;
    if (c < 0x20 && c != '\t' && c != '\n' && c != '\f' && c != '\r') controls++;
  }
  // Multiplying by 50 tests the share without a division: in a full window of 4096 bytes 81
  // controls still count as text (4050) and 82 do not (4100). Up to 64 bytes the share is ignored,
  // as one stray control could tip it.
  return length > 64 && controls * 50 > look;
}

const char *documentKindName(const unsigned char *b, size_t n) {
  // Inputs of up to three bytes are settled here, so the tests below may read four bytes
  // unchecked; only the five-byte RTF mark needs its own length test.
  if (!b || n <= 3) return (b && n >= 2 && b[0] == 0x4D && b[1] == 0x5A) ? "EXE" : "binary";
  if (!memcmp(b, "%PDF", 4)) return "PDF";
  if (b[0] == 0xD0 && b[1] == 0xCF && b[2] == 0x11 && b[3] == 0xE0) return "Word";
  if (n >= 5 && !memcmp(b, "{\\rtf", 5)) return "RTF";
  if (b[0] == 'P' && b[1] == 'K' && b[2] == 3 && b[3] == 4) return "ZIP";
  if (b[0] == 0x4D && b[1] == 0x5A) return "EXE";
  if (b[0] == 0x7F && !memcmp(b + 1, "ELF", 3)) return "binary";
  if ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF)) return "UTF-16";
  return "binary";
}

char *documentToUtf8(const unsigned char *bytes, size_t length, const CodePageTable *table, size_t *outLength) {
  if (!bytes && length) return NULL;
  if (length > (SIZE_MAX - 1) / 4) return NULL;
  // Four output bytes per input byte cover the largest growth, a tab that becomes four blanks; a
  // 16-bit table entry needs at most three bytes in UTF-8. The extra byte is for the NUL, and the
  // loop relies on this size without checking.
  char *out = (char *)malloc(length * 4 + 1);
  if (!out) return NULL;
  if (!table) table = &documents_cp437;
  size_t i = 0;
  bool utf8 = utf8Valid(bytes, length) != 0;
  if (utf8BomLength((const char *)bytes, length)) {
    utf8 = true;
    i = 3;
  }
  size_t o = 0, col = 0;
  for (; i < length; i++) {
    unsigned char c = bytes[i];
    if (c == '\t') {
      // At column 5 this gives 4 - 1 = 3 blanks and reaches column 8; at column 8 it gives a full
      // 4, so a tab never vanishes.
      size_t blanks = 4 - col % 4;
      memset(out + o, ' ', blanks);
      o += blanks;
      col += blanks;
    } else if (c == '\n' || c == '\f') {
      out[o++] = '\n';
      col = 0;
    } else if (c == '\r') {
      out[o++] = '\n';
      col = 0;
      // Consumes the LF of a CR LF pair, which would otherwise give a second, empty line.
      if (i + 1 < length && bytes[i + 1] == '\n') i++;
    } else if (c < 0x20) {
      // other control bytes are dropped
    } else if (utf8 || c < 0x80) {
      out[o++] = (char)c;
      // Continuation bytes do not advance the column, so tab stops count code points and not
      // bytes.
      if ((c & 0xC0) != 0x80) col++;
    } else {
      uint32_t cp = table->high[c - 0x80];
      if (!cp) cp = ' ';
      o += (size_t)utf8Encode(cp, out + o);
      col++;
    }
  }
  out[o] = 0;
  if (outLength) *outLength = o;
  return out;
}

// Frees whatever the pointers hold, so a view must be zeroed before its first use. The memset
// leaves null pointers and DOCUMENT_NONE, so a repeated close does no harm.
static void documents_reset(DocumentView *v) {
  free(v->text);
  free(v->lineStarts);
  free(v->lineLengths);
  memset(v, 0, sizeof *v);
}

void documentClose(DocumentView *view) {
  if (view) documents_reset(view);
}

static void documents_copy(char *dst, size_t size, const char *src) {
  size_t n = src ? strlen(src) : 0;
  // Cuts to size - 1 bytes plus the NUL, so size must be at least 1. A null source gives an empty
  // string.
  if (n >= size) n = size - 1;
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
}

#define DOCUMENTS_LOG_SOURCE "src/documents"

// Steps of a load after the reset; the caller sets the flags common to every outcome.
static void documents_load(DocumentView *v, const char *folder, const DocumentEntry *e) {
  // The path comes from the entry's own name: a name the view would cut is never opened.
  const char *name = e->name ? e->name : "";
  int n = snprintf(v->fullPath, sizeof v->fullPath, "%s/%s", folder ? folder : "", name);
  // snprintf returns the length it wanted, so a result of sizeof or more marks a cut path. The
  // path is then cleared, so no shortened one stays in the view.
  if (!name[0] || strlen(name) >= sizeof v->name || n < 0 || (size_t)n >= sizeof v->fullPath) {
    KVT_LOG(LOG_WARN, DOCUMENTS_LOG_SOURCE, "documents: the name of a document of game %d does not fit and is not opened",
            v->gameId);
    v->fullPath[0] = 0;
    v->state = DOCUMENT_FAILED;
    return;
  }
  FILE *f = fopen(v->fullPath, "rb");
  if (!f) {
    KVT_LOG(LOG_WARN, DOCUMENTS_LOG_SOURCE, "documents: cannot open %s", v->fullPath);
    v->state = DOCUMENT_FAILED;
    return;
  }
  if (_fseeki64(f, 0, SEEK_END) != 0) {
    KVT_LOG(LOG_WARN, DOCUMENTS_LOG_SOURCE, "documents: cannot size %s", v->fullPath);
    fclose(f);
    v->state = DOCUMENT_FAILED;
    return;
  }
  long long size = _ftelli64(f);
  if (size < 0 || _fseeki64(f, 0, SEEK_SET) != 0) {
    fclose(f);
    v->state = DOCUMENT_FAILED;
    return;
  }
  // Exactly 524288 bytes still load. Here and after a full read, the view's size changes from the
  // entry's figure to the real one.
  if (size > DOCUMENT_MAX_BYTES) {
    fclose(f);
    v->size = (uint64_t)size;
    v->state = DOCUMENT_TOO_BIG;
    KVT_LOG(LOG_INFO, DOCUMENTS_LOG_SOURCE, "documents: %s is %lld bytes and is not shown", v->fullPath, size);
    return;
  }
  // An empty file leaves `bytes` null and ends as DOCUMENT_FAILED, like a failed allocation or a
  // short read.
  unsigned char *bytes = size > 0 ? (unsigned char *)malloc((size_t)size) : NULL;
  if (!bytes || fread(bytes, 1, (size_t)size, f) != (size_t)size) {
    free(bytes);
    fclose(f);
    v->state = DOCUMENT_FAILED;
    return;
  }
  fclose(f);
  v->size = (uint64_t)size;
  size_t len = (size_t)size;
  // Must come before the UTF-8 test: NUL and other control bytes are valid UTF-8, so a binary file
  // could pass that one.
  if (documentIsBinary(bytes, len)) {
    documents_copy(v->kindName, sizeof v->kindName, documentKindName(bytes, len));
    v->state = DOCUMENT_OUTSIDE;
    documents_copy(v->encoding, sizeof v->encoding, (e->encoding && e->encoding[0]) ? e->encoding : "binary");
    KVT_LOG(LOG_INFO, DOCUMENTS_LOG_SOURCE, "documents: %s is a %s file and is opened outside", v->name, v->kindName);
    free(bytes);
    return;
  }
  // A null table stands for UTF-8 in the rest of the function. ASCII is valid UTF-8, so such a
  // document is labelled utf-8 whatever code page the entry names.
  const CodePageTable *table = NULL;
  if (!utf8Valid(bytes, len)) {
    table = textCodePageFind((e->encoding && e->encoding[0]) ? e->encoding : "437");
    // Documents over 262144 bytes get no guess and keep the entry's code page.
    const CodePageTable *guess = textCodePageGuess(bytes, len);
    if (guess && guess != table) {
      KVT_LOG(LOG_WARN, DOCUMENTS_LOG_SOURCE, "documents: %s: the bytes are cp%s, not the %s of the entry, and cp%s is used",
              v->name, "1252", table->name, "1252");
      table = guess;
    }
  }
  size_t outLen = 0;
  char *text = documentToUtf8(bytes, len, table, &outLen);
  free(bytes);
  if (!text) {
    v->state = DOCUMENT_FAILED;
    return;
  }
  // The view owns the text from here on, and documents_reset frees it.
  v->text = text;
  v->textLength = outLen;
  v->state = DOCUMENT_TEXT;
  if (table) snprintf(v->encoding, sizeof v->encoding, "cp%s", table->name);
  else documents_copy(v->encoding, sizeof v->encoding, "utf-8");
  KVT_LOG(LOG_INFO, DOCUMENTS_LOG_SOURCE, "documents: %s: %lld bytes, %s", v->name, size, v->encoding);
}

void documentLoad(DocumentView *v, int gameId, const char *gameFolder, const DocumentEntry *e) {
  if (!v) return;
  // Clears the view before the entry is read, so the entry's strings must not point into this same
  // view.
  documents_reset(v);
  if (e) {
    v->gameId = gameId;
    v->required = e->required;
    v->size = e->size;
    documents_copy(v->name, sizeof v->name, e->name);
    documents_copy(v->label, sizeof v->label, e->label);
    documents_copy(v->version, sizeof v->version, e->version);
    documents_copy(v->encoding, sizeof v->encoding, e->encoding);
    documents_copy(v->language, sizeof v->language, e->language);
    documents_load(v, gameFolder, e);
  } else {
    v->state = DOCUMENT_FAILED;
  }
  // Set after success and failure alike, so a failed load also counts as a change.
  v->active = 1;
  v->changed = 1;
  v->scroll = 0;
}
