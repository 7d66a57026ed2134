/*
 * Runs a small HTTP server on its own threads so that tests can script what a client sees, down to
 * stalls and broken connections. start() opens the listener and an accept thread; acceptLoop()
 * gives each connection a thread in serve(), which reads one request, records it, calls the
 * handler and sends the reply. lock_ guards the handler, the recorded requests and the open
 * sockets once those threads run. stop() sets an event that sleeping connections watch, shuts the
 * sockets down and joins the threads, so nothing touches the object afterwards.
 */
#include "http_server.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>

namespace {
// Allocated by acceptLoop() for one connection; the serve thread owns it and deletes it.
struct ServeArgs {
  TestHttpServer *server;
  uintptr_t socket;
};

const char *reasonOf(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 409: return "Conflict";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

// Changes ASCII letters only, whatever the locale.
std::string lower(std::string s) {
  for (char &c : s)
    if (c >= 'A' && c <= 'Z') c = (char)(c - 'A' + 'a');
  return s;
}
}  // namespace

unsigned long __stdcall testHttpAcceptThread(void *arg) {
  ((TestHttpServer *)arg)->acceptLoop();
  return 0;
}

unsigned long __stdcall testHttpServeThread(void *arg) {
  ServeArgs a = *(ServeArgs *)arg;
  delete (ServeArgs *)arg;
  a.server->serve(a.socket);
  return 0;
}

TestHttpServer::TestHttpServer() {
  WSADATA wsa;
  // Winsock counts startups, so each server pairs its own with the WSACleanup() in the destructor
  // and several can live side by side.
  WSAStartup(MAKEWORD(2, 2), &wsa);
}

TestHttpServer::~TestHttpServer() {
  // Must come before WSACleanup(), since the threads still use sockets until they are joined.
  stop();
  WSACleanup();
}

bool TestHttpServer::start(Handler handler) {
  handler_ = std::move(handler);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port; getsockname() then writes the chosen one back into
  // addr.
  addr.sin_port = 0;
  int len = sizeof addr;
  if (bind(s, (sockaddr *)&addr, sizeof addr) != 0 || listen(s, 16) != 0 ||
      getsockname(s, (sockaddr *)&addr, &len) != 0) {
    closesocket(s);
    return false;
  }
  port_ = ntohs(addr.sin_port);
  listen_ = (uintptr_t)s;
  // Manual-reset: once set it stays set, so every waiting connection sees the stop, not just one.
  // It has to exist before a thread can wait on it.
  stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  acceptThread_ = CreateThread(nullptr, 0, testHttpAcceptThread, this, 0, nullptr);
  return acceptThread_ != nullptr;
}

void TestHttpServer::stop() {
  // Makes a stop without a running server, or a second stop, do nothing.
  if (!acceptThread_) return;
  SetEvent((HANDLE)stopEvent_);
  // Closing the listener makes the blocked accept() fail, which ends acceptLoop().
  closesocket((SOCKET)listen_);
  WaitForSingleObject((HANDLE)acceptThread_, INFINITE);
  CloseHandle((HANDLE)acceptThread_);
  acceptThread_ = nullptr;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Wakes threads blocked in recv() or send(). Under the lock no listed socket can have been
    // closed yet, because serve() takes its own off the list first.
    for (uintptr_t s : open_) shutdown((SOCKET)s, SD_BOTH);
  }
  // The lock is released here because the serve threads need it to finish. The accept thread has
  // ended, so the list no longer grows.
  for (void *t : threads_) {
    WaitForSingleObject((HANDLE)t, INFINITE);
    CloseHandle((HANDLE)t);
  }
  threads_.clear();
  CloseHandle((HANDLE)stopEvent_);
  stopEvent_ = nullptr;
}

std::string TestHttpServer::url(const std::string &path) const {
  char base[64];
  snprintf(base, sizeof base, "http://127.0.0.1:%d", port_);
  return base + path;
}

std::vector<TestHttpRequest> TestHttpServer::requests() {
  std::lock_guard<std::mutex> g(lock_);
  return requests_;
}

int TestHttpServer::connections() {
  std::lock_guard<std::mutex> g(lock_);
  return connections_;
}

void TestHttpServer::setHandler(Handler handler) {
  std::lock_guard<std::mutex> g(lock_);
  handler_ = std::move(handler);
}

// True when stop() was called, false when the full time passed.
bool TestHttpServer::sleepOrStop(int ms) {
  return WaitForSingleObject((HANDLE)stopEvent_, (DWORD)ms) == WAIT_OBJECT_0;
}

void TestHttpServer::acceptLoop() {
  for (;;) {
    SOCKET c = accept((SOCKET)listen_, nullptr, nullptr);
    if (c == INVALID_SOCKET) return;
    std::lock_guard<std::mutex> g(lock_);
    // Counted before any request arrives, so this can exceed the number of recorded requests.
    connections_++;
    open_.push_back((uintptr_t)c);
    HANDLE t = CreateThread(nullptr, 0, testHttpServeThread, new ServeArgs{this, (uintptr_t)c}, 0, nullptr);
    if (t) threads_.push_back(t);
  }
}

void TestHttpServer::serve(uintptr_t sock) {
  SOCKET s = (SOCKET)sock;
  // A client silent for 5 seconds makes recv() fail, which ends the read loops below.
  DWORD rcvTimeout = 5000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, (const char *)&rcvTimeout, sizeof rcvTimeout);
  std::string in;
  char buf[8192];
  size_t headEnd = std::string::npos;
  while (headEnd == std::string::npos) {
    int n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, (size_t)n);
    headEnd = in.find("\r\n\r\n");
  }
  TestHttpRequest req;
  bool complete = false;
  if (headEnd != std::string::npos) {
    std::string head = in.substr(0, headEnd);
    size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters from
    // 4.
    size_t sp1 = first.find(' '), sp2 = first.find(' ', sp1 + 1);
    if (sp1 != std::string::npos && sp2 != std::string::npos) {
      req.method = first.substr(0, sp1);
      req.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
    }
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value[0] == ' ') value.erase(0, 1);
        // A repeated header keeps its last value.
        req.headers[lower(line.substr(0, colon))] = value;
      }
      pos = e + 2;
    }
    // Without the header this is 0, and no more body is waited for.
    size_t want = (size_t)atoll(req.header("content-length").c_str());
    // Body bytes may have arrived together with the head; they are kept before reading on.
    req.body = in.substr(headEnd + 4);
    while (req.body.size() < want) {
      int n = recv(s, buf, sizeof buf, 0);
      if (n <= 0) break;
      req.body.append(buf, (size_t)n);
    }
    complete = req.body.size() >= want;
  }
  Handler handler;
  // A request cut short is neither recorded nor answered. The handler is copied so that it runs
  // without the lock: it may call requests() or setHandler() itself, and handlers of several
  // connections can run at once.
  if (complete) {
    std::lock_guard<std::mutex> g(lock_);
    requests_.push_back(req);
    handler = handler_;
  }
  if (complete && handler) {
    TestHttpReply r = handler(req);
    bool stopped = false;
    if (r.stall) {
      // Set for both ways out of the wait, so a stalled request gets no reply.
      stopped = true;
      // Waits until stop() or until the client goes away.
      while (!sleepOrStop(50)) {
        fd_set rd;
        FD_ZERO(&rd);
        FD_SET(s, &rd);
        timeval tv = {0, 0};
        // Readable with nothing to receive means the client closed; stray bytes are read and
        // dropped.
        if (select(0, &rd, nullptr, nullptr, &tv) == 1 && recv(s, buf, sizeof buf, 0) <= 0) break;
      }
    }
    if (!stopped && r.delayMs > 0) stopped = sleepOrStop(r.delayMs);
    if (!stopped) {
      std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " +
                         (r.reason.empty() ? std::string(reasonOf(r.status)) : r.reason) + "\r\n";
      for (const std::string &h : r.headers) head += h + "\r\n";
      if (r.contentLength)
        head += "Content-Length: " +
                std::to_string(r.announcedLength >= 0 ? (uint64_t)r.announcedLength : (uint64_t)r.body.size()) + "\r\n";
      head += "Connection: close\r\n\r\n";
      std::string all = head + r.body;
      // The limit counts the head too: with a head of 100 bytes and a body of 50, dropAfter 120
      // sends the head and 20 body bytes.
      size_t limit = r.dropAfter >= 0 ? std::min((size_t)r.dropAfter, all.size()) : all.size();
      size_t sent = 0;
      size_t piece = r.chunkBytes > 0 ? (size_t)r.chunkBytes : all.size();
      // The head goes at once; the body in pieces.
      size_t first = std::min(limit, head.size());
      if (first) sent = (size_t)std::max(0, send(s, all.data(), (int)first, 0));
      while (sent < limit && !stopped) {
        if (r.chunkDelayMs > 0 && (stopped = sleepOrStop(r.chunkDelayMs))) break;
        // A body of 10 bytes in pieces of 4 goes as 4, 4 and 2.
        size_t n = std::min(piece, limit - sent);
        int w = send(s, all.data() + sent, (int)n, 0);
        if (w <= 0) break;
        sent += (size_t)w;
      }
      if (r.dropAfter >= 0) {
        // An abortive close (RST) so that the client sees a broken connection.
        linger lg = {1, 0};
        setsockopt(s, SOL_SOCKET, SO_LINGER, (const char *)&lg, sizeof lg);
      } else {
        // Ends the sending side but keeps reading, as closing with unread input could reset the
        // connection and lose the reply's tail.
        shutdown(s, SD_SEND);
        // Let the client read everything before the socket goes.
        for (int i = 0; i < 100; i++) {
          int n = recv(s, buf, sizeof buf, 0);
          if (n <= 0) break;
        }
      }
    }
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    // Comes before closesocket(), so stop() can't shut down a handle value that was already closed
    // and perhaps reused.
    open_.erase(std::remove(open_.begin(), open_.end(), sock), open_.end());
  }
  closesocket(s);
}

TestHttpReply testReply(int status, const std::string &body) {
  TestHttpReply r;
  r.status = status;
  r.body = body;
  return r;
}

TestHttpReply testChunkedReply(const std::string &body, size_t piece, size_t cut) {
  TestHttpReply r;
  r.contentLength = false;
  r.headers.push_back("Transfer-Encoding: chunked");
  // A piece of 0 would never advance the loop below.
  if (!piece) piece = body.size() ? body.size() : 1;
  // Body bytes that are sent. With "hello world", piece 4 and cut 5 it is 6: the chunk "hell" goes
  // whole, then a chunk announcing 4 bytes carries only "o ". A cut of the whole body or more
  // leaves 0.
  size_t keep = cut < body.size() ? body.size() - cut : 0;
  for (size_t at = 0; at < body.size(); at += piece) {
    size_t n = std::min(piece, body.size() - at);
    char size[32];
    snprintf(size, sizeof size, "%zx\r\n", n);
    r.body += size;
    if (cut && at + n > keep) {  // the cut falls in this chunk
      r.body += body.substr(at, keep > at ? keep - at : 0);
      r.dropAfter = INT64_MAX;  // everything scripted goes, then the connection drops
      return r;
    }
    r.body += body.substr(at, n) + "\r\n";
  }
  r.body += "0\r\n\r\n";
  return r;
}
