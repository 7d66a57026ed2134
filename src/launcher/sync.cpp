// Launcher core: sync with the hub: the request body, the reply, "sync.json", the presence list and the
// farewell request.
#include "launcher/sync.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "launcher/account.h"
#include "launcher/api.h"
#include "launcher/catalog.h"
#include "core/arena.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "core/string_util.h"
#include "launcher/endpoints.h"
#include "launcher/files.h"
#include "launcher/forum_data.h"
#include "launcher/json.h"
#include "launcher/library.h"
#include "launcher/profile.h"
#include "launcher/sync_sections.h"

// Keeps the launcher in step with the hub through one request at a time, driven by repeated calls
// of syncTick. When a request is due, syncBody describes what is held by times and hashes and
// sync_start posts it; a later tick polls for the reply, and syncApply spreads its sections over
// the catalogue, forum, account and profile. Those parts meet in SyncContext, which also carries
// the clock value used for all scheduling. Section texts are kept beside their hashes so that
// syncSave can write them to disk and syncLoad can restore both. syncLoad has to run before the
// first tick, and syncFree ends the cycle.
static const char *const kSrc = "src/sync";
static const uint64_t kSecond = 1000000000ull;
enum { SYNC_REPLY_ARENA = 1 << 20, SYNC_LOAD_ARENA = 256 * 1024, SYNC_REPLY_LIMIT = 8388608,
       SYNC_PRESENCE_TEXT = 4096 };

// The catalogue check failed: the reason, its log line, and state 3 unless a list is loaded.
static void sync_catalog_failed(Catalog *c, const char *reason) {
  // sync_catalog can pass c->lastError itself as the reason, and the pointer test keeps strCopy
  // from copying a buffer onto itself.
  if (reason != c->lastError) strCopy(c->lastError, reason, sizeof c->lastError);
  KVT_LOG(LOG_ERROR, kSrc, "catalog: the check failed: %s", c->lastError);
  if (c->loadState != CATALOG_LOADED) c->loadState = CATALOG_CHECK_FAILED;
}

// Serialises the value and swaps it into the slot, which owns the returned text. The old text is
// freed only once the new one exists, so on failure the slot is unchanged and the null result
// tells the caller to leave the matching hash alone too.
static char *sync_take_text(char **slot, const JsonValue *value) {
  char *text = jsonToString(value);
  if (!text) return nullptr;
  free(*slot);
  *slot = text;
  return text;
}

// ---- presence list

static void sync_copy(char *out, size_t size, const char *text) { strCopy(out, text ? text : "", size); }

// The array's strings joined with ',', each taken only while it fits in 253 characters.
static void sync_join(char *out, const JsonValue *array) {
  // The buffer must hold at least 254 bytes, the 253 characters and the terminator; both candidate
  // fields have 256. A missing or wrongly typed array leaves an empty string.
  out[0] = 0;
  if (!array || array->kind != JSON_ARRAY) return;
  size_t len = 0;
  for (uint32_t i = 0; i < array->count; i++) {
    const JsonValue *v = array->values[i];
    if (!v || v->kind != JSON_STRING || !v->string) continue;
    size_t n = strlen(v->string);
    size_t add = n + (len ? 1 : 0);
    // An entry that does not fit is skipped, but the loop goes on. With 250 characters held, a
    // 5-character entry would reach 256 with its comma and is passed over, while a later one of 2
    // characters ends at exactly 253 and is taken.
    if (len + add > 253) continue;
    if (len) out[len++] = ',';
    memcpy(out + len, v->string, n);
    len += n;
    out[len] = 0;
  }
}

// Expects a zeroed entry: the session fields are written only when the element has a session
// object, so leftovers of an earlier user would otherwise show through.
static void sync_user_read(PresenceUser *u, const JsonValue *e) {
  u->userId = jsonGetInt(e, "user_id");
  const JsonValue *self = jsonGet(e, "self");
  u->self = self && self->kind == JSON_BOOL && self->number != 0;
  const char *status = jsonGetString(e, "status");
  // An unknown or empty status counts as online (0).
  u->status = !strcmp(status, "away") ? 2 : !strcmp(status, "busy") ? 3 : 0;
  u->gameId = jsonGetInt(e, "game_id");
  sync_copy(u->name, sizeof u->name, jsonGetString(e, "name"));
  sync_copy(u->avatarUrl, sizeof u->avatarUrl, jsonGetString(e, "avatar_url"));
  sync_copy(u->gameTitle, sizeof u->gameTitle, jsonGetString(e, "game_title"));
  const JsonValue *session = jsonGet(e, "session");
  if (session && session->kind == JSON_OBJECT) {
    u->hasSession = 1;
    u->sessionPort = jsonGetInt(session, "port");
    u->players = jsonGetInt(session, "players");
    u->maxPlayers = jsonGetInt(session, "max_players");
    sync_copy(u->sessionAddress, sizeof u->sessionAddress, jsonGetString(session, "address"));
    sync_copy(u->sessionKey, sizeof u->sessionKey, jsonGetString(session, "public_key"));
    sync_join(u->sessionCandidates, jsonGet(session, "candidates"));
  }
  const JsonValue *chat = jsonGet(e, "chat");
  u->chatPort = jsonGetInt(chat, "port");
  sync_copy(u->chatKey, sizeof u->chatKey, jsonGetString(chat, "public_key"));
  sync_join(u->chatCandidates, jsonGet(chat, "candidates"));
}

// Rebuilds the whole list. The count drops to 0 first, so a missing array or a failed allocation
// leaves an empty list and not a stale one.
void accountReadUsers(Account *a, const JsonValue *online) {
  a->userCount = 0;
  if (!online || online->kind != JSON_ARRAY) return;
  uint32_t n = online->count;
  if (n > SYNC_USERS_MAX) {
    KVT_LOG(LOG_WARN, kSrc, "account: the presence list of %u users is cut at %d", n, SYNC_USERS_MAX);
    n = SYNC_USERS_MAX;
  }
  // The block only grows and is reused by later replies; syncFree releases it. If realloc fails,
  // the old block stays owned by the account with its old capacity.
  if ((uint32_t)a->userCapacity < n) {
    PresenceUser *grown = (PresenceUser *)realloc(a->users, (size_t)n * sizeof *grown);
    if (!grown) return;
    a->users = grown;
    a->userCapacity = (int32_t)n;
  }
  for (uint32_t i = 0; i < n; i++) {
    PresenceUser *u = &a->users[a->userCount++];
    memset(u, 0, sizeof *u);
    sync_user_read(u, online->values[i]);
    // The user's own entry can bring a new picture address, which the account takes over. The
    // comparison avoids an accountSave call when the address is the same as before.
    if (u->self && u->avatarUrl[0] && strcmp(u->avatarUrl, a->avatarUrl) != 0) {
      sync_copy(a->avatarUrl, sizeof a->avatarUrl, u->avatarUrl);
      accountSave(a);
    }
  }
}

// ---- sync.json

static void sync_section_write(JsonBuffer *b, const char *name, const char *hash, const char *text) {
  // A section without text is left out together with its hash, so the file never holds a hash that
  // has no content behind it. The leading commas are valid because syncSave always writes "user"
  // first.
  if (!text) return;
  char key[32];
  snprintf(key, sizeof key, ",\"%s_hash\":", name);
  jsonWriteRaw(b, key);
  jsonWriteString(b, hash);
  snprintf(key, sizeof key, ",\"%s\":", name);
  jsonWriteRaw(b, key);
  // The text is JSON already, as made by jsonToString, and must go in raw; writing it as a string
  // would quote it a second time.
  jsonWriteRaw(b, text);
}

int syncSave(const SyncState *s) {
  if (!s->cacheFolder[0]) return 0;
  JsonBuffer b = {};
  char head[32];
  snprintf(head, sizeof head, "{\"user\":%d", s->user);
  jsonWriteRaw(&b, head);
  sync_section_write(&b, "boards", s->boardsHash, s->boardsText);
  sync_section_write(&b, "profile", s->profileHash, s->profileText);
  sync_section_write(&b, "downloads", s->downloadsHash, s->downloadsText);
  jsonWriteRaw(&b, "}");
  int ok = 0;
  // The file is touched only after the whole text was built in memory, so running out of memory
  // cannot replace a good file with half of one.
  if (!b.failed && b.data) {
    char path[1200];
    if (snprintf(path, sizeof path, "%s/%s", s->cacheFolder, "sync.json") < (int)sizeof path)
      ok = fileWrite(path, b.data, b.length);
  }
  free(b.data);
  return ok;
}

void syncLoad(SyncContext *ctx, const char *cacheFolder) {
  SyncState *s = ctx->sync;
  // Pointers are overwritten here without being freed, so the state must be new or already
  // released by syncFree.
  memset(s, 0, sizeof *s);
  strCopy(s->cacheFolder, cacheFolder ? cacheFolder : "", sizeof s->cacheFolder);
  s->user = ctx->account && ctx->account->signedIn ? ctx->account->userId : 0;
  // User and library count are set now so that the first syncTick finds them equal and does not
  // mistake the start for a sign-in or a library change.
  s->libraryCount = ctx->library ? ctx->library->count : 0;
  char path[1200];
  if (!s->cacheFolder[0] || snprintf(path, sizeof path, "%s/sync.json", s->cacheFolder) >= (int)sizeof path) return;
  size_t length = 0;
  unsigned char *text = fileReadAll(path, &length);
  if (!text) return;
  Arena *arena = arenaCreate(SYNC_LOAD_ARENA);
  char err[JSON_ERROR_MAX];
  // If the arena or the parse fails, root is null and the launcher starts with empty sections and
  // hashes.
  const JsonValue *root = arena ? jsonParse(arena, (const char *)text, length, err) : nullptr;
  if (root && root->kind == JSON_OBJECT) {
    const JsonValue *userV = jsonGet(root, "user");
    // The profile is restored only for the user it was saved for. A file with user 7 serves user 7
    // alone, and a signed-out start (user 0) takes no profile even if the file also says 0. Boards
    // and downloads are restored for whoever is signed in.
    int sameUser = userV && userV->kind == JSON_NUMBER && s->user >= 1 && jsonInt32(userV->number) == s->user;
    const JsonValue *boards = jsonGet(root, "boards");
    if (boards) {
      syncBoardsApply(ctx->forum, boards);
      // The hash is read only when the text could be kept; otherwise it stays empty and the next
      // request does not claim to hold the boards.
      if (sync_take_text(&s->boardsText, boards)) jsonGetHash(root, "boards_hash", s->boardsHash);
    }
    const JsonValue *profile = jsonGet(root, "profile");
    if (profile && sameUser) {
      if (ctx->profile) syncProfileApply(ctx->profile, s->user, profile, ctx->nowNs);
      if (sync_take_text(&s->profileText, profile)) jsonGetHash(root, "profile_hash", s->profileHash);
    }
    const JsonValue *downloads = jsonGet(root, "downloads");
    if (downloads) {
      syncDownloadsApply(s, downloads);
      if (sync_take_text(&s->downloadsText, downloads)) jsonGetHash(root, "downloads_hash", s->downloadsHash);
    }
  }
  // The parsed values live in the arena, so it is released only after each section was applied and
  // copied.
  arenaFree(arena);
  free(text);
}

// ---- the request

// The presence object of a signed-in user; 0 when it does not fit its 4096 bytes.
static int sync_presence(const Account *a, char *out, size_t size) {
  const char *status = a->presenceStatus == PRESENCE_AWAY ? "away" : a->presenceStatus == PRESENCE_BUSY ? "busy" : "";
  size_t len = 0;
  char quoted[1024];
  // snprintf returns the length the full text would need, so a result equal to or above the
  // remaining space means it was cut. The function then gives up the whole object, because a cut
  // one would spoil the JSON of the request.
  int n = snprintf(out, size, "{\"hidden\":%s,\"status\":\"%s\",\"game_id\":%d", a->hidden ? "true" : "false", status,
                   a->hosting ? a->hostedGameId : 0);
  if (n < 0 || (size_t)n >= size) return 0;
  len = (size_t)n;
  if (a->hosting) {
    jsonQuoteList(quoted, sizeof quoted, a->sessionCandidates);
    n = snprintf(out + len, size - len,
                 ",\"session\":{\"port\":%d,\"public_key\":\"%s\",\"players\":%d,\"max_players\":%d,\"candidates\":[%s]}",
                 a->sessionPort, a->sessionKeyHex, a->players, a->maxPlayers, quoted);
    if (n < 0 || (size_t)n >= size - len) return 0;
    len += (size_t)n;
  }
  if (a->chatPort > 0 && a->chatKeyHex[0]) {
    // The quoted buffer can be used again because the session candidates were already formatted
    // into the output.
    jsonQuoteList(quoted, sizeof quoted, a->chatCandidates);
    n = snprintf(out + len, size - len, ",\"chat\":{\"port\":%d,\"public_key\":\"%s\",\"candidates\":[%s]}", a->chatPort,
                 a->chatKeyHex, quoted);
    if (n < 0 || (size_t)n >= size - len) return 0;
    len += (size_t)n;
  }
  // Room is needed for the closing brace and the terminator: with 4096 bytes a length of 4094
  // still fits, 4095 does not.
  if (len + 2 > size) return 0;
  out[len++] = '}';
  out[len] = 0;
  return 1;
}

char *syncBody(SyncContext *ctx, size_t *length) {
  const SyncState *s = ctx->sync;
  const Catalog *c = ctx->catalog;
  const Account *a = ctx->account;
  // Without a loaded list the request asks from time 0, and the three catalogue hashes below are
  // then sent empty as well.
  long long since = c->loadState == CATALOG_LOADED ? (long long)c->header.now : 0;
  JsonBuffer b = {};
  char piece[512];
  snprintf(piece, sizeof piece, "{\"since\":%lld,\"terms\":\"%s\",\"ids\":\"%s\",\"front\":\"%s\",\"window\":\"%s\"", since,
           since >= 1 ? c->header.termsHash : "", since >= 1 ? c->header.idsHash : "",
           since >= 1 ? c->header.frontHash : "", ctx->focused ? "front" : "background");
  jsonWriteRaw(&b, piece);
  snprintf(piece, sizeof piece,
           ",\"online\":\"%s\",\"boards\":\"%s\",\"profile\":\"%s\",\"downloads\":\"%s\",\"library\":[", s->onlineHash,
           s->boardsHash, s->profileHash, s->downloadsHash);
  jsonWriteRaw(&b, piece);
  int n = ctx->library ? ctx->library->count : 0;
  if (n > SYNC_LIBRARY_MAX) n = SYNC_LIBRARY_MAX;
  for (int i = 0; i < n; i++) {
    // The first call for a game may read its cached file from disk; later calls find it in the
    // table. Null means that the table is full.
    const FileListSummary *f = filesCacheEntry(ctx->sync, ctx->library->entries[i].id);
    // Leaving the loop keeps the array valid. Commas depend on i, so skipping just the first entry
    // and going on would put a comma straight after the bracket.
    if (!f) break;
    snprintf(piece, sizeof piece, "%s[%d,%d]", i ? "," : "", f->gameId, f->changed);
    jsonWriteRaw(&b, piece);
  }
  jsonWriteRaw(&b, "]");
  if (a->signedIn) {
    char presence[SYNC_PRESENCE_TEXT];
    // A presence object that does not fit is left out and the rest of the body is still sent.
    if (sync_presence(a, presence, sizeof presence)) {
      jsonWriteRaw(&b, ",\"presence\":");
      jsonWriteRaw(&b, presence);
    }
  }
  jsonWriteRaw(&b, "}");
  if (b.failed || !b.data) {
    free(b.data);
    return nullptr;
  }
  if (length) *length = b.length;
  return b.data;
}

// Posts the current state and records what the reply will be checked against. The bookkeeping
// after the request runs even when it could not start, so a failed start waits for the next poll
// time and is not repeated on each tick.
static void sync_start(SyncContext *ctx) {
  SyncState *s = ctx->sync;
  Catalog *c = ctx->catalog;
  Account *a = ctx->account;
  long long since = c->loadState == CATALOG_LOADED ? (long long)c->header.now : 0;
  size_t length = 0;
  char *body = syncBody(ctx, &length);
  if (body) {
    ApiRequest r = {};
    r.method = HTTP_POST;
    r.path = "sync";
    r.contentType = "application/json";
    r.body = body;
    r.bodySize = length;
    // A request from time 0 gets a timeout of 90, one that continues from a known time gets 30.
    r.timeout = since < 1 ? 90 : 30;
    r.replyLimit = SYNC_REPLY_LIMIT;
    s->request = apiRequest(a, &r);
  }
  free(body);
  c->syncSince = since;
  // sync_reply compares this number with the current one to notice edits made while the request
  // was running.
  c->syncEditGeneration = c->editGeneration;
  c->syncDue = 0;
  a->presenceChanged = 0;
  s->requestUser = s->user;
  s->lastStartNs = ctx->nowNs;
  // This 60 s default holds when the request fails; a good reply replaces it in syncApply with the
  // hub's own interval.
  s->nextPollNs = ctx->nowNs + 60 * kSecond;
  if (!s->request) sync_catalog_failed(c, "the request could not start");
}

static int sync_due(const SyncContext *ctx) {
  const SyncState *s = ctx->sync;
  uint64_t now = ctx->nowNs;
  if (s->lastStartNs == 0 || now >= s->nextPollNs) return 1;
  // Changes asked for by a flag wait until 2 s after the last start, which gathers quick changes
  // into one request. The flag stays set meanwhile, so none is lost.
  if (now - s->lastStartNs < 2 * kSecond) return 0;
  if (ctx->catalog->syncDue || (ctx->account->signedIn && ctx->account->presenceChanged)) return 1;
  // A focused window does not wait out a long interval: if the hub said 900 s, a check is still
  // due once more than 60 s have passed since the last start.
  return now - s->lastStartNs > 60 * kSecond && ctx->focused;
}

// A failed check: logged, the catalogue marked, the boards and own profile that waited failed.
static void sync_failed(SyncContext *ctx, int status) {
  char text[32];
  // Status 0 means that no answer came. A reply with status 200 whose body is unusable also ends
  // here and reads "HTTP 200".
  if (status) snprintf(text, sizeof text, "HTTP %d", status);
  else snprintf(text, sizeof text, "no connection");
  KVT_LOG(LOG_ERROR, kSrc, "sync: the check failed: %s", text);
  sync_catalog_failed(ctx->catalog, text);
  for (int i = 0; ctx->forum && i < 2; i++) {
    ForumBoard *b = &ctx->forum->boards[i];
    // Only boards that were waiting for this sync fail with it; one with a request of its own is
    // left alone.
    if (b->state == FORUM_LOADING && !b->request) {
      b->state = FORUM_FAILED;
      strCopy(b->error, text, sizeof b->error);
    }
  }
  ProfileState *p = ctx->profile;
  if (p && p->state == PROFILE_LOADING && !p->fetch) {
    p->state = PROFILE_FAILED;
    strCopy(p->error, text, sizeof p->error);
  }
}

static int sync_reply(SyncContext *ctx) {
  SyncState *s = ctx->sync;
  int status = 0;
  const char *body = nullptr;
  size_t length = 0;
  if (!httpPoll(s->request, &status, &body, &length)) return 0;
  int result = 0;
  // Only a 200 reply with a body is parsed. In all other cases success stays null and the reply
  // counts as failed.
  Arena *arena = body && length > 0 && status == 200 ? arenaCreate(SYNC_REPLY_ARENA) : nullptr;
  char err[JSON_ERROR_MAX];
  const JsonValue *root = arena ? jsonParse(arena, body, length, err) : nullptr;
  const JsonValue *success = jsonGet(root, "success");
  // A reply is used only if the same user is still signed in and the catalogue was not edited
  // since the request. If user 5 asked and user 7 is now signed in, the reply is dropped, even a
  // failed one, and syncDue asks for a new one.
  if (s->requestUser == s->user && ctx->catalog->editGeneration == ctx->catalog->syncEditGeneration) {
    if (success && success->kind == JSON_BOOL && success->number != 0) {
      result = syncApply(ctx, root);
    } else {
      sync_failed(ctx, status);
      result = SYNC_CATALOG;
    }
  } else {
    ctx->catalog->syncDue = 1;
  }
  arenaFree(arena);
  httpClose(s->request);
  // A null request is what allows a later tick to start the next one.
  s->request = nullptr;
  return result;
}

int syncTick(SyncContext *ctx) {
  SyncState *s = ctx->sync;
  Account *a = ctx->account;
  int user = a->signedIn ? a->userId : 0;
  // After a change of user the hashes of the personal sections are cleared so that the hub is not
  // told they are held, while the boards keep theirs. Saving at once puts the new user id in the
  // file and removes the former user's profile. On sign-out presenceChanged does not hasten a
  // request, since sync_due heeds it only while signed in.
  if (user != s->user) {
    s->user = user;
    s->onlineHash[0] = s->profileHash[0] = s->downloadsHash[0] = 0;
    free(s->profileText);
    s->profileText = nullptr;
    a->presenceChanged = 1;
    syncSave(s);
  }
  int libraryCount = ctx->library ? ctx->library->count : 0;
  if (libraryCount != s->libraryCount) {
    s->libraryCount = libraryCount;
    a->presenceChanged = 1;
  }
  // A running request blocks a new one, and after a finished reply the next start waits for
  // another tick.
  if (s->request) return sync_reply(ctx);
  if (sync_due(ctx)) sync_start(ctx);
  return 0;
}

// ---- the reply

// Seconds of "next": 2..900, 60 when absent.
static uint64_t sync_next_seconds(const JsonValue *next) {
  if (!next || next->kind != JSON_NUMBER) return 60;
  double v = next->number;
  // NaN fails every ordinary comparison, so it is caught by v != v. The limits are tested before
  // the cast to an integer: 1.9 is cut to 1 and raised to 2, 59.9 gives 59, and a huge value gives
  // 900.
  if (v != v || v <= -2147483648.0) return 2;
  if (v > 2147483647.0) return 900;
  double t = trunc(v);
  return t < 2 ? 2 : t > 900 ? 900 : (uint64_t)t;
}

static int sync_catalog(SyncContext *ctx, const JsonValue *root) {
  Catalog *c = ctx->catalog;
  const JsonValue *member = jsonGet(root, "catalog");
  if (!member) {
    // A reply without a catalogue is an error only while no list is loaded.
    if (c->loadState == CATALOG_LOADED) return 0;
    sync_catalog_failed(c, "the reply holds no game list");
    return SYNC_CATALOG;
  }
  switch (catalogApply(c, member)) {
    case CATALOG_APPLIED:
      KVT_LOG(LOG_INFO, kSrc, "catalog: %d games from %s", c->live.count, endpointsGet()->hubHost);
      return SYNC_CATALOG;
    case CATALOG_UNCHANGED:
      return 0;
    case CATALOG_WHOLE_LIST:
      // Time 0 makes the next syncBody send since 0 and empty catalogue hashes, which asks for the
      // list from the start. The games already loaded stay in place until then.
      c->header.now = 0;
      c->syncDue = 1;
      return 0;
    default:
      sync_catalog_failed(c, c->lastError[0] ? c->lastError : "out of memory");
      return SYNC_CATALOG;
  }
}

int syncApply(SyncContext *ctx, const JsonValue *root) {
  SyncState *s = ctx->sync;
  Account *a = ctx->account;
  int result = 0, saveDue = 0;
  s->nextPollNs = ctx->nowNs + sync_next_seconds(jsonGet(root, "next")) * kSecond;
  result |= sync_catalog(ctx, root);
  const JsonValue *boards = jsonGet(root, "boards");
  // If the text cannot be kept, the section is skipped along with its hash, so the next request
  // still describes the boards held before.
  if (boards && sync_take_text(&s->boardsText, boards)) {
    jsonGetHash(root, "boards_hash", s->boardsHash);
    syncBoardsApply(ctx->forum, boards);
    saveDue = 1;
  }
  const JsonValue *downloads = jsonGet(root, "downloads");
  if (downloads && sync_take_text(&s->downloadsText, downloads)) {
    jsonGetHash(root, "downloads_hash", s->downloadsHash);
    syncDownloadsApply(s, downloads);
    saveDue = 1;
  }
  const JsonValue *auth = jsonGet(root, "auth");
  // Sign-in validity is settled before the personal sections, and signedIn is read again below so
  // that they follow the state accountSessionLost leaves.
  if (auth && auth->kind == JSON_BOOL && auth->number == 0 && a->signedIn) {
    accountSessionLost(a);
    result |= SYNC_SECTIONS;
  }
  if (a->signedIn) {
    // The presence list is not stored in "sync.json", so it asks for no save.
    const JsonValue *online = jsonGet(root, "online");
    if (online) {
      accountReadUsers(a, online);
      jsonGetHash(root, "online_hash", s->onlineHash);
      result |= SYNC_SECTIONS;
    }
    const JsonValue *profile = jsonGet(root, "profile");
    if (profile && sync_take_text(&s->profileText, profile)) {
      jsonGetHash(root, "profile_hash", s->profileHash);
      if (ctx->profile) syncProfileApply(ctx->profile, a->userId, profile, ctx->nowNs);
      saveDue = 1;
    }
  }
  const JsonValue *details = jsonGet(root, "details");
  if (details && details->kind == JSON_ARRAY && syncDetails(ctx, details) > 0) result |= SYNC_FILE_LISTS;
  // One write covers all sections that changed in this reply.
  if (saveDue) {
    syncSave(s);
    result |= SYNC_SECTIONS;
  }
  return result;
}

// ---- exit

int syncBye(const Account *account) {
  if (!account->signedIn) return 0;
  static const char kBye[] = "{\"bye\":true}";
  ApiRequest r = {};
  r.method = HTTP_POST;
  r.path = "sync";
  r.contentType = "application/json";
  r.body = kBye;
  // The terminator is not part of the body: 12 bytes are sent.
  r.bodySize = sizeof kBye - 1;
  r.timeout = 2;
  HttpHandle *h = apiRequest(account, &r);
  if (!h) return 0;
  // Blocks the calling thread in steps of 10 ms until a reply comes or a second has passed. The
  // reply itself is ignored, and the result is 1 even if none arrived.
  uint64_t first = timeNowNs();
  int status = 0;
  const char *body = nullptr;
  size_t length = 0;
  while (!httpPoll(h, &status, &body, &length) && timeNowNs() - first < kSecond) Sleep(10);
  httpClose(h);
  return 1;
}

// The account's user list is released here because accountReadUsers allocates it. Zeroing also
// empties the cache folder, so a later syncSave writes nothing until syncLoad has run again.
void syncFree(SyncState *s, Account *account) {
  httpClose(s->request);
  if (account) {
    free(account->users);
    account->users = nullptr;
    account->userCount = account->userCapacity = 0;
  }
  free(s->boardsText);
  free(s->profileText);
  free(s->downloadsText);
  for (int i = 0; i < s->prefetchCount; i++) free(s->prefetch[i].url);
  free(s->prefetch);
  memset(s, 0, sizeof *s);
}
