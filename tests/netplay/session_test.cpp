// A host and its guests over loopback, stepped in one thread: two guests join by ticket, get the
// host's picture and sound and reach the game's window with their keys; a third guest of a
// three-player session is told the session is full and never admitted later; a stolen ticket, an
// uninvited hello, replayed session data and a flood change nothing; a kick by key removes the
// right guest; a guest whose address changes (NAT rebinding) stays connected.
#include "../net/net_env.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "launcher/udp.h"
#include "log_capture.h"
#include "net/net_guest.h"
#include "net/net_host.h"
#include "runner/play.h"
#include "game_window_fake.h"
#include "testkit.h"

namespace {

::testing::Environment *const kEnv = ::testing::AddGlobalTestEnvironment(new NetEnvironment);
const uint64_t kMs = 1000000ull;

std::string hexKey(const uint8_t k[32]) {
  char out[65];
  for (int i = 0; i < 32; i++) snprintf(out + 2 * i, 3, "%02x", k[i]);
  return out;
}

// The game's window with a picture of 12 x 12 colour blocks and an empty sound ring.
struct Game : GameWindow {
  Game() {
    p.frame = (unsigned char *)calloc(1, PLAY_FRAME_BYTES);
    p.ring = (unsigned char *)calloc(1, PLAY_RING_BYTES);
    for (int y = 0; y < 480; y++)
      for (int x = 0; x < 720; x++) {
        unsigned char *px = p.frame + ((size_t)y * 720 + x) * 4;
        px[0] = (unsigned char)((x / 60) * 20);
        px[1] = (unsigned char)((y / 40) * 20);
        px[2] = (unsigned char)(((x / 60) ^ (y / 40)) * 15);
        px[3] = 255;
      }
  }
  ~Game() { playStop(&p); }
  // "+4 -4" of the key messages posted so far (by scan code back to usage for A and Escape).
  std::string keys() {
    std::string s;
    for (const Posted &m : take()) {
      if (m.msg != WM_KEYDOWN && m.msg != WM_KEYUP) continue;
      int scan = (int)((m.lp >> 16) & 0xFF);
      if (!s.empty()) s += ' ';
      s += (m.msg == WM_KEYDOWN ? "+" : "-") + std::to_string(scan == 0x1E ? 4 : scan == 0x01 ? 41 : scan);
    }
    return s;
  }
};

struct Peer {
  uintptr_t socket = udpOpen(0);
  NetGuest g;
  bool made = false;
  ~Peer() {
    if (made) netGuestFree(&g);
    udpClose(socket);
  }
};

struct Session : ::testing::Test {
  Game game;
  NetShared shared{};
  NetHost host{};
  uintptr_t hostSocket = udpOpen(0);
  std::string hostText;
  uint64_t now = 1000 * 1000 * kMs;
  std::vector<std::string> hostSaw;  // the session datagrams the host received

  void SetUp() override {
    mutexInit(&shared.mutex);
    shared.mutexesMade = 1;
    char err[128] = "";
    ASSERT_TRUE(netHostInit(&host, &shared, &game.p, hostSocket, 2, 250000, now, err, sizeof err)) << err;
    hostText = "127.0.0.1:" + std::to_string(udpLocalPort(hostSocket));
  }
  void TearDown() override {
    netHostFree(&host);
    udpClose(hostSocket);
  }
  // The hub relaying a join: the ticket enters the host's table as the background step does.
  void relay(const NetGuest &g, int userId, const char *name) {
    for (PendingJoin &t : shared.tickets)
      if (!t.used) {
        t.used = 1;
        t.userId = userId;
        snprintf(t.name, sizeof t.name, "%s", name);
        snprintf(t.ticket, sizeof t.ticket, "%s", g.ticket);
        t.expiryNs = now + 45000 * kMs;
        return;
      }
  }
  bool join(Peer &peer, const char *name, int userId, bool relayed = true) {
    char err[128] = "";
    if (!netGuestInit(&peer.g, &shared, peer.socket, hexKey(host.publicKey).c_str(), hostText.c_str(), name, now, err,
                      sizeof err))
      return false;
    peer.made = true;
    if (relayed) relay(peer.g, userId, name);
    for (int i = 0; i < 40 && !peer.g.connected && !peer.g.endReason[0]; i++) {
      if (!peer.g.invited) netGuestKnock(&peer.g);
      else netGuestHello(&peer.g);
      pump({&peer});
    }
    return peer.g.connected;
  }
  // Delivers what waits on every socket, a few rounds.
  void pump(std::vector<Peer *> peers) {
    unsigned char buf[1500];
    NetAddress4 from;
    for (int round = 0; round < 6; round++) {
      Sleep(2);
      now += kMs;
      int n;
      while ((n = udpReceive(hostSocket, buf, sizeof buf, &from)) >= 0) {
        if (n && buf[0] == 0) hostSaw.emplace_back((const char *)buf, (size_t)n);
        netHostDatagram(&host, buf, n, &from, now);
      }
      for (Peer *p : peers)
        while ((n = udpReceive(p->socket, buf, sizeof buf, &from)) >= 0) netGuestDatagram(&p->g, buf, n, &from, now);
    }
  }
  void key(Peer &p, int usage, int down) {
    unsigned char msg[NET_KEYS_BYTES];
    if (netGuestKey(&p.g.input, usage, down, now, msg)) netGuestSend(&p.g, msg, NET_KEYS_BYTES);
  }
};

TEST_F(Session, TwoGuestsShareThePictureSoundAndKeys) {
  TestLogCapture log(LOG_INFO);
  Peer a, b;
  ASSERT_TRUE(join(a, "Aino", 41));
  ASSERT_TRUE(join(b, "Bertta", 42));
  EXPECT_EQ(shared.guests, 2);
  EXPECT_EQ(shared.state, NET_HOSTING_GUESTS);
  EXPECT_TRUE(log.contains("net: Aino (127.0.0.1, user 41) joined"));
  EXPECT_TRUE(log.contains("net: an invitation was sent to Bertta (42) at 127.0.0.1:"));

  // The picture and a tone.
  NetSink sink = netHostSink(&host);
  int64_t cost = 0;
  ASSERT_TRUE(netSendFrame(host.tiles, &game.p, now, &sink, &cost));
  std::vector<int16_t> tone(4096);
  for (size_t i = 0; i < tone.size(); i++) tone[i] = (int16_t)((i % 64) * 500 - 16000);
  playRingWrite(&game.p, (const unsigned char *)tone.data(), tone.size() * 2);
  EXPECT_GT(netSoundStep(&host.sound, &game.p, &sink), 0);
  pump({&a, &b});
  for (Peer *p : {&a, &b}) {
    ASSERT_EQ(p->g.picture.width, 720);
    int wrong = 0;
    for (size_t i = 0; i < (size_t)720 * 480; i++)
      if (memcmp(p->g.picture.rgba + i * 4, game.p.frame + i * 4, 3)) wrong++;
    EXPECT_EQ(wrong, 0) << p->g.name;
    EXPECT_TRUE(p->g.sound->started) << p->g.name;
    EXPECT_EQ(p->g.sound->writePos - p->g.sound->readPos, 2048u) << p->g.name;
  }

  // Keys: Escape never reaches the game; A goes up only when both guests let go.
  key(a, 41, 1);
  key(a, 4, 1);
  pump({&a, &b});
  key(b, 4, 1);
  pump({&a, &b});
  key(a, 4, 0);
  pump({&a, &b});
  EXPECT_EQ(game.keys(), "+4");
  key(b, 4, 0);
  pump({&a, &b});
  EXPECT_EQ(game.keys(), "-4");

  // A replayed key-state datagram and a flood of junk change nothing.
  key(a, 4, 1);
  pump({&a, &b});
  ASSERT_FALSE(hostSaw.empty());
  std::string pressed = hostSaw.back();
  key(a, 4, 0);
  pump({&a, &b});
  EXPECT_EQ(game.keys(), "+4 -4");
  NetAddress4 from = a.g.channel.peer;
  udpAddress(&from, "127.0.0.1", udpLocalPort(a.socket));
  netHostDatagram(&host, (const unsigned char *)pressed.data(), (int)pressed.size(), &from, now);
  EXPECT_EQ(game.keys(), "");
  uintptr_t flood = udpOpen(0);
  NetAddress4 to;
  udpAddress(&to, "127.0.0.1", udpLocalPort(hostSocket));
  srand(7);
  for (int i = 0; i < 600; i++) {
    unsigned char junk[120];
    for (unsigned char &c : junk) c = (unsigned char)rand();
    junk[0] = (unsigned char)(i % 5);
    udpSend(flood, &to, junk, 25 + i % 90);
  }
  pump({&a, &b});
  udpClose(flood);
  netHostPing(&host, now);
  pump({&a, &b});
  netHostHousekeeping(&host, now);
  EXPECT_EQ(shared.guests, 2);
  EXPECT_GT(host.rate.lastRtt, 0u) << "pongs came back";

  // Kick by key: the second guest goes, and hears why.
  memcpy(host.kickKey, b.g.publicKey, 32);
  host.kick = 1;
  netHostHousekeeping(&host, now);
  pump({&a, &b});
  EXPECT_EQ(shared.guests, 1);
  EXPECT_TRUE(host.slots[0].used);
  EXPECT_STREQ(b.g.endReason, "Isäntä poisti sinut pelistä.");
  EXPECT_TRUE(b.g.removed);
  EXPECT_TRUE(log.contains("net: Bertta was kicked"));
  EXPECT_STREQ(a.g.endReason, "");
}

TEST_F(Session, FullSessionStolenTicketsAndUninvitedHellos) {
  TestLogCapture log(LOG_INFO);
  Peer a, b, c;
  ASSERT_TRUE(join(a, "Aino", 41));
  ASSERT_TRUE(join(b, "Bertta", 42));
  // The third guest of a three-player session: told once, ends at once.
  EXPECT_FALSE(join(c, "Cecilia", 43));
  EXPECT_STREQ(c.g.endReason, "the session is full");
  EXPECT_TRUE(log.contains("net: a guest was refused because the session is full"));
  // Its key is never admitted later, even with a free slot.
  unsigned char leave = NET_MSG_LEAVE;
  netGuestSend(&a.g, &leave, 1);
  pump({&a, &b, &c});
  EXPECT_EQ(shared.guests, 1);
  c.g.endReason[0] = 0;
  for (int i = 0; i < 5; i++) {
    netGuestHello(&c.g);
    pump({&c});
  }
  EXPECT_FALSE(c.g.connected);
  EXPECT_EQ(shared.guests, 1);

  // A stolen ticket knocked with another key gets no invitation.
  Peer thief;
  char err[128];
  ASSERT_TRUE(netGuestInit(&thief.g, &shared, thief.socket, hexKey(host.publicKey).c_str(), hostText.c_str(), "Varas",
                           now, err, sizeof err));
  thief.made = true;
  memcpy(thief.g.ticket, b.g.ticket, sizeof thief.g.ticket);
  for (int i = 0; i < 5; i++) {
    netGuestKnock(&thief.g);
    pump({&thief});
  }
  EXPECT_FALSE(thief.g.invited);
  // An uninvited hello (a guest that skips the knock) is dropped.
  Peer uninvited;
  EXPECT_FALSE(join(uninvited, "Ohittaja", 0, false));
  uninvited.g.invited = 1;  // as if it had the keys: its hellos still find no invitation
  for (int i = 0; i < 5; i++) {
    netGuestHello(&uninvited.g);
    pump({&uninvited});
  }
  EXPECT_FALSE(uninvited.g.connected);
  EXPECT_EQ(shared.guests, 1);
  EXPECT_STREQ(b.g.endReason, "");
}

TEST_F(Session, AGuestWhoseAddressChangesStaysConnected) {
  Peer a;
  ASSERT_TRUE(join(a, "Aino", 41));
  // The NAT gives the guest a new port: its next datagram moves the host's channel.
  uintptr_t moved = udpOpen(0);
  a.g.channel.socket = moved;
  uintptr_t old = a.socket;
  a.socket = moved;
  key(a, 4, 1);
  pump({&a});
  EXPECT_EQ(game.keys(), "+4");
  EXPECT_EQ(udpPort(&host.slots[0].channel.peer), udpLocalPort(moved));
  netHostPing(&host, now);
  pump({&a});
  EXPECT_GT(host.rate.lastRtt, 0u) << "the ping went to the new address and its pong came back";
  udpClose(old);
}

}  // namespace
