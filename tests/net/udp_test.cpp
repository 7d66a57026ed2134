#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launcher/udp.h"

namespace {

// The thread's messages delivered, as the main loop's pump does, once one waits (the socket's
// notice, posted when the datagrams arrive: late on a busy machine).
void pumpMessages() {
  MsgWaitForMultipleObjectsEx(0, nullptr, 10000, QS_POSTMESSAGE, MWMO_INPUTAVAILABLE);
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
}

struct Loopback {
  uintptr_t in = udpOpen(0), out = udpOpen(0);
  NetAddress4 to = {};
  Loopback() { EXPECT_TRUE(udpAddress(&to, "127.0.0.1", udpLocalPort(in))); }
  ~Loopback() {
    udpClose(in);
    udpClose(out);
  }
  void send(const std::string &text) { EXPECT_TRUE(udpSend(out, &to, text.data(), (int)text.size())); }
  // Everything the socket gives now, until it reports nothing.
  std::vector<std::string> drain() {
    std::vector<std::string> got;
    char d[64];
    for (int i = 0; i < 20; i++) {
      int n = udpReceive(in, d, sizeof d, nullptr);
      if (n < 0) break;
      got.emplace_back(d, (size_t)n);
    }
    return got;
  }
};

}  // namespace

TEST(UdpWatch, AWatchedSocketIsReadAfterItsNoticeAndUntilItIsEmpty) {
  Loopback l;
  ASSERT_NE(l.in, UDP_CLOSED);
  l.send("early");  // before the watch: read at once
  Sleep(30);
  ASSERT_EQ(udpWatch(l.in), 1);
  EXPECT_EQ(l.drain(), std::vector<std::string>({"early"}));
  struct Step {
    std::vector<std::string> sent;
  } steps[] = {{{"one"}}, {{"a", "", "bc", "d"}}, {{"after an empty one"}}};
  for (const Step &s : steps) {
    for (const std::string &t : s.sent) l.send(t);
    Sleep(30);
    // Arrived but no notice delivered yet: nothing is asked of the socket.
    EXPECT_TRUE(l.drain().empty()) << s.sent[0];
    pumpMessages();
    EXPECT_EQ(l.drain(), s.sent) << s.sent[0];
  }
  // A read cut short keeps the socket ready: the rest comes without a further notice.
  for (const char *t : {"x", "y", "z"}) l.send(t);
  pumpMessages();
  char d[8];
  ASSERT_EQ(udpReceive(l.in, d, sizeof d, nullptr), 1);
  EXPECT_EQ(l.drain(), std::vector<std::string>({"y", "z"}));
}

TEST(UdpWatch, UnwatchedSocketsAreReadAsBeforeAndClosingFreesTheWatch) {
  Loopback plain;
  plain.send("plain");
  Sleep(30);
  EXPECT_EQ(plain.drain(), std::vector<std::string>({"plain"}));
  // More sockets than watch slots, each closed in turn: a closed socket's slot is taken again.
  for (int round = 0; round < UDP_WATCH_MAX + 2; round++) {
    Loopback l;
    ASSERT_EQ(udpWatch(l.in), 1) << round;
    EXPECT_EQ(udpWatch(l.in), 1) << round;  // already watched
    l.send("r");
    pumpMessages();
    EXPECT_EQ(l.drain(), std::vector<std::string>({"r"})) << round;
  }
  EXPECT_EQ(udpWatch(UDP_CLOSED), 0);
}
