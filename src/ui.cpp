// Pages: the status line and the launcher's shared text helpers.
#include "ui.h"

#include <string.h>

#include "core/log.h"

// Cuts and formats short UTF-8 texts in fixed buffers without leaving half a character at the end;
// the status line is formatted into a local buffer, handed to the launcher and then logged as the
// launcher holds it.
void uiCutUtf8(char *text, size_t maxBytes) {
  size_t n = strlen(text);
  if (n <= maxBytes) return;
  while (maxBytes > 0 && ((unsigned char)text[maxBytes] & 0xC0) == 0x80) maxBytes--;
  text[maxBytes] = 0;
}

int uiFormatText(char *out, size_t size, const char *format, const char *arg) {
  if (!out || size == 0) return 0;
  if (!arg) arg = "";
  size_t n = 0, argLen = strlen(arg);
  int cut = 0;
  for (const char *p = format ? format : ""; *p && !cut; p++) {
    const char *piece = p;
    size_t len = 1;
    if (p[0] == '%' && p[1] == 's') {
      piece = arg;
      len = argLen;
      p++;
    } else if (p[0] == '%' && p[1] == '%') {
      p++;
    }
    // One byte stays free for the final zero: with size 8 and n at 5, a piece of 3 bytes is cut to
    // 2.
    if (n + len >= size) {
      len = size - 1 - n;
      cut = 1;
    }
    memcpy(out + n, piece, len);
    n += len;
  }
  if (cut) {  // drop a last character that did not fit whole
    size_t start = n;
    while (start > 0 && ((unsigned char)out[start - 1] & 0xC0) == 0x80) start--;
    if (start > 0) {
      unsigned char lead = (unsigned char)out[start - 1];
      // The lead byte tells how long the character should be; when fewer bytes were copied, n goes
      // back to the lead.
      size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (n - (start - 1) < need) n = start - 1;
    }
  }
  out[n] = 0;
  return (int)n;
}

void statusSet(Launcher *l, unsigned index, const char *arg) {
  if (!l || index >= (unsigned)UI_TEXT_COUNT) return;
  char text[sizeof l->status];
  uiFormatText(text, sizeof text, uiTexts[index], arg);
  launcherStatusSet(l, text);
  KVT_LOG(LOG_INFO, "src/ui", "launcher: %s", l->status);
}
