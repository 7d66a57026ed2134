// Net: STUN and address candidates.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>
#include <iphlpapi.h>

#include "net/stun.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/boottrace.h"
#include "core/log.h"
#include "core/string_util.h"
#include "core/thread.h"
#include "launcher/endpoints.h"
#include "launcher/udp.h"

// Asks STUN servers which address and port a UDP socket shows to the outside, and turns their
// answers and the machine's LAN addresses into text lists. stunResolveStart looks the servers up
// on a detached thread and leaves them in g_stun; stunClientSend copies them into the caller's
// StunClient and sends the requests; stunClientRead checks incoming datagrams against that copy
// and the latest transaction. The list builders then read the stored answers. g_stun and the LAN
// override are shared by the whole process, while a StunClient is used without a lock here.
static const char *const kSrc = "src/stun";

enum : uint32_t { STUN_COOKIE = 0x2112A442u };
enum : uint16_t { STUN_BINDING = 0x0001, STUN_SUCCESS = 0x0101, STUN_MAPPED = 0x0001, STUN_XOR_MAPPED = 0x0020 };

// ---- Resolver --------------------------------------------------------------------------------

static struct {
  Mutex mutex;
  StunServers servers;   // under the mutex
  uint64_t retryNs;      // under the mutex
  // resolved is 1 after a finished round even when no server was found; anyOk tells the two cases
  // apart. busy is 1 while a round is claimed.
  int32_t resolved, anyOk, busy;  // atomic
} g_stun;

struct StunJob {
  char setting[STUN_SERVERS][128];
};

// "host:port" split at its last colon and resolved for IPv4 datagrams.
static int stun_resolve_one(const char *setting, NetAddress4 *out) {
  const char *colon = strrchr(setting, ':');
  // Refuses a setting without a port part or without a host; the longest host is 127 characters,
  // which leaves room for the terminator.
  if (!colon || colon == setting || (size_t)(colon - setting) >= 128) return 0;
  char host[128];
  memcpy(host, setting, (size_t)(colon - setting));
  host[colon - setting] = 0;
  addrinfo hints = {}, *found = nullptr;
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_protocol = IPPROTO_UDP;
  if (getaddrinfo(host, colon + 1, &hints, &found) != 0 || !found) return 0;
  // Only the first result is used. It is copied byte for byte, so NetAddress4 must keep the layout
  // of sockaddr_in.
  int ok = found->ai_addrlen >= (int)sizeof *out;
  if (ok) memcpy(out, found->ai_addr, sizeof *out);
  freeaddrinfo(found);
  return ok;
}

static int stunResolveThread(void *arg) {
  StunJob *job = (StunJob *)arg;
  // The results are gathered in a local so that the slow lookups run without the mutex.
  StunServers got = {};
  for (int i = 0; i < STUN_SERVERS; i++) {
    got.ok[i] = stun_resolve_one(job->setting[i], &got.address[i]);
    if (!got.ok[i]) KVT_LOG(LOG_WARN, kSrc, "stun: server %s could not be resolved", job->setting[i]);
  }
  free(job);
  mutexLock(&g_stun.mutex);
  g_stun.servers = got;
  mutexUnlock(&g_stun.mutex);
  // The servers and anyOk are stored before resolved becomes 1, so whoever sees resolved finds
  // this round's values. The line names both servers, so it has to change along with STUN_SERVERS.
  atomicExchange(&g_stun.anyOk, (int32_t)(got.ok[0] || got.ok[1]));
  atomicExchange(&g_stun.busy, 0);
  atomicExchange(&g_stun.resolved, 1);
  return 0;
}

// May be called before every request: it returns at once when a server is known, a lookup is
// running or the retry time has not come. retryNs is still 0 after the first failed round, so the
// next call retries immediately and only later ones wait STUN_RETRY_NS.
void stunResolveStart(void) {
  if (atomicLoad(&g_stun.resolved)) {
    if (atomicLoad(&g_stun.anyOk)) return;
    uint64_t now = timeNowNs();
    mutexLock(&g_stun.mutex);
    if (now < g_stun.retryNs) {
      mutexUnlock(&g_stun.mutex);
      return;
    }
    g_stun.retryNs = now + STUN_RETRY_NS;
    // Done under the mutex together with the new retry time, so a second caller that waited for
    // the mutex sees that time and returns.
    atomicExchange(&g_stun.resolved, 0);
    mutexUnlock(&g_stun.mutex);
  }
  // The exchange lets a single caller through. From here each path must clear busy again: the
  // thread at its end, or the failure branch below.
  if (atomicExchange(&g_stun.busy, 1)) return;
  StunJob *job = (StunJob *)calloc(1, sizeof *job);
  int started = 0;
  if (job) {
    const Endpoints *e = endpointsGet();
    for (int i = 0; i < STUN_SERVERS; i++) strCopy(job->setting[i], e->stunServers[i], sizeof job->setting[i]);
    // A started thread owns job and frees it; otherwise it is freed below.
    Thread *thread = threadStart("stun resolve", stunResolveThread, job);
    started = thread != nullptr;
    threadDetach(thread);
  }
  if (!started) {
    KVT_LOG(LOG_ERROR, kSrc, "stun: the resolver could not start");
    free(job);
    atomicExchange(&g_stun.busy, 0);
  }
}

// A return of 1 means that a round has finished, not that a server was found, so callers check the
// ok flags. On 0 out is left alone.
int stunResolvedCopy(StunServers *out) {
  if (!atomicLoad(&g_stun.resolved)) return 0;
  mutexLock(&g_stun.mutex);
  *out = g_stun.servers;
  mutexUnlock(&g_stun.mutex);
  return 1;
}

// Blocks while a lookup runs, which can take as long as getaddrinfo does. Afterwards the next
// stunResolveStart looks the servers up without waiting for a retry time.
void stunResolveReset(void) {
  while (atomicLoad(&g_stun.busy)) threadSleep(1);
  mutexLock(&g_stun.mutex);
  memset(&g_stun.servers, 0, sizeof g_stun.servers);
  g_stun.retryNs = 0;
  atomicExchange(&g_stun.resolved, 0);
  atomicExchange(&g_stun.anyOk, 0);
  mutexUnlock(&g_stun.mutex);
}

// ---- Requests and answers --------------------------------------------------------------------

static uint16_t stun_be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }
static uint32_t stun_be32(const uint8_t *p) {
  return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

void stunRequestMake(uint8_t out[STUN_REQUEST_BYTES], const uint8_t transaction[12]) {
  // The request is a bare 20-byte header, big-endian, with a body length of 0 because it carries
  // no attributes.
  out[0] = 0;
  out[1] = STUN_BINDING;
  out[2] = out[3] = 0;
  out[4] = STUN_COOKIE >> 24;
  out[5] = (STUN_COOKIE >> 16) & 0xff;
  out[6] = (STUN_COOKIE >> 8) & 0xff;
  out[7] = STUN_COOKIE & 0xff;
  memcpy(out + 8, transaction, 12);
}

// Every call draws a new transaction, shared by the requests to both servers, so a late answer to
// an earlier call is refused by chatStunRead. Without clearAnswers the old answers stay until new
// ones replace them.
int stunClientSend(StunClient *client, uintptr_t socket, int clearAnswers) {
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, client->transaction, sizeof client->transaction,
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    return 0;
  stunResolveStart();
  // The lookup usually has not finished on the first call. The client then keeps the servers it
  // had, and with none the function sends nothing and returns 0, so the caller has to try again
  // later.
  stunResolvedCopy(&client->servers);
  if (clearAnswers) {
    memset(client->answer, 0, sizeof client->answer);
    memset(client->answered, 0, sizeof client->answered);
  }
  uint8_t request[STUN_REQUEST_BYTES];
  stunRequestMake(request, client->transaction);
  int sent = 0;
  for (int i = 0; i < STUN_SERVERS; i++)
    if (client->servers.ok[i]) sent += udpSend(socket, &client->servers.address[i], request, sizeof request);
  return sent;
}

// Returns 0 when the datagram did not come from a STUN server, so it may be something else; -1
// when it did but holds no usable answer; otherwise the server's number counted from 1. If both
// servers have the same address, the higher number is returned.
int chatStunRead(const StunServers *servers, const uint8_t transaction[12], const uint8_t *data, int length,
                 const NetAddress4 *from, NetAddress4 *out) {
  int server = 0;
  for (int i = 0; i < STUN_SERVERS; i++)
    if (servers->ok[i] && udpSame(&servers->address[i], from)) server = i + 1;
  if (!server) return 0;
  // The length test must come first, as the others read the 20 header bytes.
  if (length < 20 || stun_be16(data) != STUN_SUCCESS || stun_be32(data + 4) != STUN_COOKIE ||
      memcmp(data + 8, transaction, 12) != 0)
    return -1;
  // The body needs at least one 4-byte attribute header. Bytes behind the stated body are ignored.
  int end = 20 + stun_be16(data + 2);
  if (end - 20 <= 3 || length < end) return -1;
  for (int at = 20; at + 4 <= end;) {
    int type = stun_be16(data + at), size = stun_be16(data + at + 2);
    const uint8_t *v = data + at + 4;
    // An attribute that runs past the body ends the parse; with size at least 8 this also covers
    // the reads up to v[7].
    if (at + 4 + size > end) return -1;
    // Family 1 is IPv4. The first mapped address of either kind wins.
    if ((type == STUN_XOR_MAPPED || type == STUN_MAPPED) && size >= 8 && v[1] == 1) {
      uint16_t port = stun_be16(v + 2);
      uint32_t address = stun_be32(v + 4);
      if (type == STUN_XOR_MAPPED) {
        // The XOR form hides the port behind the cookie's upper 16 bits: 0xBD52 ^ 0x2112 = 0x9C40,
        // port 40000.
        port ^= (uint16_t)(STUN_COOKIE >> 16);
        address ^= STUN_COOKIE;
      }
      memset(out, 0, sizeof *out);
      out->family = AF_INET;
      out->port = htons(port);
      out->address = htonl(address);
      return server;
    }
    // Values are padded to a multiple of 4 that size does not count: a size of 5 advances by 4 + 8
    // = 12.
    at += 4 + ((size + 3) & ~3);
  }
  return -1;
}

int stunClientRead(StunClient *client, const uint8_t *data, int length, const NetAddress4 *from, int *changed) {
  NetAddress4 got;
  int server = chatStunRead(&client->servers, client->transaction, data, length, from, &got);
  if (changed) *changed = 0;
  if (server <= 0) return server;
  int i = server - 1;
  // Compared before the new answer is stored: changed is 1 for a server's first answer or a
  // different address. Refused datagrams leave the stored answers as they were.
  if (changed) *changed = !client->answered[i] || !udpSame(&client->answer[i], &got);
  client->answer[i] = got;
  client->answered[i] = 1;
  return server;
}

// ---- Addresses and candidate lists -----------------------------------------------------------

static struct {
  // Kept apart from the list because an empty list means no addresses, while a null one brings
  // back the system's.
  int set;
  char list[STUN_LIST_TEXT];
} g_lan_seam;

void stunLocalAddrsSeam(const char *list) {
  g_lan_seam.set = list != nullptr;
  strCopy(g_lan_seam.list, list ? list : "", sizeof g_lan_seam.list);
}

static int stun_lan_add(StunLanList out, int n, const char *dotted) {
  // Loopback addresses, duplicates and anything beyond STUN_LAN_MAX leave the count unchanged.
  if (n >= STUN_LAN_MAX || !strncmp(dotted, "127.", 4)) return n;
  for (int i = 0; i < n; i++)
    if (!strcmp(out[i], dotted)) return n;
  strCopy(out[n], dotted, STUN_LAN_SLOT);
  return n + 1;
}

int stunLocalAddrs(StunLanList out) {
  int n = 0;
  if (g_lan_seam.set) {
    for (const char *s = g_lan_seam.list; *s;) {
      const char *e = strchr(s, ',');
      size_t len = e ? (size_t)(e - s) : strlen(s);
      char item[STUN_LAN_SLOT];
      // Empty items and items too long for a slot are skipped; the rest of the list still counts.
      if (len > 0 && len < sizeof item) {
        memcpy(item, s, len);
        item[len] = 0;
        n = stun_lan_add(out, n, item);
      }
      if (!e) break;
      s = e + 1;
    }
    return n;
  }
  const ULONG flags = GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_ANYCAST;
  ULONG size = 0;
  // The call without a buffer only asks for the size, so ERROR_BUFFER_OVERFLOW is the expected
  // result. If the list outgrows that size before the second call, that one fails and no addresses
  // are returned.
  if (GetAdaptersAddresses(AF_INET, flags, nullptr, nullptr, &size) != ERROR_BUFFER_OVERFLOW || !size) return 0;
  IP_ADAPTER_ADDRESSES *list = (IP_ADAPTER_ADDRESSES *)malloc(size);
  if (!list) return 0;
  if (GetAdaptersAddresses(AF_INET, flags, nullptr, list, &size) != NO_ERROR) {
    free(list);
    return 0;
  }
  for (IP_ADAPTER_ADDRESSES *a = list; a; a = a->Next) {
    if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    for (IP_ADAPTER_UNICAST_ADDRESS *u = a->FirstUnicastAddress; u; u = u->Next) {
      if (!u->Address.lpSockaddr || u->Address.lpSockaddr->sa_family != AF_INET) continue;
      char dotted[STUN_LAN_SLOT];
      udpAddressText((const NetAddress4 *)u->Address.lpSockaddr, dotted);
      n = stun_lan_add(out, n, dotted);
    }
  }
  free(list);
  return n;
}

// "a.b.c.d:port" of a server's answer, or "" when the client has none from either server.
static void stun_public_entry(char out[32], const StunClient *c, int server) {
  out[0] = 0;
  if (server < 0 || !c->answered[server]) return;
  char dotted[16];
  udpAddressText(&c->answer[server], dotted);
  snprintf(out, 32, "%s:%d", dotted, udpPort(&c->answer[server]));
}

// Appends ",host:port" entries (no comma before the first when the text is empty) of the first
// four LAN addresses while the text is shorter than 224 characters.
static void stun_lan_append(char *out, const StunLanList lan, int lanCount, int port, int skipLoopback) {
  int n = lanCount < STUN_LAN_PUBLISHED ? lanCount : STUN_LAN_PUBLISHED;
  for (int i = 0; i < n; i++) {
    size_t len = strlen(out);
    // A comma, a dotted address and a port take at most 1 + 15 + 1 + 5 = 22 characters, so an
    // entry begun at 223 ends at 245.
    if (len >= 224) break;
    if (skipLoopback && !strcmp(lan[i], "127.0.0.1")) continue;
    snprintf(out + len, STUN_LIST_TEXT - len, "%s%s:%d", len ? "," : "", lan[i], port);
  }
}

void chatAddressesBuild(char out[STUN_LIST_TEXT], const StunClient *client, int chatPort, const StunLanList lan,
                        int lanCount) {
  char pub[32];
  // The first server's answer is preferred. Its port is the one seen from outside, while the
  // loopback and LAN entries carry chatPort.
  stun_public_entry(pub, client, client->answered[0] ? 0 : client->answered[1] ? 1 : -1);
  snprintf(out, STUN_LIST_TEXT, "%s%s127.0.0.1:%d", pub, pub[0] ? "," : "", chatPort);
  stun_lan_append(out, lan, lanCount, chatPort, 1);
}

void stunCandidatesBuild(StunCandidates *out, const StunClient *client, int localPort, const StunLanList lan,
                         int lanCount) {
  char pub[32];
  // Becomes 1 when the two servers saw the same socket under different addresses, say ports 50000
  // and 50001: the NAT then picks a mapping per destination, and another peer may see yet another
  // port. With fewer than two answers this cannot be told and it stays 0.
  out->perDestination = 0;
  if (client->answered[0]) {
    stun_public_entry(pub, client, 0);
    out->perDestination = client->answered[1] && !udpSame(&client->answer[0], &client->answer[1]);
  } else {
    stun_public_entry(pub, client, client->answered[1] ? 1 : -1);
  }
  out->lan[0] = 0;
  stun_lan_append(out->lan, lan, lanCount, localPort, 0);
  snprintf(out->all, sizeof out->all, "%s%s%s", pub, pub[0] && out->lan[0] ? "," : "", out->lan);
  // Falls back to the LAN list when no server answered; it is empty when there is neither.
  snprintf(out->publicOrLan, sizeof out->publicOrLan, "%s", pub[0] ? pub : out->lan);
}

int netCandidatesParse(NetAddress4 out[STUN_PARSE_MAX], const char *list) { return udpListParse(out, STUN_PARSE_MAX, list); }

int chatSendList(uintptr_t socket, const char *list, const void *data, int length) {
  NetAddress4 to[STUN_LIST_TEXT / 10];  // the shortest entry, "1.2.3.4:5", and its comma take 10 characters
  int n = udpListParse(to, (int)(sizeof to / sizeof to[0]), list), sent = 0;
  // A failed send does not stop the rest; the result adds up what udpSend returned.
  for (int i = 0; i < n; i++) sent += udpSend(socket, &to[i], data, length);
  return sent;
}
