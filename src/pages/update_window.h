// Pages: the self-update's window (its state lives in the launcher record). Main thread only.
#pragma once

struct Launcher;

// Nothing while no update window is open. Otherwise a running package download is closed and
// the state becomes 7; the window's face set goes, the window is destroyed, its mode and close
// request cleared, the sign-in panel's focus re-armed and the main window told of the change.
void updateWindowClose(Launcher *l);
