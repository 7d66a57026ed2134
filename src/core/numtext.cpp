// Numbers read and written with '.' as the decimal point whatever the process locale is.
#include "core/numtext.h"

#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { NUMTEXT_MAX = 128 };

static const char *numtext_point(void) {
  const struct lconv *lc = localeconv();
  const char *dp = lc ? lc->decimal_point : NULL;
  return (dp && dp[0]) ? dp : ".";
}

size_t numtextParse(const char *text, size_t length, double *out) {
  if (!text || !length) return 0;
  if (length > NUMTEXT_MAX - 1) length = NUMTEXT_MAX - 1;  // no number text is longer
  const char *dp = numtext_point();
  size_t dpLen = strlen(dp);
  // Copy with '.' turned into the locale's decimal point; map[i] is the source offset of buf[i].
  char buf[NUMTEXT_MAX * 4];
  unsigned short map[NUMTEXT_MAX * 4 + 1];
  size_t n = 0;
  for (size_t i = 0; i < length && text[i]; i++) {
    if (text[i] == '.' && !(dpLen == 1 && dp[0] == '.')) {
      for (size_t k = 0; k < dpLen && n < sizeof buf - 1; k++) {
        map[n] = (unsigned short)i;
        buf[n++] = dp[k];
      }
    } else if (text[i] == dp[0] && dp[0] != '.') {
      break;  // the locale's own point is not a "C" number character
    } else {
      map[n] = (unsigned short)i;
      buf[n++] = text[i];
    }
    if (n >= sizeof buf - 4) break;
  }
  buf[n] = 0;
  map[n] = (unsigned short)(n ? map[n - 1] + 1 : 0);
  char *end = NULL;
  double v = strtod(buf, &end);
  size_t used = (size_t)(end - buf);
  if (!used) return 0;
  // A multi-byte point consumed in part cannot happen: strtod takes it whole or not at all.
  size_t src = used < n ? map[used] : map[n];
  *out = v;
  return src;
}

int numtextFormat(char *buffer, size_t size, const char *fmt, double value) {
  char tmp[512];
  int n = snprintf(tmp, sizeof tmp, fmt, value);
  if (n < 0) {
    if (size) buffer[0] = 0;
    return n;
  }
  const char *dp = numtext_point();
  size_t dpLen = strlen(dp);
  if (!(dpLen == 1 && dp[0] == '.')) {
    char *hit = strstr(tmp, dp);
    if (hit) {
      *hit = '.';
      memmove(hit + 1, hit + dpLen, strlen(hit + dpLen) + 1);
      n -= (int)(dpLen - 1);
    }
  }
  if (size) {
    size_t len = strlen(tmp);
    size_t c = len < size - 1 ? len : size - 1;
    memcpy(buffer, tmp, c);
    buffer[c] = 0;
  }
  return n;
}
