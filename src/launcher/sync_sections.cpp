// Launcher core: sync reply sections: boards, own profile, prefetch list, changed file lists and the table of
// cached file-list times.
#include "launcher/sync_sections.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "launcher/catalog.h"
#include "core/arena.h"
#include "core/log.h"
#include "core/string_util.h"
#include "launcher/files.h"
#include "launcher/forum_data.h"
#include "launcher/json.h"
#include "launcher/plat.h"
#include "launcher/profile.h"
#include "launcher/sync.h"

// Turns the sections of a sync reply, or the copies restored from the cache, into state for the
// forum, the profile and the picture prefetch, and stores changed file lists on disk. The boards,
// profile and downloads functions serve both sources, so they check the shape of their input
// themselves. syncDetails writes a game's list and records its time through filesCacheEntry, which
// can also recover that time from the stored file for the next request. Both need the cache folder
// in SyncState to be set.
static const char *const kSrc = "src/sync";
enum { SECTIONS_SUMMARY_ARENA = 65536 };

void syncBoardsApply(ForumState *forum, const JsonValue *boards) {
  if (!forum || !boards || boards->kind != JSON_OBJECT) return;
  // The order matches forum->boards: the first key fills index 0, the second index 1. A board
  // absent from the reply keeps its threads, state and generation.
  static const char *const keys[2] = {"pelit", "morvi"};
  for (int i = 0; i < 2; i++) {
    const JsonValue *board = jsonGet(boards, keys[i]);
    const JsonValue *threads = jsonGet(board, "threads");
    if (!threads || threads->kind != JSON_ARRAY) continue;
    ForumBoard *b = &forum->boards[i];
    b->count = forumThreadsParse(b->threads, FORUM_BOARD_THREADS_MAX, threads);
    b->state = FORUM_READY;
    b->error[0] = 0;
    b->generation++;
  }
}

void syncProfileApply(ProfileState *p, int32_t userId, const JsonValue *value, uint64_t nowNs) {
  if (!p || !value || value->kind != JSON_OBJECT || !jsonGet(value, "level") || userId <= 0) return;
  // Another user's data is released and wiped before parsing so that nothing of it remains. The
  // cache folder and account pointer are carried across the memset, and profileRelease has to run
  // before it, while the old pointers are still there.
  if (p->userId != userId) {
    char folder[sizeof p->cacheFolder];
    memcpy(folder, p->cacheFolder, sizeof folder);
    const Account *account = p->account;
    profileRelease(p);
    memset(p, 0, sizeof *p);
    memcpy(p->cacheFolder, folder, sizeof folder);
    p->account = account;
    p->userId = userId;
  }
  profileParse(p, value);
  p->state = PROFILE_READY;
  p->error[0] = 0;
  p->lastFetchNs = nowNs;
}

void syncDownloadsApply(SyncState *s, const JsonValue *value) {
  // The old list goes first, and pointer and count are reset, so each early return below leaves a
  // valid empty list.
  for (int i = 0; i < s->prefetchCount; i++) free(s->prefetch[i].url);
  free(s->prefetch);
  s->prefetch = nullptr;
  s->prefetchCount = 0;
  if (!value || value->kind != JSON_ARRAY || value->count == 0) return;
  uint32_t n = value->count < (uint32_t)SYNC_PREFETCH_MAX ? value->count : (uint32_t)SYNC_PREFETCH_MAX;
  s->prefetch = (PrefetchEntry *)calloc(n, sizeof *s->prefetch);
  if (!s->prefetch) return;
  for (uint32_t i = 0; i < n; i++) {
    const JsonValue *e = value->values[i];
    const char *url = jsonGetString(e, "url");
    const char *show = jsonGetString(e, "show");
    size_t len = strlen(url);
    // A skipped entry leaves no gap because prefetchCount grows only for stored ones: of three
    // entries with an empty address in the middle, two are kept side by side.
    if (len < 1 || len > SYNC_URL_MAX) continue;
    char *copy = (char *)malloc(len + 1);
    if (!copy) continue;
    memcpy(copy, url, len + 1);
    PrefetchEntry *p = &s->prefetch[s->prefetchCount++];
    p->url = copy;
    p->kind = !strcmp(show, "large") ? 1 : !strcmp(show, "preview") ? 2 : !strcmp(show, "avatar") ? 3 : 0;
  }
}

FileListSummary *filesCacheEntry(SyncState *s, int32_t gameId) {
  for (int i = 0; i < s->summaryCount; i++)
    if (s->summaries[i].gameId == gameId) return &s->summaries[i];
  // The table never drops an entry, so once it is full a new game gets null. Returned pointers
  // stay valid as long as the state does, since the array does not move.
  if (s->summaryCount >= SYNC_SUMMARIES_MAX) return nullptr;
  FileListSummary *f = &s->summaries[s->summaryCount++];
  f->gameId = gameId;
  // The entry exists before the file is read. A missing or unreadable file is thus remembered as
  // time 0 and not tried again on each request.
  f->changed = 0;
  char path[1200];
  if (snprintf(path, sizeof path, "%s/files/%d.json", s->cacheFolder, gameId) >= (int)sizeof path) return f;
  size_t length = 0;
  unsigned char *text = fileReadAll(path, &length);
  if (!text) return f;
  Arena *arena = arenaCreate(SECTIONS_SUMMARY_ARENA);
  char err[JSON_ERROR_MAX];
  const JsonValue *root = arena ? jsonParse(arena, (const char *)text, length, err) : nullptr;
  f->changed = jsonGetInt(jsonGet(root, "data"), "changed");
  arenaFree(arena);
  free(text);
  return f;
}

// The element's game id; 0 to skip it (no data object, an id below 1, NaN or at most -2^31).
static int32_t sections_game_id(const JsonValue *data) {
  const JsonValue *id = jsonGet(data, "id");
  if (!id || id->kind != JSON_NUMBER) return 0;
  double v = id->number;
  if (v != v || v <= -2147483648.0) return 0;
  int32_t n = jsonInt32(v);
  return n >= 1 ? n : 0;
}

int syncDetails(SyncContext *ctx, const JsonValue *details) {
  SyncState *s = ctx->sync;
  char folder[1200];
  if (snprintf(folder, sizeof folder, "%s/files", s->cacheFolder) >= (int)sizeof folder) return 0;
  platMakeFolders(folder);
  int handled = 0;
  for (uint32_t i = 0; details && details->kind == JSON_ARRAY && i < details->count; i++) {
    const JsonValue *element = details->values[i];
    const JsonValue *data = jsonGet(element, "data");
    if (!data || data->kind != JSON_OBJECT) continue;
    int32_t id = sections_game_id(data);
    if (id < 1) continue;
    // The whole element is stored, not just its data object, because filesCacheEntry looks for
    // "changed" inside "data" when it reads the file back.
    char *text = jsonToString(element);
    if (!text) continue;
    char path[1300];
    snprintf(path, sizeof path, "%s/%d.json", folder, id);
    const JsonValue *pf = jsonGet(data, "platforms_files");
    int keep = pf && pf->kind == JSON_NUMBER && pf->number == 1.0;
    int ok = 1;
    if (keep) {
      ok = fileWrite(path, text, strlen(text));
    } else {
      KVT_LOG(LOG_WARN, kSrc, "sync: game %d: the file list may lack the Windows files and is not kept", id);
      // The older file goes too. The new time is still recorded below, but it lasts only as long
      // as the table: after a restart the missing file gives 0.
      DeleteFileA(path);
    }
    free(text);
    // After a failed write the recorded time is not updated and the game does not count as
    // handled.
    if (!ok) continue;
    FileListSummary *f = filesCacheEntry(s, id);
    if (f) f->changed = jsonGetInt(data, "changed");
    handled++;
  }
  // Raised once for the whole batch, and only if at least one game was handled.
  if (handled > 0 && ctx->catalog) ctx->catalog->detailsGeneration++;
  return handled;
}
