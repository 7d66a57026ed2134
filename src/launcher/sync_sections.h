// The sections of a sync reply beside the catalogue: forum boards, the own profile, the
// pictures to prefetch and the changed per-game file lists, and the table of cached file-list
// times that the sync request reports. Main thread only.
#pragma once
#include <stdint.h>

struct JsonValue;
struct ForumState;
struct ProfileState;
struct SyncContext;
struct SyncState;
struct FileListSummary;

// Boards "pelit" (0) and "morvi" (1) that hold a "threads" array take at most 200 threads,
// state 2 and a new generation; others stay as they were.
void syncBoardsApply(ForumState *forum, const JsonValue *boards);
// Needs an object with "level" and a user above 0; another user's state is emptied first.
void syncProfileApply(ProfileState *profile, int32_t userId, const JsonValue *value, uint64_t nowNs);
// Replaces the prefetch list with at most the first 600 elements' usable addresses.
void syncDownloadsApply(SyncState *sync, const JsonValue *value);
// Stores or removes the file lists of a details array; the number of games handled.
int syncDetails(SyncContext *ctx, const JsonValue *details);
// The summary of a game, made from its cached file list; null when the table is full.
FileListSummary *filesCacheEntry(SyncState *sync, int32_t gameId);
