// UDP sockets of the chat and net play: non-blocking IPv4 datagram sockets with the
// connection-reset reports of UDP switched off, and loopback-testable send and receive.
// Addresses are NetAddress4 (a sockaddr_in: port and address in network order).
#pragma once
#include <stdint.h>

#include "launcher/net_shared.h"

#define UDP_CLOSED (~(uintptr_t)0)

// A socket bound to 0.0.0.0:port (0: any free port); UDP_CLOSED on failure.
uintptr_t udpOpen(int port);
// The bound local port; 0 on failure.
int udpLocalPort(uintptr_t socket);
// Closes an open socket; UDP_CLOSED is ignored.
void udpClose(uintptr_t socket);
// 1 when the whole datagram went out.
int udpSend(uintptr_t socket, const NetAddress4 *to, const void *data, int length);
// The next datagram: its length (0 for an empty datagram), -1 when none waits or on an error.
// A datagram longer than capacity is cut. from may be null.
int udpReceive(uintptr_t socket, void *buffer, int capacity, NetAddress4 *from);
// Readiness through the thread's messages, for a socket read on every pass of a message loop:
// the socket posts a notice to a hidden window of the calling thread when a datagram arrives
// (the loop's message pump delivers it), and udpReceive asks the socket only after a notice
// and until it finds nothing waiting. 1 when watched (at most UDP_WATCH_MAX sockets); 0 leaves
// the socket read as before. UI thread only; udpClose ends the watch.
enum { UDP_WATCH_MAX = 4 };
int udpWatch(uintptr_t socket);
// The address of a dotted IPv4 text and a port (1 to 65535); 0 when the text is not a dotted address.
int udpAddress(NetAddress4 *out, const char *dotted, int port);
// The usable, distinct addresses of a comma-separated "a.b.c.d:port" list, at most max: entries of
// over 95 characters, hosts that are not dotted IPv4 and ports outside 1 to 65535 are skipped.
int udpListParse(NetAddress4 *out, int max, const char *list);
// "a.b.c.d" of an address (16 bytes) and its port in host order.
int udpAddressText(const NetAddress4 *address, char out[16]);
int udpPort(const NetAddress4 *address);
// 1 when address and port are equal.
int udpSame(const NetAddress4 *a, const NetAddress4 *b);
