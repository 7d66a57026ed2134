// Pages: what a close or a restart of the launcher would stop, in the user's words. Main thread
// only.
#pragma once
#include <stddef.h>

struct Launcher;
struct LauncherBusy;

// The running parts as a Finnish list ("peli Ralli 1000, 2 asennusta ja verkkopeli"); the game's
// title from the catalogue, "peli" alone when the catalogue does not hold it; "" for nothing.
void busyListText(Launcher *l, const LauncherBusy *busy, char *out, size_t size);
