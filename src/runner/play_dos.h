// DOSBox start: the settings of one start (memory, cycles, Sound Blaster, keyboard code page),
// the refresh of an older launcher "dosbox.conf", the command line with its option overrides
// and start-up lines, the process tied to the runner's job, and for a shared start the sound
// pipe and picture capture.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct PlayState;

enum {
  PLAY_CMDLINE_MAX = 32767,  // CreateProcess's limit, in characters
  PLAY_LINE_MAX = 319,       // one start-up line
  PLAY_LINES_MAX = 16,
};

struct PlayDosRequest {
  const char *command;          // null: no start-up lines; "": DOSBox stays at its prompt
  int32_t year;
  int32_t memsize;
  int32_t nullPage;
  const char *cycles, *cyclesProtected;
  const char *workdir;          // relative to C:
  const char *mount;            // extra folder: D:, or E: with a C: folder
  const char *codePage;
  char cFolder[1100];           // the start command's working folder, mounted as C:
  int32_t cFolderUsed;
  int32_t mouseInterval;        // prefs.mouse_interval
  int32_t aspect;               // prefs.aspect: index of "auto", "on", "square-pixels", "off", "stretch"
};

// A command line under construction; every addition either fits whole or is refused.
struct PlayCmdLine {
  char text[PLAY_CMDLINE_MAX + 1];
  size_t length;
  int32_t overflow;
};

// Appends " " and the argument, quoted by the Windows rules (backslashes doubled before a quote
// and before the closing quote) when `quote` is set or the argument needs it; 0 when it does not fit.
int playCmdArg(PlayCmdLine *c, const char *arg, int quote);
// The cycles of a year: "auto" for 0 or less, clamped with a warning before 1981 and after 2000.
const char *playCyclesForYear(int32_t year);
// 1 for "auto", "max" or 1 to 9 decimal digits.
int playCyclesValid(const char *text);
// Reads cpu_cycles and cpu_cycles_protected of section [cpu] (any case) from a dosbox.conf.
void playConfCycles(const char *path, char cycles[48], char cyclesProtected[48]);
// Replaces a "dosbox.conf" equal to one of the two older launcher templates by the current one;
// 1 when it was replaced, 0 for any other content, -1 for an older template left unreplaced.
int installConfigRefresh(const char *confPath);
// The play state's cycles, protected cycles and their source: the request's, the game's
// "dosbox.conf" (refreshed first; an unreplaced older template counts as none), else the year.
void playCyclesSettle(PlayState *p, const char *confPath, const PlayDosRequest *req);
// Appends the runtime folder's lines (mount r, PATH, the DPMI host without null page); the new count.
int playRuntimeLines(const PlayDosRequest *req, char lines[][PLAY_LINE_MAX + 1], int index);
// The start-up lines of a request (mounts, runtime, securemode, cd, program, exit; without a
// program neither it nor exit); the count, or -1 with the error text when a line does not fit or
// the command, working folder or extra folder holds a byte installStartCheck refuses.
int playStartLines(const PlayDosRequest *req, char lines[][PLAY_LINE_MAX + 1], char *err, size_t errSize);
// Starts DOSBox for the game folder; 1 running, 0 with the reason in the play state's error.
int playStart(PlayState *p, const char *gameFolder, const PlayDosRequest *req, int32_t share);
// The program folder used for res/ (tests may point it elsewhere); null restores the real one.
void playExeDirSet(const char *folder);
