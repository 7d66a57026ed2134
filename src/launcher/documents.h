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

// Valid UTF-8 in the sense of RFC 3629 (no overlong forms, surrogates or values past U+10FFFF).
int utf8Valid(const unsigned char *bytes, size_t length);
// A NUL in the first 4 KiB, or more than 2 % control bytes there in a document over 64 bytes.
int documentIsBinary(const unsigned char *bytes, size_t length);
// "EXE", "PDF", "Word", "RTF", "ZIP", "UTF-16" or "binary" by the leading bytes.
const char *documentKindName(const unsigned char *bytes, size_t length);
// Text as UTF-8 (the bytes themselves when valid UTF-8 or led by a byte-order mark, else through
// the table), tabs to 4 columns, CR LF / CR / FF as one line feed, other controls dropped.
// Heap text or NULL; *outLength receives its length.
char *documentToUtf8(const unsigned char *bytes, size_t length, const CodePageTable *table, size_t *outLength);

enum { DOCUMENT_NONE = 0, DOCUMENT_TEXT = 1, DOCUMENT_OUTSIDE = 2, DOCUMENT_TOO_BIG = 3, DOCUMENT_FAILED = 4,
       DOCUMENT_MAX_BYTES = 524288 };

// What documentLoad takes of a document's file-list entry.
struct DocumentEntry {
  const char *name;      // relative path in the game folder
  const char *label;
  const char *version;
  const char *encoding;  // code page name, or empty
  const char *language;
  int32_t required;
  uint64_t size;
};

struct DocumentView {
  int32_t state;          // DOCUMENT_NONE .. DOCUMENT_FAILED
  int32_t gameId;
  int32_t required;
  uint64_t size;
  char name[201], label[1025], version[41];
  char fullPath[1400];
  char kindName[24];
  char encoding[40];
  char language[9];
  char *text;             // heap UTF-8, NUL-terminated
  size_t textLength;
  // The viewer's layout state, reset by every load.
  int32_t *lineStarts, *lineLengths;
  int32_t lineCount;
  float layoutWidth;
  float scroll;
  int32_t changed;        // set by every load
  int32_t active;
};

// Loads one document of an installed game into the view (state tells the outcome): DOCUMENT_FAILED
// for a null entry, an empty name, a name of 201 bytes or more or a path that does not fit.
void documentLoad(DocumentView *view, int gameId, const char *gameFolder, const DocumentEntry *entry);
// Frees the text and layout and clears every field.
void documentClose(DocumentView *view);
