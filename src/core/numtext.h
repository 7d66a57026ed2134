// Numbers as text in the "C" form ('.' as the decimal point), whatever the process locale is.
#pragma once
#include <stddef.h>

// Reads a number at text (at most length bytes) as strtod does in the "C" locale; returns the
// bytes used (0 when nothing converted) and stores the value.
size_t numtextParse(const char *text, size_t length, double *out);
// snprintf of one double with fmt (such as "%.4f" or "%.17g") with '.' as the decimal point;
// returns the length snprintf reports.
int numtextFormat(char *buffer, size_t size, const char *fmt, double value);
