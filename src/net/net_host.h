// The host's side of a net session, step by step: knocks answered with invitations, hellos
// admitted into guest slots (or told the session is full), session data from the guests (leave,
// keys, mouse, pongs), kicks and silence, and the picture and sound sent to every used slot.
// The serve loop calls these; each runs on the host thread.
#pragma once
#include <stdint.h>

#include "launcher/net_shared.h"
#include "net/net_admit.h"
#include "net/net_channel.h"
#include "net/net_input.h"
#include "net/net_rate.h"
#include "net/net_sound.h"
#include "net/net_tiles.h"

struct PlayState;

enum { NET_SLOTS = 3, NET_SILENCE_MS = 2000 };

struct NetGuestSlot {
  int32_t used;
  NetChannel channel;
  uint8_t key[32];
  unsigned char bitmap[32];
  uint32_t keySequence, mouseSequence;
  int32_t keysSeen, mouseSeen;  // a first message was taken
  uint64_t heardNs, joinedNs;
  char name[96];
  char address[64];
  int32_t userId;
};

struct NetHost {
  NetShared *shared;            // state, guest count, tickets (under shared->mutex)
  PlayState *play;
  uintptr_t socket;
  uint8_t secret[32], publicKey[32], sessionId[16];
  char sessionText[97];
  char lan[4][22];              // LAN candidates offered in invitations
  int32_t lanCount;
  int32_t maxGuests;
  NetGuestSlot slots[NET_SLOTS];
  NetKeyBook keys;
  NetAdmitTable admit;
  NetRate rate;
  NetHostInput input;
  NetTileEncoder *tiles;
  NetSoundEncoder sound;
  int32_t hellosLogged;
  int32_t kick;                 // a removal of the guest with kickKey was asked for
  uint8_t kickKey[32];
};

// A host of up to maxGuests guests on the socket: key pair, session id and text, encoders, slot
// channels. 0 with the reason in err ("no secure random numbers are available", "out of memory").
int netHostInit(NetHost *h, NetShared *shared, PlayState *play, uintptr_t socket, int maxGuests, double allowedRate,
                uint64_t nowNs, char *err, size_t errSize);
void netHostFree(NetHost *h);
// One datagram from the session socket: a knock, a hello or session data.
void netHostDatagram(NetHost *h, const unsigned char *datagram, int length, const NetAddress4 *from, uint64_t nowNs);
// Sends a message to every used slot; the slots it reached (the encoders' sink).
int netHostBroadcast(NetHost *h, const unsigned char *message, int length);
// The kick request (by guest key), then every slot silent for more than 2 s removed.
void netHostHousekeeping(NetHost *h, uint64_t nowNs);
// A ping to every used slot.
void netHostPing(NetHost *h, uint64_t nowNs);
// The number of used slots.
int netHostGuests(const NetHost *h);
// Where the encoders send: every used slot.
NetSink netHostSink(NetHost *h);
