// HTTP client over WinHTTP: requests, the status callback that fills a handle, polling and closing.
#include "app/http_winhttp.h"

#include <windows.h>
#include <winhttp.h>
#include <stdlib.h>
#include <string.h>

#include "core/grow.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/thread.h"

// Runs each request asynchronously: httpRequest checks the arguments, httpSetup copies them into a
// handle and sends, and from then on WinHTTP's callback drives the transfer. After the headers it
// alternates between asking for data and reading it, until an end, an error or the limit sets
// done; a finished handle with status 0 has failed. The caller polls for that result and may take
// the body or its digest. The handle's lock guards what both sides touch. httpClose has to end
// every handle, and the record is freed there or by the callback, depending on whether the request
// is still open.
#define HTTP_SRC "src/app/http_winhttp"

namespace {
constexpr uint64_t kDefaultLimit = 67108864;  // 64 MiB
constexpr size_t kChunk = 16384;      // the growth step without a length
constexpr size_t kReadMax = 1 << 20;  // the largest read
constexpr uint64_t kReadMs = 50;      // a read asks for what has arrived, or this long's worth
// Keeps the body size within the DWORD that WinHttpSendRequest takes.
constexpr uint64_t kMaxBody = 0xFFFFFFFEull;
constexpr int32_t kMaxHeaders = 65536;
}  // namespace

// The fields above the lock are filled in by httpSetup and not changed once the request is sent,
// so they are read without it. The result fields below are shared between the caller's thread and
// WinHTTP's.
struct HttpHandle {
  char *url;
  HttpMethod method;
  char **headers;
  int32_t headerCount;  // copied so far
  unsigned char *body;
  uint64_t bodySize;
  int32_t timeout;
  int32_t noRedirect;
  uint64_t limit;

  Mutex lock;
  // Set once, under the lock, when the outcome is final. Later notifications other than the
  // closing one are then ignored.
  int done;
  // Tells the closing notification that nobody holds the handle any more and that it must free the
  // record.
  int abandoned;
  int closed;
  // Stored as soon as the headers arrive, but httpPoll shows it only after done; a failure puts it
  // back to 0.
  int status;
  unsigned char *buffer;
  // Counts the body bytes delivered so far, also with a sink, where the buffer holds only the
  // latest piece.
  size_t received;
  size_t capacity;
  int overLimit;
  uint64_t announced;
  int hasLength;  // the reply carried a Content-Length
  ULONGLONG bodyStart;  // when the headers arrived
  Sha256Ctx *hash;    // owned; null unless the request asked for the body's digest
  // Called on WinHTTP's thread with the handle's lock held, so it must not call back into this
  // handle and delays pollers while it runs.
  void (*sink)(void *context, const unsigned char *bytes, size_t length);  // buffer is then one read's scratch
  void *sinkContext;
  int digestReady;
  unsigned char digest[32];
  HINTERNET session;
  HINTERNET connection;
  HINTERNET request;
};

const char *httpMethodName(HttpMethod method) {
  static const char *const names[4] = {"GET", "POST", "PUT", "PATCH"};
  return method >= 0 && method <= 3 ? names[method] : "?";
}

static uint64_t httpEffectiveLimit(const HttpHandle *h) { return h->limit ? h->limit : kDefaultLimit; }

// UTF-8 to a heap UTF-16 string; null for invalid UTF-8 or no memory.
static wchar_t *httpWiden(const char *text) {
  // The length -1 makes the count include the terminating zero, so even an empty string gives 1
  // and 0 can only mean failure.
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, nullptr, 0);
  if (n <= 0) return nullptr;
  wchar_t *w = (wchar_t *)malloc((size_t)n * sizeof(wchar_t));
  if (!w) return nullptr;
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, w, n) != n) {
    free(w);
    return nullptr;
  }
  return w;
}

// Copes with a half-built handle: headerCount covers only the lines already copied, and the other
// pointers start as null. WinHTTP handles are not closed here.
static void httpFree(HttpHandle *h) {
  if (h->headers) {
    for (int32_t i = 0; i < h->headerCount; i++) free(h->headers[i]);
    free(h->headers);
  }
  free(h->url);
  free(h->body);
  free(h->buffer);
  free(h->hash);
  free(h);
}

// Closes the connection before the session it came from. The request is left to the callers,
// because its closing decides who frees the record.
static void httpCloseHandles(HttpHandle *h) {
  if (h->connection) {
    WinHttpCloseHandle(h->connection);
    h->connection = nullptr;
  }
  if (h->session) {
    WinHttpCloseHandle(h->session);
    h->session = nullptr;
  }
}

// Drops the reply and marks the request failed; the lock is held.
static void httpDropLocked(HttpHandle *h) {
  if (h->overLimit)
    KVT_LOG(LOG_ERROR, HTTP_SRC, "http: %s %s response exceeds %zu bytes", httpMethodName(h->method), h->url,
            (size_t)httpEffectiveLimit(h));
  free(h->buffer);
  h->buffer = nullptr;
  // Zeroing status is what marks the failure. overLimit is kept, so httpOverLimit can still tell a
  // body that was too large from a broken transfer.
  h->status = 0;
  h->received = 0;
  h->capacity = 0;
  h->done = 1;
}

static void httpComplete(HttpHandle *h, int status) {
  mutexLock(&h->lock);
  // The first outcome wins; a later completion or error cannot change a result the caller may
  // already have read.
  if (!h->done) {
    if (h->overLimit || status == 0) {
      httpDropLocked(h);
    } else {
      // There is room for this zero because every buffer request asks for one byte more than the
      // data. It is not counted in received.
      if (h->buffer && !h->sink) h->buffer[h->received] = 0;
      if (h->hash) {
        sha256Final(h->hash, h->digest);
        h->digestReady = 1;
      }
      h->status = status;
      h->done = 1;
    }
  }
  mutexUnlock(&h->lock);
}

static void httpFail(HttpHandle *h, const char *stage, unsigned long error) {
  mutexLock(&h->lock);
  // Closing a handle cancels its pending work, which may be reported as an error; that is expected
  // and not logged.
  int quiet = h->closed || h->done;
  mutexUnlock(&h->lock);
  if (!quiet)
    KVT_LOG(LOG_ERROR, HTTP_SRC, "http: %s %s failed in %s (WinHTTP error %lu)", httpMethodName(h->method), h->url,
            stage, error);
  mutexLock(&h->lock);
  // Checked again because the lock was free while the message was logged and another outcome may
  // have been set meanwhile.
  if (!h->done) httpDropLocked(h);
  mutexUnlock(&h->lock);
}

// The body has ended: a reply cut short of its announced length is a broken transfer, never a
// success with part of the data.
static void httpBodyEnd(HttpHandle *h) {
  mutexLock(&h->lock);
  int status = h->status;
  // With 1000 bytes announced and 600 received the request fails. Without a Content-Length there
  // is nothing to compare, so the end of the data counts as a complete body.
  int cut = h->hasLength && (uint64_t)h->received < h->announced;
  mutexUnlock(&h->lock);
  if (cut) httpFail(h, "body read", ERROR_WINHTTP_CONNECTION_ERROR);
  else httpComplete(h, status);
}

// Asks how much has arrived; the answer comes as DATA_AVAILABLE. ERROR_IO_PENDING only means that
// it comes later.
static void httpQueryData(HttpHandle *h) {
  if (!WinHttpQueryDataAvailable(h->request, nullptr)) {
    DWORD e = GetLastError();
    if (e != ERROR_IO_PENDING) httpFail(h, "data query", e);
  }
}

static void httpReadNext(HttpHandle *h, DWORD available) {
  if (available == 0) {
    httpBodyEnd(h);
    return;
  }
  mutexLock(&h->lock);
  if (h->hasLength && (uint64_t)h->received >= h->announced) {  // bytes past Content-Length are not the body
    mutexUnlock(&h->lock);
    httpBodyEnd(h);
    return;
  }
  uint64_t limit = httpEffectiveLimit(h);
  // Reached only when more data is waiting, so a body of exactly the limit still succeeds: its end
  // arrives with 0 bytes available and returns above.
  if ((uint64_t)h->received >= limit) {
    h->overLimit = 1;
    if (!h->done) httpDropLocked(h);
    mutexUnlock(&h->lock);
    return;
  }
  // Wine's WinHTTP answers a read from its own 8 KiB buffer and refills it until the read is
  // full, so a read larger than what has arrived saves a round trip through the callbacks for
  // each 8 KiB; it asks for about kReadMs of the rate so far, so progress still moves on a slow
  // link.
  uint64_t elapsed = GetTickCount64() - h->bodyStart;
  // With 1000000 bytes in 200 ms this is 1000000 * 50 / 200 = 250000, so 250000 is asked for even
  // if only 8192 are available. Before the first byte it is 0 and the available count is used.
  uint64_t paced = (uint64_t)h->received * kReadMs / (elapsed ? elapsed : 1);
  size_t chunk = paced > available ? (size_t)(paced < kReadMax ? paced : kReadMax) : available;
  if (chunk > kReadMax) chunk = kReadMax;
  // Neither this clamp nor the next can give 0, since received is below both bounds here. The
  // limit is therefore reached exactly, and a further piece is then refused above.
  if ((uint64_t)chunk > limit - h->received) chunk = (size_t)(limit - h->received);
  if (h->hasLength && (uint64_t)chunk > h->announced - h->received) chunk = (size_t)(h->announced - h->received);
  // One extra byte for the terminating zero. With a sink each read starts at the front of the
  // buffer, so need stays at or below kReadMax + 1.
  size_t need = (h->sink ? 0 : h->received) + chunk + 1;
  if (!growArray(&h->buffer, &h->capacity, need, h->sink ? kReadMax + 1 : kChunk)) {
    KVT_LOG(LOG_ERROR, HTTP_SRC, "http: out of memory for %zu bytes of response body", need);
    if (!h->done) httpDropLocked(h);
    mutexUnlock(&h->lock);
    return;
  }
  unsigned char *dst = h->buffer + (h->sink ? 0 : h->received);
  HINTERNET req = h->request;
  // Released before the read starts, because its completion may be reported before WinHttpReadData
  // returns and the callback takes the same lock.
  mutexUnlock(&h->lock);
  if (!WinHttpReadData(req, dst, (DWORD)chunk, nullptr)) {
    DWORD e = GetLastError();
    if (e != ERROR_IO_PENDING) httpFail(h, "body read", e);
  }
}

// Content-Length as a 64-bit value; 0 when absent or not a plain decimal number.
static int httpContentLength(HINTERNET req, uint64_t *out) {
  wchar_t text[64];
  DWORD size = sizeof text;
  *out = 0;
  if (!WinHttpQueryHeaders(req, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                           WINHTTP_NO_HEADER_INDEX))
    return 0;
  // WinHTTP gives the size in bytes without the terminator. A value too long for the array fails
  // the query above and counts as no length.
  size_t n = size / sizeof(wchar_t);
  uint64_t v = 0;
  size_t i = 0;
  while (i < n && text[i] == L' ') i++;
  size_t digits = 0;
  for (; i < n && text[i] >= L'0' && text[i] <= L'9'; i++, digits++) {
    uint64_t d = (uint64_t)(text[i] - L'0');
    // Tests before multiplying, so v cannot wrap. The value then stays at the maximum while the
    // remaining digits are still consumed, as the end check needs.
    if (v > (UINT64_MAX - d) / 10) {
      v = UINT64_MAX;  // absurdly large: certainly over any limit
      continue;
    }
    v = v * 10 + d;
  }
  while (i < n && text[i] == L' ') i++;
  // Text such as "12a" stops at the letter with i below n and is refused; " 1234 " passes as 1234.
  if (!digits || i != n) return 0;
  *out = v;
  return 1;
}

static void CALLBACK httpStatusCallback(HINTERNET hInternet, DWORD_PTR context, DWORD code, LPVOID info,
                                        DWORD infoLength) {
  HttpHandle *h = (HttpHandle *)context;
  // The context is set only by WinHttpSendRequest. A request closed before that reports without
  // one, and its record is then freed by httpSetupAbort.
  if (!h) return;
  // Handled before the closed and done test below; otherwise an abandoned record would never be
  // freed.
  if (code == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    mutexLock(&h->lock);
    int abandoned = h->abandoned;
    // Lets a later httpClose see that no closing notification is to come, so that it frees the
    // record itself.
    if (h->request == hInternet) h->request = nullptr;
    mutexUnlock(&h->lock);
    // The lock is already released here, as it is part of the record being freed.
    if (abandoned) {
      httpCloseHandles(h);
      httpFree(h);
    }
    return;
  }
  mutexLock(&h->lock);
  int ignore = h->closed || h->done;
  mutexUnlock(&h->lock);
  if (ignore) return;
  // Lets only single-flag codes through: 4 & 3 is 0 and passes, 6 & 5 is 4 and is dropped.
  if (code == 0 || (code & (code - 1)) != 0) return;

  switch (code) {
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
      if (!WinHttpReceiveResponse(h->request, nullptr)) httpFail(h, "response receive", GetLastError());
      break;
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: {
      DWORD status = 0, size = sizeof status;
      if (!WinHttpQueryHeaders(h->request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
        httpFail(h, "status query", GetLastError());
        break;
      }
      uint64_t length = 0;
      int has = httpContentLength(h->request, &length);
      mutexLock(&h->lock);
      h->status = (int)status;
      h->bodyStart = GetTickCount64();
      int over = 0;
      if (has) {
        h->announced = length;
        h->hasLength = 1;
        // An announced length over the limit ends the request before any of the body is read; with
        // the default limit, 100000000 is already too much.
        if (length > httpEffectiveLimit(h)) over = h->overLimit = 1;
        // The whole body in one block, never moved while it arrives (no room is not an error here:
        // the reads then grow the buffer as without a length).
        else if (!h->buffer && !h->sink) growArray(&h->buffer, &h->capacity, (size_t)length + 1, (size_t)length + 1);
      }
      mutexUnlock(&h->lock);
      // Called after unlocking because httpComplete takes the lock itself; status 0 makes it drop
      // the reply.
      if (over) httpComplete(h, 0);
      else httpQueryData(h);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      // Without a usable count this passes 0, which is treated as the end of the body.
      httpReadNext(h, info && infoLength >= sizeof(DWORD) ? *(DWORD *)info : 0);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE: {
      // Here infoLength is the number of bytes read and info points at them; zero bytes mean the
      // end.
      if (infoLength == 0) {
        httpBodyEnd(h);
        break;
      }
      mutexLock(&h->lock);
      int over = 0;
      if (h->sink) {
        if ((size_t)infoLength >= h->capacity) {
          over = h->overLimit = 1;
        } else {
          h->received += infoLength;
          // Under the lock, so that no piece reaches the sink once httpClose has returned.
          if (!h->closed) h->sink(h->sinkContext, (const unsigned char *)info, infoLength);
        }
      } else if (h->received + (size_t)infoLength >= h->capacity) {
        over = h->overLimit = 1;
      } else {
        h->received += infoLength;
      }
      mutexUnlock(&h->lock);
      if (over) {
        httpComplete(h, 0);
        break;
      }
      // Hashed here, on WinHTTP's thread, while the bytes are still in the cache.
      if (h->hash) sha256Update(h->hash, info, infoLength);
      // The next query starts only after this piece is counted and hashed, so one read is in
      // flight at a time and pieces stay in order.
      httpQueryData(h);
      break;
    }
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR: {
      unsigned long error = GetLastError();
      // The asynchronous result carries the real error; the thread's last error is only a
      // fallback.
      if (info && infoLength >= sizeof(WINHTTP_ASYNC_RESULT)) error = ((WINHTTP_ASYNC_RESULT *)info)->dwError;
      httpFail(h, "request", error);
      break;
    }
    default:
      break;
  }
}

// Refuses bad input before anything is allocated or sent. Null means there is no handle to close;
// failures after the send show up as status 0 in httpPoll.
HttpHandle *httpRequest(const HttpRequest *request) {
  if (!request || !request->url || !request->url[0]) {
    KVT_LOG(LOG_ERROR, HTTP_SRC, "http: request without a url");
    return nullptr;
  }
  // The method later indexes the table of verbs, so it has to be in range.
  if (request->method < 0 || request->method > 3) {
    KVT_LOG(LOG_ERROR, HTTP_SRC, "http: unknown method %d", (int)request->method);
    return nullptr;
  }
  if (request->method == HTTP_GET) {
    if (request->bodySize) {
      KVT_LOG(LOG_ERROR, HTTP_SRC, "http: a GET request cannot carry a body");
      return nullptr;
    }
  } else {
    if (request->bodySize && !request->body) {
      KVT_LOG(LOG_ERROR, HTTP_SRC, "http: body size %zu without body data", (size_t)request->bodySize);
      return nullptr;
    }
    if (request->bodySize > kMaxBody) {
      KVT_LOG(LOG_ERROR, HTTP_SRC, "http: request is too large");
      return nullptr;
    }
  }
  if (request->headerCount >= kMaxHeaders) {
    KVT_LOG(LOG_ERROR, HTTP_SRC, "http: request is too large");
    return nullptr;
  }
  return httpSetup(request);
}

HttpHandle *httpGet(const char *url) {
  // The zeroed request means method 0, no headers, the 60 second timeout, the default limit and
  // redirects followed.
  HttpRequest r = {};
  r.url = url;
  return httpRequest(&r);
}

// Releases a handle that never reached WinHTTP's callback.
static void httpSetupAbort(HttpHandle *h) {
  // The order is request, connection, session and then the record, so nothing is closed after what
  // it depends on.
  if (h->request) {
    WinHttpCloseHandle(h->request);
    h->request = nullptr;
  }
  httpCloseHandles(h);
  httpFree(h);
}

// WinHTTP accepts several header lines in one string, so a line break inside a value would add
// another header.
static int httpValidHeader(const char *line) {
  return line && strchr(line, ':') && !strchr(line, '\r') && !strchr(line, '\n');
}

HttpHandle *httpSetup(const HttpRequest *request) {
  wchar_t *wurl = httpWiden(request->url);
  if (!wurl) {
    KVT_LOG(LOG_ERROR, HTTP_SRC, "http: url is not valid UTF-8");
    return nullptr;
  }
  URL_COMPONENTS uc = {};
  uc.dwStructSize = sizeof uc;
  // A length of -1 with a null pointer asks for pointers into wurl. The parts are not
  // zero-terminated, which is why they are copied below and wurl is freed only afterwards.
  uc.dwSchemeLength = (DWORD)-1;
  uc.dwHostNameLength = (DWORD)-1;
  uc.dwUrlPathLength = (DWORD)-1;
  uc.dwExtraInfoLength = (DWORD)-1;
  if (!WinHttpCrackUrl(wurl, 0, 0, &uc)) {
    // Text without "://" gets the general message even if WinHTTP took its beginning for a scheme.
    if (GetLastError() == ERROR_WINHTTP_UNRECOGNIZED_SCHEME && wcsstr(wurl, L"://")) {
      KVT_LOG(LOG_ERROR, HTTP_SRC, "http: %s is not an http or https url", request->url);
      free(wurl);
      return nullptr;
    }
    KVT_LOG(LOG_ERROR, HTTP_SRC, "http: %s is not a valid url", request->url);
    free(wurl);
    return nullptr;
  }
  if (uc.nScheme != INTERNET_SCHEME_HTTP && uc.nScheme != INTERNET_SCHEME_HTTPS) {
    KVT_LOG(LOG_ERROR, HTTP_SRC, "http: %s is not an http or https url", request->url);
    free(wurl);
    return nullptr;
  }
  size_t pathLen = uc.lpszUrlPath ? uc.dwUrlPathLength : 0;
  size_t extraLen = uc.lpszExtraInfo ? uc.dwExtraInfoLength : 0;
  size_t hostLen = uc.lpszHostName ? uc.dwHostNameLength : 0;
  wchar_t *host = (wchar_t *)calloc(hostLen + 1, sizeof(wchar_t));
  // The 2 leaves room for the "/" put in when path and query are both empty, and for the
  // terminator.
  wchar_t *object = (wchar_t *)calloc(pathLen + extraLen + 2, sizeof(wchar_t));
  HttpHandle *h = (HttpHandle *)calloc(1, sizeof(HttpHandle));
  if (!host || !object || !h) {
    free(host);
    free(object);
    free(h);
    free(wurl);
    return nullptr;
  }
  if (hostLen) memcpy(host, uc.lpszHostName, hostLen * sizeof(wchar_t));
  if (pathLen) memcpy(object, uc.lpszUrlPath, pathLen * sizeof(wchar_t));
  if (extraLen) memcpy(object + pathLen, uc.lpszExtraInfo, extraLen * sizeof(wchar_t));
  if (!pathLen && !extraLen) object[0] = L'/';
  INTERNET_PORT port = uc.nPort;
  int secure = uc.nScheme == INTERNET_SCHEME_HTTPS;
  free(wurl);

  // Everything is copied, so the request may go away once this returns. The sink's context is the
  // exception: it stays the caller's and must live until the handle is closed.
  h->method = request->method;
  h->timeout = request->timeout > 0 ? request->timeout : 60;
  h->noRedirect = request->noRedirect;
  h->limit = request->responseLimit;
  h->sink = request->bodySink;
  h->sinkContext = request->bodySinkContext;
  if (request->hashBody) {
    h->hash = (Sha256Ctx *)malloc(sizeof(Sha256Ctx));
    // Without memory for the hash the request still runs, and httpBodyDigest then returns 0.
    if (h->hash) sha256Init(h->hash);
  }
  size_t urlSize = strlen(request->url) + 1;
  h->url = (char *)malloc(urlSize);
  int ok = h->url != nullptr;
  if (ok) memcpy(h->url, request->url, urlSize);
  if (ok && request->headerCount > 0) {
    h->headers = (char **)calloc((size_t)request->headerCount, sizeof(char *));
    ok = h->headers != nullptr;
  }
  if (ok && request->bodySize) {
    h->body = (unsigned char *)malloc((size_t)request->bodySize);
    ok = h->body != nullptr;
    if (ok) {
      memcpy(h->body, request->body, (size_t)request->bodySize);
      h->bodySize = request->bodySize;
    }
  }
  if (!ok) {
    free(host);
    free(object);
    httpFree(h);
    return nullptr;
  }
  for (int32_t i = 0; i < request->headerCount; i++) {
    const char *line = request->headers ? request->headers[i] : nullptr;
    if (!httpValidHeader(line)) {
      KVT_LOG(LOG_ERROR, HTTP_SRC, "http: header %d is missing or not a single \"Name: value\" line", (int)i);
      ok = 0;
      break;
    }
    size_t n = strlen(line) + 1;
    h->headers[i] = (char *)malloc(n);
    if (!h->headers[i]) {
      KVT_LOG(LOG_ERROR, HTTP_SRC, "http: out of memory for header %d", (int)i);
      ok = 0;
      break;
    }
    memcpy(h->headers[i], line, n);
    // Advanced after each copied line, so a failure at line i frees exactly the lines before it.
    h->headerCount = i + 1;
  }
  if (!ok) {
    free(host);
    free(object);
    httpFree(h);
    return nullptr;
  }

  h->session = WinHttpOpen(L"nelvo", WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                           WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  // Automatic proxy detection is not accepted by all WinHTTP versions, so the older access type is
  // tried next.
  if (!h->session)
    h->session = WinHttpOpen(L"nelvo", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                             WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (!h->session) {
    KVT_LOG(LOG_ERROR, HTTP_SRC, "http: session creation failed (%lu)", GetLastError());
    free(host);
    free(object);
    httpFree(h);
    return nullptr;
  }
  // The cap of 3600 seconds keeps the product at 3600000 or less, well inside an int. Name
  // resolution gets no limit and connecting 15 seconds.
  int io = (h->timeout < 3600 ? h->timeout : 3600) * 1000;
  if (!WinHttpSetTimeouts(h->session, 0, 15000, io, io))
    KVT_LOG(LOG_WARN, HTTP_SRC, "http: timeouts could not be set (%lu)", GetLastError());

  h->connection = WinHttpConnect(h->session, host, port, 0);
  free(host);
  if (!h->connection) {
    KVT_LOG(LOG_ERROR, HTTP_SRC, "http: connection handle failed (%lu)", GetLastError());
    free(object);
    httpSetupAbort(h);
    return nullptr;
  }
  static const wchar_t *const verbs[4] = {L"GET", L"POST", L"PUT", L"PATCH"};
  h->request = WinHttpOpenRequest(h->connection, verbs[h->method], object, nullptr, WINHTTP_NO_REFERER,
                                  WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
  free(object);
  if (!h->request) {
    KVT_LOG(LOG_ERROR, HTTP_SRC, "http: request handle failed (%lu)", GetLastError());
    httpSetupAbort(h);
    return nullptr;
  }
  // The request takes the session's limits; they are set on it as well, where some WinHTTP
  // versions read them.
  WinHttpSetTimeouts(h->request, 0, 15000, io, io);
  DWORD headerWait = (DWORD)io;  // waiting for the reply's headers counts as receiving
  WinHttpSetOption(h->request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headerWait, sizeof headerWait);
  // Redirects are followed by default, but not from https down to http. With noRedirect they are
  // turned off both here and through the feature flag below.
  DWORD policy = h->noRedirect ? WINHTTP_OPTION_REDIRECT_POLICY_NEVER
                               : WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  WinHttpSetOption(h->request, WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  if (h->noRedirect) {
    DWORD feature = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(h->request, WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof feature);
  }
  for (int32_t i = 0; i < h->headerCount; i++) {
    wchar_t *w = httpWiden(h->headers[i]);
    if (!w) {
      KVT_LOG(LOG_ERROR, HTTP_SRC, "http: header %d is not valid UTF-8", (int)i);
      httpSetupAbort(h);
      return nullptr;
    }
    // A line replaces a header of the same name, so the last of two equal names wins. A refused
    // line is logged and the request goes on without it.
    if (!WinHttpAddRequestHeaders(h->request, w, (DWORD)-1L, WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
      KVT_LOG(LOG_WARN, HTTP_SRC, "http: header %d was refused (%lu)", (int)i, GetLastError());
    free(w);
  }
  // Installed before sending so that no step is missed; the closing notification is needed as
  // well, to free the record.
  if (WinHttpSetStatusCallback(h->request, httpStatusCallback, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0) ==
      WINHTTP_INVALID_STATUS_CALLBACK) {
    KVT_LOG(LOG_ERROR, HTTP_SRC, "http: status callback refused (%lu)", GetLastError());
    httpSetupAbort(h);
    return nullptr;
  }
  DWORD size = (DWORD)h->bodySize;
  // WinHTTP reads the body while sending, so it has to stay in the handle. The handle itself
  // travels as the context that the callback gets back.
  if (!WinHttpSendRequest(h->request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, h->body ? h->body : WINHTTP_NO_REQUEST_DATA,
                          size, size, (DWORD_PTR)h)) {
    DWORD e = GetLastError();
    if (e != ERROR_IO_PENDING) {
      KVT_LOG(LOG_ERROR, HTTP_SRC, "http: send failed (%lu)", e);
      // Remove the callback first so that no notification (HANDLE_CLOSING included) reaches the
      // record freed below.
      WinHttpSetStatusCallback(h->request, nullptr, 0, 0);
      httpSetupAbort(h);
      return nullptr;
    }
  }
  return h;
}

// An announced value of 0 also stands for an unknown length. The received count falls back to 0
// after a failure or once the body has been taken.
int httpProgress(HttpHandle *handle, uint64_t *received, uint64_t *announced) {
  if (!handle) return 0;
  mutexLock(&handle->lock);
  if (received) *received = handle->received;
  if (announced) *announced = handle->announced;
  mutexUnlock(&handle->lock);
  return 1;
}

int httpOverLimit(HttpHandle *handle) {
  if (!handle) return 0;
  mutexLock(&handle->lock);
  int over = handle->overLimit;
  mutexUnlock(&handle->lock);
  return over;
}

// Leaves the outputs alone until the request is done. The body still belongs to the handle and is
// valid until httpTakeBody or httpClose; it is null for an empty body or a sink, though the length
// still counts what a sink received.
int httpPoll(HttpHandle *handle, int *status, const char **body, size_t *length) {
  if (!handle) return 0;
  mutexLock(&handle->lock);
  int done = handle->done;
  if (done) {
    if (status) *status = handle->status;
    if (body) *body = handle->status && handle->received && !handle->sink ? (const char *)handle->buffer : nullptr;
    if (length) *length = handle->status && (handle->buffer || handle->sink) ? handle->received : 0;
  }
  mutexUnlock(&handle->lock);
  return done;
}

// The digest is kept apart from the buffer, so it remains available after httpTakeBody. A failed
// or unfinished request gives 0 and leaves the output untouched.
int httpBodyDigest(HttpHandle *handle, unsigned char digest[32]) {
  if (!handle) return 0;
  mutexLock(&handle->lock);
  int ready = handle->done && handle->status && handle->digestReady;
  if (ready) memcpy(digest, handle->digest, 32);
  mutexUnlock(&handle->lock);
  return ready;
}

unsigned char *httpTakeBody(HttpHandle *handle, size_t *length) {
  if (length) *length = 0;
  if (!handle) return nullptr;
  mutexLock(&handle->lock);
  unsigned char *body = nullptr;
  // Requires done, since before that WinHTTP may still be writing into the buffer.
  if (handle->done && handle->status && handle->buffer && handle->received && !handle->sink) {
    body = handle->buffer;
    if (length) *length = handle->received;
    // Ownership moves to the caller, who releases the block with free. A second call returns null,
    // while the status stays readable.
    handle->buffer = nullptr;
    handle->capacity = 0;
    handle->received = 0;
  }
  mutexUnlock(&handle->lock);
  return body;
}

void httpClose(HttpHandle *handle) {
  if (!handle) return;
  mutexLock(&handle->lock);
  // Both flags are set before the request is closed, because the closing notification may arrive
  // during that call and must find them. The handle must not be used afterwards.
  handle->abandoned = 1;
  handle->closed = 1;
  HINTERNET req = handle->request;
  mutexUnlock(&handle->lock);
  if (req) {
    // From here the status callback owns the record and frees it on HANDLE_CLOSING.
    WinHttpCloseHandle(req);
    return;
  }
  // The request is already closed and no notification will follow, so the record is freed here.
  httpCloseHandles(handle);
  httpFree(handle);
}
