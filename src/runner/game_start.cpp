// Game start (DOS path).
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
#include "runner/play_wine.h"

static const char *const kSrc = "src/game_start";

static void game_status(Launcher *l, const char *fmt, const char *arg) {
  char text[256];
  snprintf(text, sizeof text, fmt, arg);
  PlayState *p = l->play;
  if (p && p->hooks.statusSet) p->hooks.statusSet(p->hooks.user, text);
  else launcherStatusSet(l, text);
  KVT_LOG(LOG_INFO, kSrc, "play: status %s", text);
}

const FileEntry *gameEntryFind(const GameFiles *files, int32_t gameId, const char *version) {
  if (!files || files->gameId != gameId || files->state != 2 || !version) return NULL;
  const FileEntry *best = NULL;
  for (int i = 0; i < files->count; i++) {
    const FileEntry *e = &files->entries[i];
    if (e->kind != FILE_KIND_GAME || !e->version || strcmp(e->version, version) != 0) continue;
    if (!best || e->order < best->order) best = e;
  }
  return best;
}

// The chosen version of a game that is not installed, and its game.
static char kept[41];
static int32_t keptFor;

void gameVersionChoose(int32_t gameId, const char *version) {
  strCopy(kept, version ? version : "", sizeof kept);
  keptFor = gameId;
}

const char *gameVersionName(Launcher *l, const GameRecord *game, const LibraryEntry *entry) {
  if (entry && entry->version[0]) return entry->version;
  const GameFiles *f = &l->pageFiles;
  if (f->gameId != game->id || f->state != 2) return "default";
  if (entry) {
    if (entry->archive[0])
      for (int i = 0; i < f->count; i++) {
        const FileEntry *e = &f->entries[i];
        if (e->type != 0 || !filesInstallSource(e) || !e->url || !e->url[0] || !e->name ||
            strcasecmp(e->name, entry->archive) != 0)
          continue;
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

void gameStartCandidateVisit(const char *name, int isFolder, void *user) {
  StartCandidateList *list = (StartCandidateList *)user;
  char rel[200];
  int n = snprintf(rel, sizeof rel, "%s%s", list->prefix, name);
  if (n < 0 || n > 95) return;
  if (isFolder) {
    if (list->depth >= list->maxDepth || n > 40) return;
    StartCandidateList *sub = (StartCandidateList *)calloc(1, sizeof *sub);
    if (!sub) return;
    snprintf(sub->prefix, sizeof sub->prefix, "%s/", rel);
    sub->depth = list->depth + 1;
    sub->maxDepth = list->maxDepth;
    strCopy(sub->folder, list->folder, sizeof sub->folder);
    char path[1300];
    snprintf(path, sizeof path, "%s/%s", list->folder, rel);
    fileWalk(path, gameStartCandidateVisit, sub);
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

void gameStartGuess(const char *folder, const char *title, char out[240]) {
  out[0] = 0;
  StartCandidateList *list = (StartCandidateList *)calloc(1, sizeof *list);
  if (!list) return;
  list->maxDepth = 1;
  strCopy(list->folder, folder, sizeof list->folder);
  fileWalk(folder, gameStartCandidateVisit, list);
  char key[9] = "";
  int k = 0;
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
    if (best < 0 || score > bestScore || (score == bestScore && strcasecmp(list->paths[i], list->paths[best]) < 0)) {
      best = i;
      bestScore = score;
    }
  }
  if (best >= 0 && bestScore >= -49) strCopy(out, list->paths[best], 240);
  free(list);
}

static int game_hex(int c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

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
    if (*s == '%' && game_hex(s[1]) >= 0 && game_hex(s[2]) >= 0) {
      out[o++] = (char)(game_hex(s[1]) * 16 + game_hex(s[2]));
      s += 2;
    } else {
      out[o++] = *s;
    }
  }
  out[o] = 0;
  if (!o || !strcmp(out, ".") || !strcmp(out, "..")) return 0;
  for (size_t i = 0; i < o; i++)
    if (out[i] == '/' || out[i] == '\\' || out[i] == ':' || (unsigned char)out[i] < 32) return 0;
  return 1;
}

static int game_exists(const char *path) {
  wchar_t wide[1500];
  return MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, 1500) && GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
}

static int game_refused_wine(Launcher *l, const char *title, const char *file) {
  KVT_LOG(LOG_WARN, kSrc, "play: %s: the listed start file is missing or refused: %s", title, file);
  game_status(l, uiText(UI_NO_START_FILE), title);
  return 0;
}

// The start check's refusal: logged with the refused text, the player told there is no start file.
static int game_refused(Launcher *l, const char *title, const char *what) {
  KVT_LOG(LOG_WARN, kSrc, "play: %s: the listed start file is refused: %s", title, what);
  game_status(l, uiText(UI_NO_START_FILE), title);
  return 0;
}

int gameStart(Launcher *l, int32_t index, int32_t share, const char *command, int32_t history) {
  PlayState *p = l->play;
  if (!p || index < 0 || index >= l->catalog.live.count) return 0;
  const GameRecord *game = &l->catalog.live.records[index];
  const char *title = game->title ? game->title : "";
  if (p->hookActive) {
    game_status(l, uiText(UI_START_FAILED), "a setup program is running");
    return 0;
  }
  filesEnsure(&l->pageFiles, game->id, game->changed);
  LibraryEntry *entry = libraryFind(&l->library, game->id);
  if (!libraryInstalled(entry)) {
    game_status(l, uiText(UI_NOT_INSTALLED), title);
    return 0;
  }
  memset(&p->firstRun, 0, sizeof p->firstRun);
  const char *version = gameVersionName(l, game, entry);
  const FileEntry *ge = gameEntryFind(&l->pageFiles, game->id, version);
  if (ge && ge->platform == 1) return gameStartWine(l, game, entry, ge, command, share, history);
  if (entry->windows) {
    // The page's list is not this game's, or its entry is a DOS one: the game's own list decides.
    GameFiles *own = (GameFiles *)calloc(1, sizeof *own);
    if (!own) return 0;
    strCopy(own->cacheFolder, l->pageFiles.cacheFolder, sizeof own->cacheFolder);
    filesEnsure(own, game->id, game->changed);
    const FileEntry *we = gameEntryFind(own, game->id, version);
    int result = 0;
    if (we && we->platform == 1) result = gameStartWine(l, game, entry, we, command, share, history);
    else if (!we) game_status(l, uiText(UI_NO_START_FILE), title);
    filesFree(own);
    free(own);
    return result;
  }
  const char *folder = entry->folder;
  char cmd[240] = "";
  int haveCommand = 1, fits = 1;
  if (command) {
    fits = strlen(command) < sizeof cmd;
    strCopy(cmd, command, sizeof cmd);
  } else if (entry->builtIn) {
    haveCommand = 0;
  } else if (l->pageFiles.gameId == game->id && l->pageFiles.state == 2 && version[0]) {
    if (ge) {
      int n = snprintf(cmd, sizeof cmd, "%s%s%s", ge->name ? ge->name : "", ge->arguments && ge->arguments[0] ? " " : "",
                       ge->arguments ? ge->arguments : "");
      fits = n >= 0 && (size_t)n < sizeof cmd;
    } else {
      KVT_LOG(LOG_WARN, kSrc, "play: %s: version %s has no game entry", title, version);
    }
  } else {
    gameStartGuess(folder, title, cmd);
  }
  // A command cut to the line's room would start with a broken option; the extra folder and the
  // working folder reach the DOS shell like the command does.
  if (!fits) return game_refused(l, title, "(a command over 239 characters)");
  if (ge && !startFileShellSafe(ge->workdir)) return game_refused(l, title, ge->workdir);
  if (ge && !startFileShellSafe(ge->mount)) return game_refused(l, title, ge->mount);
  PlayDosRequest req;
  memset(&req, 0, sizeof req);
  if (haveCommand && !cmd[0]) {
    game_status(l, uiText(UI_NO_START_FILE), title);
    if (share) return 0;
  }
  if (haveCommand && cmd[0]) {
    if (!ge || !ge->workdir || !ge->workdir[0]) {
      StartCommand sc;
      if (!startFileResolve(folder, cmd, &sc)) {
        KVT_LOG(LOG_WARN, kSrc, "play: %s: the listed start file is missing: %s", title, cmd);
        gameStartGuess(folder, title, cmd);
        if (!cmd[0] || !startFileResolve(folder, cmd, &sc)) {
          game_status(l, uiText(UI_NO_START_FILE), title);
          return 0;
        }
      }
      strCopy(cmd, sc.command, sizeof cmd);
      // C: is the program's own folder only when DOS cannot reach it by name; otherwise the
      // game folder is C: and the start lines change into the program's folder.
      if (sc.runInside) {
        if (!startFileShellSafe(sc.subFolder)) return game_refused(l, title, sc.subFolder);
        strCopy(req.cFolder, sc.workdir, sizeof req.cFolder);
        req.cFolderUsed = 1;
      }
      if (!cmd[0]) {
        game_status(l, uiText(UI_NO_START_FILE), title);
        if (share) return 0;
      } else if (!installStartCheck(sc.workdir, cmd)) {
        return game_refused(l, title, cmd);
      }
    } else if (!installStartCheck(folder, cmd)) {
      return game_refused(l, title, cmd);
    }
  }
  req.command = haveCommand ? cmd : NULL;
  req.year = game->year;
  if (ge) {
    req.memsize = ge->memsize;
    req.nullPage = ge->null_page;
    req.cycles = ge->cpu_cycles;
    req.cyclesProtected = ge->cpu_cycles_protected;
    req.workdir = ge->workdir;
    req.mount = ge->mount;
    req.codePage = ge->encoding;
  }
  req.mouseInterval = l->prefs.values.mouseInterval;
  req.aspect = l->prefs.values.aspect;
  playNetStop(l);
  if (!entry->builtIn) soundConfigApply(folder);
  if (!playStart(p, folder, &req, share)) {
    KVT_LOG(LOG_ERROR, kSrc, "play: %s", p->error);
    game_status(l, uiText(UI_START_FAILED), p->error);
    return 0;
  }
  p->runningGameId = game->id;
  if (p->hooks.gameStarted) p->hooks.gameStarted(p->hooks.user, game->id, share, history);
  else if (share) gameWindowOpen(l, title);  // without net play: the captured game's own window
  return 1;
}

int gameStartEntry(Launcher *l, int32_t index, const char *name, const char *arguments, int32_t firstRun) {
  if (!l || !l->play || !name || !name[0]) return 0;
  char line[240];
  int n = snprintf(line, sizeof line, "%s%s%s", name, arguments && arguments[0] ? " " : "", arguments ? arguments : "");
  if (n < 0 || (size_t)n >= sizeof line) return 0;
  if (!gameStart(l, index, 0, line, 0)) return 0;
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
  return (float)((double)(runtime->bytesDone + runtime->bytesHave) / (double)total);
}

static WineRuntime *game_runtime(Launcher *l) { return l->downloads ? l->downloads->runtime : NULL; }

// The file part of a Windows start command and its arguments: the command up to the first
// ".exe ", ".com " or ".bat ", the rest after the space; the whole command without one.
static void game_wine_split(const char *command, char *file, size_t fileSize, const char **arguments) {
  *arguments = "";
  size_t n = strlen(command);
  for (size_t i = 0; i + 5 <= n; i++)
    if (!strncasecmp(command + i, ".exe ", 5) || !strncasecmp(command + i, ".com ", 5) ||
        !strncasecmp(command + i, ".bat ", 5)) {
      n = i + 4;
      *arguments = command + i + 5;
      break;
    }
  if (n >= fileSize) n = fileSize - 1;
  memcpy(file, command, n);
  file[n] = 0;
}

// A file part that may be started: 5..399 bytes, relative, no quote or control byte, no ".."
// component, a program's ending.
static int game_wine_file_ok(const char *file) {
  size_t n = strlen(file);
  if (n < 5 || n > 399 || file[0] == '/' || file[0] == '\\') return 0;
  if (isalpha((unsigned char)file[0]) && file[1] == ':') return 0;
  for (const char *c = file; *c; c++)
    if (*c == '"' || (unsigned char)*c < 32 || *c == 127) return 0;
  for (const char *c = file; *c;) {
    size_t len = strcspn(c, "/\\");
    if (len == 2 && c[0] == '.' && c[1] == '.') return 0;
    c += len;
    if (*c) c++;
  }
  const char *end = file + n - 4;
  return !strcasecmp(end, ".exe") || !strcasecmp(end, ".com") || !strcasecmp(end, ".bat");
}

// Appends the arguments split at spaces ("..." keeps its spaces); 0 when their text does not fit.
static int game_wine_args(PlayWineRequest *req, const char *text) {
  size_t used = strlen(req->args[0]);
  for (const char *c = text; *c;) {
    while (*c == ' ') c++;
    if (!*c) break;
    const char *end;
    if (*c == '"') {
      c++;
      end = strchr(c, '"');
      if (!end) end = c + strlen(c);
    } else {
      end = c + strcspn(c, " ");
    }
    size_t len = (size_t)(end - c);
    used += len;
    if (used > 1199) return 0;
    if (req->argCount < WINE_ARGS_MAX) {
      memcpy(req->args[req->argCount], c, len);
      req->args[req->argCount][len] = 0;
      req->argCount++;
    }
    c = *end == '"' ? end + 1 : end;
  }
  return 1;
}

int gameStartWine(Launcher *l, const GameRecord *game, const LibraryEntry *entry, const FileEntry *ge,
                  const char *command, int32_t share, int32_t history) {
  PlayState *p = l->play;
  const char *title = game->title ? game->title : "";
  WineRuntime *rt = game_runtime(l);
  if (!rt) {
    game_status(l, uiText(UI_START_FAILED), "the Windows runtime is not available");
    return 0;
  }
  const char *lines = ge && ge->runtime ? ge->runtime : "";
  rt->wanted = 1;
  if (strstr(lines, "needs win16") && !rt->win16Checked) {
    rt->win16Checked = 1;
    if (rt->state == RUNTIME_READY) rt->state = RUNTIME_IDLE;  // examined again for the 16-bit part
  } else if (rt->state == RUNTIME_FAILED) {
    rt->state = RUNTIME_IDLE;
    rt->error[0] = 0;
  }
  winePump(rt);
  if (rt->state != RUNTIME_READY) {
    PlayWineWait *w = &p->wineWait;
    if (command) {
      game_status(l, uiText(UI_WINDOWS_SUPPORT_DOWNLOADING), "");
      return 0;
    }
    if (!w->gameId) {
      game_status(l, uiText(UI_WINDOWS_SUPPORT_DOWNLOADING), "");
      memset(w, 0, sizeof *w);
      w->lastKind = -1;
      strCopy(w->lastText, l->status, sizeof w->lastText);
    }
    w->gameId = game->id;
    w->share = share;
    return 0;
  }
  char file[400];
  const char *arguments = "";
  if (command) {
    char line[400];
    if (strlen(command) > 399) return game_refused_wine(l, title, command);
    strCopy(line, command, sizeof line);
    game_wine_split(line, file, sizeof file, &arguments);
    arguments = command + (arguments - line);
  } else {
    strCopy(file, ge && ge->name ? ge->name : "", sizeof file);
    arguments = ge && ge->arguments ? ge->arguments : "";
  }
  char path[1500];
  int n = snprintf(path, sizeof path, "%s/%s", entry->folder, file);
  size_t folderLength = strlen(entry->folder);
  if (n < 0 || n >= (int)sizeof path) path[0] = 0;
  for (char *c = path; *c; c++) {
    if (*c == '\\') *c = '/';
    if (*c == ':' && (size_t)(c - path) >= folderLength) *c = '_';
  }
  if (!path[0] || !game_wine_file_ok(file) || !game_exists(path)) return game_refused_wine(l, title, file);
  PlayWineRequest *req = (PlayWineRequest *)calloc(1, sizeof *req);
  if (!req) {
    game_status(l, uiText(UI_START_FAILED), "out of memory");
    return 0;
  }
  snprintf(req->packFolder, sizeof req->packFolder, "%s/pack", rt->root);
  strCopy(req->workdir, path, sizeof req->workdir);
  char *slash = strrchr(req->workdir, '/');
  if (slash) *slash = 0;
  req->share = share;
  req->needsDirectPlay = strstr(lines, "needs directplay") != NULL;
  strCopy(req->args[0], path, sizeof req->args[0]);
  req->argCount = 1;
  if (!game_wine_args(req, arguments)) {
    free(req);
    game_status(l, uiText(UI_NO_START_FILE), title);
    return 0;
  }
  playNetStop(l);
  int started = playStartWine(p, req);
  free(req);
  if (!started) {
    KVT_LOG(LOG_ERROR, kSrc, "play: %s", p->error);
    game_status(l, uiText(UI_START_FAILED), p->error);
    return 0;
  }
  p->runningGameId = game->id;
  if (p->hooks.gameStarted) p->hooks.gameStarted(p->hooks.user, game->id, share, history);
  else if (share) gameWindowOpen(l, title);
  return 1;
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
    w->gameId = 0;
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
    if (total > w->largestTotal) w->largestTotal = total;
    uint64_t shown = received + (w->largestTotal - total);
    if (shown > w->shownBytes) w->shownBytes = shown;
    snprintf(text, sizeof text, uiText(UI_WINDOWS_SUPPORT_PROGRESS), (int)(w->shownBytes / 1000000),
             (int)((w->largestTotal + 999999) / 1000000));
    if (rt->state == RUNTIME_DOWNLOAD && (int64_t)timeNowNs() - rt->lastProgress > 10000000000ll)
      strncat(text, uiText(UI_DOWNLOAD_STALLED), sizeof text - strlen(text) - 1);
  }
  if (kind != w->lastKind) KVT_LOG(LOG_INFO, kSrc, "launcher: %s", text);
  w->lastKind = kind;
  int other = strcmp(l->status, w->lastText) != 0;
  strCopy(w->lastText, text, sizeof w->lastText);
  if (other && now - l->statusNs < 3000000000ull) return;  // another message keeps its 3 s
  game_wait_status(l, text);
}
