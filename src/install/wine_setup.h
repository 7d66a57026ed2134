// Native setup of Windows games during an install (job state 4): the wait for the runtime pack,
// each setup program started through the play hooks with its kind's silent switches, what it
// installed into the watched system folders collected under "_installed", self-extracting
// programs unpacked, and the game entry's runtime lines applied, on one worker per task.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct DownloadList;
struct InstallJob;
struct InstallAction;
struct WineRuntime;

enum {
  WINE_ARGS_MAX = 24,
  WINE_ARG_SIZE = 1200,        // an argument: "/DIR=" and a game folder of up to 1,099 bytes fit
  WINE_COMMAND_SIZE = 8192,
  WINE_LOCATIONS = 9,
};

// What the game runner needs to start a Windows program (the caller zeroes it first).
struct PlayWineRequest {
  char packFolder[1100];       // otvdm lies at "%s/otvdm/otvdm-v0.9.0/otvdm.exe" below it
  char workdir[1400];
  int32_t runAsInvoker;        // setup programs: no elevation prompt, no feature check
  int32_t share;               // capture picture and sound
  int32_t needsDirectPlay;
  int32_t argCount;
  char args[WINE_ARGS_MAX][WINE_ARG_SIZE];  // args[0]: the program's full path
};

enum WineStepValue {
  WINE_STEP_RUNTIME = 0,
  WINE_STEP_BEGIN = 1,
  WINE_STEP_ACTIONS = 2,
  WINE_STEP_COLLECT = 3,
  WINE_STEP_APPLY = 4,
  WINE_STEP_FINISH = 5,
};

// The entries of the watched folders: sorted owned texts "%d|%s" (location row, relative path).
struct WineSnapshot {
  char **items;
  int32_t count, capacity;
  int32_t incomplete[WINE_LOCATIONS];  // a folder could not be opened or an entry was skipped
};

// The argument list of a setup program of the action's installer kind: program (its path with
// '\' separators) and the silent switches with the game folder as target. 0 when an argument does
// not fit (never cut).
int wineSetupCommand(const InstallAction *action, const char *program, const char *gameFolder,
                     PlayWineRequest *request);
// The process command line of a request: the otvdm program first when `otvdm` is set, then each
// argument; only program paths get '\' separators. An argument is quoted only when it is empty
// or holds a blank or a quote, by the rules Windows programs split command lines with; "/D=..."
// is never quoted (NSIS-style setups read it only as the last, plain argument). 0 when it does
// not fit.
int wineCommandLine(const PlayWineRequest *request, int otvdm, char *out, size_t size);
// One argument appended to a command line as above (with a space before it unless the line is
// empty); 0 when it does not fit.
int wineCommandAppend(char *line, size_t size, const char *argument, int path);

// The path of a watched location: 1 with the path ('/' separators), 0 when its variable is unset.
int wineLocationPath(const WineRuntime *runtime, int32_t row, char *out, size_t size);
// Lists the nine locations into a new sorted snapshot (the old content is freed).
void wineSnapshotTake(const WineRuntime *runtime, WineSnapshot *snapshot);
void wineSnapshotFree(WineSnapshot *snapshot);
// Runs a command line without a window; its exit code, or -1 when it did not start or end in time.
int wineRunHidden(const char *command, int32_t seconds);

// DownloadList.windowsStep: one pass of a job in state 4.
void installWinePump(DownloadList *list, InstallJob *job);
// 1 when a job in state 4 may be cancelled now: no worker and no setup program of it runs.
int installWineCancellable(const DownloadList *list, const InstallJob *job);
// Frees the job's snapshot and its hold on the one Windows setup (on cancel and teardown).
void installWineRelease(DownloadList *list, InstallJob *job);
