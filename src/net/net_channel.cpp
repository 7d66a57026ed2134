// The encrypted channel of net play.
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>

#include "net/net_channel.h"

#include <string.h>

#include "launcher/udp.h"
#include "net/net_wire.h"
#include "net/seal.h"

// Seals and opens the datagrams of one peer connection, told apart by their first byte: 0 for
// session data, 1 for a hello, 4 for an invitation. A channel is initialised first, then given its
// keys, after which netSend and netReceive carry data while counters supply the nonces and the
// replay window. The send side copies what it needs under the mutex and seals outside it. Hellos
// share the channel's send counter, while invitations use a separate key and a random nonce.
void netChannelInit(NetChannel *c, uintptr_t socket) {
  memset(c, 0, sizeof *c);
  c->socket = socket;
}

void netChannelFree(NetChannel *c) {
  // This clears the mutex along with the keys, so no other thread may still be using the channel.
  // The socket is forgotten here, not closed.
  memset(c, 0, sizeof *c);
  c->socket = UDP_CLOSED;
}

void netChannelKeys(NetChannel *c, const uint8_t sendKey[32], const uint8_t receiveKey[32], const NetAddress4 *peer,
                    int open) {
  mutexLock(&c->mutex);
  memcpy(c->sendKey, sendKey, 32);
  memcpy(c->receiveKey, receiveKey, 32);
  // Counters restart with the keys, and nonces come from the counters, so a send key that has
  // already sealed something must not be installed again.
  c->sendCounter = c->highest = c->mask = c->opened = 0;
  if (peer) c->peer = *peer;
  c->open = open;
  mutexUnlock(&c->mutex);
}

void netChannelSetOpen(NetChannel *c, int open, const NetAddress4 *peer) {
  mutexLock(&c->mutex);
  if (peer) c->peer = *peer;
  c->open = open;
  mutexUnlock(&c->mutex);
}

void netChannelMove(NetChannel *c, const NetAddress4 *from) {
  mutexLock(&c->mutex);
  // Keys, counters and the replay window carry on unchanged; just the destination of later sends
  // differs.
  c->peer = *from;
  mutexUnlock(&c->mutex);
}

int netSend(NetChannel *c, const unsigned char *payload, int length) {
  if (length < 0 || length > NET_PAYLOAD_MAX) return 0;
  mutexLock(&c->mutex);
  if (!c->open) {
    mutexUnlock(&c->mutex);
    return 0;
  }
  NetAddress4 to = c->peer;
  // Taking the number under the lock gives concurrent senders distinct nonces. It stays spent if
  // the send fails, and the receiver accepts such gaps.
  uint64_t counter = ++c->sendCounter;
  uint8_t key[32];
  memcpy(key, c->sendKey, 32);
  uintptr_t socket = c->socket;
  mutexUnlock(&c->mutex);
  unsigned char d[NET_DATAGRAM_MAX];
  d[0] = 0;
  netPut64(d + 1, counter);
  uint8_t nonce[12];
  sealCounterNonce(nonce, counter);
  chatSeal(key, nonce, payload, length, d + 9);
  memset(key, 0, sizeof key);
  // One type byte, 8 counter bytes and a 16-byte tag surround the payload, so 100 bytes travel as
  // 125.
  return udpSend(socket, &to, d, 25 + length);
}

int netReceive(NetChannel *c, const unsigned char *datagram, int length, unsigned char *payload, int *payloadLength,
               int *newest) {
  *newest = 0;
  if (length < NET_DATA_MIN || length > NET_DATAGRAM_MAX || datagram[0] != 0) return 0;
  uint64_t counter = netGet64(datagram + 1);
  // Senders increment before use, so their first counter is 1 and zero is never valid.
  if (!counter) return 0;
  if (counter <= c->highest) {
    // With highest 10, counter 7 tests bit 3; a set bit means it was already taken, and 64 or more
    // behind is too old to tell.
    uint64_t back = c->highest - counter;
    if (back >= 64 || (c->mask >> back) & 1) return 0;
  }
  uint8_t nonce[12];
  sealCounterNonce(nonce, counter);
  int p = length - NET_DATA_MIN;
  if (!chatUnseal(c->receiveKey, nonce, datagram + 9, p, payload)) return 0;
  // The window moves only after the tag has verified, so a damaged datagram cannot push valid ones
  // out of it.
  if (counter > c->highest) {
    uint64_t shift = counter - c->highest;
    // Going from 10 to 13 shifts by 3: bit 0 now stands for 13 and bit 3 for 10. Shifting a 64-bit
    // value by 64 or more is undefined, hence the separate case.
    c->mask = shift >= 64 ? 1 : (c->mask << shift) | 1;
    c->highest = counter;
    *newest = 1;
  } else {
    c->mask |= 1ull << (c->highest - counter);
  }
  c->opened++;
  *payloadLength = p;
  return 1;
}

int netHelloWrite(NetChannel *c, const uint8_t guestPublic[32], const char *name, unsigned char *out) {
  // A longer name is cut to the limit, and no terminator is sent.
  int m = (int)strnlen(name, NET_HELLO_NAME_MAX);
  mutexLock(&c->mutex);
  uint64_t counter = ++c->sendCounter;  // the hello spends a counter: session data go on above it
  uint8_t key[32];
  memcpy(key, c->sendKey, 32);
  mutexUnlock(&c->mutex);
  unsigned char plain[1 + NET_HELLO_NAME_MAX];
  plain[0] = NET_MSG_HELLO_NAME;
  memcpy(plain + 1, name, (size_t)m);
  out[0] = 1;
  memcpy(out + 1, guestPublic, 32);
  netPut64(out + 33, counter);
  uint8_t nonce[12];
  sealCounterNonce(nonce, counter);
  chatSeal(key, nonce, plain, 1 + m, out + 41);
  memset(key, 0, sizeof key);
  // The parts are 1 + 32 + 8 + (1 + m) + 16 bytes, so a 5-letter name gives 63.
  return 58 + m;
}

int netHelloPeek(const unsigned char *datagram, int length, uint8_t key[32], uint64_t *counter) {
  if (length < NET_HELLO_MIN || length > NET_HELLO_MAX || datagram[0] != 1) return 0;
  // The key and counter travel unsealed, so they can be read before a receive key exists; nothing
  // vouches for them until netHelloOpen succeeds.
  memcpy(key, datagram + 1, 32);
  *counter = netGet64(datagram + 33);
  return 1;
}

int netHelloOpen(const uint8_t receiveKey[32], const unsigned char *datagram, int length, unsigned char *name,
                 int *nameLength) {
  uint8_t key[32];
  uint64_t counter;
  if (!netHelloPeek(datagram, length, key, &counter)) return 0;
  unsigned char plain[1 + 64];
  uint8_t nonce[12];
  sealCounterNonce(nonce, counter);
  int n = length - 57;  // the sealed payload without its tag
  if (!chatUnseal(receiveKey, nonce, datagram + 41, n, plain) || plain[0] != NET_MSG_HELLO_NAME) return 0;
  // The name is copied without a terminating zero; its length is the caller's only measure of it.
  memcpy(name, plain + 1, (size_t)(n - 1));
  *nameLength = n - 1;
  return 1;
}

int netInvitationWrite(const uint8_t inviteKey[32], const uint8_t guestPublic[32], const uint8_t sessionId[16],
                       const char *const *addresses, int count, unsigned char *out) {
  unsigned char body[17 + NET_INVITE_ADDRESSES * NET_INVITE_ENTRY] = {};
  memcpy(body, sessionId, 16);
  int n = 0;
  for (int i = 0; i < count && n < NET_INVITE_ADDRESSES; i++) {
    size_t len = strlen(addresses[i]);
    if (!len || len > 21) continue;
    memcpy(body + 17 + NET_INVITE_ENTRY * n++, addresses[i], len);
  }
  body[16] = (unsigned char)n;
  out[0] = 4;
  memcpy(out + 1, guestPublic, 32);
  // No counter is kept for the invite key, so each invitation needs a fresh random nonce; without
  // one, nothing is sealed and 0 is returned.
  if (!BCRYPT_SUCCESS(BCryptGenRandom(NULL, out + 33, 12, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) return 0;
  int bodyLength = 17 + NET_INVITE_ENTRY * n;
  chatSeal(inviteKey, out + 33, body, bodyLength, out + 45);
  return 45 + bodyLength + 16;
}

int netInvitationOpen(const uint8_t inviteKey[32], const uint8_t ownPublic[32], const unsigned char *datagram,
                      int length, uint8_t sessionId[16], char addresses[NET_INVITE_ADDRESSES][NET_INVITE_ENTRY + 1],
                      int *count) {
  if (length < NET_INVITE_MIN || length > NET_INVITE_MAX || datagram[0] != 4 || memcmp(datagram + 1, ownPublic, 32))
    return 0;
  unsigned char body[NET_INVITE_MAX];
  // 61 is the 45 bytes before the sealed body plus the 16-byte tag.
  int bodyLength = length - 61;
  if (!chatUnseal(inviteKey, datagram + 33, datagram + 45, bodyLength, body)) return 0;
  int n = body[16];
  // The count is checked against both the caller's array and the bytes received before any output
  // is written.
  if (n > NET_INVITE_ADDRESSES || bodyLength < 17 + NET_INVITE_ENTRY * n) return 0;
  memcpy(sessionId, body, 16);
  for (int i = 0; i < n; i++) {
    memcpy(addresses[i], body + 17 + NET_INVITE_ENTRY * i, NET_INVITE_ENTRY);
    // An entry may fill its whole field, so the terminator goes in the extra byte of each row.
    addresses[i][NET_INVITE_ENTRY] = 0;
  }
  *count = n;
  return 1;
}
