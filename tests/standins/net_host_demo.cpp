// The demo hub's hosting user (user 901): a small loopback host built on the project's own net
// module that shares a moving test picture and a tone. It tells the hub its session key and port
// and takes the join requests the hub holds for user 901, so "Liity" on that user's row in the
// players panel joins it. Usage: net_host_demo.exe HUB_BASE (e.g. http://127.0.0.1:8731).
#include <winsock2.h>
#include <windows.h>

#include <math.h>
#include <sodium.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/http_winhttp.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "launcher/endpoints.h"
#include "launcher/join_signal.h"
#include "launcher/net_shared.h"
#include "net/net_session.h"
#include "runner/play.h"

static const char *const kSrc = "tests/net_host_demo";

// One HTTP exchange, waited for; the status (0 none) and the body copied into out.
static int demo_http(const char *url, const char *body, char *out, size_t size) {
  HttpRequest req = {};
  req.method = body ? HTTP_POST : HTTP_GET;
  req.url = url;
  static const char *const json[] = {"Content-Type: application/json"};
  req.headers = body ? json : NULL;
  req.headerCount = body ? 1 : 0;
  req.body = body;
  req.bodySize = body ? strlen(body) : 0;
  req.timeout = 5;
  HttpHandle *h = httpRequest(&req);
  if (!h) return 0;
  int status = 0;
  const char *reply = NULL;
  size_t length = 0;
  while (!httpPoll(h, &status, &reply, &length)) Sleep(10);
  if (out && size) {
    size_t n = reply && length < size ? length : reply ? size - 1 : 0;
    if (reply) memcpy(out, reply, n);
    out[n] = 0;
  }
  httpClose(h);
  return status;
}

// A picture of eight colour bands with a bright square bouncing over it (fewer than 256 colours).
static void demo_picture(PlayState *p, int t) {
  int sx = 40 + (int)(280 * (1 + sin(t * 0.05))), sy = 40 + (int)(170 * (1 + cos(t * 0.07)));
  mutexLock(&p->frameLock);
  for (int y = 0; y < PLAY_FRAME_H; y++)
    for (int x = 0; x < PLAY_FRAME_W; x++) {
      unsigned char *px = p->frame + ((size_t)y * PLAY_FRAME_W + x) * 4;
      int band = (x + t * 2) / 90 % 8;
      int inside = x >= sx && x < sx + 80 && y >= sy && y < sy + 80;
      px[0] = inside ? 250 : (unsigned char)(band * 30);
      px[1] = inside ? 230 : (unsigned char)(200 - band * 20);
      px[2] = inside ? 60 : (unsigned char)(80 + band * 15);
      px[3] = 255;
    }
  p->frameCount++;
  mutexUnlock(&p->frameLock);
  playWake(p->frameWake);
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: net_host_demo HUB_BASE\n");
    return 2;
  }
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  if (sodium_init() < 0) return 1;
  const char *hub = argv[1];
  // STUN on loopback only: the fake servers scripts/run.sh starts (silence when there are none).
  char folder[MAX_PATH];
  GetTempPathA(sizeof folder, folder);
  strncat(folder, "kvt-net-host-demo", sizeof folder - strlen(folder) - 1);
  CreateDirectoryA(folder, NULL);
  char settings[MAX_PATH + 32];
  snprintf(settings, sizeof settings, "%s\\endpoints.txt", folder);
  FILE *f = fopen(settings, "w");
  if (f) {
    fputs("stun_server_1 = \"127.0.0.1:3478\"\nstun_server_2 = \"127.0.0.1:19302\"\n", f);
    fclose(f);
  }
  endpointsLoad(folder);
  static PlayState play;
  if (!playSharedOpen(&play)) return 1;
  static NetShared shared;
  mutexInit(&shared.mutex);
  shared.mutexesMade = 1;
  static NetSession session;
  char err[240] = "";
  if (!netSessionHost(&session, &shared, &play, 4, 250000, err, sizeof err)) {
    fprintf(stderr, "net_host_demo: %s\n", err);
    return 1;
  }
  char hex[65], url[512], body[256], reply[4096];
  for (int i = 0; i < 32; i++) snprintf(hex + 2 * i, 3, "%02x", shared.publicKey[i]);
  snprintf(url, sizeof url, "%s/_control/demo_host", hub);
  snprintf(body, sizeof body, "{\"public_key\":\"%s\",\"port\":%d}", hex, shared.udpPort);
  if (demo_http(url, body, NULL, 0) != 200) fprintf(stderr, "net_host_demo: the hub did not take the session\n");
  KVT_LOG(LOG_INFO, kSrc, "demo host: user 901 hosts on UDP port %d", shared.udpPort);
  int16_t tone[1470 * 2];
  uint64_t nextPoll = 0;
  const uint64_t start = timeNowNs();
  for (int t = 0;; t++) {
    demo_picture(&play, t);
    for (int i = 0; i < 1470; i++) {
      int16_t v = (int16_t)(6000 * sin((t * 1470 + i) * 2 * 3.14159265 * 330 / 44100));
      tone[2 * i] = tone[2 * i + 1] = v;
    }
    playRingWrite(&play, (const unsigned char *)tone, sizeof tone);
    uint64_t now = timeNowNs();
    if (now >= nextPoll) {
      nextPoll = now + 500000000ull;
      snprintf(url, sizeof url, "%s/_control/demo_signal", hub);
      if (demo_http(url, NULL, reply, sizeof reply) == 200) {
        // A JSON list of texts "from ticket candidates" (candidates joined with ";", no quotes).
        for (char *at = strchr(reply, '"'); at; at = strchr(at, '"')) {
          char *end = strchr(at + 1, '"');
          if (!end) break;
          *end = 0;
          JoinRequest r = {};
          char candidates[256] = "";
          int fields = sscanf(at + 1, "%d %35s %255s", &r.from, r.ticket, candidates);
          at = end + 1;
          if (fields < 2) continue;
          for (char *c = candidates; *c; c++)
            if (*c == ';') *c = ',';
          snprintf(r.candidates, sizeof r.candidates, "%s", candidates);
          netHostRequest(&shared, &r, "Vieras", now);
        }
      }
    }
    // Paced to the clock: each pass adds 1,470 frames (33.3 ms at 44.1 kHz) of tone, whatever the
    // picture and the polls took, so a guest's sound never runs dry.
    uint64_t due = start + (uint64_t)(t + 1) * 1470u * 1000000000ull / 44100u, after = timeNowNs();
    if (due > after) Sleep((DWORD)((due - after) / 1000000u));
  }
}
