// Game start: carries out a start plan (runtime pack, DOSBox or the Windows start), the play menu's
// start entries, the version choice, the start-file guess and the wait for the runtime pack.
#include "runner/game_start.h"

#include <windows.h>

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/catalog.h"
#include "core/log.h"
#include "core/string_util.h"
#include "launcher/files.h"
#include "launcher/files_list.h"
#include "runner/game_window.h"
#include "launcher/launcher.h"
#include "launcher/library.h"
#include "runner/play.h"
#include "runner/play_dos.h"
#include "runner/play_hooks.h"
#include "install/sound.h"
#include "install/startfile.h"
#include "install/install.h"
#include "install/wine.h"
#include "install/wine_setup.h"
#include "launcher/ui_texts.h"
#include "core/boottrace.h"
#include "runner/play_capture.h"
#include "runner/play_wine.h"
#include "runner/start_plan.h"

// Turns a play request for a catalogue index into a running game. gameStart refreshes the file
// list, settles the version, lets startPlanMake decide with the GameLook callbacks, and hands the
// plan to the DOS or the Windows branch, which both end in game_started. A Windows start without a
// command whose runtime pack is not ready leaves its game and share flag in the play state;
// gameWineWaitPump then reports progress each frame and calls gameStart again once the pack is
// ready. The version choice for a game that is not installed lives in one static slot.
static const char *const kSrc = "src/game_start";

// fmt is used as a printf format with one string argument, so a text passed here may hold one %s
// at most and no other conversion.
static void game_status(Launcher *l, const char *fmt, const char *arg) {
  char text[256];
  snprintf(text, sizeof text, fmt, arg);
  launcherStatusSet(l, text);
  KVT_LOG(LOG_INFO, kSrc, "play: status %s", text);
}

// The chosen version of a game that is not installed, and its game.
static char kept[41];
// One slot serves all games: a choice for a second game replaces the first, and this id tells
// gameVersionName whether the kept text belongs to the game it is asked about.
static int32_t keptFor;

// The version is not checked against the file list here; gameVersionName does that and puts the
// default in its place when it is not listed.
void gameVersionChoose(int32_t gameId, const char *version) {
  strCopy(kept, version ? version : "", sizeof kept);
  keptFor = gameId;
}

// The result is borrowed from the entry, the file list or the kept buffer, so use or copy it
// before any of them changes. Asking can also write: without a listed choice for this game, the
// default takes over the slot.
const char *gameVersionName(Launcher *l, const GameRecord *game, const LibraryEntry *entry) {
  if (entry && entry->version[0]) return entry->version;
  const GameFiles *f = &l->pageFiles;
  if (!filesReadyFor(f, game->id)) return "default";
  if (entry) {
    if (entry->archive[0])
      for (int i = 0; i < f->count; i++) {
        const FileEntry *e = &f->entries[i];
        if (e->type != 0 || !filesInstallSource(e) || !e->url || !e->url[0] || !e->name ||
            strcasecmp(e->name, entry->archive) != 0)
          continue;
        // The first source with the archive's name decides. If it carries no version the search
        // ends, and an entry with a folder then answers "" below.
        if (!e->version) break;
        return e->version;
      }
    if (entry->folder[0]) return "";
  }
  if (keptFor == game->id)
    for (int i = 0; i < f->versionCount; i++)
      if (f->versions[i] && !strcmp(f->versions[i], kept)) return kept;
  const char *d = filesDefaultVersion(f);
  strCopy(kept, d ? d : "", sizeof kept);
  keptFor = game->id;
  return kept;
}

// Paths are stored relative to the top folder: a subfolder GAME gives the prefix "GAME/", and
// PLAY.EXE in it becomes "GAME/PLAY.EXE" at depth 1. Recursion uses a list of its own for each
// subfolder, which is merged into the caller's list afterwards.
void gameStartCandidateVisit(const char *name, int isFolder, void *user) {
  StartCandidateList *list = (StartCandidateList *)user;
  char rel[200];
  int n = snprintf(rel, sizeof rel, "%s%s", list->prefix, name);
  // A longer path would not fit the 96-byte entries of the list, so it is left out rather than
  // cut.
  if (n < 0 || n > 95) return;
  if (isFolder) {
    if (list->depth >= list->maxDepth || n > 40) return;
    // The list takes over 7 KB, so it goes on the heap and not on the stack of a recursive walk.
    // Without memory the subfolder is skipped.
    StartCandidateList *sub = (StartCandidateList *)calloc(1, sizeof *sub);
    if (!sub) return;
    snprintf(sub->prefix, sizeof sub->prefix, "%s/", rel);
    sub->depth = list->depth + 1;
    sub->maxDepth = list->maxDepth;
    strCopy(sub->folder, list->folder, sizeof sub->folder);
    char path[1300];
    snprintf(path, sizeof path, "%s/%s", list->folder, rel);
    fileWalk(path, gameStartCandidateVisit, sub);
    // The sub-list's paths already carry their prefix, so they are copied as they are until the
    // shared limit of 64 is reached.
    for (int i = 0; i < sub->count && list->count < START_CANDIDATES_MAX; i++) {
      strCopy(list->paths[list->count], sub->paths[i], sizeof list->paths[0]);
      list->depths[list->count++] = sub->depths[i];
    }
    free(sub);
    return;
  }
  if (startFileIsProgram(name) && list->count < START_CANDIDATES_MAX) {
    strCopy(list->paths[list->count], rel, sizeof list->paths[0]);
    list->depths[list->count++] = list->depth;
  }
}

// Scores each program by its name and picks the highest. For the title "Moon Base", MOON.EXE at
// the top gets 5 + 15 = 20, SETUP.EXE gets 5 - 50 = -45, and the same SETUP.EXE one folder down
// gets -65.
void gameStartGuess(const char *folder, const char *title, char out[240]) {
  out[0] = 0;
  StartCandidateList *list = (StartCandidateList *)calloc(1, sizeof *list);
  if (!list) return;
  list->maxDepth = 1;
  strCopy(list->folder, folder, sizeof list->folder);
  fileWalk(folder, gameStartCandidateVisit, list);
  char key[9] = "";
  int k = 0;
  // Only letters and digits of the title count, lowercased, up to eight: "Moon Base" becomes
  // "moonbase". The comparison below uses the first four at most.
  for (const char *t = title ? title : ""; *t && k < 8; t++)
    if (isalnum((unsigned char)*t)) key[k++] = (char)tolower((unsigned char)*t);
  key[k] = 0;
  static const char *kBad[12] = {"setup", "install", "instal", "config", "uninst", "edit",
                                 "patch", "readme", "unpack", "pkunzip", "help", "view"};
  int best = -1, bestScore = 0;
  for (int i = 0; i < list->count; i++) {
    const char *slash = strrchr(list->paths[i], '/');
    char lower[96];
    strCopy(lower, slash ? slash + 1 : list->paths[i], sizeof lower);
    for (char *s = lower; *s; s++) *s = (char)tolower((unsigned char)*s);
    int score = -20 * list->depths[i];
    // The words match anywhere in the file name, and the break makes a name with two of them lose
    // 50 only once.
    for (const char *b : kBad)
      if (strstr(lower, b)) {
        score -= 50;
        break;
      }
    size_t n = strlen(lower);
    if (n > 4 && !strcmp(lower + n - 4, ".exe")) score += 5;
    if (n > 4 && !strcmp(lower + n - 4, ".com")) score += 3;
    if (k > 0 && !strncmp(lower, key, k < 4 ? k : 4)) score += 15;
    if (!strncmp(lower, "game", 4) || !strncmp(lower, "start", 5) || !strncmp(lower, "run", 3)) score += 10;
    // Equal scores go to the path that sorts first without regard to case, not to the one the walk
    // met first.
    if (best < 0 || score > bestScore || (score == bestScore && strcasecmp(list->paths[i], list->paths[best]) < 0)) {
      best = i;
      bestScore = score;
    }
  }
  // With no other bonus, a top-level name holding one of the bad words still passes as .exe (-45)
  // or .com (-47), but not with another ending (-50).
  if (best >= 0 && bestScore >= -49) strCopy(out, list->paths[best], 240);
  free(list);
}

static int game_hex(int c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

// Trailing slashes go first, then the last component is decoded and checked: "x/ab%20c.zip/" gives
// "ab c.zip". A refused name may still be left in out, so callers must go by the return value.
int gameUrlFileName(const char *url, char out[200]) {
  char copy[1024];
  strCopy(copy, url ? url : "", sizeof copy);
  size_t n = strlen(copy);
  while (n > 0 && copy[n - 1] == '/') copy[--n] = 0;
  out[0] = 0;
  const char *slash = strrchr(copy, '/');
  if (!slash || !slash[1]) return 0;
  size_t o = 0;
  for (const char *s = slash + 1; *s && o < 199; s++) {
    // game_hex gives -1 for the terminating zero too, so a '%' at the very end stops the test
    // before s[2] is read, and an incomplete escape is copied as it stands.
    if (*s == '%' && game_hex(s[1]) >= 0 && game_hex(s[2]) >= 0) {
      out[o++] = (char)(game_hex(s[1]) * 16 + game_hex(s[2]));
      s += 2;
    } else {
      out[o++] = *s;
    }
  }
  out[o] = 0;
  if (!o || !strcmp(out, ".") || !strcmp(out, "..")) return 0;
  // The check runs after decoding, so separators written as %2F or %5C are caught as well. It goes
  // by o and not by the string's end, so a decoded zero byte is also refused.
  for (size_t i = 0; i < o; i++)
    if (out[i] == '/' || out[i] == '\\' || out[i] == ':' || (unsigned char)out[i] < 32) return 0;
  return 1;
}

// ---------------------------------------------------------------- carrying out a plan

static WineRuntime *game_runtime(Launcher *l) { return l->downloads ? l->downloads->runtime : NULL; }

// The plan's look into the game folder: the real folder, and the game's own list made on first ask.
struct GameLook {
  Launcher *l;
  const GameRecord *game;
  // Null until the plan asks for the list; gameStart owns it and frees it once the plan is made.
  GameFiles *own;
};

static int game_look_resolve(void *, const char *folder, const char *command, StartCommand *out) {
  return startFileResolve(folder, command, out);
}
static void game_look_guess(void *, const char *folder, const char *title, char out[240]) {
  gameStartGuess(folder, title, out);
}
static int game_look_check(void *, const char *folder, const char *command) {
  return installStartCheck(folder, command);
}
static int game_look_exists(void *, const char *path) {
  // A path that does not fit 1500 wide characters fails the conversion and counts as missing. A
  // folder counts as existing just like a file.
  wchar_t wide[1500];
  return MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, 1500) && GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
}
static const GameFiles *game_look_list(void *user) {
  GameLook *look = (GameLook *)user;
  // The page's list stays untouched; this one borrows only its cache folder setting. Later asks
  // get the same list, and null means that memory ran out.
  if (!look->own) {
    look->own = (GameFiles *)calloc(1, sizeof *look->own);
    if (!look->own) return NULL;
    strCopy(look->own->cacheFolder, look->l->pageFiles.cacheFolder, sizeof look->own->cacheFolder);
    filesEnsure(look->own, look->game->id, look->game->changed);
  }
  return look->own;
}

// The plan's log lines and its text for the status line.
static void game_tell(Launcher *l, const StartPlan *plan) {
  for (int i = 0; i < plan->logCount; i++) KVT_LOG(LOG_WARN, kSrc, "%s", plan->logs[i]);
  // A negative say means the plan has nothing for the player; its log lines are written either
  // way.
  if (plan->say >= 0) game_status(l, uiText(plan->say), plan->sayArg);
}

// The running game's id is set before the hook is called. When a gameStarted hook is present, the
// window is left to it; without one, only a shared start opens the game window here.
static int game_started(Launcher *l, const GameRecord *game, int32_t share, int32_t history) {
  PlayState *p = l->play;
  p->runningGameId = game->id;
  if (p->hooks.gameStarted) p->hooks.gameStarted(p->hooks.user, game->id, share, history);
  else if (share) gameWindowOpen(l, game->title ? game->title : "");  // without net play: the game's own window
  return 1;
}

static int game_start_dos(Launcher *l, const GameRecord *game, const StartPlan *plan, int32_t share, int32_t history) {
  PlayState *p = l->play;
  game_tell(l, plan);
  // This comes before the step that can fail, so whatever it ended stays ended even when the start
  // below returns 0.
  playNetStop(l);
  if (!plan->builtIn) soundConfigApply(plan->folder);
  if (!playStart(p, plan->folder, &plan->dos, share)) {
    KVT_LOG(LOG_ERROR, kSrc, "play: %s", p->error);
    game_status(l, uiText(UI_START_FAILED), p->error);
    return 0;
  }
  return game_started(l, game, share, history);
}

// The runtime pack first: a start without a command waits for it and runs when it is ready
// (gameWineWaitPump), a chosen command is refused while it loads. Then the plan's refusal or start.
static int game_start_windows(Launcher *l, const GameRecord *game, StartPlan *plan, const char *command, int32_t share,
                              int32_t history) {
  PlayState *p = l->play;
  WineRuntime *rt = game_runtime(l);
  if (!rt) {
    game_status(l, uiText(UI_START_FAILED), "the Windows runtime is not available");
    return 0;
  }
  rt->wanted = 1;
  if (plan->win16 && !rt->win16Checked) {
    rt->win16Checked = 1;
    if (rt->state == RUNTIME_READY) rt->state = RUNTIME_IDLE;  // examined again for the 16-bit part
  } else if (rt->state == RUNTIME_FAILED) {
    // Pressing play again is the retry: the failed state and its error are cleared so that
    // winePump can begin anew.
    rt->state = RUNTIME_IDLE;
    rt->error[0] = 0;
  }
  winePump(rt);
  if (rt->state != RUNTIME_READY) {
    PlayWineWait *w = &p->wineWait;
    // The wait record set below keeps the game and the share flag but no command line, so a chosen
    // command cannot be resumed later and is refused instead.
    if (command) {
      game_status(l, uiText(UI_WINDOWS_SUPPORT_DOWNLOADING), "");
      return 0;
    }
    if (!w->gameId) {
      game_status(l, uiText(UI_WINDOWS_SUPPORT_DOWNLOADING), "");
      // A fresh wait: lastKind -1 matches neither phase, so the first pump reports at once, and
      // lastText takes the message just shown so that the pump does not treat it as somebody
      // else's.
      memset(w, 0, sizeof *w);
      w->lastKind = -1;
      strCopy(w->lastText, l->status, sizeof w->lastText);
    }
    // Set even when a wait is already running: playing another game replaces the one that will
    // start, while the progress shown so far is kept.
    w->gameId = game->id;
    w->share = share;
    return 0;
  }
  // A refusal is told only once the pack is ready. Until then such a game waits like the others,
  // and the later gameStart makes its plan again.
  if (plan->kind == START_PLAN_WINDOWS_REFUSED) {
    game_tell(l, plan);
    return 0;
  }
  // The plan's input knows nothing of the runtime, so the pack folder is filled in here.
  snprintf(plan->wine.packFolder, sizeof plan->wine.packFolder, "%s/pack", rt->root);
  playNetStop(l);
  if (!playStartWine(p, &plan->wine)) {
    KVT_LOG(LOG_ERROR, kSrc, "play: %s", p->error);
    game_status(l, uiText(UI_START_FAILED), p->error);
    return 0;
  }
  return game_started(l, game, share, history);
}

int gameStart(Launcher *l, int32_t index, int32_t share, const char *command, int32_t history) {
  PlayState *p = l->play;
  if (!p || index < 0 || index >= l->catalog.live.count) return 0;
  const GameRecord *game = &l->catalog.live.records[index];
  if (p->hookActive) {
    game_status(l, uiText(UI_START_FAILED), "a setup program is running");
    return 0;
  }
  // Play for the game that runs starts nothing: its window comes forward.
  if (p->kind == PLAY_RUNNING && p->runningGameId == game->id && !command) {
    int shown = playWindowForward(p);
    KVT_LOG(LOG_INFO, kSrc, "play: the game %d already runs; %s", game->id,
            shown ? "its window comes forward" : "no window of it was found");
    return 0;
  }
  // The list must be this game's before the version is asked, since gameVersionName answers
  // "default" for a list that is not ready for it.
  filesEnsure(&l->pageFiles, game->id, game->changed);
  LibraryEntry *entry = libraryFind(&l->library, game->id);
  const char *version = "";
  // An installed game's start forgets the last first-run candidate; asking for the version keeps a
  // default choice, so it is asked only here.
  if (libraryInstalled(entry)) {
    memset(&p->firstRun, 0, sizeof p->firstRun);
    version = gameVersionName(l, game, entry);
  }
  StartPlan *plan = (StartPlan *)calloc(1, sizeof *plan);
  if (!plan) {
    game_status(l, uiText(UI_START_FAILED), "out of memory");
    return 0;
  }
  StartPlanInput in = {game, entry, &l->pageFiles, version, command, share, l->prefs.values.mouseInterval,
                       l->prefs.values.aspect};
  GameLook own = {l, game, NULL};
  StartPlanFolder look = {game_look_resolve, game_look_guess, game_look_check, game_look_exists, game_look_list, &own};
  int kind = startPlanMake(&in, &look, plan);
  // The list is freed before the plan is carried out, so nothing in the plan may point into it.
  if (own.own) {
    filesFree(own.own);
    free(own.own);
  }
  int started = 0;
  if (kind == START_PLAN_DOS) started = game_start_dos(l, game, plan, share, history);
  else if (kind == START_PLAN_WINDOWS || kind == START_PLAN_WINDOWS_REFUSED)
    started = game_start_windows(l, game, plan, command, share, history);
  else game_tell(l, plan);
  free(plan);
  return started;
}

int gameStartEntry(Launcher *l, int32_t index, const char *name, const char *arguments, int32_t firstRun) {
  if (!l || !l->play || !name || !name[0]) return 0;
  char line[240];
  int n = snprintf(line, sizeof line, "%s%s%s", name, arguments && arguments[0] ? " " : "", arguments ? arguments : "");
  // A cut line would start something else than was chosen, so it is refused.
  if (n < 0 || (size_t)n >= sizeof line) return 0;
  if (!gameStart(l, index, 0, line, 0)) return 0;
  // Filled after the start because gameStart clears the record for an installed game; set earlier,
  // it would be lost.
  FirstRunCandidate *c = &l->play->firstRun;
  c->pending = 1;
  c->closedByUser = 0;
  c->record = firstRun ? 1 : 0;
  c->gameId = l->catalog.live.records[index].id;
  strCopy(c->file, name, sizeof c->file);
  return 1;
}

// ---------------------------------------------------------------- Windows games

float wineProgressFraction(const WineRuntime *runtime) {
  if (!runtime || runtime->state != RUNTIME_DOWNLOAD || runtime->part != WINE_PART_PACK) return 0.0f;
  uint64_t total = wineBytesTotal(runtime);
  if (!total) return 0.0f;
  // With 30 MB in bytesHave, 20 MB in bytesDone and a total of 100 MB this gives 0.5.
  return (float)((double)(runtime->bytesDone + runtime->bytesHave) / (double)total);
}

// ---------------------------------------------------------------- the Windows-support wait

static void game_wait_status(Launcher *l, const char *text) {
  snprintf(l->status, sizeof l->status, "%s", text);
  l->statusNs = launcherNow();
  if (l->main) contextRequestRedraw(l->main);
}

void gameWineWaitPump(Launcher *l) {
  PlayState *p = l->play;
  if (!p || !p->wineWait.gameId) return;
  PlayWineWait *w = &p->wineWait;
  int index = -1;
  // The wait stores an id and looks the index up each time, because the catalogue may change in
  // the meantime.
  for (int i = 0; i < l->catalog.live.count && index < 0; i++)
    if (l->catalog.live.records[i].id == w->gameId) index = i;
  WineRuntime *rt = game_runtime(l);
  if (index < 0 || !rt) {  // the game left the catalogue: the wait ends silently
    w->gameId = 0;
    return;
  }
  const GameRecord *game = &l->catalog.live.records[index];
  char text[256];
  if (rt->state == RUNTIME_READY) {
    // Cleared before gameStart, so a start that has to wait again sets up a fresh wait instead of
    // carrying on this one.
    w->gameId = 0;
    // With another game running or the game window open, the player only gets the ready message
    // and starts the game himself.
    if (!p->gameWindow && p->kind != PLAY_RUNNING) {
      gameStart(l, index, w->share, NULL, 1);
      return;
    }
    snprintf(text, sizeof text, uiText(UI_WINDOWS_SUPPORT_READY), game->title ? game->title : "");
    launcherStatusSet(l, text);
    return;
  }
  if (rt->state == RUNTIME_FAILED) {
    w->gameId = 0;
    launcherStatusSet(l, uiText(UI_WINDOWS_SUPPORT_FAILED));
    return;
  }
  int kind = rt->state == RUNTIME_MAKE ? 1 : 0;
  uint64_t now = launcherNow();
  // A change between downloading and unpacking is reported at once; otherwise one second must pass
  // since the last report.
  if (kind != w->lastKind) {
    w->reportNs = w->kindNs = now;
  } else if (now - w->reportNs < 1000000000ull) {
    return;
  } else {
    w->reportNs = now;
  }
  if (kind == 1) {
    float f = wineProgressFraction(rt);
    snprintf(text, sizeof text, uiText(UI_WINDOWS_SUPPORT_UNPACKING), (int)((f > 1 ? 1 : f) * 100));
  } else {
    uint64_t total = 0, received = 0;
    if (!winePartReady(rt, WINE_PART_PACK)) {
      total = wineBytesTotal(rt);
      received = rt->bytesHave + (rt->state == RUNTIME_DOWNLOAD ? rt->bytesDone : 0);
    }
    // The total may shrink during the wait, and what it lost counts as received: from a largest
    // total of 100 MB, a total of 60 MB with 10 MB received shows 50 MB. A ready pack gives 0 and
    // 0, which shows the full amount. shownBytes never falls within a wait.
    if (total > w->largestTotal) w->largestTotal = total;
    uint64_t shown = received + (w->largestTotal - total);
    if (shown > w->shownBytes) w->shownBytes = shown;
    snprintf(text, sizeof text, uiText(UI_WINDOWS_SUPPORT_PROGRESS), (int)(w->shownBytes / 1000000),
             (int)((w->largestTotal + 999999) / 1000000));
    // Ten seconds without progress add the stalled note, cut to the space left in the buffer.
    if (rt->state == RUNTIME_DOWNLOAD && (int64_t)timeNowNs() - rt->lastProgress > 10000000000ll)
      strncat(text, uiText(UI_DOWNLOAD_STALLED), sizeof text - strlen(text) - 1);
  }
  if (kind != w->lastKind) KVT_LOG(LOG_INFO, kSrc, "launcher: %s", text);
  w->lastKind = kind;
  // Must be worked out before lastText is overwritten: a status line that differs from our last
  // text was written by someone else.
  int other = strcmp(l->status, w->lastText) != 0;
  strCopy(w->lastText, text, sizeof w->lastText);
  if (other && now - l->statusNs < 3000000000ull) return;  // another message keeps its 3 s
  game_wait_status(l, text);
}
