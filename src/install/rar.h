// RAR archives of versions 1.5 to 4.x held in memory: the general reader that unpacks a whole
// archive to a folder, and the smaller reader of DOS games that hands out members one at a time.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include "codec/rar_lz.h"

enum {
  RAR_MAX_ENTRIES = 20000,
  RAR_NAME_SIZE = 900,
};

struct RarEntry {
  char name[RAR_NAME_SIZE];   // rarExtractAll: UTF-8; rarOpen: the stored bytes (at most 299)
  const unsigned char *data;  // packed data inside the caller's archive bytes
  uint32_t packedSize, unpackedSize, crc;
  uint8_t version, method;
  uint8_t directory, solid;
};

struct RarState {
  RarEntry *entries;
  int count, capacity;
  int listed;  // file headers seen, stored or not
  RarLzState lz;
};

// Unpacks every member under destFolder (ArchiveExtractFn). 1, or 0 with one sentence in err.
int rarExtractAll(const unsigned char *data, size_t size, const char *destFolder, char *err, size_t errSize);
// DOS reader: the entry list (the caller frees *entries), or 0 after one log line.
int rarOpen(const unsigned char *data, size_t size, RarEntry **entries, int *count);
// The member's bytes in a heap buffer of exactly its unpacked size, or NULL after one log line.
unsigned char *rarExtract(const RarEntry *entry);
// Code page 437 name to UTF-8 (output of RAR_NAME_SIZE bytes).
void rarOemName(const char *oem, char *out);
void rarStateFree(RarState *state);
