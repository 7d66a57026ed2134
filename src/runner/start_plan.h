// Game start plan: what a press of Play starts, made from the game's record, its library entry,
// the file lists and the settings without starting anything. A plan is a DOS start under DOSBox,
// a Windows start after the runtime pack, or no start with the text the status line shows and
// the warnings the log gets. The game folder is read only through the caller's StartPlanFolder.
#pragma once
#include <stdint.h>

#include "install/startfile.h"
#include "install/wine_setup.h"
#include "runner/play_dos.h"

struct GameRecord;
struct LibraryEntry;
struct GameFiles;
struct FileEntry;

enum StartPlanKind {
  START_PLAN_NONE = 0,            // nothing starts; `say` tells why (-1: nothing is said)
  START_PLAN_DOS = 1,             // DOSBox with `dos`; a `say` of its own is shown before it starts
  START_PLAN_WINDOWS = 2,         // the runtime pack, then `wine`
  START_PLAN_WINDOWS_REFUSED = 3, // the runtime pack, then `say` and the log lines instead of a start
};
enum { START_PLAN_LOGS_MAX = 2, START_PLAN_LOG_SIZE = 2048 };

// How the plan looks into the game folder and at the game's own list; gameStart passes the real
// calls, tests a folder of their own. Every member is required.
struct StartPlanFolder {
  // startFileResolve: 1 with the resolved command when the entry names a program in the folder.
  int (*resolve)(void *user, const char *folder, const char *command, StartCommand *out);
  // gameStartGuess: the best start file of the folder, or "".
  void (*guess)(void *user, const char *folder, const char *title, char out[240]);
  // installStartCheck: 1 when the command's program is an existing program inside the folder.
  int (*check)(void *user, const char *folder, const char *command);
  // 1 when the path names an existing file.
  int (*exists)(void *user, const char *path);
  // The game's own list, asked only for a Windows game whose page list gives no Windows game entry;
  // null when it could not be made (nothing is said).
  const GameFiles *(*gameList)(void *user);
  void *user;
};

struct StartPlanInput {
  const GameRecord *game;
  const LibraryEntry *entry;    // the game's library entry, or null
  const GameFiles *pageFiles;   // the game page's list: any game's, in any state
  const char *version;          // the version to start (gameVersionName); "" for none
  const char *command;          // a chosen start line ("name arguments"), or null for the listed one
  int32_t share;                // captured and hosted: a DOS start without a command is refused
  int32_t mouseInterval;        // prefs.mouse_interval
  int32_t aspect;               // prefs.aspect
};

struct StartPlan {
  int32_t kind;                 // StartPlanKind
  int32_t say;                  // UiTextId for the status line with sayArg, or -1
  char sayArg[256];
  char logs[START_PLAN_LOGS_MAX][START_PLAN_LOG_SIZE];  // warnings in English, in order
  int32_t logCount;
  // DOS: the game folder, the start command and the request (dos.command points at `command`, or
  // is null for no start-up lines; its other texts point into the page's list)
  char folder[1100];
  char command[240];
  PlayDosRequest dos;
  int32_t builtIn;              // the built-in game: its folder keeps its own sound settings
  // Windows: the runtime pack's 16-bit part is needed; the request without its packFolder
  int32_t win16;
  PlayWineRequest wine;
};

// Makes the plan (cleared first) and returns its kind. A plan is used where it was made
// (dos.command points into it).
int startPlanMake(const StartPlanInput *in, const StartPlanFolder *folder, StartPlan *plan);
// The game entry of a version in a ready list of that game (lowest order, earlier on ties); null.
const FileEntry *startPlanGameEntry(const GameFiles *files, int32_t gameId, const char *version);
