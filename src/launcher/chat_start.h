// Chat start-up: the chat's UDP socket, its X25519 key pair and the published address
// candidates. The chat protocol is the net layer's and the chat window the pages'; both use this record.
#pragma once
#include <stdint.h>

enum { CHAT_PORT = 47830, CHAT_CANDIDATES_TEXT = 256 };

// 0 fine; 4 no socket; 5 no keys (1 to 6 are the chat's status texts).
enum { CHAT_FINE = 0, CHAT_NO_SOCKET = 4, CHAT_NO_KEYS = 5 };

struct Context;

struct ChatState {
  uintptr_t socket;          // CHAT_SOCKET_CLOSED when none
  int32_t port;
  uint8_t secretKey[32];
  uint8_t publicKey[32];
  char publicHex[65];
  char candidates[CHAT_CANDIDATES_TEXT];
  int32_t status;
  void *conversations;  // the net layer's chat engine (net/chat.h), made on first use
  int32_t conversationCount;
  Context *window;  // the chat window while it is open (pages/chat_window.cpp), else null
};
#define CHAT_SOCKET_CLOSED (~(uintptr_t)0)

// Calls into the net layer; a null entry skips the step.
struct ChatStartHooks {
  // published candidates; filled by wiring: wiring_chat_first_addresses (wiring.cpp)
  void (*addressesBuild)(char *out, int size, int port, void *user);
  // the STUN resolver; filled by wiring: wiring_chat_stun (wiring.cpp)
  void (*stunStart)(void *user);
  void *user;  // filled by wiring: the Launcher
};

// Zeroes the record, opens the socket on `port` (0 takes the chat's own), falling back to any
// free port, and makes the keys; 1, or 0 with the status telling why (the run goes on).
int chatInit(ChatState *chat, int port, const ChatStartHooks *hooks);
// Closes the socket when open and marks it closed; status 4.
void chatSocketClose(ChatState *chat);
