// Launcher core: UDP sockets of the chat and net play.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mswsock.h>

#include "launcher/udp.h"

#include <stdio.h>
#include <string.h>

static_assert(sizeof(NetAddress4) == sizeof(sockaddr_in), "NetAddress4 is a sockaddr_in");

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
  if (socket != UDP_CLOSED) closesocket((SOCKET)socket);
}

int udpSend(uintptr_t socket, const NetAddress4 *to, const void *data, int length) {
  if (socket == UDP_CLOSED || !to || length < 0) return 0;
  int sent = sendto((SOCKET)socket, (const char *)data, length, 0, (const sockaddr *)to, sizeof *to);
  return sent == length;
}

int udpReceive(uintptr_t socket, void *buffer, int capacity, NetAddress4 *from) {
  if (socket == UDP_CLOSED) return -1;
  sockaddr_in source = {};
  int size = sizeof source;
  int got = recvfrom((SOCKET)socket, (char *)buffer, capacity, 0, (sockaddr *)&source, &size);
  if (got < 0) {
    // A datagram longer than the buffer arrives cut.
    if (WSAGetLastError() != WSAEMSGSIZE) return -1;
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
