// The network lab's net-play peers: a host that shares a moving picture and a tone through the
// net session, and guests that join it (bench_netlab.exe session-host / session-guest). The lab's
// results folder stands in for the hub: the host leaves its key and candidates in host.session, a
// guest leaves its ticket and candidates in guestN.join every 4 s while it joins (as the hub's
// signal request repeats), and the host turns each new one into a pending join and a punch order.
#include <winsock2.h>
#include <windows.h>

#include <math.h>
#include <sodium.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "bench.h"
#include "core/boottrace.h"
#include "launcher/endpoints.h"
#include "launcher/join_signal.h"
#include "launcher/net_shared.h"
#include "net/net_session.h"
#include "netlab.h"
#include "runner/play.h"

// The STUN settings of this process: both servers of the lab's internet.
static int labSessionEndpoints(const char *stun1, const char *stun2) {
  char folder[MAX_PATH], path[MAX_PATH + 32];
  GetTempPathA(sizeof folder, folder);
  // The size passed to strncat leaves out the text already in the folder and one byte for the
  // terminator, so the append stays inside the buffer.
  strncat(folder, "kvt-netlab", sizeof folder - strlen(folder) - 1);
  CreateDirectoryA(folder, NULL);
  snprintf(path, sizeof path, "%s\\endpoints.txt", folder);
  FILE *f = fopen(path, "w");
  if (!f) return 0;
  fprintf(f, "stun_server_1 = \"%s\"\nstun_server_2 = \"%s\"\n", stun1, stun2);
  fclose(f);
  return endpointsLoad(folder);
}

// The zeroing has to come before mutexInit, as a later memset would wipe the mutex.
static void labSharedInit(NetShared *shared) {
  memset(shared, 0, sizeof *shared);
  mutexInit(&shared->mutex);
  shared->mutexesMade = 1;
}

// Holds the lock just for the copy, so callers can compare and print the text without keeping the
// mutex.
static void labCandidates(NetShared *shared, char *out, size_t size) {
  mutexLock(&shared->mutex);
  snprintf(out, size, "%s", shared->ownCandidates);
  mutexUnlock(&shared->mutex);
}

// A full-motion picture: diagonal colour bands moving each frame (fewer than 256 colours).
static void labPicture(PlayState *p, int t) {
  // The lock covers the whole drawing and the count, so a reader that takes it sees a finished
  // picture with its matching number. The wake comes after the unlock.
  mutexLock(&p->frameLock);
  for (int y = 0; y < PLAY_FRAME_H; y++) {
    unsigned char *row = p->frame + (size_t)y * PLAY_FRAME_W * 4;
    for (int x = 0; x < PLAY_FRAME_W; x++) {
      // Bands are 24 pixels wide along x + y and shift by 3 a frame, so at x = y = 0 band 1 starts
      // at t = 8 (24 / 24). The remainder gives 12 bands, and the highest, 11, yields 220, 75 and
      // 117, all within a byte.
      int band = ((x + y + t * 3) / 24) % 12;
      row[4 * x] = (unsigned char)(band * 20);
      row[4 * x + 1] = (unsigned char)(240 - band * 15);
      row[4 * x + 2] = (unsigned char)(band * 7 + 40);
      row[4 * x + 3] = 255;
    }
  }
  p->frameCount++;
  mutexUnlock(&p->frameLock);
  playWake(p->frameWake);
}

// Publishes the session file, then feeds picture and tone while polling the guests' files, until
// every guest has left a result or the deadline passes. Returns 1 only when the setup fails.
int labSessionHost(const char *dir, const char *stun1, const char *stun2, int seconds, int guests) {
  if (sodium_init() < 0 || !labSessionEndpoints(stun1, stun2)) return 1;
  static PlayState play;
  if (!playSharedOpen(&play)) return 1;
  static NetShared shared;
  labSharedInit(&shared);
  static NetSession session;
  char err[240] = "", candidates[NET_CANDIDATES_TEXT], text[512];
  if (!netSessionHost(&session, &shared, &play, guests + 1, 250000, err, sizeof err)) {
    fprintf(stderr, "netlab: host: %s\n", err);
    return 1;
  }
  // The candidates once STUN has given the public address (at most 3 s after the start).
  double start = benchSeconds();
  // Polls while the text starts with a 10. or 127. address, and after 5 s goes on with whatever is
  // there.
  for (;;) {
    labCandidates(&shared, candidates, sizeof candidates);
    if (strncmp(candidates, "10.", 3) && strncmp(candidates, "127.", 4)) break;
    if (benchSeconds() - start > 5) break;
    Sleep(20);
  }
  char hex[65];
  // Each pass writes two digits and a terminator that the next one overwrites; 32 bytes fill 64
  // characters plus the final terminator.
  for (int i = 0; i < 32; i++) snprintf(hex + 2 * i, 3, "%02x", shared.publicKey[i]);
  snprintf(text, sizeof text, "%s %s\n", hex, candidates);
  labFileWrite(dir, "host.session", text);
  printf("host: session key %.8s..., candidates %s\n", hex, candidates);
  // Last signal number handled per guest, indexed from 1. Guests number their signals from 1, so 0
  // means none yet.
  int seen[LAB_GUESTS_MAX + 1] = {};
  int16_t tone[735 * 2];
  // A guest may spend up to 60 s joining before its own seconds begin to count, and the extra 120
  // s leaves room for that.
  double deadline = benchSeconds() + seconds + 120;
  for (int t = 0; benchSeconds() < deadline; t++) {
    labPicture(&play, t);
    // 735 stereo samples are 1/60 s at 44100 Hz. Counting from t * 735 carries the sine on from
    // the previous block without a jump.
    for (int i = 0; i < 735; i++)
      tone[2 * i] = tone[2 * i + 1] = (int16_t)(5000 * sin((t * 735 + i) * 2 * 3.14159265358979 * 440 / 44100));
    playRingWrite(&play, (const unsigned char *)tone, sizeof tone);
    // Counted afresh on each pass, because the result files stay in the folder.
    int done = 0;
    uint64_t now = timeNowNs();
    for (int g = 1; g <= guests; g++) {
      char name[32], line[400];
      snprintf(name, sizeof name, "guest%d.result", g);
      done += labFileRead(dir, name, line, sizeof line);
      snprintf(name, sizeof name, "guest%d.join", g);
      if (!labFileRead(dir, name, line, sizeof line)) continue;
      JoinRequest r = {};
      int sequence = 0;
      r.from = g;
      // An incomplete line is skipped and read again on the next pass, while a repeated number is
      // ignored, so each signal is handled once.
      if (sscanf(line, "%d %35s %255s", &sequence, r.ticket, r.candidates) != 3 || sequence == seen[g]) continue;
      seen[g] = sequence;
      netHostRequest(&shared, &r, name, now);
      int punched = netHostPunch(&shared, &r, now);
      printf("host: join request %d of guest %d%s\n", sequence, g, punched ? ", punching" : ", no punch");
    }
    if (done == guests) break;
    Sleep(1000 / 60);
  }
  netSessionStop(&session);
  printf("host: stopped\n");
  return 0;
}

int labSessionGuest(const char *dir, const char *stun1, const char *stun2, int index, int seconds) {
  if (sodium_init() < 0 || !labSessionEndpoints(stun1, stun2)) return 1;
  char line[600], key[65] = "", candidates[NET_CANDIDATES_TEXT] = "", name[32], joinFile[40], resultFile[40];
  snprintf(name, sizeof name, "guest%d", index);
  snprintf(joinFile, sizeof joinFile, "%s.join", name);
  snprintf(resultFile, sizeof resultFile, "%s.result", name);
  double wait = benchSeconds();
  // Both the read and the parse must succeed, so a partly written file is simply tried again.
  while (!labFileRead(dir, "host.session", line, sizeof line) ||
         sscanf(line, "%64s %255s", key, candidates) != 2) {
    if (benchSeconds() - wait > 60) {
      fprintf(stderr, "netlab: %s: no host session\n", name);
      return 1;
    }
    Sleep(20);
  }
  static NetShared shared;
  labSharedInit(&shared);
  static NetSession session;
  char err[240] = "";
  double start = benchSeconds(), joined = 0, nextSignal = 0;
  if (!netSessionJoin(&session, &shared, key, candidates, "Host", 1, name, err, sizeof err)) {
    fprintf(stderr, "netlab: %s: %s\n", name, err);
    return 1;
  }
  int sequence = 0;
  uint64_t updates = 0, firstUpdates = 0;
  static unsigned char rgba[PLAY_FRAME_BYTES];
  int width = 0, height = 0;
  for (;;) {
    double now = benchSeconds();
    int state = atomicLoad(&shared.state);
    // nextSignal starts at 0, so the first signal goes out as soon as the session is ready for it.
    if (state == NET_JOINING && atomicLoad(&shared.signalReady) && now >= nextSignal) {
      char mine[NET_CANDIDATES_TEXT], text[400];
      labCandidates(&shared, mine, sizeof mine);
      snprintf(text, sizeof text, "%d %s %s\n", ++sequence, shared.joinTicket, mine);
      labFileWrite(dir, joinFile, text);
      nextSignal = now + 4;
    }
    // The count at joining is the baseline, so the reported messages cover only updates after it.
    if (state == NET_IN_SESSION && !joined) {
      joined = now;
      netSessionPicture(&session, rgba, &width, &height, &firstUpdates);
      updates = firstUpdates;
    }
    if (state == NET_IN_SESSION) netSessionPicture(&session, rgba, &width, &height, &updates);
    // A joined value of 0 doubles as "not yet", which selects between the 60 s joining limit and
    // the requested stay.
    if (state == NET_FAILED || (!joined && now - start > 60) || (joined && now - joined >= seconds)) break;
    Sleep(5);
  }
  // Taken before the stop, so closing time is not counted.
  double inSession = joined ? benchSeconds() - joined : 0;
  char failure[240] = "";
  if (atomicLoad(&shared.state) == NET_FAILED) {
    mutexLock(&shared.mutex);
    snprintf(failure, sizeof failure, "%s", shared.error);
    mutexUnlock(&shared.mutex);
  }
  netSessionStop(&session);
  char text[600];
  // join_ms is -1 when the guest never joined; a start at 10.0 and a join at 12.5 give 2500.
  snprintf(text, sizeof text, "guest=%d\nmode=session\njoin_ms=%.0f\nmessages=%llu\nin_session_s=%.1f\npicture=%dx%d\nerror=%s\n",
           index, joined ? (joined - start) * 1000 : -1.0, (unsigned long long)(updates - firstUpdates), inSession,
           width, height, failure);
  // This file is what the host counts as a finished guest, so it is written only after the session
  // has stopped.
  labFileWrite(dir, resultFile, text);
  fputs(text, stdout);
  return joined ? 0 : 1;
}
