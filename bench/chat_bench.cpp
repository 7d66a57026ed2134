// Sealed datagrams per second at 82, 574 and 1,400 bytes (seal and open) beside libsodium's
// ChaCha20-Poly1305 IETF calls on the same sizes; and the chat pump's pass with 32 forged datagrams
// waiting, beside what 32 X25519 pair-key computations (one per datagram, uncached) would cost.
#include <winsock2.h>
#include <windows.h>
#include <sodium.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "bench.h"
#include "launcher/account.h"
#include "launcher/endpoints.h"
#include "launcher/sync.h"
#include "launcher/udp.h"
#include "net/chat.h"
#include "net/seal.h"
#include "net/stun.h"

// Measures two things in turn: raw sealing speed, then what chatPump spends on datagrams that
// cannot be opened. The pump part stages a signed-in account with 32 listed users, sends one
// datagram in each user's name over loopback and times the pass that reads them. Its first pass is
// kept apart from the later ones, and an empty pass and bare pair-key computations give the scale.
// Winsock and libsodium must be started before either part runs.
static void bench_seal(int datagram) {
  // The size given is that of the whole datagram, so header and tag come off to leave the
  // plaintext length; it must exceed their sum.
  const int body = datagram - CHAT_HEADER_BYTES - SEAL_TAG, rounds = 20000;
  uint8_t key[32], nonce[12] = {}, plain[1500], sealed[1600], opened[1500];
  randombytes_buf(key, sizeof key);
  randombytes_buf(plain, sizeof plain);
  int ok = 0;
  double ours = benchBest(5, [&] {
    for (int i = 0; i < rounds; i++) {
      nonce[4] = (uint8_t)i;
      chatSeal(key, nonce, plain, body, sealed);
      ok += chatUnseal(key, nonce, sealed, body, opened);
    }
  });
  double ref = benchBest(5, [&] {
    for (int i = 0; i < rounds; i++) {
      nonce[4] = (uint8_t)i;
      unsigned long long n = 0;
      crypto_aead_chacha20poly1305_ietf_encrypt(sealed, &n, plain, (unsigned long long)body, nullptr, 0, nullptr,
                                                nonce, key);
      // n now holds the sealed length with the tag, as decrypt expects, whereas chatUnseal above
      // is given the plaintext length.
      ok += crypto_aead_chacha20poly1305_ietf_decrypt(opened, &n, nullptr, sealed, n, nullptr, 0, nonce, key) == 0;
    }
  });
  // Both loops add to ok: 2 x 20,000 rounds x 5 runs makes 200,000 when every open succeeds.
  if (ok != 2 * rounds * 5) printf("seal: an open failed\n");
  printf("seal+open %4d-byte datagrams: %.0f/s, libsodium %.0f/s, ratio %.2fx\n", datagram, rounds / ours,
         rounds / ref, ref / ours);
}

static void bench_pump() {
  // STUN on a loopback port where nothing answers; no LAN addresses.
  char dir[MAX_PATH], file[MAX_PATH + 32];
  GetTempPathA(sizeof dir, dir);
  snprintf(file, sizeof file, "%s/endpoints.txt", dir);
  FILE *f = fopen(file, "wb");
  if (!f) return;
  fputs("stun_server_1 = \"127.0.0.1:9\"\nstun_server_2 = \"127.0.0.1:9\"\n", f);
  fclose(f);
  endpointsLoad(dir);
  // The settings have been loaded by now, so the temporary file can go.
  DeleteFileA(file);
  stunLocalAddrsSeam("");
  ChatState chat;
  if (!chatInit(&chat, 0, nullptr)) return;
  Account account = {};
  account.signedIn = 1;
  account.userId = 10;
  std::vector<PresenceUser> users(32);
  uint8_t secrets[32][32], keys[32][32];
  for (int i = 0; i < 32; i++) {
    sealKeyPair(secrets[i], keys[i]);
    PresenceUser &u = users[i];
    u.userId = 100 + i;
    u.chatPort = 1;
    // Each call writes two hex digits and a null that the next call overwrites; the last null ends
    // the 64-digit key.
    for (int b = 0; b < 32; b++) snprintf(u.chatKey + 2 * b, 3, "%02x", keys[i][b]);
    snprintf(u.chatCandidates, sizeof u.chatCandidates, "127.0.0.1:9");
  }
  // The account points into the vector's storage, so users must not be resized or destroyed while
  // the pump runs.
  account.users = users.data();
  account.userCount = 32;
  uint64_t now = 1000000000000ull;
  // An untimed pass with the user list in place, before any datagram is sent.
  chatPump(&chat, &account, now);
  uintptr_t sender = udpOpen(0);
  NetAddress4 to;
  udpAddress(&to, "127.0.0.1", chat.port);
  auto flood = [&](int round) {
    for (int i = 0; i < 32; i++) {
      uint8_t d[CHAT_HEADER_BYTES + 100 + SEAL_TAG] = {};
      ChatHeader h = {};
      memcpy(h.magic, "KVC1", 4);
      h.version = 2;
      h.kind = CHAT_MESSAGE;
      h.sender = (uint32_t)(100 + i);
      h.receiver = 10;
      // Rises each round (1 in round 0, 60 in the last), so no sender repeats a sequence number.
      h.sequence = (uint64_t)round + 1;
      // The header carries the key listed for that user; only the body and tag are random.
      memcpy(h.key, keys[i], 32);
      memcpy(d, &h, sizeof h);
      randombytes_buf(d + sizeof h, sizeof d - sizeof h);  // a body and tag that never open
      udpSend(sender, &to, d, sizeof d);
    }
    // Gives loopback delivery time to finish, outside the timed part of the pass.
    Sleep(5);
  };
  std::vector<double> passes;
  double first = 0;
  for (int round = 0; round < 60; round++) {
    flood(round);
    double t0 = benchSeconds();
    chatPump(&chat, &account, now += 1000000);
    double t = (benchSeconds() - t0) * 1000;
    // Round 0 would skew the spread, so the median and worst cover the other 59 passes.
    if (round == 0) first = t;
    else passes.push_back(t);
  }
  std::sort(passes.begin(), passes.end());
  // Nothing is sent between these calls, so they show the pump's own cost without a flood.
  double idle = benchBest(20, [&] { chatPump(&chat, &account, now += 1000000); }) * 1000;
  uint8_t pair[32];
  double uncached = benchBest(5, [&] {
    for (int i = 0; i < 32; i++) chatPairKey(chat.secretKey, chat.publicKey, keys[i], pair);
  }) * 1000;
  // With 59 sorted passes the median is index 29, the exact middle.
  printf("chat pump with 32 forged datagrams waiting: median %.3f ms, worst %.3f ms per pass (first pass, keys "
         "cached then: %.3f ms; an empty pass %.3f ms); 32 uncached X25519 pair keys: %.3f ms; drops %llu\n",
         passes[passes.size() / 2], passes.back(), first, idle, uncached,
         (unsigned long long)chatEngine(&chat)->drops);
  udpClose(sender);
  chatFree(&chat);
  chatSocketClose(&chat);
}

int main() {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  // A negative result is the only failure; libsodium returns 1 when it was already initialised.
  if (sodium_init() < 0) return 1;
  for (int size : {82, 574, 1400}) bench_seal(size);
  bench_pump();
  return 0;
}
