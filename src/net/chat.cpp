// Net: the chat engine: contacts, conversations, the datagram pump, sending and acknowledging.
#include <winsock2.h>
#include <windows.h>
#include <sodium.h>

#include "net/chat.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "core/log.h"
#include "core/string_util.h"
#include "launcher/account.h"
#include "launcher/sync.h"
#include "launcher/udp.h"
#include "net/seal.h"

// Carries text between signed-in contacts as sealed UDP datagrams and keeps the conversations in
// memory. chatSend stores a line with a pending entry and sends at once; chatPump then resends it
// until an acknowledgement opens or the time runs out. Each pump first follows the account, then
// reads datagrams, handles retries and queues new lines for the overlay. All state hangs on
// chat->conversations, made on first use by chatEngine and released by chatFree. Callers pass the
// time in nanoseconds, so every call must use the same clock.
static const char *const kSrc = "src/chat";

static const uint64_t kSecond = 1000000000ull;
// kStunWarnNs is tested with a strict greater-than, so 4999999999 means from 5 seconds on.
static const uint64_t kStunEveryNs = 30 * kSecond, kStunWarnNs = 4999999999ull;
static const uint64_t kKeepAliveNs = 10 * kSecond, kRateWindowNs = 10 * kSecond, kSilenceNs = 20 * kSecond;
static const uint64_t kGiveUpNs = 15 * kSecond, kRetryFastNs = kSecond / 2, kRetrySlowNs = 2 * kSecond;
// CHAT_MESSAGE_MAX is the header, the longest text and the 16 bytes that sealing adds.
enum { CHAT_RATE_MAX = 20, CHAT_RETRY_FAST_ATTEMPTS = 5, CHAT_LINES_FIRST = 32, CHAT_PENDING_FIRST = 4,
       CHAT_DATAGRAM_MIN = 74, CHAT_DATAGRAM_MAX = 1200, CHAT_MESSAGE_MAX = CHAT_HEADER_BYTES + CHAT_TEXT_MAX + 16 };

// The engine is attached only once its contact table exists too, so a non-null conversations
// pointer guarantees both. After a failed allocation the next call tries again.
ChatEngine *chatEngine(ChatState *chat) {
  if (!chat->conversations) {
    ChatEngine *e = (ChatEngine *)calloc(1, sizeof *e);
    if (!e) return nullptr;
    e->contacts = (ChatContact *)calloc(CHAT_CONTACTS_MAX, sizeof *e->contacts);
    if (!e->contacts) {
      free(e);
      return nullptr;
    }
    chat->conversations = e;
  }
  return (ChatEngine *)chat->conversations;
}

// The zeroed slot has null arrays and zero capacities, so it can be used for another peer or freed
// again.
static void chat_peer_free(ChatPeer *p) {
  free(p->lines);
  free(p->pending);
  memset(p, 0, sizeof *p);
}

void chatFree(ChatState *chat) {
  ChatEngine *e = (ChatEngine *)chat->conversations;
  if (!e) return;
  for (int i = 0; i < e->peerCount; i++) chat_peer_free(&e->peers[i]);
  free(e->contacts);
  // The cache holds the derived pair keys, so it is wiped before the memory goes back to the heap.
  sodium_memzero(e->keyCache, sizeof e->keyCache);
  free(e);
  chat->conversations = nullptr;
  chat->conversationCount = 0;
}

// ---- Keys ------------------------------------------------------------------------------------

// The pair key of the own key pair and a peer's key, from the cache; 0 for a zero shared secret.
static int chat_pair_key(ChatState *chat, ChatEngine *e, const uint8_t peerKey[32], uint8_t key[32]) {
  // An entry must match the peer's key and the own public key, so one made under an earlier own
  // pair is not used. Refused pairs are cached too and fail without being computed again.
  for (int i = 0; i < CHAT_KEY_CACHE; i++) {
    ChatKeyEntry *k = &e->keyCache[i];
    if (k->used && k->peer[0] == peerKey[0] && !memcmp(k->peer, peerKey, 32) && !memcmp(k->own, chat->publicKey, 32)) {
      memcpy(key, k->key, 32);
      return !k->zero;
    }
  }
  // No match: slots are overwritten in turn, the oldest first. The key is copied out even when the
  // result is 0, so callers must test the return value.
  ChatKeyEntry *k = &e->keyCache[e->keyCacheNext];
  e->keyCacheNext = (e->keyCacheNext + 1) % CHAT_KEY_CACHE;
  memcpy(k->own, chat->publicKey, 32);
  memcpy(k->peer, peerKey, 32);
  k->zero = !chatPairKey(chat->secretKey, chat->publicKey, peerKey, k->key);
  k->used = 1;
  e->pairKeysMade++;
  memcpy(key, k->key, 32);
  return !k->zero;
}

// A fresh own key pair (after an identity reset): the old pair's sequences may start over.
static void chat_keys_renew(ChatState *chat, ChatEngine *e, Account *account) {
  uint8_t secret[32], pub[32];
  // The pair is made in local buffers, so a failure leaves the current keys in place.
  if (!sealKeyPair(secret, pub)) {
    KVT_LOG(LOG_WARN, kSrc, "chat: the keys could not be made");
    return;
  }
  memcpy(chat->secretKey, secret, 32);
  memcpy(chat->publicKey, pub, 32);
  sodium_memzero(secret, sizeof secret);
  // Each round writes two digits and a terminator that the next round overwrites, which takes 65
  // bytes in total.
  for (int i = 0; i < 32; i++) snprintf(chat->publicHex + 2 * i, 3, "%02x", pub[i]);
  sodium_memzero(e->keyCache, sizeof e->keyCache);
  e->keyCacheNext = 0;
  // The new public key goes into the account and is flagged as a presence change, since contacts
  // accept datagrams only under the key they know.
  if (account && strcmp(account->chatKeyHex, chat->publicHex) != 0) {
    strCopy(account->chatKeyHex, chat->publicHex, sizeof account->chatKeyHex);
    account->presenceChanged = 1;
  }
}

// ---- Replay windows --------------------------------------------------------------------------

static int chat_replay_fresh(const ChatReplay *r, uint64_t seq) {
  // Bit b of the mask stands for sequence highest - b. With highest 10, sequence 7 tests bit 3;
  // with highest 100, sequence 36 lies 64 back, outside the window, and is refused.
  if (seq > r->highest) return 1;
  uint64_t back = r->highest - seq;
  return back < 64 && !(r->mask >> back & 1);
}

// Call this only for a sequence that chat_replay_fresh accepted, as the shift for an older one
// must stay below 64. Going from highest 10 to 13 moves the mask up by 3 and sets bit 0, so 10 is
// now bit 3. A jump of 64 or more starts a new mask, because shifting a 64-bit value that far is
// undefined.
static void chat_replay_commit(ChatReplay *r, uint64_t seq) {
  if (seq > r->highest) {
    uint64_t shift = seq - r->highest;
    r->mask = shift >= 64 ? 1 : (r->mask << shift) | 1;
    r->highest = seq;
  } else {
    r->mask |= 1ull << (r->highest - seq);
  }
}

// ---- Tables ----------------------------------------------------------------------------------

static ChatContact *chat_contact(ChatEngine *e, int userId) {
  for (int i = 0; i < e->contactCount; i++)
    if (e->contacts[i].userId == userId) return &e->contacts[i];
  return nullptr;
}

ChatPeer *chatPeerFind(ChatState *chat, int userId) {
  ChatEngine *e = (ChatEngine *)chat->conversations;
  if (!e || userId == 0) return nullptr;
  for (int i = 0; i < e->peerCount; i++)
    if (e->peers[i].userId == userId) return &e->peers[i];
  return nullptr;
}

// Finds or adds a conversation. For a known peer, only non-empty names and avatars replace the
// stored ones. Peers are not removed one by one, so the returned pointer holds until chat_reset or
// chatFree.
ChatPeer *chatPeerGet(ChatState *chat, int userId, const char *name, const char *avatar) {
  ChatEngine *e = chatEngine(chat);
  if (!e || userId == 0) return nullptr;
  ChatPeer *p = chatPeerFind(chat, userId);
  if (p) {
    if (name && *name) strCopy(p->name, name, sizeof p->name);
    if (avatar && *avatar) strCopy(p->avatar, avatar, sizeof p->avatar);
    return p;
  }
  if (e->peerCount >= CHAT_PEERS_MAX) {
    chat->status = CHAT_PEERS_FULL;
    return nullptr;
  }
  p = &e->peers[e->peerCount++];
  chat->conversationCount = e->peerCount;
  memset(p, 0, sizeof *p);
  p->userId = userId;
  strCopy(p->name, name ? name : "", sizeof p->name);
  strCopy(p->avatar, avatar ? avatar : "", sizeof p->avatar);
  if (chat->status == CHAT_PEERS_FULL) chat->status = CHAT_FINE;
  // Taking the key and candidates now lets a message go out before the next pump.
  const ChatContact *c = chat_contact(e, userId);
  if (c) {
    memcpy(p->key, c->key, 32);
    p->hasKey = 1;
    strCopy(p->candidates, c->candidates, sizeof p->candidates);
    p->online = 1;
    if (!p->avatar[0]) strCopy(p->avatar, c->avatar, sizeof p->avatar);
  }
  return p;
}

// At most 500 bytes of the text, never ending inside a UTF-8 sequence.
static void chat_text_cut(char out[CHAT_TEXT_MAX + 1], const char *text) {
  size_t n = strlen(text);
  if (n > CHAT_TEXT_MAX) n = utf8Boundary(text, CHAT_TEXT_MAX);
  memcpy(out, text, n);
  out[n] = 0;
}

// Year times 1000 plus the zero-based day of the year, in local time: 1 February 2024 gives
// 2024031. Lines of the same local day share a stamp, and 0 means the conversion failed.
static int chat_day_stamp(int64_t wall) {
  time_t t = (time_t)wall;
  struct tm local;
  if (localtime_s(&local, &t) != 0) return 0;
  return (local.tm_year + 1900) * 1000 + local.tm_yday;
}

// A full conversation drops its oldest line first. Adding may move the lines in memory or shift
// them down, so the returned pointer holds only until the next add for this peer.
ChatLine *chatLineAdd(ChatPeer *peer, int own, const char *text, uint64_t sequence, int state, uint64_t now) {
  if (peer->lineCount >= CHAT_LINES_MAX) {
    memmove(peer->lines, peer->lines + 1, (size_t)(peer->lineCount - 1) * sizeof *peer->lines);
    peer->lineCount--;
  }
  if (peer->lineCount >= peer->lineCapacity) {
    int capacity = peer->lineCapacity ? peer->lineCapacity * 2 : CHAT_LINES_FIRST;
    if (capacity > CHAT_LINES_MAX) capacity = CHAT_LINES_MAX;
    ChatLine *grown = (ChatLine *)realloc(peer->lines, (size_t)capacity * sizeof *grown);
    // A failed realloc leaves the old array valid, so the earlier lines survive and only the new
    // one is refused.
    if (!grown) {
      KVT_LOG(LOG_WARN, kSrc, "chat: a message could not be kept in memory");
      return nullptr;
    }
    peer->lines = grown;
    peer->lineCapacity = capacity;
  }
  ChatLine *line = &peer->lines[peer->lineCount++];
  memset(line, 0, sizeof *line);
  line->own = own;
  line->state = state;
  line->sequence = sequence;
  line->monoNs = now;
  line->wall = (int64_t)time(nullptr);
  line->day = chat_day_stamp(line->wall);
  chat_text_cut(line->text, text);
  return line;
}

// Keeps the order of the rest. The following entry lands on index i, so a loop that removes must
// look at i again.
static void chat_pending_remove(ChatPeer *p, int i) {
  memmove(&p->pending[i], &p->pending[i + 1], (size_t)(p->pendingCount - i - 1) * sizeof *p->pending);
  p->pendingCount--;
}

// Only a line still marked as sending becomes delivered, so a late acknowledgement does not revive
// a failed one. The result tells whether a pending entry was removed, whatever became of the line.
int chatAckApply(ChatPeer *peer, uint64_t sequence) {
  for (int i = peer->lineCount - 1; i >= 0; i--) {
    ChatLine *l = &peer->lines[i];
    if (l->own && l->sequence == sequence && l->state == CHAT_LINE_SENDING) {
      l->state = CHAT_LINE_DELIVERED;
      break;
    }
  }
  for (int i = 0; i < peer->pendingCount; i++)
    if (peer->pending[i].sequence == sequence) {
      chat_pending_remove(peer, i);
      return 1;
    }
  return 0;
}

// Step 10: each peer's newest received line is kept for the overlay once.
static void chat_overlay_feed(ChatEngine *e) {
  // overlaySeen is kept by peer index. Fewer peers than last time means the table was emptied by a
  // reset, so the old marks belong to other conversations.
  if (e->peerCount < e->overlayPeers) memset(e->overlaySeen, 0, sizeof e->overlaySeen);
  e->overlayPeers = e->peerCount;
  // Entries not yet taken are dropped here, so chatOverlayNext has to be drained between two
  // pumps.
  e->overlayNewCount = e->overlayNewTaken = 0;
  for (int i = 0; i < e->peerCount; i++) {
    ChatPeer *p = &e->peers[i];
    if (p->messages.highest <= e->overlaySeen[i]) continue;
    e->overlaySeen[i] = p->messages.highest;
    const ChatLine *newest = p->lineCount ? &p->lines[p->lineCount - 1] : nullptr;
    if (newest && !newest->own) e->overlayNew[e->overlayNewCount++] = i;
  }
}

// Hands out each queued peer once. The two pointers lead into the peer's own storage and hold
// until its lines change or the conversations are reset.
int chatOverlayNext(ChatState *chat, const char **name, const char **text) {
  ChatEngine *e = (ChatEngine *)chat->conversations;
  while (e && e->overlayNewTaken < e->overlayNewCount) {
    int i = e->overlayNew[e->overlayNewTaken++];
    const ChatPeer *p = &e->peers[i];
    if (i >= e->peerCount || !p->lineCount) continue;
    *name = p->name;
    *text = p->lines[p->lineCount - 1].text;
    return 1;
  }
  return 0;
}

int chatUnreadTotal(ChatState *chat) {
  ChatEngine *e = (ChatEngine *)chat->conversations;
  int n = 0;
  for (int i = 0; e && i < e->peerCount; i++) n += e->peers[i].unread;
  return n;
}

// ---- Datagrams -------------------------------------------------------------------------------

static void chat_header(ChatHeader *h, const ChatState *chat, const ChatEngine *e, const ChatPeer *p, int kind,
                        uint64_t sequence) {
  // The header goes out as raw bytes, so it is cleared first and any byte not set below is sent as
  // zero.
  memset(h, 0, sizeof *h);
  memcpy(h->magic, "KVC1", 4);
  h->version = 2;
  h->kind = (uint8_t)kind;
  h->sender = (uint32_t)e->ownId;
  h->receiver = (uint32_t)p->userId;
  h->sequence = sequence;
  memcpy(h->key, chat->publicKey, 32);
}

// Sends to the direct address when known, else to every published candidate.
static int chat_send_datagram(ChatState *chat, const ChatPeer *p, const uint8_t *d, int n) {
  if (p->directValid) return udpSend(chat->socket, &p->direct, d, n);
  return chatSendList(chat->socket, p->candidates, d, n) > 0;
}

static int chat_ack_send(ChatState *chat, ChatEngine *e, ChatPeer *p, uint64_t acked, const NetAddress4 *to) {
  uint8_t key[32], nonce[12], d[CHAT_ACK_BYTES];
  if (!p->hasKey || chat->socket == CHAT_SOCKET_CLOSED || !chat_pair_key(chat, e, p->key, key)) return 0;
  // Acknowledgements have their own counter, which rises even when the same message is
  // acknowledged again. A repeat therefore gets a new nonce and passes the other side's replay
  // window.
  p->ackCounter++;
  ChatHeader h;
  chat_header(&h, chat, e, p, CHAT_ACK, p->ackCounter);
  memcpy(d, &h, sizeof h);
  uint8_t body[8];
  memcpy(body, &acked, 8);
  // The argument 1 marks an acknowledgement and 0 a message, which keeps the two number series
  // apart in the nonce.
  sealChatNonce(nonce, (uint32_t)e->ownId, (uint32_t)p->userId, 1, p->ackCounter);
  chatSeal(key, nonce, body, 8, d + CHAT_HEADER_BYTES);
  sodium_memzero(key, sizeof key);
  return udpSend(chat->socket, to, d, sizeof d);
}

// A resend uses the same sequence and therefore the same nonce, so the pending text must not
// change between attempts. The receiver recognises the repeat by its sequence.
static int chat_packet_send(ChatState *chat, ChatEngine *e, ChatPeer *p, const ChatPending *pending) {
  uint8_t key[32], nonce[12], d[CHAT_MESSAGE_MAX];
  int n = (int)strlen(pending->text);
  if (!p->hasKey || chat->socket == CHAT_SOCKET_CLOSED || n == 0 || !chat_pair_key(chat, e, p->key, key)) return 0;
  ChatHeader h;
  chat_header(&h, chat, e, p, CHAT_MESSAGE, pending->sequence);
  memcpy(d, &h, sizeof h);
  sealChatNonce(nonce, (uint32_t)e->ownId, (uint32_t)p->userId, 0, pending->sequence);
  chatSeal(key, nonce, pending->text, n, d + CHAT_HEADER_BYTES);
  sodium_memzero(key, sizeof key);
  return chat_send_datagram(chat, p, d, CHAT_HEADER_BYTES + n + 16);
}

// An acknowledgement that opened: only a fresh counter for a sequence this side sent counts.
static int chat_take_ack(ChatState *chat, const ChatHeader *h, uint64_t acked, const NetAddress4 *from,
                         uint64_t now) {
  ChatPeer *p = chatPeerFind(chat, (int)h->sender);
  // The acknowledged number must lie between 1 and the last one sent. These tests come before any
  // change, so a refused acknowledgement leaves the peer as it was.
  if (!p || acked == 0 || acked > p->messageSeq || !chat_replay_fresh(&p->acks, h->sequence)) return -1;
  chat_replay_commit(&p->acks, h->sequence);
  // The datagram has opened under the pair key, so its source address becomes the peer's direct
  // address. A peer that moved is followed this way.
  p->direct = *from;
  p->directValid = 1;
  p->lastHeardNs = now;
  p->online = 1;
  p->status = CHAT_FINE;
  if (acked > p->highestAcked) p->highestAcked = acked;
  return chatAckApply(p, acked);
}

// A message that opened: replay test, rate count of fresh messages, the line kept, then the
// replay bit and the acknowledgement.
static int chat_take_message(ChatState *chat, ChatEngine *e, const ChatHeader *h, const ChatContact *c,
                             const char *text, const NetAddress4 *from, uint64_t now) {
  ChatPeer *p = chatPeerFind(chat, (int)h->sender);
  // A repeat usually means that the first acknowledgement was lost. It is answered again but not
  // stored, otherwise the sender would go on until it marked the line as failed.
  if (p && !chat_replay_fresh(&p->messages, h->sequence)) {
    chat_ack_send(chat, e, p, h->sequence, from);
    return -1;
  }
  if (!p) p = chatPeerGet(chat, (int)h->sender, c->name, c->avatar);
  if (!p) return -1;
  memcpy(p->key, c->key, 32);
  p->hasKey = 1;
  // The window starts at its first message and does not slide. The first sets the count to 1, the
  // 20th raises it to 20 and the 21st within 10 seconds is refused. Refused messages are neither
  // committed nor acknowledged, so a later resend can still be taken.
  if (p->rateStartNs && now - p->rateStartNs < kRateWindowNs) {
    if (p->rateCount++ >= CHAT_RATE_MAX) return -1;
  } else {
    p->rateStartNs = now;
    p->rateCount = 1;
  }
  if (!chatLineAdd(p, 0, text, h->sequence, CHAT_LINE_RECEIVED, now)) return -1;
  // Committed only after the line is stored. If memory ran out above, the sequence is still fresh
  // and the sender's next attempt gets through.
  chat_replay_commit(&p->messages, h->sequence);
  p->direct = *from;
  p->directValid = 1;
  p->lastHeardNs = now;
  p->online = 1;
  chat_ack_send(chat, e, p, h->sequence, from);
  p->unread++;
  p->status = CHAT_FINE;
  chat->status = CHAT_FINE;
  return 1;
}

// One chat datagram: 1 when a line arrived or pending messages were delivered, 0 when it changed
// nothing visible, -1 when it was refused.
static int chat_datagram(ChatState *chat, ChatEngine *e, const uint8_t *d, int n, const NetAddress4 *from,
                         uint64_t now) {
  // Eight bytes starting with the magic are a keep-alive; 0 keeps them out of the drop count.
  if (n < CHAT_DATAGRAM_MIN || n > CHAT_DATAGRAM_MAX) return n == 8 && !memcmp(d, "KVC1", 4) ? 0 : -1;
  ChatHeader h;
  memcpy(&h, d, sizeof h);
  if (memcmp(h.magic, "KVC1", 4) != 0 || h.version != 2 || (h.kind != CHAT_MESSAGE && h.kind != CHAT_ACK) ||
      h.sender == 0 || h.receiver == h.sender || e->ownId == 0 || h.receiver != (uint32_t)e->ownId ||
      e->contactCount == 0 || h.sequence == 0)
    return -1;
  const ChatContact *c = chat_contact(e, (int)h.sender);
  // The key in the header must be the one the contact published, so a datagram under an outdated
  // key is dropped before any key is derived.
  if (!c || memcmp(c->key, h.key, 32) != 0) return -1;
  // An acknowledgement has one exact length and a message at least one byte of text. The upper
  // limit is also what keeps the opened text and its terminator inside body.
  if (h.kind == CHAT_ACK ? n != CHAT_ACK_BYTES : n < CHAT_HEADER_BYTES + 1 + 16 || n > CHAT_MESSAGE_MAX) return -1;
  uint8_t key[32], nonce[12];
  if (!chat_pair_key(chat, e, c->key, key)) return -1;
  int bodyLength = n - CHAT_HEADER_BYTES - 16;
  char body[CHAT_TEXT_MAX + 1];
  // Built from the header in the sender's order, so both sides arrive at the same nonce.
  sealChatNonce(nonce, h.sender, h.receiver, h.kind == CHAT_ACK, h.sequence);
  int opened = chatUnseal(key, nonce, d + CHAT_HEADER_BYTES, bodyLength, (uint8_t *)body);
  sodium_memzero(key, sizeof key);
  if (!opened) return -1;
  if (h.kind == CHAT_ACK) {
    uint64_t acked;
    memcpy(&acked, body, 8);
    return chat_take_ack(chat, &h, acked, from, now);
  }
  body[bodyLength] = 0;
  return chat_take_message(chat, e, &h, c, body, from, now);
}

// ---- Pump steps ------------------------------------------------------------------------------

static void chat_reset(ChatState *chat, ChatEngine *e, Account *account) {
  // Drops all conversations but keeps the engine and its contact table for the next user. Message
  // and acknowledgement counters go with the peers and start again at 1.
  for (int i = 0; i < e->peerCount; i++) chat_peer_free(&e->peers[i]);
  e->peerCount = 0;
  chat->conversationCount = 0;
  e->contactCount = 0;
  e->ownId = 0;
  e->keepAliveNs = 0;
  e->resets++;
  chat->status = chat->socket == CHAT_SOCKET_CLOSED ? CHAT_NO_SOCKET : CHAT_FINE;
  // Sequences start over for the next user: under a fresh key pair no (key, nonce) repeats.
  if (chat->socket != CHAT_SOCKET_CLOSED) chat_keys_renew(chat, e, account);
}

// Two digits make a byte, high half first: "1f" stores 1, then 1 * 16 + 15 = 31. A bad digit
// leaves out partly written, so its content counts only when the result is 1.
static int chat_hex_key(const char *hex, uint8_t out[32]) {
  if (strlen(hex) != 64) return 0;
  for (int i = 0; i < 64; i++) {
    char c = hex[i];
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) return 0;
    if (i % 2) out[i / 2] = (uint8_t)(out[i / 2] << 4 | v);
    else out[i / 2] = (uint8_t)v;
  }
  return 1;
}

// The table is rebuilt on each pump, so a contact pointer must not be kept from one pump to the
// next. Signed out, it stays empty.
static void chat_contacts(ChatEngine *e, const Account *account) {
  e->contactCount = 0;
  if (!account->signedIn) return;
  e->ownId = account->userId;
  int taken = 0;
  for (int i = 0; i < account->userCount && taken < CHAT_CONTACTS_MAX; i++) {
    const PresenceUser *u = &account->users[i];
    if (u->self || u->userId == account->userId || u->userId == 0 || u->chatPort == 0 || !u->chatKey[0]) continue;
    taken++;
    ChatContact *c = &e->contacts[e->contactCount];
    // contactCount has not moved yet, so the next user overwrites the slot of one with an
    // unreadable key.
    if (!chat_hex_key(u->chatKey, c->key)) continue;
    c->userId = u->userId;
    strCopy(c->name, u->name, sizeof c->name);
    strCopy(c->avatar, u->avatarUrl, sizeof c->avatar);
    strCopy(c->candidates, u->chatCandidates, sizeof c->candidates);
    e->contactCount++;
  }
}

static void chat_peers_follow(ChatEngine *e) {
  for (int i = 0; i < e->peerCount; i++) {
    ChatPeer *p = &e->peers[i];
    const ChatContact *c = chat_contact(e, p->userId);
    // A peer that left the contact list goes offline but keeps its lines and last known key.
    p->online = c != nullptr;
    if (!c) continue;
    if (p->hasKey && memcmp(p->key, c->key, 32) != 0) {
      // The peer restarted with a new key: its sequences start over.
      memset(&p->messages, 0, sizeof p->messages);
      // Without this the peer's new low sequences would stay under the old mark and not reach the
      // overlay.
      e->overlaySeen[i] = 0;
      memset(&p->acks, 0, sizeof p->acks);
      p->rateStartNs = 0;
      p->rateCount = 0;
      p->directValid = 0;
    }
    memcpy(p->key, c->key, 32);
    p->hasKey = 1;
    strCopy(p->candidates, c->candidates, sizeof p->candidates);
    if (c->name[0]) strCopy(p->name, c->name, sizeof p->name);
    if (c->avatar[0]) strCopy(p->avatar, c->avatar, sizeof p->avatar);
  }
}

static void chat_addresses(ChatState *chat, ChatEngine *e) {
  StunLanList lan;
  int n = stunLocalAddrs(lan);
  chatAddressesBuild(chat->candidates, &e->stun, chat->port, lan, n);
}

static void chat_stun(ChatState *chat, ChatEngine *e, uint64_t now) {
  stunResolveStart();
  StunServers servers;
  // The first request waits until the server names are resolved; later ones follow every 30
  // seconds.
  int due = e->stunFirstSent ? now - e->stunLastNs >= kStunEveryNs : stunResolvedCopy(&servers);
  if (due) {
    if (stunClientSend(&e->stun, chat->socket, 0) == 0 && !e->stunWarned) {
      e->stunWarned = 1;
      KVT_LOG(LOG_WARN, kSrc, "chat: the public address could not be asked for");
    }
    // Set even when nothing could be sent, so a failed attempt also waits 30 seconds before the
    // next.
    e->stunFirstSent = 1;
    e->stunLastNs = now;
  }
  if (e->stunFirstSent && now - e->stunLastNs > kStunWarnNs && !e->publicLogged && !e->stunWarned) {
    e->stunWarned = 1;
    KVT_LOG(LOG_WARN, kSrc, "chat: no public address was found; only local addresses are published");
  }
}

static int chat_receive(ChatState *chat, ChatEngine *e, uint64_t now) {
  int changed = 0;
  // The limit keeps a burst of datagrams from holding up the pump; the rest waits in the socket
  // for the next one.
  for (int i = 0; i < CHAT_RECEIVE_PER_PUMP; i++) {
    uint8_t d[CHAT_RECEIVE_BUFFER];
    NetAddress4 from;
    int n = udpReceive(chat->socket, d, sizeof d, &from);
    if (n <= 0) break;
    int moved = 0;
    int stun = stunClientRead(&e->stun, d, n, &from, &moved);
    // A positive result is the answering server's index plus 1, hence stun - 1 below. A negative
    // one is dropped, and 0 passes the datagram on to the chat.
    if (stun > 0) {
      if (moved) {
        chat_addresses(chat, e);
        if (!e->publicLogged) {
          char dotted[16];
          udpAddressText(&e->stun.answer[stun - 1], dotted);
          KVT_LOG(LOG_INFO, kSrc, "chat: public address %s:%d is published", dotted, udpPort(&e->stun.answer[stun - 1]));
          e->publicLogged = 1;
        }
        changed = 1;
      }
      continue;
    }
    if (stun < 0) continue;
    int got = chat_datagram(chat, e, d, n, &from, now);
    if (got < 0) e->drops++;
    if (got > 0) changed = 1;
  }
  return changed;
}

static void chat_keep_alive(ChatState *chat, ChatEngine *e, uint64_t now) {
  // keepAliveNs is 0 after a reset, so the first keep-alive goes out as soon as there is a
  // contact. Every contact gets one, with or without a conversation.
  if (e->contactCount == 0 || (e->keepAliveNs && now - e->keepAliveNs < kKeepAliveNs)) return;
  static const uint8_t ping[8] = {'K', 'V', 'C', '1', 2, CHAT_KEEPALIVE, 0, 0};
  for (int i = 0; i < e->contactCount; i++) chatSendList(chat->socket, e->contacts[i].candidates, ping, sizeof ping);
  e->keepAliveNs = now;
}

static int chat_retries(ChatState *chat, ChatEngine *e, uint64_t now) {
  int changed = 0;
  for (int i = 0; i < e->peerCount; i++) {
    ChatPeer *p = &e->peers[i];
    // The index advances only when an entry stays, because removing one pulls the next into its
    // place.
    for (int j = 0; j < p->pendingCount;) {
      ChatPending *q = &p->pending[j];
      if (q->nextNs > now) {
        j++;
        continue;
      }
      if (now - q->firstNs < kGiveUpNs) {
        chat_packet_send(chat, e, p, q);
        // With timely pumps, sends fall at 0, 0.5, 1, 1.5, 2 and 2.5 seconds, then every 2 seconds
        // up to 14.5. The turn at 16.5 is past the 15-second limit and marks the line as failed.
        q->nextNs = now + (q->attempts < CHAT_RETRY_FAST_ATTEMPTS ? kRetryFastNs : kRetrySlowNs);
        q->attempts++;
        j++;
        continue;
      }
      for (int k = p->lineCount - 1; k >= 0; k--)
        if (p->lines[k].own && p->lines[k].sequence == q->sequence) {
          p->lines[k].state = CHAT_LINE_FAILED;
          break;
        }
      // A peer that has acknowledged something before counts as not delivered; one that has not is
      // reported as unreachable.
      p->status = p->highestAcked ? CHAT_NOT_DELIVERED : CHAT_UNREACHABLE;
      chat_pending_remove(p, j);
      changed = 1;
    }
    // After more than 20 seconds of silence the direct address is given up, and sending goes back
    // to all published candidates.
    if (p->lastHeardNs && now - p->lastHeardNs > kSilenceNs) {
      p->directValid = 0;
      p->lastHeardNs = 0;
    }
  }
  return changed;
}

int chatPump(ChatState *chat, Account *account, uint64_t now) {
  ChatEngine *e = chatEngine(chat);
  if (!e) return 0;
  if (!account->signedIn) {
    // chat_reset clears all three values, so staying signed out does not renew the keys on every
    // pump.
    if (e->ownId || e->peerCount || e->contactCount) chat_reset(chat, e, account);
  } else if (e->ownId && account->userId != e->ownId) {
    chat_reset(chat, e, account);
  }
  // Contacts and peers are refreshed before reading, because chat_datagram checks senders against
  // this table and the own id set with it.
  chat_contacts(e, account);
  chat_peers_follow(e);
  if (chat->socket == CHAT_SOCKET_CLOSED || chat->status == CHAT_NO_KEYS) {
    chat_overlay_feed(e);
    return 0;
  }
  chat_stun(chat, e, now);
  int changed = chat_receive(chat, e, now);
  chat_keep_alive(chat, e, now);
  changed |= chat_retries(chat, e, now);
  // Compared after the receive step, as a public address learned there changes the candidates that
  // have to be published.
  if (strcmp(chat->candidates, account->chatCandidates) != 0) {
    strCopy(account->chatCandidates, chat->candidates, sizeof account->chatCandidates);
    account->presenceChanged = 1;
  }
  chat_overlay_feed(e);
  return changed;
}

// The peer must already exist through chatPeerGet. A result of 1 means the message is stored and
// will be retried, not that it has arrived.
int chatSend(ChatState *chat, int userId, const char *text, uint64_t now) {
  ChatEngine *e = (ChatEngine *)chat->conversations;
  ChatPeer *p = chatPeerFind(chat, userId);
  if (!e || !p || !text || !*text) return 0;
  if (chat->socket == CHAT_SOCKET_CLOSED) {
    p->status = CHAT_NO_SOCKET;
    return 0;
  }
  p->status = CHAT_FINE;
  // The number is used up even if the message fails below, so it is not given to a different text
  // under the same key.
  p->messageSeq++;
  ChatLine *line = chatLineAdd(p, 1, text, p->messageSeq, CHAT_LINE_SENDING, now);
  ChatPending *q = nullptr;
  if (p->pendingCount < CHAT_PENDING_MAX) {
    if (p->pendingCount >= p->pendingCapacity) {
      int capacity = p->pendingCapacity ? p->pendingCapacity * 2 : CHAT_PENDING_FIRST;
      ChatPending *grown = (ChatPending *)realloc(p->pending, (size_t)capacity * sizeof *grown);
      if (grown) {
        p->pending = grown;
        p->pendingCapacity = capacity;
      }
    }
    if (p->pendingCount < p->pendingCapacity) {
      q = &p->pending[p->pendingCount++];
      memset(q, 0, sizeof *q);
      q->sequence = p->messageSeq;
      q->firstNs = now;
      chat_text_cut(q->text, text);
    }
  }
  if (line && q) {
    // The result is not needed: if this send fails, the pending entry is tried again half a second
    // later.
    chat_packet_send(chat, e, p, q);
    q->attempts = 1;
    q->nextNs = now + kRetryFastNs;
    p->unread = 0;
    return 1;
  }
  if (line) line->state = CHAT_LINE_FAILED;
  // The entry just added is the last one, so lowering the count takes it back.
  if (q) p->pendingCount--;
  p->status = CHAT_TOO_MANY;
  return 0;
}
