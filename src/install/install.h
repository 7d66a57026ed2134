// Install jobs: one download and installation of one game each, kept in the download list and
// moved on by installPump once per frame on the main thread (plan, folder index, download,
// SHA-256 check, unpack worker, mandatory actions, finish). A DOS zip of a stated size going to a
// folder without a finished install is unpacked by the worker while it downloads (job->stream). Failures end a job in state 7 with
// an InstallFailCode; most download and unpack failures are retried once on the file mirror.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "core/thread.h"
#include "launcher/files_list.h"

struct HttpHandle;
struct InstallStream;
struct Library;
struct GameRecord;
struct WineRuntime;
struct WineTable;
struct WineSnapshot;
struct PlayWineRequest;
struct DownloadList;
struct Launcher;

enum InstallState {
  INSTALL_PLAN = 0,
  INSTALL_LIST = 1,
  INSTALL_DOWNLOAD = 2,
  INSTALL_UNPACK = 3,
  INSTALL_WINDOWS = 4,
  INSTALL_ACTIONS = 5,
  INSTALL_DONE = 6,
  INSTALL_FAILED = 7,
};

// Row numbers of the failure table (installFailKey, installFailUiText).
enum InstallFailCode {
  INSTALL_OK = 0,
  INSTALL_CANCELLED = 1,
  INSTALL_NO_SOURCE = 2,
  INSTALL_NO_GAME = 3,
  INSTALL_BLOCKED = 4,
  INSTALL_WRONG_LIST = 5,
  INSTALL_NO_CHECKSUM = 6,
  INSTALL_NO_REQUEST = 7,
  INSTALL_NO_CONNECTION = 8,
  INSTALL_FOLDER_MISSING = 9,
  INSTALL_FOLDER_UNREADABLE = 10,
  INSTALL_FOLDER_FORMAT = 11,
  INSTALL_FOLDER_EMPTY = 12,
  INSTALL_FILE_MISSING = 13,
  INSTALL_DOWNLOAD_EMPTY = 14,
  INSTALL_DOWNLOAD_FAILED = 15,
  INSTALL_FILE_CHANGED = 16,
  INSTALL_UNPACK_START = 17,
  INSTALL_ARCHIVE_OPEN = 18,
  INSTALL_UNPACK_FILE = 19,
  INSTALL_WRITE = 20,
  INSTALL_FILE_LIST = 21,
  INSTALL_NO_START = 22,
  INSTALL_SETUP_START = 23,
  INSTALL_SETUP_CLOSED = 24,
  INSTALL_SETUP_DATA = 25,
  INSTALL_FAILED_OTHER = 26,
  INSTALL_CODE_COUNT = 27,
};

enum {
  INSTALL_ACTIONS_MAX = 16,
  INSTALL_INDEX_ROWS_MAX = 64,
  INSTALL_ZIP_MEMBERS_MAX = 20000,
  INSTALL_FIRST_RUN_MAX = 2048,
  INSTALL_PARALLEL_DEFAULT = 2,
};

// One mandatory setup action of a version (installer kind 1 or configurator kind 2).
struct InstallAction {
  char name[200];       // program, relative to the game folder
  char label[160];
  char arguments[1024];
  char workdir[200];    // relative working folder; empty = default
  char mount[200];      // passed to the DOS start hook
  char installer[24];   // Windows installer kind ("inno", "sfx", ...)
  int32_t order;
  int32_t kind;         // FILE_KIND_INSTALLER or FILE_KIND_CONFIGURATOR
  int32_t firstRun;     // phase "first_run"
};

struct InstallJob {
  int32_t id;
  int32_t state;              // InstallState
  GameFiles files;            // the job's own file list
  char wantedVersion[41];     // empty or "default": the list's default version
  int32_t needsPlan;          // the plan waits for the file list
  char title[160];
  char folderUrl[400];        // the game's folder, ends with '/'
  char mirrorFolderUrl[400];  // the same folder on the mirror; empty when none
  char mirrorUrl[700];        // the chosen file on the mirror; empty when none
  int32_t onMirror;           // the one mirror retry has been used
  char fileName[200];
  char url[700];              // the address being downloaded
  char sha256[65];            // expected digest (hex); empty = no check
  char version[41];
  char gameFolder[1100];      // "%s/games/%d"
  char manifestPath[1100];    // "%s/library/%d.manifest"
  char detail[200];
  int32_t code;               // InstallFailCode
  int32_t firstCode;          // the code that sent the job to the mirror
  int32_t reportState;        // 0 none, 1 sending, 2 sent, 3 failed
  InstallAction actions[INSTALL_ACTIONS_MAX];
  int32_t actionCount, actionCursor;
  int32_t actionRunning;      // the current action's program runs
  int32_t manifestDirty;      // the manifest must be written again
  int32_t soundDone;          // the DOS sound configuration was applied during the actions
  char actionLabel[160];
  char actionError[200];      // not empty: the action list is unusable
  char firstRunLines[INSTALL_FIRST_RUN_MAX];
  char startEntry[200];
  char cycles[48], cyclesProtected[48];
  int32_t memsize;
  int32_t year;
  int32_t hasStartEntry;
  HttpHandle *request;
  uint64_t bytesDone, bytesTotal;
  uint64_t expectedSize;      // the byte count the file list, folder index or size query states; 0 none
  int32_t fileUrlKnown;       // 1: url names the file; 0: the folder index is read first
  int32_t checksumRequired;   // the file came from the file list, which must give a SHA-256
  unsigned char *data;        // the downloaded archive
  uint64_t dataSize;
  InstallStream *stream;      // owned: a DOS zip unpacked by the worker while it downloads
  Thread *worker;            // "install unpack", or "install setup" for a Windows step
  int32_t workerRunning;
  int32_t workerDone;         // atomic: set by the worker as its last step
  int32_t unpackOk;
  int32_t clearFailed;         // set by the worker: the old game folder could not be cleared
  const char *dataDir;        // the list's data root, for the worker
  int32_t platform;           // the catalogue lists a Windows game
  int32_t windows;            // the chosen archive entry is a Windows entry
  int32_t wineStep;
  int32_t workerOk;
  int32_t win16;
  int32_t wineResets;         // times this job set a failed runtime pack back to idle
  char *runtimeLines;         // owned: the game entry's runtime lines (Windows)
  char workerMessage[240];
  WineRuntime *runtime;
  WineSnapshot *snapshot;
};

// The game runner's hooks for setup programs; the wiring fills them, tests fill stand-ins. A null
// entry counts as missing.
struct PlayHooks {
  void *context;  // filled by wiring: the Launcher
  // 1 started, 0 failed (err), -1 while a game or another setup program runs: the pump waits.
  // Filled by wiring: playHookStart (runner/play_hooks.cpp), as are the four below.
  int (*playHookStart)(void *context, int32_t gameId, const char *gameFolder, const char *command, int32_t year,
                       int32_t memsize, const char *cycles, const char *cyclesProtected, const char *workdir,
                       const char *mount, const char *title, char *err, size_t errSize);
  // 1 when the program has ended (exit code written) or none runs; 0 while it runs.
  int (*playHookAlive)(void *context, int32_t *exitCode);
  void (*playHookStop)(void *context);
  // As playHookStart, for a Windows setup program.
  int (*playHookStartWine)(void *context, int32_t gameId, const PlayWineRequest *request, const char *title,
                           char *err, size_t errSize);
  // 1 while that game is being played (its folder must not be touched).
  int (*playHookRunning)(void *context, int32_t gameId);
};

// The game page's download-size query (one per launcher).
struct InstallSizeQuery {
  int32_t gameId;
  int32_t state;              // 0 idle, 1 request running, 2 done, 3 failed
  uint64_t size;
  int32_t sizeExact;          // size is a byte count (file list, or an index's exact figure)
  char folderUrl[400], mirrorFolderUrl[400];
  int32_t onMirror;
  char fileName[200];
  char fileUrl[700];
  HttpHandle *request;
  char version[41];
  int32_t fromSource;         // the size came from an install source
  int32_t listNotReady;       // the file list was not ready when the query started
};

// The download list and what the pump needs of the launcher.
struct DownloadList {
  InstallJob **jobs;          // oldest first
  int32_t count, capacity;
  char cacheFolder[1100];     // file-list cache folder
  char dataDir[1100];         // data root: games, library, saves
  Library *library;
  PlayHooks *hooks;
  WineRuntime *runtime;
  WineTable *runtimeTable;    // owned: the table of "runtime-table.json" beside the endpoints, if any
  InstallSizeQuery sizeQuery;
  int32_t parallel;           // prefs.parallel, 1 to 6; 0 counts as 2
  int32_t preferMirror;       // prefs.prefer_mirror
  InstallJob *hookJob;        // the job whose action the play hooks run, or null
  InstallJob *wineSetupJob;   // the job whose Windows setup runs, from its snapshot to its collect
  // The Windows step of a job in state 4; null fails Windows jobs there with 23.
  void (*windowsStep)(DownloadList *list, InstallJob *job);
};

// Jobs and the pump ------------------------------------------------------------------------------
// Makes or reuses the game's job and plans it when its file list is settled; the job, or null
// when one is already active or memory ran out.
InstallJob *installQueueGame(DownloadList *list, const GameRecord *game, const char *version,
                             InstallSizeQuery *sizeQuery);
// One step of the size query and of every job; never blocks.
void installPump(DownloadList *list);
// The game's newest job (nearest the end of the list), or null.
InstallJob *installJobLast(const DownloadList *list, int32_t gameId);
// 1 while a job is in states 0 to 5 or the size query runs (the frame asks for further frames).
int installJobsBusy(const DownloadList *list);
// The jobs in states 0 to 5 (the size query not counted); 0 for a null list.
int installJobsActive(const DownloadList *list);
// Records a failure (code 8 on the mirror keeps the first code), state 7, one LOG_WARN line.
void installFail(InstallJob *job, int32_t code, const char *detail);
// Cancels a job in states 0 to 2 and 5, or 4 while no worker and no setup program of it runs
// (code 1); 0 in other states.
int installCancel(DownloadList *list, InstallJob *job);
// Drops the game's finished jobs (state 6) from the list, as when the game was removed.
void installJobsForget(DownloadList *list, int32_t gameId);
// Teardown: stops the hooked program, closes requests, joins workers, frees every job and the list.
void installJobsStop(DownloadList *list);
// Failure table: the log key ("" for 0) and the uiTexts row; codes outside 0-26 give row 26's.
const char *installFailKey(int32_t code);
int installFailUiIndex(int32_t code);

// The launcher's download list (Launcher.downloads) ----------------------------------------------
// Made at start-up with the data and cache folders, the library and the play hooks; null when
// memory ran out.
DownloadList *installDownloadsOpen(Launcher *l, PlayHooks *hooks);
// The main window frame's step: the preferences in force, then installPump. Null list: nothing.
void installLauncherPump(Launcher *l);
// Teardown step 11 (programTeardown): installJobsStop, then the list is freed and cleared.
void installLauncherStop(Launcher *l);

// Addresses -------------------------------------------------------------------------------------
// The mirror address of a file or folder on the game-file server; 0 with "" when none.
int installMirrorAddress(const char *url, char *out, size_t size);
// 1 when the address lies under the game-file server's or the mirror's base address.
int installOnFileServer(const char *url);
// Folder address (a '/' added unless present) and its mirror folder, swapped when preferMirror.
void installUrls(const char *downloadUrl, int preferMirror, char folder[400], char mirror[400]);
// "%s/%s" of the job's game folder and a relative path, '\' as '/', a ':' after the folder part
// as '_' (the member writer's form); 0 when it does not fit.
int installGamePath(const InstallJob *job, const char *relative, char *out, size_t size);
