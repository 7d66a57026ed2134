// The host's send budget and its rate.
#include "net/net_rate.h"

#include <string.h>

// Limits the host's sending with a byte budget that time refills and sends draw down, and adapts
// the refill rate to the guests' pongs. The budget may go negative, and that debt is earned back
// over time. netRateRefill must run before the budget or the wait is read, and netRatePingSent
// must have noted a clock before its pong can count.
static const uint64_t kMs = 1000000ull;
static const uint64_t kRttWindowNs = 10000ull * kMs;
static const uint64_t kEchoMaxNs = 2000ull * kMs;

void netRateInit(NetRate *r, double allowedBytes, uint64_t nowNs) {
  memset(r, 0, sizeof *r);
  r->allowed = allowedBytes;
  r->rate = allowedBytes < NET_RATE_START_MAX ? allowedBytes : NET_RATE_START_MAX;
  if (r->rate < NET_RATE_FLOOR) r->rate = NET_RATE_FLOOR;
  r->budgetNs = nowNs;
}

static double rate_burst(const NetRate *r) { return r->rate * 50 / 1000; }

void netRateRefill(NetRate *r, uint64_t nowNs) {
  if (nowNs > r->budgetNs) r->budget += (double)(nowNs - r->budgetNs) * r->rate / 1e9;
  if (r->budget > rate_burst(r)) r->budget = rate_burst(r);
  r->budgetNs = nowNs;
}

void netRateCharge(NetRate *r, int64_t bytes) {
  double before = r->budget;
  r->budget -= (double)bytes;
  // At 375,000 bytes/s the burst is 18,750. A 5,000-byte charge on a budget of -17,000 stops at
  // -18,750, while 60,000 bytes charged on 10,000 leave the full -50,000.
  double floor = -(rate_burst(r) > (double)bytes ? rate_burst(r) : (double)bytes);
  if (r->budget < floor) r->budget = before < floor ? before : floor;  // never below a debt already owed
}

int netRateWaitMs(const NetRate *r) {
  if (r->budget > 0) return 0;
  double ms = -r->budget / r->rate * 1000;
  // The added 1 keeps the wait above 0 while the budget is not positive: a debt of 3,750 at
  // 375,000 bytes/s is 10 ms and waits 11.
  int wait = (int)ms + 1;
  return wait > 100 ? 100 : wait;
}

void netRateSlotReset(NetRate *r, int slot) {
  if (slot >= 0 && slot < NET_RATE_SLOTS) memset(&r->slots[slot], 0, sizeof r->slots[slot]);
}

void netRatePingSent(NetRate *r, int slot, uint64_t clockNs) {
  if (slot < 0 || slot >= NET_RATE_SLOTS) return;
  NetRateSlot *s = &r->slots[slot];
  s->pings[s->nextPing] = clockNs;
  s->nextPing = (s->nextPing + 1) % NET_RATE_PINGS;
}

// Takes the echoed clock off the slot's pings; 0 when it was never sent there or is too old.
static int rate_echo_valid(NetRateSlot *s, uint64_t echoNs, uint64_t nowNs) {
  if (!echoNs || echoNs > nowNs || nowNs - echoNs > kEchoMaxNs) return 0;
  for (int i = 0; i < NET_RATE_PINGS; i++)
    if (s->pings[i] == echoNs) {
      // Clearing the entry makes a duplicate pong fail. An echo of 0 is refused above because 0
      // marks an empty entry.
      s->pings[i] = 0;
      return 1;
    }
  return 0;
}

int netRatePong(NetRate *r, int slot, uint64_t echoNs, uint64_t highest, uint64_t opened, int guests,
                uint64_t nowNs) {
  if (slot < 0 || slot >= NET_RATE_SLOTS) return 0;
  NetRateSlot *s = &r->slots[slot];
  if (!rate_echo_valid(s, echoNs, nowNs)) return 0;
  uint64_t rtt = nowNs - echoNs;
  if (r->windowStartNs && nowNs - r->windowStartNs <= kRttWindowNs) {
    if (!r->windowMin || rtt < r->windowMin) r->windowMin = rtt;
    if (!r->baseRtt || rtt < r->baseRtt) r->baseRtt = rtt;
  } else {
    // The base restarts from the old window's minimum, so it can rise again after a window of
    // longer round trips.
    r->baseRtt = r->windowMin && r->windowMin < rtt ? r->windowMin : rtt;
    r->windowStartNs = nowNs;
    r->windowMin = rtt;
  }
  // Loss from this slot's own counters; a pong that does not move them forward says nothing.
  if (s->used) {
    int64_t d = (int64_t)(highest - s->highest), got = (int64_t)(opened - s->opened);
    // Loss needs 10 or more datagrams with over 5 % missing: of 40, 38 opened is no loss, 37 is.
    if (d > 0) r->loss = d > 9 && got < d && d < 20 * (d - got);
  }
  if (rtt > r->baseRtt + 25 * kMs || r->loss) {
    r->exhausted = 0;
    if (nowNs >= r->nextCutNs) {
      r->nextCutNs = nowNs + 2 * (rtt > 100 * kMs ? rtt : 100 * kMs);
      r->rate = r->rate * 0.8 > NET_RATE_FLOOR ? r->rate * 0.8 : NET_RATE_FLOOR;
    }
  } else {
    r->loss = 0;
    if (r->exhausted) {
      double cap = r->allowed * (guests > 1 ? guests : 1);
      r->rate = r->rate * 1.05 < cap ? r->rate * 1.05 : cap;
    }
    r->exhausted = 0;
  }
  s->used = 1;
  s->highest = highest;
  s->opened = opened;
  r->lastRtt = rtt;
  return 1;
}
