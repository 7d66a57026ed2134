// Installer: member-path rules shared by the archive readers.
#include "install/archive.h"

#include <string.h>

#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "core/hash.h"
#include "core/string_util.h"
#include "launcher/documents.h"
#include "launcher/files.h"
#include "launcher/plat.h"

// Turns archive member names into relative paths, runs work items on several threads, and streams
// members to disk through a part file. A reader converts a name to UTF-8, normalises it and then
// tests it with archivePathUnsafe, which recognises only '/' as a separator and so relies on that
// order. A streamed member goes through begin, any number of writes and end; one ArchiveOut holds
// one open member at a time, and its file handle tells whether one is open. Until end renames it,
// the data exists only under the part name.
void archivePathNormalize(const char *name, char *out, size_t capacity) {
  if (!out || capacity == 0) return;
  size_t n = 0;
  const char *p = name ? name : "";
  while (*p) {
    while (*p == '/' || *p == '\\') p++;
    const char *start = p;
    while (*p && *p != '/' && *p != '\\') p++;
    size_t len = (size_t)(p - start);
    if (len == 0 || (len == 1 && start[0] == '.')) continue;
    if (n > 0 && n < capacity - 1) out[n++] = '/';
    for (size_t i = 0; i < len && n < capacity - 1; i++) out[n++] = start[i];
  }
  out[n] = 0;
}

int archivePathUnsafe(const char *normalized) {
  const unsigned char *p = (const unsigned char *)normalized;
  if (!p || !p[0]) return 1;
  if (p[0] == '/' || p[0] < 0x20) return 1;
  // Setting bit 0x20 folds case, so 'C' (0x43) tests as 'c' (0x63) and one range covers both.
  if (((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z') && p[1] == ':') return 1;
  for (size_t i = 0; p[i]; i++) {
    if (p[i] < 0x20) return 1;
    // Only a whole component counts: "a/../b" is refused while "a..b" and "..." pass. The tests
    // run left to right, so p[i + 2] is read only after two dots and never lies past the NUL.
    if ((i == 0 || p[i - 1] == '/') && p[i] == '.' && p[i + 1] == '.' && (p[i + 2] == '/' || p[i + 2] == 0)) return 1;
  }
  return 0;
}

int archiveUtf8Shape(const char *name) {
  const unsigned char *p = (const unsigned char *)name;
  if (!p) return 1;
  while (*p) {
    unsigned char c = *p++;
    int follow;
    if (c < 0x80) continue;
    if (c >= 0xC0 && c <= 0xDF) follow = 1;
    else if (c >= 0xE0 && c <= 0xEF) follow = 2;
    else if (c >= 0xF0 && c <= 0xF7) follow = 3;
    else return 0;
    for (int i = 0; i < follow; i++, p++)
      if (*p < 0x80 || *p > 0xBF) return 0;
  }
  return 1;
}

void archivePutUtf8(char *out, size_t *len, size_t cap, uint32_t cp) {
  char b[4];
  size_t n = (size_t)utf8Encode(cp, b);
  // Room for the NUL is kept: with cap 4 and *len 2, a two-byte character is dropped whole, never
  // split.
  if (*len + n >= cap) return;
  memcpy(out + *len, b, n);
  *len += n;
  out[*len] = 0;
}

void archiveOemToUtf8(const unsigned char *name, size_t length, char *out, size_t cap) {
  if (!cap) return;
  const CodePageTable *cp = textCodePageFind("437");
  size_t len = 0;
  out[0] = 0;
  // High bytes index the table from 0x80, so 0x82 reads high[2]. A character that does not fit
  // does not end the loop, so a shorter one after it may still be added.
  for (size_t i = 0; i < length && name[i]; i++)
    archivePutUtf8(out, &len, cap, name[i] < 0x80 ? name[i] : (cp ? cp->high[name[i] - 0x80] : '?'));
}

void archiveMakeFolder(const char *dest, const char *rel) {
  char path[1100];
  snprintf(path, sizeof path, "%s/%s", dest, rel);
  platMakeFolders(path);
}

struct ArchivePrefaultRange {
  unsigned char *start;
  size_t length;
};

static int archive_prefault_run(void *arg) {
  ArchivePrefaultRange *r = (ArchivePrefaultRange *)arg;
  // One write per 4,096 bytes is enough to make the system supply that page.
  for (size_t i = 0; i < r->length; i += 4096) r->start[i] = 0;
  return 0;
}

void archiveRunAll(const char *name, ThreadFn fn, void *items, size_t each, int count) {
  enum { kMax = 64 };
  Thread *threads[kMax] = {};
  unsigned char *at = (unsigned char *)items;
  for (int i = 1; i < count && i < kMax; i++) {
    char threadName[32];
    snprintf(threadName, sizeof threadName, "%s %d", name, i);
    threads[i] = threadStart(threadName, fn, at + each * i);
  }
  // Items from 64 on have no thread slot and run here, after the threads have started and before
  // item 0.
  for (int i = kMax; i < count; i++) fn(at + each * i);
  fn(at);
  for (int i = 1; i < count && i < kMax; i++) {
    if (threads[i]) {
      threadJoin(threads[i]);
    } else {
      // A null entry means the thread did not start, so its item is run here instead of being
      // lost.
      fn(at + each * i);
    }
  }
}

void archivePrefault(unsigned char *buf, size_t length) {
  enum { kThreads = 4 };
  if (!buf || length < ((size_t)8 << 20)) return;
  ArchivePrefaultRange ranges[kThreads];
  // Rounded down to whole pages, with the rest left to the last range. For 8,393,608 bytes, three
  // ranges take 2,097,152 each and the last takes 2,102,152.
  size_t part = (length / kThreads) & ~(size_t)4095;
  for (int i = 0; i < kThreads; i++) {
    ranges[i].start = buf + part * i;
    ranges[i].length = i == kThreads - 1 ? length - part * i : part;
  }
  // The ranges live on this stack, which works because archiveRunAll joins its threads before
  // returning.
  archiveRunAll("archive prefault", archive_prefault_run, ranges, sizeof ranges[0], kThreads);
}

// ---- streamed members

enum {
  ARCHIVE_OUT_PATH = 1800,
  ARCHIVE_OUT_PART_TRIES = 100,   // part file names tried per member
};

struct ArchiveOut {
  HANDLE file;                    // INVALID_HANDLE_VALUE while no member is open
  char path[ARCHIVE_OUT_PATH];
  // The longest suffix, ".part.99", has 8 characters, so a path of 1,799 still fits with its NUL.
  char part[ARCHIVE_OUT_PATH + 8];
  int failed;                     // a write of the open member failed
  uint32_t crc;                   // of the bytes written so far
};

ArchiveOut *archiveOutCreate(void) {
  ArchiveOut *o = (ArchiveOut *)calloc(1, sizeof(ArchiveOut));
  if (o) o->file = INVALID_HANDLE_VALUE;
  return o;
}

int archiveOutBegin(ArchiveOut *o, const char *dest, const char *relative) {
  // A second begin is refused while a member is open; archiveOutEnd has to come first.
  if (!o || o->file != INVALID_HANDLE_VALUE) return 0;
  if (!fileMemberPath(dest, relative, o->path, sizeof o->path)) return 0;

  o->failed = 0;
  o->crc = 0;
  // A file of that name already there (another member, or what an earlier run left) is never
  // overwritten: the part file takes the next free "NAME.part.N" instead.
  for (int n = 0; n < ARCHIVE_OUT_PART_TRIES; n++) {
    if (n == 0) snprintf(o->part, sizeof o->part, "%s.part", o->path);
    else snprintf(o->part, sizeof o->part, "%s.part.%d", o->path, n);
    // CREATE_NEW makes the existence test and the creation one step, so two writers cannot take
    // the same part name.
    o->file = CreateFileA(o->part, GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (o->file != INVALID_HANDLE_VALUE) return 1;
    DWORD why = GetLastError();
    // Only a taken name is worth another number; any other error, such as a missing folder, would
    // repeat.
    if (why != ERROR_FILE_EXISTS && why != ERROR_ALREADY_EXISTS) return 0;
  }
  return 0;
}

int archiveOutWrite(ArchiveOut *o, const void *bytes, size_t length) {
  if (!o || o->file == INVALID_HANDLE_VALUE || o->failed) return 0;
  const unsigned char *p = (const unsigned char *)bytes;
  o->crc = crc32Extend(o->crc, p, length);  // while the bytes are still in the cache
  while (length) {
    // WriteFile takes a 32-bit count, so large pieces go out in steps of 1 GiB: 2.5 GiB takes
    // three calls.
    DWORD step = length > 0x40000000u ? 0x40000000u : (DWORD)length, done = 0;
    if (!WriteFile(o->file, p, step, &done, NULL) || done != step) {
      // The failure sticks: later writes return 0 and archiveOutEnd removes the part file even
      // with keep 1.
      o->failed = 1;
      return 0;
    }
    p += step;
    length -= step;
  }
  return 1;
}

uint32_t archiveOutCrc(const ArchiveOut *o) { return o ? o->crc : 0; }

int archiveOutEnd(ArchiveOut *o, int keep) {
  if (!o || o->file == INVALID_HANDLE_VALUE) return 0;
  int ok = keep && !o->failed;
  // The file was opened without sharing, so it must be closed before it can be renamed or deleted.
  // A failed close counts as a failed member.
  if (!CloseHandle(o->file)) ok = 0;
  o->file = INVALID_HANDLE_VALUE;
  if (ok) ok = MoveFileExA(o->part, o->path, MOVEFILE_REPLACE_EXISTING) != 0;
  if (!ok) DeleteFileA(o->part);
  return ok;
}

void archiveOutFree(ArchiveOut *o) {
  if (!o) return;
  if (o->file != INVALID_HANDLE_VALUE) archiveOutEnd(o, 0);
  free(o);
}
