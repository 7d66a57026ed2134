// Join signalling: the guest's join signal POST "signal", the host's join-request poll GET
// "signal" once a second while hosting, and turning each join request into a pending join and
// a punch order of the shared net session. Main thread only; the session's threads read what
// is written here under the session mutex.
#pragma once
#include <stdint.h>

#include "app/http_winhttp.h"

struct Account;
struct NetShared;

enum { SIGNAL_REQUESTS_MAX = 4, SIGNAL_TICKET_LENGTH = 32 };

struct JoinRequest {
  int32_t from;          // the guest's user id
  char candidates[256];  // "address:port" items joined with ","
  char ticket[36];       // a longer ticket keeps 35 characters, so it is never taken as 32
};

struct JoinSignal {
  HttpHandle *post;       // the guest's join signal
  HttpHandle *poll;       // the host's join-request GET
  uint64_t nextPollNs, postStartNs, pollStartNs;
  JoinRequest requests[SIGNAL_REQUESTS_MAX];
  int32_t requestCount;
  uint64_t nextGuestSignalNs;
};

// Step 2: each held join request becomes a pending join and maybe a punch order; then none held.
void signalHostRequests(JoinSignal *signal, const Account *account, NetShared *net, uint64_t now);
// A pending join for a 32-character ticket: the live slot of that ticket, else a free or expired
// one, else slot 0; lives 45 s. 0 for another ticket length.
int netHostRequest(NetShared *net, const JoinRequest *request, const char *name, uint64_t now);
// A punch order toward the request's addresses while hosting without guests; refused classes
// (port 0, 0.0.0.0, 255.255.255.255, 127/8, 224/4, 169.254/16, own and peer candidates) are
// left out. 1 when a punch order started.
int netHostPunch(NetShared *net, const JoinRequest *request, uint64_t now);
// Tests: 1 lets punch orders keep 127/8 addresses, so a loopback host and guest can punch.
void signalPunchLoopback(int allow);
// Step 3: the guest's join signal every 4 s while joining with candidates ready.
void signalGuestSend(JoinSignal *signal, const Account *account, NetShared *net, uint64_t now);
// Step 4.7: finishes the POST and the GET, and starts the next GET while hosting.
void accountSignalPoll(JoinSignal *signal, const Account *account, uint64_t now);
// Closes both requests.
void signalClose(JoinSignal *signal);
