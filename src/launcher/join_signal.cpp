// Launcher core: join signalling between guest and host.
#include "launcher/join_signal.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/account.h"
#include "launcher/api.h"
#include "core/arena.h"
#include "core/log.h"
#include "core/string_util.h"
#include "launcher/json.h"
#include "launcher/net_shared.h"
#include "launcher/sync.h"
#include "launcher/udp.h"
#include "launcher/ui_texts.h"

// Passes a guest's wish to join to the host through the account service's "signal" path. On the
// guest, signalGuestSend posts the ticket and its own candidates; on the host, accountSignalPoll
// fetches waiting requests into JoinSignal and signalHostRequests drains them, recording each
// ticket and then starting a UDP punch toward the guest. Calls do not wait for answers: a handle
// stays in post or poll until accountSignalPoll finds its reply, so a guest needs that call too
// before it can post again. Tickets, candidates and punch targets live in NetShared under its
// mutex.
#define SIGNAL_NET_SRC "src/net"
#define SIGNAL_ACCOUNT_SRC "src/account"

namespace {
constexpr uint64_t kSecond = 1000000000ull;
// Each repeat of a ticket renews this span, and a guest repeats every 4 s, so an entry runs out
// about 45 s after the last request heard.
constexpr uint64_t kPendingNs = 45 * kSecond;
constexpr uint64_t kPunchNs = 1 * kSecond;
constexpr uint64_t kGuestSignalNs = 4 * kSecond;
constexpr uint64_t kSlowPollNs = 3 * kSecond;
}  // namespace

// Without made mutexes both helpers do nothing; mutexesMade must not change between a lock and its
// unlock.
static void signal_lock(NetShared *net) {
  if (net->mutexesMade) mutexLock(&net->mutex);
}
static void signal_unlock(NetShared *net) {
  if (net->mutexesMade) mutexUnlock(&net->mutex);
}

// ---- Host ----------------------------------------------------------------------------------

int netHostRequest(NetShared *net, const JoinRequest *r, const char *name, uint64_t now) {
  // The exact length matters below, where SIGNAL_TICKET_LENGTH + 1 bytes are copied without
  // another check.
  if (strlen(r->ticket) != SIGNAL_TICKET_LENGTH) return 0;
  signal_lock(net);
  int slot = -1;
  // A live entry with the same ticket comes first, so a repeat refreshes it instead of filling a
  // second slot. Otherwise the first free or expired slot is taken, and when all are live slot 0
  // is overwritten.
  for (int i = 0; i < NET_TICKETS_MAX && slot < 0; i++)
    if (net->tickets[i].used && net->tickets[i].expiryNs > now && !strcmp(net->tickets[i].ticket, r->ticket)) slot = i;
  for (int i = 0; i < NET_TICKETS_MAX && slot < 0; i++)
    if (!net->tickets[i].used || net->tickets[i].expiryNs <= now) slot = i;
  if (slot < 0) slot = 0;
  PendingJoin *p = &net->tickets[slot];
  // Copied before the memset, since a key already bound to this ticket has to outlive the refresh.
  PendingJoin was = *p;
  memset(p, 0, sizeof *p);
  if (was.used && !strcmp(was.ticket, r->ticket) && was.keyBound) {  // a repeat keeps the first knock's key
    memcpy(p->knockKey, was.knockKey, sizeof p->knockKey);
    p->keyBound = 1;
  }
  p->used = 1;
  p->userId = r->from;
  strCopy(p->name, name, sizeof p->name);
  strCopy(p->candidates, r->candidates, sizeof p->candidates);
  memcpy(p->ticket, r->ticket, SIGNAL_TICKET_LENGTH + 1);
  p->expiryNs = now + kPendingNs;
  signal_unlock(net);
  KVT_LOG(LOG_INFO, SIGNAL_NET_SRC, "net: join request from %s", name && name[0] ? name : "an unknown player");
  return 1;
}

// The list may be a NetShared field, so the caller holds the mutex; signal_lock is not taken here.
static int signal_listed(const char *list, const NetAddress4 *address) {
  NetAddress4 a[NET_PUNCH_MAX];
  int n = udpListParse(a, NET_PUNCH_MAX, list);
  for (int i = 0; i < n; i++)
    if (udpSame(&a[i], address)) return 1;
  return 0;
}

// Zero at start, so 127.x.x.x targets are refused until signalPunchLoopback is given a non-zero
// value.
static int g_punch_loopback;
void signalPunchLoopback(int allow) { g_punch_loopback = allow != 0; }

static int signal_refused(uint32_t address, uint16_t port) {
  unsigned first = address & 0xff, second = (address >> 8) & 0xff;
  return port == 0 || address == 0 || address == 0xffffffffu || (first == 127 && !g_punch_loopback) || (first >= 224 && first <= 239) ||
         (first == 169 && second == 254);
}

// Gives 1 only when this call started a punch. A running punch is never replaced or extended; the
// new request is dropped.
int netHostPunch(NetShared *net, const JoinRequest *r, uint64_t now) {
  if (strlen(r->ticket) != SIGNAL_TICKET_LENGTH || !r->candidates[0]) return 0;
  // Punch while hosting, with or without guests: a second guest behind a NAT gets in only
  // through a punch.
  int state = atomicLoad(&net->state);
  if (state != NET_HOSTING && state != NET_HOSTING_GUESTS) return 0;
  NetAddress4 a[NET_PUNCH_MAX];
  int n = udpListParse(a, NET_PUNCH_MAX, r->candidates);
  if (n == 0) return 0;
  signal_lock(net);
  NetAddress4 kept[NET_PUNCH_MAX];
  int count = 0;
  // Leaves out the host's own addresses and those already in peerCandidates, so a request naming
  // nothing else starts no punch.
  for (int i = 0; i < n; i++)
    if (!signal_refused(a[i].address, a[i].port) && !signal_listed(net->ownCandidates, &a[i]) &&
        !signal_listed(net->peerCandidates, &a[i]))
      kept[count++] = a[i];
  int started = 0, running = net->punchRunning;
  // Targets, count, end time and ticket change under one lock, so a reader holding the mutex never
  // sees a mix of two punches.
  if (!running && count > 0) {
    memcpy(net->punchTargets, kept, sizeof(NetAddress4) * (size_t)count);
    net->punchCount = count;
    net->punchRunning = 1;
    net->punchEndNs = now + kPunchNs;
    memcpy(net->punchTicket, r->ticket, SIGNAL_TICKET_LENGTH + 1);
    started = 1;
  }
  // Limits the refusal messages to one a second: after one at 10.0 s, further ones are silent
  // until 11.0 s.
  int warn = !started && now >= net->punchWarnNs;
  if (warn) net->punchWarnNs = now + kSecond;
  signal_unlock(net);
  // The logged 1000 ms is kPunchNs written out by hand; change both together.
  if (started) KVT_LOG(LOG_INFO, SIGNAL_NET_SRC, "net: punching toward %d address(es) for %d ms", count, 1000);
  else if (warn && running) KVT_LOG(LOG_INFO, SIGNAL_NET_SRC, "net: a punch request was ignored while another ran");
  else if (warn) KVT_LOG(LOG_WARN, SIGNAL_NET_SRC, "net: every address in a punch request was refused");
  return started;
}

void signalHostRequests(JoinSignal *s, const Account *account, NetShared *net, uint64_t now) {
  for (int i = 0; i < s->requestCount; i++) {
    const JoinRequest *r = &s->requests[i];
    char name[96] = "";
    for (int u = 0; account && account->users && u < account->userCount; u++)
      if (account->users[u].userId == r->from) strCopy(name, account->users[u].name, sizeof name);
    // The text is used as a format, so it must take exactly one argument, the user id.
    if (!name[0]) snprintf(name, sizeof name, uiText(UI_PLAYER_NUMBER), r->from);
    // No punch is made for a request whose ticket was not recorded.
    if (netHostRequest(net, r, name, now)) netHostPunch(net, r, now);
  }
  s->requestCount = 0;
}

// ---- Requests ------------------------------------------------------------------------------

static HttpHandle *signal_request(const Account *account, int method, const char *body) {
  ApiRequest req = {};
  req.method = method;
  req.path = "signal";
  req.contentType = "application/json";
  req.body = body;
  req.bodySize = body ? strlen(body) : 0;
  req.timeout = 15;
  return apiRequest(account, &req);
}

void signalGuestSend(JoinSignal *s, const Account *account, NetShared *net, uint64_t now) {
  if (atomicLoad(&net->state) != NET_JOINING) return;
  if (!atomicLoad(&net->signalReady) || net->hostUserId <= 0 || !net->joinTicket[0]) return;
  if (now < s->nextGuestSignalNs) return;
  // A post still in flight is left alone, and the next attempt moves on 4 s all the same.
  if (!s->post && account && account->signedIn) {
    char candidates[NET_CANDIDATES_TEXT];
    // Copied under the lock so that the text is built from a list that cannot change midway.
    signal_lock(net);
    strCopy(candidates, net->ownCandidates, sizeof candidates);
    signal_unlock(net);
    char list[512];
    jsonQuoteList(list, sizeof list, candidates);
    char body[640];
    int n = snprintf(body, sizeof body, "{\"user_id\":%d,\"ticket\":\"%s\",\"candidates\":[%s]}", net->hostUserId,
                     net->joinTicket, list);
    // snprintf returns the full length wanted, so a body cut short at 640 bytes is not sent.
    if (n > 0 && (size_t)n < sizeof body) {
      s->post = signal_request(account, HTTP_POST, body);
      s->postStartNs = now;
    }
  }
  s->nextGuestSignalNs = now + kGuestSignalNs;
}

// Appends behind requests not yet drained and stops when the array is full. The count moves on
// only for an entry with a ticket and a candidate, so a rejected one's slot is reused.
static void signal_take_requests(JoinSignal *s, const JsonValue *requests) {
  for (uint32_t i = 0; i < requests->count && s->requestCount < SIGNAL_REQUESTS_MAX; i++) {
    const JsonValue *o = requests->values[i];
    JoinRequest *r = &s->requests[s->requestCount];
    memset(r, 0, sizeof *r);
    if (!o || o->kind != JSON_OBJECT) continue;
    r->from = jsonGetInt(o, "from");
    // The ticket is checked before it is copied: a longer one keeps more than 32 characters.
    const char *ticket = jsonGetString(o, "ticket");
    size_t tl = strlen(ticket);
    memcpy(r->ticket, ticket, tl < sizeof r->ticket ? tl + 1 : sizeof r->ticket - 1);
    r->ticket[sizeof r->ticket - 1] = 0;
    const JsonValue *list = jsonGet(o, "candidates");
    size_t len = 0;
    for (uint32_t k = 0; list && list->kind == JSON_ARRAY && k < list->count; k++) {
      const JsonValue *item = list->values[k];
      if (!item || item->kind != JSON_STRING) continue;
      size_t n = strlen(item->string);
      // Keeps the joined text within 253 characters, comma included: at length 240 an item of 12
      // fits (253) and one of 13 is skipped (254). Later, shorter items may still fit.
      if (len + (len ? 1 : 0) + n > 253) continue;
      if (len) r->candidates[len++] = ',';
      memcpy(r->candidates + len, item->string, n);
      len += n;
      r->candidates[len] = 0;
    }
    if (r->candidates[0] && r->ticket[0]) s->requestCount++;
  }
}

void accountSignalPoll(JoinSignal *s, const Account *account, uint64_t now) {
  int status = 0;
  JsonValue *root = NULL;
  Arena *arena = NULL;
  if (s->post) {
    arena = arenaCreate(16384);
    const char *message = apiReplyRead(s->post, &status, arena, &root);
    // A null message leaves the handle open for the next call; otherwise the reply is read,
    // whatever its status, and the handle closed.
    if (message) {
      if (status == 200)
        KVT_LOG(LOG_INFO, SIGNAL_ACCOUNT_SRC, "account: join signal delivered in %.1f s", (double)(now - s->postStartNs) / 1e9);
      else
        KVT_LOG(LOG_WARN, SIGNAL_ACCOUNT_SRC, "account: join signal failed with status %d: %s", status, message);
      httpClose(s->post);
      s->post = NULL;
    }
    arenaReset(arena);
  }
  if (s->poll) {
    if (!arena) arena = arenaCreate(16384);
    // Cleared so that the post's parsed reply, whose arena was just reset, cannot be taken for the
    // poll's.
    root = NULL;
    const char *message = apiReplyRead(s->poll, &status, arena, &root);
    if (message) {
      const JsonValue *requests = root && root->kind == JSON_OBJECT ? jsonGet(root, "requests") : NULL;
      if (now - s->pollStartNs > kSlowPollNs)
        KVT_LOG(LOG_WARN, SIGNAL_ACCOUNT_SRC, "account: the join request poll took %.1f s", (double)(now - s->pollStartNs) / 1e9);
      if (requests && requests->kind == JSON_ARRAY && requests->count)
        KVT_LOG(LOG_INFO, SIGNAL_ACCOUNT_SRC, "account: %u join request(s) received", (unsigned)requests->count);
      // Copies what it needs into s->requests, because the parsed values go with the arena below.
      if (status == 200 && requests && requests->kind == JSON_ARRAY) signal_take_requests(s, requests);
      httpClose(s->poll);
      s->poll = NULL;
    }
  }
  arenaFree(arena);
  // One poll at a time, started at least 1 s apart. If one starts at 10 s and answers at 12 s, the
  // next starts in that same call.
  if (account && account->signedIn && account->hosting && !s->poll && now >= s->nextPollNs) {
    s->poll = signal_request(account, HTTP_GET, NULL);
    s->pollStartNs = now;
    s->nextPollNs = now + kSecond;
  }
}

void signalClose(JoinSignal *s) {
  httpClose(s->post);
  httpClose(s->poll);
  s->post = s->poll = NULL;
}
