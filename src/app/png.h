// PNG output without compression: unfiltered rows in stored deflate blocks of one zlib stream.
// Pixels are 8-bit, 1 to 4 channels (grey, grey+alpha, RGB, RGBA), rows top-down.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

// Growing memory output: capacity starts at 4096 bytes and doubles.
struct PngBuffer {
  unsigned char *data;
  size_t length;
  size_t capacity;
};

// Saves a packed picture to path (written to "%s.tmp" and moved over it); 1 or 0.
int pngSave(const char *path, int width, int height, int channels, const void *pixels);
// As pngSave with a row stride in bytes (0 or less: width x channels). Every write and the close
// are checked; on failure nothing is left at the path's temporary name and the old file stays.
int pngWriteFile(const char *path, int width, int height, int channels, const void *pixels, int stride);
// Writes one chunk (length, type, data, CRC) to an open file; 1 when every byte was written.
int pngWriteChunkFile(FILE *file, const char *type, const void *data, uint32_t length);

// The whole PNG in a heap buffer the caller frees; null on bad arguments or memory.
unsigned char *pngEncode(const void *pixels, int stride, int width, int height, int channels, size_t *length);
// Appends one chunk to a buffer; 0 when memory runs out.
int pngChunkWrite(PngBuffer *buffer, const char *type, const void *data, uint32_t length);
// Copy of a PNG with a pHYs chunk of dpi (pixels per metre) before its first IDAT; a plain copy
// when dpi <= 0, the PNG has 32 bytes or fewer, or no IDAT is found. Null when memory runs out.
unsigned char *pngInsertPhys(const void *png, size_t size, double dpi, size_t *length);

// Variants around pngEncode.
unsigned char *pngEncodePacked(const void *pixels, int width, int height, int channels, size_t *length);
unsigned char *pngEncodeStrided(const void *pixels, int stride, int width, int height, int channels, size_t *length);
unsigned char *pngEncodeChecked(int width, int height, int channels, const void *pixels, size_t *length);
unsigned char *pngEncodeCheckedStride(int width, int height, int stride, int channels, const void *pixels,
                                      size_t *length);
int pngSaveWithDpi(const char *path, int width, int height, int channels, const void *pixels, double dpi);
unsigned char *pngEncodeWithDpi(int width, int height, int channels, const void *pixels, double dpi,
                                size_t *length);
