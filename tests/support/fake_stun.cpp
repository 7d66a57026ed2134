// Test support: a fake STUN server on loopback.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <pthread.h>

#include "fake_stun.h"

#include <stdlib.h>
#include <string.h>

// Answers STUN Binding Requests from one UDP socket on its own thread, while the test steers it
// through this shared record. fakeStunStart binds the socket before it starts the thread, which
// then loops until stop is set. The mode, the flags and the request count pass between the two
// threads without a lock, as volatile fields with interlocked writes.
struct FakeStun {
  SOCKET socket;
  int port;
  volatile LONG mode, requests, stop;
  volatile LONG reportSet;
  uint32_t reportAddress;  // network order
  uint16_t reportPort;     // host order
  pthread_t thread;
};

static void *fake_stun_serve(void *arg) {
  FakeStun *f = (FakeStun *)arg;
  uint8_t in[1500], out[32];
  while (!f->stop) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(f->socket, &set);
    timeval wait = {0, 20000};
    // The 20 ms limit lets the loop look at stop again even when no datagram comes.
    if (select(0, &set, nullptr, nullptr, &wait) <= 0) continue;
    sockaddr_in from = {};
    int size = sizeof from;
    int got = recvfrom(f->socket, (char *)in, sizeof in, 0, (sockaddr *)&from, &size);
    // A Binding Request: type 0x0001, the magic cookie 0x2112A442.
    if (got < 20 || in[0] != 0 || in[1] != 1 || in[4] != 0x21 || in[5] != 0x12 || in[6] != 0xA4 || in[7] != 0x42)
      continue;
    // Counted before the silent check, so a test can still see requests that get no answer.
    InterlockedIncrement(&f->requests);
    if (f->mode == FAKE_STUN_SILENT) continue;
    uint32_t address = ntohl(from.sin_addr.s_addr);
    uint16_t port = ntohs(from.sin_port);
    if (f->reportSet) {
      address = ntohl(f->reportAddress);
      port = f->reportPort;
    }
    int xorred = f->mode == FAKE_STUN_XOR;
    if (xorred) {
      port ^= 0x2112;
      address ^= 0x2112A442u;
    }
    memset(out, 0, sizeof out);
    out[1] = 0x01;  // type 0x0101
    out[0] = 0x01;
    out[3] = 12;    // one attribute of 4 + 8 bytes
    // A client matches a reply to its request by the transaction id, so it goes back unchanged.
    memcpy(out + 4, in + 4, 16);  // cookie and transaction id
    // Type 0x0020 is XOR-MAPPED-ADDRESS and 0x0001 is MAPPED-ADDRESS. The 20-byte header and the
    // 12-byte attribute fill the 32 bytes of out exactly.
    out[21] = xorred ? 0x20 : 0x01;
    out[23] = 8;
    out[25] = 1;  // family IPv4
    out[26] = (uint8_t)(port >> 8);
    out[27] = (uint8_t)port;
    out[28] = (uint8_t)(address >> 24);
    out[29] = (uint8_t)(address >> 16);
    out[30] = (uint8_t)(address >> 8);
    out[31] = (uint8_t)address;
    sendto(f->socket, (const char *)out, sizeof out, 0, (const sockaddr *)&from, sizeof from);
  }
  return nullptr;
}

FakeStun *fakeStunStart(int port) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  // Zeroed memory starts the server in XOR mode, with no scripted address and a count of 0.
  FakeStun *f = (FakeStun *)calloc(1, sizeof *f);
  if (!f) return nullptr;
  f->socket = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in at = {};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  at.sin_port = htons((u_short)port);
  int size = sizeof at;
  // getsockname replaces a requested port 0 with the one the system picked, which fakeStunPort
  // then returns.
  if (f->socket == INVALID_SOCKET || bind(f->socket, (sockaddr *)&at, sizeof at) != 0 ||
      getsockname(f->socket, (sockaddr *)&at, &size) != 0 ||
      pthread_create(&f->thread, nullptr, fake_stun_serve, f) != 0) {
    if (f->socket != INVALID_SOCKET) closesocket(f->socket);
    free(f);
    return nullptr;
  }
  f->port = ntohs(at.sin_port);
  return f;
}

int fakeStunPort(const FakeStun *f) { return f->port; }
void fakeStunMode(FakeStun *f, int mode) { InterlockedExchange(&f->mode, mode); }

void fakeStunReport(FakeStun *f, const char *dotted, int port) {
  if (!dotted) {
    InterlockedExchange(&f->reportSet, 0);
    return;
  }
  in_addr a = {};
  inet_pton(AF_INET, dotted, &a);
  f->reportAddress = a.s_addr;
  f->reportPort = (uint16_t)port;
  // Raised after the address and port are stored, so that turning the report on does not expose
  // unset values.
  InterlockedExchange(&f->reportSet, 1);
}

int fakeStunRequests(const FakeStun *f) { return (int)f->requests; }

void fakeStunStop(FakeStun *f) {
  if (!f) return;
  InterlockedExchange(&f->stop, 1);
  // The thread uses both the socket and the record, so it has to end before either is released.
  pthread_join(f->thread, nullptr);
  closesocket(f->socket);
  free(f);
}
