// Start-up pieces: slow-frame accounting, chat start-up, the crash filter and the background
// step's own steps (hosted presence, slide show).
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include "launcher/chat_start.h"
#include "launcher_support.h"
#include "log_capture.h"
#include "launcher/plat.h"
#include "launcher/pump.h"

namespace {

// Drives slow-frame accounting, chat start, the crash filter and the pump's steps with state made
// up by the tests. The frame and slide tests pass the clock in as nanoseconds, so seconds of run
// time are checked without waiting. Launcher hooks are replaced by small functions that return or
// count in globals, which a test sets before each call. Chat start is different: it opens real UDP
// sockets and reports through a hook struct of its own.
const uint64_t kMs = 1000000ull, kS = 1000000000ull;

// A frame is slow from 61 ms on. The first one is reported at once and opens a window at 11 s;
// later ones are only counted until more than 5 s have passed. At 17 s the report covers the
// frames ending at 11, 14, 16 and 17 s, hence 4 with a worst of 90 ms. The next window opens at 17
// s, so the frame at 23 s reports itself alone.
TEST(SlowFrames, ReportsTheFirstThenAtMostEveryFiveSeconds) {
  struct Frame {
    uint64_t at;      // end time
    uint64_t length;  // ns
    const char *line; // logged by this frame, or null
  } frames[] = {
      {10 * kS, 60999999, nullptr},                                     // 60.9 ms is not slow
      {11 * kS, 61000000, "main: a frame took 61 ms"},                  // the first slow frame
      {14 * kS, 90 * kMs, nullptr},                                     // counted only
      {16 * kS, 70 * kMs, nullptr},                                     // exactly 5 s: no report
      {17 * kS, 65 * kMs, "main: 4 slow frames in 5 s, worst 90 ms"},  // the first one counts too
      {18 * kS, 10 * kMs, nullptr},
      {23 * kS, 62 * kMs, "main: 1 slow frames in 5 s, worst 62 ms"},
  };
  TestLogCapture log;
  SlowFrames s = {};
  // Marks how much of the log was already looked at, so each frame is judged only by the text it
  // added.
  size_t seen = log.text().size();
  for (const Frame &f : frames) {
    launcherFrameAccount(&s, f.length, f.at);
    std::string added = log.text().substr(seen);
    seen += added.size();
    if (f.line) EXPECT_NE(added.find(f.line), std::string::npos) << f.at / kS << ": " << added;
    else EXPECT_EQ(added, "") << f.at / kS;
  }
  // A report restarts the window at the reporting frame and sets the count back to zero.
  EXPECT_EQ(s.windowStartNs, 23 * kS);
  EXPECT_EQ(s.count, 0u);
}

struct ChatHookLog {
  // Stays -1 if the address hook is not called.
  int port = -1;
  int stun = 0;
};
void chatAddresses(char *out, int size, int port, void *user) {
  ((ChatHookLog *)user)->port = port;
  // Writes the port it was given into the candidate text, which lets the test see that the hook
  // received the port really bound and not the one first wanted.
  snprintf(out, (size_t)size, "127.0.0.1:%d", port);
}
void chatStun(void *user) { ((ChatHookLog *)user)->stun++; }

TEST(ChatStart, ATakenPortFallsBackToAFreeOneAndPublishesIt) {
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  SOCKET taker = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in at = {};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_ANY);
  at.sin_port = htons(CHAT_PORT);
  // The result is ignored on purpose: whether this bind works or fails, the port is in use when
  // chatInit tries it.
  bind(taker, (sockaddr *)&at, sizeof at);  // when this fails, someone else holds the port
  TestLogCapture log;
  ChatState chat;
  ChatHookLog hooks;
  ChatStartHooks h = {chatAddresses, chatStun, &hooks};
  ASSERT_EQ(chatInit(&chat, 0, &h), 1);
  EXPECT_EQ(chat.status, CHAT_FINE);
  // The fallback port differs from run to run, so the test compares the places it is published in
  // with each other: the state, the hook, the candidates and the log.
  EXPECT_NE(chat.port, CHAT_PORT);
  EXPECT_GT(chat.port, 0);
  EXPECT_EQ(hooks.port, chat.port);
  EXPECT_EQ(hooks.stun, 1);
  EXPECT_EQ(std::string(chat.candidates), "127.0.0.1:" + std::to_string(chat.port));
  // 32 key bytes as lower-case hex give 64 digits.
  ASSERT_EQ(strlen(chat.publicHex), 64u);
  EXPECT_EQ(strspn(chat.publicHex, "0123456789abcdef"), 64u);
  EXPECT_TRUE(log.contains("chat: listening on port " + std::to_string(chat.port)));
  // The socket is open, non-blocking and bound to that port.
  char buf[8];
  // With no datagram waiting, a blocking socket would hang the test here, and an unbound one would
  // fail with a different error than WSAEWOULDBLOCK.
  EXPECT_EQ(recv((SOCKET)chat.socket, buf, sizeof buf, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEWOULDBLOCK);
  // A second start on a port of our choosing gets a key pair of its own.
  ChatState other;
  // Asks for the port the first chat holds, so this start has to fall back as well. Null hooks are
  // accepted.
  ASSERT_EQ(chatInit(&other, chat.port, nullptr), 1);
  EXPECT_NE(other.port, chat.port);
  EXPECT_STRNE(other.publicHex, chat.publicHex);
  chatSocketClose(&other);
  chatSocketClose(&chat);
  // Closing also resets the handle and the status, so a closed chat is not mistaken for a
  // listening one.
  EXPECT_EQ(chat.socket, CHAT_SOCKET_CLOSED);
  EXPECT_EQ(chat.status, CHAT_NO_SOCKET);
  closesocket(taker);
}

// No real fault happens: the filter gets a made-up exception record and is called like a normal
// function. It must return 0, EXCEPTION_CONTINUE_SEARCH, so that Windows goes on with its own
// crash handling.
TEST(CrashFilter, LogsTheFaultWithItsImageOffsetAndLetsTheSystemGoOn) {
  struct Case {
    void *address;
    bool inImage;
  } cases[] = {{(void *)(uintptr_t)0x10, false}, {(void *)&platCrashFilter, true}};
  // Address 0x10 lies in no module, so the base is null and the offset is the address itself. The
  // filter's own address lies in the test program, so its offset counts from that module's base.
  for (const Case &c : cases) {
    TestLogCapture log;
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    record.ExceptionAddress = c.address;
    record.NumberParameters = 2;
    // For an access violation the second parameter holds the address that was touched, which the
    // log line must show apart from the address of the instruction.
    record.ExceptionInformation[1] = 0x1234;
    EXCEPTION_POINTERS info = {&record, nullptr};
    EXPECT_EQ(platCrashFilter(&info), 0);
    uintptr_t base = c.inImage ? (uintptr_t)GetModuleHandleA(nullptr) : 0;
    char want[300];
    snprintf(want, sizeof want,
             "src/plat:81 platCrashFilter  crash: exception c0000005 at %p in thread %lu, access address %p, "
             "image base %p, offset 0x%llx",
             c.address, (unsigned long)GetCurrentThreadId(), (void *)(uintptr_t)0x1234, (void *)base,
             (unsigned long long)((uintptr_t)c.address - base));
    EXPECT_TRUE(log.contains(want)) << log.text() << "\nwant: " << want;
    EXPECT_TRUE(log.contains("[ERROR]"));
  }
}

int gRunning;
int playRunning(Launcher *) { return gRunning; }

// The steps run on one launcher and build on each other, since a change is judged against what the
// step before left. Players are the guests plus the host, and a session without a maximum counts
// as 2. Hosting needs both a running game and a hosting state: the sixth step keeps the state but
// loses the game.
TEST(Pump, HostedPresenceFollowsTheSessionAndMarksChanges) {
  TestLauncher t;
  Launcher *l = t.l;
  l->hooks.playRunning = playRunning;
  struct Step {
    int running, state, guests, maxPlayers;
    const char *candidates;
    int hosting, players, maximum, changed;
  } steps[] = {
      {1, NET_IDLE, 0, 0, "", 0, 1, 2, 0},               // a game runs, the session is idle
      {1, NET_HOSTING, 0, 4, "1.2.3.4:5", 1, 1, 4, 1},   // starts hosting
      {1, NET_HOSTING, 0, 4, "1.2.3.4:5", 1, 1, 4, 0},   // nothing changed
      {1, NET_HOSTING_GUESTS, 1, 4, "1.2.3.4:5", 1, 2, 4, 1},
      {1, NET_HOSTING_GUESTS, 1, 4, "1.2.3.4:6", 1, 2, 4, 1},  // new candidates
      {0, NET_HOSTING_GUESTS, 1, 4, "1.2.3.4:6", 0, 2, 4, 1},  // the game ended
      {0, NET_JOINING, 0, 0, "9.9.9.9:1", 0, 1, 2, 0},         // not hosting: candidates not compared
  };
  l->net.publicKey[0] = 0xab;
  l->net.udpPort = 4100;
  l->net.hostedGameId = 101;
  for (const Step &s : steps) {
    gRunning = s.running;
    l->net.state = s.state;
    l->net.guests = s.guests;
    l->net.maxPlayers = s.maxPlayers;
    snprintf(l->net.ownCandidates, sizeof l->net.ownCandidates, "%s", s.candidates);
    // Cleared before each step, so a mark left by the previous one cannot pass for a new one.
    l->account.presenceChanged = 0;
    pumpHostPresence(l);
    EXPECT_EQ(l->account.hosting, s.hosting) << s.candidates << s.state;
    EXPECT_EQ(l->account.players, s.players);
    EXPECT_EQ(l->account.maxPlayers, s.maximum);
    EXPECT_EQ(l->account.presenceChanged, s.changed) << s.state << " " << s.candidates;
    // The candidates are copied in every step, even in the last one, where they differ but raise
    // no change mark.
    EXPECT_STREQ(l->account.sessionCandidates, s.candidates);
  }
  // Only the first key byte was set, so the hex text starts with ab followed by zeros.
  EXPECT_EQ(std::string(l->account.sessionKeyHex, 4), "ab00");
  EXPECT_EQ(strlen(l->account.sessionKeyHex), 64u);
  EXPECT_EQ(l->account.sessionPort, 4100);
  EXPECT_EQ(l->account.hostedGameId, 101);
}

LauncherBusy gParts;
void partsStandIn(Launcher *, LauncherBusy *busy) { *busy = gParts; }
int gOfferOpens;
// Counts only openings in offer mode; a call with another mode would leave the count at 0.
void offerOpen(Launcher *, int mode) { gOfferOpens += mode == UPDATE_MODE_OFFER; }

// An open game window is enough to hold the offer back, with or without a running game and also
// after a failed join. A running install does not hold it back.
TEST(Pump, TheUpdateOfferWaitsWhileAGameRunsOrTheGameWindowIsOpen) {
  struct Case { const char *what; int game, gameWindow, installs, net; bool opens; };
  const Case cases[] = {
      {"nothing runs", 0, 0, 0, NET_IDLE, true},
      {"a game runs", 1, 1, 0, NET_IDLE, false},
      {"a guest window while joining", 0, 1, 0, NET_JOINING, false},
      {"a guest window after a failed join", 0, 1, 0, NET_FAILED, false},
      {"an install runs", 0, 0, 1, NET_IDLE, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TestLauncher t;
    Launcher *l = t.l;
    gParts = LauncherBusy{c.game, c.game ? 104 : 0, c.gameWindow, c.installs, 0};
    l->hooks.busyParts = partsStandIn;
    l->hooks.updateOpen = offerOpen;
    l->net.state = c.net;
    // The offer is pending in every case, so only the busy parts decide whether one pump opens it.
    l->update.state = UPDATE_OFFERED;
    gOfferOpens = 0;
    launcherPump(l, nullptr);
    EXPECT_EQ(gOfferOpens, c.opens ? 1 : 0);
  }
}

TEST(Pump, SlideShowAdvancesOnItsIntervalUnlessPausedOrAway) {
  TestLauncher t;
  Launcher *l = t.l;
  l->prefs.values.slideSeconds = 8;
  LauncherPageFields *p = &l->page;
  p->slideCount = 3;
  // A next time of 0 means none was set, so this call only starts the 8 s wait: 100 + 8 = 108.
  pumpSlides(l, nullptr, 100 * kS);
  EXPECT_EQ(p->slideNextNs, 108 * kS);  // no time set yet
  pumpSlides(l, nullptr, 107 * kS);
  EXPECT_EQ(p->slideIndex, 0);
  pumpSlides(l, nullptr, 108 * kS);
  EXPECT_EQ(p->slideIndex, 1);
  EXPECT_EQ(p->slideNextNs, 116 * kS);
  // The slide was due at 116 s and the call comes 84 s late. It sets 200 + 8 = 208 and leaves the
  // slide alone.
  pumpSlides(l, nullptr, 200 * kS);  // long away: restart the wait, no jump
  EXPECT_EQ(p->slideIndex, 1);
  EXPECT_EQ(p->slideNextNs, 208 * kS);
  // Slide 1 goes to 2 at 208 s, and at 216 s the third of three slides goes back to 0.
  pumpSlides(l, nullptr, 208 * kS);
  pumpSlides(l, nullptr, 216 * kS);
  EXPECT_EQ(p->slideIndex, 0);  // wraps
  p->slidePausedByPointer = 1;
  // While paused the due time still moves on, from 224 to 232 s, so the slide does not jump the
  // moment the pointer leaves.
  pumpSlides(l, nullptr, 224 * kS);
  EXPECT_EQ(p->slideIndex, 0);
  EXPECT_EQ(p->slideNextNs, 232 * kS);
  p->slidePausedByPointer = 0;
  p->currentPage = 1;  // not on the home page: nothing moves
  pumpSlides(l, nullptr, 232 * kS);
  EXPECT_EQ(p->slideIndex, 0);
  p->currentPage = 0;
  l->catalog.loadState = CATALOG_NONE;
  // The slide is due and the home page is showing, but without a loaded catalogue it still stays.
  pumpSlides(l, nullptr, 232 * kS);
  EXPECT_EQ(p->slideIndex, 0);
}

}  // namespace
