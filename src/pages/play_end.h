// Pages: the main window frame's play end, the first-run record and the note of library games
// that the catalogue no longer holds.
#pragma once
#include <stdint.h>

struct Launcher;

// When a game (not a setup program) runs and has ended: records a pending first-run candidate
// that was not closed by the player, clears the candidate and stops play through netStop.
void playEndStep(Launcher *l);
// Adds the file name to the first-run lines of the game's library entry (kept once, any case),
// writes the entry file and stores the entry; a full list logs and writes nothing. 1 when the
// entry was stored; 0 without an entry or for a full list.
int firstRunRecord(Launcher *l, int32_t gameId, const char *file);
// The catalogue list version that libraryReportMissing last reported, kept by the caller.
struct MissingReport {
  int32_t listVersion;
  int32_t known;  // 0 before the first report
};
// Once per new catalogue list version (load state 2): one WARN line for each library entry whose
// game is not in the catalogue, in library order.
void libraryReportMissing(Launcher *l, MissingReport *report);
// RunnerHooks.gameStarted (user: the Launcher): a start records the play history (history flag),
// hosts a shared start when net play is wired and opens the game window of a captured game.
void playEndStarted(void *user, int32_t gameId, int32_t share, int32_t history);
