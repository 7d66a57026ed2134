// The contract shared by the installer's archive readers and their member-path rules.
#pragma once
#include <stddef.h>

// Unpacks a whole archive held in memory into an existing destination folder. Returns 1 when
// every member was written; 0 with one English sentence in err otherwise. Members are written
// with fileWriteMember; unsafe member names are refused by the reader.
typedef int (*ArchiveExtractFn)(const unsigned char *data, size_t size, const char *destFolder, char *err,
                                size_t errSize);

// Splits at '/' and '\', drops empty and "." components, joins with '/', cuts to capacity - 1.
void archivePathNormalize(const char *name, char *out, size_t capacity);
// 1 when a normalised path is empty, absolute, has a drive letter, a ".." component or a control byte.
int archivePathUnsafe(const char *normalized);
// 1 when the bytes have the shape of UTF-8 (lead bytes followed by their continuation bytes).
int archiveUtf8Shape(const char *name);
