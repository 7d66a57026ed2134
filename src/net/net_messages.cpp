// Net play's small messages and the knock.
#include "net/net_messages.h"

#include <string.h>

#include "core/string_util.h"
#include "net/net_wire.h"

// Packs net messages into the caller's buffers, unpacks them, and turns input changes into
// messages. The readers test length and kind before writing their outputs, so a 0 leaves those
// untouched. The guest's input functions store a change in NetGuestInput, raise its sequence
// number and write the whole key bitmap or the running sums, so a later message makes up for a
// lost one; netGuestRepeat writes that state again after this interval. Nothing here locks or
// sends: that is left to the caller.
static const uint64_t kRepeatNs = 100000000ull;

void netKeysWrite(unsigned char out[NET_KEYS_BYTES], uint32_t sequence, const unsigned char bitmap[32]) {
  out[0] = NET_MSG_KEYS;
  netPut32(out + 1, sequence);
  memcpy(out + 5, bitmap, 32);
}

int netKeysRead(const unsigned char *msg, int length, uint32_t *sequence, unsigned char bitmap[32]) {
  // The length test comes first so that msg[0] is not read from an empty message; bytes past the
  // 37th are ignored.
  if (length < NET_KEYS_BYTES || msg[0] != NET_MSG_KEYS) return 0;
  *sequence = netGet32(msg + 1);
  memcpy(bitmap, msg + 5, 32);
  return 1;
}

void netMouseWrite(unsigned char out[NET_MOUSE_BYTES], uint32_t sequence, uint16_t sumX, uint16_t sumY, int buttons,
                   int wheel) {
  out[0] = NET_MSG_MOUSE;
  netPut32(out + 1, sequence);
  netPut16(out + 5, sumX);
  netPut16(out + 7, sumY);
  out[9] = (unsigned char)(buttons & 7);
  // The clamped wheel is stored as a signed byte: -3 travels as 0xFD and the reader's int8_t cast
  // gives -3 again.
  out[10] = (unsigned char)(int8_t)(wheel < -8 ? -8 : wheel > 8 ? 8 : wheel);
}

int netMouseRead(const unsigned char *msg, int length, uint32_t *sequence, uint16_t *sumX, uint16_t *sumY,
                 int *buttons, int *wheel) {
  if (length < NET_MOUSE_BYTES || msg[0] != NET_MSG_MOUSE) return 0;
  *sequence = netGet32(msg + 1);
  *sumX = netGet16(msg + 5);
  *sumY = netGet16(msg + 7);
  *buttons = msg[9] & 7;
  *wheel = (int8_t)msg[10];
  return 1;
}

void netPingWrite(unsigned char out[NET_PING_BYTES], uint64_t clockNs) {
  out[0] = NET_MSG_PING;
  netPut64(out + 1, clockNs);
}

int netPingRead(const unsigned char *msg, int length, uint64_t *clockNs) {
  if (length < NET_PING_BYTES || msg[0] != NET_MSG_PING) return 0;
  *clockNs = netGet64(msg + 1);
  return 1;
}

void netPongWrite(unsigned char out[NET_PONG_BYTES], uint64_t echoNs, uint64_t highest, uint64_t opened) {
  out[0] = NET_MSG_PONG;
  netPut64(out + 1, echoNs);
  netPut64(out + 9, highest);
  netPut64(out + 17, opened);
}

int netPongRead(const unsigned char *msg, int length, uint64_t *echoNs, uint64_t *highest, uint64_t *opened) {
  if (length < NET_PONG_BYTES || msg[0] != NET_MSG_PONG) return 0;
  *echoNs = netGet64(msg + 1);
  *highest = netGet64(msg + 9);
  *opened = netGet64(msg + 17);
  return 1;
}

void netKnockWrite(unsigned char out[NET_KNOCK_BYTES], const uint8_t key[32], const char *ticket) {
  out[0] = 3;
  memcpy(out + 1, key, 32);
  // Zeroes pad a short ticket: 10 characters are followed by 22 zero bytes. strnlen stops at 32
  // when the ticket is longer.
  memset(out + 33, 0, NET_TICKET_CHARS);
  memcpy(out + 33, ticket, strnlen(ticket, NET_TICKET_CHARS));
}

int netKnockRead(const unsigned char *datagram, int length, uint8_t key[32], char ticket[NET_TICKET_CHARS + 1]) {
  if (length < NET_KNOCK_BYTES || datagram[0] != 3) return 0;
  memcpy(key, datagram + 1, 32);
  memcpy(ticket, datagram + 33, NET_TICKET_CHARS);
  ticket[NET_TICKET_CHARS] = 0;
  return 1;
}

void netNameClean(const unsigned char *name, int length, char out[NET_NAME_MAX + 1]) {
  int n = length < NET_NAME_MAX ? length : NET_NAME_MAX;
  if (n < 0) n = 0;
  for (int i = 0; i < n; i++) out[i] = name[i] < 0x20 || name[i] == 0x7F ? '?' : (char)name[i];
  out[n] = 0;
  // A cut inside a UTF-8 sequence drops its lead and continuation bytes.
  if (n == NET_NAME_MAX && length > n) {
    int i = n;
    while (i > 0 && ((unsigned char)out[i - 1] & 0xC0) == 0x80) i--;
    // i - 1 is now the last byte that is not a continuation. A three-byte lead at index 94 would
    // end at 97, past 95, so the name ends before it; at index 92 it ends at 95 and stays.
    if (i > 0 && (unsigned char)out[i - 1] >= 0xC0 && i - 1 + utf8SeqLen((unsigned char)out[i - 1]) > n) out[i - 1] = 0;
  }
  if (!out[0]) strCopy(out, "Guest", NET_NAME_MAX + 1);
}

int netGuestKey(NetGuestInput *in, int usage, int down, uint64_t nowNs, unsigned char out[NET_KEYS_BYTES]) {
  if (usage <= 0 || usage > 255) return 0;
  // Usage 26 is byte 3, bit 2 (mask 4).
  unsigned char bit = (unsigned char)(1u << (usage & 7)), *b = &in->bitmap[usage >> 3];
  // A key already in the asked state, as with auto-repeat, gives no message and uses no sequence
  // number.
  if (((*b & bit) != 0) == (down != 0)) return 0;
  *b = down ? (unsigned char)(*b | bit) : (unsigned char)(*b & ~bit);
  netKeysWrite(out, ++in->keySequence, in->bitmap);
  in->keySentNs = nowNs;
  return 1;
}

int netGuestKeysClear(NetGuestInput *in, uint64_t nowNs, unsigned char out[NET_KEYS_BYTES]) {
  static const unsigned char none[32] = {};
  if (!memcmp(in->bitmap, none, 32)) return 0;
  memset(in->bitmap, 0, 32);
  netKeysWrite(out, ++in->keySequence, in->bitmap);
  in->keySentNs = nowNs;
  return 1;
}

int netGuestMouse(NetGuestInput *in, int dx, int dy, int buttons, int wheel, uint64_t nowNs,
                  unsigned char out[NET_MOUSE_BYTES]) {
  buttons &= 7;
  if (!dx && !dy && !wheel && buttons == in->buttons) return 0;
  // The sums wrap at 65536: 65530 plus 10 gives 4, and 5 minus 10 gives 65531.
  in->sumX = (uint16_t)(in->sumX + dx);
  in->sumY = (uint16_t)(in->sumY + dy);
  in->buttons = buttons;
  netMouseWrite(out, ++in->mouseSequence, in->sumX, in->sumY, buttons, wheel);
  in->mouseSentNs = nowNs;
  return 1;
}

void netGuestRepeat(NetGuestInput *in, uint64_t nowNs, int *keys, unsigned char keysOut[NET_KEYS_BYTES], int *mice,
                    unsigned char mouseOut[NET_MOUSE_BYTES]) {
  *keys = *mice = 0;
  // The bitmap is repeated even when no key is down, so a lost release is made up for.
  if (nowNs - in->keySentNs >= kRepeatNs) {
    netKeysWrite(keysOut, ++in->keySequence, in->bitmap);
    in->keySentNs = nowNs;
    *keys = 1;
  }
  if (in->buttons && nowNs - in->mouseSentNs >= kRepeatNs) {
    // The wheel is a step, not a sum, so the repeat carries 0; otherwise the notches would count
    // again.
    netMouseWrite(mouseOut, ++in->mouseSequence, in->sumX, in->sumY, in->buttons, 0);
    in->mouseSentNs = nowNs;
    *mice = 2;
  }
}
