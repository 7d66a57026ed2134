// Results of page requests: an administrator's edits of a game's files, player counts and
// categories (queued, sent one at a time), a problem report and a screenshot upload. The pages
// start the requests; the background step reads each reply (step 4), then applies the outcome
// to the catalogue or the game page and shows it on the status line (steps 6 and 15).
// Main thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "app/http_winhttp.h"

struct Account;
struct Arena;
struct Launcher;

enum { RESULTS_TEXT = 200, RESULTS_QUEUE_MAX = 256, RESULTS_TERM_TEXT = 1536, RESULTS_SHOTS_TEXT = 6144,
       RESULTS_SHOTS_MAX = 4 };

// list: a CatalogTermList index (0 genres, 1 themes, 3 tags, 4 languages); add 1, remove 0.
struct CategoryChange {
  int32_t gameId, list, termId, add;
};

struct PageRequests {
  // Game file edit.
  HttpHandle *fileRequest;
  int32_t fileDone, fileGameId, fileArray;
  char fileResult[RESULTS_TEXT];
  char *fileBody;  // the reply body as received (heap)
  size_t fileBodyLength;
  // Player counts.
  HttpHandle *playersRequest;
  int32_t playersDone, playersGameId, playersObject;
  int32_t min, minValid, max, maxValid;
  char playersResult[RESULTS_TEXT];
  // Categories.
  HttpHandle *termsRequest;
  int32_t termsDone, termsObject, termsGameId, dropped;
  CategoryChange current;
  CategoryChange queue[RESULTS_QUEUE_MAX];
  int32_t queueCount;
  char termsResult[RESULTS_TEXT];
  char termLists[6][RESULTS_TERM_TEXT];  // names separated by "\n"; lists 2 and 5 stay empty
  // Problem report.
  HttpHandle *reportRequest;
  int32_t reportDone, reportGameId, reportOk;
  char reportCode[32];
  char reportResult[RESULTS_TEXT];
  // Screenshot upload.
  HttpHandle *shotRequest;
  int32_t shotDone, shotGameId, shotOk, shotArray;
  char shotAddresses[RESULTS_SHOTS_TEXT];  // one address a line
  char shotResult[RESULTS_TEXT];
};

// What the outcomes do in the pages and the installer. Each entry may be null.
struct ResultHooks {
  // leaves editing mode, or clears both editing flags; filled by wiring: pagesFileEditorDone (pages/pages.cpp)
  void (*fileEditorDone)(void *user, int saved);
  void (*playersEditorClose)(void *user);  // filled by wiring: pagesPlayersEditorClose (pages/pages.cpp)
  // report states 1 of that game become 2 or 3; filled by wiring: pagesReportOutcome (pages/pages.cpp)
  void (*reportOutcome)(void *user, int gameId, int ok);
  // frees the gallery's picture list, index -1; filled by wiring: pagesGalleryReset (pages/pages.cpp)
  void (*galleryReset)(void *user);
  // drops the finished upload and sends the next; filled by wiring: pagesShotSent (pages/pages.cpp)
  void (*shotSent)(void *user, int gameId);
  void (*shotQueueClear)(void *user);  // filled by wiring: pagesShotQueueClear (pages/pages.cpp)
  void *user;                          // filled by wiring: the Launcher
};

// Appends a category change to the queue; 0 when the queue holds 256.
int resultsCategoryQueue(PageRequests *r, int gameId, int list, int termId, int add);
// Step 4.2 to 4.6: each reads its finished reply into the state (done flag set); 1 when one did.
int resultsFilePoll(PageRequests *r);
int resultsTermsPoll(PageRequests *r, Arena *arena);
// Step 4.3, after the reply: the next queued change when none runs, none waits and signed in.
void resultsTermsSend(PageRequests *r, const Account *account);
int resultsPlayersPoll(PageRequests *r, Arena *arena);
int resultsReportPoll(PageRequests *r, Arena *arena);
// Starts POST "report" {game_id, version, file, code, launcher, system} with the texts escaped
// whole; keeps the game id and key (31 bytes). 0 while a report runs or waits to be applied, when
// nobody is signed in, or when it cannot start.
int resultsReportSend(PageRequests *r, const Account *account, int32_t gameId, const char *version,
                      const char *file, const char *key);
int resultsShotPoll(PageRequests *r, Arena *arena);
// Step 6: the report outcome.
void resultsReportApply(Launcher *l, const ResultHooks *hooks);
// Step 15: file edit, player counts, categories (termResult), screenshots, in this order.
void resultsApply(Launcher *l, const ResultHooks *hooks);
void termResult(Launcher *l);
// Sign-out: empties the queue of unsent category changes and drops a file-edit reply that waits
// to be applied (its outcome is not shown).
void resultsSessionClear(PageRequests *r);
// Closes every request and frees the held body.
void resultsClose(PageRequests *r);
