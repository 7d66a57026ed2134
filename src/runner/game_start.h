// Game start: the play action of the pages. Asks for the start plan of an installed game
// (runner/start_plan.h: the version's game entry, DOS or Windows, the command) and carries it out:
// DOSBox, or a Windows game on the system once the Windows runtime pack is ready (until then the
// start waits); outcomes go to the status line in Finnish and to the log in English.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct Launcher;
struct GameRecord;
struct LibraryEntry;
struct WineRuntime;

enum { START_CANDIDATES_MAX = 64 };

struct StartCandidateList {
  char paths[START_CANDIDATES_MAX][96];
  int32_t depths[START_CANDIDATES_MAX];
  int32_t count;
  char prefix[96];
  int32_t depth, maxDepth;
  char folder[1100];
};

// Starts the game at the catalogue index (share: captured and hosted; command: a chosen start
// line or null; history: recorded in the play history); 1 when it started. Refused while a setup
// program holds the play state. Without a command, the game that runs is not started again: its
// window comes forward (0). A Windows start needs the runtime pack first: a start without a
// command waits for it and runs when it is ready, one with a command is refused while it loads.
int gameStart(Launcher *l, int32_t index, int32_t share, const char *command, int32_t history);
// The share of the pack's source bytes already downloaded while the pack downloads, else 0.
float wineProgressFraction(const WineRuntime *runtime);
// Each main-window frame: the waiting start's progress on the status line (at most once a second,
// never over another message younger than 3 s), its start once the pack is ready, or the failure.
void gameWineWaitPump(Launcher *l);
// A start entry of the play menu: gameStart with "name arguments" (no share, no history); when it
// started, the entry becomes the play state's first-run candidate (record: a first-run program).
// 1 when it started; 0 also for an empty name or a line over 239 bytes.
int gameStartEntry(Launcher *l, int32_t index, const char *name, const char *arguments, int32_t firstRun);
// The version to start: the entry's, "default" while the page's list is not this game's or not
// ready, the archive's source version, "" for an installed entry without one, else the default.
const char *gameVersionName(Launcher *l, const GameRecord *game, const LibraryEntry *entry);
// Chooses the version of a game that is not installed; gameVersionName keeps it while listed.
void gameVersionChoose(int32_t gameId, const char *version);
// The best start file of a game folder by name, or "" when none scores -49 or more.
void gameStartGuess(const char *folder, const char *title, char out[240]);
// fileWalk visitor collecting programs (user: StartCandidateList).
void gameStartCandidateVisit(const char *name, int isFolder, void *user);
// The last path component of an address, %XX decoded; 0 when empty, ".", "..", or holding '/',
// '\', ':' or a control byte.
int gameUrlFileName(const char *url, char out[200]);
