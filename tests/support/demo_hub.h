// The demo hub (tests/hub/hub.py) as a child process of one test: a free loopback port, the
// control routes (scripts, request log) and a stop at the end. Wine runs the host's python3.
#pragma once
#include <string>

class DemoHub {
 public:
  // Starts the hub and waits (up to 20 s) until it answers; false when it did not start.
  bool start();
  void stop();
  ~DemoHub() { stop(); }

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
  std::string stopFile_;
};
