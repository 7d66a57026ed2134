// Pages: what a close or a restart of the launcher would stop, in the user's words. Main thread
// only.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct Context;
struct Launcher;
struct LauncherBusy;
struct MessageBox;

// The running parts as a Finnish list ("peli Ralli 1000, 2 asennusta ja verkkopeli"); the game's
// title from the catalogue, "peli" alone when the catalogue does not hold it; "" for nothing.
void busyListText(Launcher *l, const LauncherBusy *busy, char *out, size_t size);

// Opens the question over `parent`: `question` (a text row with one %s) filled with the running
// parts, titled `title`, with `confirm` and "Peruuta" as its buttons; 0 when the box cannot open.
int busyQuestionOpen(Launcher *l, const LauncherBusy *busy, MessageBox *box, Context *parent, uint16_t question,
                     uint16_t title, uint16_t confirm);
