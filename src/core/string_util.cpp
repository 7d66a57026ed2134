// Bounded string copies and formats, UTF-8 stepping, decoding and upper-casing, and the clipboard.
#include "core/string_util.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "core/platform_win32.h"

// Copies and formats text into fixed buffers, walks and converts UTF-8, and keeps the clipboard
// text. The bounded copy and the cutting format hand their byte cuts to utf8WholeLength, which
// takes sequence lengths from utf8SeqLen, as decoding and counting do. The clipboard functions
// share one heap copy of the last text and one window pointer: clipCopy fills the copy and passes
// it to the window, while clipPaste asks the window first and falls back to the copy. The window
// has to be forgotten before it is destroyed, because the pointer is tested for null and nothing
// else.
size_t strCopy(char *dst, const char *src, size_t size) {
  if (!dst || size == 0) return 0;
  if (!src) {
    dst[0] = 0;
    return 0;
  }
  size_t len = strlen(src);
  size_t n = len < size - 1 ? len : utf8WholeLength(src, size - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
  return len;
}

const char *strCut(char *dst, const char *src, size_t size) {
  strCopy(dst, src, size);
  return dst ? dst : "";
}

int strFormat(char *out, size_t size, const char *format, ...) {
  va_list args;
  va_start(args, format);
  int ok = strFormatV(out, size, format, args);
  va_end(args);
  return ok;
}

int strFormatV(char *out, size_t size, const char *format, va_list args) {
  if (!out || size == 0) return 0;
  int n = vsnprintf(out, size, format, args);
  // vsnprintf returns the length the whole text needs without its terminator, so n equal to size
  // is already a cut: 8 characters do not fit into 8 bytes.
  if (n < 0 || (size_t)n >= size) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

int strFormatCut(char *out, size_t size, const char *format, ...) {
  if (!out || size == 0) return 0;
  va_list args;
  va_start(args, format);
  int n = vsnprintf(out, size, format, args);
  va_end(args);
  if (n < 0) {
    out[0] = 0;
    return 0;
  }
  // The buffer now holds size - 1 bytes cut at any place; ending it after the last whole character
  // drops a partial sequence.
  if ((size_t)n >= size) out[utf8WholeLength(out, size - 1)] = 0;
  return n;
}

size_t utf8Boundary(const char *text, size_t n) {
  while (n > 0 && ((unsigned char)text[n] & 0xC0) == 0x80) n--;
  return n;
}

size_t utf8WholeLength(const char *text, size_t length) {
  if (!text || length == 0) return 0;
  // Walks back over at most three continuation bytes to the last lead byte, then compares the
  // length that byte announces with what is there. For the bytes 61 E2 82 with length 3, lead is 1
  // and 1 + 3 exceeds 3, so the result is 1.
  size_t lead = length - 1;
  for (int back = 0; lead > 0 && back < 3 && ((unsigned char)text[lead] & 0xC0) == 0x80; back++) lead--;
  return lead + (size_t)utf8SeqLen((unsigned char)text[lead]) <= length ? length : lead;
}

size_t utf8BomLength(const char *text, size_t length) {
  return (text && length >= 3 && !memcmp(text, "\xEF\xBB\xBF", 3)) ? 3 : 0;
}

int utf8SeqLen(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  return 1;
}

static inline bool isCont(unsigned char b) { return b >= 0x80 && b <= 0xBF; }

// The caller tests for the terminator first: at a NUL this returns 0 and still moves the cursor by
// one.
uint32_t utf8Decode(const char **cursor) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(*cursor);
  unsigned char lead = p[0];
  int len = utf8SeqLen(lead);
  if (len == 1) {
    *cursor += 1;
    return lead;
  }
  static const unsigned char leadMask[5] = {0, 0, 0x1F, 0x0F, 0x07};
  // The lead byte gives the top bits and each continuation byte six more: for C3 A9, 3 is shifted
  // to 0xC0 and 0x29 is added, which makes 0xE9.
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

int utf8Encode(uint32_t cp, char out[4]) {
  if (cp < 0x80) {
    out[0] = (char)cp;
    return 1;
  }
  if (cp < 0x800) {
    out[0] = (char)(0xC0 | (cp >> 6));
    out[1] = (char)(0x80 | (cp & 0x3F));
    return 2;
  }
  if (cp < 0x10000) {
    out[0] = (char)(0xE0 | (cp >> 12));
    out[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
    out[2] = (char)(0x80 | (cp & 0x3F));
    return 3;
  }
  out[0] = (char)(0xF0 | ((cp >> 18) & 0x07));
  out[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
  out[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
  out[3] = (char)(0x80 | (cp & 0x3F));
  return 4;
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
      // These lower-case letters lie 0x20 above their capitals and share the lead byte, so C3 A9
      // becomes C3 89.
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

// ---- Clipboard -------------------------------------------------------------------------------

static char *g_clipText;
static int g_clipLength;
static PlatformWindow *g_clipWindow;

void clipSetWindow(PlatformWindow *window) { g_clipWindow = window; }
void clipForgetWindow(PlatformWindow *window) {
  if (g_clipWindow == window) g_clipWindow = nullptr;
}

void clipCopy(const char *text, int length) {
  if (length <= 0 || !text) {
    g_clipLength = 0;
    return;
  }
  // The result goes to a second pointer, so a failed realloc leaves the old text and its length in
  // place.
  char *grown = (char *)realloc(g_clipText, (size_t)length + 1);
  if (!grown) {
    KVT_LOG(LOG_ERROR, "src/core/string_util", "clipboard: out of memory for %d bytes\n", length);
    return;
  }
  g_clipText = grown;
  memcpy(g_clipText, text, (size_t)length);
  g_clipText[length] = 0;
  g_clipLength = length;
  if (g_clipWindow) windowClipboardSetText(g_clipWindow, g_clipText, g_clipLength);
}

char *clipPaste(int *length) {
  if (length) *length = 0;
  if (g_clipWindow) {
    int n = 0;
    char *sys = windowClipboardGetText(g_clipWindow, &n);
    if (sys && n > 0) {
      if (length) *length = n;
      return sys;
    }
    // A system text of length 0 may still be a heap block, so it is released before the fallback;
    // free accepts null.
    free(sys);
  }
  if (g_clipLength <= 0) return NULL;
  char *copy = (char *)malloc((size_t)g_clipLength + 1);
  if (!copy) return NULL;
  // Copies the terminator as well, which clipCopy keeps at g_clipText[length].
  memcpy(copy, g_clipText, (size_t)g_clipLength + 1);
  if (length) *length = g_clipLength;
  return copy;
}

int clipPasteInto(char *buffer, int size) {
  if (!buffer || size <= 0) return 0;
  int n = 0;
  char *text = clipPaste(&n);
  if (!text) {
    buffer[0] = 0;
    return 0;
  }
  int m = n < size - 1 ? n : size - 1;
  memcpy(buffer, text, (size_t)m);
  buffer[m] = 0;
  free(text);
  return m;
}

void clipFree(char *text) { free(text); }
