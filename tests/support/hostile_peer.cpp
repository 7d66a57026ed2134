// Test support: a hostile chat peer on loopback (libsodium and the documented layouts only).
#include <winsock2.h>
#include <windows.h>
#include <sodium.h>

#include "hostile_peer.h"

#include <stdio.h>
#include <string.h>


namespace {

// Plays one end of an encrypted UDP chat on loopback, sending valid or deliberately broken
// datagrams and opening what comes back. target() supplies the other side's id, key and port
// before anything is sealed or sent. Outgoing data runs through seal and then send, with the pair
// key and nonce derived afresh for each datagram. receive() derives them the same way from the
// incoming header and keeps a history of them, so reuse of a nonce under one key shows up. Both
// sockets are non-blocking, which lets one thread serve them in turn.
SOCKET hostile_socket(int *port) {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in at = {};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int size = sizeof at;
  u_long nonBlocking = 1;
  bind(s, (sockaddr *)&at, sizeof at);
  getsockname(s, (sockaddr *)&at, &size);
  ioctlsocket(s, FIONBIO, &nonBlocking);
  if (port) *port = ntohs(at.sin_port);
  return s;
}

// Integers travel with the low byte first whatever the host order: 258 is stored as 02 01 followed
// by zeros.
void put64(uint8_t *p, uint64_t v) {
  for (int i = 0; i < 8; i++) p[i] = (uint8_t)(v >> (8 * i));
}
void put32(uint8_t *p, uint32_t v) {
  for (int i = 0; i < 4; i++) p[i] = (uint8_t)(v >> (8 * i));
}
uint64_t get64(const uint8_t *p) {
  uint64_t v = 0;
  for (int i = 7; i >= 0; i--) v = v << 8 | p[i];
  return v;
}
uint32_t get32(const uint8_t *p) { return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24; }

// byte 0: sender id >= receiver id; byte 1: 1 for an acknowledgement; bytes 4-11: the sequence.
void nonceOf(uint8_t nonce[12], uint32_t sender, uint32_t receiver, int kind, uint64_t sequence) {
  // Both directions share one pair key, so byte 0 keeps their nonces apart when the sequences are
  // equal, and byte 1 does the same for messages and acknowledgements. Sender 7, receiver 3, kind
  // 2 and sequence 5 give 01 01 00 00 05 and seven zeros.
  memset(nonce, 0, 12);
  nonce[0] = sender >= receiver;
  nonce[1] = kind == 2;
  put64(nonce + 4, sequence);
}

}  // namespace

HostilePeer::HostilePeer(uint32_t userId) : userId_(userId) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  if (sodium_init() < 0) abort();
  socket_ = (uintptr_t)hostile_socket(&port_);
  second_ = (uintptr_t)hostile_socket(nullptr);
  newKeys();
  // The stranger pair is made once and newKeys leaves it alone, so uninvited datagrams carry the
  // same key for the life of the object.
  randombytes_buf(strangerSecret_, 32);
  crypto_scalarmult_curve25519_base(strangerPublic_, strangerSecret_);
}

HostilePeer::~HostilePeer() {
  closesocket((SOCKET)socket_);
  closesocket((SOCKET)second_);
}

void HostilePeer::newKeys() {
  randombytes_buf(secret_, 32);
  crypto_scalarmult_curve25519_base(public_, secret_);
}

std::string HostilePeer::keyHex() const {
  char hex[65];
  // The size 3 covers two digits and a terminator. Each round overwrites the previous terminator,
  // and the last one lands in hex[64].
  for (int i = 0; i < 32; i++) snprintf(hex + 2 * i, 3, "%02x", public_[i]);
  return hex;
}

void HostilePeer::target(uint32_t userId, const std::string &keyHex, int port) {
  targetId_ = userId;
  targetPort_ = port;
  // A key text that is not 64 characters long leaves the earlier key in place, while the id and
  // port still change.
  for (int i = 0; i < 32 && keyHex.size() == 64; i++) targetKey_[i] = (uint8_t)strtoul(keyHex.substr(2 * i, 2).c_str(), nullptr, 16);
}

bool hostilePairKey(const uint8_t ownSecret[32], const uint8_t ownPublic[32], const uint8_t peerPublic[32],
                    uint8_t key[32]) {
  uint8_t shared[32];
  if (crypto_scalarmult_curve25519(shared, ownSecret, peerPublic) != 0) return false;
  // Ordering the public keys by value rather than by owner makes both sides hash the same bytes
  // and so reach the same key.
  const uint8_t *lo = memcmp(ownPublic, peerPublic, 32) <= 0 ? ownPublic : peerPublic;
  const uint8_t *hi = lo == ownPublic ? peerPublic : ownPublic;
  crypto_hash_sha256_state h;
  crypto_hash_sha256_init(&h);
  crypto_hash_sha256_update(&h, (const uint8_t *)"kvt-chat-key", 12);
  crypto_hash_sha256_update(&h, shared, 32);
  crypto_hash_sha256_update(&h, lo, 32);
  crypto_hash_sha256_update(&h, hi, 32);
  crypto_hash_sha256_final(&h, key);
  return true;
}

bool HostilePeer::pairKey(const uint8_t ownSecret[32], const uint8_t ownPublic[32], uint8_t key[32]) const {
  return hostilePairKey(ownSecret, ownPublic, targetKey_, key);
}

std::vector<uint8_t> HostilePeer::seal(int kind, uint64_t sequence, const uint8_t *body, int length, bool forgeTag,
                                       bool uninvited) {
  // The header takes 58 bytes, ending with the public key at 26 to 57, and the tag takes 16, so a
  // 5-byte text makes a 79-byte datagram.
  std::vector<uint8_t> d(58 + length + 16, 0);
  memcpy(d.data(), "KVC1", 4);
  d[4] = 2;
  d[5] = (uint8_t)kind;
  put32(&d[8], userId_);
  put32(&d[12], targetId_);
  put64(&d[16], sequence);
  memcpy(&d[26], uninvited ? strangerPublic_ : public_, 32);
  uint8_t key[32], nonce[12];
  // The secret used here has to belong to the public key in the header, because the receiver
  // derives its key from that header key. An uninvited datagram therefore still opens correctly
  // and differs only in who sealed it.
  pairKey(uninvited ? strangerSecret_ : secret_, uninvited ? strangerPublic_ : public_, key);
  nonceOf(nonce, userId_, targetId_, kind, sequence);
  unsigned long long n = 0;
  // No additional data is passed, so the tag covers the body alone; the ids, kind and sequence
  // count only through the nonce.
  crypto_aead_chacha20poly1305_ietf_encrypt(&d[58], &n, body, (unsigned long long)length, nullptr, 0, nullptr, nonce, key);
  // Flipping one bit of the tag makes opening fail while the header, length and ciphertext stay as
  // they were.
  if (forgeTag) d.back() ^= 0x01;
  return d;
}

void HostilePeer::send(const std::vector<uint8_t> &bytes, bool fromOtherPort) {
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons((u_short)targetPort_);
  // The second socket has its own port, so the receiver sees the same bytes arrive from another
  // source address.
  sendto((SOCKET)(fromOtherPort ? second_ : socket_), (const char *)bytes.data(), (int)bytes.size(), 0,
         (sockaddr *)&to, sizeof to);
}

std::vector<uint8_t> HostilePeer::make(int kind, uint64_t sequence, const std::vector<uint8_t> &body, bool forgeTag,
                                       bool uninvited) {
  return seal(kind, sequence, body.data(), (int)body.size(), forgeTag, uninvited);
}

std::vector<uint8_t> HostilePeer::ackBody(uint64_t acked) {
  std::vector<uint8_t> b(8);
  put64(b.data(), acked);
  return b;
}

std::vector<uint8_t> HostilePeer::message(uint64_t sequence, const std::string &text, bool forgeTag, bool uninvited,
                                          bool fromOtherPort) {
  std::vector<uint8_t> d = seal(1, sequence, (const uint8_t *)text.data(), (int)text.size(), forgeTag, uninvited);
  send(d, fromOtherPort);
  return d;
}

std::vector<uint8_t> HostilePeer::ack(uint64_t counter, uint64_t acked, bool forgeTag, bool fromOtherPort) {
  uint8_t body[8];
  put64(body, acked);
  // counter is the acknowledgement's own sequence, used in the header and nonce, while acked
  // travels inside the sealed body.
  std::vector<uint8_t> d = seal(2, counter, body, 8, forgeTag, false);
  send(d, fromOtherPort);
  return d;
}

void HostilePeer::receive(int ms) {
  // The loop compares ticks by signed difference, so the wait still ends correctly when the tick
  // count wraps to 0. The body runs before the test, so even 0 ms takes one pass over both
  // sockets.
  DWORD end = GetTickCount() + (DWORD)ms;
  do {
    bool any = false;
    // Opening a datagram takes a key exchange: on a busy machine a queue of them can outlast the
    // window, so the window counts from the last datagram taken.
    for (uintptr_t s : {socket_, second_}) {
      uint8_t d[1500];
      int n = recv((SOCKET)s, (char *)d, sizeof d, 0);
      // An empty queue returns an error at once on these non-blocking sockets, and the turn passes
      // to the other one.
      if (n <= 0) continue;
      any = true;
      if (n == 8) {
        keepAlives_++;
        continue;
      }
      HostileDatagram g = {};
      g.bytes.assign(d, d + n);
      // A datagram too short for a header and tag, or with another magic, is kept as raw bytes
      // with opened left false.
      if (n < 58 + 16 || memcmp(d, "KVC1", 4) != 0) {
        received_.push_back(g);
        continue;
      }
      g.kind = d[5];
      g.sender = get32(d + 8);
      g.receiver = get32(d + 12);
      g.sequence = get64(d + 16);
      // The key in the header replaces the stored one, so pairKey below uses it and so do later
      // sends.
      memcpy(targetKey_, d + 26, 32);
      uint8_t key[32], nonce[12];
      nonceOf(nonce, g.sender, g.receiver, g.kind, g.sequence);
      if (pairKey(secret_, public_, key)) {
        std::string seenKey = std::string((const char *)key, 32) + std::string((const char *)nonce, 12);
        std::vector<uint8_t> bytes(d, d + n);
        bool known = false;
        for (const auto &s : seen_)
          if (s.first == seenKey) {
            known = true;
            // The first bytes seen for a key and nonce stay the reference: datagrams A, B, B under
            // one nonce count two repeats, and A, B, A count one.
            if (s.second != bytes) repeats_++;
          }
        if (!known) seen_.push_back({seenKey, bytes});
        // The ciphertext length passed below includes the tag, so the plain text is 16 bytes
        // shorter; a 74-byte datagram opens to an empty body.
        std::vector<uint8_t> body(n - 58 - 16);
        g.opened = crypto_aead_chacha20poly1305_ietf_decrypt(body.data(), nullptr, nullptr, d + 58, n - 58, nullptr, 0,
                                                             nonce, key) == 0;
        if (g.opened && g.kind == 1) g.text.assign((const char *)body.data(), body.size());
        if (g.opened && g.kind == 2 && body.size() == 8) g.acked = get64(body.data());
      }
      received_.push_back(g);
    }
    if (any) end = GetTickCount() + (DWORD)ms;
    else Sleep(2);
  } while ((int)(end - GetTickCount()) > 0);
}
