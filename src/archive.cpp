// Installer: member-path rules shared by the archive readers.
#include "archive.h"

#include <string.h>

#include <stdio.h>

#include "documents.h"
#include "plat.h"

// Cleans and checks archive member names, and converts them to UTF-8. A name goes through
// archivePathNormalize before archivePathUnsafe, because the check knows only '/' as a separator;
// ".." components survive the first step so that the second can refuse them. archiveUtf8Shape
// tests a name's bytes, while archiveOemToUtf8 converts from code page 437, appending through
// archivePutUtf8.
void archivePathNormalize(const char *name, char *out, size_t capacity) {
  if (!out || capacity == 0) return;
  size_t n = 0;
  const char *p = name ? name : "";
  while (*p) {
    while (*p == '/' || *p == '\\') p++;
    const char *start = p;
    while (*p && *p != '/' && *p != '\\') p++;
    size_t len = (size_t)(p - start);
    if (len == 0 || (len == 1 && start[0] == '.')) continue;
    if (n > 0 && n < capacity - 1) out[n++] = '/';
    for (size_t i = 0; i < len && n < capacity - 1; i++) out[n++] = start[i];
  }
  out[n] = 0;
}

int archivePathUnsafe(const char *normalized) {
  const unsigned char *p = (const unsigned char *)normalized;
  if (!p || !p[0]) return 1;
  if (p[0] == '/' || p[0] < 0x20) return 1;
  // OR with 0x20 folds A-Z onto a-z, so "C:x" and "c:/x" are both refused.
  if (((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z') && p[1] == ':') return 1;
  for (size_t i = 0; p[i]; i++) {
    if (p[i] < 0x20) return 1;
    // Only a whole component counts: "a/.." is refused, "a/..b" passes. The tests run left to
    // right, so none reads past the terminator.
    if ((i == 0 || p[i - 1] == '/') && p[i] == '.' && p[i + 1] == '.' && (p[i + 2] == '/' || p[i + 2] == 0)) return 1;
  }
  return 0;
}

int archiveUtf8Shape(const char *name) {
  const unsigned char *p = (const unsigned char *)name;
  if (!p) return 1;
  while (*p) {
    unsigned char c = *p++;
    int follow;
    if (c < 0x80) continue;
    if (c >= 0xC0 && c <= 0xDF) follow = 1;
    else if (c >= 0xE0 && c <= 0xEF) follow = 2;
    else if (c >= 0xF0 && c <= 0xF7) follow = 3;
    else return 0;
    // A sequence cut short by the end of the name fails here, since the terminator is below 0x80.
    for (int i = 0; i < follow; i++, p++)
      if (*p < 0x80 || *p > 0xBF) return 0;
  }
  return 1;
}

void archivePutUtf8(char *out, size_t *len, size_t cap, uint32_t cp) {
  unsigned char b[3];
  size_t n;
  if (cp < 0x80) {
    b[0] = (unsigned char)cp;
    n = 1;
  } else if (cp < 0x800) {
    b[0] = (unsigned char)(0xC0 | (cp >> 6));
    b[1] = (unsigned char)(0x80 | (cp & 0x3F));
    n = 2;
  } else {
    b[0] = (unsigned char)(0xE0 | (cp >> 12));
    b[1] = (unsigned char)(0x80 | ((cp >> 6) & 0x3F));
    b[2] = (unsigned char)(0x80 | (cp & 0x3F));
    n = 3;
  }
  // A character that does not fit together with the terminator is dropped whole, so the output
  // never ends inside a sequence.
  if (*len + n >= cap) return;
  memcpy(out + *len, b, n);
  *len += n;
  out[*len] = 0;
}

void archiveOemToUtf8(const unsigned char *name, size_t length, char *out, size_t cap) {
  if (!cap) return;
  const CodePageTable *cp = textCodePageFind("437");
  size_t len = 0;
  out[0] = 0;
  for (size_t i = 0; i < length && name[i]; i++)
    archivePutUtf8(out, &len, cap, name[i] < 0x80 ? name[i] : (cp ? cp->high[name[i] - 0x80] : '?'));
}

void archiveMakeFolder(const char *dest, const char *rel) {
  char path[1100];
  snprintf(path, sizeof path, "%s/%s", dest, rel);
  platMakeFolders(path);
}
