/*
 * Checks how a hosting launcher handles join requests: it keeps a pending ticket per guest,
 * filters the guest's candidate addresses and starts a one-second punch toward those left. The
 * first three tests call the host functions directly on a Session in memory and pass the time in
 * as a number, so nothing waits for an expiry. The SignalHubTest fixture moves the same data
 * through a demo hub: signalGuestSend posts, accountSignalPoll fetches into the requests array,
 * and signalHostRequests drains that array into tickets and punches. Only one punch runs at a
 * time, so the tests clear punchRunning by hand before the next one.
 */
#include <gtest/gtest.h>
#include <windows.h>
#include <string.h>

#include <string>

#include "launcher/account.h"
#include "demo_hub.h"
#include "launcher/endpoints.h"
#include "log_capture.h"
#include "launcher/net_shared.h"
#include "launcher/join_signal.h"
#include "launcher/sync.h"
#include "testkit.h"

namespace {

// Clock values are nanoseconds, so even 45 * kSecond (45,000,000,000) needs 64 bits.
const uint64_t kSecond = 1000000000ull;
// Both have exactly 32 characters, the one length netHostRequest accepts.
const std::string kTicketA(32, 'a'), kTicketB(32, 'b');

// The least state the host functions work on: all zero except a ready mutex and the hosting state.
// Zeroed tickets are free slots, and a zero punchRunning means no punch is under way.
struct Session {
  NetShared net = {};
  Session() {
    mutexInit(&net.mutex);
    // mutexInit is given only the mutex, so the counter next to it is set here by hand.
    net.mutexesMade = 1;
    net.state = NET_HOSTING;
  }
};

// The struct starts zeroed and strncpy stops one byte short of each array, so both strings stay
// terminated even when the input is cut.
JoinRequest request(int from, const std::string &ticket, const char *candidates) {
  JoinRequest r = {};
  r.from = from;
  strncpy(r.ticket, ticket.c_str(), sizeof r.ticket - 1);
  strncpy(r.candidates, candidates, sizeof r.candidates - 1);
  return r;
}

// Eight slots, 45 seconds each. A known ticket renews its slot, a new one takes a free or expired
// slot, and with all eight live slot 0 is overwritten.
TEST(JoinSignal, PendingJoinsBySlot) {
  Session s;
  uint64_t now = 100 * kSecond;
  JoinRequest a = request(5, kTicketA, "10.0.0.5:4000");
  ASSERT_TRUE(netHostRequest(&s.net, &a, "Aino", now));
  ASSERT_TRUE(netHostRequest(&s.net, &a, "Aino", now + kSecond));  // the same ticket: the same slot
  // The repeat came at 101 s, so the slot now ends at 146 s; without a renewal it would still be
  // 145 s.
  EXPECT_EQ(s.net.tickets[0].expiryNs, now + kSecond + 45 * kSecond);
  EXPECT_FALSE(s.net.tickets[1].used);
  // Fills slots 1 to 7 with tickets 'd' to 'j', which differ from both constants, so none of them
  // renews an existing slot.
  for (int i = 1; i < 8; i++) {
    JoinRequest r = request(10 + i, std::string(32, (char)('c' + i)), "10.0.0.6:4000");
    ASSERT_TRUE(netHostRequest(&s.net, &r, "x", now));
  }
  JoinRequest b = request(9, kTicketB, "10.0.0.9:4000");
  ASSERT_TRUE(netHostRequest(&s.net, &b, "Bertta", now + 2 * kSecond));  // 8 live: slot 0
  EXPECT_EQ(s.net.tickets[0].userId, 9);
  EXPECT_STREQ(s.net.tickets[0].name, "Bertta");
  // An expired slot is taken before slot 0.
  s.net.tickets[5].expiryNs = now;
  // At 102 s slot 5, set to end at 100 s, has expired while the others are live.
  JoinRequest c = request(3, std::string(32, 'z'), "10.0.0.3:4000");
  ASSERT_TRUE(netHostRequest(&s.net, &c, "C", now + 2 * kSecond));
  EXPECT_EQ(s.net.tickets[5].userId, 3);
  // Only 32-character tickets.
  for (size_t n : {31u, 33u, 35u}) {
    // 35 characters is the longest ticket the field can hold, so 33 and 35 arrive uncut and are
    // refused for their length.
    JoinRequest r = request(4, std::string(n, 'q'), "10.0.0.4:4000");
    EXPECT_FALSE(netHostRequest(&s.net, &r, "Q", now)) << n;
  }
}

// Refused addresses are dropped one by one; the punch starts if at least one candidate is left.
TEST(JoinSignal, PunchOrderRefusesAddressClasses) {
  struct Case {
    const char *candidates;
    int kept;
  };
  const Case cases[] = {
      {"127.0.0.1:5000", 0},     {"10.0.0.5:0", 0},        {"224.1.2.3:5000", 0},  {"239.255.0.1:5000", 0},
      {"0.0.0.0:5000", 0},       {"255.255.255.255:5000", 0}, {"169.254.3.4:5000", 0},
      {"192.168.1.20:5000", 0},  // the host's own candidate
      {"192.168.1.20:5001", 1},  {"240.0.0.1:5000", 1},    {"169.255.0.1:5000", 1},
      {"10.0.0.5:5000,127.0.0.1:1,1.2.3.4:9,x,8.8.8.8:70000", 2},
  };
  for (const Case &c : cases) {
    // A new Session per row, since a punch still running from the row before would make
    // netHostPunch ignore this one.
    Session s;
    strcpy(s.net.ownCandidates, "192.168.1.20:5000,81.2.3.4:5000");
    JoinRequest r = request(5, kTicketA, c.candidates);
    EXPECT_EQ(netHostPunch(&s.net, &r, 10 * kSecond), c.kept > 0) << c.candidates;
    EXPECT_EQ(s.net.punchCount, c.kept) << c.candidates;
    if (c.kept) {
      EXPECT_EQ(s.net.punchRunning, 1);
      EXPECT_EQ(s.net.punchEndNs, 11 * kSecond);
      EXPECT_STREQ(s.net.punchTicket, kTicketA.c_str());
      // 2 is AF_INET.
      EXPECT_EQ(s.net.punchTargets[0].family, 2);
    }
  }
  // The test flag lets a loopback guest be punched; only 127/8 changes.
  signalPunchLoopback(1);
  for (const char *list : {"127.0.0.1:5000", "10.0.0.5:0", "224.1.2.3:5000"}) {
    Session s;
    JoinRequest r = request(5, kTicketA, list);
    // Of the three lists only the loopback one begins with "12", so it alone is expected to start
    // a punch.
    EXPECT_EQ(netHostPunch(&s.net, &r, 10 * kSecond), list[0] == '1' && list[1] == '2') << list;
  }
  signalPunchLoopback(0);
  Session s;
  JoinRequest r = request(5, kTicketA, "10.0.0.5:5000");
  s.net.punchTargets[0].port = 0;
  ASSERT_TRUE(netHostPunch(&s.net, &r, 0));
  // Reads the stored port byte by byte: 5000 is 19 * 256 + 136. Stored in little-endian host order
  // it would read as 34835.
  const unsigned char *port = (const unsigned char *)&s.net.punchTargets[0].port;
  const unsigned char *ip = (const unsigned char *)&s.net.punchTargets[0].address;
  EXPECT_EQ(port[0] * 256 + port[1], 5000);  // network order
  EXPECT_EQ(ip[0], 10);
  EXPECT_EQ(ip[3], 5);
}

TEST(JoinSignal, HostRequestsNamesPunchesAndWarnsOncePerSecond) {
  Session s;
  // Only user 5 is in the presence list, so the request from user 6 has to fall back to a name
  // built from the id.
  Account account = {};
  PresenceUser users[1] = {};
  users[0].userId = 5;
  strcpy(users[0].name, "Aino");
  account.users = users;
  account.userCount = 1;
  JoinSignal js = {};
  TestLogCapture log;
  js.requests[0] = request(5, kTicketA, "10.0.0.5:5000");
  js.requests[1] = request(6, kTicketB, "10.0.0.6:5000");  // while the first punch runs
  js.requestCount = 2;
  signalHostRequests(&js, &account, &s.net, 50 * kSecond);
  EXPECT_EQ(js.requestCount, 0);
  // An ignored punch doesn't cost the guest its ticket: the second request is stored although the
  // first punch was still running.
  EXPECT_TRUE(s.net.tickets[0].used && s.net.tickets[1].used);  // both pending
  EXPECT_STREQ(s.net.tickets[1].name, "Pelaaja 6");
  EXPECT_TRUE(log.contains("net: join request from Aino"));
  EXPECT_TRUE(log.contains("net: punching toward 1 address(es) for 1000 ms"));
  EXPECT_TRUE(log.contains("net: a punch request was ignored while another ran"));
  // A host with a guest still punches for the next one (behind a NAT it gets in no other way);
  // a host that is not hosting punches for nobody.
  s.net.punchRunning = 0;
  s.net.state = NET_HOSTING_GUESTS;
  js.requests[0] = request(7, std::string(32, 'c'), "10.0.0.7:5000");
  js.requestCount = 1;
  signalHostRequests(&js, &account, &s.net, 51 * kSecond);
  EXPECT_TRUE(s.net.tickets[2].used);
  EXPECT_EQ(s.net.punchRunning, 1);
  EXPECT_STREQ(s.net.punchTicket, std::string(32, 'c').c_str());
  // Cleared so that the refusal below comes from the joining state and not from a punch in
  // progress.
  s.net.punchRunning = 0;
  s.net.state = NET_JOINING;
  JoinRequest other = request(9, std::string(32, 'e'), "10.0.0.9:5000");
  EXPECT_FALSE(netHostPunch(&s.net, &other, 52 * kSecond));
  EXPECT_EQ(s.net.punchRunning, 0);
  // Only refused addresses: one warning a second.
  s.net.state = NET_HOSTING;
  JoinRequest bad = request(8, std::string(32, 'd'), "127.0.0.1:5000");
  // The call at 60 s warns, the one a nanosecond later is silent, and the one at 61 s warns again,
  // which makes two.
  for (uint64_t t : {60 * kSecond, 60 * kSecond + 1, 61 * kSecond})
    EXPECT_FALSE(netHostPunch(&s.net, &bad, t));
  std::string text = log.text();
  size_t n = 0;
  for (size_t at = text.find("every address in a punch request was refused"); at != std::string::npos;
       at = text.find("every address in a punch request was refused", at + 1))
    n++;
  EXPECT_EQ(n, 2u);
}

// ---- Against the demo hub ------------------------------------------------------------------

class SignalHubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so no test runs without a hub.
    ASSERT_TRUE(hub.start()) << "the demo hub is started by tests/support/with_hub.sh";
    ASSERT_TRUE(demoHubEndpoints(hub));
    host.signedIn = 1;
    host.userId = 7;
    // accountSignalPoll starts a GET only for an account that is hosting.
    host.hosting = 1;
    strcpy(host.token, "admin-token-7");
    guest.signedIn = 1;
    guest.userId = 42;
    strcpy(guest.token, "demo-token-42");
  }
  void TearDown() override {
    // TearDown also runs after a failed ASSERT, when a request may still be open.
    signalClose(&hostSignal);
    signalClose(&guestSignal);
  }
  // Runs the host's poll until a GET has finished and no new one runs (the next is 1 s away).
  void hostPoll(uint64_t now) {
    accountSignalPoll(&hostSignal, &host, now);
    // Waits at most about 5 s of real time (500 rounds of 10 ms). The simulated clock moves by a
    // single nanosecond, which lets the GET complete without making another one due.
    for (int i = 0; i < 500 && hostSignal.poll; i++) {
      Sleep(10);
      accountSignalPoll(&hostSignal, &host, now + 1);  // not yet time for the next GET
    }
  }
  DemoHub hub;
  Account host = {}, guest = {};
  JoinSignal hostSignal = {}, guestSignal = {};
};

TEST_F(SignalHubTest, GuestSignalReachesTheHost) {
  Session g;
  g.net.state = NET_JOINING;
  g.net.signalReady = 1;
  // The host account's userId, so the hub can hand the signal to that account's poll.
  g.net.hostUserId = 7;
  strcpy(g.net.joinTicket, kTicketA.c_str());
  strcpy(g.net.ownCandidates, "10.0.0.42:6000,81.2.3.42:6000");
  TestLogCapture log;
  signalGuestSend(&guestSignal, &guest, &g.net, 10 * kSecond);
  ASSERT_NE(guestSignal.post, nullptr);
  // The next send is due 4 s after the first, so the call at 12 s must not post.
  EXPECT_EQ(guestSignal.nextGuestSignalNs, 14 * kSecond);
  signalGuestSend(&guestSignal, &guest, &g.net, 12 * kSecond);  // before its time: nothing more
  for (int i = 0; i < 500 && guestSignal.post; i++) {
    Sleep(10);
    accountSignalPoll(&guestSignal, &guest, 12 * kSecond);
  }
  // 2.0 s is simulated time: sent at 10 s, completed by a poll at 12 s.
  EXPECT_TRUE(log.contains("account: join signal delivered in 2.0 s"));
  // Counted before hostPoll, because the host's GET goes to the same path.
  EXPECT_EQ(hub.countRequests(hub.log(), "/wp-json/kvt/v1/launcher/signal"), 1);

  hostPoll(20 * kSecond);
  ASSERT_EQ(hostSignal.requestCount, 1);
  EXPECT_EQ(hostSignal.requests[0].from, 42);
  EXPECT_STREQ(hostSignal.requests[0].ticket, kTicketA.c_str());
  EXPECT_STREQ(hostSignal.requests[0].candidates, "10.0.0.42:6000,81.2.3.42:6000");
  EXPECT_TRUE(log.contains("account: 1 join request(s) received"));
  EXPECT_EQ(hostSignal.nextPollNs, 21 * kSecond);
  // Not hosting: no poll.
  host.hosting = 0;
  // 30 s is past the next poll time of 21 s, so only the hosting flag can hold the GET back.
  accountSignalPoll(&hostSignal, &host, 30 * kSecond);
  EXPECT_EQ(hostSignal.poll, nullptr);
}

// Of seven rows, 1, 4, 5 and 6 are kept in order; the array takes four, so the seventh is dropped
// though it is well formed.
TEST_F(SignalHubTest, PollKeepsFourWellFormedRequests) {
  std::string items;
  const char *rows[] = {
      "{\"from\":1,\"ticket\":\"%s\",\"candidates\":[\"10.0.0.1:1\"]}",
      "{\"from\":2,\"ticket\":\"\",\"candidates\":[\"10.0.0.2:1\"]}",       // no ticket: not kept
      "{\"from\":3,\"ticket\":\"%s\",\"candidates\":[]}",                   // no candidates
      "{\"from\":4,\"ticket\":\"%s\",\"candidates\":[\"10.0.0.4:1\",5]}",
      "{\"from\":5,\"ticket\":\"%s\",\"candidates\":[\"10.0.0.5:1\"]}",
      "{\"from\":6,\"ticket\":\"%s\",\"candidates\":[\"10.0.0.6:1\"]}",
      "{\"from\":7,\"ticket\":\"%s\",\"candidates\":[\"10.0.0.7:1\"]}",     // the fifth kept: dropped
  };
  std::string long40(40, 'L');
  for (size_t i = 0; i < sizeof rows / sizeof rows[0]; i++) {
    char row[256];
    // Row 4 (from 5) gets the long ticket. The row with an empty ticket has no %s, and printf
    // ignores the spare argument.
    snprintf(row, sizeof row, rows[i], i == 4 ? long40.c_str() : kTicketA.c_str());
    items += (i ? "," : "") + std::string(row);
  }
  ASSERT_TRUE(hub.script("{\"path\":\"/wp-json/kvt/v1/launcher/signal\",\"status\":200,\"body\":{\"requests\":[" + items + "]}}"));
  hostPoll(5 * kSecond);
  ASSERT_EQ(hostSignal.requestCount, 4);
  EXPECT_EQ(hostSignal.requests[0].from, 1);
  EXPECT_EQ(hostSignal.requests[1].from, 4);
  // The number 5 in the candidate array is skipped, and the string beside it still counts.
  EXPECT_STREQ(hostSignal.requests[1].candidates, "10.0.0.4:1");
  EXPECT_EQ(hostSignal.requests[2].from, 5);
  // The 40 characters are cut to 35, not to 32. A cut to 32 would turn a malformed ticket into one
  // the host accepts.
  EXPECT_EQ(strlen(hostSignal.requests[2].ticket), 35u);  // a 40-character ticket is never 32
  EXPECT_EQ(hostSignal.requests[3].from, 6);
  Session s;
  signalHostRequests(&hostSignal, &host, &s.net, 6 * kSecond);
  int used = 0;
  for (const PendingJoin &p : s.net.tickets) used += p.used;
  // Requests from 1, 4 and 6 carry the same ticket and share one slot.
  EXPECT_EQ(used, 1);  // one ticket shared by three, the long one refused
}

}  // namespace
