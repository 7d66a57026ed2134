/*
 * Checks sealing and key derivation, mostly by confirming a result a second way: from the peer's
 * side, by a direct libsodium call or by the test support's own computation. The tests share only
 * constants, so their order does not matter. A static initialiser registers NetEnvironment, whose
 * set-up runs sodium_init before the first test. The seal and key functions return 1 for success
 * and 0 for refusal, while libsodium's own calls return 0 for success.
 */
#include <sodium.h>
#include <string.h>

#include <string>
#include <vector>

#include "hostile_peer.h"
#include "net/seal.h"
#include "net_env.h"

namespace {

::testing::Environment *const kEnv = ::testing::AddGlobalTestEnvironment(new NetEnvironment);

struct Pair {
  uint8_t secret[32], pub[32];
  Pair() { EXPECT_TRUE(sealKeyPair(secret, pub)); }
};

const uint8_t kKey[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                          17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

// A sealed text is the ciphertext followed by a 16-byte tag, so length 0 fills exactly the 16
// bytes of out. The 0x5a shows that opening an empty text writes nothing.
TEST(Seal, EmptyPlaintextIsTheTagAlone) {
  uint8_t nonce[12] = {7}, out[16], opened[1] = {0x5a};
  chatSeal(kKey, nonce, "", 0, out);
  EXPECT_EQ(1, chatUnseal(kKey, nonce, out, 0, opened));
  EXPECT_EQ(0x5a, opened[0]);
  out[3] ^= 1;
  EXPECT_EQ(0, chatUnseal(kKey, nonce, out, 0, opened));
}

// The bytes are RFC 8439's AEAD with no associated data: a second, independent AEAD call opens them.
TEST(Seal, MatchesTheIetfConstruction) {
  for (int length : {1, 82, 574, 1400, 3000}) {
    std::vector<uint8_t> plain(length), sealed(length + 16), opened(length);
    for (int i = 0; i < length; i++) plain[i] = (uint8_t)(i * 7);
    uint8_t nonce[12];
    sealChatNonce(nonce, 5, 9, 0, 123456789);
    chatSeal(kKey, nonce, plain.data(), length, sealed.data());
    unsigned long long n = 0;
    // libsodium takes the sealed size, chatUnseal below the plaintext length: for 82 bytes the two
    // calls get 98 and 82.
    ASSERT_EQ(0, crypto_aead_chacha20poly1305_ietf_decrypt(opened.data(), &n, nullptr, sealed.data(),
                                                           sealed.size(), nullptr, 0, nonce, kKey)) << length;
    EXPECT_EQ(plain, opened);
    std::fill(opened.begin(), opened.end(), 0);
    ASSERT_EQ(1, chatUnseal(kKey, nonce, sealed.data(), length, opened.data())) << length;
    EXPECT_EQ(plain, opened);
  }
}

TEST(Seal, AFlippedBitFailsAndLeavesTheOutputAlone) {
  const char text[] = "hello there";
  const int n = (int)sizeof text - 1;
  uint8_t nonce[12] = {}, sealed[n + 16];
  chatSeal(kKey, nonce, text, n, sealed);
  // Every byte of ciphertext and tag; the wrong nonce and key too.
  for (int at = 0; at < n + 16; at++) {
    uint8_t bad[n + 16], out[n];
    memcpy(bad, sealed, sizeof bad);
    bad[at] ^= 0x10;
    // No plaintext may come out before the tag has been checked, or a caller could use altered
    // text. The 0xee fill makes even one written byte visible.
    memset(out, 0xee, sizeof out);
    EXPECT_EQ(0, chatUnseal(kKey, nonce, bad, n, out)) << at;
    for (uint8_t b : out) ASSERT_EQ(0xee, b) << at;
  }
  uint8_t otherNonce[12] = {0, 0, 0, 0, 1}, otherKey[32] = {}, out[n];
  EXPECT_EQ(0, chatUnseal(kKey, otherNonce, sealed, n, out));
  EXPECT_EQ(0, chatUnseal(otherKey, nonce, sealed, n, out));
}

// Byte 0 is the direction: 1 when the sender's id is not below the receiver's (7 to 3, also 7 to
// 7), else 0. Byte 1 marks an acknowledgement, and bytes 4 to 11 hold the sequence, lowest byte
// first, so 256 becomes 0, 1. Both sides seal with the same pair key, so without the first two
// bytes equal sequences would repeat a nonce.
TEST(Seal, NonceLayouts) {
  struct Case { uint32_t sender, receiver; int ack; uint64_t seq; uint8_t expect[12]; };
  const Case cases[] = {
      {7, 3, 0, 1, {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {3, 7, 0, 1, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {7, 7, 1, 0x0102030405060708ull, {1, 1, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1}},
      {2, 9, 1, 256, {0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    uint8_t nonce[12];
    memset(nonce, 0xcc, sizeof nonce);
    sealChatNonce(nonce, c.sender, c.receiver, c.ack, c.seq);
    EXPECT_EQ(0, memcmp(nonce, c.expect, 12)) << c.sender << " " << c.receiver;
  }
  uint8_t nonce[12], expect[12] = {0, 0, 0, 0, 0x34, 0x12, 0, 0, 0, 0, 0, 0};
  memset(nonce, 0xcc, sizeof nonce);
  sealCounterNonce(nonce, 0x1234);
  EXPECT_EQ(0, memcmp(nonce, expect, 12));
}

TEST(Seal, LabelsDifferFromEachOther) {
  std::string labels[] = {std::string((const char *)kSealChatLabel, sizeof kSealChatLabel),
                          std::string((const char *)kSealInviteLabel, sizeof kSealInviteLabel),
                          std::string((const char *)kSealHostLabel, sizeof kSealHostLabel),
                          std::string((const char *)kSealGuestLabel, sizeof kSealGuestLabel)};
  EXPECT_EQ(12u, labels[0].size());
  EXPECT_EQ(6u, labels[1].size());
  for (int i = 0; i < 4; i++)
    for (int j = i + 1; j < 4; j++) EXPECT_NE(labels[i], labels[j]);
}

// The pair key against the test support's own computation of the documented layout (libsodium only).
TEST(Seal, PairKeyIsTheSameOnBothSidesAndFollowsTheLayout) {
  Pair a, b;
  uint8_t ka[32], kb[32];
  ASSERT_EQ(1, chatPairKey(a.secret, a.pub, b.pub, ka));
  ASSERT_EQ(1, chatPairKey(b.secret, b.pub, a.pub, kb));
  EXPECT_EQ(0, memcmp(ka, kb, 32));
  uint8_t expect[32];
  ASSERT_TRUE(hostilePairKey(a.secret, a.pub, b.pub, expect));
  EXPECT_EQ(0, memcmp(ka, expect, 32));
}

// Both points have low order on Curve25519, so the shared secret is zero whatever the private key,
// and anyone could compute a key made from it. chatPairKey clears its output when it refuses; the
// other two leave theirs alone, which the second 0xaa fill shows.
TEST(Seal, AZeroSharedSecretGivesNoKey) {
  Pair a;
  uint8_t zeroPoint[32] = {}, onePoint[32] = {1}, key[32], keyB[32];
  memset(key, 0xaa, sizeof key);
  EXPECT_EQ(0, chatPairKey(a.secret, a.pub, zeroPoint, key));
  for (uint8_t k : key) ASSERT_EQ(0, k);
  EXPECT_EQ(0, chatPairKey(a.secret, a.pub, onePoint, key));
  memset(key, 0xaa, sizeof key);
  EXPECT_EQ(0, sealInviteKey(a.secret, zeroPoint, std::string(32, 'a').c_str(), key));
  EXPECT_EQ(0, netSessionKeys(key, keyB, a.secret, zeroPoint, a.pub, zeroPoint, "x", 1));
  EXPECT_EQ(0xaa, key[0]);
}

TEST(Seal, InvitationKeyAgreesAndNeedsA32CharacterTicket) {
  Pair host, guest;
  std::string ticket(32, '5');
  uint8_t kh[32], kg[32];
  ASSERT_EQ(1, sealInviteKey(host.secret, guest.pub, ticket.c_str(), kh));
  ASSERT_EQ(1, sealInviteKey(guest.secret, host.pub, ticket.c_str(), kg));
  EXPECT_EQ(0, memcmp(kh, kg, 32));
  ticket[31] = '6';
  ASSERT_EQ(1, sealInviteKey(guest.secret, host.pub, ticket.c_str(), kg));
  EXPECT_NE(0, memcmp(kh, kg, 32));
  EXPECT_EQ(0, sealInviteKey(guest.secret, host.pub, std::string(31, '5').c_str(), kg));
}

// The sending key is written first, then the receiving key; the last argument is 1 for the host
// and 0 for the guest. One side's sending key must be the other's receiving key, and the two
// directions must differ.
TEST(Seal, SessionKeysMirrorAndIgnoreLetterCase) {
  Pair host, guest;
  uint8_t id[16] = {0xab, 0xcd, 1, 2};
  char text[97];
  // 16 id bytes and 32 key bytes at two hex digits each make 96 characters; the 97th holds the
  // closing zero.
  sealSessionText(text, id, host.pub);
  ASSERT_EQ(96u, strlen(text));
  EXPECT_EQ(0, strncmp(text, "abcd0102", 8));
  std::string upper(text);
  for (char &c : upper) c = (char)toupper((unsigned char)c);
  uint8_t hs[32], hr[32], gs[32], gr[32], us[32], ur[32];
  ASSERT_EQ(1, netSessionKeys(hs, hr, host.secret, guest.pub, host.pub, guest.pub, text, 1));
  ASSERT_EQ(1, netSessionKeys(gs, gr, guest.secret, host.pub, host.pub, guest.pub, text, 0));
  ASSERT_EQ(1, netSessionKeys(us, ur, guest.secret, host.pub, host.pub, guest.pub, upper.c_str(), 0));
  EXPECT_EQ(0, memcmp(hs, gr, 32));
  EXPECT_EQ(0, memcmp(hr, gs, 32));
  EXPECT_NE(0, memcmp(hs, hr, 32));
  EXPECT_EQ(0, memcmp(us, gs, 32));
  // Only the first 99 characters count; the session id alone gives other keys.
  std::string longer = std::string(text) + "XYZ" + std::string(40, 'Q');
  // 96 characters and XYZ make 99, so the Q and R tails start just past the limit.
  std::string longer2 = std::string(text) + "XYZ" + std::string(40, 'R');
  ASSERT_EQ(1, netSessionKeys(us, ur, host.secret, guest.pub, host.pub, guest.pub, longer.c_str(), 1));
  ASSERT_EQ(1, netSessionKeys(gs, gr, host.secret, guest.pub, host.pub, guest.pub, longer2.c_str(), 1));
  EXPECT_EQ(0, memcmp(us, gs, 32));
  ASSERT_EQ(1, netSessionKeys(us, ur, host.secret, guest.pub, host.pub, guest.pub, std::string(text, 32).c_str(), 1));
  EXPECT_NE(0, memcmp(us, hs, 32));
}

}  // namespace
