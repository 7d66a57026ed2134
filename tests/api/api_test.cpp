/*
 * Checks how a hub request is built and how its reply is read. Addresses and header lines are
 * tested by direct calls without a network; the other tests send real requests to a loopback
 * server, where get makes the request record, apiRequest turns it into a handle, and finish polls
 * that handle and closes it. The hub's address comes from process-wide settings, so
 * apiTestPointHubAt has to run before apiRequest. Documents are parsed into an arena that the test
 * frees after its last look at them.
 */
#include <gtest/gtest.h>

#include <string>

#include "launcher/account.h"
#include "launcher/api.h"
#include "api_support.h"
#include "core/arena.h"
#include "http_server.h"
#include "launcher/json.h"
#include "log_capture.h"

namespace {
// The status starts at -1 to keep "never read" apart from 0, which means no connection. The text
// is a copy, while root must not be used after arenaFree.
struct Reply {
  bool finished = false;
  int status = -1;
  std::string text;
  JsonValue *root = nullptr;
};

// Takes over the handle and closes it even when the wait timed out, so the caller must not use it
// again. A null handle is not an error here but would wait in vain.
Reply finish(HttpHandle *h, Arena *arena) {
  Reply r;
  const char *text = nullptr;
  r.finished = static_cast<bool>(testWaitFor(
      "the reply", 20000,
      [&] {
        // Null means the reply is still on its way; an empty text means it is finished and carries
        // no error.
        text = apiReplyRead(h, &r.status, arena, &r.root);
        return text != nullptr;
      },
      5));
  // Copied before the handle is closed, so the text does not depend on it.
  if (text) r.text = text;
  httpClose(h);
  return r;
}

// Keeps the path pointer without copying, so the path has to outlive the record. The zeroed rest
// means no body; POST tests change the method and add one.
ApiRequest get(const char *path) {
  ApiRequest r = {};
  r.method = HTTP_GET;
  r.path = path;
  r.contentType = "application/json";
  r.timeout = 15;
  return r;
}
}  // namespace

// A GET gets a number as "t", added with "?" or, when the path already has a query, with "&". POST
// and PUT addresses get none.
TEST(Api, AddressForms) {
  apiTestPointHubAt("https://hub.example/");
  struct Case {
    int32_t method;
    const char *path;
    const char *address;
  } cases[] = {
      {HTTP_GET, "profile/42", "https://hub.example/wp-json/kvt/v1/launcher/profile/42?t=123456"},
      {HTTP_GET, "thread/5?page=2", "https://hub.example/wp-json/kvt/v1/launcher/thread/5?page=2&t=123456"},
      {HTTP_POST, "login", "https://hub.example/wp-json/kvt/v1/launcher/login"},
      {HTTP_POST, "thread/5/reply?x=1", "https://hub.example/wp-json/kvt/v1/launcher/thread/5/reply?x=1"},
      {HTTP_PUT, "sync", "https://hub.example/wp-json/kvt/v1/launcher/sync"},
  };
  for (const Case &c : cases) {
    char out[API_ADDRESS_MAX];
    // The number is passed in, which makes the expected text fixed; apiRequest supplies its own.
    ASSERT_TRUE(apiAddress(out, sizeof out, c.method, c.path, 123456ull)) << c.path;
    EXPECT_STREQ(out, c.address);
  }
  // Too long for the buffer. The address is refused, not cut, and apiRequest then returns null
  // before anything is sent.
  std::string longPath(600, 'p');
  char out[API_ADDRESS_MAX];
  EXPECT_FALSE(apiAddress(out, sizeof out, HTTP_POST, longPath.c_str(), 0));
  ApiRequest tooLong = get(longPath.c_str());
  EXPECT_EQ(apiRequest(nullptr, &tooLong), nullptr);
}

TEST(Api, TokenGoesOnlyOverHttpsOrLoopback) {
  // Only the token is filled in and the signedIn field stays 0: the header depends on the token
  // alone.
  Account signedIn = {};
  strcpy(signedIn.token, "secret-token-1");
  Account signedOut = {};
  struct Case {
    const Account *account;
    const char *url;
    // One line is the content type; two means the token was added.
    int lines;
    // The warning needs both a token and an address that may not have it, so a signed-out account
    // on plain http gives none. 127.0.0.1.hub.example counts as a host name, not as loopback.
    bool warns;
  } cases[] = {
      {&signedOut, "https://hub.example/x", 1, false},
      {&signedIn, "https://hub.example/x", 2, false},
      {&signedIn, "http://127.0.0.1:8731/x", 2, false},
      {&signedIn, "http://localhost/x", 2, false},
      {&signedIn, "http://hub.example/x?t=1", 1, true},
      {&signedIn, "http://127.0.0.1.hub.example/x", 1, true},
      {&signedOut, "http://hub.example/y", 1, false},
      {nullptr, "http://hub.example/z", 1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.url);
    TestLogCapture log;
    ApiHeaderLines h;
    ASSERT_TRUE(apiHeaders(c.account, c.url, "application/json", &h));
    // Stops the test on a mismatch, because lines[1] is read below only when the count is right.
    ASSERT_EQ(h.count, c.lines);
    EXPECT_STREQ(h.lines[0], "Content-Type: application/json");
    if (c.lines == 2) {
      EXPECT_STREQ(h.lines[1], "X-KVT-Token: secret-token-1");
    }
    std::string text = log.text();
    EXPECT_EQ(text.find("not https and not a loopback address") != std::string::npos, c.warns) << text;
    EXPECT_EQ(text.find("secret-token-1"), std::string::npos);
  }
  ApiHeaderLines h;
  // A content type of 100 characters does not fit a header line, and the call fails where it could
  // have sent a shortened one.
  std::string wide(100, 't');
  EXPECT_FALSE(apiHeaders(&signedOut, "https://x/", wide.c_str(), &h));
}

TEST(Api, RequestsAgainstTheServer) {
  TestHttpServer server;
  ASSERT_TRUE(server.start([](const TestHttpRequest &) {
    TestHttpReply r;
    r.body = "{}";
    return r;
  }));
  apiTestPointHubAt(server.url("/"));
  Arena *arena = arenaCreate(0);
  Account out = {};
  Account in = {};
  strcpy(in.token, "tok-77");
  ApiRequest g = get("profile/42");
  ApiRequest gq = get("thread/5?page=2");
  ApiRequest p = get("login");
  p.method = HTTP_POST;
  p.body = R"({"a":1})";
  // The length of {"a":1} without a terminator.
  p.bodySize = 7;
  // Each request is finished before the next starts, so the server's list is in this order.
  EXPECT_EQ(finish(apiRequest(&out, &g), arena).status, 200);
  EXPECT_EQ(finish(apiRequest(&in, &gq), arena).status, 200);
  EXPECT_EQ(finish(apiRequest(&in, &p), arena).status, 200);
  auto seen = server.requests();
  ASSERT_EQ(seen.size(), 3u);
  const std::string base = "/wp-json/kvt/v1/launcher/";
  EXPECT_EQ(seen[0].target.rfind(base + "profile/42?t=", 0), 0u) << seen[0].target;
  // With the next check: something follows "t=", and it is digits to the end.
  EXPECT_GT(seen[0].target.size(), (base + "profile/42?t=").size());
  EXPECT_EQ(seen[0].target.find_first_not_of("0123456789", (base + "profile/42?t=").size()), std::string::npos);
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  EXPECT_FALSE(seen[0].has("x-kvt-token"));
  EXPECT_EQ(seen[1].target.rfind(base + "thread/5?page=2&t=", 0), 0u) << seen[1].target;
  EXPECT_EQ(seen[1].header("x-kvt-token"), "tok-77");
  EXPECT_EQ(seen[2].method, "POST");
  EXPECT_EQ(seen[2].target, base + "login");
  EXPECT_EQ(seen[2].body, R"({"a":1})");
  EXPECT_EQ(seen[2].header("x-kvt-token"), "tok-77");
  arenaFree(arena);
}

// A text in "error" is taken at any status tried here, 200 included, and wins over "message",
// which counts only when the status is not 200. A member that is not a string gives no text.
TEST(Api, ReplyTexts) {
  struct Case {
    const char *name;
    int status;
    std::vector<std::string> headers;
    std::string body;
    int wantStatus;
    const char *text;
    // Whether the body parsed as one complete document: "[1]" does, though it has no members,
    // while "{} x" is refused for what follows the object.
    bool root;
  } cases[] = {
      {"301 not followed", 301, {"Location: /elsewhere"}, R"({"message":"moved away"})", 301, "moved away", true},
      {"403 with a message", 403, {}, R"({"code":"x","message":"Kielletty"})", 403, "Kielletty", true},
      {"403 empty body", 403, {}, "", 403, "", false},
      {"403 empty message", 403, {}, R"({"message":""})", 403, "", true},
      {"200 with error", 200, {}, R"({"error":"bad things","message":"m"})", 200, "bad things", true},
      {"200 with a message only", 200, {}, R"({"message":"fine"})", 200, "", true},
      {"500 error wins over message", 500, {}, R"({"message":"m","error":"e"})", 500, "e", true},
      {"200 not JSON", 200, {}, "<html>", 200, "", false},
      {"200 JSON then junk", 200, {}, "{} x", 200, "", false},
      {"404 non-string message", 404, {}, R"({"message":5})", 404, "", true},
      {"200 array", 200, {}, "[1]", 200, "", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    TestHttpServer server;
    ASSERT_TRUE(server.start([&](const TestHttpRequest &r) {
      TestHttpReply reply;
      // Reached only if the redirect were followed; the text "followed" and a second request would
      // then both fail the checks.
      if (r.target.find("/elsewhere") != std::string::npos) {
        reply.body = R"({"error":"followed"})";
        return reply;
      }
      reply.status = c.status;
      reply.headers = c.headers;
      reply.body = c.body;
      return reply;
    }));
    apiTestPointHubAt(server.url("/"));
    Arena *arena = arenaCreate(0);
    ApiRequest g = get("x");
    Reply r = finish(apiRequest(nullptr, &g), arena);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.status, c.wantStatus);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.root != nullptr, c.root);
    EXPECT_EQ(server.requests().size(), 1u);
    arenaFree(arena);
  }
}

TEST(Api, ChunkedReplyCutInsideAChunkIsNoDocument) {
  std::string doc = R"({"items":[)";
  // The comma goes before each item but the first, so the uncut text is valid JSON.
  for (int i = 0; i < 200; i++) doc += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i) + "}";
  doc += "]}";
  const size_t cuts[] = {1, 2, 500};  // the last brace, "]}", deep inside the list
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    TestHttpServer server;
    TestHttpReply scripted = testChunkedReply(doc, 1024, cut);
    ASSERT_TRUE(server.start([&](const TestHttpRequest &) { return scripted; }));
    apiTestPointHubAt(server.url("/"));
    Arena *arena = arenaCreate(0);
    ApiRequest g = get("x");
    Reply r = finish(apiRequest(nullptr, &g), arena);
    ASSERT_TRUE(r.finished);
    // The broken transfer may show as a lost connection or keep its 200; either is accepted, as
    // long as no document comes out.
    EXPECT_TRUE(r.status == 0 || r.status == 200) << r.status;
    EXPECT_EQ(r.root, nullptr);  // the JSON parse refuses the cut document
    arenaFree(arena);
  }
}

TEST(Api, NoConnection) {
  TestHttpServer server;
  ASSERT_TRUE(server.start([](const TestHttpRequest &) { return TestHttpReply(); }));
  std::string site = server.url("/");
  // The address was read first, so the request goes to a port that has just been closed.
  server.stop();  // nothing listens there any more
  apiTestPointHubAt(site);
  Arena *arena = arenaCreate(0);
  ApiRequest g = get("profile");
  HttpHandle *h = apiRequest(nullptr, &g);
  // Starting succeeds although nobody listens; the failure comes later, through the reply.
  ASSERT_NE(h, nullptr);
  int status = -1;
  // A pointer that is not null, to show that apiReplyRead clears it even when there is no handle.
  JsonValue *root = (JsonValue *)1;
  EXPECT_EQ(apiReplyRead(nullptr, &status, arena, &root), nullptr);
  EXPECT_EQ(root, nullptr);
  Reply r = finish(h, arena);
  ASSERT_TRUE(r.finished);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.text, "no connection");
  EXPECT_EQ(r.root, nullptr);
  arenaFree(arena);
}
