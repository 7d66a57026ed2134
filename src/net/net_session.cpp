// The one net session of the program.
#include <winsock2.h>
#include <windows.h>

#include "net/net_session.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/boottrace.h"
#include "core/log.h"
#include "core/string_util.h"
#include "launcher/udp.h"
#include "launcher/ui_texts.h"
#include "net/net_guest.h"
#include "net/net_host.h"
#include "net/net_messages.h"
#include "net/stun.h"
#include "runner/play.h"
#include "runner/play_input.h"

// Runs one net session as host or as guest. netSessionHost and netSessionJoin clear the session,
// open the UDP socket, set up their side and start a thread that does the STUN round, reads the
// socket and does the timed sends until the stop flag is set or the session ends. Other threads
// reach it through atomics and through fields guarded by the shared mutex. A session that ran must
// go through netSessionStop before the next start, because the start overwrites its pointers and
// socket.
static const char *const kSrc = "src/net_session";
static const uint64_t kMs = 1000000ull;
enum { SESSION_PORT = 47800, PHASE_MS = 45000 };

int netPlayersFor(int minPlayers, int minValid, int maxPlayers, int maxValid, int singleOnly) {
  // A minimum counts only when valid and at least 2, and an unknown maximum means 2, or 1 for
  // single-only. With a minimum of 3 and no valid maximum, lo is 3 and hi is 2, so the result is
  // 3; a maximum of 8 ends at 4. The lower limit of 2 leaves room for one guest beside the host.
  int lo = minValid && minPlayers >= 2 ? minPlayers : 1;
  int hi = maxValid ? maxPlayers : singleOnly ? 1 : 2;
  int players = hi > lo ? hi : lo;
  return players < 2 ? 2 : players > 4 ? 4 : players;
}

static void session_fail(NetSession *s, const char *reason) {
  NetShared *n = s->shared;
  // The reason is stored before the state changes, so a thread that sees NET_FAILED finds its text
  // already there. The lock is skipped while the mutexes have not been made.
  if (n->mutexesMade) mutexLock(&n->mutex);
  strCopy(n->error, reason, sizeof n->error);
  if (n->mutexesMade) mutexUnlock(&n->mutex);
  atomicExchange(&n->state, (int32_t)NET_FAILED);
}

static int session_stopping(NetSession *s) { return atomicLoad(&s->stop) != 0; }

// Waits up to ms for the socket (and the extra sockets, -1 none) to be readable; the readable mask.
static int session_poll(uintptr_t socket, int32_t frame, int32_t sound, int ms) {
  WSAPOLLFD fds[3] = {};
  // The mask's bits follow the order in which sockets are added: bit 0 is the session socket and
  // bit 1 the frame socket if there is one. The host's test of ready & 2 therefore needs a frame
  // socket to be present.
  int n = 0;
  fds[n].fd = (SOCKET)socket;
  fds[n++].events = POLLRDNORM;
  if (frame >= 0) {
    fds[n].fd = (SOCKET)frame;
    fds[n++].events = POLLRDNORM;
  }
  if (sound >= 0) {
    fds[n].fd = (SOCKET)sound;
    fds[n++].events = POLLRDNORM;
  }
  // A timeout and a failed poll both give 0, so callers treat them alike and go on to their timed
  // work.
  if (WSAPoll(fds, (ULONG)n, ms) <= 0) return 0;
  int mask = 0;
  // Hang-ups and errors count as readable too, so that the caller's next read meets them.
  for (int i = 0; i < n; i++)
    if (fds[i].revents & (POLLRDNORM | POLLHUP | POLLERR)) mask |= 1 << i;
  return mask;
}

static void session_drain_wake(int32_t fd) {
  char buf[64];
  // Reads until nothing is left, since one unread byte would make the next poll return at once.
  // The socket must be non-blocking or this loop would stall the thread; -1 skips it.
  while (fd >= 0 && recv((SOCKET)fd, buf, sizeof buf, 0) > 0) {
  }
}

// The session's candidates as the presence publishes them: the public address from STUN and the
// LAN addresses with the session's port, else loopback.
static void session_candidates(NetSession *s) {
  StunLanList lan;
  int lanCount = stunLocalAddrs(lan);
  StunCandidates c;
  // The list is built before the lock is taken, so the mutex is held just for the copy. This runs
  // again whenever a STUN answer changes something on the host.
  stunCandidatesBuild(&c, &s->stun, udpLocalPort(s->socket), lan, lanCount);
  if (s->shared->mutexesMade) mutexLock(&s->shared->mutex);
  if (c.all[0]) strCopy(s->shared->ownCandidates, c.all, sizeof s->shared->ownCandidates);
  else snprintf(s->shared->ownCandidates, sizeof s->shared->ownCandidates, "127.0.0.1:%d", udpLocalPort(s->socket));
  s->shared->perDestination = c.perDestination;
  if (s->shared->mutexesMade) mutexUnlock(&s->shared->mutex);
}

// STUN at the start of a session thread: the resolver waited for at most 1.5 s, the Binding
// Requests sent, and their answers taken for at most 1.5 s more (or until every server answered).
static void session_stun(NetSession *s) {
  uint64_t start = timeNowNs();
  StunServers servers;
  stunResolveStart();
  while (!session_stopping(s) && !stunResolvedCopy(&servers) && timeNowNs() - start < 1500 * kMs) threadSleep(10);
  // When nothing could be sent there is no answer to wait for, and the session goes on with its
  // local addresses.
  if (!stunClientSend(&s->stun, s->socket, 1)) return;
  unsigned char buf[1464];
  NetAddress4 from;
  // The clock starts afresh, so a slow resolver does not eat into the time for the answers;
  // together the two waits take about 3 s at most.
  start = timeNowNs();
  while (!session_stopping(s) && timeNowNs() - start < 1500 * kMs) {
    int all = 1;
    // A server that was not resolved does not hold up the end; one that was resolved and has not
    // answered does.
    for (int i = 0; i < STUN_SERVERS; i++) all &= !s->stun.servers.ok[i] || s->stun.answered[i];
    if (all) break;
    // Short polls let the loop notice the stop flag within about 50 ms.
    session_poll(s->socket, -1, -1, 50);
    int n;
    while ((n = udpReceive(s->socket, buf, sizeof buf, &from)) >= 0) stunClientRead(&s->stun, buf, n, &from, NULL);
  }
}

// ---- Host

// The punch order of a join request: the 4-byte punch to each of the guest's candidates until
// its end time (a knock with the ticket ends it earlier).
static void session_punch(NetSession *s, uint64_t now) {
  NetShared *n = s->shared;
  static const unsigned char punch[4] = {2, 'V', 'Q', 'L'};
  // The punch order lives in the shared state, so it is read and ended under the mutex.
  if (n->mutexesMade) mutexLock(&n->mutex);
  if (n->punchRunning && now < n->punchEndNs) {
    for (int i = 0; i < n->punchCount && i < NET_PUNCH_MAX; i++) udpSend(s->socket, &n->punchTargets[i], punch, 4);
  } else if (n->punchRunning) {
    // Clearing the flag ends the order, so the message below is logged once and not on each later
    // call.
    n->punchRunning = 0;
    KVT_LOG(LOG_INFO, kSrc, "net: the punch ended with no knock");
  }
  if (n->mutexesMade) mutexUnlock(&n->mutex);
}

static int session_host_thread(void *arg) {
  NetSession *s = (NetSession *)arg;
  NetHost *h = s->host;
  PlayState *p = s->play;
  unsigned char buf[1464];
  NetAddress4 from;
  NetSink sink = netHostSink(h);
  session_stun(s);
  session_candidates(s);
  // Ping and punch start at 0 and so are due on the first pass. STUN is first due after 10 s,
  // because session_stun has just sent its requests.
  uint64_t nextPing = 0, nextPunch = 0, nextStats = timeNowNs() + 10000 * kMs, nextStun = nextStats, lastPicture = 0;
  uint64_t statsPictures = 0, statsBytes = 0;
  int pending = 1;
  while (!session_stopping(s) && p->kind == PLAY_RUNNING) {
    // The exchange reads and clears the request in one step, so a request made just afterwards is
    // kept for the next pass.
    if (atomicExchange(&s->forceFull, 0)) {
      netTilesForceFull(h->tiles);
      pending = 1;
    }
    // Without a held picture the poll may sleep 100 ms, which is also the ping interval. With one,
    // it sleeps until the budget turns positive, and not at all if it already is.
    int guests = netHostGuests(h), wait = 100;
    if (pending && guests) {
      // The refill must come before the wait is computed; otherwise the wait would count debt that
      // time has already paid off.
      netRateRefill(&h->rate, timeNowNs());
      wait = netRateWaitMs(&h->rate);
    }
    // Mouse motion still waiting to be applied shortens the sleep to 5 ms, so it is handed on
    // without needing a new message.
    if (h->input.mouse.pendingX || h->input.mouse.pendingY) wait = wait < 5 ? wait : 5;
    int ready = session_poll(s->socket, p->frameWake[0], p->soundWake[0], wait);
    uint64_t now = timeNowNs();
    if (h->input.mouse.pendingX || h->input.mouse.pendingY)
      playMouseApply(p, p, &h->input.mouse, 0, 0, h->input.mouse.buttons, 0, now);
    for (int i = 0; i < 256; i++) {  // a flood cannot hold up pings and pictures
      int n = udpReceive(s->socket, buf, sizeof buf, &from);
      if (n < 0) break;
      int changed = 0;
      // STUN answers arrive on the same socket as the guests' datagrams, so they are picked out
      // first. A changed result is published again.
      if (stunClientRead(&s->stun, buf, n, &from, &changed)) {
        if (changed) session_candidates(s);
        continue;
      }
      netHostDatagram(h, buf, n, &from, now);
    }
    netHostHousekeeping(h, now);
    if (now >= nextPing) {
      netHostPing(h, now);
      nextPing = now + 100 * kMs;
    }
    // Repeating STUN on the session's own socket keeps the router's mapping in use and shows when
    // the public address has changed.
    if (now >= nextStun) {
      stunClientSend(&s->stun, s->socket, 0);
      nextStun = now + 10000 * kMs;
    }
    if (now >= nextPunch) {
      session_punch(s, now);
      nextPunch = now + 100 * kMs;
    }
    if (now >= nextStats) {
      // The used figure covers tile and palette bytes, not sound, over about 10 s: 1,250,000 bytes
      // * 8 / 10000 is 1000 kbit/s. The allowed figure is the current adapted rate, not the user's
      // preference.
      KVT_LOG(LOG_INFO, kSrc, "net: %d guests, %d frames sent, %zu kbit/s used of %d allowed, rtt %llu ms (base %llu ms)%s",
              netHostGuests(h), (int)(h->tiles->pictures - statsPictures),
              (size_t)((h->tiles->tileBytes + h->tiles->paletteBytes - statsBytes) * 8 / 10000), (int)(h->rate.rate * 8 / 1000),
              (unsigned long long)(h->rate.lastRtt / kMs), (unsigned long long)(h->rate.baseRtt / kMs),
              h->rate.loss ? ", losing packets" : "");
      statsPictures = h->tiles->pictures;
      statsBytes = h->tiles->tileBytes + h->tiles->paletteBytes;
      nextStats = now + 10000 * kMs;
    }
    int frameReady = (ready & 2) != 0;
    // The wakes are emptied before the sends, so one that arrives during a send stays queued and
    // ends the next poll.
    session_drain_wake(p->frameWake[0]);
    session_drain_wake(p->soundWake[0]);
    // Counted again, because the datagrams and the housekeeping above may have added or removed
    // guests.
    guests = netHostGuests(h);
    // Sound goes out without asking the budget but is charged to it, so when the rate is tight the
    // pictures give way and not the sound.
    if (guests) netRateCharge(&h->rate, netSoundStep(&h->sound, p, &sink));
    // A picture also becomes due when the last one is over 100 ms old, even with no new frame.
    if (frameReady || now - lastPicture > 100 * kMs) pending = 1;
    if (pending && guests) {
      netRateRefill(&h->rate, now);
      int64_t cost = 0;
      // Any positive budget lets a whole picture go; its cost is known afterwards and may leave a
      // debt that delays the next one.
      if (h->rate.budget > 0) {
        netSendFrame(h->tiles, p, now, &sink, &cost);
        netRateCharge(&h->rate, cost);
        pending = 0;
        lastPicture = now;
      } else {
        // Tells netRatePong that the budget is what limits sending, which is its condition for
        // raising the rate. pending stays set, so the picture is tried again on the next pass.
        h->rate.exhausted = 1;
      }
    }
  }
  return 0;
}

int netSessionHost(NetSession *s, NetShared *shared, PlayState *play, int players, double allowedRate, char *err,
                   size_t errSize) {
  memset(s, 0, sizeof *s);
  s->shared = shared;
  s->play = play;
  s->socket = udpOpen(SESSION_PORT);
  // If the fixed port cannot be opened, for example because another program holds it, the session
  // takes a port of the system's choice. Later code therefore asks udpLocalPort and does not use
  // SESSION_PORT.
  if (s->socket == UDP_CLOSED) s->socket = udpOpen(0);
  if (s->socket == UDP_CLOSED) {
    snprintf(err, errSize, "a UDP port could not be opened: error %d", WSAGetLastError());
    session_fail(s, err);
    return 0;
  }
  s->host = (NetHost *)calloc(1, sizeof *s->host);
  // The host takes one of the player places, so netHostInit gets players - 1: a session for 4 has
  // 3 guests.
  if (!s->host || !netHostInit(s->host, shared, play, s->socket, players - 1, allowedRate, timeNowNs(), err, errSize)) {
    if (s->host && !err[0]) strCopy(err, "out of memory", errSize);
    if (!s->host) strCopy(err, "out of memory", errSize);
    // The stop comes before the failure, so that NET_FAILED and its reason are the last thing
    // written and not NET_IDLE.
    netSessionStop(s);
    session_fail(s, err);
    return 0;
  }
  StunLanList lan;
  int lanCount = stunLocalAddrs(lan);
  for (int i = 0; i < lanCount && s->host->lanCount < 4; i++)
    snprintf(s->host->lan[s->host->lanCount++], sizeof s->host->lan[0], "%s:%d", lan[i], udpLocalPort(s->socket));
  shared->udpPort = udpLocalPort(s->socket);
  shared->maxPlayers = players;
  memcpy(shared->publicKey, s->host->publicKey, 32);
  // Published once already, before any STUN answer, so the local addresses are available while the
  // thread waits for STUN; the thread then publishes the fuller list.
  session_candidates(s);
  s->role = 1;
  s->startNs = timeNowNs();
  atomicExchange(&shared->guests, 0);
  // The port, player count and key are filled in before the state changes, so a thread that sees
  // NET_HOSTING finds them set.
  atomicExchange(&shared->state, (int32_t)NET_HOSTING);
  // Started last, because the thread uses the host, play state and socket set up above.
  s->thread = threadStart("net host", session_host_thread, s);
  if (!s->thread) {
    strCopy(err, "the network thread could not start", errSize);
    netSessionStop(s);
    session_fail(s, err);
    return 0;
  }
  KVT_LOG(LOG_INFO, kSrc, "net: hosting on UDP port %d", shared->udpPort);
  return 1;
}

// ---- Guest

void netSessionNoPathText(char *out, size_t size, int perDestination) {
  // With a separate port for each destination, the port learned from a STUN server is not the one
  // the other player would have to reach, hence the different advice.
  if (perDestination)
    snprintf(out, size,
             "no path to the host in %d s: this router gives each destination its own port, so a direct connection is "
             "unlikely",
             PHASE_MS / 1000);
  else snprintf(out, size, "no path to the host in %d s: a router or firewall blocks the direct connection", PHASE_MS / 1000);
}

static void session_guest_receive(NetSession *s, uint64_t now) {
  unsigned char buf[1464];
  NetAddress4 from;
  // At most 256 datagrams are taken per call, so a flood cannot keep the caller from its sends and
  // its time limit.
  for (int i = 0; i < 256; i++) {
    int n = udpReceive(s->socket, buf, sizeof buf, &from);
    if (n < 0) break;
    if (stunClientRead(&s->stun, buf, n, &from, NULL)) continue;
    netGuestDatagram(s->guest, buf, n, &from, now);
  }
}

// One join phase: `send` every everyMs, the socket read between, until done, the stop flag or 45 s.
static void session_phase(NetSession *s, uint64_t everyMs, void (*send)(NetGuest *), int (*done)(const NetGuest *)) {
  // next is 0, so the first send happens at once. The poll wakes early for data, but the send
  // keeps to its own interval.
  uint64_t start = timeNowNs(), next = 0;
  while (!session_stopping(s) && !done(s->guest) && timeNowNs() - start < PHASE_MS * kMs) {
    uint64_t now = timeNowNs();
    if (now >= next) {
      send(s->guest);
      next = now + everyMs * kMs;
    }
    session_poll(s->socket, -1, -1, 50);
    session_guest_receive(s, timeNowNs());
  }
}

static int session_guest_thread(void *arg) {
  NetSession *s = (NetSession *)arg;
  NetGuest *g = s->guest;
  session_stun(s);
  session_candidates(s);
  // Set after the candidates are written, so whoever waits for this flag finds them in place.
  atomicExchange(&s->shared->signalReady, 1);
  session_phase(s, 200, netGuestKnock, [](const NetGuest *guest) -> int { return guest->invited != 0; });
  // A requested stop returns without a failure, so netSessionStop can set the state to idle and no
  // error is shown.
  if (session_stopping(s)) return 0;
  if (!g->invited) {
    KVT_LOG(LOG_WARN, kSrc, "net: %s", uiText(UI_JOIN_NO_ANSWER));
    session_fail(s, uiText(UI_JOIN_NO_ANSWER));
    return 0;
  }
  // This phase also ends early when an end reason arrives, so a refused guest does not wait out
  // the 45 s.
  session_phase(s, 100, netGuestHello,
                [](const NetGuest *guest) -> int { return guest->connected || guest->endReason[0] != 0; });
  if (session_stopping(s)) return 0;
  if (!g->connected) {
    char reason[200];
    // A reason already given explains more than the guess about the network path, so it goes
    // first.
    if (g->endReason[0]) strCopy(reason, g->endReason, sizeof reason);
    else {
      if (s->shared->mutexesMade) mutexLock(&s->shared->mutex);
      int perDestination = s->shared->perDestination;
      if (s->shared->mutexesMade) mutexUnlock(&s->shared->mutex);
      netSessionNoPathText(reason, sizeof reason, perDestination);
    }
    KVT_LOG(LOG_WARN, kSrc, "net: %s", reason);
    session_fail(s, reason);
    return 0;
  }
  // The sound thread watches the session's own stop flag, so one exchange in netSessionStop ends
  // both threads. It has to be set before the thread starts.
  g->sound->stop = &s->stop;
  s->soundThread = threadStart("net guest sound", netGuestAudio, g->sound);
  // A missing sound thread is logged and the session goes on without it.
  if (!s->soundThread) KVT_LOG(LOG_ERROR, kSrc, "net: the guest's sound thread could not start");
  s->startNs = timeNowNs();
  // The silence limit below starts counting here and not at some earlier moment of the join.
  g->lastOpenedNs = s->startNs;
  atomicExchange(&s->shared->state, (int32_t)NET_IN_SESSION);
  atomicExchange(&s->inSession, 1);
  while (!session_stopping(s) && !g->endReason[0]) {
    session_poll(s->socket, -1, -1, 50);
    // One clock reading serves both the receive and the silence test, so a time stored from it
    // cannot lie ahead and wrap the unsigned difference.
    uint64_t now = timeNowNs();
    session_guest_receive(s, now);
    if (now - g->lastOpenedNs > 2000 * kMs) strCopy(g->endReason, "no data from the host for several seconds", sizeof g->endReason);
    unsigned char keys[NET_KEYS_BYTES], mouse[NET_MOUSE_BYTES];
    int k = 0, m = 0;
    // The window's calls change the same input state, so the repeats are built under the mutex.
    // They are sent after it is released, so a send does not hold up the window.
    if (s->shared->mutexesMade) mutexLock(&s->shared->mutex);
    netGuestRepeat(&g->input, now, &k, keys, &m, mouse);
    if (s->shared->mutexesMade) mutexUnlock(&s->shared->mutex);
    if (k) netGuestSend(g, keys, NET_KEYS_BYTES);
    // m is 2 when a repeat is due: the same bytes with the same sequence number go out twice.
    for (int i = 0; i < m; i++) netGuestSend(g, mouse, NET_MOUSE_BYTES);
  }
  // When the user has asked to stop, an end reason is not reported as a failure. The removal flag
  // is set before the state, so it can be read once NET_FAILED is seen.
  if (g->endReason[0] && !session_stopping(s)) {
    if (g->removed) atomicExchange(&s->shared->removedByHost, 1);
    session_fail(s, g->endReason);
  }
  return 0;
}

int netSessionJoin(NetSession *s, NetShared *shared, const char *hostKeyHex, const char *hostCandidates,
                   const char *hostName, int32_t hostUserId, const char *name, char *err, size_t errSize) {
  memset(s, 0, sizeof *s);
  s->shared = shared;
  // Cleared at each join, so a removal from an earlier session is not taken for one from this
  // session.
  atomicExchange(&shared->removedByHost, 0);
  strCopy(s->hostName, hostName ? hostName : "", sizeof s->hostName);
  s->hostUserId = hostUserId;
  s->socket = udpOpen(0);
  if (s->socket == UDP_CLOSED) {
    snprintf(err, errSize, "no UDP socket: error %d", WSAGetLastError());
    session_fail(s, err);
    return 0;
  }
  s->guest = (NetGuest *)calloc(1, sizeof *s->guest);
  if (!s->guest || !netGuestInit(s->guest, shared, s->socket, hostKeyHex, hostCandidates, name, timeNowNs(), err,
                                 errSize)) {
    if (!s->guest) strCopy(err, "out of memory", errSize);
    char reason[240];
    strCopy(reason, err, sizeof reason);
    netSessionStop(s);
    session_fail(s, reason);
    return 0;
  }
  // The ticket and host id are stored before the state becomes NET_JOINING, so a thread acting on
  // that state finds them.
  if (shared->mutexesMade) mutexLock(&shared->mutex);
  strCopy(shared->joinTicket, s->guest->ticket, sizeof shared->joinTicket);
  shared->hostUserId = hostUserId;
  if (shared->mutexesMade) mutexUnlock(&shared->mutex);
  s->role = 2;
  atomicExchange(&shared->state, (int32_t)NET_JOINING);
  s->thread = threadStart("net guest", session_guest_thread, s);
  if (!s->thread) {
    strCopy(err, "the network thread could not start", errSize);
    netSessionStop(s);
    session_fail(s, err);
    return 0;
  }
  return 1;
}

// ---- Both

void netSessionStop(NetSession *s) {
  // The flag goes up first, so the threads are already on their way out while the leave messages
  // are sent; their polls last at most 100 ms.
  atomicExchange(&s->stop, 1);
  unsigned char leave = NET_MSG_LEAVE;
  // UDP may lose a datagram, so the leave goes out three times. A guest sends it only once it is
  // in the session.
  for (int k = 0; k < 3; k++) {
    if (s->guest && atomicLoad(&s->inSession)) netGuestSend(s->guest, &leave, 1);
    if (s->host) netHostBroadcast(s->host, &leave, 1);
  }
  // Both threads use the host or guest data and the socket, so they must have ended before
  // anything is freed or closed.
  threadJoin(s->thread);
  threadJoin(s->soundThread);
  s->thread = s->soundThread = NULL;
  if (s->host) {
    netHostFree(s->host);
    free(s->host);
  }
  if (s->guest) {
    netGuestFree(s->guest);
    free(s->guest);
  }
  s->host = NULL;
  s->guest = NULL;
  udpClose(s->socket);
  s->socket = UDP_CLOSED;
  if (s->shared) {
    atomicExchange(&s->shared->guests, 0);
    atomicExchange(&s->shared->signalReady, 0);
    // A failure stays visible after the stop, so its reason can still be shown; other states go
    // back to idle.
    if (atomicLoad(&s->shared->state) != NET_FAILED)
      atomicExchange(&s->shared->state, (int32_t)NET_IDLE);
  }
  s->role = 0;
  s->inSession = 0;
}

int netSessionRoster(NetSession *s, PlayRoster *out) {
  // Cleared first, so a return of 0 also leaves an empty roster.
  memset(out, 0, sizeof *out);
  if (!s->shared) return 0;
  int state = atomicLoad(&s->shared->state);
  if (s->shared->mutexesMade) mutexLock(&s->shared->mutex);
  if (s->host && (state == NET_HOSTING || state == NET_HOSTING_GUESTS)) {
    out->role = 1;
    out->startNs = s->startNs;
    for (const NetGuestSlot &g : s->host->slots) {
      // Free slots are skipped, so the entries are packed: with slots 0 and 2 in use the count is
      // 2 and they become entries 0 and 1.
      if (!g.used || out->count >= ROSTER_MAX) continue;
      PlayRosterEntry *e = &out->entries[out->count++];
      e->userId = g.userId;
      strCopy(e->name, g.name, sizeof e->name);
      strCopy(e->address, g.address, sizeof e->address);
      memcpy(e->key, g.key, 32);
    }
  } else if (s->guest && state == NET_IN_SESSION) {
    // A guest's roster has a single entry, the host, made from what was given at the join and what
    // the guest side holds.
    out->role = 2;
    out->startNs = s->startNs;
    out->count = 1;
    out->entries[0].userId = s->hostUserId;
    strCopy(out->entries[0].name, s->hostName, sizeof out->entries[0].name);
    strCopy(out->entries[0].address, s->guest->hostText, sizeof out->entries[0].address);
    memcpy(out->entries[0].key, s->guest->hostPublic, 32);
  }
  if (s->shared->mutexesMade) mutexUnlock(&s->shared->mutex);
  return out->role != 0;
}

// Leaves just a flag; the host thread takes it on its next pass, so several requests before that
// give one full picture.
void netSessionFullPicture(NetSession *s) { atomicExchange(&s->forceFull, 1); }

void netSessionKick(NetSession *s, const uint8_t key[32]) {
  if (!s->host) return;
  // Only places a request for the host side: the key and its flag change together under the mutex.
  if (s->shared->mutexesMade) mutexLock(&s->shared->mutex);
  memcpy(s->host->kickKey, key, 32);
  s->host->kick = 1;
  if (s->shared->mutexesMade) mutexUnlock(&s->shared->mutex);
}

int netSessionPicture(NetSession *s, unsigned char *rgba, int *width, int *height, uint64_t *updates) {
  if (!s->guest || !atomicLoad(&s->inSession)) return 0;
  NetPicture *g = &s->guest->picture;
  int copied = 0;
  if (s->shared->mutexesMade) mutexLock(&s->shared->mutex);
  // The caller passes the update count it last received, and an equal count skips the copy. The
  // buffer's size is not passed, so it must already hold width * height * 4 bytes: 320 by 240
  // needs 307,200.
  if (g->width > 0 && g->updates != *updates) {
    memcpy(rgba, g->rgba, (size_t)g->width * g->height * 4);
    *width = g->width;
    *height = g->height;
    *updates = g->updates;
    copied = 1;
  }
  if (s->shared->mutexesMade) mutexUnlock(&s->shared->mutex);
  return copied;
}

void netSessionKeysClear(NetSession *s) {
  if (!s->guest) return;
  unsigned char msg[NET_KEYS_BYTES];
  if (s->shared->mutexesMade) mutexLock(&s->shared->mutex);
  // The message is built under the mutex, because the guest thread's repeats use the same bitmap
  // and sequence number, and is sent after the unlock. With no key down there is nothing to send.
  int send = netGuestKeysClear(&s->guest->input, timeNowNs(), msg);
  if (s->shared->mutexesMade) mutexUnlock(&s->shared->mutex);
  if (send) netGuestSend(s->guest, msg, NET_KEYS_BYTES);
}

void netSessionKey(NetSession *s, int usage, int down) {
  if (!s->guest) return;
  unsigned char msg[NET_KEYS_BYTES];
  if (s->shared->mutexesMade) mutexLock(&s->shared->mutex);
  // Gives 0 for a key already in that state or a usage outside 1 to 255, and then nothing is sent.
  int send = netGuestKey(&s->guest->input, usage, down, timeNowNs(), msg);
  if (s->shared->mutexesMade) mutexUnlock(&s->shared->mutex);
  if (send) netGuestSend(s->guest, msg, NET_KEYS_BYTES);
}

void netSessionMouse(NetSession *s, int dx, int dy, int buttons, int wheel) {
  if (!s->guest) return;
  unsigned char msg[NET_MOUSE_BYTES];
  if (s->shared->mutexesMade) mutexLock(&s->shared->mutex);
  // The motion is added to the running sums under the mutex, so a repeat built by the guest thread
  // sees both sums and the buttons from the same moment.
  int send = netGuestMouse(&s->guest->input, dx, dy, buttons, wheel, timeNowNs(), msg);
  if (s->shared->mutexesMade) mutexUnlock(&s->shared->mutex);
  if (send) netGuestSend(s->guest, msg, NET_MOUSE_BYTES);
}
