// Launcher core: chat start-up: socket, key pair and published candidates.
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#include <mswsock.h>
#include <sodium.h>

#include "launcher/chat_start.h"

#include <stdio.h>
#include <string.h>

#include "core/log.h"

static const char *const kSrc = "src/chat";

// A non-blocking IPv4 UDP socket bound to the port (0: any); INVALID_SOCKET on failure.
static SOCKET chat_open(int port) {
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return s;
  u_long nonBlocking = 1;
  BOOL reports = FALSE;
  DWORD returned = 0;
  sockaddr_in at = {};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_ANY);
  at.sin_port = htons((u_short)port);
  if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0 ||
      WSAIoctl(s, SIO_UDP_CONNRESET, &reports, sizeof reports, nullptr, 0, &returned, nullptr, nullptr) != 0 ||
      bind(s, (const sockaddr *)&at, sizeof at) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

void chatSocketClose(ChatState *chat) {
  if (chat->socket != CHAT_SOCKET_CLOSED) closesocket((SOCKET)chat->socket);
  chat->socket = CHAT_SOCKET_CLOSED;
  chat->status = CHAT_NO_SOCKET;
}

int chatInit(ChatState *chat, int port, const ChatStartHooks *hooks) {
  memset(chat, 0, sizeof *chat);
  chat->socket = CHAT_SOCKET_CLOSED;
  SOCKET s = chat_open(port > 0 ? port : CHAT_PORT);
  if (s == INVALID_SOCKET) s = chat_open(0);
  sockaddr_in bound = {};
  int size = sizeof bound;
  if (s != INVALID_SOCKET && getsockname(s, (sockaddr *)&bound, &size) != 0) {
    closesocket(s);
    s = INVALID_SOCKET;
  }
  if (s == INVALID_SOCKET) {
    chat->status = CHAT_NO_SOCKET;
    KVT_LOG(LOG_WARN, kSrc, "chat: the socket could not be opened");
    return 0;
  }
  chat->socket = (uintptr_t)s;
  chat->port = ntohs(bound.sin_port);
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, chat->secretKey, sizeof chat->secretKey,
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG)) ||
      crypto_scalarmult_curve25519_base(chat->publicKey, chat->secretKey) != 0) {
    sodium_memzero(chat->secretKey, sizeof chat->secretKey);
    chat->status = CHAT_NO_KEYS;
    KVT_LOG(LOG_WARN, kSrc, "chat: the keys could not be made");
    closesocket(s);
    chat->socket = CHAT_SOCKET_CLOSED;
    return 0;
  }
  for (int i = 0; i < 32; i++) snprintf(chat->publicHex + 2 * i, 3, "%02x", chat->publicKey[i]);
  if (hooks && hooks->addressesBuild) hooks->addressesBuild(chat->candidates, (int)sizeof chat->candidates, chat->port, hooks->user);
  if (hooks && hooks->stunStart) hooks->stunStart(hooks->user);
  KVT_LOG(LOG_INFO, kSrc, "chat: listening on port %d", chat->port);
  return 1;
}
