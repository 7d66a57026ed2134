// Chat: end-to-end sealed lines between signed-in hub users over UDP, straight from launcher to
// launcher. The hub's presence list names each user's chat key and address candidates; this
// module keeps the contacts and conversations, and each pump receives, acknowledges, retries and
// keeps NAT mappings open. Nothing is written to disk. Main thread only.
//
// The socket, the own key pair, the published candidates and the global status live in the
// launcher core's ChatState (chatInit); the conversations hang off it as a ChatEngine.
// Datagram layouts: docs/protocol.md.
#pragma once
#include <stdint.h>

#include "launcher/chat_start.h"
#include "launcher/net_shared.h"
#include "net/stun.h"

struct Account;

enum {
  CHAT_CONTACTS_MAX = 512,
  CHAT_PEERS_MAX = 64,
  CHAT_LINES_MAX = 400,
  CHAT_PENDING_MAX = 16,
  CHAT_TEXT_MAX = 500,
  CHAT_RECEIVE_BUFFER = 1264,
  CHAT_RECEIVE_PER_PUMP = 32,
  CHAT_HEADER_BYTES = 58,
  CHAT_ACK_BYTES = 82,
  CHAT_KEY_CACHE = 512,
};

enum ChatPacketKind { CHAT_KEEPALIVE = 0, CHAT_MESSAGE = 1, CHAT_ACK = 2 };
enum ChatLineState { CHAT_LINE_RECEIVED = 0, CHAT_LINE_SENDING = 1, CHAT_LINE_DELIVERED = 2, CHAT_LINE_FAILED = 3 };
// Statuses beside CHAT_FINE, CHAT_NO_SOCKET and CHAT_NO_KEYS of chat_start.h.
enum { CHAT_UNREACHABLE = 1, CHAT_NOT_DELIVERED = 2, CHAT_TOO_MANY = 3, CHAT_PEERS_FULL = 6 };

// The datagram header; the sealed body and its tag follow.
struct __attribute__((packed)) ChatHeader {
  char magic[4];  // "KVC1"
  uint8_t version;  // 2
  uint8_t kind;     // ChatPacketKind
  uint16_t zero;
  uint32_t sender, receiver;  // hub user ids
  uint64_t sequence;  // message sequence, or the acknowledgement counter
  uint16_t zero2;
  uint8_t key[32];    // the sender's chat public key
};
static_assert(sizeof(ChatHeader) == CHAT_HEADER_BYTES, "chat header is 58 bytes");
static_assert(__builtin_offsetof(ChatHeader, sequence) == 16 && __builtin_offsetof(ChatHeader, key) == 26,
              "chat header offsets");

struct ChatContact {
  int32_t userId;
  uint8_t key[32];
  char name[96];
  char avatar[512];
  char candidates[256];
};

struct ChatLine {
  int32_t own;       // 1 own, 0 received
  int32_t state;     // ChatLineState
  uint64_t sequence;
  uint64_t monoNs;
  int64_t wall;      // Unix seconds
  int32_t day;       // year * 1000 + day of the year (local time), 0 when unknown
  char text[CHAT_TEXT_MAX + 1];
};

struct ChatPending {
  uint64_t sequence;
  int32_t attempts;
  uint64_t firstNs, nextNs;
  char text[CHAT_TEXT_MAX + 1];
};

// A sliding window over the last 64 sequences seen (bit k: highest - k was taken).
struct ChatReplay {
  uint64_t highest;
  uint64_t mask;
};

struct ChatPeer {
  int32_t userId;
  int32_t online;
  char name[96];
  char avatar[512];
  uint8_t key[32];
  int32_t hasKey;
  char candidates[256];
  NetAddress4 direct;
  int32_t directValid;
  uint64_t messageSeq;    // the last own message
  uint64_t ackCounter;    // the last acknowledgement sent
  uint64_t highestAcked;
  ChatReplay messages;    // the peer's messages
  ChatReplay acks;        // the peer's acknowledgement counters
  uint64_t lastHeardNs;
  uint64_t rateStartNs;
  int32_t rateCount;
  int32_t status;
  ChatLine *lines;
  int32_t lineCount, lineCapacity;
  ChatPending *pending;
  int32_t pendingCount, pendingCapacity;
  int32_t unread;
};

// Pair keys by (own public key, peer public key), so a datagram costs no X25519.
struct ChatKeyEntry {
  uint8_t own[32], peer[32], key[32];
  int32_t used, zero;
};

struct ChatEngine {
  int32_t ownId;  // the account's id at the last contact rebuild; 0 signed out
  uint32_t resets;  // identity resets so far; each dropped every conversation
  ChatContact *contacts;
  int32_t contactCount;
  ChatPeer peers[CHAT_PEERS_MAX];
  int32_t peerCount;
  StunClient stun;
  uint64_t stunLastNs;
  int32_t stunFirstSent, publicLogged, stunWarned;
  uint64_t keepAliveNs;  // 0 before the first batch
  ChatKeyEntry keyCache[CHAT_KEY_CACHE];
  int32_t keyCacheNext;
  uint64_t drops;        // datagrams refused (keep-alives and STUN answers not counted)
  uint64_t pairKeysMade; // X25519 computations of the key cache
  // The in-game overlay's feed: each peer's newest received line is handed out once by
  // chatOverlayNext (the highest received sequence already given, per peer slot; the peer count of
  // the last pump; the peer slots whose line the last pump found, and how many were taken).
  uint64_t overlaySeen[CHAT_PEERS_MAX];
  int32_t overlayPeers;
  int32_t overlayNew[CHAT_PEERS_MAX];
  int32_t overlayNewCount, overlayNewTaken;
};

// The engine of the chat record, made on first use; null when out of memory.
ChatEngine *chatEngine(ChatState *chat);
// Frees every conversation and the engine (teardown).
void chatFree(ChatState *chat);

// One pass: identity, contacts, peers, STUN, up to 32 datagrams, keep-alives, retries and the
// published candidates. 1 when something visible changed.
int chatPump(ChatState *chat, Account *account, uint64_t now);
// The next received line for the in-game overlay that the last chatPump found (each peer's newest
// line once): its peer's name and text, valid until the next pump; 0 when none is left.
int chatOverlayNext(ChatState *chat, const char **name, const char **text);
// The peer of the user, refreshed with the non-empty name and avatar; made from the contact when
// new; null when 64 peers exist (status 6).
ChatPeer *chatPeerGet(ChatState *chat, int userId, const char *name, const char *avatar);
// The peer of the user or null; nothing is made.
ChatPeer *chatPeerFind(ChatState *chat, int userId);
// Queues a line to an existing peer and sends its first datagram; 1 on success, else 0 with the
// peer's status telling why (an empty text or an unknown peer: 0, nothing changes).
int chatSend(ChatState *chat, int userId, const char *text, uint64_t now);
// Appends a line (cut to 500 bytes); the oldest goes at 400. Null when the array cannot grow.
ChatLine *chatLineAdd(ChatPeer *peer, int own, const char *text, uint64_t sequence, int state, uint64_t now);
// The own line and the pending entry of exactly this sequence are delivered; 1 when one was pending.
int chatAckApply(ChatPeer *peer, uint64_t sequence);
// The sum of the unread counts.
int chatUnreadTotal(ChatState *chat);
