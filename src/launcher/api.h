// Hub API: the one request builder and the one reply reader of the hub's web API, and the
// table of its endpoints. Main thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "app/http_winhttp.h"

struct Account;
struct Arena;
struct JsonValue;

// Filled by the caller on its stack for one apiRequest call.
struct ApiRequest {
  int32_t method;           // HttpMethod: 0 GET, 1 POST (2 PUT, 3 PATCH are passed on)
  const char *path;         // under the API base, with its own query when it has one
  const char *contentType;  // Content-Type value, sent with every request
  const void *body;
  uint64_t bodySize;
  int32_t timeout;          // seconds
  uint64_t replyLimit;      // 0 means 4 MiB
};

// The API base: the hub's site address followed by this path.
#define API_BASE_PATH "wp-json/kvt/v1/launcher/"
enum { API_DEFAULT_LIMIT = 4194304, API_ADDRESS_MAX = 512 };

// Starts a request to the API base + path; the token header goes with it only over HTTPS or
// to a loopback address. NULL when the address does not fit or the HTTP client refuses.
HttpHandle *apiRequest(const Account *account, const ApiRequest *request);
// NULL while the request runs. Once finished: the text to show or log (never NULL), the status
// (0 without a reply) and the parsed root (NULL for an empty or non-JSON body), in the arena.
const char *apiReplyRead(HttpHandle *handle, int *status, Arena *arena, JsonValue **root);
// The address apiRequest would use for a method and path (the time value for GETs given);
// 0 when it does not fit.
int apiAddress(char *out, size_t size, int32_t method, const char *path, unsigned long long micros);

// The header lines of a request to url: the Content-Type, and the token header when someone is
// signed in and the address is HTTPS or loopback (otherwise it is left out and a WARN line says
// why, once per address). 0 when the content type does not fit.
struct ApiHeaderLines {
  char contentType[96];
  char token[160];
  const char *lines[2];
  int count;
};
int apiHeaders(const Account *account, const char *url, const char *contentType, ApiHeaderLines *out);

// The endpoints of the API. Paths are formats ("%d" a number, "%s" a board name).
struct ApiEndpoint {
  int32_t method;
  const char *path;
  const char *contentType;
  int32_t timeout;      // seconds
  uint64_t replyLimit;  // bytes
};
enum ApiEndpointId {
  API_LOGIN,
  API_REGISTER,
  API_SYNC,
  API_SYNC_BYE,
  API_SIGNAL_POLL,
  API_SIGNAL_SEND,
  API_GAME_TERMS,
  API_PROFILE_OWN,
  API_PROFILE_USER,
  API_PROFILE_COMMENT_REMOVE,
  API_GAME_THREADS,
  API_BOARD_THREADS,
  API_THREAD_PAGE,
  API_THREAD_REPLY,
  API_GAMES_THREAD_NEW,
  API_LAUNCHER_THREAD_NEW,
  API_REPORT,
  API_GAME_PLAYERS,
  API_GAME_SCREENSHOT,
  API_GAME_FILE,
  API_GAME_DOCUMENTS,
  API_GAME_STARTUP,
  API_ENDPOINT_COUNT
};
extern const ApiEndpoint apiEndpoints[API_ENDPOINT_COUNT];
// The request of an endpoint (method, content type, time-out, reply limit) with a body; path null
// takes the endpoint's own path (give the formatted one for a path with fields).
ApiRequest apiEndpointRequest(int endpoint, const char *path, const void *body, uint64_t bodySize);
