/*
 * Runs the WinHTTP client against a scripted local server and checks what a caller sees: status,
 * body, progress, digest, sink pieces and log lines. A request goes from httpRequest through
 * repeated httpPoll calls to reading the results and then httpClose, which may also come in the
 * middle of a transfer. A transfer that breaks ends with status 0, no body and a log line starting
 * with "http:", while a server's own error status is an ordinary result. Strings and sink contexts
 * belong to the test and stay alive until the handle is closed.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "app/http_winhttp.h"
#include "core/hash.h"
#include "http_server.h"
#include "sha256_hex.h"
#include "log_capture.h"
#include "testkit.h"
#include "wait.h"

namespace {
// Polls until done or the wait runs out.
::testing::AssertionResult waitDone(HttpHandle *h, int ms) {
  // With null outputs httpPoll just tells whether the request has ended; the results stay in the
  // handle for a later call.
  return testWaitFor(
      "the request to finish", ms, [&] { return httpPoll(h, nullptr, nullptr, nullptr) != 0; }, 5);
}

// The defaults differ from what a finished request gives: status -1 means no result was read,
// while 0 is a failed transfer. nullBody is kept apart because a std::string cannot tell a null
// body from an empty one.
struct Outcome {
  bool done = false;
  int status = -1;
  bool nullBody = false;
  std::string body;
};

// Sends one request and waits for its end. A refused request or one that runs out of time comes
// back with done false, so callers check that first where the difference matters.
Outcome run(const HttpRequest &req, int waitMs = 20000) {
  Outcome o;
  HttpHandle *h = httpRequest(&req);
  if (!h) return o;
  o.done = static_cast<bool>(waitDone(h, waitMs));
  const char *body = nullptr;
  // A value no reply here has, so the check for 0 below proves that httpPoll wrote the length even
  // without a body.
  size_t len = 99;
  if (o.done) {
    httpPoll(h, &o.status, &body, &len);
    o.nullBody = body == nullptr;
    // The bytes are copied out before httpClose, since the pointer leads into memory the handle
    // holds.
    if (body) o.body.assign(body, len);
    if (body) EXPECT_EQ(body[len], 0) << "the body is NUL-terminated";
    else EXPECT_EQ(len, 0u);
  }
  httpClose(h);
  return o;
}

}  // namespace

TEST(Http, Replies) {
  struct Case {
    const char *name;
    TestHttpReply reply;
    const char *path;
    // 0 selects the default limit of 67108864 bytes, as the case just above that size shows.
    uint64_t limit;
    int noRedirect;
    int timeout;
    int status;
    const char *body;  // null: expect a null body
    const char *log;   // a line part the log must hold, or null
  };
  // Without a Content-Length the client cannot refuse a reply from its head and has to count the
  // bytes as they come.
  auto noLength = [](TestHttpReply r) {
    r.contentLength = false;
    return r;
  };
  // Makes the Content-Length disagree with the body that is really sent.
  auto announce = [](TestHttpReply r, int64_t n) {
    r.announcedLength = n;
    return r;
  };
  TestHttpReply redirect = testReply(302, "moved");
  redirect.headers.push_back("Location: /final");
  TestHttpReply stalled;
  stalled.stall = true;
  TestHttpReply dropped = testReply(200, std::string(100, 'x'));
  dropped.dropAfter = 0;  // fixed below: the head plus half of the body
  TestHttpReply noBody = noLength(testReply(204, ""));
  std::string ten(10, 'a'), eleven(11, 'b'), five000(5000, 'c');
  // Chunked framing carries all 15 bytes while the header says 5; the caller is to get the first
  // five, "hello".
  TestHttpReply bothLengths = testChunkedReply("hello, and more", 4);
  bothLengths.headers.push_back("Content-Length: 5");
  // Sends the body in timed pieces. For 9000 bytes announced as 5000, the announced end falls
  // inside the fourth piece of 1500, so the cut has to be made within a piece.
  auto slow = [](TestHttpReply r) {
    r.chunkBytes = 1500;
    r.chunkDelayMs = 5;
    return r;
  };
  // The limit is inclusive: ten bytes pass a limit of 10 and eleven fail, with or without a
  // length. 4294967306 is 2^32 + 10, which cut to 32 bits would be 10 and slip under the limit of
  // 100. An empty body is reported as null, just like the 204 without one.
  Case cases[] = {
      {"200 with a body", testReply(200, "hello"), "/a", 0, 0, 0, 200, "hello", nullptr},
      {"204 without a body", noBody, "/a", 0, 0, 0, 204, nullptr, nullptr},
      {"200 with an empty body", testReply(200, ""), "/a", 0, 0, 0, 200, nullptr, nullptr},
      {"404 with a body", testReply(404, "not here"), "/a", 0, 0, 0, 404, "not here", nullptr},
      {"500 with a body", testReply(500, "broken"), "/a", 0, 0, 0, 500, "broken", nullptr},
      {"exactly the limit", testReply(200, ten), "/a", 10, 0, 0, 200, ten.c_str(), nullptr},
      {"exactly the limit, no length", noLength(testReply(200, ten)), "/a", 10, 0, 0, 200, ten.c_str(), nullptr},
      {"one byte over, no length", noLength(testReply(200, eleven)), "/a", 10, 0, 0, 0, nullptr,
       "response exceeds 10 bytes"},
      {"one byte over with length", testReply(200, eleven), "/a", 10, 0, 0, 0, nullptr, "response exceeds 10 bytes"},
      {"length over the limit", announce(testReply(200, "short"), 1000), "/a", 100, 0, 0, 0, nullptr,
       "response exceeds 100 bytes"},
      {"length above 4 GiB", announce(testReply(200, "short"), 4294967306ll), "/a", 100, 0, 0, 0, nullptr,
       "response exceeds 100 bytes"},
      {"length above the default limit", announce(testReply(200, ""), 67108865), "/a", 0, 0, 0, 0, nullptr,
       "response exceeds 67108864 bytes"},
      {"redirect with no-redirect", redirect, "/r", 0, 1, 0, 302, "moved", nullptr},
      {"redirect followed", redirect, "/r", 0, 0, 0, 200, "final body", nullptr},
      {"stalled server, short time-out", stalled, "/a", 0, 0, 1, 0, nullptr, "failed in"},
      {"dropped connection", dropped, "/a", 0, 0, 0, 0, nullptr, "failed in"},
      {"body longer than its length", announce(testReply(200, "hello, and more"), 5), "/a", 0, 0, 0, 200, "hello",
       nullptr},
      {"chunked body longer than its length", bothLengths, "/a", 0, 0, 0, 200, "hello", nullptr},
      {"body longer than its length, slowly", announce(slow(testReply(200, std::string(9000, 'c'))), 5000), "/a", 0, 0, 0,
       200, five000.c_str(), nullptr},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    TestHttpReply scripted = c.reply;
    if (scripted.dropAfter == 0) scripted.dropAfter = 60 + 50;  // about the head and half the body
    ASSERT_TRUE(server.start([&](const TestHttpRequest &r) {
      if (r.target == "/final") return testReply(200, "final body");
      return scripted;
    }));
    TestLogCapture log;
    HttpRequest req = {};
    // The url needs a variable of its own: server.url returns a temporary string, and req.url
    // holds just a pointer into it.
    std::string url = server.url(c.path);
    req.url = url.c_str();
    req.responseLimit = c.limit;
    req.noRedirect = c.noRedirect;
    req.timeout = c.timeout;
    Outcome o = run(req);
    ASSERT_TRUE(o.done);
    EXPECT_EQ(o.status, c.status);
    if (c.body) EXPECT_EQ(o.body, c.body);
    else EXPECT_TRUE(o.nullBody) << o.body;
    // Cases without an expected line must log nothing from the client, which covers the 404 and
    // 500 replies too.
    if (c.log) EXPECT_TRUE(log.contains(c.log)) << log.text();
    else EXPECT_EQ(log.text().find("http:"), std::string::npos) << log.text();
    server.stop();
  }
}

// Each of these requests is refused at once: httpRequest returns null and an error line names the
// reason, so no server is needed.
TEST(Http, RequestChecks) {
  const char *good = "http://127.0.0.1:9/x";
  const char *noColon[] = {"Accept text"};
  const char *withLf[] = {"X-A: 1\nX-B: 2"};
  const char *withCr[] = {"X-A: 1\r"};
  const char *nullLine[] = {"X-A: 1", nullptr};
  const char *badUtf8Header[] = {"X-A: \xff"};
  struct Case {
    const char *name;
    HttpRequest req;
    bool nullRequest;
    const char *log;
  };
  auto make = [&](HttpMethod m, const char *url) {
    HttpRequest r = {};
    r.method = m;
    r.url = url;
    return r;
  };
  HttpRequest getBody = make(HTTP_GET, good);
  getBody.body = "x";
  getBody.bodySize = 1;
  HttpRequest postNoData = make(HTTP_POST, good);
  // The body pointer stays null while the size says 5.
  postNoData.bodySize = 5;
  HttpRequest postHuge = make(HTTP_POST, good);
  postHuge.body = "x";
  // There is one real byte behind this size, so the size must be refused before the body is read.
  postHuge.bodySize = 0xFFFFFFFFull;
  HttpRequest manyHeaders = make(HTTP_GET, good);
  // The array has a single entry, so the count has to be refused before the lines are looked at.
  manyHeaders.headerCount = 65536;
  manyHeaders.headers = noColon;
  auto withHeaders = [&](const char **lines, int n) {
    HttpRequest r = make(HTTP_GET, good);
    r.headers = lines;
    r.headerCount = n;
    return r;
  };
  Case cases[] = {
      {"null request", {}, true, "http: request without a url"},
      {"null url", make(HTTP_GET, nullptr), false, "http: request without a url"},
      {"empty url", make(HTTP_GET, ""), false, "http: request without a url"},
      {"method 4", make(4, good), false, "http: unknown method 4"},
      {"negative method", make(-1, good), false, "http: unknown method -1"},
      {"GET with a body", getBody, false, "http: a GET request cannot carry a body"},
      {"POST size without data", postNoData, false, "http: body size 5 without body data"},
      {"POST too large", postHuge, false, "http: request is too large"},
      {"65536 headers", manyHeaders, false, "http: request is too large"},
      {"ftp address", make(HTTP_GET, "ftp://127.0.0.1/x"), false,
       "http: ftp://127.0.0.1/x is not an http or https url"},
      {"not an address", make(HTTP_GET, "just words"), false, "http: just words is not a valid url"},
      {"invalid UTF-8 address", make(HTTP_GET, "http://127.0.0.1/\xc3"), false, "http: url is not valid UTF-8"},
      {"header without a colon", withHeaders(noColon, 1), false,
       "http: header 0 is missing or not a single \"Name: value\" line"},
      {"header with LF", withHeaders(withLf, 1), false, "http: header 0 is missing or not a single"},
      {"header with CR", withHeaders(withCr, 1), false, "http: header 0 is missing or not a single"},
      {"null header", withHeaders(nullLine, 2), false, "http: header 1 is missing or not a single"},
      {"header not UTF-8", withHeaders(badUtf8Header, 1), false, "http: header 0 is not valid UTF-8"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestLogCapture log;
    HttpHandle *h = httpRequest(c.nullRequest ? nullptr : &c.req);
    EXPECT_EQ(h, nullptr);
    // Closing a null handle is allowed, so callers need no check before httpClose.
    httpClose(h);
    std::string text = log.text();
    EXPECT_NE(text.find(c.log), std::string::npos) << text;
    EXPECT_NE(text.find("[ERROR]"), std::string::npos) << text;
  }
  // Null polls as 0, the same answer as a request still running. A loop that waits for nonzero
  // would not end on a refused request, so the handle is checked before waiting.
  EXPECT_EQ(httpPoll(nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(httpProgress(nullptr, nullptr, nullptr), 0);
}

TEST(Http, SendsMethodHeadersBodyAndRootPath) {
  TestHttpServer server;
  ASSERT_TRUE(server.start([](const TestHttpRequest &) { return testReply(200, "ok"); }));
  const char *headers[] = {"Content-Type: application/json", "X-Test: one two"};
  HttpRequest post = {};
  post.method = HTTP_POST;
  std::string url = server.url("/api/x?y=1");
  post.url = url.c_str();
  post.headers = headers;
  post.headerCount = 2;
  post.body = "{\"a\":1}";
  // The length of {"a":1} without its terminating zero.
  post.bodySize = 7;
  EXPECT_EQ(run(post).status, 200);
  HttpRequest put = post;
  put.method = HTTP_PATCH;
  EXPECT_EQ(run(put).status, 200);
  // The address has no path at all, yet the request line needs one, so the server should see "/".
  std::string bare = server.url("");
  HttpHandle *h = httpGet(bare.c_str());
  ASSERT_NE(h, nullptr);
  ASSERT_TRUE(waitDone(h, 20000));
  httpClose(h);
  // Each request had finished before the next was sent, so the list is in the order of the calls
  // above.
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/api/x?y=1");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_EQ(seen[0].header("x-test"), "one two");
  EXPECT_EQ(seen[0].header("user-agent"), "nelvo");
  EXPECT_EQ(seen[0].body, "{\"a\":1}");
  EXPECT_EQ(seen[1].method, "PATCH");
  EXPECT_EQ(seen[2].method, "GET");
  EXPECT_EQ(seen[2].target, "/");
  EXPECT_EQ(seen[2].body, "");
}

// Ten pieces of 4000 bytes, 60 ms apart, take about half a second, and the loop looks every 5 ms.
// Pieces may be seen together, so three increases are enough.
TEST(Http, ProgressGrowsWhileASlowBodyArrives) {
  TestHttpServer server;
  std::string body(40000, 'p');
  ASSERT_TRUE(server.start([&](const TestHttpRequest &) {
    TestHttpReply r = testReply(200, body);
    r.chunkBytes = 4000;
    r.chunkDelayMs = 60;
    return r;
  }));
  std::string url = server.url("/slow");
  HttpHandle *h = httpGet(url.c_str());
  ASSERT_NE(h, nullptr);
  uint64_t last = 0, announced = 0;
  int increases = 0;
  // The bound gives the transfer about 20 seconds before the poll below fails the test.
  for (int i = 0; i < 4000 && !httpPoll(h, nullptr, nullptr, nullptr); i++) {
    uint64_t got = 0;
    ASSERT_EQ(httpProgress(h, &got, &announced), 1);
    EXPECT_GE(got, last);
    if (got > last) increases++;
    last = got;
    Sleep(5);
  }
  int status = 0;
  size_t len = 0;
  const char *data = nullptr;
  ASSERT_TRUE(httpPoll(h, &status, &data, &len));
  EXPECT_EQ(status, 200);
  EXPECT_EQ(len, body.size());
  // The announced size comes from the Content-Length and stays readable through the last progress
  // call before the end.
  EXPECT_EQ(announced, body.size());
  EXPECT_GE(increases, 3);
  httpClose(h);
}

// The caller's own httpClose is not a failure, so nothing may be logged, neither at once nor by a
// late callback. The first pass closes while the server holds back its reply, the second while the
// body is arriving.
TEST(Http, CloseWhileSendingOrReceivingIsSilent) {
  for (int receiving = 0; receiving < 2; receiving++) {
    SCOPED_TRACE(receiving ? "receiving" : "sending");
    TestHttpServer server;
    ASSERT_TRUE(server.start([&](const TestHttpRequest &) {
      TestHttpReply r = testReply(200, std::string(200000, 'z'));
      if (receiving) {
        // 200 pieces 20 ms apart last about four seconds, which leaves time to close in the
        // middle.
        r.chunkBytes = 1000;
        r.chunkDelayMs = 20;
      } else {
        r.stall = true;
      }
      return r;
    }));
    TestLogCapture log;
    for (int round = 0; round < 5; round++) {
      std::string url = server.url("/c");
      HttpRequest req = {};
      req.method = HTTP_POST;
      req.url = url.c_str();
      req.body = "payload";
      req.bodySize = 7;
      HttpHandle *h = httpRequest(&req);
      ASSERT_NE(h, nullptr);
      if (receiving) {
        uint64_t got = 0;
        for (int i = 0; i < 2000 && got == 0; i++) {
          httpProgress(h, &got, nullptr);
          Sleep(5);
        }
        // These two checks prove that the close really falls inside the body: some bytes are in
        // and the request has not ended.
        EXPECT_GT(got, 0u);
        EXPECT_FALSE(httpPoll(h, nullptr, nullptr, nullptr));
      } else {
        // Waits of 0 to 40 ms make the five closes fall at different stages of the request.
        Sleep(round * 10);
      }
      httpClose(h);
    }
    // The pauses before and after the server stops give late callbacks time to log, which an
    // immediate check would miss.
    Sleep(300);
    server.stop();
    Sleep(100);
    EXPECT_EQ(log.text().find("http:"), std::string::npos) << log.text();
  }
}

TEST(Http, ChunkedBodies) {
  std::string body;
  for (int i = 0; i < 3000; i++) body += (char)('a' + i % 26);
  // piece is the chunk size, with 0 for a single chunk, and cut is the number of bytes missing at
  // the end. 3000 bytes in chunks of 700 leave a last chunk of 200, so a cut of 100 falls inside
  // it.
  struct Case { const char *name; size_t piece, cut; };
  const Case cases[] = {{"one chunk", 0, 0}, {"many chunks", 700, 0}, {"cut in the one chunk", 0, 1000},
                        {"cut in the last chunk", 700, 100}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    TestHttpReply scripted = testChunkedReply(body, c.piece, c.cut);
    ASSERT_TRUE(server.start([&](const TestHttpRequest &) { return scripted; }));
    HttpRequest req = {};
    std::string url = server.url("/c");
    req.url = url.c_str();
    Outcome o = run(req);
    ASSERT_TRUE(o.done);
    if (!c.cut) {
      EXPECT_EQ(o.status, 200);
      EXPECT_EQ(o.body, body);
    } else {
      // Windows fails the transfer (status 0); Wine ends it as complete with the bytes before the
      // cut, which only the caller's own checks can tell from a whole body.
      EXPECT_TRUE(o.status == 0 || (o.status == 200 && o.body == body.substr(0, body.size() - c.cut)))
          << o.status << " " << o.body.size();
    }
    server.stop();
  }
}

// 300,000 bytes of a pattern that repeats nowhere near a read's size.
static std::string patternBody() {
  std::string body(300000, '\0');
  // i * 31 alone repeats after 256 bytes. The shift adds one for each 2048 bytes, so byte 0 is 0
  // and byte 2048 is 1, and a block that is lost or out of place shows in the comparison.
  for (size_t i = 0; i < body.size(); i++) body[i] = (char)(i * 31 + (i >> 11));
  return body;
}

static TestHttpReply pacedReply(const std::string &body, int pieceBytes, int delayMs) {
  TestHttpReply r = testReply(200, body);
  r.chunkBytes = pieceBytes;
  r.chunkDelayMs = delayMs;
  return r;
}

// A body sink gets every piece in order on WinHTTP's thread, none once httpClose has returned,
// and the handle keeps no body; the response limit still holds.
struct SinkLog {
  // Guards bytes and calls, which WinHTTP's thread changes while the test reads them. It must be
  // initialized before the request starts and deleted after httpClose.
  CRITICAL_SECTION lock;
  std::string bytes;
  int calls;
};
// Copies the piece under the lock and returns quickly, as the transfer's own thread is running it.
static void sinkAppend(void *context, const unsigned char *bytes, size_t length) {
  SinkLog *s = (SinkLog *)context;
  EnterCriticalSection(&s->lock);
  s->bytes.append((const char *)bytes, length);
  s->calls++;
  LeaveCriticalSection(&s->lock);
}

TEST(Http, BodySinkTakesThePiecesAndTheHandleKeepsNone) {
  const std::string body = patternBody();
  TestHttpReply paced = pacedReply(body, 60000, 20);
  struct Case { const char *name; TestHttpReply reply; uint64_t limit; int status; };
  const Case cases[] = {{"with a length", testReply(200, body), 0, 200},
                        {"chunked", testChunkedReply(body, 7000), 0, 200},
                        {"in slow pieces", paced, 0, 200},
                        {"over the limit", testChunkedReply(body, 7000), 100000, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    ASSERT_TRUE(server.start([&](const TestHttpRequest &) { return c.reply; }));
    std::string url = server.url("/s");
    SinkLog log = {};
    InitializeCriticalSection(&log.lock);
    HttpRequest req = {};
    req.url = url.c_str();
    req.responseLimit = c.limit;
    req.bodySink = sinkAppend;
    req.bodySinkContext = &log;
    HttpHandle *h = httpRequest(&req);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(waitDone(h, 20000));
    int status = -1;
    // Neither null nor 0 to begin with, so the checks below show that httpPoll set them.
    const char *kept = "x";
    size_t length = 1;
    httpPoll(h, &status, &kept, &length);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(kept, nullptr);
    if (c.status) {
      // The length still reports the bytes received, although the handle has none of them to give.
      EXPECT_EQ(length, body.size());
      // Compared as a plain truth value so that a mismatch prints the size and not 300,000 bytes.
      // No lock is needed because the request has ended.
      EXPECT_TRUE(log.bytes == body) << log.bytes.size();
      EXPECT_EQ(httpTakeBody(h, &length), nullptr);
    } else {
      // A chunked reply announces no size, so pieces may reach the sink before the limit is hit;
      // what it got must still stay within 100000 bytes. A sink's user has to discard such a
      // partial body when the status is 0.
      EXPECT_LE(log.bytes.size(), (size_t)c.limit);
    }
    httpClose(h);
    server.stop();
    DeleteCriticalSection(&log.lock);
  }
  // Closed while the body still arrives: no piece after httpClose has returned.
  TestHttpReply slow = pacedReply(body, 20000, 30);
  TestHttpServer server;
  ASSERT_TRUE(server.start([&](const TestHttpRequest &) { return slow; }));
  std::string url = server.url("/slow");
  SinkLog log = {};
  InitializeCriticalSection(&log.lock);
  HttpRequest req = {};
  req.url = url.c_str();
  req.bodySink = sinkAppend;
  req.bodySinkContext = &log;
  HttpHandle *h = httpRequest(&req);
  ASSERT_NE(h, nullptr);
  // Waits for the first piece, so that the close comes during the body. At 20000 bytes every 30 ms
  // the whole takes about 15 pieces, far more than have arrived by then.
  for (int i = 0; i < 2000; i++) {
    EnterCriticalSection(&log.lock);
    int calls = log.calls;
    LeaveCriticalSection(&log.lock);
    if (calls) break;
    Sleep(1);
  }
  httpClose(h);
  EnterCriticalSection(&log.lock);
  // This size is taken after httpClose has returned, so it is final; a piece delivered later would
  // make the second reading larger.
  size_t atClose = log.bytes.size();
  LeaveCriticalSection(&log.lock);
  EXPECT_GT(atClose, 0u);
  EXPECT_LT(atClose, body.size());
  // Long enough for several more pieces to have come if the transfer were still running.
  Sleep(200);
  EnterCriticalSection(&log.lock);
  EXPECT_EQ(log.bytes.size(), atClose);
  LeaveCriticalSection(&log.lock);
  server.stop();
  DeleteCriticalSection(&log.lock);
}

// With hashBody the body's SHA-256 is taken as it arrives; httpTakeBody hands the body over once.
TEST(Http, BodyDigestAndTakenBody) {
  // The same bytes go out under different framing and have to give the same digest, so it covers
  // the body alone and not the chunk marks.
  const std::string body = patternBody();
  TestHttpReply paced = pacedReply(body, 60000, 20);
  struct Case { const char *name; TestHttpReply reply; int hash; };
  const Case cases[] = {{"with a length", testReply(200, body), 1},
                        {"chunked", testChunkedReply(body, 7000), 1},
                        {"in slow pieces", paced, 1},
                        {"not asked", testReply(200, body), 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    ASSERT_TRUE(server.start([&](const TestHttpRequest &) { return c.reply; }));
    std::string url = server.url("/d");
    HttpRequest req = {};
    req.url = url.c_str();
    req.hashBody = c.hash;
    HttpHandle *h = httpRequest(&req);
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(waitDone(h, 20000));
    unsigned char digest[32];
    char hex[65] = "";
    int hashed = httpBodyDigest(h, digest);
    EXPECT_EQ(hashed, c.hash);
    // Without hashBody the call returns 0 and digest has no value to print, so the hex text is
    // made just when it returned 1.
    if (hashed) sha256Hex(digest, hex);
    if (c.hash) EXPECT_EQ(std::string(hex), testSha256Hex(body));
    size_t length = 0;
    unsigned char *taken = httpTakeBody(h, &length);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(std::string((const char *)taken, length), body);
    EXPECT_EQ(taken[length], 0);
    // Taking the body makes the caller its owner, and it is released with free.
    free(taken);
    EXPECT_EQ(httpTakeBody(h, &length), nullptr);  // once
    // The second call also clears the length, which still held the body's size from the first.
    EXPECT_EQ(length, 0u);
    const char *left = "x";
    int status = 0;
    // The handle stays usable after its body is taken: the status is still there and the body
    // reads as null.
    ASSERT_TRUE(httpPoll(h, &status, &left, &length));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(left, nullptr);
    httpClose(h);
    server.stop();
  }
}
