// Pages: game page documents (detail texts, outside opening).
#include "docpage.h"

#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "core/log.h"
#include "core/platform_win32.h"
#include "core/string_util.h"
#include "facts.h"
#include "ui_texts.h"

namespace {

// Opens a game's documents outside the launcher and builds the line of details for them.
// documentOpenOutside reads the first four bytes with readHead and lets documentIsProgram judge
// them together with the file name; a program has its folder opened in place of itself.
// documentDetailText chains its pieces through append, which works on whatever text the buffer
// already holds.
const char *kSource = "src/ui";

// The first bytes of a file; the count read (0 when it cannot be opened).
size_t readHead(const char *path, unsigned char *out, size_t size) {
  // _wfopen takes UTF-16, so the UTF-8 path is converted first; malformed UTF-8, or a path that
  // with its terminator needs more than 1400 units, counts as unopenable.
  wchar_t wide[1400];
  if (!MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, 1400)) return 0;
  FILE *f = _wfopen(wide, L"rb");
  if (!f) return 0;
  size_t n = fread(out, 1, size, f);
  fclose(f);
  return n;
}

void append(char *out, size_t size, const char *piece) {
  if (!piece || !piece[0]) return;
  size_t used = strlen(out);
  if (used && used + 2 < size) {
    strCopy(out + used, ", ", size - used);
    used += 2;
  }
  if (used < size) strCopy(out + used, piece, size - used);
  // Never end inside a character.
  size_t n = strlen(out);
  // A copy that filled the buffer may have been cut: trailing continuation bytes go first, then
  // the lead byte they belonged to. A two-byte "ä" cut after its first byte loses that byte too.
  if (n == size - 1)
    while (n > 0 && ((unsigned char)out[n - 1] & 0xC0) == 0x80) out[--n] = 0;
  if (n > 0 && (unsigned char)out[n - 1] >= 0xC0) out[n - 1] = 0;
}

}  // namespace

int documentIsProgram(const char *name, const unsigned char *head, size_t headLength) {
  static const char *const programs[] = {".exe", ".bat", ".cmd", ".com", ".pif", ".scr",
                                         ".lnk", ".js",  ".vbs", ".hta", ".msi"};
  const char *dot = name ? strrchr(name, '.') : nullptr;
  if (dot)
    for (const char *p : programs)
      if (_stricmp(dot, p) == 0) return 1;
  if (head && headLength >= 2 && head[0] == 'M' && head[1] == 'Z') return 1;
  // The literal is split because E is a hex digit and would otherwise be read as part of the \x7F
  // escape.
  if (head && headLength >= 4 && memcmp(head, "\x7F" "ELF", 4) == 0) return 1;
  return 0;
}

int documentOpenOutside(const char *fullPath) {
  if (!fullPath || !fullPath[0]) return 0;
  unsigned char head[4];
  size_t n = readHead(fullPath, head, sizeof head);
  const char *slash = strrchr(fullPath, '/');
  const char *back = strrchr(fullPath, '\\');
  // Both separators are accepted, and the later one ends the folder: "C:/games\doc.txt" splits at
  // the backslash.
  if (back && (!slash || back > slash)) slash = back;
  if (documentIsProgram(slash ? slash + 1 : fullPath, head, n)) {
    KVT_LOG(LOG_WARN, kSource, "documents: %s is a program and is not opened", fullPath);
    char folder[1400];
    size_t length = slash ? (size_t)(slash - fullPath) : 0;
    if (length == 0 || length >= sizeof folder) return 0;
    memcpy(folder, fullPath, length);
    folder[length] = 0;
    if (platformOpenPath(folder)) return 2;
    KVT_LOG(LOG_WARN, kSource, "documents: cannot open %s", folder);
    return 0;
  }
  if (platformOpenPath(fullPath)) return 1;
  KVT_LOG(LOG_WARN, kSource, "documents: cannot open %s", fullPath);
  return 0;
}

void documentDetailText(const char *name, const char *label, const char *language, uint64_t size, int sizeKnown,
                        int inList, char out[320]) {
  out[0] = 0;
  if (!inList || (label && label[0] && _stricmp(label, name ? name : "") != 0)) append(out, 320, name);
  append(out, 320, languageName(language));
  if (inList ? sizeKnown : size != 0) {
    char sizeText[48];
    snprintf(sizeText, sizeof sizeText, "%.0f %s", (double)size / 1024.0, uiText(201));
    append(out, 320, sizeText);
  }
}
