// The part of the net-play session that the launcher core writes: the hosted session's state
// as the background step reads it, the join tickets and the punch order that join signalling
// fills, and the guest's join fields. The net layer's own session record points at this one.
// Fields marked atomic are read and written with the atomic calls; the rest under `mutex`.
#pragma once
#include <stdint.h>

#include "core/thread.h"

enum { NET_TICKETS_MAX = 8, NET_PUNCH_MAX = 8, NET_CANDIDATES_TEXT = 256, NET_TICKET_TEXT = 33 };

// 0 none, 1 hosting without guests, 2 hosting with guests, 3 joining, 4 guest in session, 5 failed.
enum NetSessionState { NET_IDLE = 0, NET_HOSTING = 1, NET_HOSTING_GUESTS = 2, NET_JOINING = 3,
                       NET_IN_SESSION = 4, NET_FAILED = 5 };

// A standard IPv4 socket address (sockaddr_in layout: family, port and address in network order).
struct NetAddress4 {
  uint16_t family;
  uint16_t port;
  uint32_t address;
  uint8_t zero[8];
};
static_assert(sizeof(NetAddress4) == 16, "an IPv4 socket address is 16 bytes");

// One join request the host accepted for 45 s.
struct PendingJoin {
  int32_t used;
  int32_t userId;
  char name[96];
  char candidates[NET_CANDIDATES_TEXT];
  char ticket[40];  // 32 characters used
  uint64_t expiryNs;
  uint8_t knockKey[32];  // the key of the ticket's first knock; only it is answered
  int32_t keyBound;
};

struct NetShared {
  int32_t state;           // atomic, NetSessionState
  int32_t guests;          // atomic, connected guests
  int32_t signalReady;     // atomic, guest: own candidates known
  int32_t maxPlayers;      // 2 to 4 while hosting
  int32_t udpPort;         // local port of the session socket
  int32_t hostedGameId;    // set when hosting starts
  uint8_t publicKey[32];   // the session's X25519 public key
  char ownCandidates[NET_CANDIDATES_TEXT];   // published session candidates
  char peerCandidates[NET_CANDIDATES_TEXT];  // guest: the host's candidates
  int32_t perDestination;  // STUN: the router gives each destination its own public port
  // Guest joining.
  int32_t hostUserId;
  char joinTicket[NET_TICKET_TEXT];
  int32_t removedByHost;   // atomic, guest: the host removed this guest
  char error[240];         // why the session failed (state 5)
  // Host: join tickets and the punch order (Part of join signalling).
  PendingJoin tickets[NET_TICKETS_MAX];
  NetAddress4 punchTargets[NET_PUNCH_MAX];
  int32_t punchCount;
  int32_t punchRunning;
  uint64_t punchEndNs;
  char punchTicket[NET_TICKET_TEXT];
  uint64_t punchWarnNs;
  // Ready at start-up; `mutex` guards everything above that is not atomic.
  Mutex mutex, pictureMutex, soundMutex;
  int32_t mutexesMade;
};
