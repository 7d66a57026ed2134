// Play hooks for setup programs: the runner's calls behind the installer's PlayHooks, so that a
// game's setup programs run captured in the game window through the ordinary start path.
// The runner's record (Launcher.play) is made and freed here too.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct Launcher;
struct PlayWineRequest;

// Makes Launcher.play (idle, sockets -1) when missing; 0 when memory ran out.
int playRecordOpen(Launcher *l);
// Stops what runs and frees Launcher.play.
void playRecordClose(Launcher *l);
// The PlayHooks entries below take the Launcher as context.
// Hook start: -1 while a game or another setup program runs (the caller waits), 1 started, 0
// failed with the error text in err. `owner` is the install job's id.
int playHookStart(void *launcher, int32_t owner, const char *gameFolder, const char *command, int32_t year,
                  int32_t memsize, const char *cycles, const char *cyclesProtected, const char *workdir,
                  const char *mount, const char *title, char *err, size_t errSize);
// Hook start of a Windows setup program (captured, in the game window): as playHookStart.
int playHookStartWine(void *launcher, int32_t owner, const PlayWineRequest *request, const char *title, char *err,
                      size_t errSize);
// 1 when the program ended (exit code written; a Windows program's own code; 1 when it was stopped other than by the hooks)
// or none runs (exit code untouched); 0 while it runs.
int playHookAlive(void *launcher, int32_t *exitCode);
// Abandons the setup program: stop and window closed.
void playHookStop(void *launcher);
// 1 while that game (or a setup program of it) runs.
int playHookRunning(void *launcher, int32_t gameId);
// The stop of every game outside the hooks: RunnerHooks.netStop, or the game window closed and
// the game stopped when there is no net play. A timed play is settled first: its seconds join the
// play history and the state store is saved.
void playNetStop(Launcher *l);
