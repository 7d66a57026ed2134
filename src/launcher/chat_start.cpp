// Launcher core: chat start-up: socket, key pair and published candidates.
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>
#include <sodium.h>

#include "launcher/chat_start.h"
#include "launcher/udp.h"

#include <stdio.h>
#include <string.h>

#include "core/log.h"

// Opens the chat's UDP socket, makes its key pair and then hands the bound port to the hooks that
// publish addresses and start STUN. A failure closes the socket and leaves the reason in the
// status; success keeps the zero status set by the initial memset.
static const char *const kSrc = "src/chat";

void chatSocketClose(ChatState *chat) {
  udpClose(chat->socket);
  chat->socket = CHAT_SOCKET_CLOSED;
  chat->status = CHAT_NO_SOCKET;
}

int chatInit(ChatState *chat, int port, const ChatStartHooks *hooks) {
  // Any socket handle held in the record is overwritten here, so an open one must be closed first.
  memset(chat, 0, sizeof *chat);
  chat->socket = CHAT_SOCKET_CLOSED;
  uintptr_t s = udpOpen(port > 0 ? port : CHAT_PORT);
  if (s == UDP_CLOSED) s = udpOpen(0);
  // The port actually bound is read back, because the fallback lets the system choose it and the
  // candidates need the real number.
  int bound = udpLocalPort(s);
  if (s != UDP_CLOSED && !bound) {
    udpClose(s);
    s = UDP_CLOSED;
  }
  if (s == UDP_CLOSED) {
    chat->status = CHAT_NO_SOCKET;
    KVT_LOG(LOG_WARN, kSrc, "chat: the socket could not be opened");
    return 0;
  }
  chat->socket = s;
  chat->port = bound;
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, chat->secretKey, sizeof chat->secretKey,
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG)) ||
      crypto_scalarmult_curve25519_base(chat->publicKey, chat->secretKey) != 0) {
    sodium_memzero(chat->secretKey, sizeof chat->secretKey);
    chat->status = CHAT_NO_KEYS;
    KVT_LOG(LOG_WARN, kSrc, "chat: the keys could not be made");
    udpClose(s);
    chat->socket = CHAT_SOCKET_CLOSED;
    return 0;
  }
  // Each call writes two digits and a terminator that the next call overwrites; the last
  // terminator lands at index 64 of the 65 bytes.
  for (int i = 0; i < 32; i++) snprintf(chat->publicHex + 2 * i, 3, "%02x", chat->publicKey[i]);
  if (hooks && hooks->addressesBuild) hooks->addressesBuild(chat->candidates, (int)sizeof chat->candidates, chat->port, hooks->user);
  if (hooks && hooks->stunStart) hooks->stunStart(hooks->user);
  KVT_LOG(LOG_INFO, kSrc, "chat: listening on port %d", chat->port);
  return 1;
}
