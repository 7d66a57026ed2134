// The network lab's peer program and its report (scripts/netlab.sh runs the peers, one per network
// namespace, each in its own Wine prefix).
//   bench_netlab.exe host DIR STUN SECONDS GUESTS   serves GUESTS guests a 60 fps datagram stream
//   bench_netlab.exe guest DIR STUN INDEX           joins, measures, writes DIR\guestINDEX.result
//   bench_netlab.exe session-host DIR STUN1 STUN2 SECONDS GUESTS, session-guest DIR STUN1 STUN2 INDEX SECONDS:
//                                                   the same through the net session (netlab_session.cpp)
//   bench_netlab.exe [report] [DIR]                  the results of DIR\clean beside DIR\lossy, and of the
//                                                   session's runs (DIR\session-clean, DIR\session-lossy)
// Each peer learns its public address from the STUN server at STUN ("a.b.c.d:port") and leaves it in
// DIR (host.addr, guestN.addr): the lab's stand-in for the hub's signal relay. Host and guest then
// punch through their NATs towards each other's public address; a guest has joined when the host's
// accept comes back. Plain UDP: frames carry a counter, the send time and padding, pings are echoed.
#include <winsock2.h>
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <vector>

#include "bench.h"
#include "launcher/udp.h"
#include "net/stun.h"
#include "netlab.h"

enum {
  LAB_FRAME_BYTES = 1200,  // one datagram a frame
  LAB_DATAGRAM = 1500,
};
static const int LAB_FPS = 60;
static const double LAB_PUNCH_S = 0.1, LAB_PING_S = 0.1, LAB_STUN_S = 0.25, LAB_WAIT_S = 60.0;

// Datagram kinds (first byte).
enum : uint8_t { LAB_PUNCH = 'P', LAB_JOIN = 'J', LAB_ACCEPT = 'A', LAB_FRAME = 'F', LAB_PING = 'Q', LAB_PONG = 'R' };

#pragma pack(push, 1)
struct LabFrame {
  uint8_t kind;
  uint8_t guest;
  uint32_t sequence;
  uint32_t total;
  double sent;
};
struct LabPing {
  uint8_t kind;
  uint8_t guest;
  uint32_t sequence;
  double sent;
};
#pragma pack(pop)

static void labPath(char *out, size_t size, const char *dir, const char *name) {
  snprintf(out, size, "%s\\%s", dir, name);
}

static int labParseAddress(const char *text, NetAddress4 *out) {
  char host[32];
  const char *colon = strchr(text, ':');
  if (!colon || colon - text >= (int)sizeof host) return 0;
  memcpy(host, text, (size_t)(colon - text));
  host[colon - text] = 0;
  return udpAddress(out, host, atoi(colon + 1));
}

int labFileWrite(const char *dir, const char *name, const char *text) {
  char path[MAX_PATH], tmp[MAX_PATH + 8];
  labPath(path, sizeof path, dir, name);
  snprintf(tmp, sizeof tmp, "%s.tmp", path);
  FILE *f = fopen(tmp, "wb");
  if (!f) return 0;
  int ok = fputs(text, f) >= 0;
  ok = fclose(f) == 0 && ok;
  return ok && MoveFileExA(tmp, path, MOVEFILE_REPLACE_EXISTING);
}

int labFileRead(const char *dir, const char *name, char *out, size_t size) {
  char path[MAX_PATH];
  labPath(path, sizeof path, dir, name);
  FILE *f = fopen(path, "rb");
  if (!f) return 0;
  size_t got = fread(out, 1, size - 1, f);
  fclose(f);
  out[got] = 0;
  return 1;
}

// The "a.b.c.d:port" address left in DIR\name; 0 while there is none.
static int labReadAddress(const char *dir, const char *name, NetAddress4 *out) {
  char text[64];
  return labFileRead(dir, name, text, sizeof text) && labParseAddress(text, out);
}

// Asks the STUN server until it answers (a request every 250 ms, up to 60 s); the public address.
static int labStun(uintptr_t sock, const NetAddress4 *server, NetAddress4 *mapped) {
  StunServers servers = {};
  servers.address[0] = *server;
  servers.ok[0] = 1;
  uint8_t transaction[12], request[STUN_REQUEST_BYTES], buffer[LAB_DATAGRAM];
  for (int i = 0; i < 12; i++) transaction[i] = (uint8_t)rand();
  stunRequestMake(request, transaction);
  double start = benchSeconds(), next = 0;
  while (benchSeconds() - start < LAB_WAIT_S) {
    if (benchSeconds() >= next) {
      udpSend(sock, server, request, sizeof request);
      next = benchSeconds() + LAB_STUN_S;
    }
    NetAddress4 from;
    int got = udpReceive(sock, buffer, sizeof buffer, &from);
    if (got < 0) {
      Sleep(1);
      continue;
    }
    if (chatStunRead(&servers, transaction, buffer, got, &from, mapped) > 0) return 1;
  }
  return 0;
}

static int labAddressWrite(const char *dir, const char *name, const NetAddress4 *address) {
  char dotted[16], text[32];
  udpAddressText(address, dotted);
  snprintf(text, sizeof text, "%s:%d\n", dotted, udpPort(address));
  return labFileWrite(dir, name, text);
}

static int labOpen(const char *dir, const char *stun, const char *name, uintptr_t *sock, double *stunSeconds) {
  NetAddress4 server, mapped;
  if (!labParseAddress(stun, &server)) {
    fprintf(stderr, "netlab: bad STUN address %s\n", stun);
    return 0;
  }
  *sock = udpOpen(0);
  if (*sock == UDP_CLOSED) {
    fprintf(stderr, "netlab: no UDP socket\n");
    return 0;
  }
  double start = benchSeconds();
  if (!labStun(*sock, &server, &mapped)) {
    fprintf(stderr, "netlab: %s: no STUN answer from %s\n", name, stun);
    return 0;
  }
  *stunSeconds = benchSeconds() - start;
  char file[32];
  snprintf(file, sizeof file, "%s.addr", name);
  return labAddressWrite(dir, file, &mapped);
}

// ---- Host ------------------------------------------------------------------------------------

struct LabGuest {
  int known, joined;
  NetAddress4 address;  // from its file until it joins, then where its join came from
  double nextPunch, nextFrame;
  uint32_t sent;
};

static int labHost(const char *dir, const char *stun, int seconds, int guests) {
  uintptr_t sock;
  double stunSeconds;
  if (!labOpen(dir, stun, "host", &sock, &stunSeconds)) return 1;
  LabGuest peers[LAB_GUESTS_MAX] = {};
  const uint32_t total = (uint32_t)(seconds * LAB_FPS);
  uint8_t buffer[LAB_DATAGRAM], frame[LAB_FRAME_BYTES];
  for (int i = 0; i < LAB_FRAME_BYTES; i++) frame[i] = (uint8_t)(i * 37);
  double start = benchSeconds(), lastActivity = start;
  int finished = 0;
  for (;;) {
    double now = benchSeconds();
    finished = 0;
    for (int g = 0; g < guests; g++) {
      LabGuest *p = &peers[g];
      if (!p->known) {
        char name[32];
        snprintf(name, sizeof name, "guest%d.addr", g + 1);
        p->known = labReadAddress(dir, name, &p->address);
      }
      if (p->known && !p->joined && now >= p->nextPunch) {
        uint8_t punch[2] = {LAB_PUNCH, (uint8_t)(g + 1)};
        udpSend(sock, &p->address, punch, sizeof punch);
        p->nextPunch = now + LAB_PUNCH_S;
      }
      while (p->joined && p->sent < total && now >= p->nextFrame) {
        LabFrame head = {LAB_FRAME, (uint8_t)(g + 1), p->sent, total, now};
        memcpy(frame, &head, sizeof head);
        udpSend(sock, &p->address, frame, sizeof frame);
        p->sent++;
        p->nextFrame += 1.0 / LAB_FPS;
      }
      finished += p->joined && p->sent >= total;
    }
    NetAddress4 from;
    int got = udpReceive(sock, buffer, sizeof buffer, &from);
    if (got >= 2 && buffer[1] >= 1 && buffer[1] <= guests) {
      LabGuest *p = &peers[buffer[1] - 1];
      lastActivity = now;
      if (buffer[0] == LAB_JOIN) {
        if (!p->joined) {
          p->joined = 1;
          p->address = from;
          p->nextFrame = now;
          printf("host: guest %d joined after %.0f ms\n", buffer[1], (now - start) * 1000);
        }
        uint8_t accept[2] = {LAB_ACCEPT, buffer[1]};
        udpSend(sock, &from, accept, sizeof accept);
      } else if (buffer[0] == LAB_PING && got >= (int)sizeof(LabPing)) {
        buffer[0] = LAB_PONG;
        udpSend(sock, &from, buffer, got);
      }
    }
    // Pongs go on for a while after the last frame, for pings still on their way.
    if (finished == guests && now - lastActivity > 3.0) break;
    if (now - lastActivity > LAB_WAIT_S) {
      fprintf(stderr, "netlab: host: nothing heard for %.0f s\n", LAB_WAIT_S);
      break;
    }
    if (got < 0) Sleep(1);
  }
  printf("host: stun %.0f ms, %d guest(s) served %u frames each\n", stunSeconds * 1000, guests, total);
  udpClose(sock);
  return finished == guests ? 0 : 1;
}

// ---- Guest -----------------------------------------------------------------------------------

static int labGuest(const char *dir, const char *stun, int index) {
  char name[32];
  snprintf(name, sizeof name, "guest%d", index);
  uintptr_t sock;
  double stunSeconds;
  if (!labOpen(dir, stun, name, &sock, &stunSeconds)) return 1;
  NetAddress4 host;
  double waitStart = benchSeconds();
  while (!labReadAddress(dir, "host.addr", &host)) {
    if (benchSeconds() - waitStart > LAB_WAIT_S) {
      fprintf(stderr, "netlab: %s: the host never left its address\n", name);
      return 1;
    }
    Sleep(20);
  }
  uint8_t buffer[LAB_DATAGRAM];
  double joinStart = benchSeconds(), joined = 0, nextJoin = 0, nextPing = 0, firstFrame = 0, lastFrame = 0;
  double lastHeard = joinStart;
  uint32_t total = 0, frames = 0, pingsSent = 0, pongs = 0;
  uint64_t bytes = 0;
  std::vector<uint8_t> seen;
  std::vector<double> rtt;
  for (;;) {
    double now = benchSeconds();
    if (!joined && now >= nextJoin) {
      uint8_t join[2] = {LAB_JOIN, (uint8_t)index};
      udpSend(sock, &host, join, sizeof join);
      nextJoin = now + LAB_PUNCH_S;
    }
    if (joined && now >= nextPing) {
      LabPing ping = {LAB_PING, (uint8_t)index, pingsSent++, now};
      udpSend(sock, &host, &ping, sizeof ping);
      nextPing = now + LAB_PING_S;
    }
    NetAddress4 from;
    int got = udpReceive(sock, buffer, sizeof buffer, &from);
    if (got >= 2 && udpSame(&from, &host)) {
      lastHeard = now;
      if (buffer[0] == LAB_ACCEPT && !joined) {
        joined = now;
      } else if (buffer[0] == LAB_FRAME && got >= (int)sizeof(LabFrame)) {
        LabFrame head;
        memcpy(&head, buffer, sizeof head);
        if (!joined) joined = now;  // the accept was lost; frames say the same
        if (!total && head.total && head.total <= 3600u * LAB_FPS) {
          total = head.total;
          seen.assign(total, 0);
        }
        if (head.sequence < total && !seen[head.sequence]) {
          seen[head.sequence] = 1;
          frames++;
          bytes += (uint64_t)got;
          if (!firstFrame) firstFrame = now;
          lastFrame = now;
        }
      } else if (buffer[0] == LAB_PONG && got >= (int)sizeof(LabPing)) {
        LabPing pong;
        memcpy(&pong, buffer, sizeof pong);
        if (pong.sequence < pingsSent) {
          pongs++;
          rtt.push_back((benchSeconds() - pong.sent) * 1000);  // at receipt, not at the pass's start
        }
      }
    }
    if (total && seen[total - 1] && now - lastFrame > 1.0) break;  // the last frame, then late pongs
    if (now - lastHeard > (joined ? 5.0 : LAB_WAIT_S)) break;
    if (got < 0) Sleep(1);
  }
  udpClose(sock);
  std::sort(rtt.begin(), rtt.end());
  double span = lastFrame - firstFrame;
  // The stream's rate over the time its frames took to arrive, one frame interval added for the last.
  double kbps = frames ? (double)bytes * 8 / 1000 / (span + 1.0 / LAB_FPS) : 0;
  char text[512];
  snprintf(text, sizeof text,
           "guest=%d\nstun_ms=%.0f\njoin_ms=%.0f\nframes=%u\nframes_sent=%u\nkbit_s=%.0f\nin_session_s=%.2f\n"
           "rtt_min_ms=%.1f\nrtt_median_ms=%.1f\nping_loss_pct=%.1f\n",
           index, stunSeconds * 1000, joined ? (joined - joinStart) * 1000 : -1.0, frames, total, kbps,
           frames ? span + 1.0 / LAB_FPS : 0.0,
           rtt.empty() ? -1.0 : rtt.front(), rtt.empty() ? -1.0 : rtt[rtt.size() / 2],
           pingsSent ? 100.0 * (pingsSent - pongs) / pingsSent : 100.0);
  char file[40];
  snprintf(file, sizeof file, "%s.result", name);
  labFileWrite(dir, file, text);
  fputs(text, stdout);
  return joined && frames ? 0 : 1;
}

// ---- Report ----------------------------------------------------------------------------------

// A number from a file of key=value lines; fallback when the file or the key is missing.
static double labValue(const char *path, const char *key, double fallback) {
  FILE *f = fopen(path, "rb");
  if (!f) return fallback;
  char line[128];
  double value = fallback;
  size_t keyLength = strlen(key);
  while (fgets(line, sizeof line, f))
    if (!strncmp(line, key, keyLength) && line[keyLength] == '=') value = atof(line + keyLength + 1);
  fclose(f);
  return value;
}

// A figure, or "-" for one the run does not give (negative).
static void labNumber(char *out, size_t size, double value, const char *format) {
  if (value < 0) snprintf(out, size, "-");
  else snprintf(out, size, format, value);
}

static int labReport(const char *dir) {
  static const char *runs[4] = {"clean", "lossy", "session-clean", "session-lossy"};
  printf("netlab: the host's stream to each guest; clean is the reference run\n");
  printf("%-13s %8s %7s %-6s %8s %13s %8s %8s %9s %12s %10s\n", "run", "delay ms", "loss %", "guest", "join ms",
         "frames", "kbit/s", "on wire", "rtt min", "rtt median", "ping loss");
  int any = 0;
  for (int r = 0; r < 4; r++) {
    char lab[MAX_PATH], path[MAX_PATH];
    snprintf(lab, sizeof lab, "%s\\%s\\lab.txt", dir, runs[r]);
    double delay = labValue(lab, "delay_ms", -1), loss = labValue(lab, "loss_pct", -1);
    for (int g = 1; g <= LAB_GUESTS_MAX; g++) {
      snprintf(path, sizeof path, "%s\\%s\\guest%d.result", dir, runs[r], g);
      if (labValue(path, "guest", 0) != g) continue;
      any = 1;
      char frames[32];
      double sent = labValue(path, "frames_sent", 0);
      if (sent > 0) snprintf(frames, sizeof frames, "%.0f/%.0f", labValue(path, "frames", 0), sent);
      else snprintf(frames, sizeof frames, "%.0f msgs", labValue(path, "messages", 0));
      char kbps[16], rttMin[16], rttMedian[16], pingLoss[16];
      labNumber(kbps, sizeof kbps, labValue(path, "kbit_s", -1), "%.0f");
      labNumber(rttMin, sizeof rttMin, labValue(path, "rtt_min_ms", -1), "%.1f");
      labNumber(rttMedian, sizeof rttMedian, labValue(path, "rtt_median_ms", -1), "%.1f");
      labNumber(pingLoss, sizeof pingLoss, labValue(path, "ping_loss_pct", -1), "%.1f%%");
      printf("%-13s %8.0f %7.1f %-6d %8.0f %13s %8s %8.0f %9s %12s %10s\n", runs[r], delay, loss, g,
             labValue(path, "join_ms", -1), frames, kbps, labValue(path, "wire_kbit_s", -1), rttMin, rttMedian,
             pingLoss);
    }
  }
  if (!any) printf("netlab: no results under %s (bench/netlab.sh runs the lab first)\n", dir);
  return any ? 0 : 1;
}

int main(int argc, char **argv) {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  srand((unsigned)GetTickCount() ^ (unsigned)GetCurrentProcessId() * 2654435761u);
  setvbuf(stdout, nullptr, _IONBF, 0);
  if (argc == 6 && !strcmp(argv[1], "host")) return labHost(argv[2], argv[3], atoi(argv[4]), std::clamp(atoi(argv[5]), 1, (int)LAB_GUESTS_MAX));
  if (argc == 5 && !strcmp(argv[1], "guest")) {
    int index = atoi(argv[4]);
    if (index < 1 || index > LAB_GUESTS_MAX) return 2;
    return labGuest(argv[2], argv[3], index);
  }
  if (argc == 7 && !strcmp(argv[1], "session-host"))
    return labSessionHost(argv[2], argv[3], argv[4], atoi(argv[5]), std::clamp(atoi(argv[6]), 1, (int)LAB_GUESTS_MAX));
  if (argc == 7 && !strcmp(argv[1], "session-guest")) {
    int index = atoi(argv[5]);
    if (index < 1 || index > LAB_GUESTS_MAX) return 2;
    return labSessionGuest(argv[2], argv[3], argv[4], index, atoi(argv[6]));
  }
  if (argc <= 3 && (argc == 1 || !strcmp(argv[1], "report"))) return labReport(argc == 3 ? argv[2] : ".");
  fprintf(stderr,
          "usage: bench_netlab host DIR STUN SECONDS GUESTS | guest DIR STUN INDEX | session-host DIR STUN1 STUN2 "
          "SECONDS GUESTS | session-guest DIR STUN1 STUN2 INDEX SECONDS | report [DIR]\n");
  return 2;
}
