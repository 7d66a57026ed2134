// The host's send budget and rate: the burst cap and the debt's floor, pongs taken only for pings
// sent to their own slot, loss from each slot's own counters, and cuts at most once per two
// round trips.
#include <gtest/gtest.h>

#include "net/net_rate.h"

namespace {

const uint64_t kMs = 1000000ull, kS = 1000000000ull;

TEST(NetRate, BudgetIsCappedBothWays) {
  NetRate r;
  netRateInit(&r, 1000000, 0);  // 8 Mbit/s allowed: X starts at 375,000
  EXPECT_EQ(r.rate, 375000);
  netRateRefill(&r, 1 * kS);
  EXPECT_DOUBLE_EQ(r.budget, 375000 * 0.05);  // 50 ms worth
  netRateCharge(&r, 10000);                   // a picture within the burst: paid as it is
  EXPECT_DOUBLE_EQ(r.budget, 375000 * 0.05 - 10000);
  netRateCharge(&r, 15000);
  EXPECT_DOUBLE_EQ(r.budget, -6250);
  netRateCharge(&r, 15000);                   // debts of several charges stop at 50 ms worth
  EXPECT_DOUBLE_EQ(r.budget, -375000 * 0.05);
  EXPECT_EQ(netRateWaitMs(&r), 51);
  netRateRefill(&r, 1 * kS + 30 * kMs);
  EXPECT_EQ(netRateWaitMs(&r), 21);
  netRateRefill(&r, 1 * kS + 60 * kMs);
  EXPECT_EQ(netRateWaitMs(&r), 0);
  // A picture larger than 50 ms worth is paid for in full, so pictures of that size keep to the
  // rate: 150,000 bytes at 375,000 a second come every 400 ms, not every 50 ms.
  netRateCharge(&r, 150000);
  EXPECT_DOUBLE_EQ(r.budget, 375000 * 0.01 - 150000);
  netRateCharge(&r, 800);                     // sound while in debt neither adds to it nor forgives it
  EXPECT_DOUBLE_EQ(r.budget, 375000 * 0.01 - 150000);
  netRateRefill(&r, 1 * kS + 60 * kMs + 390 * kMs);
  EXPECT_GT(netRateWaitMs(&r), 0);
  netRateRefill(&r, 1 * kS + 60 * kMs + 401 * kMs);
  EXPECT_EQ(netRateWaitMs(&r), 0);
  NetRate low;
  netRateInit(&low, 10000, 0);  // below the floor
  EXPECT_EQ(low.rate, 40000);
}

TEST(NetRate, PongsCountOnlyForPingsOfTheirOwnSlot) {
  NetRate r;
  netRateInit(&r, 250000, 0);
  uint64_t now = 5 * kS;
  netRatePingSent(&r, 0, now);
  netRatePingSent(&r, 1, now + 1);
  EXPECT_FALSE(netRatePong(&r, 0, now + 1, 10, 10, 2, now + 20 * kMs));  // slot 1's ping
  EXPECT_FALSE(netRatePong(&r, 1, now + 7, 10, 10, 2, now + 20 * kMs));  // never sent
  EXPECT_FALSE(netRatePong(&r, 0, now + 30 * kMs, 10, 10, 2, now + 20 * kMs));  // from the future
  EXPECT_TRUE(netRatePong(&r, 0, now, 10, 10, 2, now + 20 * kMs));
  EXPECT_EQ(r.lastRtt, 20 * kMs);
  EXPECT_FALSE(netRatePong(&r, 0, now, 11, 11, 2, now + 25 * kMs));  // the same echo again
  netRatePingSent(&r, 0, now + 100 * kMs);
  EXPECT_FALSE(netRatePong(&r, 0, now + 100 * kMs, 12, 12, 2, now + 2200 * kMs));  // older than 2 s
}

TEST(NetRate, LossComesFromEachSlotsOwnCounters) {
  NetRate r;
  netRateInit(&r, 250000, 0);
  uint64_t now = 5 * kS;
  int k = 0;
  auto pong = [&](int slot, uint64_t highest, uint64_t opened) {
    uint64_t sent = now + (uint64_t)(++k) * kMs;
    netRatePingSent(&r, slot, sent);
    now = sent + 20 * kMs;
    return netRatePong(&r, slot, sent, highest, opened, 2, now);
  };
  ASSERT_TRUE(pong(0, 1000, 1000));
  ASSERT_TRUE(pong(1, 50, 50));  // another guest's channel counts from its own start
  EXPECT_FALSE(r.loss);
  double x = r.rate;
  ASSERT_TRUE(pong(0, 1100, 1100));
  ASSERT_TRUE(pong(1, 150, 150));
  EXPECT_FALSE(r.loss);
  EXPECT_EQ(r.rate, x);
  ASSERT_TRUE(pong(0, 1200, 1190));  // 10 of 100 lost
  EXPECT_TRUE(r.loss);
  EXPECT_DOUBLE_EQ(r.rate, x * 0.8);
  ASSERT_TRUE(pong(1, 150, 150));  // no progress on slot 1 says nothing
  EXPECT_TRUE(r.loss);
}

TEST(NetRate, RisingDelayCutsAtMostOncePerTwoRoundTrips) {
  NetRate r;
  netRateInit(&r, 250000, 0);
  uint64_t now = 5 * kS;
  auto pong = [&](uint64_t rtt, uint64_t at) {
    netRatePingSent(&r, 0, at - rtt);
    return netRatePong(&r, 0, at - rtt, 0, 0, 1, at);
  };
  ASSERT_TRUE(pong(20 * kMs, now));
  double x = r.rate;
  ASSERT_TRUE(pong(150 * kMs, now += 100 * kMs));  // 130 ms above base: cut, next cut in 300 ms
  EXPECT_DOUBLE_EQ(r.rate, x * 0.8);
  ASSERT_TRUE(pong(160 * kMs, now += 100 * kMs));
  ASSERT_TRUE(pong(160 * kMs, now += 100 * kMs));
  EXPECT_DOUBLE_EQ(r.rate, x * 0.8);
  ASSERT_TRUE(pong(160 * kMs, now += 100 * kMs));  // 300 ms later
  EXPECT_DOUBLE_EQ(r.rate, x * 0.64);
  // Calm again while the budget held pictures back: +5 % a pong, up to the allowed rate.
  r.exhausted = 1;
  ASSERT_TRUE(pong(20 * kMs, now += 100 * kMs));
  EXPECT_DOUBLE_EQ(r.rate, x * 0.64 * 1.05);
  for (int i = 0; i < 200; i++) {
    r.exhausted = 1;
    pong(20 * kMs, now += 100 * kMs);
  }
  EXPECT_EQ(r.rate, 250000);
}

}  // namespace
