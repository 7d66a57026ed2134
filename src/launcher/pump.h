// Steps of the background step that tests drive one at a time (launcherPump runs them all).
#pragma once
#include <stdint.h>

struct Arena;
struct Context;
struct Launcher;

// Step 1: the hosted session's presence fields of the account.
void pumpHostPresence(Launcher *l);
// Step 4.1 to 4.7: every finished reply of the account group, parsed into `replies`; a null arena
// (one that could not be made) reads each as a reply without a JSON body. 1 when one was handled.
int pumpAccountReplies(Launcher *l, Arena *replies);
// Step 13.3: the library's title order rebuilt through the titleOrder hook (installed games, then
// the others); capacity grown to the catalogue's game count, a failed growth leaves it empty.
void pumpTitleOrder(Launcher *l);
// Step 17: the home slide show at time `now`.
void pumpSlides(Launcher *l, Context *ctx, uint64_t now);
