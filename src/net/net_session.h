// The one net session of the program: hosting a shared game for up to three guests, or being a
// guest of another user's session. It owns the session socket and the host or guest thread (and
// the guest's sound thread) between its start and netSessionStop; the launcher core's NetShared
// carries what the background step and the pages read (state, guests, tickets, error text).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "core/thread.h"
#include "launcher/net_shared.h"
#include "net/stun.h"

struct PlayState;
struct PlayRoster;
struct NetHost;
struct NetGuest;

struct NetSession {
  NetShared *shared;
  PlayState *play;              // host: the shared game
  int32_t role;                 // 1 host, 2 guest, 0 none
  uintptr_t socket;
  NetHost *host;
  NetGuest *guest;
  Thread *thread;               // "net host" or "net guest"; joined by netSessionStop
  Thread *soundThread;          // guest: "net guest sound", started by the guest thread; joined after it
  int32_t stop;                 // atomic
  int32_t inSession;            // atomic, guest: welcomed
  int32_t forceFull;            // atomic, host: the next picture goes out whole
  uint64_t startNs;
  char hostName[64];            // guest: the host's display name
  int32_t hostUserId;
  StunClient stun;              // the session socket's public address (the session thread's)
};

// Players for a game: its minimum (below 2 counts as 1) or 1, its maximum or 1 (single-player
// only) or 2; the larger, raised to 2 and capped at 4.
int netPlayersFor(int minPlayers, int minValid, int maxPlayers, int maxValid, int singleOnly);
// Starts hosting the running game for players - 1 guests at the allowed rate (bytes/s), on UDP
// port 47800 or any free one. 0 with the reason in err; NetShared's state then says 5.
int netSessionHost(NetSession *s, NetShared *shared, PlayState *play, int players, double allowedRate, char *err,
                   size_t errSize);
// Joins a host from its presence entry (published key, candidates), as `name`. 0 with the reason.
int netSessionJoin(NetSession *s, NetShared *shared, const char *hostKeyHex, const char *hostCandidates,
                   const char *hostName, int32_t hostUserId, const char *name, char *err, size_t errSize);
// Why a join got no welcome within the hello phase (45 s): the router's own port per destination
// (perDestination, from STUN) makes a direct path unlikely, else something blocks it.
void netSessionNoPathText(char *out, size_t size, int perDestination);
// Ends the session: leave three times, threads joined, socket closed, everything freed; state 0.
void netSessionStop(NetSession *s);
// The roster (role, start, the others); 1 while hosting or in session as a guest.
int netSessionRoster(NetSession *s, PlayRoster *out);
// The game window's calls: a whole picture next (host), every key up (guest), remove the guest of
// a key (host), the host's picture (guest), a key and the mouse (guest).
void netSessionFullPicture(NetSession *s);
void netSessionKeysClear(NetSession *s);
void netSessionKick(NetSession *s, const uint8_t key[32]);
int netSessionPicture(NetSession *s, unsigned char *rgba, int *width, int *height, uint64_t *updates);
void netSessionKey(NetSession *s, int usage, int down);
void netSessionMouse(NetSession *s, int dx, int dy, int buttons, int wheel);
