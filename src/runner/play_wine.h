// Windows games started on the system: the process in its own kill-on-close job (setup programs
// with the invoker's rights), 16-bit NE programs through the runtime pack's otvdm, the check of
// the optional system features a game needs (turned on through DISM, the start refused), and
// for a shared start the window capture and the process-tree loopback sound.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct PlayState;
struct PlayWineRequest;

// The system the feature check looks at; tests point it at private folders and a recording DISM.
struct PlayWineSystem {
  const char *windowsFolder;  // null: the system's Windows folder
  // Runs DISM with its arguments (elevated by default); null: the shell's "runas" of "dism.exe".
  void (*dism)(void *user, const char *arguments);
  void *user;
};

// Starts the request's program; 1 running, 0 not started with the error text in the play state.
int playStartWine(PlayState *p, const PlayWineRequest *request);
// 1 when the file is a 16-bit NE program (an "MZ" header whose byte 60 points to "NE").
int playWineIsNe(const char *path);
// The runtime version text of a .NET program ("v2.0.50727"); 0 for any other file.
int playWineClrVersion(const char *path, char *out, size_t size);
// The feature check of a game start: 1 when nothing is missing; 0 with the error text when DISM
// was asked to turn something on (the start is refused).
int playWineFeatures(const PlayWineRequest *request, char *err, size_t errSize);
// Replaces the system seam (null: the real system).
void playWineSystemSet(const PlayWineSystem *system);
// Thread body of the loopback sound of the game's process tree (ends at once without the facility).
int playWineAudioWin(void *state);
