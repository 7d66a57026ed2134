// A hostile chat peer on 127.0.0.1, built on libsodium and the datagram layouts of
// docs/protocol.md alone (none of the launcher's chat code), so the layouts are cross-checked.
// It sends well-formed and forged messages and acknowledgements, replays captured datagrams
// (from its own port or a new one), floods, and as a sink records every (key, nonce) it is sent,
// counting repeats. Single-threaded: the test drives it.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

struct HostileDatagram {
  std::vector<uint8_t> bytes;
  uint32_t sender, receiver;
  int kind;          // 1 message, 2 acknowledgement
  uint64_t sequence; // from the header
  bool opened;       // the body opened under the pair key
  std::string text;  // a message's text
  uint64_t acked;    // an acknowledgement's sequence
};

// The documented chat pair key, SHA-256("kvt-chat-key" || X25519 shared || lower public key ||
// higher public key), by libsodium alone; false for a zero shared secret.
bool hostilePairKey(const uint8_t ownSecret[32], const uint8_t ownPublic[32], const uint8_t peerPublic[32],
                    uint8_t key[32]);

class HostilePeer {
 public:
  explicit HostilePeer(uint32_t userId);
  ~HostilePeer();
  uint32_t userId() const { return userId_; }
  int port() const { return port_; }
  std::string keyHex() const;
  const uint8_t *publicKey() const { return public_; }
  // The launcher it talks to: its user id, chat public key (hex) and chat port on 127.0.0.1.
  void target(uint32_t userId, const std::string &keyHex, int port);
  // A fresh key pair (a restarted peer).
  void newKeys();

  // The bytes of a datagram of kind 1 or 2 without sending it (see message and ack).
  std::vector<uint8_t> make(int kind, uint64_t sequence, const std::vector<uint8_t> &body, bool forgeTag = false,
                            bool uninvited = false);
  static std::vector<uint8_t> ackBody(uint64_t acked);
  // A message; the body sealed under the pair key unless forgeTag, the header key replaced by an
  // uninvited key pair's when uninvited (sealed under that pair's key). The bytes sent.
  std::vector<uint8_t> message(uint64_t sequence, const std::string &text, bool forgeTag = false,
                               bool uninvited = false, bool fromOtherPort = false);
  std::vector<uint8_t> ack(uint64_t counter, uint64_t acked, bool forgeTag = false, bool fromOtherPort = false);
  // Sends bytes as they are (a replay), from this peer's port or its second one.
  void send(const std::vector<uint8_t> &bytes, bool fromOtherPort = false);

  // Takes every datagram waiting on both ports and those that come until ms milliseconds pass
  // without one (keep-alives are counted, not kept); each is opened and its (key, nonce) recorded.
  void receive(int ms);
  const std::vector<HostileDatagram> &received() const { return received_; }
  int keepAlives() const { return keepAlives_; }
  // Datagrams whose (pair key, nonce) had been seen before with other bytes (a resend of the same
  // datagram is no repeat).
  int nonceRepeats() const { return repeats_; }
  void clear() { received_.clear(); }

 private:
  std::vector<uint8_t> seal(int kind, uint64_t sequence, const uint8_t *body, int length, bool forgeTag,
                            bool uninvited);
  bool pairKey(const uint8_t ownSecret[32], const uint8_t ownPublic[32], uint8_t key[32]) const;
  uint32_t userId_, targetId_ = 0;
  int port_ = 0, targetPort_ = 0;
  uintptr_t socket_, second_;
  uint8_t secret_[32], public_[32], targetKey_[32] = {};
  uint8_t strangerSecret_[32], strangerPublic_[32];
  std::vector<HostileDatagram> received_;
  std::vector<std::pair<std::string, std::vector<uint8_t>>> seen_;
  int keepAlives_ = 0, repeats_ = 0;
};
