// The guest's side of a net session, step by step: knocks with the join ticket, the host's
// invitation and the session keys, hellos until the welcome, then the host's picture, palettes,
// sound, pings and its leave, removal or refusal. The guest thread calls these.
#pragma once
#include <stdint.h>

#include "launcher/net_shared.h"
#include "net/net_channel.h"
#include "net/net_messages.h"
#include "net/net_sound.h"
#include "net/net_tiles.h"

enum { NET_HOST_ADDRESSES = 8, NET_GUEST_REASON = 240 };

struct NetGuest {
  NetShared *shared;            // the session mutex guards the picture and the input
  uintptr_t socket;
  uint8_t secret[32], publicKey[32], hostPublic[32];
  char ticket[NET_TICKET_CHARS + 1];
  char name[64];
  char hostText[256];           // the host's candidates, with the invitation's LAN entries
  NetAddress4 hosts[NET_HOST_ADDRESSES];
  int32_t hostCount;
  NetChannel channel;
  char sessionText[97];
  int32_t invited, connected, removed;
  char endReason[NET_GUEST_REASON];  // empty while the session goes on
  uint64_t lastOpenedNs;
  NetPicture picture;
  NetGuestSound *sound;
  NetGuestInput input;
};

// A guest of the host (its published key as 64 hex digits and its candidates): key pair, ticket,
// picture and sound buffers. 0 with the reason in err.
int netGuestInit(NetGuest *g, NetShared *shared, uintptr_t socket, const char *hostKeyHex, const char *hostCandidates,
                 const char *name, uint64_t nowNs, char *err, size_t errSize);
void netGuestFree(NetGuest *g);
// The knock to every host address.
void netGuestKnock(NetGuest *g);
// A hello to every host address.
void netGuestHello(NetGuest *g);
// One datagram from the socket: the invitation, or session data from the host.
void netGuestDatagram(NetGuest *g, const unsigned char *datagram, int length, const NetAddress4 *from, uint64_t nowNs);
// Sends a message to the host on the channel (the game window's input, the repeats); 1 sent.
int netGuestSend(NetGuest *g, const unsigned char *message, int length);
