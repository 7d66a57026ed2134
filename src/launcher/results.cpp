// Launcher core: results of page requests (file edits, player counts).
#include "launcher/results.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "launcher/account.h"
#include "launcher/api.h"
#include "launcher/catalog.h"
#include "core/arena.h"
#include "core/grow.h"
#include "core/log.h"
#include "core/string_util.h"
#include "launcher/files.h"
#include "launcher/files_list.h"
#include "launcher/json.h"
#include "launcher/launcher.h"
#include "launcher/plat.h"
#include "launcher/ui_texts.h"

// Carries the answers of page requests into the launcher in two phases that meet only in
// PageRequests. The poll functions read a finished reply, copy its data there, close the request
// and set a done flag; the apply functions later take that flag once and change the catalogue, the
// page's files, the status line and the editors. launcherPump polls in step 4, applies reports in
// step 6 and the rest in step 15, with the sync in between. Category changes also pass through a
// queue that sends one at a time.
#define RESULTS_CATALOG_SRC "src/catalog"
#define RESULTS_REPORT_SRC "src/account"

namespace {
// The position is the list number shared by the queue, termLists and the catalogue's term lists,
// so the order must not change.
constexpr const char *kListNames[6] = {"genres", "themes", "", "tags", "languages", ""};
}

// Refuses 2 and 5. The queue therefore holds only lists that have a name to send and a catalogue
// field to fill.
static int results_valid_list(int list) { return list == 0 || list == 1 || list == 3 || list == 4; }

// Adds a change at the end of the queue; resultsTermsSend takes it from the front in a later pass.
// Returns 0 when the queue is full or the list number is refused, and the change is then not kept.
int resultsCategoryQueue(PageRequests *r, int gameId, int list, int termId, int add) {
  if (r->queueCount >= RESULTS_QUEUE_MAX || !results_valid_list(list)) return 0;
  r->queue[r->queueCount++] = {gameId, list, termId, add ? 1 : 0};
  return 1;
}

// The failure text of a reply: its own text, else "Not allowed" for 403, else "HTTP error".
static void results_failure(char *out, const char *message, int status) {
  // Both copies are bounded by RESULTS_TEXT, so out must have room for that many bytes.
  if (message && message[0]) strCopy(out, message, RESULTS_TEXT);
  else strCopy(out, status == 403 ? "Not allowed" : "HTTP error", RESULTS_TEXT);
}

// ---- Replies (step 4) ----------------------------------------------------------------------

// A finished reply: its status, the text to show or log (never NULL) and the parsed root (NULL without one).
struct ResultsReply {
  int status;
  const char *message;
  JsonValue *root;
};

// 1 with the finished reply of a request in *out; 0 while it runs or without a request.
static int results_reply(HttpHandle *request, Arena *arena, ResultsReply *out) {
  *out = ResultsReply{0, NULL, NULL};
  // The message doubles as the finished sign: NULL means no request or one still running, and
  // callers then leave their fields untouched.
  out->message = request ? apiReplyRead(request, &out->status, arena, &out->root) : NULL;
  return out->message != NULL;
}

// Closes a finished request and marks its outcome ready; 1.
static int results_finish(HttpHandle **request, int32_t *done) {
  // Comes last in each poll. The cleared handle makes the next poll return 0, so one reply sets
  // its done flag once.
  httpClose(*request);
  *request = NULL;
  *done = 1;
  return 1;
}

// Reads the request directly instead of through results_reply, because results_file_apply needs
// the raw body: it is applied to the page's files and written to the cache file unchanged.
int resultsFilePoll(PageRequests *r) {
  int status = 0;
  const char *body = NULL;
  size_t length = 0;
  if (!r->fileRequest || !httpPoll(r->fileRequest, &status, &body, &length)) return 0;
  // Twice the body for long replies, with 64 KiB as the least: a body of 100000 bytes gets 200000,
  // one of 3000 gets 65536.
  Arena *arena = arenaCreate(length > 65536 ? length * 2 : 65536);
  char error[JSON_ERROR_MAX];
  const JsonValue *root = body && length && arena ? jsonParse(arena, body, length, error) : NULL;
  const JsonValue *files = jsonGet(root, "files");
  if (status == 200 && files && files->kind == JSON_ARRAY) {
    char *copy = (char *)malloc(length + 1);
    if (copy) {
      memcpy(copy, body, length);
      copy[length] = 0;
      // The earlier body is freed only once the new copy exists. If malloc fails, fileArray
      // becomes 0 and the outcome is shown as a failed save.
      free(r->fileBody);
      r->fileBody = copy;
      r->fileBodyLength = length;
    }
    r->fileArray = copy != NULL;
    strCopy(r->fileResult, copy ? "OK" : "out of memory", RESULTS_TEXT);
  } else {
    r->fileArray = 0;
    const char *err = jsonGetString(root, "error");
    results_failure(r->fileResult, err, status);
  }
  arenaFree(arena);
  return results_finish(&r->fileRequest, &r->fileDone);
}

// The names of a "terms" array, "\n"-separated, while the text plus the name is at most 1534.
static void results_term_names(char *out, const JsonValue *array) {
  size_t len = 0;
  out[0] = 0;
  for (uint32_t i = 0; array && array->kind == JSON_ARRAY && i < array->count; i++) {
    const JsonValue *o = array->values[i];
    if (!o || o->kind != JSON_OBJECT) continue;
    const char *name = jsonGetString(o, "name");
    size_t n = strlen(name);
    // out must hold 1535 bytes, the last for the NUL. At length 1530 a name of 3 bytes fits (1530
    // + 1 + 3 = 1534) and one of 4 is skipped, while a shorter name after it can still be added.
    if (!n || len + (len ? 1 : 0) + n > 1534) continue;
    if (len) out[len++] = '\n';
    memcpy(out + len, name, n + 1);
    len += n;
  }
}

// A good reply replaces all six lists, leaving 2 and 5 empty. The game id is copied from current
// because the next send overwrites current.
int resultsTermsPoll(PageRequests *r, Arena *arena) {
  ResultsReply reply;
  if (!results_reply(r->termsRequest, arena, &reply)) return 0;
  const JsonValue *terms = reply.status == 200 ? jsonGet(reply.root, "terms") : NULL;
  if (terms && terms->kind == JSON_OBJECT) {
    r->termsObject = 1;
    r->termsGameId = r->current.gameId;
    r->termsResult[0] = 0;
    for (int list = 0; list < 6; list++) {
      r->termLists[list][0] = 0;
      if (results_valid_list(list)) results_term_names(r->termLists[list], jsonGet(terms, kListNames[list]));
    }
  } else {
    r->termsObject = 0;
    results_failure(r->termsResult, reply.message, reply.status);
    // One failure abandons the changes still waiting. Their number is kept for the status line and
    // excludes the failed change itself: with three waiting, dropped is 3.
    r->dropped = r->queueCount;
    r->queueCount = 0;
  }
  return results_finish(&r->termsRequest, &r->termsDone);
}

// The poll runs just before this in a pass, but termsDone stays set until resultsApply takes it. A
// following change therefore goes out in the next pass at the earliest, after the previous outcome
// has been applied.
void resultsTermsSend(PageRequests *r, const Account *account) {
  // One request at a time: none in flight and no outcome waiting.
  if (!r->queueCount || r->termsRequest || r->termsDone || !account || !account->signedIn) return;
  r->current = r->queue[0];
  memmove(r->queue, r->queue + 1, sizeof(CategoryChange) * (size_t)(r->queueCount - 1));
  r->queueCount--;
  char path[64], body[160];
  snprintf(path, sizeof path, "game/%d/terms", r->current.gameId);
  // No escaping is needed: the texts come from fixed tables and the rest are integers.
  snprintf(body, sizeof body, "{\"list\":\"%s\",\"term\":%d,\"action\":\"%s\"}", kListNames[r->current.list],
           r->current.termId, r->current.add ? "add" : "remove");
  ApiRequest req = apiEndpointRequest(API_GAME_TERMS, path, body, strlen(body));
  r->termsRequest = apiRequest(account, &req);
  // A request that cannot start is recorded like a failed reply, so termResult reports it through
  // the same path.
  if (!r->termsRequest) {
    strCopy(r->termsResult, "The request could not start", RESULTS_TEXT);
    r->dropped = r->queueCount;
    r->queueCount = 0;
    r->termsObject = 0;
    r->termsDone = 1;
  }
}

int resultsPlayersPoll(PageRequests *r, Arena *arena) {
  ResultsReply reply;
  if (!results_reply(r->playersRequest, arena, &reply)) return 0;
  const JsonValue *counts = jsonGet(reply.root, "pelaajalkm");
  // Cleared before the reply is judged, so a failed one cannot leave the numbers of an earlier
  // request behind.
  r->playersObject = 0;
  r->min = r->minValid = r->max = r->maxValid = 0;
  if (counts && reply.status == 200) {
    if (counts->kind == JSON_OBJECT) {
      r->playersObject = 1;
      const JsonValue *mn = jsonGet(counts, "min"), *mx = jsonGet(counts, "max");
      r->min = mn && mn->kind == JSON_NUMBER ? jsonInt32(mn->number) : 0;
      r->max = mx && mx->kind == JSON_NUMBER ? jsonInt32(mx->number) : 0;
      // Each limit counts only within 1 to 64, and the raw number is kept beside its flag: a
      // maximum of 70 stays 70 with maxValid 0. A minimum of 8 with a maximum of 4 is
      // contradictory, so both flags are cleared.
      r->minValid = r->min >= 1 && r->min <= 64;
      r->maxValid = r->max >= 1 && r->max <= 64;
      if (r->minValid && r->maxValid && r->min > r->max) r->minValid = r->maxValid = 0;
      strCopy(r->playersResult, "OK", RESULTS_TEXT);
    } else {
      strCopy(r->playersResult, reply.message[0] ? reply.message : "HTTP error", RESULTS_TEXT);
    }
  } else {
    results_failure(r->playersResult, reply.message, reply.status);
  }
  return results_finish(&r->playersRequest, &r->playersDone);
}

int resultsReportPoll(PageRequests *r, Arena *arena) {
  ResultsReply reply;
  if (!results_reply(r->reportRequest, arena, &reply)) return 0;
  r->reportOk = reply.status == 200;
  if (!r->reportOk)
    KVT_LOG(LOG_WARN, RESULTS_REPORT_SRC, "report: game %d %s: HTTP %d %s", r->reportGameId, r->reportCode, reply.status,
            reply.message);
  return results_finish(&r->reportRequest, &r->reportDone);
}

int resultsReportSend(PageRequests *r, const Account *account, int32_t gameId, const char *version,
                      const char *file, const char *key) {
  // A waiting outcome also blocks a new report, since sending would overwrite the game id and code
  // that resultsReportApply still needs.
  if (!r || !account || !account->signedIn || r->reportRequest || r->reportDone) return 0;
  // The longest int takes 11 characters, which makes 33 in all plus the NUL.
  char text[40];
  snprintf(text, sizeof text, "{\"game_id\":%d,\"version\":", (int)gameId);
  JsonBuffer b = {};
  jsonWriteMember(&b, text, version);
  jsonWriteMember(&b, ",\"file\":", file);
  jsonWriteMember(&b, ",\"code\":", key);
  jsonWriteMember(&b, ",\"launcher\":", KVT_VERSION_TEXT);
  jsonWriteRaw(&b, ",\"system\":\"windows\"}");
  if (!b.failed && b.data) {
    ApiRequest q = apiEndpointRequest(API_REPORT, nullptr, b.data, b.length);
    r->reportRequest = apiRequest(account, &q);
  }
  free(b.data);
  // The handle was null on entry, so null here means that the JSON could not be built or the
  // request did not start. The earlier report's fields are then left as they were.
  if (!r->reportRequest) return 0;
  r->reportGameId = gameId;
  strCopy(r->reportCode, key ? key : "", sizeof r->reportCode);
  r->reportDone = 0;
  r->reportOk = 0;
  return 1;
}

int resultsShotPoll(PageRequests *r, Arena *arena) {
  ResultsReply reply;
  if (!results_reply(r->shotRequest, arena, &reply)) return 0;
  const JsonValue *shots = jsonGet(reply.root, "screenshots");
  r->shotAddresses[0] = 0;
  if (shots) {
    // shotArray and shotOk are kept apart: a reply with an error status can still bring a list of
    // screenshots, which results_shot_apply uses even while it reports the failure.
    r->shotArray = shots->kind == JSON_ARRAY;
    size_t len = 0;
    for (uint32_t i = 0; r->shotArray && i < shots->count; i++) {
      const JsonValue *s = shots->values[i];
      if (!s || s->kind != JSON_STRING) continue;
      size_t n = strlen(s->string);
      // With 8 bytes or fewer left the loop ends; before that, an address that is too long is
      // passed over and later ones are still tried.
      if (len + 8 >= RESULTS_SHOTS_TEXT) break;
      // Joined only when the text, the separator, the address and the NUL fit.
      if (len + (len ? 1 : 0) + n + 1 > RESULTS_SHOTS_TEXT) continue;
      if (len) r->shotAddresses[len++] = '\n';
      memcpy(r->shotAddresses + len, s->string, n + 1);
      len += n;
    }
    r->shotOk = reply.status == 200 && r->shotArray;
    if (r->shotOk) strCopy(r->shotResult, "OK", RESULTS_TEXT);
    else results_failure(r->shotResult, reply.message, reply.status);
  } else {
    r->shotArray = r->shotOk = 0;
    results_failure(r->shotResult, reply.message, reply.status);
  }
  return results_finish(&r->shotRequest, &r->shotDone);
}

// ---- Outcomes (steps 6 and 15) -------------------------------------------------------------

static int results_index_of(const Catalog *c, int32_t id) {
  // Rows are searched by id when an outcome is applied, not when its request starts, because a
  // sync may have changed the catalogue meanwhile.
  for (int32_t i = 0; i < c->live.count; i++)
    if (c->live.records[i].id == id) return i;
  return -1;
}

// format must contain exactly one %s. A line longer than 255 bytes is cut.
static void results_status(Launcher *l, const char *format, const char *text) {
  char line[256];
  snprintf(line, sizeof line, format, text);
  launcherStatusSet(l, line);
}

// 1 once for a set done flag, which it clears.
static int results_take(int32_t *done) {
  if (!*done) return 0;
  *done = 0;
  return 1;
}

// The hook hears of success and failure alike, but the status line only of failure. Taking the
// flag also lets resultsReportSend accept the next report.
void resultsReportApply(Launcher *l, const ResultHooks *hooks) {
  PageRequests *r = &l->requests;
  if (!results_take(&r->reportDone)) return;
  if (hooks && hooks->reportOutcome) hooks->reportOutcome(hooks->user, r->reportGameId, r->reportOk);
  if (!r->reportOk) launcherStatusSet(l, uiText(UI_REPORT_NOT_SENT));
}

// The outcomes below take the catalogue row of their game, -1 when it is not listed.
static void results_file_apply(Launcher *l, const ResultHooks *hooks, int index) {
  PageRequests *r = &l->requests;
  if (r->fileArray && index >= 0 && r->fileBody) {
    GameFiles *files = &l->pageFiles;
    // The page may have moved to another game since the edit was sent; its files are then emptied
    // and given over to the edited game.
    if (files->gameId != r->fileGameId) {
      filesFree(files);
      files->gameId = r->fileGameId;
    }
    // A file list request still running is dropped, so that its reply cannot replace the list
    // applied here.
    httpClose(files->request);
    files->request = NULL;
    if (filesApplyReply(files, r->fileBody, r->fileBodyLength)) {
      char folder[1200], path[1300];
      int m = snprintf(folder, sizeof folder, "%s/files", files->cacheFolder);
      int n = snprintf(path, sizeof path, "%s/%d.json", folder, r->fileGameId);
      // The cache is written only when a folder is set and both paths fitted, as a cut path would
      // name a different file.
      if (files->cacheFolder[0] && m > 0 && (size_t)m < sizeof folder && n > 0 && (size_t)n < sizeof path) {
        platMakeFolders(folder);
        fileWrite(path, r->fileBody, r->fileBodyLength);
      }
    }
    if (hooks && hooks->fileEditorDone) hooks->fileEditorDone(hooks->user, 1);
    results_status(l, uiText(UI_SAVED_TO_DATABASE), l->catalog.live.records[index].title);
  } else {
    if (hooks && hooks->fileEditorDone) hooks->fileEditorDone(hooks->user, 0);
    results_status(l, uiText(UI_SAVE_FAILED), r->fileResult);
  }
  // The body is used up by either outcome, so it is released on both paths.
  free(r->fileBody);
  r->fileBody = NULL;
  r->fileBodyLength = 0;
}

// The editor is closed only on success; after a failure it is not told to close, and the status
// line gives the reason.
static void results_players_apply(Launcher *l, const ResultHooks *hooks, int index) {
  PageRequests *r = &l->requests;
  if (index >= 0 && r->playersObject) {
    GameRecord *g = &l->catalog.live.records[index];
    g->minPlayers = r->min;
    g->minValid = r->minValid;
    g->maxPlayers = r->max;
    g->maxValid = r->maxValid;
    if (hooks && hooks->playersEditorClose) hooks->playersEditorClose(hooks->user);
    l->catalog.syncDue = 1;
    results_status(l, uiText(UI_SAVED_TO_DATABASE), g->title);
  } else {
    results_status(l, uiText(UI_SAVE_FAILED), r->playersResult);
  }
}

// Arena copies of the "\n"-separated lines of text into out, at most max, each of minLen..maxLen bytes (a copy
// the arena refuses is skipped); their count.
static int results_lines(Arena *arena, const char *text, const char **out, int max, size_t minLen, size_t maxLen) {
  // Lines of unfit length do not count towards max. For "a", an empty line and "b", a minLen of 1
  // gives two entries and 0 gives three. A final newline adds no empty entry.
  int count = 0;
  for (const char *p = text; *p && count < max;) {
    const char *e = strchr(p, '\n');
    size_t n = e ? (size_t)(e - p) : strlen(p);
    char *copy = n >= minLen && n <= maxLen ? (char *)arenaAlloc(arena, n + 1) : NULL;
    if (copy) {
      memcpy(copy, p, n);
      copy[n] = 0;
      out[count++] = copy;
    }
    if (!e) break;
    p = e + 1;
  }
  return count;
}

// Makes the game's membership in one list equal to the reply. Unknown names are first appended as
// terms, then every term gains or loses the row: with the names Action and Puzzle, a Racing term
// that held the row loses it. Names are compared without regard to case, and the copies live in
// the catalogue's arena because termLists is overwritten by the next reply.
static void results_term_list(Catalog *c, int list, int index, const char *text) {
  CatalogTermListData *terms = &c->live.terms[list];
  Arena *arena = c->live.arena;
  const char *names[256];
  int count = results_lines(arena, text, names, 256, 1, 256);
  for (int i = 0; i < count; i++)
    if (!catalogTermFind(terms, names[i])) catalogTermAppend(terms, names[i]);
  for (int t = 0; t < terms->count; t++) {
    CatalogTerm *term = &terms->items[t];
    int named = 0;
    for (int i = 0; i < count && !named; i++) named = _stricmp(term->name, names[i]) == 0;
    int at = -1;
    for (int k = 0; k < term->count && at < 0; k++)
      if (term->games[k] == index) at = k;
    if (named && at < 0) {
      if (growArray(&term->games, &term->capacity, (size_t)term->count + 1, 1)) term->games[term->count++] = index;
    } else if (!named && at >= 0) {
      // Closes the gap and keeps the other rows in order.
      memmove(term->games + at, term->games + at + 1, sizeof(int32_t) * (size_t)(term->count - at - 1));
      term->count--;
    }
  }
  // One byte for the NUL and two per name for the separator. "ab" and "cde" reserve 10 bytes,
  // though "ab, cde" needs only 8.
  size_t total = 1;
  for (int i = 0; i < count; i++) total += strlen(names[i]) + 2;
  char *joined = (char *)arenaAlloc(arena, total);
  if (!joined) return;
  joined[0] = 0;
  for (int i = 0; i < count; i++) {
    if (i) strcat(joined, ", ");
    strcat(joined, names[i]);
  }
  GameRecord *g = &c->live.records[index];
  const char **field = list == 0 ? &g->genres : list == 1 ? &g->themes : list == 3 ? &g->tags : &g->languages;
  *field = joined;
}

void termResult(Launcher *l) {
  PageRequests *r = &l->requests;
  if (r->termsObject) {
    Catalog *c = &l->catalog;
    int index = results_index_of(c, r->termsGameId);
    if (index >= 0) {
      for (int list : {0, 1, 3, 4}) results_term_list(c, list, index, r->termLists[list]);
      // Raised once, after all four lists and the record's texts have been updated.
      c->editGeneration++;
      c->listGeneration++;
    }
    KVT_LOG(LOG_INFO, RESULTS_CATALOG_SRC, "catalog: the categories of game %d are %s", r->termsGameId,
            index >= 0 ? "set" : "not in the catalogue");
    r->termsObject = 0;
  } else {
    char line[256];
    int n = snprintf(line, sizeof line, uiText(UI_TERM_SAVE_FAILED), r->termsResult);
    // The number of abandoned changes is added only if the first part fitted, since otherwise no
    // room is left behind it.
    if (r->dropped > 0 && n >= 0 && (size_t)n < sizeof line)
      snprintf(line + n, sizeof line - n, "%s%d", uiText(UI_UNSAVED_CHANGES_LEFT), r->dropped);
    launcherStatusSet(l, line);
    r->dropped = 0;
  }
}

static void results_shot_apply(Launcher *l, const ResultHooks *hooks, int index) {
  PageRequests *r = &l->requests;
  if (index >= 0 && r->shotArray) {
    GameFiles *files = &l->pageFiles;
    if (files->gameId == r->shotGameId && files->arena) {
      // The addresses are copied into the arena of the page's files, so they last as long as that
      // list. A minimum of 0 and no upper length keep every line up to RESULTS_SHOTS_MAX.
      files->screenshotCount = results_lines(files->arena, r->shotAddresses, files->screenshots, RESULTS_SHOTS_MAX, 0,
                                             SIZE_MAX);
    }
    if (hooks && hooks->galleryReset) hooks->galleryReset(hooks->user);
    l->catalog.syncDue = 1;
  }
  if (r->shotOk) {
    results_status(l, uiText(UI_SHOT_SENT), index >= 0 ? l->catalog.live.records[index].title : "");
    if (hooks && hooks->shotSent) hooks->shotSent(hooks->user, r->shotGameId);
  } else {
    // A failed upload also clears the shots still queued.
    if (hooks && hooks->shotQueueClear) hooks->shotQueueClear(hooks->user);
    results_status(l, uiText(UI_SHOT_SEND_FAILED), r->shotResult);
  }
}

// Each flag is taken before its outcome is applied, so an outcome is handled once. The catalogue
// row is passed along as -1 when the game is gone, and each handler must check it before indexing.
void resultsApply(Launcher *l, const ResultHooks *hooks) {
  PageRequests *r = &l->requests;
  const Catalog *c = &l->catalog;
  if (results_take(&r->fileDone)) results_file_apply(l, hooks, results_index_of(c, r->fileGameId));
  if (results_take(&r->playersDone)) results_players_apply(l, hooks, results_index_of(c, r->playersGameId));
  if (results_take(&r->termsDone)) termResult(l);
  if (results_take(&r->shotDone)) results_shot_apply(l, hooks, results_index_of(c, r->shotGameId));
}

// Forgets the category changes not yet sent and a file outcome not yet applied. The body, its
// length and both flags go together, so resultsApply finds nothing half cleared.
void resultsSessionClear(PageRequests *r) {
  r->queueCount = 0;
  free(r->fileBody);
  r->fileBody = NULL;
  r->fileBodyLength = 0;
  r->fileArray = 0;
  r->fileDone = 0;
}

// Collects the addresses of the handles, so that one loop can both close and null them. A new
// request kind must be added to this list.
void resultsClose(PageRequests *r) {
  HttpHandle **all[] = {&r->fileRequest, &r->playersRequest, &r->termsRequest, &r->reportRequest, &r->shotRequest};
  for (HttpHandle **h : all) {
    httpClose(*h);
    *h = NULL;
  }
  free(r->fileBody);
  r->fileBody = NULL;
}
