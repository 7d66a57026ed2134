// Pages: the play actions over running work. A start that would stop the game that runs or the
// net session (as host or guest) asks first with the start question; "Käynnistä" logs what it
// stops and starts, "Peruuta" keeps everything. One question at a time. Main thread only.
#pragma once
#include <stdint.h>

struct Launcher;

// gameStart for the pages: at once when it stops nothing (also Play for the game that runs, whose
// window then comes forward, and a start refused while a setup program runs), else the start
// waits for the question's answer. 1 when it started now; 0 when refused, asked or while a question
// is already open (that press is dropped).
int playAskStart(Launcher *l, int32_t index, int32_t share, const char *command, int32_t history);
// gameStartEntry for the pages (a start entry of the play menu), asked the same way.
int playAskEntry(Launcher *l, int32_t index, const char *name, const char *arguments, int32_t firstRun);
// Once per pass: the question's frame. "Käynnistä" (or Enter) logs WARN "play: starting the game %d
// stops %s" and makes the start; "Peruuta", Escape or the question window's close log INFO "play:
// the start of the game %d was cancelled". Once nothing it would stop runs any more the question
// closes and the start is made; a game that left the catalogue is not started.
void playAskStep(Launcher *l);
// Closes an open question and forgets its start (teardown).
void playAskClose(void);
// The game id whose start waits for the question, 0 when none.
int32_t playAskWaiting(void);
