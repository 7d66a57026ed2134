// Strings and UTF-8: bounded copies, stepping and decoding of UTF-8, Latin-1 aware upper-casing.
// All texts are NUL-terminated UTF-8; nothing here allocates.
#pragma once
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

// Copies at most size - 1 bytes, a cut ending on a character boundary, and always terminates;
// returns the full source length (a result >= size means the copy was cut). A null destination or size 0 copies nothing, returns 0.
size_t strCopy(char *dst, const char *src, size_t size);
// strCopy that returns dst: a long text (a member name) given to a format as "%s", at most
// size - 1 bytes and cut on a character boundary, where "%.Ns" could split a character.
const char *strCut(char *dst, const char *src, size_t size);

// snprintf that never leaves a cut text: 1 when the whole text fit, else 0 with out empty
// (a null out or size 0 gives 0).
int strFormat(char *out, size_t size, const char *format, ...) __attribute__((format(gnu_printf, 3, 4)));
int strFormatV(char *out, size_t size, const char *format, va_list args);
// snprintf whose cut ends on a character boundary; the full formatted length (>= size: cut), 0 with
// out empty on a format error (a null out or size 0 gives 0).
int strFormatCut(char *out, size_t size, const char *format, ...) __attribute__((format(gnu_printf, 3, 4)));

// Decodes the code point at *cursor and moves the cursor past it. Malformed input yields the
// lead byte's own value and moves by one.
uint32_t utf8Decode(const char **cursor);
// Writes cp as 1 to 4 UTF-8 bytes (no terminator) and returns the count. Nothing is checked: a surrogate
// takes three bytes and a value over U+10FFFF four, from its low 21 bits.
int utf8Encode(uint32_t cp, char out[4]);
// n moved back (never below 0) until text[n] is not a continuation byte: where a cut to n bytes
// keeps every character whole. text must hold at least n + 1 bytes.
size_t utf8Boundary(const char *text, size_t n);
// The longest prefix of text[0, length) that ends on a whole character: a last sequence that a
// byte cut left short goes; stray continuation bytes stay. For text already cut by bytes.
size_t utf8WholeLength(const char *text, size_t length);
// Start of the next code point (the same position at the terminator).
const char *utf8Next(const char *pos);
// Start of the code point before pos, never before start.
const char *utf8Prev(const char *start, const char *pos);
// 3 when the text begins with the UTF-8 byte-order mark (EF BB BF), else 0; text readers skip it.
size_t utf8BomLength(const char *text, size_t length);
// Sequence length of a lead byte: 1 to 4 (stray continuation bytes and 0xF8-0xFF count as 1).
int utf8SeqLen(unsigned char lead);
// Number of code points up to the terminator.
size_t utf8Count(const char *text);
// Upper-case copy (ASCII and the Latin-1 letters U+00E0-U+00FE except U+00F7); never splits a
// two-byte sequence; returns the bytes written without the terminator.
int utf8Upper(const char *src, char *dst, int size);

// Clipboard: a process-local copy of the last copied text, and the system clipboard reached
// through a platform window (set each frame by the UI context). UI thread only.
struct PlatformWindow;
void clipSetWindow(PlatformWindow *window);
// Unsets the clipboard window when it is this one (a window being destroyed).
void clipForgetWindow(PlatformWindow *window);
// Keeps a copy and puts it on the system clipboard when a window is set; length <= 0 empties the copy.
void clipCopy(const char *text, int length);
// A new heap text (free with clipFree) from the system clipboard, else the local copy; null when both are empty.
char *clipPaste(int *length);
// The same into a buffer, cut to size - 1 bytes and terminated; returns the bytes copied.
int clipPasteInto(char *buffer, int size);
void clipFree(char *text);
