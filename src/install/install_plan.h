// Install planning: the version and archive of a job from its file list, the HTML folder index
// of the game's folder when the list names no file, the game page's download-size query, and
// the one retry on the file mirror.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "install/install.h"

struct FolderIndexEntry {
  char name[200];  // link target as written (still %-encoded), a plain file name
  int64_t stamp;   // ((((year*13+month)*32+day)*24+hour)*60+minute); 0 without a date
  uint64_t size;   // bytes; 0 when the index gives none
  int32_t exact;   // the size is a byte count, not a rounded "1.5M"
};

// Fills the job's source fields from its file list (or the size query), or fails it with 2-5.
void installPlan(DownloadList *list, InstallJob *job, const InstallSizeQuery *query);
// Parses up to max rows (at most 64) of an index; returns the rows filled. Only plain file
// names are taken: no '/', '\', "..", '?', '#', "://" or control byte, before or after %-decoding.
int installFolderParse(const char *text, FolderIndexEntry *rows, int max);
// The newest .zip row, else .rar, else .exe; null with *code 11 (only unsupported archives) or 12.
const FolderIndexEntry *installArchivePick(const FolderIndexEntry *rows, int count, int32_t *code);
// Bytes of a size text ("1.5M", "300K", "2G", "1234"); 0 when no finite positive number fits.
uint64_t installSizeParse(const char *text);
// %-decodes a link target into out (each "%" and two hex digits to that byte); 0 when it does
// not fit in size - 1 bytes.
int installNameDecode(const char *name, char *out, size_t size);
// A GET of the job's file; when a digest is expected the body's SHA-256 is taken as it arrives.
// A DOS zip of a stated size whose game folder holds no finished install goes to a new
// job->stream, for the unpack worker to follow (installStreamBegin).
HttpHandle *installFileGet(InstallJob *job, const char *url);
// Sets the job's gameFolder and manifestPath under job->dataDir; 0 when a path does not fit.
int installJobPaths(InstallJob *job);
// 1 when a retry on the mirror has started (once per job), else 0.
int installMirror(InstallJob *job, int32_t code);
// Starts the game page's size query for the game, its file list (or null) and the version.
void installSizeGet(DownloadList *list, const GameRecord *game, const GameFiles *files, const char *version);
// One step of a running size query; called first by installPump.
void installSizePoll(DownloadList *list);
