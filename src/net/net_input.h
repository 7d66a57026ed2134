// Input forwarding on the host: the guests' 256-bit key states merged, filtered and posted to
// the game's window as key messages, and the mouse-owning guest's running motion sums turned
// into mouse messages on a mouse state of the host thread's own (apart from the local player's).
#pragma once
#include <stdint.h>

#include "runner/play.h"

enum { NET_KEY_BITMAP = 32, NET_GUESTS_MAX = 3 };

// The host thread's input state for the guests.
struct NetHostInput {
  unsigned char keyDown[256];   // posted as down on behalf of the guests
  PlayMouse mouse;              // the guests' mouse in the game's picture
  int32_t owner;                // slot that drives the mouse, -1 none
  int32_t baseline;             // the owner's next message only sets the sums
  uint16_t sumX, sumY;          // the owner's previous running sums
};

// What the guests may not press: the filtered copy of a merged bitmap. `localModifiers` is the
// PlayState's modifier word (bit n for usage 224 + n); Ctrl and Alt held there count too.
void netKeysFilter(const unsigned char merged[NET_KEY_BITMAP], int localModifiers,
                   unsigned char out[NET_KEY_BITMAP]);
// ORs the given bitmaps (null entries skipped; none at all releases everything), filters them and
// posts every usage whose state differs from keyDown to the game's window; the number posted.
int netKeysMerge(const unsigned char *const *bitmaps, int count, PlayState *p, unsigned char keyDown[256]);

// The host thread's input at its start: no keys, no mouse owner, sums at 0.
void netHostInputInit(NetHostInput *in);
// One guest mouse message (sums, buttons, wheel) from slot: taken only from the owner (the first
// slot that sends one while none owns it); the first message of a new owner only sets the sums.
// 1 when it was applied.
int netHostMouse(NetHostInput *in, PlayState *p, int slot, uint16_t sumX, uint16_t sumY, int buttons, int wheel,
                 uint64_t nowNs);
// The slot left: its mouse ownership ends (the buttons it held are released).
void netHostMouseLeave(NetHostInput *in, PlayState *p, int slot, uint64_t nowNs);
