// Launcher core: the hub API's request builder, reply reader and endpoint table.
#include "launcher/api.h"

#include <windows.h>
#include <stdio.h>
#include <string.h>

#include "launcher/account.h"
#include "core/arena.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "core/string_util.h"
#include "launcher/endpoints.h"
#include "launcher/json.h"

// Builds requests to the hub's web API, starts them and reads their replies. A caller takes a
// table row as an ApiRequest from apiEndpointRequest and hands it to apiRequest, which forms the
// address and header lines on its stack and passes them to the HTTP client. The handle then goes
// to apiReplyRead on later passes until that stops returning null. The site address comes from the
// endpoint settings at the time of the call, and the one state kept between calls is the last
// address that was refused the token.
#define API_SRC "src/api"

namespace {
constexpr const char *kJson = "application/json";
constexpr uint64_t kMiB = 1048576;
}  // namespace

// The sync's time-out depends on its request (90 s for a first sync, else 30 s); 30 is the row's.
const ApiEndpoint apiEndpoints[API_ENDPOINT_COUNT] = {
    {HTTP_POST, "login", kJson, 15, 4 * kMiB},
    {HTTP_POST, "register", kJson, 15, 4 * kMiB},
    {HTTP_POST, "sync", kJson, 30, 8 * kMiB},
    {HTTP_POST, "sync", kJson, 2, 4 * kMiB},
    {HTTP_GET, "signal", kJson, 15, 4 * kMiB},
    {HTTP_POST, "signal", kJson, 15, 4 * kMiB},
    {HTTP_POST, "game/%d/terms", kJson, 15, 4 * kMiB},
    {HTTP_GET, "profile", kJson, 15, 4 * kMiB},
    {HTTP_GET, "profile/%d", kJson, 15, 4 * kMiB},
    {HTTP_POST, "profile/comment/%d/remove", kJson, 15, 4 * kMiB},
    {HTTP_GET, "game/%d/threads", kJson, 15, 4 * kMiB},
    {HTTP_GET, "forum/%s/threads", kJson, 15, 4 * kMiB},
    {HTTP_GET, "thread/%d?page=%d", kJson, 15, 4 * kMiB},
    {HTTP_POST, "thread/%d/reply", kJson, 15, 4 * kMiB},
    {HTTP_POST, "forum/pelit/threads", kJson, 15, 4 * kMiB},
    {HTTP_POST, "forum/kvt-morvi/threads", kJson, 15, 4 * kMiB},
    {HTTP_POST, "report", kJson, 15, 4 * kMiB},
    {HTTP_POST, "game/%d/pelaajalkm", kJson, 15, 4 * kMiB},
    {HTTP_POST, "game/%d/screenshots", "image/png", 90, 4 * kMiB},
    {HTTP_POST, "game/%d/files", kJson, 15, 4 * kMiB},
    {HTTP_POST, "game/%d/files/documents", kJson, 15, 4 * kMiB},
    {HTTP_POST, "game/%d/files/startup", kJson, 15, 4 * kMiB},
};

// The endpoint indexes the table directly, so it must be an ApiEndpointId below
// API_ENDPOINT_COUNT. The body is pointed to and must outlive the apiRequest call.
ApiRequest apiEndpointRequest(int endpoint, const char *path, const void *body, uint64_t bodySize) {
  const ApiEndpoint &e = apiEndpoints[endpoint];
  ApiRequest r = {};
  r.method = e.method;
  r.path = path ? path : e.path;
  r.contentType = e.contentType;
  r.body = body;
  r.bodySize = bodySize;
  r.timeout = e.timeout;
  r.replyLimit = e.replyLimit;
  return r;
}

// A GET gets the time as an extra query value, so that a cache keyed by address does not answer
// with an earlier reply. With micros 77, "profile" ends as "profile?t=77" and "thread/5?page=2" as
// "thread/5?page=2&t=77".
int apiAddress(char *out, size_t size, int32_t method, const char *path, unsigned long long micros) {
  const char *site = endpointsGet()->hubSite;
  if (!path) path = "";
  int n;
  if (method == HTTP_GET)
    n = snprintf(out, size, "%s%s%s%ct=%llu", site, API_BASE_PATH, path, strchr(path, '?') ? '&' : '?', micros);
  else
    n = snprintf(out, size, "%s%s%s", site, API_BASE_PATH, path);
  // snprintf returns the length the whole text needs, so a value of size or more means the address
  // was cut.
  return n >= 0 && (size_t)n < size;
}

// The entries of lines point into out itself, so a copy of the struct would still refer to the
// first one. A withheld token is no failure: the result is 1 with the Content-Type line alone.
int apiHeaders(const Account *account, const char *url, const char *contentType, ApiHeaderLines *out) {
  out->count = 0;
  if (snprintf(out->contentType, sizeof out->contentType, "Content-Type: %s",
               contentType ? contentType : "application/json") >= (int)sizeof out->contentType)
    return 0;
  out->lines[out->count++] = out->contentType;
  if (!account || !account->token[0]) return 1;
  // The token travels only where it cannot be read on the way.
  if (!endpointsSecureOrLoopback(url)) {
    // Addresses are compared up to the '?', since the time value differs from one GET to the next
    // and would otherwise bring a new warning for every poll.
    static char warned[API_ADDRESS_MAX];
    size_t host = strcspn(url, "?");
    if (strncmp(warned, url, host) || warned[host]) {
      snprintf(warned, sizeof warned, "%.*s", (int)host, url);
      KVT_LOG(LOG_WARN, API_SRC, "api: the sign-in token is not sent to %s: not https and not a loopback address",
              warned);
    }
    return 1;
  }
  // The header name with its colon and space takes 13 characters and a token at most 99, so 112
  // fit in the 160 bytes.
  if (snprintf(out->token, sizeof out->token, "X-KVT-Token: %s", account->token) < (int)sizeof out->token)
    out->lines[out->count++] = out->token;
  return 1;
}

HttpHandle *apiRequest(const Account *account, const ApiRequest *request) {
  if (!request) return nullptr;
  char url[API_ADDRESS_MAX];
  if (!apiAddress(url, sizeof url, request->method, request->path, (unsigned long long)(timeNowNs() / 1000))) {
    KVT_LOG(LOG_ERROR, API_SRC, "api: the address of %s is too long", request->path ? request->path : "");
    return nullptr;
  }
  ApiHeaderLines headers;
  if (!apiHeaders(account, url, request->contentType, &headers)) {
    KVT_LOG(LOG_ERROR, API_SRC, "api: the content type of %s is too long", request->path ? request->path : "");
    return nullptr;
  }
  HttpRequest r = {};
  r.method = request->method;
  r.url = url;
  r.headers = headers.lines;
  r.headerCount = headers.count;
  r.body = request->body;
  r.bodySize = request->bodySize;
  r.timeout = request->timeout;
  // The token check in apiHeaders looked at this address alone, not at one a redirect might lead
  // to.
  r.noRedirect = 1;
  r.responseLimit = request->replyLimit ? request->replyLimit : (uint64_t)API_DEFAULT_LIMIT;
  HttpHandle *h = httpRequest(&r);
  // Wipes the token text from the stack; SecureZeroMemory is not optimized away as a plain memset
  // of a dying buffer can be.
  SecureZeroMemory(headers.token, sizeof headers.token);
  return h;
}

static const char *apiNonEmptyString(const JsonValue *root, const char *name) {
  const JsonValue *v = jsonGet(root, name);
  return v && v->kind == JSON_STRING && v->string && v->string[0] ? v->string : nullptr;
}

// An "error" text wins at any status, even 200, while "message" counts only when the status is not
// 200. An empty result does not mean success: a 500 without a body also gives "", so callers must
// look at the status. While null is returned, status is left untouched. Error and message texts
// belong to the parsed JSON and last no longer than its arena.
const char *apiReplyRead(HttpHandle *handle, int *status, Arena *arena, JsonValue **root) {
  if (root) *root = nullptr;
  int code = 0;
  const char *body = nullptr;
  size_t length = 0;
  if (!httpPoll(handle, &code, &body, &length)) return nullptr;
  if (status) *status = code;
  JsonValue *parsed = nullptr;
  if (body && length && arena) {
    char error[128];
    parsed = jsonParse(arena, body, length, error);
  }
  if (root) *root = parsed;
  if (parsed && parsed->kind == JSON_OBJECT) {
    const char *error = apiNonEmptyString(parsed, "error");
    if (error) return error;
    if (code != 200) {
      const char *message = apiNonEmptyString(parsed, "message");
      if (message) return message;
    }
  }
  return code ? "" : "no connection";
}
