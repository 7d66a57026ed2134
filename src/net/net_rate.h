// The host's send budget and its rate: a token budget of X bytes a second with bursts of at
// most 50 ms worth, X cut by a fifth on queueing delay or loss (at most once per two round
// trips) and raised by 5 % per pong while the budget limits sending. Round trips and loss come
// from each guest slot's pongs, counted per slot and only for pings that slot was sent.
#pragma once
#include <stdint.h>

enum {
  NET_RATE_SLOTS = 3,
  NET_RATE_PINGS = 24,           // pings remembered per slot (one every 100 ms: 2.4 s)
  NET_RATE_START_MAX = 375000,   // bytes/s at the start at most
  NET_RATE_FLOOR = 40000,        // bytes/s at least
};

struct NetRateSlot {
  int32_t used;                  // a pong was taken since the slot filled
  uint64_t highest, opened;      // the last pong's two counters
  uint64_t pings[NET_RATE_PINGS];  // clocks of the pings sent to the slot
  int32_t nextPing;
};

struct NetRate {
  double allowed;                // bytes/s of the preference
  double rate;                   // X
  double budget;                 // Y (negative: debt)
  uint64_t budgetNs;             // last budget update
  int32_t exhausted;             // the budget held a picture back since the last pong
  uint64_t windowStartNs, windowMin, baseRtt, lastRtt;
  int32_t loss;
  uint64_t nextCutNs;
  NetRateSlot slots[NET_RATE_SLOTS];
};

// X = min(allowed, 375,000), no budget, no round trips yet.
void netRateInit(NetRate *r, double allowedBytes, uint64_t nowNs);
// Adds what the time since the last update earns, capped at 50 ms worth.
void netRateRefill(NetRate *r, uint64_t nowNs);
// Spends bytes sent; the debt is kept within 50 ms worth or this charge, whichever is larger (and
// a debt already past that stays as it is): debts do not pile up, yet a picture larger than 50 ms
// worth is paid for in full (else the next one would go after 50 ms and large pictures would run
// far above the rate).
void netRateCharge(NetRate *r, int64_t bytes);
// The wait until the budget is positive again, in whole ms (0 when it is), at most 100.
int netRateWaitMs(const NetRate *r);
// A slot filled or emptied: its pong counters and pings start again.
void netRateSlotReset(NetRate *r, int slot);
// A ping with this clock went to the slot.
void netRatePingSent(NetRate *r, int slot, uint64_t clockNs);
// A pong of the slot: 1 when it was taken (its echo is a ping sent to that slot within 2 s and
// not in the future); then round trip, base and loss are updated and X adapted.
int netRatePong(NetRate *r, int slot, uint64_t echoNs, uint64_t highest, uint64_t opened, int guests,
                uint64_t nowNs);
