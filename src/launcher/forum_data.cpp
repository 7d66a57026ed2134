// Launcher core: forum data the pages draw, its hub requests and reply poller.
#include "launcher/forum_data.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/account.h"
#include "launcher/api.h"
#include "core/arena.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "core/string_util.h"
#include "launcher/drafts.h"
#include "launcher/files.h"
#include "launcher/json.h"
#include "launcher/plat.h"

// Fetches the forum's lists and thread pages from the hub and sends replies and new topics. Each
// kind of request has one slot in ForumState: the fetch and send functions fill it, and forumPoll,
// which has to be called repeatedly, empties it and applies the reply. Game lists and thread pages
// also pass through a disk cache, so an earlier copy can be shown while the hub answers. A post
// the hub accepted marks the lists stale, and forumPoll asks for them again once their slots are
// free. Parsed JSON lives in short-lived arenas, so whatever is kept is copied into the state.
#define FORUM_SRC "src/forum"
// Every warning of the poll names the poll itself.
#define FORUM_WARN(...) logWrite(LOG_WARN, FORUM_SRC, __LINE__, "forumPoll", __VA_ARGS__)

namespace {
// Sixty seconds: how long an unforced forumGameThreadsFetch leaves the same game's list alone.
constexpr uint64_t kRefetchNs = 60000000000ull;
constexpr const char *kCannotStart = "the request could not start";
// The board's part of the hub path, indexed by board number. forumTopicSend spells the same names
// out in its own paths.
constexpr const char *kBoardNames[2] = {"pelit", "kvt-morvi"};
}  // namespace

// ---- Parsing -------------------------------------------------------------------------------

static int forum_flag(const JsonValue *object, const char *name) {
  // Only a JSON true counts; a missing member, the number 1 or the string "true" reads as 0.
  const JsonValue *v = jsonGet(object, name);
  return v && v->kind == JSON_BOOL && v->number != 0;
}

int64_t forumDateParse(const char *text) {
  int y, m, d, hh, mm, ss;
  // All six fields must be read, else the result is 0, which callers cannot tell from
  // 1970-01-01T00:00:00. Text after the seconds is ignored.
  if (!text || sscanf(text, "%d-%d-%dT%d:%d:%d", &y, &m, &d, &hh, &mm, &ss) != 6) return 0;
  if (m < 1 || m > 12 || d < 1 || d > 31) return 0;
  // Days from civil: years begin in March, eras of 400 years.
  int64_t yy = (int64_t)y - (m <= 2);
  // Division truncates toward zero, so negative years are shifted by 399 first to round the era
  // down.
  int64_t era = (yy >= 0 ? yy : yy - 399) / 400;
  int64_t yoe = yy - era * 400;
  // Counting from March puts the leap day at the end of the year, so the month formula needs no
  // leap case. For 1970-01-01 the year is 1969, the era 4, yoe 369 and doy 306, which makes doe
  // 135080.
  int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 719468 moves day 0 to 1970-01-01: 4 * 146097 + 135080 - 719468 =
  // 0.
  int64_t days = era * 146097 + doe - 719468;
  return days * 86400 + (int64_t)hh * 3600 + (int64_t)mm * 60 + ss;
}

int forumThreadsParse(ForumThread *threads, int max, const JsonValue *array) {
  if (!threads || !array || array->kind != JSON_ARRAY) return 0;
  int n = 0;
  for (uint32_t i = 0; i < array->count && n < max; i++) {
    const JsonValue *o = array->values[i];
    // A skipped entry takes no slot, so the stored threads stay contiguous and each has a positive
    // id.
    if (!o || o->kind != JSON_OBJECT || jsonGetInt(o, "id") <= 0) continue;
    ForumThread *t = &threads[n++];
    memset(t, 0, sizeof *t);
    t->id = jsonGetInt(o, "id");
    t->gameId = jsonGetInt(o, "game_id");
    t->messages = jsonGetInt(o, "messages");
    t->locked = forum_flag(o, "locked");
    t->pinned = forum_flag(o, "pinned");
    strCopy(t->title, jsonGetString(o, "title"), sizeof t->title);
    strCopy(t->author, jsonGetString(o, "author"), sizeof t->author);
    strCopy(t->lastAuthor, jsonGetString(o, "last_author"), sizeof t->lastAuthor);
    t->lastDate = forumDateParse(jsonGetString(o, "last_date"));
  }
  return n;
}

static const char *forum_copy(Arena *arena, const char *text) {
  // The copy lives until postsArena is reset or freed. Without an arena or memory the result is a
  // literal "", so a post's texts are never null and must never be freed one by one.
  size_t n = strlen(text);
  char *out = arena ? (char *)arenaAlloc(arena, n + 1) : NULL;
  if (!out) return "";
  memcpy(out, text, n + 1);
  return out;
}

void forumThreadParse(ForumState *f, const JsonValue *page, const JsonValue *messages) {
  // The reset ends the life of every text of the previously parsed posts, so pointers taken from
  // them must not be kept across this call.
  if (!f->postsArena) f->postsArena = arenaCreate(65536);
  else arenaReset(f->postsArena);
  const JsonValue *p = page && page->kind == JSON_OBJECT ? page : NULL;
  strCopy(f->title, p ? jsonGetString(p, "title") : "", sizeof f->title);
  strCopy(f->url, p ? jsonGetString(p, "url") : "", sizeof f->url);
  f->locked = p ? forum_flag(p, "locked") : 0;
  f->threadGameId = p ? jsonGetInt(p, "game_id") : 0;
  f->page = p ? jsonGetInt(p, "page") : 0;
  f->pages = p ? jsonGetInt(p, "pages") : 0;
  f->total = p ? jsonGetInt(p, "total") : 0;
  f->postCount = 0;
  for (uint32_t i = 0; messages && messages->kind == JSON_ARRAY && i < messages->count && f->postCount < FORUM_POSTS_MAX; i++) {
    const JsonValue *o = messages->values[i];
    ForumPost *post = &f->posts[f->postCount++];
    memset(post, 0, sizeof *post);
    // An element that is not an object still becomes a post, with zero ids and empty texts.
    if (!o || o->kind != JSON_OBJECT) o = NULL;
    post->id = o ? jsonGetInt(o, "id") : 0;
    post->authorId = o ? jsonGetInt(o, "author_id") : 0;
    post->author = forum_copy(f->postsArena, o ? jsonGetString(o, "author") : "");
    post->avatarUrl = forum_copy(f->postsArena, o ? jsonGetString(o, "avatar_url") : "");
    post->content = forum_copy(f->postsArena, o ? jsonGetString(o, "content") : "");
    post->date = o ? forumDateParse(jsonGetString(o, "date")) : 0;
    const JsonValue *quote = o ? jsonGet(o, "quote") : NULL;
    post->quoteAuthor = forum_copy(f->postsArena, quote ? jsonGetString(quote, "author") : "");
    post->quoteExcerpt = forum_copy(f->postsArena, quote ? jsonGetString(quote, "excerpt") : "");
  }
  f->measuredWidth = 0;
  // scrollToEnd works once: it makes the scroll -1 instead of 0 and is then cleared, so the next
  // parsed page starts at the top.
  f->scroll = f->scrollToEnd ? -1.0f : 0.0f;
  f->scrollToEnd = 0;
}

// Builds, for example, "<cacheFolder>/forum/thread-12-3.json" for kind "thread", a = 12 and b = 3.
// `out` must hold FORUM_CACHE_PATH_MAX bytes; on 0 it is an empty string. The folder is created on
// success, even when the caller only wants to read.
int forumCachePath(const ForumState *f, char *out, const char *kind, int a, int b) {
  out[0] = 0;
  if (!f->cacheFolder[0]) return 0;
  char folder[FORUM_CACHE_PATH_MAX];
  int n = snprintf(folder, sizeof folder, "%s/forum", f->cacheFolder);
  if (n <= 0 || (size_t)n >= sizeof folder) return 0;
  n = snprintf(out, FORUM_CACHE_PATH_MAX, "%s/%s-%d-%d.json", folder, kind, a, b);
  if (n <= 0 || n >= FORUM_CACHE_PATH_MAX) {
    out[0] = 0;
    return 0;
  }
  platMakeFolders(folder);
  return 1;
}

char *forumJsonEscape(const char *text) {
  if (!text) text = "";
  size_t n = strlen(text);
  char *out = (char *)malloc(n * 7 + 8);
  if (!out) return NULL;
  char *o = out;
  for (const unsigned char *p = (const unsigned char *)text; *p; p++) {
    if (*p < 32) {
      o += sprintf(o, "\\u%04x", *p);
    } else {
      if (*p == '"' || *p == '\\') *o++ = '\\';
      *o++ = (char)*p;
    }
  }
  *o = 0;
  return out;
}

// ---- Requests ------------------------------------------------------------------------------

static int forum_signed_in(const ForumState *f) { return f->account && f->account->signedIn; }

static HttpHandle *forum_request(ForumState *f, int method, const char *path, const char *body) {
  ApiRequest req = {};
  req.method = method;
  req.path = path;
  req.contentType = "application/json";
  req.body = body;
  req.bodySize = body ? strlen(body) : 0;
  req.timeout = 15;
  // An empty account stands in when there is none, so apiRequest always gets an account to read.
  Account none = {};
  return apiRequest(f->account ? f->account : &none, &req);
}

// A cached reply of the forum folder, parsed into a fresh arena (freed by the caller).
static const JsonValue *forum_cache_read(const ForumState *f, const char *kind, int a, int b, uint64_t chunk, Arena **arena) {
  char path[FORUM_CACHE_PATH_MAX];
  *arena = NULL;
  // *arena is already NULL here, so callers can pass it to arenaFree on every outcome.
  if (!forumCachePath(f, path, kind, a, b)) return NULL;
  *arena = arenaCreate(chunk);
  return *arena ? jsonLoadFile(path, *arena) : NULL;
}

void forumGameThreadsFetch(ForumState *f, int gameId, int force) {
  // While a list request runs, every call is ignored, even a forced one or one for another game.
  // This also keeps f->gameId equal to the game the running request is for.
  if (f->gameRequest) return;
  uint64_t now = timeNowNs();
  // A failed list counts as recent too, so a page that calls this repeatedly does not ask the hub
  // again within the minute.
  if (!force && gameId == f->gameId && (f->gameState == FORUM_READY || f->gameState == FORUM_FAILED) &&
      now - f->gameFetchNs < kRefetchNs)
    return;
  // Another game's threads must not stay on show under the new id, so the list is emptied before
  // the cache is tried.
  if (gameId != f->gameId) {
    f->gameCount = 0;
    f->gameState = FORUM_NONE;
    Arena *arena;
    const JsonValue *threads = jsonGetArray(forum_cache_read(f, "game", gameId, 0, 65536, &arena), "threads");
    if (threads) {
      f->gameCount = forumThreadsParse(f->gameThreads, FORUM_GAME_THREADS_MAX, threads);
      f->gameState = FORUM_READY;
    }
    arenaFree(arena);
  }
  char path[64];
  snprintf(path, sizeof path, "game/%d/threads", gameId);
  f->gameRequest = forum_request(f, HTTP_GET, path, NULL);
  f->gameId = gameId;
  f->gameFetchNs = now;
  f->gameError[0] = 0;
  if (!f->gameRequest) strCopy(f->gameError, kCannotStart, sizeof f->gameError);
  // A list already on show, from the cache or an earlier reply, stays READY during the refresh and
  // even when the request cannot start.
  if (f->gameState != FORUM_READY) f->gameState = f->gameRequest ? FORUM_LOADING : FORUM_FAILED;
}

void forumThreadFetch(ForumState *f, int threadId, int page) {
  if (f->threadRequest) {
    // The running request already brings this page, unless a post made it out of date.
    if (threadId == f->threadId && page == f->requestedPage && !f->scrollToEnd) {
      // The caller is back on the page being loaded, so an older queued wish for another page is
      // dropped.
      f->queuedThread = 0;
      return;
    }
    // Only the latest wish is kept. The scroll flag moves into the queue with it, because the
    // running request's reply would otherwise use it up in forumThreadParse; forum_follow_up puts
    // it back.
    f->queuedThread = threadId;
    f->queuedPage = page;
    f->queuedToEnd = f->scrollToEnd;
    f->scrollToEnd = 0;
    return;
  }
  if (threadId != f->threadId) {
    // Must come before f->threadId changes below, while the state still describes the thread being
    // left.
    draftKeep(f);
    f->title[0] = f->url[0] = 0;
    f->threadGameId = f->replyTo = f->locked = f->page = f->pages = f->total = f->postCount = 0;
    f->replyError[0] = 0;
    if (f->postsArena) arenaReset(f->postsArena);
  }
  f->threadId = threadId;
  f->viewOpen = 1;
  f->threadError[0] = 0;
  // Posts of this very page can stay on show while it is fetched again; otherwise the cached copy
  // is tried.
  int shown = f->postCount > 0 && f->page == page;
  if (!shown) {
    Arena *arena;
    const JsonValue *root = forum_cache_read(f, "thread", threadId, page, 131072, &arena);
    const JsonValue *messages = jsonGetArray(root, "messages");
    if (messages) {
      forumThreadParse(f, root, messages);
      shown = 1;
    }
    // forumThreadParse has copied everything it keeps, so the cached JSON can go.
    arenaFree(arena);
  }
  char path[64];
  snprintf(path, sizeof path, "thread/%d?page=%d", threadId, page);
  // forum_apply_thread names the cache file after this page. It stays right until the reply, since
  // later calls are queued while the request runs.
  f->requestedPage = page;
  f->threadRequest = forum_request(f, HTTP_GET, path, NULL);
  if (shown) f->threadState = FORUM_READY;
  else if (f->threadRequest) f->threadState = FORUM_LOADING;
  else f->threadState = FORUM_FAILED;
  if (!f->threadRequest) strCopy(f->threadError, kCannotStart, sizeof f->threadError);
}

void forumBoardFetch(ForumState *f, int board, int force) {
  if (board < 0 || board > 1) return;
  ForumBoard *b = &f->boards[board];
  if (b->request) return;
  if (!force) {
    if (b->state == FORUM_NONE) b->state = FORUM_LOADING;
    return;
  }
  b->error[0] = 0;
  char path[64];
  snprintf(path, sizeof path, "forum/%s/threads", kBoardNames[board]);
  b->request = forum_request(f, HTTP_GET, path, NULL);
  if (!b->request) strCopy(b->error, kCannotStart, sizeof b->error);
  // A list already on show stays READY; the start failure then appears only in b->error.
  if (b->state != FORUM_READY) b->state = b->request ? FORUM_LOADING : FORUM_FAILED;
}

void forumBoardsRefresh(ForumState *f, int force) {
  forumBoardFetch(f, FORUM_BOARD_GAMES, force);
  forumBoardFetch(f, FORUM_BOARD_LAUNCHER, force);
}

// After a post's start: keeps `sent` (owned) in *sentSlot and returns 1 when the request runs; else frees it,
// writes the start failure and returns 0.
static int forum_started(const HttpHandle *request, char **sentSlot, char *sent, char *error, size_t errorSize) {
  if (!request) {
    free(sent);
    strCopy(error, kCannotStart, errorSize);
    return 0;
  }
  // The text of an earlier post may still be held; the slot owns exactly one copy.
  free(*sentSlot);
  *sentSlot = sent;
  return 1;
}

void forumReplySend(ForumState *f, int threadId, int replyTo, const char *text) {
  // A second reply is refused while one runs, because replySentText and replySentThread describe a
  // single post.
  if (f->replyRequest || threadId <= 0 || !forum_signed_in(f)) return;
  char *escaped = forumJsonEscape(text);
  char *sent = _strdup(text ? text : "");
  // The 64 extra bytes hold the JSON frame (26 characters), a number of up to 11 characters and
  // the terminator.
  size_t size = (escaped ? strlen(escaped) : 0) + 64;
  char *body = escaped && sent ? (char *)malloc(size) : NULL;
  f->replyError[0] = 0;
  f->replyCheckFailed = 0;
  if (body) {
    snprintf(body, size, "{\"content\":\"%s\",\"reply_to\":%d}", escaped, replyTo);
    char path[64];
    snprintf(path, sizeof path, "thread/%d/reply", threadId);
    // When memory ran out, body is null and replyRequest stays null, so forum_started reports it
    // like a failed start and frees the copy.
    f->replyRequest = forum_request(f, HTTP_POST, path, body);
  }
  free(body);
  free(escaped);
  if (forum_started(f->replyRequest, &f->replySentText, sent, f->replyError, sizeof f->replyError))
    f->replySentThread = threadId;
}

static char *forum_trimmed(const char *text) {
  if (!text) text = "";
  while (*text == ' ' || *text == '\t' || *text == '\r' || *text == '\n') text++;
  size_t n = strlen(text);
  while (n && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\r' || text[n - 1] == '\n')) n--;
  // The result is a new buffer the caller frees, or null without memory. Text made only of blanks
  // gives "".
  char *out = (char *)malloc(n + 1);
  if (out) {
    memcpy(out, text, n);
    out[n] = 0;
  }
  return out;
}

void forumTopicSend(ForumState *f, int launcherBoard, int gameId, const char *content) {
  if (f->topicRequest || !forum_signed_in(f) || (!launcherBoard && gameId <= 0)) return;
  f->topicError[0] = 0;
  f->topicCheckFailed = 0;
  // Cleared so that a thread id left by an earlier topic cannot be opened for this one.
  f->threadToOpen = 0;
  char *title = forum_trimmed(f->topicTitle), *body = forum_trimmed(content);
  char *et = forumJsonEscape(title), *eb = forumJsonEscape(body);
  // The 96 extra bytes cover the longer frame, with game_id, and the digits of the number.
  size_t size = (et ? strlen(et) : 0) + (eb ? strlen(eb) : 0) + 96;
  char *json = et && eb ? (char *)malloc(size) : NULL;
  if (json) {
    if (launcherBoard) snprintf(json, size, "{\"title\":\"%s\",\"content\":\"%s\"}", et, eb);
    else snprintf(json, size, "{\"title\":\"%s\",\"content\":\"%s\",\"game_id\":%d}", et, eb, gameId);
    f->topicRequest = forum_request(f, HTTP_POST, launcherBoard ? "forum/kvt-morvi/threads" : "forum/pelit/threads", json);
  }
  free(json);
  free(et);
  free(eb);
  free(title);
  free(body);
  // The untrimmed content is kept, because forum_apply_topic compares it with the form's text as
  // it stands; a trimmed copy would differ whenever the user left blanks at the ends.
  char *sent = f->topicRequest ? _strdup(content ? content : "") : NULL;
  forum_started(f->topicRequest, &f->topicSentText, sent, f->topicError, sizeof f->topicError);
}

// ---- Poll ----------------------------------------------------------------------------------

static void forum_error(char *out, size_t size, const char *message) {
  strCopy(out, message && message[0] ? message : "HTTP error", size);
}

// Writes a taken reply's raw body to the cache.
static void forum_cache_write(const ForumState *f, HttpHandle *h, const char *kind, int a, int b) {
  int status = 0;
  const char *body = NULL;
  size_t length = 0;
  char path[FORUM_CACHE_PATH_MAX];
  // The raw body is taken from the request itself, so this has to run before the request is
  // closed.
  if (httpPoll(h, &status, &body, &length) && status == 200 && body && length && forumCachePath(f, path, kind, a, b))
    fileWrite(path, body, length);
}

// 1 when the model's text equals the text that was sent.
static int forum_text_still(const ForumState *f, void *model, const char *sent) {
  if (!model || !f->text.get || !sent) return 0;
  size_t n = 0;
  // The model hands over an allocated copy, freed below. Its length is compared first, so the
  // bytes need no terminator.
  char *now = f->text.get(model, &n);
  int same = now && n == strlen(sent) && !memcmp(now, sent, n);
  free(now);
  return same;
}

static void forum_drop_draft(ForumState *f, int threadId) {
  for (int i = 0; i < f->draftCount; i++) {
    if (f->drafts[i].threadId != threadId) continue;
    free(f->drafts[i].text);
    // Closes the gap: with 3 drafts and i = 0, two move down. The vacated last slot is zeroed
    // afterwards, so its text pointer does not remain there twice.
    memmove(&f->drafts[i], &f->drafts[i + 1], sizeof(Draft) * (size_t)(f->draftCount - i - 1));
    f->draftCount--;
    memset(&f->drafts[f->draftCount], 0, sizeof(Draft));
    return;
  }
}

// A finished reply: its status, text (never NULL) and parsed root; the request is still open for the cache copy.
struct ForumReply {
  HttpHandle *request;
  int status;
  const char *message;
  const JsonValue *root;
};

// A thread-list reply into its list: 1 when it held "threads"; else 0, the list failed unless one is shown.
static int forum_apply_list(const ForumReply *r, ForumThread *threads, int max, int32_t *count, int32_t *state,
                            char *error, size_t errorSize, const char *what) {
  const JsonValue *array = r->status == 200 ? jsonGetArray(r->root, "threads") : NULL;
  if (array) {
    *count = forumThreadsParse(threads, max, array);
    *state = FORUM_READY;
    return 1;
  }
  // A failed refresh leaves a list on show untouched and sets no error; only a list with nothing
  // to show turns to FAILED.
  if (*state != FORUM_READY) {
    *count = 0;
    *state = FORUM_FAILED;
    forum_error(error, errorSize, r->message);
    FORUM_WARN("forum: the %s failed with status %d: %s", what, r->status, error);
  }
  return 0;
}

static void forum_apply_game(ForumState *f, const ForumReply *r) {
  if (forum_apply_list(r, f->gameThreads, FORUM_GAME_THREADS_MAX, &f->gameCount, &f->gameState, f->gameError,
                       sizeof f->gameError, "thread list"))
    forum_cache_write(f, r->request, "game", f->gameId, 0);
  // Set after failures too, so the sixty seconds run from the reply and not from the request's
  // start.
  f->gameFetchNs = timeNowNs();
}

static void forum_apply_board(ForumBoard *b, const ForumReply *r) {
  if (forum_apply_list(r, b->threads, FORUM_BOARD_THREADS_MAX, &b->count, &b->state, b->error, sizeof b->error,
                       "forum list"))
    b->generation++;
  b->lastFetchNs = timeNowNs();
}

static void forum_apply_thread(ForumState *f, const ForumReply *r) {
  const JsonValue *messages = r->status == 200 ? jsonGetArray(r->root, "messages") : NULL;
  if (messages) {
    // Filed under the page that was asked for, which is also the key forumThreadFetch reads with,
    // not under the page number in the reply.
    forum_cache_write(f, r->request, "thread", f->threadId, f->requestedPage);
    forumThreadParse(f, r->root, messages);
    f->threadState = FORUM_READY;
  } else if (f->threadState != FORUM_READY) {
    f->threadState = FORUM_FAILED;
    forum_error(f->threadError, sizeof f->threadError, r->message);
    FORUM_WARN("forum: the thread failed with status %d: %s", r->status, f->threadError);
  }
}

// A post the hub took changed the boards and the game's list: each is asked for again.
static void forum_mark_stale(ForumState *f) {
  f->boards[0].stale = f->boards[1].stale = 1;
  // Without a game there is no list to refresh, and forum_follow_up would otherwise ask for game
  // 0.
  f->gameStale = f->gameId > 0;
  f->gameFetchNs = 0;
}

// After the replies: the queued thread page and the lists a post made out of date, each once its
// own request is done.
static void forum_follow_up(ForumState *f) {
  if (!f->threadRequest && f->queuedThread) {
    int id = f->queuedThread, page = f->queuedPage;
    // The flag goes back before the fetch, so that the page parsed next sees it.
    f->scrollToEnd = f->queuedToEnd;
    f->queuedThread = f->queuedPage = f->queuedToEnd = 0;
    forumThreadFetch(f, id, page);
  }
  for (int i = 0; i < 2; i++)
    if (f->boards[i].stale && !f->boards[i].request) {
      f->boards[i].stale = 0;
      forumBoardFetch(f, i, 1);
    }
  if (f->gameStale && !f->gameRequest) {
    f->gameStale = 0;
    forumGameThreadsFetch(f, f->gameId, 1);
  }
}

static void forum_apply_reply(ForumState *f, const ForumReply *r) {
  // The user may have moved to another thread since sending, so the thread is the one remembered
  // at the start, not f->threadId.
  int sentTo = f->replySentThread;
  if (r->status == 200 && jsonGet(r->root, "message")) {
    if (sentTo == f->replyThread && f->replyModel) {
      // The box is emptied only when it still holds what was sent.
      if (forum_text_still(f, f->replyModel, f->replySentText)) {
        if (f->text.set) f->text.set(f->replyModel, "");
        f->replyChars = 0;
        f->replyTo = 0;
        f->replyAuthor[0] = 0;
      }
    } else {
      // A held draft is dropped only when it is the text that was sent.
      for (int i = 0; i < f->draftCount; i++)
        if (f->drafts[i].threadId == sentTo) {
          if (f->replySentText && f->drafts[i].text && !strcmp(f->drafts[i].text, f->replySentText)) forum_drop_draft(f, sentTo);
          break;
        }
    }
    forum_mark_stale(f);
    if (f->viewOpen && f->threadId == sentTo) {
      // Set first, since forumThreadFetch either uses the flag or moves it into the queue when a
      // page request is still running.
      f->scrollToEnd = 1;
      forumThreadFetch(f, sentTo, FORUM_LAST_PAGE);
    }
  } else {
    forum_error(f->replyError, sizeof f->replyError, r->message);
    FORUM_WARN("forum: the reply failed with status %d: %s", r->status, f->replyError);
  }
  free(f->replySentText);
  f->replySentText = NULL;
}

static void forum_apply_topic(ForumState *f, const ForumReply *r) {
  int id = jsonGetInt(r->root, "id");
  // Success needs a positive id as well as the status, because the id is what gets opened.
  if ((r->status == 200 || r->status == 201) && id > 0) {
    forum_mark_stale(f);
    // The form is emptied only when its text is still what was sent.
    int same = f->topicModel ? forum_text_still(f, f->topicModel, f->topicSentText)
                             : (f->topicSentText && !strcmp(f->topicBody ? f->topicBody : "", f->topicSentText));
    if (same) {
      forumTopicClear(f);
    }
    // The new thread is offered for opening only while the form is still open; a user who closed
    // it is not pulled away.
    if (f->topicOpen) {
      f->threadToOpen = id;
      f->topicOpen = 0;
    }
  } else {
    if (r->message[0]) strCopy(f->topicError, r->message, sizeof f->topicError);
    else snprintf(f->topicError, sizeof f->topicError, "HTTP %d", r->status);
    FORUM_WARN("forum: the new topic failed with status %d: %s", r->status, f->topicError);
  }
  free(f->topicSentText);
  f->topicSentText = NULL;
}

int forumPoll(ForumState *f) {
  // Queued pages and stale marks wait only for a running request, so with all slots empty there is
  // no follow-up work either.
  if (!f->gameRequest && !f->boards[0].request && !f->boards[1].request && !f->threadRequest && !f->replyRequest &&
      !f->topicRequest)
    return 0;
  if (!f->pollArena) f->pollArena = arenaCreate(131072);
  if (!f->pollArena) return 0;
  int handled = 0;
  // A finished reply leaves its slot empty before `apply` runs; its request closes after.
  auto take = [&](HttpHandle **request, auto apply) {
    if (!*request) return;
    ForumReply r = {};
    JsonValue *root = NULL;
    r.message = apiReplyRead(*request, &r.status, f->pollArena, &root);
    // A null message means the request has not finished; the slot is left as it is for the next
    // poll.
    if (!r.message) return;
    r.request = *request;
    r.root = root;
    *request = NULL;
    apply(&r);
    // Closed only after apply, which still reads the raw body for the cache.
    httpClose(r.request);
    handled = 1;
    // Frees the parsed root for the next reply, so an apply function must copy whatever it keeps.
    arenaReset(f->pollArena);
  };
  take(&f->gameRequest, [&](const ForumReply *r) { forum_apply_game(f, r); });
  for (int i = 0; i < 2; i++)
    take(&f->boards[i].request, [&](const ForumReply *r) { forum_apply_board(&f->boards[i], r); });
  take(&f->threadRequest, [&](const ForumReply *r) { forum_apply_thread(f, r); });
  // Comes after the thread slot, so that a page finished in this same poll is applied first and
  // the fetch started by the reply finds the slot free.
  take(&f->replyRequest, [&](const ForumReply *r) { forum_apply_reply(f, r); });
  take(&f->topicRequest, [&](const ForumReply *r) { forum_apply_topic(f, r); });
  // Runs once after all slots, so a reply and a topic accepted in the same poll cause one refresh
  // of each list.
  if (handled) forum_follow_up(f);
  return handled;
}

void forumTopicClear(ForumState *f) {
  // topicSentText is left alone: it belongs to the post in progress, and forum_apply_topic frees
  // it after calling this.
  f->topicTitle[0] = 0;
  f->topicTitleState = 0;
  f->topicChars = 0;
  f->topicLauncher = 0;
  f->topicError[0] = 0;
  f->topicCheckFailed = 0;
  free(f->topicBody);
  f->topicBody = NULL;
  if (f->topicModel && f->text.set) f->text.set(f->topicModel, "");
}

void forumRelease(ForumState *f) {
  HttpHandle **requests[] = {&f->gameRequest, &f->boards[0].request, &f->boards[1].request, &f->threadRequest,
                             &f->replyRequest, &f->topicRequest};
  for (HttpHandle **r : requests) {
    httpClose(*r);
    *r = NULL;
  }
  // Wishes still waiting are dropped with the requests they waited for.
  f->queuedThread = f->boards[0].stale = f->boards[1].stale = f->gameStale = 0;
  for (int i = 0; i < f->draftCount; i++) free(f->drafts[i].text);
  f->draftCount = 0;
  free(f->draftsText);
  free(f->topicBody);
  free(f->replySentText);
  free(f->topicSentText);
  // Nulling the pointers keeps a second release from freeing them twice.
  f->draftsText = f->topicBody = f->replySentText = f->topicSentText = NULL;
  arenaFree(f->postsArena);
  arenaFree(f->pollArena);
  f->postsArena = f->pollArena = NULL;
}
