// The encrypted channel of net play: session data sealed with the sender's direction key under a
// counter nonce, the receiver's 64-counter replay window, and the handshake's sealed datagrams
// (the guest's hello, the host's invitation). One channel per guest slot on the host; one to the
// host on a guest. The address, keys and counters are guarded by the channel's mutex; only the
// receiving thread calls netReceive.
#pragma once
#include <stdint.h>

#include "core/thread.h"
#include "launcher/net_shared.h"

enum {
  NET_DATA_MIN = 25,         // kind, counter, tag
  NET_DATAGRAM_MAX = 1400,
  NET_HELLO_MIN = 58,
  NET_HELLO_MAX = 122,
  NET_HELLO_NAME_MAX = 63,   // what a guest sends
  NET_INVITE_MIN = 78,
  NET_INVITE_MAX = 166,
  NET_INVITE_ADDRESSES = 4,
  NET_INVITE_ENTRY = 22,
};

struct NetChannel {
  uintptr_t socket;          // the session's socket
  NetAddress4 peer;
  int32_t open;
  uint8_t sendKey[32], receiveKey[32];
  uint64_t sendCounter;      // the last counter sent
  uint64_t highest;          // the highest counter received
  uint64_t mask;             // bit k: highest - k was received
  uint64_t opened;           // session datagrams opened
  Mutex mutex;
};

// A closed channel on the socket.
void netChannelInit(NetChannel *c, uintptr_t socket);
// Wipes the keys and forgets the socket.
void netChannelFree(NetChannel *c);
// Installs the keys with counters at 0 and the peer's address; open or not.
void netChannelKeys(NetChannel *c, const uint8_t sendKey[32], const uint8_t receiveKey[32], const NetAddress4 *peer,
                    int open);
// Opens (or closes) the channel, with a new peer address when given.
void netChannelSetOpen(NetChannel *c, int open, const NetAddress4 *peer);
// Seals and sends one session-data datagram; 1 when the whole datagram went out. 0 while the
// channel is closed or for a payload of 1,376 bytes or more.
int netSend(NetChannel *c, const unsigned char *payload, int length);
// Opens a session-data datagram not seen before: 1 with the payload in payload (1,375 bytes of
// room); *newest is set when its counter became the highest (only then may the channel's address
// move to its source).
int netReceive(NetChannel *c, const unsigned char *datagram, int length, unsigned char *payload, int *payloadLength,
               int *newest);
// Moves the peer address (a datagram with a new highest counter came from there).
void netChannelMove(NetChannel *c, const NetAddress4 *from);

// Guest: a hello with the display name (at most 63 bytes) sealed with the channel's next send
// counter, so session data continue above it; its length, 0 on failure.
int netHelloWrite(NetChannel *c, const uint8_t guestPublic[32], const char *name, unsigned char *out);
// Host: the hello's key and counter (no key agreement yet); 1 for a hello of 58 to 122 bytes.
int netHelloPeek(const unsigned char *datagram, int length, uint8_t key[32], uint64_t *counter);
// Host: opens a hello with the guest direction key; 1 with the name bytes (up to 64) and length.
int netHelloOpen(const uint8_t receiveKey[32], const unsigned char *datagram, int length, unsigned char *name,
                 int *nameLength);
// Host: an invitation to the knock's key with the session id and up to 4 candidate entries
// ("a.b.c.d:port", 1 to 21 characters; others skipped); its length, 0 when no random nonce.
int netInvitationWrite(const uint8_t inviteKey[32], const uint8_t guestPublic[32], const uint8_t sessionId[16],
                       const char *const *addresses, int count, unsigned char *out);
// Guest: 1 for an invitation of 78 to 166 bytes to its own key that opens, with n at most 4 and
// the body long enough; the session id and the entries (terminated) out.
int netInvitationOpen(const uint8_t inviteKey[32], const uint8_t ownPublic[32], const unsigned char *datagram,
                      int length, uint8_t sessionId[16], char addresses[NET_INVITE_ADDRESSES][NET_INVITE_ENTRY + 1],
                      int *count);
