// The demo hub's hosting user: tests/standins/net_host_demo registers its session with the hub,
// a guest joins it through the hub's join signal, and the guest's picture moves.
#include "../net/net_env.h"

#include <windows.h>

#include <string.h>

#include <string>

#include "app/http_winhttp.h"
#include "demo_hub.h"
#include "launcher/json.h"
#include "net/net_session.h"
#include "net/stun.h"
#include "runner/play_sound.h"
#include "testkit.h"
#include "wait.h"

namespace {

::testing::Environment *const kEnv = ::testing::AddGlobalTestEnvironment(new NetEnvironment);

// A speaker with no device behind it: open hands back a non-null pointer that these functions
// never dereference, and submit and done answer 1 to each call.
void *sinkOpen(void *) { return (void *)1; }
int sinkSubmit(void *, int, const void *, int) { return 1; }
int sinkDone(void *, int) { return 1; }
void sinkClose(void *) {}
const SpeakerBackend kSink = {sinkOpen, sinkSubmit, sinkDone, sinkClose, nullptr};

// The signed-in demo user's POST of a join signal (its token as the launcher sends it).
int postSignal(const std::string &base, const std::string &body) {
  // req keeps bare pointers into url, headers and body, so these must live until httpClose; here
  // they last until the function returns.
  HttpRequest req = {};
  req.method = HTTP_POST;
  std::string url = base + "/wp-json/kvt/v1/launcher/signal";
  req.url = url.c_str();
  static const char *const headers[] = {"Content-Type: application/json", "X-KVT-Token: demo-token-42"};
  req.headers = headers;
  req.headerCount = 2;
  req.body = body.data();
  req.bodySize = body.size();
  req.timeout = 5;
  HttpHandle *h = httpRequest(&req);
  // 0 is no HTTP status, so a request that could not be made fails the caller's comparison with
  // 200.
  if (!h) return 0;
  int status = 0;
  const char *reply;
  size_t length;
  while (!httpPoll(h, &status, &reply, &length)) Sleep(10);
  httpClose(h);
  return status;
}

TEST(NetDemoHost, AGuestJoinsTheHubsHostingUserAndSeesAMovingPicture) {
  DemoHub hub;
  ASSERT_TRUE(hub.start()) << "the demo hub is started by tests/support/with_hub.sh";
  stunLocalAddrsSeam("");
  speakerBackendSet(&kSink);
  // CreateProcessA takes a non-const command line, hence &command[0] below; the relative path
  // depends on the directory the test runs in.
  std::string command = "..\\tools\\net_host_demo.exe " + hub.base();
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  ASSERT_TRUE(CreateProcessA(NULL, &command[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi));
  std::string session;
  // A 200 alone does not end the wait: a body of 10 bytes or fewer counts as no session yet.
  ASSERT_TRUE(testWaitFor(
      "the hub's demo host session", 20000,
      [&] { return hub.request("GET", "/_control/demo_host", "", &session) == 200 && session.size() > 10; }, 20));
  // The patterns include the space after the colon, so they match only that spacing. They are 15
  // and 8 characters long, which gives the offsets below; atoi stops at the first non-digit after
  // the port.
  size_t k = session.find("\"public_key\": \"");
  size_t p = session.find("\"port\": ");
  ASSERT_NE(k, std::string::npos) << session;
  ASSERT_NE(p, std::string::npos) << session;
  std::string key = session.substr(k + 15, 64), address = "127.0.0.1:" + std::to_string(atoi(session.c_str() + p + 8));

  NetShared guest{};
  mutexInit(&guest.mutex);
  guest.mutexesMade = 1;
  static NetSession gs;
  char err[240] = "";
  ASSERT_TRUE(netSessionJoin(&gs, &guest, key.c_str(), address.c_str(), "Retro Rami", 901, "Demo Pelaaja", err,
                             sizeof err))
      << err;
  // joinTicket and ownCandidates are read for the signal only after signalReady is set.
  ASSERT_TRUE(testWaitFor(
      "the guest's signal", 5000, [&] { return guest.signalReady != 0; }, 20));
  // The user id is the 901 given to netSessionJoin, and ownCandidates goes in whole as one array
  // element.
  std::string body = std::string("{\"user_id\":901,\"ticket\":\"") + guest.joinTicket + "\",\"candidates\":[\"" +
                     guest.ownCandidates + "\"]}";
  ASSERT_EQ(postSignal(hub.base(), body), 200);
  ASSERT_TRUE(testWaitFor(
      "the guest in the session", 20000, [&] { return guest.state == NET_IN_SESSION; }, 20))
      << guest.state << " " << guest.error;
  // Two pictures some time apart differ: the square moves.
  std::string first((size_t)1024 * 768 * 4, '\0'), later = first;
  int w = 0, h = 0;
  uint64_t updates = 0;
  // Pictures of another width are passed over. updates is shared by both waits, so the second
  // starts from the value the first left.
  ASSERT_TRUE(testWaitFor(
      "the host's first 720-wide picture", 10000,
      [&] { return netSessionPicture(&gs, (unsigned char *)&first[0], &w, &h, &updates) && w == 720; }, 20));
  Sleep(500);
  ASSERT_TRUE(testWaitFor(
      "a later picture of the host", 5000,
      [&] { return netSessionPicture(&gs, (unsigned char *)&later[0], &w, &h, &updates); }, 20));
  // Only the 720 x 480 picture's 1,382,400 bytes are compared, not the rest of the 1024 x 768
  // buffers.
  EXPECT_NE(memcmp(first.data(), later.data(), (size_t)720 * 480 * 4), 0);
  // The guest stops while its host still runs. TerminateProcess only begins the host's end, so the
  // wait comes before the handles are closed.
  netSessionStop(&gs);
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 5000);
  CloseHandle(pi.hProcess);
  CloseHandle(pi.hThread);
  speakerBackendSet(nullptr);
  stunLocalAddrsSeam(nullptr);
}

}  // namespace
