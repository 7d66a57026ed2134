#include <winsock2.h>
#include <windows.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_stun.h"
#include "hostile_peer.h"
#include "launcher/account.h"
#include "launcher/endpoints.h"
#include "launcher/sync.h"
#include "launcher/udp.h"
#include "log_capture.h"
#include "net/chat.h"
#include "net/stun.h"
#include "net_env.h"
#include "testkit.h"

namespace {

const uint64_t kSec = 1000000000ull;

// STUN on a loopback fake, no LAN addresses: nothing leaves 127.0.0.1.
class ChatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stun_ = fakeStunStart(0);
    ASSERT_TRUE(stun_);
    std::string dir = testMakeDir("chat-endpoints"), at = "127.0.0.1:" + std::to_string(fakeStunPort(stun_));
    ASSERT_TRUE(testWriteText(dir + "/endpoints.txt", "stun_server_1 = \"" + at + "\"\nstun_server_2 = \"" + at + "\"\n"));
    ASSERT_EQ(1, endpointsLoad(dir.c_str()));
    stunResolveReset();
    stunLocalAddrsSeam("");
  }
  void TearDown() override {
    fakeStunStop(stun_);
    stunResolveReset();
    stunLocalAddrsSeam(nullptr);
  }
  FakeStun *stun_ = nullptr;
};

// One launcher's chat: its state, a signed-in account and the presence list it sees.
struct Side {
  ChatState chat;
  Account account = {};
  std::vector<PresenceUser> users;
  uint64_t now = 1000 * kSec;
  explicit Side(int userId) {
    // A free port of its own: the chat's usual port stays free for other tests on the machine.
    uintptr_t probe = udpOpen(0);
    int port = udpLocalPort(probe);
    udpClose(probe);
    EXPECT_EQ(1, chatInit(&chat, port, nullptr));
    account.signedIn = 1;
    account.userId = userId;
    strcpy(account.chatKeyHex, chat.publicHex);
    users.reserve(600);
  }
  ~Side() {
    chatFree(&chat);
    chatSocketClose(&chat);
  }
  void contact(int userId, const std::string &keyHex, int port, const char *name = "Peer") {
    for (PresenceUser &u : users)
      if (u.userId == userId) {
        strcpy(u.chatKey, keyHex.c_str());
        return;
      }
    PresenceUser u = {};
    u.userId = userId;
    u.chatPort = port;
    strcpy(u.name, name);
    strcpy(u.chatKey, keyHex.c_str());
    snprintf(u.chatCandidates, sizeof u.chatCandidates, "127.0.0.1:%d", port);
    users.push_back(u);
    account.users = users.data();
    account.userCount = (int)users.size();
  }
  int pump(uint64_t advance = 0) {
    now += advance;
    return chatPump(&chat, &account, now);
  }
  // Pumps until nothing more arrives for a few passes.
  void settle() {
    for (int i = 0; i < 20; i++) {
      Sleep(3);
      pump();
    }
  }
  ChatEngine *engine() { return chatEngine(&chat); }
  ChatPeer *peer(int userId) { return chatPeerFind(&chat, userId); }
};

struct Pair {
  Side side{10};
  HostilePeer peer{20};
  Pair() {
    side.contact(20, peer.keyHex(), peer.port());
    peer.target(10, side.chat.publicHex, side.chat.port);
    side.pump();
  }
  int lines() {
    ChatPeer *p = side.peer(20);
    return p ? p->lineCount : 0;
  }
  int acksReceived() {
    int n = 0;
    for (const HostileDatagram &d : peer.received()) n += d.kind == CHAT_ACK && d.opened;
    return n;
  }
};

TEST_F(ChatTest, TwoSidesExchangeSealedLines) {
  Side a(10), b(20);
  a.contact(20, b.chat.publicHex, b.chat.port, "Bea");
  b.contact(10, a.chat.publicHex, a.chat.port, "Aki");
  a.pump();
  b.pump();
  ASSERT_TRUE(chatPeerGet(&a.chat, 20, nullptr, nullptr));
  ASSERT_EQ(1, chatSend(&a.chat, 20, "hei Bea", a.now));
  for (int i = 0; i < 20; i++) {
    Sleep(3);
    b.pump();
    a.pump();
  }
  ChatPeer *atB = b.peer(10), *atA = a.peer(20);
  ASSERT_TRUE(atB && atA);
  ASSERT_EQ(1, atB->lineCount);
  EXPECT_STREQ("hei Bea", atB->lines[0].text);
  EXPECT_STREQ("Aki", atB->name);
  EXPECT_EQ(1, atB->unread);
  EXPECT_EQ(CHAT_LINE_DELIVERED, atA->lines[0].state);
  EXPECT_EQ(0, atA->pendingCount);
  // The answer goes back to the learned direct address.
  ASSERT_EQ(1, chatSend(&b.chat, 10, "moi Aki", b.now));
  for (int i = 0; i < 20; i++) {
    Sleep(3);
    a.pump();
    b.pump();
  }
  ASSERT_EQ(2, atA->lineCount);
  EXPECT_STREQ("moi Aki", atA->lines[1].text);
  EXPECT_EQ(CHAT_LINE_DELIVERED, atB->lines[1].state);
  EXPECT_EQ(0u, a.engine()->drops);
  EXPECT_EQ(0u, b.engine()->drops);
  // One X25519 per pair, not one per datagram.
  EXPECT_EQ(1u, a.engine()->pairKeysMade);
  EXPECT_EQ(1u, b.engine()->pairKeysMade);
}

// Forged, uninvited and replayed datagrams change nothing: no line, no peer, no address move,
// no rate count; each is counted as a drop.
TEST_F(ChatTest, HostileDatagramsChangeNothing) {
  Pair t;
  std::vector<uint8_t> good = t.peer.message(1, "eka");
  t.side.settle();
  ASSERT_EQ(1, t.lines());
  ChatPeer *p = t.side.peer(20);
  NetAddress4 direct = p->direct;
  int rate = p->rateCount;
  uint64_t drops = t.side.engine()->drops;
  t.peer.receive(20);
  t.peer.clear();
  std::vector<uint8_t> garbage(100, 0x41), badVersion = good, otherReceiver = good, zeroSender = good;
  badVersion[4] = 3;
  otherReceiver[12] = 11;
  memset(&zeroSender[8], 0, 4);
  std::vector<uint8_t> text = {'v', 'i', 'e', 'r', 'a', 's'};
  struct Case { const char *name; std::vector<uint8_t> bytes; bool newPort; };
  const Case cases[] = {
      {"forged tag", t.peer.make(CHAT_MESSAGE, 2, text, true), false},
      {"uninvited key", t.peer.make(CHAT_MESSAGE, 3, text, false, true), false},
      {"replay from the same port", good, false},
      {"replay from a new port", good, true},
      {"forged tag from a new port", t.peer.make(CHAT_MESSAGE, 4, text, true), true},
      {"garbage", garbage, false},
      {"version 3", badVersion, false},
      {"another receiver", otherReceiver, false},
      {"sender 0", zeroSender, false},
      {"forged acknowledgement", t.peer.make(CHAT_ACK, 1, HostilePeer::ackBody(1), true), true},
      {"acknowledgement of nothing sent", t.peer.make(CHAT_ACK, 2, HostilePeer::ackBody(1)), true},
  };
  for (const Case &c : cases) t.peer.send(c.bytes, c.newPort);
  t.side.settle();
  EXPECT_EQ(1, t.lines());
  EXPECT_EQ(1, t.side.engine()->peerCount);
  EXPECT_TRUE(udpSame(&direct, &p->direct));
  EXPECT_EQ(rate, p->rateCount);
  EXPECT_EQ(drops + sizeof cases / sizeof cases[0], t.side.engine()->drops);
  // Only the two replays were answered (acknowledged again); nothing else got a reply.
  t.peer.receive(30);
  int acks = 0;
  for (const HostileDatagram &d : t.peer.received()) {
    EXPECT_TRUE(d.opened);
    if (d.kind == CHAT_ACK) {
      acks++;
      EXPECT_EQ(1u, d.acked);
    }
  }
  EXPECT_EQ(2, acks);
}

// A flood is taken 32 datagrams a pass, so one pass never stalls on it.
TEST_F(ChatTest, FloodIsTakenInSlicesOf32) {
  Pair t;
  std::vector<uint8_t> text = {'x'};
  for (int i = 1; i <= 100; i++) t.peer.send(t.peer.make(CHAT_MESSAGE, (uint64_t)i, text, true));
  Sleep(50);
  uint64_t before = t.side.engine()->drops;
  t.side.pump();
  EXPECT_EQ(before + CHAT_RECEIVE_PER_PUMP, t.side.engine()->drops);
  t.side.settle();
  EXPECT_EQ(before + 100, t.side.engine()->drops);
  EXPECT_EQ(0, t.lines());
}

// Twenty forgeries do not use up the rate window: a real message right after them arrives.
TEST_F(ChatTest, ForgeriesDoNotSpendTheRateWindow) {
  Pair t;
  for (int i = 1; i <= 25; i++) t.peer.message((uint64_t)i, "väärä", true);
  t.side.settle();
  t.peer.message(1, "oikea");
  t.side.settle();
  ASSERT_EQ(1, t.lines());
  EXPECT_STREQ("oikea", t.side.peer(20)->lines[0].text);
}

// The 21st message in 10 s is dropped unacknowledged; its retry after the window is taken (the
// replay bit was not set for a message that was not kept).
TEST_F(ChatTest, RateLimitedMessageIsTakenOnRetry) {
  Pair t;
  for (int i = 1; i <= 21; i++) {
    t.peer.message((uint64_t)i, "viesti " + std::to_string(i));
    t.side.settle();
  }
  EXPECT_EQ(20, t.lines());
  t.peer.receive(30);
  EXPECT_EQ(20, t.acksReceived());
  t.peer.clear();
  t.side.pump(10 * kSec);
  t.peer.message(21, "viesti 21");
  t.side.settle();
  ASSERT_EQ(21, t.lines());
  EXPECT_STREQ("viesti 21", t.side.peer(20)->lines[20].text);
  t.peer.receive(30);
  EXPECT_EQ(1, t.acksReceived());
}

TEST_F(ChatTest, ReplayWindow) {
  Pair t;
  t.peer.message(1, "a");
  t.peer.message(1, "a");  // a duplicate: one line, two acknowledgements
  t.side.settle();
  EXPECT_EQ(1, t.lines());
  t.peer.receive(30);
  EXPECT_EQ(2, t.acksReceived());
  t.side.pump(10 * kSec);
  t.peer.message(70, "b");
  t.side.settle();
  t.peer.message(6, "64 below");   // 70 - 64: too old, acknowledged and dropped
  t.peer.message(7, "63 below");   // accepted once
  t.peer.message(7, "63 below");
  t.side.settle();
  ASSERT_EQ(3, t.lines());
  EXPECT_STREQ("63 below", t.side.peer(20)->lines[2].text);
}

// A restarted peer (new key in the presence) starts its sequences over; its messages arrive.
TEST_F(ChatTest, PeerKeyChangeResetsTheReplayWindow) {
  Pair t;
  for (int i = 1; i <= 3; i++) t.peer.message((uint64_t)i, "ennen");
  t.side.settle();
  ASSERT_EQ(3, t.lines());
  t.peer.newKeys();
  t.side.contact(20, t.peer.keyHex(), t.peer.port());
  t.side.pump();
  t.peer.clear();
  t.peer.message(1, "uusi alku");
  t.side.settle();
  ASSERT_EQ(4, t.lines());
  EXPECT_STREQ("uusi alku", t.side.peer(20)->lines[3].text);
  t.peer.receive(30);
  EXPECT_EQ(1, t.acksReceived());
}

// An acknowledgement delivers only its own sequence; a lost earlier one stays pending.
TEST_F(ChatTest, AcknowledgementsMatchExactly) {
  Pair t;
  ASSERT_TRUE(chatPeerGet(&t.side.chat, 20, nullptr, nullptr));
  for (int i = 0; i < 3; i++) ASSERT_EQ(1, chatSend(&t.side.chat, 20, "rivi", t.side.now));
  t.peer.ack(1, 3);
  t.side.settle();
  ChatPeer *p = t.side.peer(20);
  EXPECT_EQ(CHAT_LINE_SENDING, p->lines[0].state);
  EXPECT_EQ(CHAT_LINE_SENDING, p->lines[1].state);
  EXPECT_EQ(CHAT_LINE_DELIVERED, p->lines[2].state);
  ASSERT_EQ(2, p->pendingCount);
  EXPECT_EQ(1u, p->pending[0].sequence);
  // A replayed acknowledgement from a new port moves nothing; a fresh one for #1 delivers it.
  NetAddress4 direct = p->direct;
  std::vector<uint8_t> replay = t.peer.ack(2, 2, false, false);
  t.side.settle();
  EXPECT_EQ(CHAT_LINE_DELIVERED, p->lines[1].state);
  t.peer.send(replay, true);
  t.side.settle();
  EXPECT_TRUE(udpSame(&direct, &p->direct));
  t.peer.ack(3, 1, false, true);
  t.side.settle();
  EXPECT_EQ(CHAT_LINE_DELIVERED, p->lines[0].state);
  EXPECT_EQ(0, p->pendingCount);
  EXPECT_FALSE(udpSame(&direct, &p->direct));
}

// A dropped datagram stays undelivered until its own acknowledgement; a silent peer fails it.
TEST_F(ChatTest, RetriesAndGivingUp) {
  Pair t;
  ASSERT_TRUE(chatPeerGet(&t.side.chat, 20, nullptr, nullptr));
  ASSERT_EQ(1, chatSend(&t.side.chat, 20, "kuuletko", t.side.now));
  // Resends at +0.5, 1.0, 1.5, 2.0, 2.5, then every 2 s; the give-up at +16.5 s.
  for (int i = 0; i < 33; i++) t.side.pump(kSec / 2);
  t.peer.receive(50);
  int sent = 0;
  for (const HostileDatagram &d : t.peer.received()) {
    sent += d.kind == CHAT_MESSAGE;
    EXPECT_EQ("kuuletko", d.text);
  }
  EXPECT_EQ(12, sent);
  ChatPeer *p = t.side.peer(20);
  EXPECT_EQ(CHAT_LINE_FAILED, p->lines[0].state);
  EXPECT_EQ(CHAT_UNREACHABLE, p->status);
  EXPECT_EQ(0, t.peer.nonceRepeats());  // resends are the same bytes
  // After one acknowledged message a failure reads "not delivered".
  ASSERT_EQ(1, chatSend(&t.side.chat, 20, "toinen", t.side.now));
  t.peer.ack(1, 2);
  t.side.settle();
  ASSERT_EQ(1, chatSend(&t.side.chat, 20, "kolmas", t.side.now));
  for (int i = 0; i < 40; i++) t.side.pump(kSec / 2);
  EXPECT_EQ(CHAT_LINE_DELIVERED, p->lines[1].state);
  EXPECT_EQ(CHAT_LINE_FAILED, p->lines[2].state);
  EXPECT_EQ(CHAT_NOT_DELIVERED, p->status);
}

TEST_F(ChatTest, QueueAndLogLimits) {
  Pair t;
  ChatPeer *p = chatPeerGet(&t.side.chat, 20, nullptr, nullptr);
  ASSERT_TRUE(p);
  for (int i = 0; i < 16; i++) ASSERT_EQ(1, chatSend(&t.side.chat, 20, "jono", t.side.now));
  EXPECT_EQ(0, chatSend(&t.side.chat, 20, "seitsemästoista", t.side.now));
  EXPECT_EQ(CHAT_LINE_FAILED, p->lines[16].state);
  EXPECT_EQ(CHAT_TOO_MANY, p->status);
  EXPECT_EQ(16, p->pendingCount);
  EXPECT_EQ(0, chatSend(&t.side.chat, 20, "", t.side.now));
  EXPECT_EQ(0, chatSend(&t.side.chat, 99, "nobody", t.side.now));
  for (int i = 0; p->lineCount < 400; i++) chatLineAdd(p, 0, "täyte", 0, CHAT_LINE_RECEIVED, 0);
  ASSERT_TRUE(chatLineAdd(p, 0, "401", 0, CHAT_LINE_RECEIVED, 0));
  EXPECT_EQ(400, p->lineCount);
  EXPECT_STREQ("jono", p->lines[0].text);  // the first of 17 went
  EXPECT_STREQ("401", p->lines[399].text);
  // A text is cut to 500 bytes, never inside a character.
  std::string longText = "x";
  for (int i = 0; i < 250; i++) longText += "ä";
  ChatLine *line = chatLineAdd(p, 1, longText.c_str(), 1, CHAT_LINE_SENDING, 0);
  ASSERT_TRUE(line);
  EXPECT_EQ(499u, strlen(line->text));
}

TEST_F(ChatTest, ContactsNeedA64DigitKey) {
  Pair t;
  std::string key = t.peer.keyHex();
  t.side.users[0].chatKey[63] = 0;  // 63 digits
  t.side.pump();
  t.peer.message(1, "ei kontakti");
  t.side.settle();
  EXPECT_EQ(0, t.side.engine()->contactCount);
  EXPECT_EQ(0, t.side.engine()->peerCount);
  for (char &c : key) c = (char)toupper((unsigned char)c);
  strcpy(t.side.users[0].chatKey, key.c_str());
  t.peer.message(2, "iso kirjain");
  t.side.settle();
  EXPECT_EQ(1, t.lines());
}

// Forgeries naming 64 contacts make no peer; the table stays free for real conversations.
TEST_F(ChatTest, ForgeriesMakeNoPeers) {
  Pair t;
  std::vector<std::unique_ptr<HostilePeer>> others;
  for (int i = 0; i < 64; i++) {
    others.emplace_back(new HostilePeer(100 + i));
    t.side.contact(100 + i, others.back()->keyHex(), others.back()->port());
    others.back()->target(10, t.side.chat.publicHex, t.side.chat.port);
  }
  t.side.pump();
  for (auto &o : others) o->message(1, "väärä", true);
  for (int i = 0; i < 10; i++) t.side.settle();
  EXPECT_EQ(0, t.side.engine()->peerCount);
  EXPECT_EQ(64u, t.side.engine()->drops);
  t.peer.message(1, "oikea");
  t.side.settle();
  EXPECT_EQ(1, t.lines());
}

// Sign-out and sign-in: a fresh key pair is published, and the sink sees no (key, nonce) twice.
TEST_F(ChatTest, SignOutAndInRepeatsNoNonce) {
  Pair t;
  std::string firstKey = t.side.chat.publicHex;
  ASSERT_TRUE(chatPeerGet(&t.side.chat, 20, nullptr, nullptr));
  ASSERT_EQ(1, chatSend(&t.side.chat, 20, "ennen", t.side.now));
  t.peer.receive(30);
  t.side.account.signedIn = 0;
  t.side.pump();
  EXPECT_EQ(0, t.side.engine()->peerCount);
  EXPECT_NE(firstKey, std::string(t.side.chat.publicHex));
  EXPECT_STREQ(t.side.chat.publicHex, t.side.account.chatKeyHex);
  EXPECT_EQ(1, t.side.account.presenceChanged);
  t.side.account.signedIn = 1;
  t.side.pump();
  ASSERT_TRUE(chatPeerGet(&t.side.chat, 20, nullptr, nullptr));
  ASSERT_EQ(1, chatSend(&t.side.chat, 20, "jälkeen", t.side.now));
  t.peer.receive(30);
  int messages = 0;
  for (const HostileDatagram &d : t.peer.received()) {
    messages += d.kind == CHAT_MESSAGE;
    EXPECT_TRUE(d.opened);
    EXPECT_EQ(1u, d.sequence);
  }
  EXPECT_EQ(2, messages);
  EXPECT_EQ(0, t.peer.nonceRepeats());
  // Another user: the same reset.
  t.side.account.userId = 11;
  t.side.pump();
  EXPECT_EQ(0, t.side.engine()->peerCount);
}

// The overlay gets each peer's newest received line once, taken after the pump that found it; a
// restarted peer's lines again.
TEST_F(ChatTest, OverlayFeed) {
  Pair t;
  std::vector<std::string> toasts;
  auto take = [&] {
    const char *name, *text;
    while (chatOverlayNext(&t.side.chat, &name, &text)) toasts.push_back(std::string(name) + ": " + text);
  };
  auto settle = [&] {
    for (int i = 0; i < 20; i++) {
      Sleep(3);
      t.side.pump();
      take();
    }
  };
  for (int i = 1; i <= 3; i++) {
    t.peer.message((uint64_t)i, "rivi " + std::to_string(i));
    settle();
  }
  t.peer.message(3, "rivi 3");  // a duplicate: no new line
  settle();
  EXPECT_EQ((std::vector<std::string>{"Peer: rivi 1", "Peer: rivi 2", "Peer: rivi 3"}), toasts);
  t.peer.newKeys();
  t.side.contact(20, t.peer.keyHex(), t.peer.port());
  t.side.pump();
  take();
  t.peer.message(1, "uusi");
  settle();
  ASSERT_EQ(4u, toasts.size());
  EXPECT_EQ("Peer: uusi", toasts.back());
}

// STUN through the chat socket: the answer is published in the chat's candidates and copied to
// the account's presence.
TEST_F(ChatTest, PublicAddressIsPublished) {
  TestLogCapture log;
  fakeStunReport(stun_, "203.0.113.7", 4100);
  Pair t;
  for (int i = 0; i < 100 && !strstr(t.side.account.chatCandidates, "203.0.113.7"); i++) {
    Sleep(5);
    t.side.pump();
  }
  char expect[64];
  snprintf(expect, sizeof expect, "203.0.113.7:4100,127.0.0.1:%d", t.side.chat.port);
  EXPECT_STREQ(expect, t.side.account.chatCandidates);
  EXPECT_TRUE(log.contains("chat: public address 203.0.113.7:4100 is published"));
  EXPECT_EQ(0u, t.side.engine()->drops);
}

}  // namespace
