// Who may reach the host.
#include "net/net_admit.h"

#include <stdio.h>
#include <string.h>

#include "core/log.h"
#include "core/string_util.h"
#include "launcher/net_shared.h"
#include "launcher/udp.h"

// Decides which addresses and keys get further towards the host; all state sits in tables the
// caller passes in, and no lock is taken here. netAdmitFail counts silent guests in the same
// per-address entry where netAdmitAllow later reads the refusal and spends tokens. On the key
// side, a ticket is tied to one key, and netKeyUse takes a key out of the open invitations and
// into the used list while that has room, after which netInviteAdd ignores it.
static const char *const kSrc = "src/net_admit";
static const uint64_t kSecondNs = 1000000000ull;
enum { LOST_JOINS = 3, LOST_WINDOW_S = 120, REFUSED_S = 60 };

// "a.b.c.d" of a network-order address.
static void admit_text(uint32_t address, char out[16]) {
  NetAddress4 a = {};
  a.address = address;
  udpAddressText(&a, out);
}

// The address's entry, else a free one, else the least recently seen (both made new).
static NetAdmitEntry *admit_entry(NetAdmitTable *t, uint32_t address, uint64_t nowNs) {
  // The oldest entry may start out as an unused slot, because it is taken only when no slot is
  // free.
  NetAdmitEntry *freeOne = NULL, *oldest = &t->entries[0];
  for (NetAdmitEntry &e : t->entries) {
    if (e.used && e.address == address) return &e;
    if (!e.used && !freeOne) freeOne = &e;
    if (e.used && e.seenNs < oldest->seenNs) oldest = &e;
  }
  NetAdmitEntry *e = freeOne ? freeOne : oldest;
  memset(e, 0, sizeof *e);
  e->used = 1;
  e->address = address;
  e->tokens = NET_ADMIT_TOKENS;
  e->refillNs = e->seenNs = nowNs;
  return e;
}

int netAdmitAllow(NetAdmitTable *t, uint32_t address, uint64_t nowNs) {
  NetAdmitEntry *e = admit_entry(t, address, nowNs);
  e->seenNs = nowNs;
  // A refusal returns before the bucket is touched, so the refused time still counts towards the
  // next refill.
  if (nowNs < e->refusedUntilNs) {
    if (!e->refusalLogged) {
      char text[16];
      admit_text(address, text);
      KVT_LOG(LOG_WARN, kSrc, "net: %s is refused for %d more s after %d lost joins", text,
              (int)((e->refusedUntilNs - nowNs) / kSecondNs), LOST_JOINS);
      e->refusalLogged = 1;
    }
    return 0;
  }
  // Half a second adds 100 tokens: 350 becomes 450, is capped at 400, and this call leaves 399.
  int64_t sum = e->tokens + (int64_t)((nowNs - e->refillNs) * NET_ADMIT_REFILL / kSecondNs);
  e->tokens = sum > NET_ADMIT_TOKENS ? NET_ADMIT_TOKENS : (int32_t)sum;
  e->refillNs = nowNs;
  if (sum <= 0) return 0;
  e->tokens--;
  return 1;
}

void netAdmitFail(NetAdmitTable *t, uint32_t address, uint64_t nowNs) {
  NetAdmitEntry *e = admit_entry(t, address, nowNs);
  e->seenNs = nowNs;
  // The window is anchored at the first loss: losses at 0, 50 and 110 s refuse the address until
  // 170 s.
  if (!e->lost || nowNs - e->lostStartNs > LOST_WINDOW_S * kSecondNs) {
    e->lost = 1;
    e->lostStartNs = nowNs;
    return;
  }
  if (++e->lost < LOST_JOINS) return;
  e->refusedUntilNs = nowNs + REFUSED_S * kSecondNs;
  e->lost = 0;
  e->refusalLogged = 0;
  char text[16];
  admit_text(address, text);
  KVT_LOG(LOG_WARN, kSrc, "net: %s lost %d joins to silence; refused for %d s", text, LOST_JOINS, REFUSED_S);
}

int netTicketMatch(PendingJoin *tickets, int count, const char *ticket, const uint8_t key[32], uint64_t nowNs) {
  for (int i = 0; i < count; i++) {
    PendingJoin *p = &tickets[i];
    if (!p->used || p->expiryNs <= nowNs || strcmp(p->ticket, ticket)) continue;
    // The first live entry with this text decides, so a different key ends the search instead of
    // trying later entries.
    if (p->keyBound) return memcmp(p->knockKey, key, 32) ? -1 : i;
    memcpy(p->knockKey, key, 32);
    p->keyBound = 1;
    return i;
  }
  return -1;
}

int netInviteFind(const NetKeyBook *b, const uint8_t key[32]) {
  for (int i = 0; i < b->inviteCount; i++)
    if (!memcmp(b->invites[i].key, key, 32)) return i;
  return -1;
}

void netInviteAdd(NetKeyBook *b, const uint8_t key[32], int32_t userId, const char *name) {
  // A repeated key keeps the user id and name of its first invitation.
  if (netInviteFind(b, key) >= 0 || netKeyUsed(b, key)) return;
  NetInvite *v;
  if (b->inviteCount < NET_INVITES) {
    v = &b->invites[b->inviteCount++];
  } else {
    v = &b->invites[b->inviteNext];
    b->inviteNext = (b->inviteNext + 1) % NET_INVITES;
  }
  memcpy(v->key, key, 32);
  v->userId = userId;
  strCopy(v->name, name ? name : "", sizeof v->name);
}

int netKeyUsed(const NetKeyBook *b, const uint8_t key[32]) {
  for (int i = 0; i < b->usedCount; i++)
    if (!memcmp(b->usedKeys[i], key, 32)) return 1;
  return 0;
}

int netKeyUse(NetKeyBook *b, const uint8_t key[32]) {
  int i = netInviteFind(b, key);
  if (i >= 0) {
    // Closes the gap so the open invitations stay contiguous: with 5 open and i = 1, three entries
    // move down.
    memmove(&b->invites[i], &b->invites[i + 1], sizeof b->invites[0] * (size_t)(b->inviteCount - i - 1));
    b->inviteCount--;
    b->inviteNext = 0;
  }
  // A key already listed succeeds without a second slot, even when the list is full.
  if (netKeyUsed(b, key)) return 1;
  if (b->usedCount >= NET_USED_KEYS) {
    KVT_LOG(LOG_WARN, kSrc, "net: the session has used up %d guest keys and admits nobody new", NET_USED_KEYS);
    return 0;
  }
  memcpy(b->usedKeys[b->usedCount++], key, 32);
  return 1;
}
