// Net play's small messages and the knock: their bytes written and read, the guest's input
// state that turns key and mouse changes into key-state and mouse messages (resent every 100 ms),
// and the cleaning of a guest's display name before it is shown or logged.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum {
  NET_KEYS_BYTES = 37,
  NET_MOUSE_BYTES = 11,
  NET_PING_BYTES = 9,
  NET_PONG_BYTES = 25,
  NET_KNOCK_BYTES = 65,
  NET_TICKET_CHARS = 32,
  NET_NAME_MAX = 95,
};

// Key state: kind 5, sequence, 32-byte usage bitmap. Read: 1 for 37 bytes or more of kind 5.
void netKeysWrite(unsigned char out[NET_KEYS_BYTES], uint32_t sequence, const unsigned char bitmap[32]);
int netKeysRead(const unsigned char *msg, int length, uint32_t *sequence, unsigned char bitmap[32]);
// Mouse: kind 10, sequence, running sums of x and y, buttons (bits 0-2), wheel (-8..8).
void netMouseWrite(unsigned char out[NET_MOUSE_BYTES], uint32_t sequence, uint16_t sumX, uint16_t sumY, int buttons,
                   int wheel);
int netMouseRead(const unsigned char *msg, int length, uint32_t *sequence, uint16_t *sumX, uint16_t *sumY,
                 int *buttons, int *wheel);
// Ping (the host's clock) and pong (the echo, the highest channel counter the guest received and
// the session datagrams it opened).
void netPingWrite(unsigned char out[NET_PING_BYTES], uint64_t clockNs);
int netPingRead(const unsigned char *msg, int length, uint64_t *clockNs);
void netPongWrite(unsigned char out[NET_PONG_BYTES], uint64_t echoNs, uint64_t highest, uint64_t opened);
int netPongRead(const unsigned char *msg, int length, uint64_t *echoNs, uint64_t *highest, uint64_t *opened);
// Knock: kind 3, the guest's public key, the 32 ticket characters. Read: 65 bytes or more; the
// ticket comes out terminated.
void netKnockWrite(unsigned char out[NET_KNOCK_BYTES], const uint8_t key[32], const char *ticket);
int netKnockRead(const unsigned char *datagram, int length, uint8_t key[32], char ticket[NET_TICKET_CHARS + 1]);

// A display name from a hello: at most 95 bytes, cut at a character start, every control byte
// (below 0x20 and 0x7F) a '?', "Guest" when empty.
void netNameClean(const unsigned char *name, int length, char out[NET_NAME_MAX + 1]);

// The guest's input as the game window reports it (under the session mutex).
struct NetGuestInput {
  unsigned char bitmap[32];
  uint32_t keySequence;
  uint64_t keySentNs;
  uint16_t sumX, sumY;
  int32_t buttons, wheel;   // wheel: notches since the last mouse message
  uint32_t mouseSequence;
  uint64_t mouseSentNs;
};

// A key went down or up: 1 with the key-state message in out when the bitmap changed.
int netGuestKey(NetGuestInput *in, int usage, int down, uint64_t nowNs, unsigned char out[NET_KEYS_BYTES]);
// Every key up at once (the overlay opened): 1 with the message when any key was down.
int netGuestKeysClear(NetGuestInput *in, uint64_t nowNs, unsigned char out[NET_KEYS_BYTES]);
// Motion, buttons and wheel: 1 with the mouse message when anything changed.
int netGuestMouse(NetGuestInput *in, int dx, int dy, int buttons, int wheel, uint64_t nowNs,
                  unsigned char out[NET_MOUSE_BYTES]);
// The guest thread's repeats: the key state again after 100 ms (1 in *keys), the mouse message
// twice while a button is held and 100 ms passed (2 in *mice); the messages written into out.
void netGuestRepeat(NetGuestInput *in, uint64_t nowNs, int *keys, unsigned char keysOut[NET_KEYS_BYTES], int *mice,
                    unsigned char mouseOut[NET_MOUSE_BYTES]);
