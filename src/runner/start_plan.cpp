// Game start plan: the choice of the entry, the platform, the command and the request.
#include "runner/start_plan.h"

#include <ctype.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "core/string_util.h"
#include "launcher/catalog.h"
#include "launcher/files_list.h"
#include "launcher/library.h"
#include "launcher/ui_texts.h"

const FileEntry *startPlanGameEntry(const GameFiles *files, int32_t gameId, const char *version) {
  if (!filesReadyFor(files, gameId) || !version) return NULL;
  const FileEntry *best = NULL;
  for (int i = 0; i < files->count; i++) {
    const FileEntry *e = &files->entries[i];
    if (e->kind != FILE_KIND_GAME || !e->version || strcmp(e->version, version) != 0) continue;
    if (!best || e->order < best->order) best = e;
  }
  return best;
}

static void plan_log(StartPlan *plan, const char *fmt, ...) {
  if (plan->logCount >= START_PLAN_LOGS_MAX) return;
  va_list args;
  va_start(args, fmt);
  vsnprintf(plan->logs[plan->logCount++], START_PLAN_LOG_SIZE, fmt, args);
  va_end(args);
}

static void plan_say(StartPlan *plan, int say, const char *arg) {
  plan->say = say;
  strCopy(plan->sayArg, arg, sizeof plan->sayArg);
}

static int plan_none(StartPlan *plan, int say, const char *arg) {
  if (say >= 0) plan_say(plan, say, arg);
  plan->kind = START_PLAN_NONE;
  return plan->kind;
}

// The start check's refusal: logged with the refused text, the player told there is no start file.
static int plan_refused(StartPlan *plan, const char *title, const char *what) {
  plan_log(plan, "play: %s: the listed start file is refused: %s", title, what);
  return plan_none(plan, UI_NO_START_FILE, title);
}

// ---------------------------------------------------------------- DOS games

static int plan_dos(const StartPlanInput *in, const StartPlanFolder *look, const FileEntry *ge, StartPlan *plan) {
  const GameRecord *game = in->game;
  const LibraryEntry *entry = in->entry;
  const char *title = game->title ? game->title : "";
  const char *version = in->version ? in->version : "";
  const char *folder = entry->folder;
  char *cmd = plan->command;
  const size_t room = sizeof plan->command;
  PlayDosRequest *req = &plan->dos;
  strCopy(plan->folder, folder, sizeof plan->folder);
  plan->builtIn = entry->builtIn;
  int haveCommand = 1, fits = 1;
  if (in->command) {
    fits = strlen(in->command) < room;
    strCopy(cmd, in->command, room);
  } else if (entry->builtIn) {
    haveCommand = 0;
  } else if (filesReadyFor(in->pageFiles, game->id) && version[0]) {
    if (ge) {
      int n = snprintf(cmd, room, "%s%s%s", ge->name ? ge->name : "", ge->arguments && ge->arguments[0] ? " " : "",
                       ge->arguments ? ge->arguments : "");
      fits = n >= 0 && (size_t)n < room;
    } else {
      plan_log(plan, "play: %s: version %s has no game entry", title, version);
    }
  } else {
    look->guess(look->user, folder, title, cmd);
  }
  // A command cut to the line's room would start with a broken option; the extra folder and the
  // working folder reach the DOS shell like the command does.
  if (!fits) return plan_refused(plan, title, "(a command over 239 characters)");
  if (ge && !startFileShellSafe(ge->workdir)) return plan_refused(plan, title, ge->workdir);
  if (ge && !startFileShellSafe(ge->mount)) return plan_refused(plan, title, ge->mount);
  if (haveCommand && !cmd[0]) {
    plan_say(plan, UI_NO_START_FILE, title);
    if (in->share) return plan_none(plan, -1, "");
  }
  if (haveCommand && cmd[0]) {
    if (!ge || !ge->workdir || !ge->workdir[0]) {
      StartCommand sc;
      if (!look->resolve(look->user, folder, cmd, &sc)) {
        plan_log(plan, "play: %s: the listed start file is missing: %s", title, cmd);
        look->guess(look->user, folder, title, cmd);
        if (!cmd[0] || !look->resolve(look->user, folder, cmd, &sc)) return plan_none(plan, UI_NO_START_FILE, title);
      }
      strCopy(cmd, sc.command, room);
      // C: is the program's own folder only when DOS cannot reach it by name; otherwise the
      // game folder is C: and the start lines change into the program's folder.
      if (sc.runInside) {
        if (!startFileShellSafe(sc.subFolder)) return plan_refused(plan, title, sc.subFolder);
        strCopy(req->cFolder, sc.workdir, sizeof req->cFolder);
        req->cFolderUsed = 1;
      }
      if (!cmd[0]) {
        plan_say(plan, UI_NO_START_FILE, title);
        if (in->share) return plan_none(plan, -1, "");
      } else if (!look->check(look->user, sc.workdir, cmd)) {
        return plan_refused(plan, title, cmd);
      }
    } else if (!look->check(look->user, folder, cmd)) {
      return plan_refused(plan, title, cmd);
    }
  }
  req->command = haveCommand ? cmd : NULL;
  req->year = game->year;
  if (ge) {
    req->memsize = ge->memsize;
    req->nullPage = ge->null_page;
    req->cycles = ge->cpu_cycles;
    req->cyclesProtected = ge->cpu_cycles_protected;
    req->workdir = ge->workdir;
    req->mount = ge->mount;
    req->codePage = ge->encoding;
  }
  req->mouseInterval = in->mouseInterval;
  req->aspect = in->aspect;
  plan->kind = START_PLAN_DOS;
  return plan->kind;
}

// ---------------------------------------------------------------- Windows games

// The file part of a Windows start command and its arguments: the command up to the first
// ".exe ", ".com " or ".bat ", the rest after the space; the whole command without one.
static void plan_wine_split(const char *command, char *file, size_t fileSize, const char **arguments) {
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
static int plan_wine_file_ok(const char *file) {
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
static int plan_wine_args(PlayWineRequest *req, const char *text) {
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

// A Windows start refused once the pack is ready: logged when a file was named, no start file said.
static int plan_wine_refused(StartPlan *plan, const char *title, const char *file) {
  if (file) plan_log(plan, "play: %s: the listed start file is missing or refused: %s", title, file);
  plan_say(plan, UI_NO_START_FILE, title);
  plan->kind = START_PLAN_WINDOWS_REFUSED;
  return plan->kind;
}

// The start file is the command's program part, else the entry's name, checked in the game folder
// and started with its arguments.
static int plan_windows(const StartPlanInput *in, const StartPlanFolder *look, const FileEntry *ge, StartPlan *plan) {
  const char *title = in->game->title ? in->game->title : "";
  const char *folder = in->entry->folder;
  const char *lines = ge->runtime ? ge->runtime : "";
  plan->win16 = strstr(lines, "needs win16") != NULL;
  PlayWineRequest *req = &plan->wine;
  char file[400];
  const char *arguments = "";
  if (in->command) {
    char line[400];
    if (strlen(in->command) > 399) return plan_wine_refused(plan, title, in->command);
    strCopy(line, in->command, sizeof line);
    plan_wine_split(line, file, sizeof file, &arguments);
    arguments = in->command + (arguments - line);
  } else {
    strCopy(file, ge->name ? ge->name : "", sizeof file);
    arguments = ge->arguments ? ge->arguments : "";
  }
  char path[1500];
  int n = snprintf(path, sizeof path, "%s/%s", folder, file);
  size_t folderLength = strlen(folder);
  if (n < 0 || n >= (int)sizeof path) path[0] = 0;
  for (char *c = path; *c; c++) {
    if (*c == '\\') *c = '/';
    if (*c == ':' && (size_t)(c - path) >= folderLength) *c = '_';
  }
  if (!path[0] || !plan_wine_file_ok(file) || !look->exists(look->user, path))
    return plan_wine_refused(plan, title, file);
  strCopy(req->workdir, path, sizeof req->workdir);
  char *slash = strrchr(req->workdir, '/');
  if (slash) *slash = 0;
  req->share = in->share;
  req->needsDirectPlay = strstr(lines, "needs directplay") != NULL;
  strCopy(req->args[0], path, sizeof req->args[0]);
  req->argCount = 1;
  if (!plan_wine_args(req, arguments)) return plan_wine_refused(plan, title, NULL);
  plan->kind = START_PLAN_WINDOWS;
  return plan->kind;
}

// ---------------------------------------------------------------- the plan

int startPlanMake(const StartPlanInput *in, const StartPlanFolder *look, StartPlan *plan) {
  memset(plan, 0, sizeof *plan);
  plan->say = -1;
  const GameRecord *game = in->game;
  const char *title = game->title ? game->title : "";
  if (!libraryInstalled(in->entry)) return plan_none(plan, UI_NOT_INSTALLED, title);
  const char *version = in->version ? in->version : "";
  const FileEntry *ge = startPlanGameEntry(in->pageFiles, game->id, version);
  if (ge && ge->platform == 1) return plan_windows(in, look, ge, plan);
  if (in->entry->windows) {
    // The page's list is not this game's, or its entry is a DOS one: the game's own list decides.
    const GameFiles *own = look->gameList(look->user);
    const FileEntry *we = own ? startPlanGameEntry(own, game->id, version) : NULL;
    if (we && we->platform == 1) return plan_windows(in, look, we, plan);
    return plan_none(plan, own && !we ? UI_NO_START_FILE : -1, title);
  }
  return plan_dos(in, look, ge, plan);
}
