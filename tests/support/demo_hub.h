// The demo hub that tests/support/with_hub.sh runs beside a test program (kvt_test ... HUB):
// its address from KVT_TEST_HUB and its control routes (scripts, request log).
#pragma once
#include <stdlib.h>
#include <string.h>

#include <string>

#include "launcher/endpoints.h"
#include "testkit.h"

// One exchange with a hub on a loopback port (HTTP_GET or HTTP_POST, a JSON body); the status, 0
// without a reply in the time; the reply text into `reply` when given.
int demoHubCall(int port, int method, const std::string &path, const std::string &body, std::string *reply,
                int timeoutSeconds);

class DemoHub {
 public:
  // Takes the hub's address and clears its scripts and log; false without a hub.
  bool start();

  int port() const { return port_; }
  std::string base() const;  // "http://127.0.0.1:PORT"
  // One request to the hub; the status (0 when it failed) and the body.
  int request(const char *method, const std::string &path, const std::string &body, std::string *reply);
  // GET /_control/log as JSON text; POST /_control/clear; a scripted reply (JSON object text).
  std::string log();
  bool clear();
  bool script(const std::string &json);
  // Requests in the log whose path begins with the prefix.
  int countRequests(const std::string &log, const std::string &pathPrefix);

 private:
  int port_ = 0;
};

// Points the launcher's endpoints at a hub address ("http://127.0.0.1:PORT"): its site, then the
// given setting lines; header-only, for the test families that link the launcher core.
inline bool demoHubEndpointsAt(const std::string &base, const std::string &lines = "") {
  std::string dir = testMakeDir("endpoints");
  return testWriteText(dir + "/endpoints.txt", "hub_site = \"" + base + "/\"\n" + lines) &&
         endpointsLoad(dir.c_str()) == 1;
}
// The setting lines of the hub's game-file server and its mirror.
inline std::string demoHubFileServers(const std::string &base) {
  return "file_server = \"" + base + "/files/KVT/\"\nfile_mirror = \"" + base + "/mirror/KVT/\"\n";
}
// The address of the hub that with_hub.sh started ("http://127.0.0.1:PORT", from KVT_TEST_HUB)
// into `address`, and the launcher's endpoints pointed at its site and file servers; false
// without a hub or when the endpoints did not load.
inline bool demoHubFileEndpoints(std::string *address) {
  const char *hub = getenv("KVT_TEST_HUB");
  *address = hub ? hub : "";
  return !address->empty() && demoHubEndpointsAt(*address, demoHubFileServers(*address));
}
// The port of a hub address "http://127.0.0.1:PORT"; 0 for another form.
inline int demoHubPort(const std::string &address) {
  const char *prefix = "http://127.0.0.1:";
  return address.compare(0, strlen(prefix), prefix) == 0 ? atoi(address.c_str() + strlen(prefix)) : 0;
}
// Points the launcher's endpoints at the hub (site and host, then any extra setting lines).
inline bool demoHubEndpoints(const DemoHub &hub, const std::string &extra = "") {
  return demoHubEndpointsAt(hub.base(), "hub_host = \"127.0.0.1\"\n" + extra);
}
