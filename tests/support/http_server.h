// In-process HTTP test server on 127.0.0.1 (Winsock): each connection reads one request,
// records it and answers from a handler with a scripted status, headers, body, delays and drops.
#pragma once
#include <stdint.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

struct TestHttpRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::map<std::string, std::string> headers;  // names lower-cased
  std::string body;
  bool has(const std::string &name) const { return headers.count(name) != 0; }
  std::string header(const std::string &name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

struct TestHttpReply {
  int status = 200;
  std::string reason;                // empty: a standard phrase
  std::vector<std::string> headers;  // extra "Name: value" lines
  std::string body;
  bool contentLength = true;         // send Content-Length
  int64_t announcedLength = -1;      // Content-Length to announce; -1 the body's size
  int delayMs = 0;                   // before the status line
  int chunkBytes = 0;                // send the body in pieces of this size ...
  int chunkDelayMs = 0;              // ... with this pause before each piece
  int64_t dropAfter = -1;            // close the connection after this many bytes of the reply
  bool stall = false;                // never answer; the connection stays open until stop
};

// A reply with this status and body, everything else as the defaults.
TestHttpReply testReply(int status, const std::string &body);
// A 200 reply in chunked transfer coding, one chunk per `piece` bytes (0: one chunk). With cut > 0 the
// last `cut` bytes of the body are never sent: the connection drops inside the chunk that announced them.
TestHttpReply testChunkedReply(const std::string &body, size_t piece = 0, size_t cut = 0);

class TestHttpServer {
 public:
  using Handler = std::function<TestHttpReply(const TestHttpRequest &)>;
  TestHttpServer();
  ~TestHttpServer();
  // Listens on an ephemeral loopback port; false when Winsock refuses.
  bool start(Handler handler);
  void stop();
  int port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by path (which should begin with '/', or be empty).
  std::string url(const std::string &path) const;
  std::vector<TestHttpRequest> requests();
  int connections();
  void setHandler(Handler handler);

 private:
  void acceptLoop();
  void serve(uintptr_t socket);
  bool sleepOrStop(int ms);
  Handler handler_;
  std::mutex lock_;
  std::vector<TestHttpRequest> requests_;
  std::vector<uintptr_t> open_;
  std::vector<void *> threads_;
  uintptr_t listen_ = ~(uintptr_t)0;
  void *stopEvent_ = nullptr;
  void *acceptThread_ = nullptr;
  int port_ = 0;
  int connections_ = 0;
  friend unsigned long __stdcall testHttpAcceptThread(void *);
  friend unsigned long __stdcall testHttpServeThread(void *);
};
