// STUN and address candidates: the process-wide resolver of the two STUN servers (the settings
// "stun_server_1" and "stun_server_2"), RFC 5389 Binding Requests and their answers, the LAN
// address list (with a seam for tests), and the comma-separated candidate lists of the chat and
// of net-play sessions. IPv4 and UDP only.
//
// Threads: the resolver thread writes the servers under its mutex and then flips atomic flags;
// everything else runs on the caller's thread over the caller's records.
#pragma once
#include <stdint.h>

#include "launcher/net_shared.h"

enum {
  STUN_SERVERS = 2,
  STUN_REQUEST_BYTES = 20,
  STUN_LAN_MAX = 16,
  STUN_LAN_SLOT = 22,
  STUN_LAN_PUBLISHED = 4,     // LAN entries a candidate list carries
  STUN_LIST_TEXT = 256,       // a candidate list: at most 255 characters
  STUN_PARSE_MAX = 8,         // addresses netCandidatesParse gives
};
constexpr uint64_t STUN_RETRY_NS = 10000000000ull;  // a failed resolution is retried after this

// The two servers as resolved: socket address and ok flag each.
struct StunServers {
  NetAddress4 address[STUN_SERVERS];
  int32_t ok[STUN_SERVERS];
};

// What each user of STUN (the chat, a hosting or joining session) keeps.
struct StunClient {
  StunServers servers;     // its copy, taken when the resolver has finished
  uint8_t transaction[12]; // of the last request batch
  NetAddress4 answer[STUN_SERVERS];  // the public address each server reported
  int32_t answered[STUN_SERVERS];
};

typedef char StunLanList[STUN_LAN_MAX][STUN_LAN_SLOT];

// Texts of a session's candidates, rebuilt from its STUN answers and the LAN list.
struct StunCandidates {
  char all[STUN_LIST_TEXT];          // public entry, then the LAN part
  char publicOrLan[STUN_LIST_TEXT];  // the public entry, or the LAN part when there is none
  char lan[STUN_LIST_TEXT];          // the LAN part alone
  int32_t perDestination;            // both servers answered with different addresses or ports
};

// ---- Resolver --------------------------------------------------------------------------------
// Starts a resolution on a detached thread when none has succeeded yet (a failed one is retried
// at most every 10 s); never blocks.
void stunResolveStart(void);
// 1 and a copy of the servers when an attempt has finished; 0 while none has.
int stunResolvedCopy(StunServers *out);
// Tests: waits for a running resolver thread and forgets every result, so the next start resolves
// the settings in force again.
void stunResolveReset(void);

// ---- Requests and answers --------------------------------------------------------------------
// The 20-byte Binding Request of a transaction id.
void stunRequestMake(uint8_t out[STUN_REQUEST_BYTES], const uint8_t transaction[12]);
// A request batch from the socket: a fresh transaction id, the resolver asked to start, the servers
// copied when it has finished, the answers cleared when clearAnswers, a request to each ok server.
// The number of requests that went out whole.
int stunClientSend(StunClient *client, uintptr_t socket, int clearAnswers);
// The answer check: 0 when the datagram is from neither server; -1 when it is from a server but not
// a valid Binding Success Response to the transaction; else the server (1 or 2; 2 when the source is
// both) and its XOR-MAPPED-ADDRESS or MAPPED-ADDRESS (IPv4), whichever comes first, in out.
int chatStunRead(const StunServers *servers, const uint8_t transaction[12], const uint8_t *data, int length,
                 const NetAddress4 *from, NetAddress4 *out);
// chatStunRead over the client's copy; a valid answer is stored as that server's. *changed (may be
// null) is 1 when it was the server's first answer or its address or port moved.
int stunClientRead(StunClient *client, const uint8_t *data, int length, const NetAddress4 *from, int *changed);

// ---- Addresses and candidate lists -----------------------------------------------------------
// The machine's unicast IPv4 addresses outside 127/8 of the adapters that are up (no loopback
// adapter), dotted, no repeats, at most 16; 0 on any failure.
int stunLocalAddrs(StunLanList out);
// Tests: null gives the real list, "" none, "a,b,..." those dotted addresses.
void stunLocalAddrsSeam(const char *list);
// The chat's list: the public entry (server 1's answer, else server 2's) first when known, then
// "127.0.0.1" and up to 4 LAN addresses, each with the chat port.
void chatAddressesBuild(char out[STUN_LIST_TEXT], const StunClient *client, int chatPort, const StunLanList lan,
                        int lanCount);
// A session's candidate texts (the public entry when known, then up to 4 LAN addresses with the
// local port) and the per-destination flag.
void stunCandidatesBuild(StunCandidates *out, const StunClient *client, int localPort, const StunLanList lan,
                         int lanCount);
// Parses a list into at most 8 addresses (entries that are not dotted IPv4 with a port of 1 to
// 65535 are skipped, repeats of an address and port too); the count.
int netCandidatesParse(NetAddress4 out[STUN_PARSE_MAX], const char *list);
// Sends the datagram from the socket to every usable entry of the list; the number that went out.
int chatSendList(uintptr_t socket, const char *list, const void *data, int length);
