// Net: sealed datagrams and key derivation.
#include <windows.h>
#include <bcrypt.h>
#include <sodium.h>

#include "net/seal.h"

#include <stdio.h>
#include <string.h>

#include "core/hash.h"

// Wraps libsodium's ChaCha20-Poly1305 and X25519 together with the program's SHA-256 to seal
// datagrams and derive their keys. Each derivation runs seal_shared first and hashes its result
// with labels, keys or text in a fixed order, so both ends reach the same key only when they feed
// in identical bytes. The nonce builders fill the 12 bytes that chatSeal and chatUnseal take.
// Nothing is remembered between calls, so it is up to the caller that a nonce never repeats under
// one key.
void chatSeal(const uint8_t key[32], const uint8_t nonce[12], const void *plain, int length, uint8_t *out) {
  unsigned long long written = 0;
  crypto_aead_chacha20poly1305_ietf_encrypt(out, &written, (const uint8_t *)plain, (unsigned long long)length,
                                            nullptr, 0, nullptr, nonce, key);
}

int chatUnseal(const uint8_t key[32], const uint8_t nonce[12], const uint8_t *sealed, int length, uint8_t *out) {
  // length counts the ciphertext alone; the tag is read from sealed + length, so the buffer must
  // hold length + 16 bytes.
  if (length < 0) return 0;
  // libsodium clears its output when the tag fails: open datagrams into a scratch buffer; longer
  // bodies are verified first (m = null only checks the tag) and then decrypted in place.
  uint8_t scratch[2048];
  if (length <= (int)sizeof scratch) {
    if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(scratch, nullptr, sealed, (unsigned long long)length,
                                                           sealed + length, nullptr, 0, nonce, key) != 0)
      return 0;
    memcpy(out, scratch, (size_t)length);
    return 1;
  }
  if (crypto_aead_chacha20poly1305_ietf_decrypt_detached(nullptr, nullptr, sealed, (unsigned long long)length,
                                                         sealed + length, nullptr, 0, nonce, key) != 0)
    return 0;
  return crypto_aead_chacha20poly1305_ietf_decrypt_detached(out, nullptr, sealed, (unsigned long long)length,
                                                            sealed + length, nullptr, 0, nonce, key) == 0;
}

static void seal_u64(uint8_t *at, uint64_t v) {
  for (int i = 0; i < 8; i++) at[i] = (uint8_t)(v >> (8 * i));
}

// Both directions of a chat share one pair key, so byte 0 keeps their nonces apart: 7 writing to 3
// gives 1, 3 writing to 7 gives 0. Byte 1 does the same for a message and an acknowledgement with
// equal sequence numbers.
void sealChatNonce(uint8_t nonce[12], uint32_t senderId, uint32_t receiverId, int ack, uint64_t sequence) {
  memset(nonce, 0, 12);
  nonce[0] = senderId >= receiverId ? 1 : 0;
  nonce[1] = ack ? 1 : 0;
  seal_u64(nonce + 4, sequence);
}

// In a session both sides may reach the same counter value, because netSessionKeys gives each
// direction its own key.
void sealCounterNonce(uint8_t nonce[12], uint64_t counter) {
  memset(nonce, 0, 4);
  seal_u64(nonce + 4, counter);
}

int sealKeyPair(uint8_t secret[32], uint8_t publicKey[32]) {
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, secret, 32, BCRYPT_USE_SYSTEM_PREFERRED_RNG)) ||
      crypto_scalarmult_curve25519_base(publicKey, secret) != 0) {
    // The random bytes may already be in secret when the public key computation fails, so they are
    // wiped.
    sodium_memzero(secret, 32);
    return 0;
  }
  return 1;
}

// X25519; 0 when the shared secret is all zero (libsodium refuses it).
static int seal_shared(uint8_t shared[32], const uint8_t secret[32], const uint8_t other[32]) {
  if (crypto_scalarmult_curve25519(shared, secret, other) != 0) {
    sodium_memzero(shared, 32);
    return 0;
  }
  return 1;
}

int chatPairKey(const uint8_t ownSecret[32], const uint8_t ownPublic[32], const uint8_t peerPublic[32],
                uint8_t key[32]) {
  uint8_t shared[32];
  if (!seal_shared(shared, ownSecret, peerPublic)) {
    memset(key, 0, 32);
    return 0;
  }
  // Both peers must hash the two public keys in the same order. If the own key starts with 0x20
  // and the peer's with 0x90, ownFirst is 1 here and 0 over there, and both hash the 0x20 key
  // first.
  int ownFirst = memcmp(ownPublic, peerPublic, 32) <= 0;
  Sha256Ctx h;
  sha256Init(&h);
  sha256Update(&h, kSealChatLabel, sizeof kSealChatLabel);
  sha256Update(&h, shared, 32);
  sha256Update(&h, ownFirst ? ownPublic : peerPublic, 32);
  sha256Update(&h, ownFirst ? peerPublic : ownPublic, 32);
  sha256Final(&h, key);
  // sodium_memzero is used because a plain memset of a local that is not read again may be
  // optimised away.
  sodium_memzero(shared, sizeof shared);
  return 1;
}

int sealInviteKey(const uint8_t ownSecret[32], const uint8_t otherPublic[32], const char *ticket, uint8_t key[32]) {
  uint8_t shared[32];
  // seal_shared comes last, so a bad ticket returns before there is a shared secret to wipe.
  if (!ticket || strlen(ticket) != SEAL_TICKET || !seal_shared(shared, ownSecret, otherPublic)) return 0;
  Sha256Ctx h;
  sha256Init(&h);
  sha256Update(&h, shared, 32);
  sha256Update(&h, kSealInviteLabel, sizeof kSealInviteLabel);
  sha256Update(&h, ticket, SEAL_TICKET);
  sha256Final(&h, key);
  sodium_memzero(shared, sizeof shared);
  return 1;
}

int netSessionKeys(uint8_t sendKey[32], uint8_t receiveKey[32], const uint8_t ownSecret[32],
                   const uint8_t otherPublic[32], const uint8_t hostPublic[32], const uint8_t guestPublic[32],
                   const char *sessionText, int host) {
  uint8_t shared[32], h[32], kH[32], kG[32];
  if (!seal_shared(shared, ownSecret, otherPublic)) return 0;
  char upper[SEAL_SESSION_TEXT_MAX];
  int n = 0;
  // Only ASCII a to z are raised, independent of the locale. A null text counts as empty, and
  // characters past the 99th are left out of the hash.
  for (const char *s = sessionText ? sessionText : ""; *s && n < SEAL_SESSION_TEXT_MAX; s++)
    upper[n++] = (*s >= 'a' && *s <= 'z') ? (char)(*s - 32) : *s;
  Sha256Ctx c;
  sha256Init(&c);
  sha256Update(&c, shared, 32);
  sha256Update(&c, upper, (uint64_t)n);
  sha256Update(&c, hostPublic, 32);
  sha256Update(&c, guestPublic, 32);
  sha256Final(&c, h);
  // h is hashed again once per label, which turns one shared secret into two different keys.
  sha256Init(&c);
  sha256Update(&c, h, 32);
  sha256Update(&c, kSealHostLabel, sizeof kSealHostLabel);
  sha256Final(&c, kH);
  sha256Init(&c);
  sha256Update(&c, h, 32);
  sha256Update(&c, kSealGuestLabel, sizeof kSealGuestLabel);
  sha256Final(&c, kG);
  memcpy(sendKey, host ? kH : kG, 32);
  memcpy(receiveKey, host ? kG : kH, 32);
  sodium_memzero(shared, sizeof shared);
  sodium_memzero(h, sizeof h);
  sodium_memzero(kH, sizeof kH);
  sodium_memzero(kG, sizeof kG);
  return 1;
}

void sealSessionText(char out[97], const uint8_t sessionId[16], const uint8_t hostPublic[32]) {
  // Each call writes two digits and a terminator that the next call overwrites; the last one
  // starts at out + 94 and leaves its terminator in out[96].
  for (int i = 0; i < 16; i++) snprintf(out + 2 * i, 3, "%02x", sessionId[i]);
  for (int i = 0; i < 32; i++) snprintf(out + 32 + 2 * i, 3, "%02x", hostPublic[i]);
}
