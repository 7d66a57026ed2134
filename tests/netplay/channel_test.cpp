// The channel: session datagrams' length limits, the replay window, the address moving only with
// a new highest counter, a hello spending a counter of its own, and the invitation's checks.
#include "../net/net_env.h"

#include <windows.h>

#include <string.h>

#include <string>
#include <vector>

#include "launcher/udp.h"
#include "net/net_channel.h"
#include "net/net_wire.h"
#include "net/seal.h"

namespace {

::testing::Environment *const kEnv = ::testing::AddGlobalTestEnvironment(new NetEnvironment);

// Two channels over loopback sockets, send on a and recv on b. The sockets are members with
// initialisers, so they are open before the constructor's body asks for b's port.
struct Pair {
  uintptr_t a = udpOpen(0), b = udpOpen(0);
  NetAddress4 toB{};
  NetChannel send, recv;
  uint8_t k1[32], k2[32];
  Pair() {
    udpAddress(&toB, "127.0.0.1", udpLocalPort(b));
    memset(k1, 0x11, 32);
    memset(k2, 0x22, 32);
    netChannelInit(&send, a);
    netChannelInit(&recv, b);
    // The keys are crossed: k1 seals what send writes and opens what recv reads, k2 serves the
    // other direction. recv gets no peer address, as it only receives here.
    netChannelKeys(&send, k1, k2, &toB, 1);
    netChannelKeys(&recv, k2, k1, nullptr, 1);
  }
  // The channels go before the sockets they were set up on.
  ~Pair() {
    netChannelFree(&send);
    netChannelFree(&recv);
    udpClose(a);
    udpClose(b);
  }
  // The next datagram on b (waits up to a second).
  std::string take() {
    // Larger than the longest session datagram (1,400 bytes), so none is cut short here.
    unsigned char buf[1600];
    for (int i = 0; i < 200; i++) {
      int n = udpReceive(b, buf, sizeof buf, nullptr);
      // A negative result means nothing has arrived yet; 0 would be an empty datagram.
      if (n >= 0) return std::string((const char *)buf, (size_t)n);
      Sleep(5);
    }
    return "";
  }
  int open(const std::string &d, int *newest = nullptr, int *len = nullptr) {
    unsigned char payload[NET_PAYLOAD_MAX];
    // n starts at -1, so a caller can tell a length that was never written from an empty payload's
    // 0.
    int n = -1, fresh = 0;
    int r = netReceive(&recv, (const unsigned char *)d.data(), (int)d.size(), payload, &n, &fresh);
    if (newest) *newest = fresh;
    if (len) *len = n;
    return r;
  }
};

TEST(NetChannel, LengthsAndTheReplayWindow) {
  Pair p;
  // A session datagram is its payload plus 25 bytes: 1,375 gives the 1,400 limit, while 1,376
  // would give 1,401 and is refused before sending.
  std::vector<unsigned char> big(1376, 7);
  EXPECT_FALSE(netSend(&p.send, big.data(), 1376));
  ASSERT_TRUE(netSend(&p.send, big.data(), 1375));
  std::string d = p.take();
  EXPECT_EQ(d.size(), 1400u);
  int len = -1;
  EXPECT_TRUE(p.open(d, nullptr, &len));
  EXPECT_EQ(len, 1375);
  ASSERT_TRUE(netSend(&p.send, big.data(), 0));
  std::string empty = p.take();
  ASSERT_EQ(empty.size(), 25u);
  EXPECT_TRUE(p.open(empty, nullptr, &len));
  EXPECT_EQ(len, 0);
  EXPECT_FALSE(p.open(empty)) << "a replay opens once";
  // One byte under the 25 that an empty payload needs.
  EXPECT_FALSE(p.open(empty.substr(0, 24)));
  EXPECT_FALSE(p.open(d + "x"));  // 1,401 bytes
  // Counters 3..70 sent; 70 arrives first, then 6 (64 below: refused) and 7 (63 below: once).
  std::vector<std::string> sent;
  // The two datagrams sent above took counters 1 and 2, so sent[i - 3] holds counter i.
  for (int i = 3; i <= 70; i++) {
    unsigned char one = (unsigned char)i;
    ASSERT_TRUE(netSend(&p.send, &one, 1));
    sent.push_back(p.take());
  }
  int newest = 0;
  EXPECT_TRUE(p.open(sent.back(), &newest));
  EXPECT_TRUE(newest);
  EXPECT_FALSE(p.open(sent[6 - 3]));
  EXPECT_TRUE(p.open(sent[7 - 3], &newest));
  EXPECT_FALSE(newest) << "an older counter never moves the address";
  EXPECT_FALSE(p.open(sent[7 - 3]));
  // A forged datagram (other key) and a counter of 0 are refused.
  std::string forged = sent[10];
  // sent[10] is counter 13 and was never opened; at 57 below 70 it is still inside the window, so
  // the refusal comes from the flipped bit. Byte 12 lies past the counter, which fills bytes 1 to
  // 8.
  forged[12] ^= 1;
  EXPECT_FALSE(p.open(forged));
  std::string zero = sent[11];
  memset(&zero[1], 0, 8);
  EXPECT_FALSE(p.open(zero));
  // A closed channel sends nothing.
  netChannelSetOpen(&p.send, 0, nullptr);
  EXPECT_FALSE(netSend(&p.send, big.data(), 1));
}

TEST(NetChannel, AHelloSpendsACounterAndSessionDataGoOnAboveIt) {
  Pair p;
  uint8_t pub[32];
  memset(pub, 0x33, 32);
  unsigned char hello[NET_HELLO_MAX];
  // The hello is written to a buffer, not sent, yet it still spends a counter. Its length is 58
  // fixed bytes plus the name's 7.
  int n = netHelloWrite(&p.send, pub, "Pelaaja", hello);
  ASSERT_EQ(n, 58 + 7);
  uint8_t key[32];
  uint64_t counter = 0;
  // Peeking needs no secret key: the sender's public key and the counter can be read before the
  // hello is opened.
  ASSERT_TRUE(netHelloPeek(hello, n, key, &counter));
  EXPECT_EQ(counter, 1u);
  EXPECT_EQ(memcmp(key, pub, 32), 0);
  unsigned char name[64];
  int nameLength = 0;
  ASSERT_TRUE(netHelloOpen(p.k1, hello, n, name, &nameLength));
  EXPECT_EQ(std::string((const char *)name, (size_t)nameLength), "Pelaaja");
  // k2 belongs to the other direction, so it must not open send's hello.
  EXPECT_FALSE(netHelloOpen(p.k2, hello, n, name, &nameLength));
  ASSERT_EQ(netHelloWrite(&p.send, pub, "Pelaaja", hello), n);
  ASSERT_TRUE(netHelloPeek(hello, n, key, &counter));
  EXPECT_EQ(counter, 2u);
  unsigned char one = 1;
  // Hellos and session data draw on one sequence: the two hellos took 1 and 2, so this datagram
  // carries 3. A separate sequence would start at 1 again.
  ASSERT_TRUE(netSend(&p.send, &one, 1));
  std::string d = p.take();
  EXPECT_EQ(netGet64((const unsigned char *)d.data() + 1), 3u) << "the first session datagram reuses no hello counter";
}

TEST(NetChannel, InvitationChecks) {
  uint8_t key[32], guest[32], other[32], id[16];
  memset(key, 5, 32);
  memset(guest, 6, 32);
  memset(other, 7, 32);
  // Sixteen different bytes, so an id copied from the wrong offset would show in the comparison
  // below.
  for (int i = 0; i < 16; i++) id[i] = (uint8_t)i;
  const char *addresses[6] = {"192.168.1.2:47800", "", "10.0.0.1:47800", "123456789012345678901234", "127.0.0.1:1",
                              "172.16.0.1:2"};
  unsigned char inv[NET_INVITE_MAX + 40];
  int n = netInvitationWrite(key, guest, id, addresses, 6, inv);
  ASSERT_EQ(n, 78 + 22 * 4);  // the empty and the overlong entries skipped, at most 4
  uint8_t gotId[16];
  char got[NET_INVITE_ADDRESSES][NET_INVITE_ENTRY + 1];
  int count = 0;
  ASSERT_TRUE(netInvitationOpen(key, guest, inv, n, gotId, got, &count));
  EXPECT_EQ(count, 4);
  EXPECT_STREQ(got[1], "10.0.0.1:47800");
  EXPECT_EQ(memcmp(gotId, id, 16), 0);
  EXPECT_FALSE(netInvitationOpen(key, other, inv, n, gotId, got, &count));  // another guest's
  // The sealed part starts at byte 45, so this flips a bit inside it and the opening fails.
  inv[60] ^= 1;
  EXPECT_FALSE(netInvitationOpen(key, guest, inv, n, gotId, got, &count));
  // n = 5 is refused even though it opens (a 166-byte invitation with room for four entries).
  unsigned char body[17 + 22 * 4] = {};
  // The body is the 16-byte id, the entry count at index 16, then four entries of 22 bytes: 105 in
  // all.
  body[16] = 5;
  // Built by hand: the leading byte, the guest's key at 1, 12 bytes for chatSeal at 33 and the
  // sealed body from 45. Sealing adds 16 bytes to the 105, which fills the 166.
  unsigned char five[NET_INVITE_MAX] = {4};
  memcpy(five + 1, guest, 32);
  chatSeal(key, five + 33, body, (int)sizeof body, five + 45);
  EXPECT_FALSE(netInvitationOpen(key, guest, five, NET_INVITE_MAX, gotId, got, &count));
  // The same invitation with a count of 4 opens, so the count alone caused the refusal above. The
  // body changed, so it has to be sealed again.
  body[16] = 4;
  chatSeal(key, five + 33, body, (int)sizeof body, five + 45);
  EXPECT_TRUE(netInvitationOpen(key, guest, five, NET_INVITE_MAX, gotId, got, &count));
}

}  // namespace
