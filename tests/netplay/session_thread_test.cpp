// The session threads over loopback: a host shares a running game's picture with a guest that
// joins by ticket, the guest's keys reach the game's window, both rosters list the other side, and
// a kick by key ends the guest with the host's removal.
#include "../net/net_env.h"

#include <windows.h>

#include <stdlib.h>
#include <string.h>

#include <string>

#include "game_window_fake.h"
#include "log_capture.h"
#include "net/net_session.h"
#include "fake_stun.h"
#include "launcher/endpoints.h"
#include "net/stun.h"
#include "runner/play.h"
#include "runner/play_capture.h"
#include "runner/play_sound.h"
#include "testkit.h"
#include "wait.h"
#include "udp_relay.h"

namespace {

::testing::Environment *const kEnv = ::testing::AddGlobalTestEnvironment(new NetEnvironment);

// A speaker that takes every buffer at once.
void *sinkOpen(void *) { return (void *)1; }
int sinkSubmit(void *, int, const void *, int) { return 1; }
int sinkDone(void *, int) { return 1; }
void sinkClose(void *) {}
const SpeakerBackend kSink = {sinkOpen, sinkSubmit, sinkDone, sinkClose, nullptr};

struct Shared {
  NetShared n{};
  Shared() {
    mutexInit(&n.mutex);
    n.mutexesMade = 1;
  }
};

TEST(NetSessionThreads, AGuestJoinsSeesThePictureSendsKeysAndIsKicked) {
  speakerBackendSet(&kSink);
  stunLocalAddrsSeam("");  // loopback only: no LAN addresses, STUN on a fake that reports a public address
  FakeStun *stun = fakeStunStart(0);
  ASSERT_TRUE(stun);
  fakeStunReport(stun, "203.0.113.9", 5000);
  std::string dir = testMakeDir("net-endpoints"), at = "127.0.0.1:" + std::to_string(fakeStunPort(stun));
  ASSERT_TRUE(testWriteText(dir + "/endpoints.txt", "stun_server_1 = \"" + at + "\"\nstun_server_2 = \"" + at + "\"\n"));
  ASSERT_EQ(1, endpointsLoad(dir.c_str()));
  stunResolveReset();
  TestLogCapture log(LOG_INFO);
  // The game: a pattern window of this process, captured by the runner's own capture thread.
  PatternWindow pattern;
  ASSERT_TRUE(pattern.hwnd);
  static PlayState play;
  playInit(&play);
  PlayState *p = &play;
  p->frame = (unsigned char *)calloc(1, PLAY_FRAME_BYTES);
  p->ring = (unsigned char *)calloc(1, PLAY_RING_BYTES);
  ASSERT_TRUE(playSocketPair(p->frameWake));
  ASSERT_TRUE(playSocketPair(p->soundWake));
  p->dosProcessId = GetCurrentProcessId();
  p->kind = PLAY_RUNNING;
  p->captureThread = threadStart("dosbox capture", playCapture, p);
  ASSERT_TRUE(p->captureThread);
  ASSERT_TRUE(testWaitFor("the capture thread's first frame", 10000, [&] { return p->frameCount > 0; }))
      << "the capture thread printed the window";

  Shared host, guest;
  static NetSession hs, gs;
  char err[240] = "";
  ASSERT_TRUE(netSessionHost(&hs, &host.n, p, 3, 250000, err, sizeof err)) << err;
  EXPECT_EQ(host.n.state, NET_HOSTING);
  EXPECT_TRUE(log.contains("net: hosting on UDP port"));
  char keyHex[65];
  for (int i = 0; i < 32; i++) snprintf(keyHex + 2 * i, 3, "%02x", host.n.publicKey[i]);
  std::string address = "127.0.0.1:" + std::to_string(host.n.udpPort);
  ASSERT_TRUE(netSessionJoin(&gs, &guest.n, keyHex, address.c_str(), "Isäntä", 7, "Vieras", err, sizeof err)) << err;
  // The hub relays the join: the guest's ticket enters the host's table.
  mutexLock(&host.n.mutex);
  host.n.tickets[0].used = 1;
  host.n.tickets[0].userId = 9;
  snprintf(host.n.tickets[0].name, sizeof host.n.tickets[0].name, "Vieras");
  snprintf(host.n.tickets[0].ticket, sizeof host.n.tickets[0].ticket, "%s", guest.n.joinTicket);
  host.n.tickets[0].expiryNs = ~0ull;
  mutexUnlock(&host.n.mutex);
  ASSERT_TRUE(testWaitFor("the guest in the session", 15000, [&] { return guest.n.state == NET_IN_SESSION; }))
      << guest.n.state << " " << guest.n.error;
  // Both sides publish the public address the STUN server saw first.
  EXPECT_EQ(std::string(host.n.ownCandidates).find("203.0.113.9:5000"), 0u) << host.n.ownCandidates;
  EXPECT_EQ(std::string(guest.n.ownCandidates).find("203.0.113.9:5000"), 0u) << guest.n.ownCandidates;
  EXPECT_EQ(guest.n.perDestination, 0) << "both servers saw one public port";
  EXPECT_EQ(host.n.state, NET_HOSTING_GUESTS);

  PlayRoster r;
  ASSERT_TRUE(netSessionRoster(&hs, &r));
  EXPECT_EQ(r.role, 1);
  ASSERT_EQ(r.count, 1);
  EXPECT_STREQ(r.entries[0].name, "Vieras");
  ASSERT_TRUE(netSessionRoster(&gs, &r));
  EXPECT_EQ(r.role, 2);
  EXPECT_STREQ(r.entries[0].name, "Isäntä");

  // The picture arrives whole.
  std::string rgba((size_t)1024 * 768 * 4, '\0');
  int w = 0, h = 0;
  uint64_t updates = 0;
  ASSERT_TRUE(testWaitFor(
      "the guest's picture equal to the captured frame", 10000,
      [&] {
        if (!netSessionPicture(&gs, (unsigned char *)&rgba[0], &w, &h, &updates) || w != 720) return false;
        mutexLock(&p->frameLock);
        bool same = true;
        for (size_t i = 0; i < (size_t)720 * 480 && same; i++) same = !memcmp(&rgba[i * 4], p->frame + i * 4, 3);
        mutexUnlock(&p->frameLock);
        return same;
      },
      10, [&] { playWake(p->frameWake); }));
  EXPECT_NE(rgba[(size_t)(240 * 720 + 100) * 4 + 1], 0) << "the captured pattern, not a black frame";

  // A key of the guest reaches the game's window.
  netSessionKey(&gs, 4, 1);
  EXPECT_TRUE(testWaitFor("the guest's key A down in the game", 5000, [&] { return pattern.sawDown(0x1E); }));

  // Kick by key: the guest ends with the host's removal.
  ASSERT_TRUE(netSessionRoster(&hs, &r));
  netSessionKick(&hs, r.entries[0].key);
  ASSERT_TRUE(testWaitFor("the guest removed by the host", 5000, [&] { return guest.n.state == NET_FAILED; }));
  EXPECT_TRUE(guest.n.removedByHost);
  EXPECT_STREQ(guest.n.error, "Isäntä poisti sinut pelistä.");
  EXPECT_TRUE(testWaitFor("the host hosting again", 2000, [&] { return host.n.state == NET_HOSTING; }));

  netSessionStop(&gs);
  netSessionStop(&hs);
  EXPECT_EQ(host.n.state, NET_IDLE);
  __atomic_store_n(&p->stop, 1, __ATOMIC_RELEASE);
  threadJoin(p->captureThread);
  p->captureThread = NULL;
  p->kind = PLAY_IDLE;
  playStop(p);
  speakerBackendSet(nullptr);
  stunLocalAddrsSeam(nullptr);
  fakeStunStop(stun);
  stunResolveReset();
}

// A guest behind a router that drops every 12th datagram, reorders them and then gives the guest a
// new port: it joins, its picture completes through the refresh tiles and palette repeats, and it
// stays connected with its keys reaching the game after the rebinding.
TEST(NetSessionThreads, AGuestBehindALossyRebindingRouterStaysConnected) {
  speakerBackendSet(&kSink);
  stunLocalAddrsSeam("");
  std::string dir = testMakeDir("net-endpoints");
  ASSERT_TRUE(testWriteText(dir + "/endpoints.txt", "stun_server_1 = \"127.0.0.1:9\"\nstun_server_2 = \"127.0.0.1:9\"\n"));
  ASSERT_EQ(1, endpointsLoad(dir.c_str()));
  stunResolveReset();
  GameWindow game;
  PlayState *p = &game.p;
  p->frame = (unsigned char *)calloc(1, PLAY_FRAME_BYTES);
  p->ring = (unsigned char *)calloc(1, PLAY_RING_BYTES);
  ASSERT_TRUE(playSocketPair(p->frameWake));
  ASSERT_TRUE(playSocketPair(p->soundWake));
  for (size_t i = 0; i < (size_t)720 * 480; i++) {
    p->frame[i * 4] = (unsigned char)(i % 720 / 45 * 15);
    p->frame[i * 4 + 2] = (unsigned char)(i / 720 / 40 * 20);
    p->frame[i * 4 + 3] = 255;
  }
  p->kind = PLAY_RUNNING;
  Shared host, guest;
  static NetSession hs, gs;
  char err[240] = "";
  ASSERT_TRUE(netSessionHost(&hs, &host.n, p, 2, 250000, err, sizeof err)) << err;
  UdpRelay relay(host.n.udpPort, 12, 3);
  char keyHex[65];
  for (int i = 0; i < 32; i++) snprintf(keyHex + 2 * i, 3, "%02x", host.n.publicKey[i]);
  std::string address = "127.0.0.1:" + std::to_string(relay.port());
  ASSERT_TRUE(netSessionJoin(&gs, &guest.n, keyHex, address.c_str(), "Isäntä", 7, "Reititin", err, sizeof err)) << err;
  mutexLock(&host.n.mutex);
  host.n.tickets[0].used = 1;
  snprintf(host.n.tickets[0].ticket, sizeof host.n.tickets[0].ticket, "%s", guest.n.joinTicket);
  host.n.tickets[0].expiryNs = ~0ull;
  mutexUnlock(&host.n.mutex);
  ASSERT_TRUE(testWaitFor("the guest in the session", 20000, [&] { return guest.n.state == NET_IN_SESSION; }))
      << guest.n.state << " " << guest.n.error;
  std::string rgba((size_t)1024 * 768 * 4, '\0');
  int w = 0, h = 0;
  uint64_t updates = 0;
  EXPECT_TRUE(testWaitFor(
      "the guest's picture equal to the captured frame", 20000,
      [&] {
        netSessionPicture(&gs, (unsigned char *)&rgba[0], &w, &h, &updates);
        if (w != 720) return false;
        for (size_t i = 0; i < (size_t)720 * 480; i++)
          if (memcmp(&rgba[i * 4], p->frame + i * 4, 3)) return false;
        return true;
      },
      10, [&] { playWake(p->frameWake); }));
  EXPECT_GT(relay.dropped, 0);
  // The router gives the guest a new port: the host follows its next datagrams.
  relay.rebind = 1;
  Sleep(600);
  netSessionKey(&gs, 4, 1);
  ::testing::AssertionResult down = testWaitFor("the guest's key A down at the game's window", 5000, [&] {
    for (const Posted &m : game.take())
      if (m.msg == WM_KEYDOWN && ((m.lp >> 16) & 0xFF) == 0x1E) return true;
    return false;
  });
  EXPECT_TRUE(down);
  Sleep(2500);  // longer than the silence limit on either side
  EXPECT_EQ(guest.n.state, NET_IN_SESSION) << guest.n.error;
  EXPECT_EQ(host.n.guests, 1);
  netSessionStop(&gs);
  netSessionStop(&hs);
  p->kind = PLAY_IDLE;
  playStop(p);
  speakerBackendSet(nullptr);
  stunLocalAddrsSeam(nullptr);
  stunResolveReset();
}

TEST(NetSessionThreads, PlayersAndAFailedJoin) {
  struct Case {
    int minPlayers, minValid, maxPlayers, maxValid, singleOnly, players;
  } cases[] = {
      {1, 1, 8, 1, 0, 4}, {0, 0, 0, 0, 1, 2}, {0, 0, 0, 0, 0, 2}, {2, 1, 3, 1, 0, 3}, {3, 1, 0, 0, 0, 3},
  };
  for (const Case &c : cases)
    EXPECT_EQ(netPlayersFor(c.minPlayers, c.minValid, c.maxPlayers, c.maxValid, c.singleOnly), c.players);
  Shared guest;
  static NetSession gs;
  char err[240] = "";
  std::string shortKey(63, 'a');
  EXPECT_FALSE(netSessionJoin(&gs, &guest.n, shortKey.c_str(), "127.0.0.1:9", "x", 1, "y", err, sizeof err));
  EXPECT_STREQ(err, "the host public key is not valid");
  EXPECT_EQ(guest.n.state, NET_FAILED);
  EXPECT_STREQ(guest.n.error, "the host public key is not valid");
  EXPECT_TRUE(gs.thread == nullptr);
}

// Two STUN servers that see different public ports mark the guest's router as one that gives each
// destination its own port, which is what the hello phase's failure then names.
TEST(NetSessionThreads, APortPerDestinationChangesTheNoPathReason) {
  struct Case { int perDestination; const char *reason; } cases[] = {
      {0, "no path to the host in 45 s: a router or firewall blocks the direct connection"},
      {1, "no path to the host in 45 s: this router gives each destination its own port, so a direct connection "
          "is unlikely"},
  };
  for (const Case &c : cases) {
    char text[200];
    netSessionNoPathText(text, sizeof text, c.perDestination);
    EXPECT_STREQ(text, c.reason);
  }
  stunLocalAddrsSeam("");
  FakeStun *one = fakeStunStart(0), *two = fakeStunStart(0);
  ASSERT_TRUE(one && two);
  fakeStunReport(one, "203.0.113.9", 5000);
  fakeStunReport(two, "203.0.113.9", 5001);
  std::string dir = testMakeDir("net-endpoints-split");
  ASSERT_TRUE(testWriteText(dir + "/endpoints.txt", "stun_server_1 = \"127.0.0.1:" + std::to_string(fakeStunPort(one)) +
                                                        "\"\nstun_server_2 = \"127.0.0.1:" +
                                                        std::to_string(fakeStunPort(two)) + "\"\n"));
  ASSERT_EQ(1, endpointsLoad(dir.c_str()));
  stunResolveReset();
  Shared guest;
  static NetSession gs;
  char err[240] = "";
  std::string key(64, 'b');
  ASSERT_TRUE(netSessionJoin(&gs, &guest.n, key.c_str(), "127.0.0.1:9", "Isäntä", 7, "Vieras", err, sizeof err)) << err;
  EXPECT_TRUE(testWaitFor("the guest's signal", 5000,
                          [&] { return __atomic_load_n(&guest.n.signalReady, __ATOMIC_ACQUIRE) != 0; }));
  mutexLock(&guest.n.mutex);
  EXPECT_EQ(guest.n.perDestination, 1);
  EXPECT_EQ(std::string(guest.n.ownCandidates), "203.0.113.9:5000");
  mutexUnlock(&guest.n.mutex);
  netSessionStop(&gs);
  stunLocalAddrsSeam(nullptr);
  fakeStunStop(one);
  fakeStunStop(two);
  stunResolveReset();
}

}  // namespace
