// Sync with the hub: one periodic POST "sync" that reports what the launcher holds and what the
// user publishes, and applies the reply (catalogue changes, boards, own profile, prefetch list,
// users online, changed file lists, sign-in validity, next poll). The user's sections are kept
// in "sync.json" of the cache folder. Main thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "app/http_winhttp.h"

struct Account;
struct Catalog;
struct ForumState;
struct JsonValue;
struct JsonBuffer;
struct Launcher;
struct Library;
struct ProfileState;

enum { SYNC_USERS_MAX = 512, SYNC_PREFETCH_MAX = 600, SYNC_SUMMARIES_MAX = 500,
       SYNC_LIBRARY_MAX = 500, SYNC_HASH_TEXT = 40, SYNC_URL_MAX = 1024 };

// One user of the presence list ("online" of a sync reply).
struct PresenceUser {
  int32_t userId;
  int32_t self;
  int32_t status;         // 0 online, 2 away, 3 busy
  int32_t gameId;
  int32_t hasSession;
  int32_t sessionPort;
  int32_t players;
  int32_t maxPlayers;
  int32_t chatPort;
  char name[96];
  char avatarUrl[512];
  char gameTitle[256];
  char sessionAddress[64];
  char sessionKey[65];
  char chatKey[65];
  char sessionCandidates[256];
  char chatCandidates[256];
};

// One picture worth fetching ahead (the image cache walks the list).
struct PrefetchEntry {
  char *url;     // heap text, 1 to 1024 characters
  int32_t kind;  // ImageKind: 0 small, 1 large, 2 preview, 3 avatar
};

// The changed time of the cached file list of one game.
struct FileListSummary {
  int32_t gameId;
  int32_t changed;
};

struct SyncState {
  HttpHandle *request;
  uint64_t nextPollNs;
  uint64_t lastStartNs;   // 0 before the first
  int32_t requestUser;
  int32_t user;           // the account's user id when signed in, else 0
  int32_t libraryCount;
  char onlineHash[SYNC_HASH_TEXT];
  char boardsHash[SYNC_HASH_TEXT];
  char profileHash[SYNC_HASH_TEXT];
  char downloadsHash[SYNC_HASH_TEXT];
  char *boardsText;
  char *profileText;
  char *downloadsText;
  PrefetchEntry *prefetch;
  int32_t prefetchCount;
  FileListSummary summaries[SYNC_SUMMARIES_MAX];
  int32_t summaryCount;
  char cacheFolder[1100];
};

// What syncApply works on.
struct SyncContext {
  SyncState *sync;
  Catalog *catalog;
  Account *account;
  ForumState *forum;
  ProfileState *profile;
  Library *library;
  int focused;            // the main window has the keyboard focus
  uint64_t nowNs;
};

enum { SYNC_CATALOG = 1, SYNC_FILE_LISTS = 2, SYNC_SECTIONS = 4 };

// Start-up: zeroes the state, sets folder, user and library count, applies "sync.json".
void syncLoad(SyncContext *ctx, const char *cacheFolder);
// One pass: bookkeeping, then the finished reply or a new request when due; syncApply's bits.
int syncTick(SyncContext *ctx);
// Applies a good reply; SYNC_* bits.
int syncApply(SyncContext *ctx, const JsonValue *root);
// Writes "sync.json"; 1, or 0 when it could not be built or written.
int syncSave(const SyncState *sync);
// The request body for the current state (heap text, the caller frees it); null on failure.
char *syncBody(SyncContext *ctx, size_t *length);
// The farewell POST at exit while signed in: waits at most ~1 s; 1 when it was sent.
int syncBye(const Account *account);
// Closes the request, frees the presence list, the sections and the prefetch list; zeroes.
void syncFree(SyncState *sync, Account *account);
// The presence list from an "online" array (at most 512 users).
void accountReadUsers(Account *account, const JsonValue *online);
