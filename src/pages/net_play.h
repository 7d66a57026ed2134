// Pages: net play wired into the launcher: the runner's net hooks (roster, full picture, guest
// keys and picture, kick, the stop that ends the session with the game), hosting a shared start,
// and the players panel's join.
#pragma once

#include "launcher/launcher.h"

struct Context;
struct Font;
struct GameRecord;
struct OverlayChatArea;
struct PlayRoster;
struct PresenceUser;
struct Rect;

// The runner's net hooks (RunnerHooks; user: the Launcher where it is read) over the one session.
int netPlayRoster(void *user, PlayRoster *roster);  // 1 while the session has a role
void netPlayFullPicture(void *user);                // host: the next picture goes out whole
void netPlayGuestKeysClear(void *user);             // guest: every key up, sent to the host
void netPlayGuestRemove(void *user, const uint8_t key[32]);  // host: removes the guest of that key
int netPlayGuestPicture(void *user, unsigned char *rgba, int *width, int *height, uint64_t *updates);
void netPlayGuestKey(void *user, int usage, int down);
void netPlayGuestMouse(void *user, int dx, int dy, int buttons, int wheel);
// The stop of every game: the session first, then the local keys, the game window and the game.
void netPlayStop(void *user);
// The overlay's chat column with the area's user: -1 without a reachable peer, 1 when Enter sent a line.
int netPlayOverlayChat(void *user, Context *ctx, OverlayChatArea *area);
void netPlayProfileOpen(void *user, int32_t userId);  // the profile window of a hub user
// An overlay user row's initials tile and, with unread chat lines from the user, their badge; the
// unread count (0 for user 0 or no conversation).
int netPlayOverlayRowMarks(void *user, Context *ctx, int32_t userId, const char *name, const Rect *tile,
                           const Rect *badge);
// An overlay text's launcher face of the window (OverlayFace: a row's name face 2, its info face 6).
Font *netPlayOverlayFace(void *user, Context *ctx, int32_t face);
// A shared start: hosts the running game for its players at prefs.stream_kbit; a failure shows
// "Pelin jakaminen epäonnistui: %s" and the game runs on unshared.
void netPlayHost(Launcher *l, const GameRecord *game);
// "Liity" on a host's row: ends any session, then joins it; "Yhdistetään…" and the guest window,
// or "Liittyminen epäonnistui: %s".
void netPlayJoin(Launcher *l, const PresenceUser *host);
