// Colour picker module: the hexadecimal colour text shared by theme files and the colour controls.
#pragma once
#include <stddef.h>

#include "gpu/renderer.h"

// Reads "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa" (the '#' optional, blanks around allowed).
// 1 and the colour on success; 0 with out untouched otherwise.
int colorParseHex(const char *text, Color *out);
// Writes "#rrggbb" or "#rrggbbaa" (lower case) with snprintf semantics and returns its result.
int colorFormatHex(char *buf, size_t capacity, const Color *c, int withAlpha);
