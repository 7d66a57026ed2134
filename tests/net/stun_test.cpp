/*
 * Checks how a client learns its public address from two STUN servers and turns it into address
 * lists. The first tests are tables: hand-built datagrams go through chatStunRead, hand-filled
 * clients through the two list builders, and text through netCandidatesParse. The later ones
 * follow the real order: load the endpoints, reset the resolver, start it, wait for it, then send
 * and read on one socket. Endpoints, resolver state and the local address seam outlive a single
 * test, so the tests that change them reset or replace them at the end.
 */
#include <winsock2.h>
#include <windows.h>
#include <string.h>

#include <string>
#include <vector>

#include "fake_stun.h"
#include "launcher/endpoints.h"
#include "launcher/udp.h"
#include "log_capture.h"
#include "net/stun.h"
#include "net_env.h"
#include "testkit.h"
#include "wait.h"

namespace {

const uint8_t kTx[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};

NetAddress4 addr(const char *dotted, int port) {
  NetAddress4 a;
  EXPECT_TRUE(udpAddress(&a, dotted, port));
  return a;
}

// A Binding Success Response with the given attributes (type, value) and transaction id.
std::vector<uint8_t> answer(const std::vector<std::pair<int, std::vector<uint8_t>>> &attrs, const uint8_t *tx = kTx) {
  std::vector<uint8_t> d = {0x01, 0x01, 0, 0, 0x21, 0x12, 0xA4, 0x42};
  for (int i = 0; i < 12; i++) d.push_back(tx[i]);
  for (const auto &a : attrs) {
    d.push_back((uint8_t)(a.first >> 8));
    d.push_back((uint8_t)a.first);
    // The length is that of the value without its padding: 3 bytes are announced as 3 but take up
    // 4, and the reader has to step over the fourth. Padding by the size of the whole datagram
    // works because the header is 20 bytes, itself a multiple of 4.
    d.push_back((uint8_t)(a.second.size() >> 8));
    d.push_back((uint8_t)a.second.size());
    d.insert(d.end(), a.second.begin(), a.second.end());
    while (d.size() % 4) d.push_back(0);
  }
  // The message length leaves out the header: one 8-byte address with its 4-byte attribute header
  // gives 12 in a datagram of 32 bytes.
  d[2] = (uint8_t)((d.size() - 20) >> 8);
  d[3] = (uint8_t)(d.size() - 20);
  return d;
}
// MAPPED-ADDRESS value of family, port, a.b.c.d (XOR applied for XOR-MAPPED-ADDRESS).
std::vector<uint8_t> mapped(int family, int port, uint32_t address, bool xorred) {
  // The port is masked with the upper half of the STUN cookie and the address with all of it: 4000
  // (0x0FA0) becomes 0x2EB2.
  if (xorred) {
    port ^= 0x2112;
    address ^= 0x2112A442u;
  }
  return {0, (uint8_t)family, (uint8_t)(port >> 8), (uint8_t)port, (uint8_t)(address >> 24), (uint8_t)(address >> 16),
          (uint8_t)(address >> 8), (uint8_t)address};
}

// Both servers have the same address, so only the port tells them apart, and comparing addresses
// alone would mix them up.
StunServers servers() {
  StunServers s = {};
  s.address[0] = addr("127.0.0.1", 3478);
  s.address[1] = addr("127.0.0.1", 19302);
  s.ok[0] = s.ok[1] = 1;
  return s;
}

// The result is the number of the server that answered, 0 when the sender is neither server, and
// -1 when a known server sent something unusable.
TEST(Stun, AnswerCheck) {
  const uint32_t pub = 0xCB007107;  // 203.0.113.7
  const uint8_t otherTx[12] = {9};
  std::vector<uint8_t> overrun = answer({{0x0020, mapped(1, 4000, pub, true)}});
  overrun[23] = 40;  // the attribute claims more than the message holds
  std::vector<uint8_t> shortLength = answer({{0x0020, mapped(1, 4000, pub, true)}});
  shortLength.resize(24);
  shortLength[2] = 0;
  shortLength[3] = 3;
  std::vector<uint8_t> cut = answer({{0x0020, mapped(1, 4000, pub, true)}});
  cut.pop_back();
  std::vector<uint8_t> request = answer({{0x0020, mapped(1, 4000, pub, true)}});
  request[1] = 0x01;
  request[0] = 0x00;
  std::vector<uint8_t> tooShort = answer({});
  tooShort.resize(19);
  struct Case { const char *name; std::vector<uint8_t> data; NetAddress4 from; int result; int port; };
  // An address of family 2 is passed over and the search goes on, so the second attribute's port
  // 6000 is the result. In the unknown attribute's case the value ends at offset 27, but its
  // padding puts the next attribute at 28.
  const Case cases[] = {
      {"xor from server 1", answer({{0x0020, mapped(1, 4000, pub, true)}}), addr("127.0.0.1", 3478), 1, 4000},
      {"mapped from server 2", answer({{0x0001, mapped(1, 5000, pub, false)}}), addr("127.0.0.1", 19302), 2, 5000},
      {"a stranger", answer({{0x0020, mapped(1, 4000, pub, true)}}), addr("127.0.0.1", 3479), 0, 0},
      {"wrong transaction", answer({{0x0020, mapped(1, 4000, pub, true)}}, otherTx), addr("127.0.0.1", 3478), -1, 0},
      {"family 2 first, then mapped family 1",
       answer({{0x0020, mapped(2, 4000, pub, true)}, {0x0001, mapped(1, 6000, pub, false)}}), addr("127.0.0.1", 3478),
       1, 6000},
      {"unknown attribute skipped", answer({{0x8022, {'a', 'b', 'c'}}, {0x0020, mapped(1, 7000, pub, true)}}),
       addr("127.0.0.1", 3478), 1, 7000},
      {"attribute overruns the message", overrun, addr("127.0.0.1", 3478), -1, 0},
      {"message length 3", shortLength, addr("127.0.0.1", 3478), -1, 0},
      {"datagram shorter than its length", cut, addr("127.0.0.1", 3478), -1, 0},
      {"a request, not an answer", request, addr("127.0.0.1", 3478), -1, 0},
      {"no address attribute", answer({{0x8022, {1, 2, 3, 4}}}), addr("127.0.0.1", 3478), -1, 0},
      {"too short", tooShort, addr("127.0.0.1", 3478), -1, 0},
  };
  StunServers s = servers();
  for (const Case &c : cases) {
    NetAddress4 out = {};
    EXPECT_EQ(c.result, chatStunRead(&s, kTx, c.data.data(), (int)c.data.size(), &c.from, &out)) << c.name;
    if (c.result > 0) {
      char dotted[16];
      udpAddressText(&out, dotted);
      EXPECT_STREQ("203.0.113.7", dotted) << c.name;
      EXPECT_EQ(c.port, udpPort(&out)) << c.name;
    }
  }
  // A server that did not resolve is nobody; the same address for both is server 2.
  s.ok[0] = 0;
  std::vector<uint8_t> a = answer({{0x0020, mapped(1, 4000, pub, true)}});
  NetAddress4 out, from = addr("127.0.0.1", 3478);
  EXPECT_EQ(0, chatStunRead(&s, kTx, a.data(), (int)a.size(), &from, &out));
  s = servers();
  s.address[1] = s.address[0];
  EXPECT_EQ(2, chatStunRead(&s, kTx, a.data(), (int)a.size(), &from, &out));
}

StunClient client(const char *one, int portOne, const char *two, int portTwo) {
  StunClient c = {};
  if (one) {
    c.answer[0] = addr(one, portOne);
    c.answered[0] = 1;
  }
  if (two) {
    c.answer[1] = addr(two, portTwo);
    c.answered[1] = 1;
  }
  return c;
}

TEST(Stun, ChatAddressList) {
  StunLanList lan = {"192.168.1.5", "127.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.6"};
  struct Case { StunClient c; int lanCount; const char *expect; };
  const Case cases[] = {
      {client(nullptr, 0, nullptr, 0), 0, "127.0.0.1:47830"},
      {client("203.0.113.7", 4000, "203.0.113.7", 4001), 1, "203.0.113.7:4000,127.0.0.1:47830,192.168.1.5:47830"},
      {client(nullptr, 0, "203.0.113.9", 4001), 0, "203.0.113.9:4001,127.0.0.1:47830"},
      // Of six LAN addresses the first four are taken, "127.0.0.1" among them left out.
      {client(nullptr, 0, nullptr, 0), 6, "127.0.0.1:47830,192.168.1.5:47830,10.0.0.2:47830,10.0.0.3:47830"},
  };
  for (const Case &c : cases) {
    char out[STUN_LIST_TEXT];
    chatAddressesBuild(out, &c.c, 47830, lan, c.lanCount);
    EXPECT_STREQ(c.expect, out);
  }
}

TEST(Stun, SessionCandidates) {
  StunLanList lan = {"192.168.1.5", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5", "10.0.0.6"};
  // perDestination is 1 when both servers answered and saw different addresses or ports, as with
  // 4000 and 4002: the router then maps each destination separately, and a peer may not reach the
  // reported port. A single answer leaves nothing to compare and gives 0. publicOrLan falls back
  // to the LAN list when no server answered. Unlike the chat list, these hold no loopback entry,
  // so they can all be empty.
  struct Case { StunClient c; int lanCount; const char *all, *publicOrLan, *lan; int perDestination; };
  const Case cases[] = {
      {client("203.0.113.7", 4000, "203.0.113.7", 4000), 1, "203.0.113.7:4000,192.168.1.5:9000", "203.0.113.7:4000",
       "192.168.1.5:9000", 0},
      {client("203.0.113.7", 4000, "203.0.113.7", 4002), 0, "203.0.113.7:4000", "203.0.113.7:4000", "", 1},
      {client("203.0.113.7", 4000, "203.0.113.8", 4000), 0, "203.0.113.7:4000", "203.0.113.7:4000", "", 1},
      {client(nullptr, 0, "203.0.113.8", 4002), 0, "203.0.113.8:4002", "203.0.113.8:4002", "", 0},
      {client(nullptr, 0, nullptr, 0), 6, "192.168.1.5:9000,10.0.0.2:9000,10.0.0.3:9000,10.0.0.4:9000",
       "192.168.1.5:9000,10.0.0.2:9000,10.0.0.3:9000,10.0.0.4:9000",
       "192.168.1.5:9000,10.0.0.2:9000,10.0.0.3:9000,10.0.0.4:9000", 0},
      {client(nullptr, 0, nullptr, 0), 0, "", "", "", 0},
  };
  for (const Case &c : cases) {
    StunCandidates out;
    // The 0x55 fill shows that each text is terminated and perDestination is set even when there
    // is nothing to list.
    memset(&out, 0x55, sizeof out);
    stunCandidatesBuild(&out, &c.c, 9000, lan, c.lanCount);
    EXPECT_STREQ(c.all, out.all);
    EXPECT_STREQ(c.publicOrLan, out.publicOrLan);
    EXPECT_STREQ(c.lan, out.lan);
    EXPECT_EQ(c.perDestination, out.perDestination) << c.all;
  }
}

TEST(Stun, CandidateParse) {
  // A bad entry is dropped alone and parsing goes on after its comma. Ports run from 1 to 65535; a
  // leading space spoils an entry, leading zeros in a port do not (0009 is 9), and host names are
  // refused. The 99-character entry must go as a whole, since reading on from its middle could
  // yield an address. Nine different addresses stop at eight.
  struct Case { std::string list; std::vector<std::string> expect; };
  const Case cases[] = {
      {"1.2.3.4:5,1.2.3.4:5,1.2.3.4:6", {"1.2.3.4:5", "1.2.3.4:6"}},
      {"1.1.1.1:1,1.1.1.2:1,1.1.1.3:1,1.1.1.4:1,1.1.1.5:1,1.1.1.6:1,1.1.1.7:1,1.1.1.8:1,1.1.1.9:1",
       {"1.1.1.1:1", "1.1.1.2:1", "1.1.1.3:1", "1.1.1.4:1", "1.1.1.5:1", "1.1.1.6:1", "1.1.1.7:1", "1.1.1.8:1"}},
      {"10.0.0.5:0,10.0.0.5:65536,example.com:5000,10.0.0.5:65535", {"10.0.0.5:65535"}},
      {",,10.0.0.5,10.0.0.5:,10.0.0.5:12a,10.0.0.5:-1, 10.0.0.5:7,10.0.0.5:8", {"10.0.0.5:8"}},
      {"1.2.3:4,1.2.3.4.5:6,256.1.1.1:7,::1:8,10.0.0.1:0009", {"10.0.0.1:9"}},
      {std::string(90, '0') + "1.2.3.4:5,6.7.8.9:10", {"6.7.8.9:10"}},
      {"", {}},
  };
  for (const Case &c : cases) {
    NetAddress4 out[STUN_PARSE_MAX];
    int n = netCandidatesParse(out, c.list.c_str());
    std::vector<std::string> got;
    for (int i = 0; i < n; i++) {
      char dotted[16];
      udpAddressText(&out[i], dotted);
      got.push_back(std::string(dotted) + ":" + std::to_string(udpPort(&out[i])));
    }
    EXPECT_EQ(c.expect, got) << c.list;
  }
}

// An empty seam text means no addresses, and null goes back to the machine's own. How many those
// are depends on the machine, so the last check only rules out loopback.
TEST(Stun, LanSeam) {
  StunLanList lan;
  stunLocalAddrsSeam("");
  EXPECT_EQ(0, stunLocalAddrs(lan));
  stunLocalAddrsSeam("10.0.0.1,127.0.0.1,10.0.0.1,192.168.0.9");
  ASSERT_EQ(2, stunLocalAddrs(lan));
  EXPECT_STREQ("10.0.0.1", lan[0]);
  EXPECT_STREQ("192.168.0.9", lan[1]);
  stunLocalAddrsSeam(nullptr);
  int n = stunLocalAddrs(lan);
  for (int i = 0; i < n; i++) EXPECT_NE(0, strncmp(lan[i], "127.", 4)) << lan[i];
}

// Endpoints naming two STUN servers, loaded from a settings file of the test's own.
void endpointsWithStun(const std::string &one, const std::string &two) {
  std::string dir = testMakeDir("stun-endpoints");
  ASSERT_TRUE(testWriteText(dir + "/endpoints.txt",
                            "stun_server_1 = \"" + one + "\"\nstun_server_2 = \"" + two + "\"\n"));
  ASSERT_EQ(1, endpointsLoad(dir.c_str()));
}

::testing::AssertionResult waitResolved(StunServers *out) {
  // Nonzero means that the lookup has finished, not that it succeeded: with two bad names it still
  // turns true, so callers must look at ok as well.
  return testWaitFor("the STUN servers' addresses", 5000, [&] { return stunResolvedCopy(out) != 0; });
}

// Through a real socket: the fake server reports the chat socket's own loopback address.
TEST(Stun, BindingOverLoopback) {
  FakeStun *one = fakeStunStart(0), *two = fakeStunStart(0);
  ASSERT_TRUE(one && two);
  fakeStunMode(two, FAKE_STUN_MAPPED);
  // The first server reports the real source and this one an invented address, so the answers
  // disagree and perDestination must come out as 1 below.
  fakeStunReport(two, "203.0.113.7", 4100);
  endpointsWithStun("127.0.0.1:" + std::to_string(fakeStunPort(one)), "127.0.0.1:" + std::to_string(fakeStunPort(two)));
  stunResolveReset();
  uintptr_t s = udpOpen(0);
  ASSERT_NE(UDP_CLOSED, s);
  StunClient c = {};
  stunResolveStart();
  StunServers resolved;
  ASSERT_TRUE(waitResolved(&resolved));
  EXPECT_TRUE(resolved.ok[0] && resolved.ok[1]);
  EXPECT_EQ(2, stunClientSend(&c, s, 1));
  int got = 0, changedCount = 0;
  // udpReceive gives a negative number while nothing is waiting; the 300 rounds keep a lost answer
  // from hanging the test.
  for (int i = 0; i < 300 && got < 2; i++) {
    uint8_t buf[1264];
    NetAddress4 from;
    int n = udpReceive(s, buf, sizeof buf, &from);
    if (n < 0) {
      Sleep(5);
      continue;
    }
    int changed = 0;
    if (stunClientRead(&c, buf, n, &from, &changed) > 0) got++;
    changedCount += changed;
  }
  ASSERT_EQ(2, got);
  EXPECT_EQ(2, changedCount);
  EXPECT_EQ(udpLocalPort(s), udpPort(&c.answer[0]));
  StunCandidates cand;
  stunCandidatesBuild(&cand, &c, 9000, nullptr, 0);
  EXPECT_EQ("127.0.0.1:" + std::to_string(udpLocalPort(s)), std::string(cand.all));
  EXPECT_EQ(1, cand.perDestination);
  // A new batch clears the answers; the old transaction's answer no longer counts.
  uint8_t oldTx[12];
  // Copied before the next send, which puts a new id into c.
  memcpy(oldTx, c.transaction, 12);
  fakeStunMode(one, FAKE_STUN_SILENT);
  fakeStunMode(two, FAKE_STUN_SILENT);
  EXPECT_EQ(2, stunClientSend(&c, s, 1));
  EXPECT_FALSE(c.answered[0] || c.answered[1]);
  EXPECT_NE(0, memcmp(oldTx, c.transaction, 12));
  udpClose(s);
  fakeStunStop(one);
  fakeStunStop(two);
  stunResolveReset();
  endpointsLoad(testMakeDir("stun-none").c_str());
}

TEST(Stun, UnresolvableServersAreLoggedAndRetriedLater) {
  TestLogCapture log;
  endpointsWithStun("no-colon-here", "127.0.0.1:3478");
  stunResolveReset();
  stunResolveStart();
  StunServers s;
  ASSERT_TRUE(waitResolved(&s));
  EXPECT_FALSE(s.ok[0]);
  EXPECT_TRUE(s.ok[1]);
  EXPECT_TRUE(log.contains("stun: server no-colon-here could not be resolved"));
  // Any one server resolved: nothing more is asked.
  stunResolveStart();
  EXPECT_TRUE(stunResolvedCopy(&s));
  endpointsWithStun("bad", "worse");
  stunResolveReset();
  stunResolveStart();
  ASSERT_TRUE(waitResolved(&s));
  EXPECT_FALSE(s.ok[0] || s.ok[1]);
  // Failed: the first call after it retries; the one after that waits 10 s.
  stunResolveStart();
  ASSERT_TRUE(waitResolved(&s));
  // A failed lookup logs its server, so an empty log after this mark shows that none ran; the
  // sleep gives a wrongly started one time to write.
  size_t mark = log.mark();
  stunResolveStart();
  Sleep(50);
  EXPECT_TRUE(stunResolvedCopy(&s));
  EXPECT_EQ(std::string(), log.since(mark));
  stunResolveReset();
  endpointsLoad(testMakeDir("stun-none").c_str());
}

}  // namespace
