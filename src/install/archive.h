// The contract shared by the installer's archive readers and their member-path rules.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "core/thread.h"

// Little-endian fields of archive headers; the caller has checked that the bytes are there.
inline uint32_t archiveLe16(const unsigned char *p) { return (uint32_t)p[0] | ((uint32_t)p[1] << 8); }
inline uint32_t archiveLe32(const unsigned char *p) { return archiveLe16(p) | (archiveLe16(p + 2) << 16); }
inline uint64_t archiveLe64(const unsigned char *p) { return archiveLe32(p) | ((uint64_t)archiveLe32(p + 4) << 32); }

// Unpacks a whole archive held in memory into an existing destination folder. Returns 1 when
// every member was written; 0 with one English sentence in err otherwise. Members are written
// with fileWriteMember; unsafe member names are refused by the reader.
typedef int (*ArchiveExtractFn)(const unsigned char *data, size_t size, const char *destFolder, char *err,
                                size_t errSize);

// Splits at '/' and '\', drops empty and "." components, joins with '/', cuts to capacity - 1.
void archivePathNormalize(const char *name, char *out, size_t capacity);
// 1 when a normalised path is empty, absolute, has a drive letter, a ".." component or a control byte.
int archivePathUnsafe(const char *normalized);
// Appends the UTF-8 form of cp (below 0x10000) to out (length *len) unless it would bring the
// text to cap bytes; the text stays NUL-terminated.
void archivePutUtf8(char *out, size_t *len, size_t cap, uint32_t cp);
// Code page 437 bytes into UTF-8; a character that would not fit in cap bytes is dropped.
void archiveOemToUtf8(const unsigned char *name, size_t length, char *out, size_t cap);
// Creates dest/rel and every folder on the way (the joined path cut to 1,099 bytes; errors ignored).
void archiveMakeFolder(const char *dest, const char *rel);
// 1 when the bytes have the shape of UTF-8 (lead bytes followed by their continuation bytes).
int archiveUtf8Shape(const char *name);

// Runs fn over count items (each `each` bytes apart): the first on this thread, the others on
// threads of their own named "<name> <i>" (on this thread too where one cannot be started);
// returns when all are done.
void archiveRunAll(const char *name, ThreadFn fn, void *items, size_t each, int count);
// Touches every page of a fresh buffer from a few threads at once (from 8 MiB on), so that the
// single-threaded decoder that fills it meets no first-touch page faults; touched bytes become 0.
void archivePrefault(unsigned char *buf, size_t length);

// ---- streamed members
// A member is written as "PATH.part" (or "PATH.part.N" where that name is taken) and renamed to
// PATH once complete. The pieces go straight to
// the file as they come: a writer thread with its own buffers measured slower under Wine here.
struct ArchiveOut;
// A writer for the members of one extraction; NULL when out of memory.
ArchiveOut *archiveOutCreate(void);
// Opens dest/relative (named as fileWriteMember names it) as its part file; 0 when the path is
// refused or the file cannot be created.
int archiveOutBegin(ArchiveOut *o, const char *dest, const char *relative);
// Appends bytes to the open member and extends its CRC-32; 0 once a write has failed.
int archiveOutWrite(ArchiveOut *o, const void *bytes, size_t length);
// The CRC-32 of the open member's bytes so far.
uint32_t archiveOutCrc(const ArchiveOut *o);
// keep 1: closes the member and renames it into place (1), or removes it when a write or the
// rename failed (0); keep 0: removes the part file (0).
int archiveOutEnd(ArchiveOut *o, int keep);
// Removes an open member's part file and frees o (NULL is ignored).
void archiveOutFree(ArchiveOut *o);
