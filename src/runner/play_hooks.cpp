// Play hooks for setup programs.
#include "runner/play_hooks.h"

#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/state.h"
#include "core/log.h"
#include "core/string_util.h"
#include "runner/game_window.h"
#include "runner/play_input.h"
#include "install/install.h"
#include "launcher/history.h"
#include "launcher/launcher.h"
#include "runner/play.h"
#include "runner/play_dos.h"
#include "runner/play_wine.h"
#include "install/wine_setup.h"

// Lets the installer run setup programs one at a time through the same play record that games use.
// A hook start checks that the record is free, opens the game window, starts DOSBox or a Windows
// program captured, and marks the hook active. The caller then polls playHookAlive, which collects
// the exit code, stops the play state and closes the window. The active mark outlives the program
// until that poll or a stop, so a second start has to wait for it.
static const char *const kSrc = "src/play_hooks";

// An existing record is kept as it is, so repeated calls are harmless. malloc leaves the memory
// unset, hence playInit before first use.
int playRecordOpen(Launcher *l) {
  if (!l->play) {
    l->play = (PlayState *)malloc(sizeof *l->play);
    if (!l->play) return 0;
    playInit(l->play);
  }
  return 1;
}

void playRecordClose(Launcher *l) {
  if (!l->play) return;
  l->play->hookActive = 0;
  gameWindowClose(l);
  // The sound and capture threads are started with this record as their argument, so the stop has
  // to come before the free.
  playStop(l->play);
  free(l->play);
  l->play = NULL;
}

// The state a hook start may begin from: -1 while a game or another setup program runs, 0 without
// a play record (err set), else 1 with what a failed start left behind stopped.
static int play_hook_ready(Launcher *l, char *err, size_t errSize) {
  PlayState *p = l->play;
  if (!p) {
    strCopy(err, "out of memory", errSize);
    return 0;
  }
  // hookActive is tested as well because a program that has ended still holds the record until its
  // exit code is collected.
  if (p->kind == PLAY_RUNNING || p->hookActive) return -1;
  playStop(p);
  return 1;
}

// After the start: the hook's program runs (1), or the window closes with the error copied (0).
static int play_hook_started(Launcher *l, int started, int32_t owner, const char *what, char *err, size_t errSize) {
  PlayState *p = l->play;
  if (!started) {
    // The error text is copied before the window closes, so the caller has it independent of the
    // play record.
    strCopy(err, p->error, errSize);
    gameWindowClose(l);
    return 0;
  }
  p->hookActive = 1;
  p->hookExitCode = 0;
  p->hookOwner = owner;
  // The owner is also stored as the running game, which makes playHookRunning answer 1 for that
  // id.
  p->runningGameId = owner;
  KVT_LOG(LOG_INFO, kSrc, "play: setup program of %d runs: %s", owner, what);
  return 1;
}

int playHookStart(void *launcher, int32_t owner, const char *gameFolder, const char *command, int32_t year,
                  int32_t memsize, const char *cycles, const char *cyclesProtected, const char *workdir,
                  const char *mount, const char *title, char *err, size_t errSize) {
  Launcher *l = (Launcher *)launcher;
  int ready = play_hook_ready(l, err, errSize);
  if (ready <= 0) return ready;
  gameWindowOpen(l, title);
  PlayDosRequest req;
  // Fields not set below stay zero: no separate C: folder, no null page option and no code page,
  // so play_keyboard may guess one from a .bat or .txt start file.
  memset(&req, 0, sizeof req);
  req.command = command;
  req.year = year;
  req.memsize = memsize;
  req.cycles = cycles;
  req.cyclesProtected = cyclesProtected;
  req.workdir = workdir;
  req.mount = mount;
  req.mouseInterval = l->prefs.values.mouseInterval;
  req.aspect = l->prefs.values.aspect;
  // The window is already open here, and play_hook_started closes it again if the start fails.
  int started = playStart(l->play, gameFolder, &req, 1);
  return play_hook_started(l, started, owner, command ? command : "", err, errSize);
}

int playHookStartWine(void *launcher, int32_t owner, const PlayWineRequest *request, const char *title, char *err,
                      size_t errSize) {
  Launcher *l = (Launcher *)launcher;
  int ready = play_hook_ready(l, err, errSize);
  if (ready <= 0) return ready;
  // Setup programs run captured, shown in the game window.
  PlayWineRequest *captured = (PlayWineRequest *)malloc(sizeof *captured);
  // The caller's request is const, so sharing is switched on in a heap copy. It is freed right
  // after the start, and the window has not been opened yet if memory runs out.
  if (!captured) {
    strCopy(err, "out of memory", errSize);
    return 0;
  }
  *captured = *request;
  captured->share = 1;
  gameWindowOpen(l, title);
  int started = playStartWine(l->play, captured);
  free(captured);
  return play_hook_started(l, started, owner, request->argCount ? request->args[0] : "", err, errSize);
}

int playHookAlive(void *launcher, int32_t *exitCode) {
  Launcher *l = (Launcher *)launcher;
  PlayState *p = l->play;
  if (!p || !p->hookActive) return 1;
  if (playAlive(p)) return 0;
  *exitCode = p->hookExitCode;
  // A Windows setup program's own exit code, unless the player closed it.
  DWORD code = 0;
  // Read before playStop, while the process handle is still at hand. A nonzero hookExitCode takes
  // priority, and STILL_ACTIVE is not a real exit code, so it leaves the result at 0.
  if (!*exitCode && p->windowsGame && p->process && GetExitCodeProcess((HANDLE)p->process, &code) &&
      code != STILL_ACTIVE)
    *exitCode = (int32_t)code;
  p->hookActive = 0;
  p->hookOwner = 0;
  playStop(p);
  gameWindowClose(l);
  return 1;
}

// No exit code is kept: with hookActive cleared first, a later playHookAlive returns 1 and leaves
// the caller's code untouched.
void playHookStop(void *launcher) {
  Launcher *l = (Launcher *)launcher;
  PlayState *p = l->play;
  if (!p) return;
  p->hookActive = 0;
  p->hookOwner = 0;
  playStop(p);
  gameWindowClose(l);
}

int playHookRunning(void *launcher, int32_t gameId) {
  Launcher *l = (Launcher *)launcher;
  PlayState *p = l->play;
  return p && p->kind == PLAY_RUNNING && p->runningGameId == gameId;
}

void playNetStop(Launcher *l) {
  // The state is saved only when historyPlayEnd reports a change, and this happens before either
  // way of stopping.
  if (historyPlayEnd(&l->home, l->stateApp, launcherNow())) stateSave(l->state);
  PlayState *p = l->play;
  if (p && p->hooks.netStop) {
    // When a net stop is set it takes over completely; the window and the play state are not
    // touched here.
    p->hooks.netStop(p->hooks.user);
    return;
  }
  if (p) playKeysRelease(p);  // while the game's window still takes them
  gameWindowClose(l);
  if (p) playStop(p);
}
