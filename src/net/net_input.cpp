// Input forwarding on the host.
#include "net/net_input.h"

#include <string.h>

#include "runner/play_input.h"

// Turns the guests' key bitmaps and mouse sums into input for the game. netKeysMerge joins the
// bitmaps, filters them and posts just the differences from keyDown, so that array has to persist
// between calls. The mouse has one owner at a time, and netHostMouseLeave frees it for the next
// slot that sends.
static int bit_get(const unsigned char *b, int u) { return (b[u >> 3] >> (u & 7)) & 1; }
// Usage 41 lies in byte 41 >> 3 = 5, at bit 41 & 7 = 1.
static void bit_clear(unsigned char *b, int u) { b[u >> 3] &= (unsigned char)~(1u << (u & 7)); }

// Usages a guest never passes to the game: Escape, F1-F12, Print Screen, Application, the keys
// past the keypad (102-223), the GUI keys and the reserved usages after the modifiers.
static int key_never(int u) {
  return u == 41 || (u >= 58 && u <= 70) || (u >= 101 && u <= 223) || u == 227 || u >= 231;
}

void netKeysFilter(const unsigned char merged[NET_KEY_BITMAP], int localModifiers, unsigned char out[NET_KEY_BITMAP]) {
  memcpy(out, merged, NET_KEY_BITMAP);
  bit_clear(out, 0);
  for (int u = 1; u < 256; u++)
    if (key_never(u)) bit_clear(out, u);
  // Modifier masks follow usage 224 + n: 0x11 is bits 0 and 4, for 224 and 228. A modifier held
  // locally thus also blocks a guest's half of a combination.
  int ctrl = bit_get(merged, 224) || bit_get(merged, 228) || (localModifiers & 0x11);
  int alt = bit_get(merged, 226) || bit_get(merged, 230) || (localModifiers & 0x44);
  static const uint8_t kCtrl[] = {6, 20, 72}, kAlt[] = {40, 43, 44, 27}, kCtrlAlt[] = {76, 42};
  if (ctrl)
    for (uint8_t u : kCtrl) bit_clear(out, u);
  if (alt)
    for (uint8_t u : kAlt) bit_clear(out, u);
  if (ctrl && alt)
    for (uint8_t u : kCtrlAlt) bit_clear(out, u);
}

int netKeysMerge(const unsigned char *const *bitmaps, int count, PlayState *p, unsigned char keyDown[256]) {
  unsigned char merged[NET_KEY_BITMAP] = {}, keys[NET_KEY_BITMAP];
  for (int i = 0; i < count; i++)
    if (bitmaps[i])
      for (int b = 0; b < NET_KEY_BITMAP; b++) merged[b] |= bitmaps[i][b];
  netKeysFilter(merged, p ? atomicLoad(&p->heldModifiers) : 0, keys);
  int posted = 0;
  for (int u = 1; u < 256; u++) {
    int down = bit_get(keys, u);
    // A key held by two guests stays down until both let go, since the merged bit does not change
    // before that.
    if (down == (keyDown[u] != 0)) continue;
    keyDown[u] = (unsigned char)down;
    posted += playKeySend(p, u, down);
  }
  return posted;
}

void netHostInputInit(NetHostInput *in) {
  memset(in, 0, sizeof *in);
  in->owner = -1;
}

int netHostMouse(NetHostInput *in, PlayState *p, int slot, uint16_t sumX, uint16_t sumY, int buttons, int wheel,
                 uint64_t nowNs) {
  if (in->owner < 0) {
    in->owner = slot;
    in->baseline = 1;
  }
  if (in->owner != slot) return 0;
  // The 16-bit difference survives wraparound: from 65530 to 4 is +10, and back is -10.
  int dx = (int16_t)(uint16_t)(sumX - in->sumX), dy = (int16_t)(uint16_t)(sumY - in->sumY);
  if (in->baseline) dx = dy = 0;  // the sums of a new owner start where it is
  in->baseline = 0;
  in->sumX = sumX;
  in->sumY = sumY;
  playMouseApply(p, p, &in->mouse, dx, dy, buttons, wheel, nowNs);
  return 1;
}

void netHostMouseLeave(NetHostInput *in, PlayState *p, int slot, uint64_t nowNs) {
  if (in->owner != slot) return;
  in->owner = -1;
  if (in->mouse.buttons) playMouseApply(p, p, &in->mouse, 0, 0, 0, 0, nowNs);
}
