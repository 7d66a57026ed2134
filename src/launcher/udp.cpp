// Launcher core: UDP sockets of the chat and net play.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>

#include "launcher/udp.h"

#include <stdio.h>
#include <string.h>

#include "core/thread.h"

// Wraps Winsock datagram sockets behind plain handles and turns address text into NetAddress4 and
// back. A socket can be read directly, or first go through udpWatch, which gives it a table slot
// and has Windows post a notice for arriving data. udp_notice_proc then raises the slot's ready
// flag, and udpReceive lowers it after an empty read, so polling an idle watched socket costs a
// flag read instead of a system call. The slots are shared between threads, so their fields are
// accessed atomically.
static_assert(sizeof(NetAddress4) == sizeof(sockaddr_in), "NetAddress4 is a sockaddr_in");

// Watched sockets; receiving threads of other sockets read the table while the UI thread changes it.
struct UdpWatched {
  // UDP_CLOSED marks a free slot, so udp_watched(UDP_CLOSED) doubles as the search for one.
  uintptr_t socket = UDP_CLOSED;  // atomic
  int32_t ready = 0;              // atomic: a notice came and the socket has not read empty since
};
static UdpWatched gWatched[UDP_WATCH_MAX];
static HWND gWatchWindow;
static const UINT kUdpNotice = WM_APP + 0x55;

static UdpWatched *udp_watched(uintptr_t socket) {
  for (UdpWatched &w : gWatched)
    if (atomicLoad(&w.socket) == socket) return &w;
  return nullptr;
}

static LRESULT CALLBACK udp_notice_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg != kUdpNotice) return DefWindowProcW(hwnd, msg, wp, lp);
  // A notice still queued for a socket that was closed meanwhile finds no slot and is dropped.
  UdpWatched *w = udp_watched((uintptr_t)wp);
  if (w && (WSAGETSELECTEVENT(lp) & FD_READ)) atomicStore(&w->ready, 1);
  return 0;
}

uintptr_t udpOpen(int port) {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return UDP_CLOSED;
  u_long nonBlocking = 1;
  BOOL reports = FALSE;
  DWORD returned = 0;
  sockaddr_in at = {};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_ANY);
  at.sin_port = htons((u_short)port);
  // Without SIO_UDP_CONNRESET off, Windows reports an unreachable peer of an earlier send as an
  // error of a later receive on this socket.
  if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0 ||
      WSAIoctl(s, SIO_UDP_CONNRESET, &reports, sizeof reports, nullptr, 0, &returned, nullptr, nullptr) != 0 ||
      bind(s, (const sockaddr *)&at, sizeof at) != 0) {
    closesocket(s);
    return UDP_CLOSED;
  }
  return (uintptr_t)s;
}

int udpLocalPort(uintptr_t socket) {
  if (socket == UDP_CLOSED) return 0;
  sockaddr_in bound = {};
  int size = sizeof bound;
  if (getsockname((SOCKET)socket, (sockaddr *)&bound, &size) != 0) return 0;
  return ntohs(bound.sin_port);
}

void udpClose(uintptr_t socket) {
  if (socket == UDP_CLOSED) return;
  closesocket((SOCKET)socket);  // also ends an asynchronous select
  if (UdpWatched *w = udp_watched(socket)) atomicStore(&w->socket, UDP_CLOSED);
}

int udpWatch(uintptr_t socket) {
  // Watching a socket twice succeeds without taking a second slot.
  if (socket == UDP_CLOSED || udp_watched(socket)) return socket != UDP_CLOSED;
  UdpWatched *slot = udp_watched(UDP_CLOSED);
  if (!slot) return 0;
  if (!gWatchWindow) {
    WNDCLASSW wc = {};
    wc.lpfnWndProc = udp_notice_proc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"kvt-udp-notice";
    RegisterClassW(&wc);  // fails harmlessly when already registered
    // A message-only window is never shown; its notices arrive only while the thread that created
    // it pumps messages.
    gWatchWindow = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (!gWatchWindow) return 0;
  }
  // Ready until the first empty read: whatever arrived before the watch is read at once.
  atomicStoreRelaxed(&slot->ready, 1);
  // The socket is stored after the ready flag, so a match does not meet the slot's old flag, and
  // before WSAAsyncSelect, so the first notice already finds its slot.
  atomicStore(&slot->socket, socket);
  if (WSAAsyncSelect((SOCKET)socket, gWatchWindow, kUdpNotice, FD_READ) != 0) {
    atomicStore(&slot->socket, UDP_CLOSED);
    return 0;
  }
  return 1;
}

int udpSend(uintptr_t socket, const NetAddress4 *to, const void *data, int length) {
  if (socket == UDP_CLOSED || !to || length < 0) return 0;
  int sent = sendto((SOCKET)socket, (const char *)data, length, 0, (const sockaddr *)to, sizeof *to);
  return sent == length;
}

int udpReceive(uintptr_t socket, void *buffer, int capacity, NetAddress4 *from) {
  if (socket == UDP_CLOSED) return -1;
  UdpWatched *w = udp_watched(socket);
  if (w && !atomicLoad(&w->ready)) return -1;
  sockaddr_in source = {};
  int size = sizeof source;
  int got = recvfrom((SOCKET)socket, (char *)buffer, capacity, 0, (sockaddr *)&source, &size);
  if (got < 0) {
    // A datagram longer than the buffer arrives cut.
    int error = WSAGetLastError();
    // Only an empty read lowers the flag; after other errors the next call asks the socket again.
    // A datagram that arrives just after the empty read posts a new notice, which raises the flag
    // once the pump delivers it.
    if (error == WSAEWOULDBLOCK && w) atomicStore(&w->ready, 0);
    if (error != WSAEMSGSIZE) return -1;
    got = capacity;
  }
  if (from) memcpy(from, &source, sizeof *from);
  return got;
}

int udpAddress(NetAddress4 *out, const char *dotted, int port) {
  memset(out, 0, sizeof *out);
  in_addr a = {};
  if (port < 1 || port > 65535 || inet_pton(AF_INET, dotted, &a) != 1) return 0;
  out->family = AF_INET;
  out->port = htons((u_short)port);
  memcpy(&out->address, &a, 4);
  return 1;
}

int udpAddressText(const NetAddress4 *address, char out[16]) {
  const uint8_t *b = (const uint8_t *)&address->address;
  return snprintf(out, 16, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

int udpPort(const NetAddress4 *address) { return ntohs(address->port); }

int udpSame(const NetAddress4 *a, const NetAddress4 *b) { return a->address == b->address && a->port == b->port; }

// One entry of a list: at most 95 characters, split at its last colon, a host of under 64
// characters that is a dotted IPv4 address, a decimal port of 1 to 65535.
static int udp_list_entry(const char *s, size_t len, NetAddress4 *out) {
  if (len == 0 || len > 95) return 0;
  char item[96];
  memcpy(item, s, len);
  item[len] = 0;
  char *colon = strrchr(item, ':');
  // Five digits at most keep the port sum within 99999, so it cannot overflow; udpAddress then
  // refuses a value such as 70000.
  if (!colon || colon - item >= 64 || !colon[1] || strlen(colon + 1) > 5) return 0;
  int port = 0;
  for (const char *p = colon + 1; *p; p++) {
    if (*p < '0' || *p > '9') return 0;
    port = port * 10 + (*p - '0');
  }
  *colon = 0;
  return udpAddress(out, item, port);
}

int udpListParse(NetAddress4 *out, int max, const char *list) {
  int n = 0;
  // An empty entry, as in "a,,b", has length 0 and is skipped. Skipped and repeated entries do not
  // count towards max.
  for (const char *s = list ? list : ""; *s && n < max;) {
    const char *e = strchr(s, ',');
    size_t len = e ? (size_t)(e - s) : strlen(s);
    NetAddress4 a;
    if (udp_list_entry(s, len, &a)) {
      int seen = 0;
      for (int i = 0; i < n && !seen; i++) seen = udpSame(&out[i], &a);
      if (!seen) out[n++] = a;
    }
    if (!e) break;
    s = e + 1;
  }
  return n;
}
