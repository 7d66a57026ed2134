// Launcher core: the update helper's wait for the old launcher, the folder swap, the relaunch and
// the rollback.
#include "launcher/update_helper.h"

#include <windows.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/files.h"

enum {
  HELPER_PATH_MAX = 1300,
  HELPER_PARENT_POLLS = 600,  // 60 s at 100 ms
  HELPER_PARENT_POLL_MS = 100,
  HELPER_START_POLLS = 150,   // 30 s at 200 ms
  HELPER_START_POLL_MS = 200,
  HELPER_MOVE_TRIES = 25,     // a refused rename is tried again for about 5 s
  HELPER_MOVE_PAUSE_MS = 200,
  HELPER_COMMAND_MAX = 1600,
};

static int helper_move_system(const char *from, const char *to, void *) { return MoveFileExA(from, to, 0) != 0; }
static void helper_sleep_system(int ms, void *) { Sleep((DWORD)ms); }

// The program path alone in quotes; KVT_UPDATE_PENDING only in the started program's environment.
static UpdateProcess helper_run_system(const char *program, const char *folder, int pending, void *) {
  char line[HELPER_COMMAND_MAX];
  int n = snprintf(line, sizeof line, "\"%s\"", program);
  if (n < 0 || (size_t)n >= sizeof line) return nullptr;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (pending) SetEnvironmentVariableA("KVT_UPDATE_PENDING", "1");
  BOOL ok = CreateProcessA(program, line, nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr,
                           folder && folder[0] ? folder : nullptr, &si, &pi);
  if (pending) SetEnvironmentVariableA("KVT_UPDATE_PENDING", nullptr);
  if (!ok) return nullptr;
  CloseHandle(pi.hThread);
  return pi.hProcess;
}
static int helper_alive_system(UpdateProcess p, void *) { return WaitForSingleObject((HANDLE)p, 0) == WAIT_TIMEOUT; }
// Termination is asynchronous: the process's files stay in use until the handle is signalled.
static void helper_stop_system(UpdateProcess p, void *) {
  TerminateProcess((HANDLE)p, 1);
  WaitForSingleObject((HANDLE)p, 10000);
}
static void helper_close_system(UpdateProcess p, void *) { CloseHandle((HANDLE)p); }
static int helper_step_system(const char *, void *) { return 1; }

static UpdateHelperSeams g_seams = {helper_move_system,  helper_sleep_system, helper_run_system,  helper_alive_system,
                                    helper_stop_system,  helper_close_system, helper_step_system, nullptr};

void updateHelperSeamsSet(const UpdateHelperSeams *seams) {
  UpdateHelperSeams s = seams ? *seams : UpdateHelperSeams{};
  g_seams.move = s.move ? s.move : helper_move_system;
  g_seams.sleepMs = s.sleepMs ? s.sleepMs : helper_sleep_system;
  g_seams.run = s.run ? s.run : helper_run_system;
  g_seams.alive = s.alive ? s.alive : helper_alive_system;
  g_seams.stop = s.stop ? s.stop : helper_stop_system;
  g_seams.closeProcess = s.closeProcess ? s.closeProcess : helper_close_system;
  g_seams.step = s.step ? s.step : helper_step_system;
  g_seams.user = s.user;
}

void updateLogLine(const char *path, const char *text) {
  if (!path || !path[0]) return;
  SYSTEMTIME t;
  GetLocalTime(&t);
  FILE *f = fopen(path, "ab");
  if (!f) return;
  fprintf(f, "%04d-%02d-%02d %02d:%02d:%02d %s\n", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond,
          text ? text : "");
  fclose(f);
}

struct Helper {
  int parent;
  const char *go, *started, *failed, *log, *version, *layout, *target, *newRoot, *oldRoot, *relaunch;
  char folder[HELPER_PATH_MAX];  // the relaunch program's folder
  char applying[HELPER_PATH_MAX];  // the launcher's applying mark beside the started file
};

static void helper_log(const Helper *h, const char *format, ...) {
  char text[2 * HELPER_PATH_MAX + 200];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  updateLogLine(h->log, text);
}

static int helper_exists(const char *path) { return path && path[0] && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }
static void helper_sleep(int ms) { g_seams.sleepMs(ms, g_seams.user); }

// A rename that never deletes its destination, tried again while it is refused (files of a
// process that has just ended can stay in use for a moment).
static int helper_move(const Helper *h, const char *from, const char *to) {
  for (int i = 0; i < HELPER_MOVE_TRIES; i++) {
    if (g_seams.move(from, to, g_seams.user)) return 1;
    if (i + 1 < HELPER_MOVE_TRIES) helper_sleep(HELPER_MOVE_PAUSE_MS);
  }
  helper_log(h, "helper: %s could not be moved to %s", from, to);
  return 0;
}

static void helper_mark(const char *path, const char *text) {
  if (!path || !path[0]) return;
  FILE *f = fopen(path, "wb");
  if (!f) return;
  fwrite(text, 1, strlen(text), f);
  fclose(f);
}

static void helper_start_old(const Helper *h) {
  UpdateProcess p = g_seams.run(h->relaunch, h->folder, 0, g_seams.user);
  if (p) g_seams.closeProcess(p, g_seams.user);
}

// Until the parent has ended (not only written "go": its program stays mapped until it exits),
// at most 60 s.
static void helper_wait_parent(const Helper *h) {
  HANDLE parent = h->parent > 0 ? OpenProcess(SYNCHRONIZE, FALSE, (DWORD)h->parent) : nullptr;
  int goSeen = 0;
  for (int i = 0; i < HELPER_PARENT_POLLS && parent; i++) {
    if (WaitForSingleObject(parent, 0) != WAIT_TIMEOUT) break;
    if (!goSeen && helper_exists(h->go)) {
      goSeen = 1;
      helper_log(h, "helper: the parent wrote go; waiting for it to end");
    }
    helper_sleep(HELPER_PARENT_POLL_MS);
  }
  if (parent) CloseHandle(parent);
}

// Nothing moved or the new root could not take the target's place: the old version is put back
// when the target is missing, then marked failed and started.
static int helper_swap_failed(const Helper *h) {
  helper_log(h, "helper: the swap failed");
  if (!helper_exists(h->target) && helper_exists(h->oldRoot)) helper_move(h, h->oldRoot, h->target);
  helper_mark(h->failed, h->version);
  helper_start_old(h);
  return 1;
}

// The new version is gone first; the old one comes back only into a freed target, so neither
// copy is ever deleted here.
static int helper_rollback(const Helper *h, UpdateProcess p) {
  if (p) {
    g_seams.stop(p, g_seams.user);
    g_seams.closeProcess(p, g_seams.user);
  }
  int freed = !helper_exists(h->target) || helper_move(h, h->target, h->newRoot);
  if (freed && helper_exists(h->oldRoot)) helper_move(h, h->oldRoot, h->target);
  if (!freed) helper_log(h, "helper: the new version stays in place; the old one is kept in %s", h->oldRoot);
  // The mark first: the restarted launcher reads it at once.
  helper_mark(h->failed, h->version);
  helper_start_old(h);
  return 1;
}

static int helper_args_match(char **args) {
  const char *layout = args[6], *target = args[7];
  int folder = strcmp(layout, "folder") == 0;
  if (!folder && strcmp(layout, "appimage") != 0) return 0;
  char expect[4][HELPER_PATH_MAX];
  snprintf(expect[0], sizeof expect[0], "%s.new", target);
  snprintf(expect[1], sizeof expect[1], "%s.old", target);
  if (folder) snprintf(expect[2], sizeof expect[2], "%s/bin/kvt-morvi.exe", target);
  else snprintf(expect[2], sizeof expect[2], "%s", target);
  snprintf(expect[3], sizeof expect[3], folder ? "%s.helper/bin/kvt-morvi.exe" : "%s.helper", target);
  for (int i = 0; i < 4; i++)
    if (strcmp(args[8 + i], expect[i]) != 0) return 0;
  return 1;
}

#define HELPER_STEP(name) \
  if (!g_seams.step((name), g_seams.user)) return UPDATE_HELPER_KILLED

int updateHelperRun(int count, char **args) {
  if (count < UPDATE_HELPER_ARGS || !args) return 1;
  for (int i = 0; i < UPDATE_HELPER_ARGS; i++)
    if (!args[i]) return 1;
  if (!helper_args_match(args)) return 1;
  Helper h = {};
  h.parent = atoi(args[0]);
  h.go = args[1];
  h.started = args[2];
  h.failed = args[3];
  h.log = args[4];
  h.version = args[5];
  h.layout = args[6];
  h.target = args[7];
  h.newRoot = args[8];
  h.oldRoot = args[9];
  h.relaunch = args[10];
  helper_log(&h, "helper: waiting for parent %d", h.parent);
  helper_wait_parent(&h);
  HELPER_STEP("waited");
  if (h.go[0]) DeleteFileA(h.go);
  helper_sleep(300);
  if (h.started[0]) DeleteFileA(h.started);
  helper_log(&h, "helper: applying %s (%s)", h.version, h.layout);
  snprintf(h.applying, sizeof h.applying, "%s", h.started);
  char *cut = strrchr(h.applying, '/');
  if (cut && (size_t)(cut - h.applying) + sizeof "/applying" <= sizeof h.applying) strcpy(cut, "/applying");
  else h.applying[0] = 0;
  snprintf(h.folder, sizeof h.folder, "%s", h.relaunch);
  char *slash = strrchr(h.folder, '/');
  if (slash) *slash = 0;
  else h.folder[0] = 0;

  // A missing target leaves the old root alone (it may be the only copy); a missing new root
  // leaves everything as it is.
  if (!h.target[0] || !helper_exists(h.target) || !helper_exists(h.newRoot)) return helper_swap_failed(&h);
  if (helper_exists(h.oldRoot) && !fileRemoveTree(h.oldRoot)) return helper_swap_failed(&h);
  if (!helper_move(&h, h.target, h.oldRoot)) return helper_swap_failed(&h);
  HELPER_STEP("moved old");
  if (!helper_move(&h, h.newRoot, h.target)) return helper_swap_failed(&h);
  HELPER_STEP("swapped");

  UpdateProcess p = g_seams.run(h.relaunch, h.folder, 1, g_seams.user);
  if (!p) {
    helper_log(&h, "helper: the new version did not start");
    return helper_rollback(&h, nullptr);
  }
  HELPER_STEP("ran");
  int reported = 0;
  for (int i = 0; i < HELPER_START_POLLS && !(reported = helper_exists(h.started)); i++) {
    if (!g_seams.alive(p, g_seams.user)) break;
    helper_sleep(HELPER_START_POLL_MS);
  }
  // One that wrote its mark and then quit is not rolled back.
  if (!reported) reported = helper_exists(h.started);
  if (!reported) {
    helper_log(&h, "helper: %s did not reach its first frame; rolling back", h.version);
    return helper_rollback(&h, p);
  }
  // The report was taken: the update finished, whatever happens to this process from here on.
  if (h.applying[0]) DeleteFileA(h.applying);
  g_seams.closeProcess(p, g_seams.user);
  helper_log(&h, "helper: %s started", h.version);
  DeleteFileA(h.started);
  if (helper_exists(h.oldRoot)) fileRemoveTree(h.oldRoot);
  return 0;
}
