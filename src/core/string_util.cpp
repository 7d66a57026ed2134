#include "core/string_util.h"

#include <string.h>

size_t strCopy(char *dst, const char *src, size_t size) {
  if (!dst || size == 0) return 0;
  if (!src) {
    dst[0] = 0;
    return 0;
  }
  size_t len = strlen(src);
  size_t n = len < size - 1 ? len : size - 1;
  memcpy(dst, src, n);
  dst[n] = 0;
  return len;
}

int utf8SeqLen(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  return 1;
}

static inline bool isCont(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

uint32_t utf8Decode(const char **cursor) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(*cursor);
  unsigned char lead = p[0];
  int len = utf8SeqLen(lead);
  if (len == 1) {
    *cursor += 1;
    return lead;
  }
  static const unsigned char leadMask[5] = {0, 0, 0x1F, 0x0F, 0x07};
  uint32_t cp = lead & leadMask[len];
  for (int i = 1; i < len; i++) {
    if (!isCont(p[i])) {  // also stops at the terminator
      *cursor += 1;
      return lead;
    }
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  *cursor += len;
  return cp;
}

const char *utf8Next(const char *pos) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(pos);
  if (*p == 0) return pos;
  if (*p < 0x80) return pos + 1;
  p++;
  while (isCont(*p)) p++;
  return reinterpret_cast<const char *>(p);
}

const char *utf8Prev(const char *start, const char *pos) {
  if (!start || !pos || pos <= start) return start;
  const char *p = pos - 1;
  while (p > start && isCont(static_cast<unsigned char>(*p))) p--;
  return p;
}

size_t utf8Count(const char *text) {
  if (!text) return 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  size_t count = 0;
  while (*p) {
    int len = utf8SeqLen(*p);
    count++;
    // Step over the sequence but never past the terminator.
    int i = 1;
    while (i < len && p[i]) i++;
    p += i;
  }
  return count;
}

int utf8Upper(const char *src, char *dst, int size) {
  if (!dst || size <= 0) return 0;
  if (!src) {
    dst[0] = 0;
    return 0;
  }
  const unsigned char *s = reinterpret_cast<const unsigned char *>(src);
  int w = 0;
  while (*s && w + 1 < size) {
    unsigned char c = *s;
    if (c >= 'a' && c <= 'z') {
      dst[w++] = static_cast<char>(c - 32);
      s++;
    } else if (c == 0xC3 && s[1]) {
      if (w + 2 >= size) break;  // never split the two-byte sequence
      unsigned char c2 = s[1];
      if (c2 >= 0xA0 && c2 <= 0xBE && c2 != 0xB7) c2 = static_cast<unsigned char>(c2 - 0x20);
      dst[w++] = static_cast<char>(0xC3);
      dst[w++] = static_cast<char>(c2);
      s += 2;
    } else {
      dst[w++] = static_cast<char>(c);
      s++;
    }
  }
  dst[w] = 0;
  return w;
}
