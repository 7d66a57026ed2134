// Pages: net play wired into the launcher: the runner's net hooks (roster, full picture, guest
// keys and picture, kick, the stop that ends the session with the game), hosting a shared start,
// and the players panel's join.
#pragma once

#include "launcher/launcher.h"

struct GameRecord;
struct PresenceUser;

// Fills the runner's net hooks and LauncherHooks.netJoin (after playEndRunnerHooks).
void netPlayHooks(Launcher *l);
// A shared start: hosts the running game for its players at prefs.stream_kbit; a failure shows
// "Pelin jakaminen epäonnistui: %s" and the game runs on unshared.
void netPlayHost(Launcher *l, const GameRecord *game);
// "Liity" on a host's row: ends any session, then joins it; "Yhdistetään…" and the guest window,
// or "Liittyminen epäonnistui: %s".
void netPlayJoin(Launcher *l, const PresenceUser *host);
