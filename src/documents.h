// Documents of installed games and the single-byte code pages (437, 850, 865, 1252).
#pragma once
#include <stddef.h>
#include <stdint.h>

struct CodePageTable {
  const char *name;     // "437", "850", "865" or "1252"
  uint32_t number;
  uint16_t high[128];   // code points of the bytes 0x80..0xFF
};

// "ibm"/"cp" prefixes dropped, case-insensitive; null or empty gives cp437; unknown names log and give cp437.
const CodePageTable *textCodePageFind(const char *name);
// The cp1252 table when the bytes (at most 256 KiB) look like Windows-1252 rather than DOS text, else null.
const CodePageTable *textCodePageGuess(const unsigned char *bytes, size_t length);
