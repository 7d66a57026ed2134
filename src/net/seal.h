// Sealed datagrams and key derivation: the one sealing construction of the chat and net play
// (ChaCha20-Poly1305 IETF, 32-byte key, 12-byte nonce, no associated data, the 16-byte tag
// directly behind the ciphertext), the nonces, and the chat pair key, the invitation key and the
// two direction keys of a net-play session. Pure functions over their arguments: any thread.
// The byte layouts and labels are written down in docs/protocol.md.
#pragma once
#include <stdint.h>

enum { SEAL_KEY = 32, SEAL_NONCE = 12, SEAL_TAG = 16, SEAL_TICKET = 32, SEAL_SESSION_TEXT_MAX = 99 };

// Derivation labels, never sent; every copy of the program uses these bytes (no terminator).
constexpr uint8_t kSealChatLabel[12] = {'k', 'v', 't', '-', 'c', 'h', 'a', 't', '-', 'k', 'e', 'y'};
constexpr uint8_t kSealInviteLabel[6] = {'k', 'v', 't', 'i', 'n', 'v'};
constexpr uint8_t kSealHostLabel[2] = {'h', 'k'};
constexpr uint8_t kSealGuestLabel[2] = {'g', 'k'};

// Seals length bytes: length bytes of ciphertext, then the tag, into out (length + 16 bytes).
// out may equal plain.
void chatSeal(const uint8_t key[32], const uint8_t nonce[12], const void *plain, int length, uint8_t *out);
// Opens length bytes of ciphertext whose tag follows them. 1 and the plaintext in out when the
// tag verifies; 0 and out untouched otherwise (out may not overlap the ciphertext).
int chatUnseal(const uint8_t key[32], const uint8_t nonce[12], const uint8_t *sealed, int length, uint8_t *out);

// Chat nonce: byte 0 is 1 when the sender's user id is at least the receiver's, byte 1 is 1 for an
// acknowledgement, 0 for a message; bytes 4-11 the sequence (little-endian).
void sealChatNonce(uint8_t nonce[12], uint32_t senderId, uint32_t receiverId, int ack, uint64_t sequence);
// Net-play hello and session data nonce: zero, then the sender's channel counter (little-endian).
void sealCounterNonce(uint8_t nonce[12], uint64_t counter);

// A key pair from the system's random generator; 0 on failure (nothing kept).
int sealKeyPair(uint8_t secret[32], uint8_t publicKey[32]);
// The chat pair key of the own pair and a peer: SHA-256(chat label, shared secret, lower public
// key, higher public key). 0 and an all-zero key when the shared secret is zero.
int chatPairKey(const uint8_t ownSecret[32], const uint8_t ownPublic[32], const uint8_t peerPublic[32],
                uint8_t key[32]);
// The invitation key: SHA-256(shared secret, invitation label, the 32 ticket characters). The host
// passes its secret and the guest's public key, the guest its own and the host's. 0, nothing
// written, when the shared secret is zero or the ticket is not 32 characters.
int sealInviteKey(const uint8_t ownSecret[32], const uint8_t otherPublic[32], const char *ticket, uint8_t key[32]);
// The direction keys of a session: h = SHA-256(shared, upper-cased session text (at most 99
// characters), host public key, guest public key); kH = SHA-256(h, host label), kG = SHA-256(h,
// guest label). The host sends with kH and receives with kG, the guest the other way round.
// 0, nothing written, when the shared secret is zero.
int netSessionKeys(uint8_t sendKey[32], uint8_t receiveKey[32], const uint8_t ownSecret[32],
                   const uint8_t otherPublic[32], const uint8_t hostPublic[32], const uint8_t guestPublic[32],
                   const char *sessionText, int host);
// The session text both sides pass: 32 hex digits of the session id, then 64 of the host's public
// key (lower case, no separator) and a terminator: out holds 97 bytes.
void sealSessionText(char out[97], const uint8_t sessionId[16], const uint8_t hostPublic[32]);
