// Net play's session messages: their kinds, where an encoder's messages go, and the little-endian
// field helpers every message reader and writer uses.
#pragma once
#include <stdint.h>

// Byte 0 of a session-data payload.
enum NetMessageKind {
  NET_MSG_HELLO_NAME = 1,
  NET_MSG_TILES = 2,
  NET_MSG_PALETTE = 3,
  NET_MSG_SOUND = 4,
  NET_MSG_KEYS = 5,
  NET_MSG_WELCOME = 6,
  NET_MSG_LEAVE = 7,
  NET_MSG_PING = 8,
  NET_MSG_PONG = 9,
  NET_MSG_MOUSE = 10,
  NET_MSG_FULL = 11,
  NET_MSG_REMOVED = 12,
};

enum {
  NET_PAYLOAD_MAX = 1375,  // a session datagram of 25 + payload bytes stays within 1,400
  NET_DATAGRAM_OVERHEAD = 53,  // what the budget charges a message beyond its payload
};

// Where the host's encoders send a message: to every used guest slot; returns the slots it reached.
struct NetSink {
  void *user;
  int (*send)(void *user, const unsigned char *message, int length);
};

static inline uint16_t netGet16(const unsigned char *p) { return (uint16_t)(p[0] | (p[1] << 8)); }
static inline uint32_t netGet32(const unsigned char *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static inline uint64_t netGet64(const unsigned char *p) {
  return (uint64_t)netGet32(p) | ((uint64_t)netGet32(p + 4) << 32);
}
static inline void netPut16(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
}
static inline void netPut32(unsigned char *p, uint32_t v) {
  netPut16(p, v);
  netPut16(p + 2, v >> 16);
}
static inline void netPut64(unsigned char *p, uint64_t v) {
  netPut32(p, (uint32_t)v);
  netPut32(p + 4, (uint32_t)(v >> 32));
}
