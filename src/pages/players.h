// Pages: the players panel of the library page: the other hub users online from the last sync,
// what each is doing, and "Liity" on a host's row while its session has room.
#pragma once
#include <stddef.h>

#include "launcher/launcher.h"
#include "ui/context.h"

struct PresenceUser;
struct ScrollArea;

// A row's text: the presence word without a game; the game title, with a hosted session's
// "(players/maximum)" and, for a catalogue game, its player count text.
void playersRowText(const Launcher *l, const PresenceUser *u, char *out, size_t size);
// 1 when "Liity" shows: the user hosts, no game window is open, and the session has room.
int playersJoinable(const PresenceUser *u, int gameWindowOpen);
// The panel in the right column (x, width) below the heading; "Ei muita pelaajia paikalla." alone.
void playersPanelDraw(Context *ctx, Launcher *l, ScrollArea *scroll, float x, float width);
