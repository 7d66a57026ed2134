// Pages: the self-update's window (its state lives in the launcher record). Main thread only.
#pragma once

struct Launcher;

// Opens the update window in mode (0 offer 520 x 430, else 520 x 240, times the main window's
// scale), owned by the main window at 0, 0; nothing while one is open. The offer and the
// rolled-back report count once per run, a failure window once per failure. A window that cannot
// be opened is tried again every 250 ms (one WARN line) and given up after 40 tries.
void updateOpen(Launcher *l, int mode);
// The window's frame, once per main-loop pass while it exists: the body by mode, its buttons and
// Escape. A ready update starts the helper once nothing runs (launcherBusy: a game, an install job,
// a net session); until then the window says it restarts when the game ends and what runs, with
// "Peruuta" (the update is cancelled) and "Käynnistä uudelleen nyt", which asks first and on yes
// logs a WARN line naming what it stops. 1 when the helper started (the window is then closed and
// the run ends).
int updateWindowFrame(Launcher *l);
// Nothing while no update window is open. Otherwise a running package download or a ready update
// is cancelled (state 7; the ready update's roots deleted); the restart question, the window's face
// set and the window go, its mode and close request are cleared, the sign-in panel's focus re-armed
// and the main window told of the change.
void updateWindowClose(Launcher *l);
