// The guest's side of a net session.
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>

#include "net/net_guest.h"

#include <sodium.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "core/string_util.h"
#include "core/thread.h"
#include "launcher/udp.h"
#include "launcher/ui_texts.h"
#include "net/net_wire.h"
#include "net/seal.h"
#include "net/stun.h"

// Joins a host and turns its datagrams into picture, palette and sound state. netGuestInit makes
// the key pair and ticket, netGuestKnock offers them to the host's addresses, and the invitation
// that answers carries the session id from which guest_invitation derives the channel keys.
// netGuestHello needs those keys; a welcome then sets connected and opens the channel, and until
// that moment netGuestSend returns 0. Leave, removal and full messages fill endReason, which the
// caller has to look at.
static const char *const kSrc = "src/net_guest";

static int hex_value(char c) {
  return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
}

int netGuestInit(NetGuest *g, NetShared *shared, uintptr_t socket, const char *hostKeyHex, const char *hostCandidates,
                 const char *name, uint64_t nowNs, char *err, size_t errSize) {
  memset(g, 0, sizeof *g);
  g->shared = shared;
  g->socket = socket;
  netChannelInit(&g->channel, socket);
  if (!hostKeyHex || !hostKeyHex[0]) {
    strCopy(err, "the host did not publish a join key", errSize);
    return 0;
  }
  // The loop below reads 64 characters, so the exact length is settled first. The digits "a3" then
  // become 10 << 4 | 3 = 163.
  if (strlen(hostKeyHex) != 64) {
    strCopy(err, "the host public key is not valid", errSize);
    return 0;
  }
  for (int i = 0; i < 32; i++) {
    int hi = hex_value(hostKeyHex[2 * i]), lo = hex_value(hostKeyHex[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      strCopy(err, "the host public key is not valid", errSize);
      return 0;
    }
    g->hostPublic[i] = (uint8_t)(hi << 4 | lo);
  }
  uint8_t raw[16];
  if (!BCRYPT_SUCCESS(BCryptGenRandom(NULL, raw, 16, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    strCopy(err, "no secure random numbers are available", errSize);
    return 0;
  }
  // Two hex digits per byte. The size 3 leaves room for a terminator, which the next pair
  // overwrites; the last one ends the ticket.
  for (int i = 0; i < 16; i++) snprintf(g->ticket + 2 * i, 3, "%02x", raw[i]);
  if (!sealKeyPair(g->secret, g->publicKey)) {
    strCopy(err, "the session keys could not be made", errSize);
    return 0;
  }
  g->sound = (NetGuestSound *)calloc(1, sizeof *g->sound);
  if (!g->sound || !netPictureCreate(&g->picture, shared && shared->mutexesMade ? &shared->mutex : NULL)) {
    strCopy(err, "out of memory", errSize);
    return 0;
  }
  netGuestSoundReset(g->sound, nowNs);
  strCopy(g->name, name && name[0] ? name : uiText(UI_PLAYER), sizeof g->name);
  strCopy(g->hostText, hostCandidates ? hostCandidates : "", sizeof g->hostText);
  g->hostCount = netCandidatesParse(g->hosts, g->hostText);
  return 1;
}

void netGuestFree(NetGuest *g) {
  netChannelFree(&g->channel);
  netPictureFree(&g->picture);
  if (g->sound && g->sound->blocks)
    KVT_LOG(LOG_INFO, kSrc, "net: %u sound blocks came from the host", (unsigned)g->sound->blocks);
  free(g->sound);
  g->sound = NULL;
  sodium_memzero(g->secret, sizeof g->secret);
}

void netGuestKnock(NetGuest *g) {
  unsigned char knock[NET_KNOCK_BYTES];
  netKnockWrite(knock, g->publicKey, g->ticket);
  for (int i = 0; i < g->hostCount; i++) udpSend(g->socket, &g->hosts[i], knock, NET_KNOCK_BYTES);
}

void netGuestHello(NetGuest *g) {
  for (int i = 0; i < g->hostCount; i++) {
    unsigned char hello[NET_HELLO_MAX];
    int n = netHelloWrite(&g->channel, g->publicKey, g->name, hello);  // each hello its own counter
    udpSend(g->socket, &g->hosts[i], hello, n);
  }
}

int netGuestSend(NetGuest *g, const unsigned char *message, int length) { return netSend(&g->channel, message, length); }

static void guest_invitation(NetGuest *g, const unsigned char *d, int length) {
  uint8_t inviteKey[32], sessionId[16];
  char entries[NET_INVITE_ADDRESSES][NET_INVITE_ENTRY + 1];
  int count = 0;
  // Once invited, further invitations are dropped: installing the keys again would put the send
  // counter back to 0 and repeat nonces under the same keys.
  if (g->invited || !sealInviteKey(g->secret, g->hostPublic, g->ticket, inviteKey)) return;
  int ok = netInvitationOpen(inviteKey, g->publicKey, d, length, sessionId, entries, &count);
  sodium_memzero(inviteKey, sizeof inviteKey);
  if (!ok) return;
  sealSessionText(g->sessionText, sessionId, g->hostPublic);
  for (int i = 0; i < count; i++) {
    size_t have = strlen(g->hostText), add = strlen(entries[i]);
    // Counts the comma as well: 240 characters plus a 13-character entry make 254, so that entry
    // is skipped, while a shorter one after it may still fit.
    if (!add || have + (have ? 1 : 0) + add > 253) continue;
    if (have) strcat(g->hostText, ",");
    strcat(g->hostText, entries[i]);
  }
  uint8_t sendKey[32], receiveKey[32];
  if (!netSessionKeys(sendKey, receiveKey, g->secret, g->hostPublic, g->hostPublic, g->publicKey, g->sessionText, 0))
    return;
  // The keys go in with the channel closed. Hellos can be sealed now, but netSend refuses session
  // data until the welcome.
  netChannelKeys(&g->channel, sendKey, receiveKey, NULL, 0);
  sodium_memzero(sendKey, sizeof sendKey);
  sodium_memzero(receiveKey, sizeof receiveKey);
  g->hostCount = netCandidatesParse(g->hosts, g->hostText);
  // Set last, so a failure above leaves the guest ready to take another invitation.
  g->invited = 1;
  KVT_LOG(LOG_INFO, kSrc, "net: the host's invitation arrived");
}

static void guest_end(NetGuest *g, const char *reason) { strCopy(g->endReason, reason, sizeof g->endReason); }

void netGuestDatagram(NetGuest *g, const unsigned char *datagram, int length, const NetAddress4 *from, uint64_t nowNs) {
  if (length < 1) return;
  if (datagram[0] == 4) {
    guest_invitation(g, datagram, length);
    return;
  }
  if (datagram[0] != 0 || !g->invited) return;
  unsigned char msg[NET_PAYLOAD_MAX];
  int n = 0, newest = 0;
  // Runs while the channel is still closed too, since the welcome itself arrives then. A replay or
  // a datagram that does not open changes nothing below.
  if (!netReceive(&g->channel, datagram, length, msg, &n, &newest)) return;
  // The host's address follows its newest datagram only; the welcome opens the channel.
  if (newest) netChannelSetOpen(&g->channel, g->connected || (n >= 1 && msg[0] == NET_MSG_WELCOME), from);
  g->lastOpenedNs = nowNs;
  if (n < 1) return;
  switch (msg[0]) {
    case NET_MSG_WELCOME:
      if (!g->connected) {
        g->connected = 1;
        // A welcome can be overtaken: if counter 3 came before a welcome with counter 1, the
        // address was already taken from 3, and NULL keeps it.
        netChannelSetOpen(&g->channel, 1, newest ? from : NULL);
        KVT_LOG(LOG_INFO, kSrc, "net: connected to the host at %s", g->hostText);
      }
      break;
    case NET_MSG_LEAVE:
      guest_end(g, "the host ended the game");
      break;
    case NET_MSG_REMOVED:
      atomicExchange(&g->removed, 1);
      guest_end(g, uiText(UI_SESSION_REMOVED));
      break;
    case NET_MSG_FULL:
      guest_end(g, "the session is full");
      break;
    case NET_MSG_PING: {
      uint64_t clock;
      if (!netPingRead(msg, n, &clock)) break;
      unsigned char pong[NET_PONG_BYTES];
      // Echoes the host's clock with two counts. Host counters start at 1, so highest 100 with 97
      // opened means that three datagrams have not arrived.
      netPongWrite(pong, clock, g->channel.highest, g->channel.opened);
      netSend(&g->channel, pong, NET_PONG_BYTES);
      break;
    }
    case NET_MSG_TILES:
      netGuestTiles(&g->picture, msg, n);
      break;
    case NET_MSG_PALETTE:
      netGuestPalette(&g->picture, msg, n);
      break;
    case NET_MSG_SOUND:
      netGuestSoundBlock(g->sound, msg, n, nowNs);
      break;
    default:
      break;
  }
}
