#include "controls/colorpicker.h"

#include <stdio.h>

static int hex_digit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

static inline bool is_blank(unsigned char c) { return c == ' ' || c == '\t'; }

int colorParseHex(const char *text, Color *out) {
  if (!text || !out) return 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
  while (is_blank(*p)) p++;
  if (*p == '#') p++;
  int digits[8];
  int n = 0;
  while (*p && !is_blank(*p)) {
    int d = hex_digit(*p);
    if (d < 0 || n == 8) return 0;
    digits[n++] = d;
    p++;
  }
  while (is_blank(*p)) p++;
  if (*p) return 0;
  float ch[4] = {0, 0, 0, 1};
  if (n == 3 || n == 4) {
    for (int i = 0; i < n; i++) ch[i] = (float)(digits[i] * 17) / 255.0f;
  } else if (n == 6 || n == 8) {
    for (int i = 0; i < n / 2; i++) ch[i] = (float)(digits[2 * i] * 16 + digits[2 * i + 1]) / 255.0f;
  } else {
    return 0;
  }
  out->r = ch[0];
  out->g = ch[1];
  out->b = ch[2];
  out->a = ch[3];
  return 1;
}

static int to_byte(float c) {
  if (c < 0.0f) return 0;
  return (int)((c < 1.0f ? c : 1.0f) * 255.0f + 0.5f);
}

int colorFormatHex(char *buf, size_t capacity, const Color *c, int withAlpha) {
  if (withAlpha)
    return snprintf(buf, capacity, "#%02x%02x%02x%02x", to_byte(c->r), to_byte(c->g), to_byte(c->b), to_byte(c->a));
  return snprintf(buf, capacity, "#%02x%02x%02x", to_byte(c->r), to_byte(c->g), to_byte(c->b));
}
