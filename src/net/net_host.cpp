// The host's side of a net session.
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>

#include "net/net_host.h"

#include <sodium.h>
#include <stdio.h>
#include <string.h>

#include "core/log.h"
#include "core/string_util.h"
#include "launcher/udp.h"
#include "net/net_messages.h"
#include "net/net_wire.h"
#include "net/seal.h"
#include "runner/play.h"
#include "runner/play_input.h"

// Runs the host's end of the session: it admits guests into a few slots, takes their input and
// sends them the game's output. netHostDatagram sorts what arrives by its first byte. A knock with
// a known ticket puts the guest's key into the key book, a hello from such a key fills a slot and
// uses the key up, and session data then reach that slot through its own channel. Key and slot
// changes end in host_merge, which brings the game's keys in line with the guests still present.
// The session mutex covers tickets, kick requests and the filling or emptying of slots, and is
// released before key messages are posted.
static const char *const kSrc = "src/net_host";
static const uint64_t kMs = 1000000ull;

// Without shared state, or before its mutexes are made, locking does nothing; host_unlock tests
// the same condition so that the two stay paired.
static void host_lock(NetHost *h) {
  if (h->shared && h->shared->mutexesMade) mutexLock(&h->shared->mutex);
}
static void host_unlock(NetHost *h) {
  if (h->shared && h->shared->mutexesMade) mutexUnlock(&h->shared->mutex);
}

static int host_send_all(void *user, const unsigned char *message, int length) {
  return netHostBroadcast((NetHost *)user, message, length);
}

int netHostInit(NetHost *h, NetShared *shared, PlayState *play, uintptr_t socket, int maxGuests, double allowedRate,
                uint64_t nowNs, char *err, size_t errSize) {
  memset(h, 0, sizeof *h);
  h->shared = shared;
  h->play = play;
  h->socket = socket;
  // Kept between 1 and NET_SLOTS: a request for 0 gives 1, a request for 8 gives 3.
  h->maxGuests = maxGuests < 1 ? 1 : maxGuests > NET_SLOTS ? NET_SLOTS : maxGuests;
  if (!BCRYPT_SUCCESS(BCryptGenRandom(NULL, h->sessionId, 16, BCRYPT_USE_SYSTEM_PREFERRED_RNG)) ||
      !sealKeyPair(h->secret, h->publicKey)) {
    strCopy(err, "no secure random numbers are available", errSize);
    return 0;
  }
  sealSessionText(h->sessionText, h->sessionId, h->publicKey);
  h->tiles = netTilesCreate();
  if (!h->tiles) {
    strCopy(err, "out of memory", errSize);
    return 0;
  }
  for (NetGuestSlot &s : h->slots) netChannelInit(&s.channel, socket);
  netRateInit(&h->rate, allowedRate, nowNs);
  netHostInputInit(&h->input);
  if (play) {
    mutexLock(&play->soundLock);
    // Reading starts at the ring's current total, so sound played before the session is not sent.
    // The sound lock keeps the total steady while it is read.
    h->sound.readPos = play->ringTotal;
    mutexUnlock(&play->soundLock);
  }
  return 1;
}

// Keys and buttons pressed for guests are down in the game itself and would stay down after the
// session, so they are released first. An empty list of bitmaps merges to no keys at all.
void netHostFree(NetHost *h) {
  netKeysMerge(NULL, 0, h->play, h->input.keyDown);  // every key the guests held goes up
  if (h->input.mouse.buttons) playMouseApply(h->play, h->play, &h->input.mouse, 0, 0, 0, 0, 0);
  for (NetGuestSlot &s : h->slots) netChannelFree(&s.channel);
  netTilesFree(h->tiles);
  sodium_memzero(h->secret, sizeof h->secret);
  h->tiles = NULL;
}

int netHostGuests(const NetHost *h) {
  int n = 0;
  for (const NetGuestSlot &s : h->slots) n += s.used != 0;
  return n;
}

int netHostBroadcast(NetHost *h, const unsigned char *message, int length) {
  int reached = 0;
  for (NetGuestSlot &s : h->slots)
    if (s.used) reached += netSend(&s.channel, message, length);
  return reached;
}

// Must follow a change to a bitmap or to used. An empty slot contributes NULL, so keys held by a
// departed guest alone go up here.
static void host_merge(NetHost *h) {
  const unsigned char *maps[NET_SLOTS];
  for (int i = 0; i < NET_SLOTS; i++) maps[i] = h->slots[i].used ? h->slots[i].bitmap : NULL;
  netKeysMerge(maps, NET_SLOTS, h->play, h->input.keyDown);
}

// The slot is emptied (caller holds the session mutex).
static void host_remove(NetHost *h, int i, uint64_t nowNs) {
  NetGuestSlot *s = &h->slots[i];
  KVT_LOG(LOG_INFO, kSrc, "net: %s left", s->name);
  netChannelSetOpen(&s->channel, 0, NULL);
  s->used = 0;
  // host_remove does not post the key releases; its callers run host_merge once they have let go
  // of the session mutex.
  memset(s->bitmap, 0, sizeof s->bitmap);
  netHostMouseLeave(&h->input, h->play, i, nowNs);
  netRateSlotReset(&h->rate, i);
  if (h->shared) {
    int left = atomicAdd(&h->shared->guests, -1);
    // Stores 0 in place of a negative count, and without guests the state goes back to
    // NET_HOSTING.
    if (left <= 0) {
      atomicExchange(&h->shared->guests, 0);
      atomicExchange(&h->shared->state, (int32_t)NET_HOSTING);
    }
  }
}

static void host_knock(NetHost *h, const unsigned char *d, int length, const NetAddress4 *from, uint64_t nowNs) {
  uint8_t key[32];
  char ticket[NET_TICKET_CHARS + 1];
  if (!netKnockRead(d, length, key, ticket)) return;
  char name[96] = "";
  int32_t userId = 0;
  host_lock(h);
  int t = h->shared ? netTicketMatch(h->shared->tickets, NET_TICKETS_MAX, ticket, key, nowNs) : -1;
  if (t >= 0) {
    // Name and user id are copied while the lock is held, because the ticket table is shared and
    // may change once it is released.
    strCopy(name, h->shared->tickets[t].name, sizeof name);
    userId = h->shared->tickets[t].userId;
  }
  host_unlock(h);
  if (t < 0) return;
  uint8_t inviteKey[32];
  if (!sealInviteKey(h->secret, key, ticket, inviteKey)) return;
  const char *lan[4];
  for (int i = 0; i < h->lanCount && i < 4; i++) lan[i] = h->lan[i];
  unsigned char out[NET_INVITE_MAX];
  int n = netInvitationWrite(inviteKey, key, h->sessionId, lan, h->lanCount, out);
  sodium_memzero(inviteKey, sizeof inviteKey);
  if (n) udpSend(h->socket, from, out, n);
  host_lock(h);
  if (h->shared && h->shared->punchRunning && !strcmp(h->shared->punchTicket, ticket)) {
    h->shared->punchRunning = 0;
    KVT_LOG(LOG_INFO, kSrc, "net: the punch ended at the guest's knock");
  }
  host_unlock(h);
  // A repeated knock is answered with another invitation, as the first may have been lost, but its
  // key enters the book once. A used key is not entered again.
  if (netInviteFind(&h->keys, key) < 0 && !netKeyUsed(&h->keys, key)) {
    netInviteAdd(&h->keys, key, userId, name);
    char at[16];
    udpAddressText(from, at);
    KVT_LOG(LOG_INFO, kSrc, "net: an invitation was sent to %s (%d) at %s:%d", name, userId, at, udpPort(from));
  }
}

static void host_hello(NetHost *h, const unsigned char *d, int length, const NetAddress4 *from, uint64_t nowNs) {
  char at[16];
  udpAddressText(from, at);
  // Logs the first five hellos per session, so that a stream of them cannot fill the log.
  if (h->hellosLogged < 5) {
    h->hellosLogged++;
    KVT_LOG(LOG_INFO, kSrc, "net: hello packet of %d bytes from %s", length, at);
  }
  uint8_t key[32];
  uint64_t counter;
  if (!netHelloPeek(d, length, key, &counter)) return;
  // Only an invited key that was never used comes this far: no key agreement for anyone else.
  int invite = netInviteFind(&h->keys, key);
  if (invite < 0 || netKeyUsed(&h->keys, key)) return;
  uint8_t sendKey[32], receiveKey[32];
  // Both ends pass the host's key before the guest's and the same session text. The last argument,
  // 1 here and 0 on the guest, tells the directions apart, so one end's send key is the other's
  // receive key.
  if (!netSessionKeys(sendKey, receiveKey, h->secret, key, h->publicKey, key, h->sessionText, 1)) return;
  unsigned char raw[64];
  int rawLength = 0;
  // A hello that does not open leaves its key unused, so the real guest can still come in with it.
  if (!netHelloOpen(receiveKey, d, length, raw, &rawLength)) {
    sodium_memzero(receiveKey, sizeof receiveKey);
    return;
  }
  char name[NET_NAME_MAX + 1];
  netNameClean(raw, rawLength, name);
  int32_t userId = h->keys.invites[invite].userId;
  if (netHostGuests(h) >= h->maxGuests) {
    netKeyUse(&h->keys, key);  // a key told the session is full never comes in later
    // A refused guest has no slot, so a temporary channel carries the answer. Its counter starts
    // at 0, which cannot repeat a nonce because the key was just used up.
    NetChannel answer;
    netChannelInit(&answer, h->socket);
    netChannelKeys(&answer, sendKey, receiveKey, from, 1);
    unsigned char full = NET_MSG_FULL;
    netSend(&answer, &full, 1);
    netChannelFree(&answer);
    KVT_LOG(LOG_INFO, kSrc, "net: a guest was refused because the session is full");
    sodium_memzero(sendKey, sizeof sendKey);
    sodium_memzero(receiveKey, sizeof receiveKey);
    return;
  }
  // The guest sends a hello to each candidate address, so several may arrive. The first uses up
  // the key and the others stop at the netKeyUsed test above.
  if (!netKeyUse(&h->keys, key)) return;
  host_lock(h);
  int i = 0;
  while (i < NET_SLOTS && h->slots[i].used) i++;
  if (i == NET_SLOTS) {
    host_unlock(h);
    return;
  }
  NetGuestSlot *s = &h->slots[i];
  // The channel was set up once in netHostInit, its socket included, so it is carried across the
  // clearing of the slot.
  NetChannel keep = s->channel;
  memset(s, 0, sizeof *s);
  s->channel = keep;
  s->used = 1;
  netChannelKeys(&s->channel, sendKey, receiveKey, from, 1);
  // Has to come after netChannelKeys, which puts the counters at 0. With a hello of counter 5,
  // highest becomes 5 and mask bit 0 marks 5 itself as received.
  s->channel.highest = counter;  // the hello's counter: session data come above it
  s->channel.mask = 1;
  memcpy(s->key, key, 32);
  s->heardNs = s->joinedNs = nowNs;
  s->userId = userId;
  strCopy(s->name, name, sizeof s->name);
  strCopy(s->address, at, sizeof s->address);
  int guests = netHostGuests(h);
  if (h->shared) {
    atomicExchange(&h->shared->guests, (int32_t)guests);
    atomicExchange(&h->shared->state, (int32_t)NET_HOSTING_GUESTS);
  }
  host_unlock(h);
  sodium_memzero(sendKey, sizeof sendKey);
  sodium_memzero(receiveKey, sizeof receiveKey);
  KVT_LOG(LOG_INFO, kSrc, "net: %s (%s, user %d) joined", s->name, s->address, s->userId);
  unsigned char welcome = NET_MSG_WELCOME;
  // Sent twice because UDP may lose one. A guest already connected takes the second without
  // further effect.
  netSend(&s->channel, &welcome, 1);
  netSend(&s->channel, &welcome, 1);
  netRateSlotReset(&h->rate, i);
  netTilesForceFull(h->tiles);
  // With one guest nobody was listening before, so old sound is skipped. With more, a skip would
  // cut the sound of those already playing.
  if (guests == 1 && h->play) netSoundSkipToNow(&h->sound, h->play);
}

static void host_data(NetHost *h, const unsigned char *d, int length, const NetAddress4 *from, uint64_t nowNs) {
  unsigned char msg[NET_PAYLOAD_MAX];
  int n = 0, newest = 0, i = 0;
  for (; i < NET_SLOTS; i++)
    if (h->slots[i].used && udpSame(&h->slots[i].channel.peer, from)) break;
  if (i < NET_SLOTS) {
    // A datagram from a known address must open with that slot's keys; it is not tried on the
    // others.
    if (!netReceive(&h->slots[i].channel, d, length, msg, &n, &newest)) return;
  } else {
    for (i = 0; i < NET_SLOTS; i++)
      if (h->slots[i].used && netReceive(&h->slots[i].channel, d, length, msg, &n, &newest)) break;
    if (i == NET_SLOTS) return;
    // A guest behind a rebinding NAT moves; a replayed or late datagram from elsewhere does not.
    if (newest) {
      netChannelMove(&h->slots[i].channel, from);
      udpAddressText(from, h->slots[i].address);
    }
  }
  NetGuestSlot *s = &h->slots[i];
  // Any datagram that opens counts as a sign of life, even an empty or late one.
  s->heardNs = nowNs;
  if (n < 1) return;
  uint32_t sequence;
  switch (msg[0]) {
    case NET_MSG_LEAVE:
      host_lock(h);
      host_remove(h, i, nowNs);
      host_unlock(h);
      host_merge(h);
      break;
    case NET_MSG_KEYS: {
      unsigned char bitmap[32];
      // The signed difference survives wraparound: 2 after 0xFFFFFFFE gives 4 and is taken, while
      // a repeat gives 0 and is dropped. keysSeen lets the first message in at any sequence.
      if (!netKeysRead(msg, n, &sequence, bitmap) || (s->keysSeen && (int32_t)(sequence - s->keySequence) <= 0)) break;
      s->keysSeen = 1;
      s->keySequence = sequence;
      memcpy(s->bitmap, bitmap, 32);
      host_merge(h);
      break;
    }
    case NET_MSG_MOUSE: {
      uint16_t sx, sy;
      int buttons, wheel;
      if (!netMouseRead(msg, n, &sequence, &sx, &sy, &buttons, &wheel)) break;
      // Tested before the sequence is stored, so messages from a slot that does not own the mouse
      // leave its mouseSequence alone.
      if (h->input.owner >= 0 && h->input.owner != i) break;
      if (s->mouseSeen && (int32_t)(sequence - s->mouseSequence) <= 0) break;
      s->mouseSeen = 1;
      s->mouseSequence = sequence;
      netHostMouse(&h->input, h->play, i, sx, sy, buttons, wheel, nowNs);
      break;
    }
    case NET_MSG_PONG: {
      uint64_t echo, highest, opened;
      if (netPongRead(msg, n, &echo, &highest, &opened))
        netRatePong(&h->rate, i, echo, highest, opened, netHostGuests(h), nowNs);
      break;
    }
    default:
      break;
  }
}

void netHostDatagram(NetHost *h, const unsigned char *datagram, int length, const NetAddress4 *from, uint64_t nowNs) {
  if (length < 1) return;
  int kind = datagram[0];
  // Knocks and hellos are limited by source address before any parsing or key work. Session data
  // skip this, as they have to open under a slot's keys.
  if ((kind == 3 || kind == 1) && !netAdmitAllow(&h->admit, from->address, nowNs)) return;
  if (kind == 3) host_knock(h, datagram, length, from, nowNs);
  else if (kind == 1) host_hello(h, datagram, length, from, nowNs);
  else if (kind == 0) host_data(h, datagram, length, from, nowNs);
}

void netHostHousekeeping(NetHost *h, uint64_t nowNs) {
  host_lock(h);
  int kicked = -1;
  if (h->kick) {
    // The request is cleared even when no slot has the key, so it cannot hit a guest who joins
    // later.
    h->kick = 0;
    for (int i = 0; i < NET_SLOTS && kicked < 0; i++)
      if (h->slots[i].used && !memcmp(h->slots[i].key, h->kickKey, 32)) kicked = i;
  }
  host_unlock(h);
  if (kicked >= 0) {
    unsigned char removed = NET_MSG_REMOVED;
    // Goes out before host_remove, which closes the channel and would make netSend return 0. Three
    // copies allow for loss.
    for (int k = 0; k < 3; k++) netSend(&h->slots[kicked].channel, &removed, 1);
    char name[96];
    strCopy(name, h->slots[kicked].name, sizeof name);
    host_lock(h);
    host_remove(h, kicked, nowNs);
    host_unlock(h);
    host_merge(h);
    KVT_LOG(LOG_INFO, kSrc, "net: %s was kicked", name);
  }
  for (int i = 0; i < NET_SLOTS; i++) {
    NetGuestSlot *s = &h->slots[i];
    // Exactly 2 s of silence still passes. The subtraction is unsigned, so nowNs must not lie
    // before heardNs, or the huge result would remove the guest.
    if (!s->used || nowNs - s->heardNs <= NET_SILENCE_MS * kMs) continue;
    KVT_LOG(LOG_INFO, kSrc, "net: %s went silent", s->name);
    netAdmitFail(&h->admit, s->channel.peer.address, nowNs);
    host_lock(h);
    host_remove(h, i, nowNs);
    host_unlock(h);
    host_merge(h);
  }
}

void netHostPing(NetHost *h, uint64_t nowNs) {
  unsigned char ping[NET_PING_BYTES];
  netPingWrite(ping, nowNs);
  // The send time is noted only for a ping that went out.
  for (int i = 0; i < NET_SLOTS; i++)
    if (h->slots[i].used && netSend(&h->slots[i].channel, ping, NET_PING_BYTES)) netRatePingSent(&h->rate, i, nowNs);
}

// The sink that sends to every used slot.
NetSink netHostSink(NetHost *h) { return NetSink{h, host_send_all}; }
