// Pages: the game page's documents: detail texts and opening a document outside the launcher.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct DocumentRow;

// 1 when a document must never be opened with the desktop program: a name ending in .exe,
// .bat, .cmd, .com, .pif, .scr, .lnk, .js, .vbs, .hta or .msi (any case), or bytes that begin
// like an executable ("MZ", "\x7F" "ELF"). `head` may be null.
int documentIsProgram(const char *name, const unsigned char *head, size_t headLength);
// Opens a document's full path with its desktop program; a program is never opened: its folder
// is opened instead and "documents: %s is a program and is not opened" logged. 1 when the
// document was opened, 2 when its folder was, 0 on failure ("documents: cannot open %s").
int documentOpenOutside(const char *fullPath);
// The detail text of a document into out (320 bytes): the file name (in the list only when the
// label is not empty and differs from it, any case), the language's name and the size as
// "%.0f kt" (list: when known; view: when not 0), joined by ", ".
void documentDetailText(const char *name, const char *label, const char *language, uint64_t size, int sizeKnown,
                        int inList, char out[320]);
