// Who may reach the host: the per-address token bucket, refusal after lost joins, tickets bound
// to their first knock's key, and keys that a session used up never coming back.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "launcher/net_shared.h"
#include "log_capture.h"
#include "net/net_admit.h"
#include "testkit.h"

namespace {

const uint64_t kMs = 1000000ull, kS = 1000000000ull;
const uint32_t kAddr = 0x0100007F;  // 127.0.0.1 in network order

TEST(NetAdmit, FourHundredKnocksInABurstPassAndThe401stIsDropped) {
  static NetAdmitTable t;
  memset(&t, 0, sizeof t);
  uint64_t now = 10 * kS;
  int passed = 0;
  for (int i = 0; i < 401; i++) passed += netAdmitAllow(&t, kAddr, now += 4 * kMs / 1000);  // 4 us apart
  EXPECT_EQ(passed, 400);
  // Refill: 200 a second; the refill time moves on every datagram.
  EXPECT_TRUE(netAdmitAllow(&t, kAddr, now += 5 * kMs));
  EXPECT_FALSE(netAdmitAllow(&t, kAddr, now += 4 * kMs));
  // Another address has its own bucket.
  EXPECT_TRUE(netAdmitAllow(&t, 0x0200007F, now));
}

TEST(NetAdmit, ThreeLostJoinsWithin120SecondsRefuseTheAddressFor60) {
  static NetAdmitTable t;
  memset(&t, 0, sizeof t);
  TestLogCapture log(LOG_INFO);
  uint64_t now = 100 * kS;
  netAdmitFail(&t, kAddr, now);
  netAdmitFail(&t, kAddr, now += 121 * kS);  // the window ran out: counting starts again
  netAdmitFail(&t, kAddr, now += 30 * kS);
  EXPECT_TRUE(netAdmitAllow(&t, kAddr, now));
  netAdmitFail(&t, kAddr, now += 30 * kS);
  EXPECT_TRUE(log.contains("net: 127.0.0.1 lost 3 joins to silence; refused for 60 s"));
  EXPECT_FALSE(netAdmitAllow(&t, kAddr, now += kS));
  EXPECT_FALSE(netAdmitAllow(&t, kAddr, now += kS));
  std::string text = log.text();
  size_t at = text.find("net: 127.0.0.1 is refused for 59 more s after 3 lost joins");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(text.find("is refused for", at + 40), std::string::npos);  // logged once
  EXPECT_TRUE(netAdmitAllow(&t, kAddr, now += 59 * kS));
}

TEST(NetAdmit, TicketsAnswerOnlyTheKeyOfTheirFirstKnock) {
  PendingJoin tickets[NET_TICKETS_MAX] = {};
  tickets[2].used = 1;
  snprintf(tickets[2].ticket, sizeof tickets[2].ticket, "%s", "0123456789abcdef0123456789abcdef");
  tickets[2].expiryNs = 50 * kS;
  uint8_t guest[32], thief[32];
  memset(guest, 1, 32);
  memset(thief, 2, 32);
  const char *t = "0123456789abcdef0123456789abcdef";
  struct Step {
    const uint8_t *key;
    const char *ticket;
    uint64_t now;
    int found;
  } steps[] = {
      {guest, "0123456789abcdef0123456789abcdeX", 1 * kS, -1},  // unknown ticket
      {guest, t, 1 * kS, 2},                                    // first knock binds the ticket
      {thief, t, 2 * kS, -1},                                   // stolen ticket, another key
      {guest, t, 3 * kS, 2},                                    // repeats from the guest's key
      {guest, t, 50 * kS, -1},                                  // expired
  };
  for (const Step &s : steps) EXPECT_EQ(netTicketMatch(tickets, NET_TICKETS_MAX, s.ticket, s.key, s.now), s.found);
}

TEST(NetAdmit, UsedKeysNeverComeBack) {
  static NetKeyBook b;
  memset(&b, 0, sizeof b);
  uint8_t keys[12][32];
  for (int i = 0; i < 12; i++) memset(keys[i], i + 1, 32);
  EXPECT_EQ(netInviteFind(&b, keys[0]), -1);  // uninvited
  for (int i = 0; i < 9; i++) netInviteAdd(&b, keys[i], 100 + i, "x");
  EXPECT_EQ(netInviteFind(&b, keys[0]), -1);  // the ninth invitation overwrote the oldest
  ASSERT_GE(netInviteFind(&b, keys[8]), 0);
  EXPECT_EQ(b.invites[netInviteFind(&b, keys[8])].userId, 108);
  netInviteAdd(&b, keys[1], 999, "again");  // once per key
  EXPECT_EQ(b.invites[netInviteFind(&b, keys[1])].userId, 101);
  // Admitted (or told the session is full): the invitation closes, and a new knock of the same
  // key is not invited again.
  ASSERT_TRUE(netKeyUse(&b, keys[1]));
  EXPECT_EQ(netInviteFind(&b, keys[1]), -1);
  EXPECT_TRUE(netKeyUsed(&b, keys[1]));
  netInviteAdd(&b, keys[1], 101, "x");
  EXPECT_EQ(netInviteFind(&b, keys[1]), -1);
  // More than 64 keys in one session: the first is still remembered.
  for (int i = 0; i < 100; i++) {
    uint8_t k[32] = {};
    k[0] = 0xEE;
    k[1] = (uint8_t)i;
    ASSERT_TRUE(netKeyUse(&b, k));
  }
  EXPECT_TRUE(netKeyUsed(&b, keys[1]));
  for (int i = 2; i < 9; i++) EXPECT_GE(netInviteFind(&b, keys[i]), 0) << i;
}

}  // namespace
