// Forum data: the forum state the pages draw, its hub requests, the reply poller, the reply
// parsers and the forum cache "%s/forum/%s-%d-%d.json" of the launcher's cache folder.
// Main thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "app/http_winhttp.h"

struct Account;
struct Arena;
struct JsonValue;

enum { FORUM_GAME_THREADS_MAX = 50, FORUM_BOARD_THREADS_MAX = 200, FORUM_POSTS_MAX = 30, FORUM_DRAFTS_MAX = 16,
       FORUM_CACHE_PATH_MAX = 1300, FORUM_LAST_PAGE = 1000000 };
// Load states of the game list, the boards and the thread page.
enum { FORUM_NONE = 0, FORUM_LOADING = 1, FORUM_READY = 2, FORUM_FAILED = 3 };
// Boards: 0 the games board "pelit", 1 the launcher board "kvt-morvi".
enum { FORUM_BOARD_GAMES = 0, FORUM_BOARD_LAUNCHER = 1 };

struct ForumThread {
  int32_t id;  // always above 0
  int32_t gameId;
  int32_t messages;
  int32_t locked;
  int32_t pinned;
  char title[1024];
  char author[64];
  char lastAuthor[64];
  int64_t lastDate;  // Unix seconds, 0 unknown
};

struct ForumBoard {
  int32_t count;
  int32_t state;
  int32_t generation;
  int32_t stale;  // a post changed the board: asked for again once no request runs
  uint64_t lastFetchNs;
  char error[160];
  ForumThread threads[FORUM_BOARD_THREADS_MAX];
  HttpHandle *request;
};

// Texts live in the posts arena; "" when a copy failed.
struct ForumPost {
  int32_t id;
  int32_t authorId;
  const char *author, *avatarUrl, *content, *quoteAuthor, *quoteExcerpt;
  int64_t date;
  float height;
};

struct Draft {
  int32_t threadId;
  int32_t replyTo;
  char author[64];
  char title[1024];
  char *text;  // heap, owned by the draft
};

// The reply box and the topic text are text-area models of the pages; these calls reach them.
struct ForumTextHooks {
  // heap copy of the text, or null; filled by wiring: forumModelGet (pages/forum_ui.cpp)
  char *(*get)(void *model, size_t *length);
  void (*set)(void *model, const char *text);  // filled by wiring: forumModelSet (pages/forum_ui.cpp)
};

struct ForumState {
  char cacheFolder[1100];  // empty: no forum cache
  const Account *account;
  ForumTextHooks text;

  // The game thread list.
  int32_t gameId, gameState;
  uint64_t gameFetchNs;
  char gameError[160];
  int32_t gameCount;
  ForumThread gameThreads[FORUM_GAME_THREADS_MAX];
  HttpHandle *gameRequest;
  int32_t gameStale;  // a post changed the list: asked for again once no request runs

  ForumBoard boards[2];

  // The thread page.
  int32_t origin;  // 1 opened from the forum page, 0 from a game page
  int32_t viewOpen;
  int32_t threadId, threadState;
  char threadError[160];
  char title[1024];
  char url[256];
  int32_t locked, threadGameId, page, pages, total;
  int32_t postCount;
  ForumPost posts[FORUM_POSTS_MAX];
  Arena *postsArena;
  HttpHandle *threadRequest;
  int32_t requestedPage;
  // The latest thread asked for while a thread request ran, opened when it ends (0 none).
  int32_t queuedThread, queuedPage, queuedToEnd;
  int32_t scrollToEnd;
  float measuredWidth;
  float scroll;  // 0 top; -1 the end

  // The reply box.
  void *replyModel;
  int32_t replyThread;  // the thread the box belongs to
  int32_t replyTo;
  char replyAuthor[64];
  int32_t replyChars;
  int32_t replySentThread;
  char *replySentText;  // the text as sent, to tell whether the box still holds it
  HttpHandle *replyRequest;
  char replyError[160];
  int32_t replyCheckFailed;  // replyError is the reply check's text (it goes once the text passes)

  // The new-topic form.
  char topicTitle[1024];
  int32_t topicTitleState;
  void *topicModel;
  int32_t topicGameId, topicLauncher;
  char *topicBody;  // content read from the drafts file, not yet in the model
  int32_t topicChars;
  int32_t topicOpen;  // the form is open: a created thread is opened
  int32_t threadToOpen;
  char *topicSentText;
  char topicError[160];
  int32_t topicCheckFailed;  // topicError is the form check's text (it goes once the form passes it)
  HttpHandle *topicRequest;

  // Drafts (src/drafts).
  Draft drafts[FORUM_DRAFTS_MAX];
  int32_t draftCount;
  int32_t draftsOwner;
  uint64_t draftsSaveNs;
  char draftsPath[1200];
  char *draftsText;
  size_t draftsLength;

  Arena *pollArena;
};

// Requests (each 15 s, "application/json"); each does nothing while its own request runs.
// The game's thread list: cached copy first for another game; at most once a minute unforced.
void forumGameThreadsFetch(ForumState *forum, int gameId, int force);
// A thread page: keeps the reply draft when the thread changes; cached copy when nothing is shown.
// While a thread request runs, the page is queued instead (a newer call replaces it) and fetched
// when the running one ends.
void forumThreadFetch(ForumState *forum, int threadId, int page);
// A board's list with force; without, a board in state 0 waits for the sync (state 1).
void forumBoardFetch(ForumState *forum, int board, int force);
void forumBoardsRefresh(ForumState *forum, int force);
// POST a reply / a new topic; nothing while one runs, signed out or without a thread or game.
// Once the hub takes one, the boards and the game's thread list are asked for again.
void forumReplySend(ForumState *forum, int threadId, int replyTo, const char *text);
void forumTopicSend(ForumState *forum, int launcherBoard, int gameId, const char *content);
// Empties the new-topic form: title, counts, board choice, error and body (the editor too when set).
void forumTopicClear(ForumState *forum);
// Finishes the finished forum requests; 1 when it handled one.
int forumPoll(ForumState *forum);

// Rows filled from a thread array (items without an id above 0 skipped), at most max.
int forumThreadsParse(ForumThread *threads, int max, const JsonValue *array);
// Fills the thread page from a page object and its messages (at most 30) into the posts arena.
void forumThreadParse(ForumState *forum, const JsonValue *page, const JsonValue *messages);
// "%d-%d-%dT%d:%d:%d" as UTC Unix seconds; 0 when it does not parse or month/day are out of range.
int64_t forumDateParse(const char *text);
// "%s/forum/%s-%d-%d.json" (folders made); "" (and 0) without a cache folder or when too long.
int forumCachePath(const ForumState *forum, char *out /* FORUM_CACHE_PATH_MAX */, const char *kind, int a, int b);
// The text escaped for a JSON string (bytes 1..31 as \u00XX, '"' and '\\' escaped); heap, or null.
char *forumJsonEscape(const char *text);
// Frees the arenas, drafts and held texts and closes the requests.
void forumRelease(ForumState *forum);
