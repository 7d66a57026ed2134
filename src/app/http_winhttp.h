// Asynchronous HTTP client over WinHTTP. The caller starts a request, polls its handle once a
// frame and always ends it with httpClose; nothing calls back into the caller.
// A body is cut at its Content-Length; one shorter than it, a dropped connection or any WinHTTP error
// is a failure with status 0. A chunked body cut inside a chunk is such an error on Windows, but Wine's
// WinHTTP ends it as if complete (status 200 with the bytes before the cut): there only the callers'
// own checks (JSON parse, announced sizes, SHA-256) catch it.
#pragma once
#include <stddef.h>
#include <stdint.h>

// The verb: 0 GET, 1 POST, 2 PUT, 3 PATCH; other values are refused.
typedef int32_t HttpMethod;
enum { HTTP_GET = 0, HTTP_POST = 1, HTTP_PUT = 2, HTTP_PATCH = 3 };

// Filled by the caller (usually on its stack); httpRequest copies everything it needs.
struct HttpRequest {
  HttpMethod method;
  const char *url;             // absolute http:// or https:// address, UTF-8, not empty
  const char *const *headers;  // complete "Name: value" lines without CR or LF
  int32_t headerCount;         // below 65,536
  const void *body;            // may be null when bodySize is 0
  uint64_t bodySize;           // at most 0xFFFFFFFE; 0 for GET
  int32_t timeout;             // seconds; 0 or negative means 60, above 3600 counts as 3600
  int32_t noRedirect;          // non-zero: redirects are never followed
  uint64_t responseLimit;      // largest accepted reply body; 0 means 64 MiB
  int32_t hashBody;            // non-zero: the body's SHA-256 is computed as it arrives (httpBodyDigest)
  // Non-null: each piece of the body is handed to bodySink on WinHTTP's thread as it arrives, in
  // order, never once httpClose has returned; the handle keeps none of it (httpPoll reports no body
  // and the byte count handed over as its length).
  void (*bodySink)(void *context, const unsigned char *bytes, size_t length);
  void *bodySinkContext;
};

struct HttpHandle;

// Checks the request and starts it; null (with one ERROR line) when it is refused.
HttpHandle *httpRequest(const HttpRequest *request);
// Builds the WinHTTP objects and sends; null on failure with every partial object released.
HttpHandle *httpSetup(const HttpRequest *request);
// A plain GET: no headers, 60 s, default redirects, 64 MiB limit.
HttpHandle *httpGet(const char *url);
// Reply bytes received so far and the announced Content-Length (0 when none); 0 for null.
int httpProgress(HttpHandle *handle, uint64_t *received, uint64_t *announced);
// The done flag; when done also the status (0 = failed), the body (NUL-terminated, or null
// without a body) and its length. The body belongs to the handle.
int httpPoll(HttpHandle *handle, int *status, const char **body, size_t *length);
// 1 when the reply was dropped because its body (announced or received) passed the limit; the
// poll then reports status 0. 0 for null.
int httpOverLimit(HttpHandle *handle);
// The SHA-256 of the body of a finished request made with hashBody; 0 when there is none.
int httpBodyDigest(HttpHandle *handle, unsigned char digest[32]);
// After httpPoll reported a body: hands it over (NUL-terminated, the caller frees it) with its
// length; the handle keeps none. Null when there is no body.
unsigned char *httpTakeBody(HttpHandle *handle, size_t *length);
// Always the last call on a handle, finished or not. Null is ignored.
void httpClose(HttpHandle *handle);

// Upper-case verb of a method ("GET", ...), "?" for others.
const char *httpMethodName(HttpMethod method);
