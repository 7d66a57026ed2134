// Pages: what a close, a restart of the launcher or a start of another game would stop, in the
// user's words. Main thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct Context;
struct Launcher;
struct LauncherBusy;
struct MessageBox;
struct PlayRoster;

// The running parts as a Finnish list ("peli Ralli 1000, 2 asennusta ja verkkopeli"); the game's
// title from the catalogue, "peli" alone when the catalogue does not hold it; "" for nothing.
void busyListText(Launcher *l, const LauncherBusy *busy, char *out, size_t size);
// The same list with the net session's players named from the roster ("verkkopeli (Retro Rami,
// Pelle Poissa)"); the session's word alone without a roster or its players.
void busyPlayersText(Launcher *l, const LauncherBusy *busy, const PlayRoster *roster, char *out, size_t size);

// Opens the question over `parent`: `question` (a text row with one %s) filled with the running
// parts, titled `title`, with `confirm` and "Peruuta" as its buttons; 0 when the box cannot open.
int busyQuestionOpen(Launcher *l, const LauncherBusy *busy, MessageBox *box, Context *parent, uint16_t question,
                     uint16_t title, uint16_t confirm);
// The start question over the main window: "Käynnistäminen lopettaa: %s." with busyPlayersText,
// titled "Käynnistä peli", with "Käynnistä" and "Peruuta"; 0 when the box cannot open.
int busyStartQuestionOpen(Launcher *l, const LauncherBusy *busy, const PlayRoster *roster, MessageBox *box);
