// Who may reach the host: a token bucket per source address for knocks and hellos (400 tokens,
// 200 a second), refusal of an address for 60 s after three joins lost to silence within
// 120 s, the join tickets bound to the key of their first knock, the invitations sent, and the
// keys a session has used up (admitted, or refused because it was full).
#pragma once
#include <stdint.h>

struct PendingJoin;

enum {
  NET_ADMIT_ENTRIES = 64,
  NET_ADMIT_TOKENS = 400,
  NET_ADMIT_REFILL = 200,       // tokens a second
  NET_INVITES = 8,
  NET_USED_KEYS = 256,          // keys a session can use up; a full list admits nobody new
};

struct NetAdmitEntry {
  int32_t used;
  uint32_t address;             // IPv4, network order
  int32_t tokens;
  uint64_t refillNs, seenNs, refusedUntilNs, lostStartNs;
  int32_t lost;
  int32_t refusalLogged;
};

struct NetAdmitTable {
  NetAdmitEntry entries[NET_ADMIT_ENTRIES];
};

struct NetInvite {
  uint8_t key[32];
  int32_t userId;
  char name[96];
};

// The session's keys: invitations not yet used, and every key admitted or refused as full.
struct NetKeyBook {
  NetInvite invites[NET_INVITES];
  int32_t inviteCount, inviteNext;
  uint8_t usedKeys[NET_USED_KEYS][32];
  int32_t usedCount;
};

// 1 when a knock or hello from the address may go on (a token spent); refusals log once each.
int netAdmitAllow(NetAdmitTable *t, uint32_t address, uint64_t nowNs);
// An admitted guest from the address went silent; the third within 120 s refuses it for 60 s.
void netAdmitFail(NetAdmitTable *t, uint32_t address, uint64_t nowNs);

// The unexpired ticket of the text for a knock with `key`: the first knock binds the ticket to
// its key, and later knocks with another key are not answered. Its index, or -1.
int netTicketMatch(PendingJoin *tickets, int count, const char *ticket, const uint8_t key[32], uint64_t nowNs);

// Records an invitation for the key (once per key; the oldest goes when 8 are open).
void netInviteAdd(NetKeyBook *b, const uint8_t key[32], int32_t userId, const char *name);
// The open invitation of the key, or -1; a hello without one is dropped before any key agreement.
int netInviteFind(const NetKeyBook *b, const uint8_t key[32]);
// 1 when the key was used up in this session (admitted, or told the session is full).
int netKeyUsed(const NetKeyBook *b, const uint8_t key[32]);
// Uses up the key: its invitation closes and it can never be admitted again. 0 when the list
// of used keys is full (the key is then refused like a used one).
int netKeyUse(NetKeyBook *b, const uint8_t key[32]);
