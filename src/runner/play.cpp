// Play state: the record of the running game, its liveness and its stop.
#include <winsock2.h>
#include <windows.h>

#include "runner/play.h"

#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "core/boottrace.h"
#include "launcher/files.h"
#include "gpu/texture.h"

// Builds, resets and tears down the record that ties a game process to its frame, its sound ring
// and the two socket pairs that signal new data. A start goes through playBuffersReset, or through
// playSharedOpen when the caller supplies picture and sound itself. While the game runs, sound
// enters by playRingWrite and playAlive polls the process or its job. playStop undoes it all, and
// its order matters: the workers are told to stop and joined before the buffers, sockets and
// handles they use go away.
static const char *const kSrc = "src/play";

// Frees nothing, so a record that still owns buffers or handles must go through playStop first.
// The sockets need -1 because playWake and play_sockets_close take 0 for an open one.
void playInit(PlayState *p) {
  memset(p, 0, sizeof *p);
  p->frameWake[0] = p->frameWake[1] = -1;
  p->soundWake[0] = p->soundWake[1] = -1;
}

// Winsock must have been started, or both socket calls fail. The port stays 0 for bind, so the
// system picks a free one; getsockname then reads it back into addr for the connect.
int playSocketPair(int32_t pair[2]) {
  pair[0] = pair[1] = -1;
  SOCKET a = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  SOCKET b = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  sockaddr_in addr;
  memset(&addr, 0, sizeof addr);
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  u_long on = 1;
  if (a == INVALID_SOCKET || b == INVALID_SOCKET || bind(a, (sockaddr *)&addr, sizeof addr) != 0 ||
      getsockname(a, (sockaddr *)&addr, &len) != 0 || connect(b, (sockaddr *)&addr, sizeof addr) != 0 ||
      ioctlsocket(a, FIONBIO, &on) != 0 || ioctlsocket(b, FIONBIO, &on) != 0) {
    if (a != INVALID_SOCKET) closesocket(a);
    if (b != INVALID_SOCKET) closesocket(b);
    return 0;
  }
  pair[0] = (int32_t)a;
  pair[1] = (int32_t)b;
  return 1;
}

// On failure kind stays PLAY_IDLE and whatever was made remains in the record.
int playSharedOpen(PlayState *p) {
  playInit(p);
  p->frame = (unsigned char *)calloc(1, PLAY_FRAME_BYTES);
  p->ring = (unsigned char *)calloc(1, PLAY_RING_BYTES);
  if (!p->frame || !p->ring || !playSocketPair(p->frameWake) || !playSocketPair(p->soundWake)) return 0;
  p->kind = PLAY_RUNNING;
  return 1;
}

// The byte carries no data. Wakes can be dropped or pile up, so a receiver has to look at
// frameCount or ringTotal to learn what is new.
void playWake(const int32_t pair[2]) {
  if (pair[1] < 0) return;
  char one = 1;
  send((SOCKET)pair[1], &one, 1, 0);
}

// The -1 lets a second stop pass and makes the next playBuffersReset open a fresh pair.
static void play_sockets_close(int32_t pair[2]) {
  for (int i = 0; i < 2; i++) {
    if (pair[i] >= 0) closesocket((SOCKET)pair[i]);
    pair[i] = -1;
  }
}

// A failed creation is not tried again. The handle is kept until this process ends, which closes
// it and so ends the programs in the job.
void *playJob(void) {
  static HANDLE job;
  static int tried;
  if (!tried) {
    tried = 1;
    job = CreateJobObjectA(NULL, NULL);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info;
    memset(&info, 0, sizeof info);
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (job && !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info)) {
      CloseHandle(job);
      job = NULL;
    }
  }
  return job;
}

int playAlive(PlayState *p) {
  if (p->kind != PLAY_RUNNING) return 0;
  // Counting the job's processes keeps a game alive when its first program starts another and
  // exits. A failed query counts as ended.
  if (p->windowsGame && p->job) {
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info;
    if (!QueryInformationJobObject((HANDLE)p->job, JobObjectBasicAccountingInformation, &info, sizeof info, NULL))
      return 0;
    if (info.ActiveProcesses > 0) return 1;
    KVT_LOG(LOG_INFO, kSrc, "play: every program of the game has ended");
    return 0;
  }
  if (p->windowsGame) return p->process && WaitForSingleObject((HANDLE)p->process, 0) == WAIT_TIMEOUT;
  if (!p->process) return 0;
  if (WaitForSingleObject((HANDLE)p->process, 0) == WAIT_TIMEOUT) return 1;
  DWORD code = 0;
  // An exit status equal to STILL_ACTIVE cannot be told from a running process, so it is left
  // unknown. The code is saved before the handle closes because playEndedAtOnce asks for it later.
  p->exitKnown = GetExitCodeProcess((HANDLE)p->process, &code) && code != STILL_ACTIVE;
  p->exitCode = (uint32_t)code;
  CloseHandle((HANDLE)p->process);
  p->process = NULL;
  KVT_LOG(LOG_INFO, kSrc, "play: DOSBox exited with status %lu", (unsigned long)code);
  return 0;
}

int playBuffersReset(PlayState *p) {
  atomicStore(&p->stop, 0);
  p->startNs = timeNowNs();
  p->windowShown = p->exitKnown = 0;
  p->exitCode = 0;
  p->pictureKnown = 0;
  free(p->frame);
  free(p->ring);
  p->frame = (unsigned char *)calloc(1, PLAY_FRAME_BYTES);
  p->ring = (unsigned char *)calloc(1, PLAY_RING_BYTES);
  p->ringTotal = 0;
  if (!p->frame || !p->ring) return 0;
  if (p->frameWake[0] < 0) playSocketPair(p->frameWake);
  if (p->soundWake[0] < 0) playSocketPair(p->soundWake);
  return 1;
}

void playRingWrite(PlayState *p, const unsigned char *bytes, size_t n) {
  if (!p->ring) return;
  mutexLock(&p->soundLock);
  // ringTotal counts all bytes written so far and is not wrapped. At 262140, a write of 10 bytes
  // puts 4 at the end and 6 at the start, and the total becomes 262150.
  size_t at = (size_t)(p->ringTotal % PLAY_RING_BYTES);
  for (size_t done = 0; done < n;) {
    size_t run = n - done;
    if (run > PLAY_RING_BYTES - at) run = PLAY_RING_BYTES - at;
    memcpy(p->ring + at, bytes + done, run);
    done += run;
    at = (at + run) % PLAY_RING_BYTES;
  }
  p->ringTotal += n;
  mutexUnlock(&p->soundLock);
  playWake(p->soundWake);
}

void playTexturesFree(PlayState *p) {
  textureDestroy(p->frameTexture);
  textureDestroy(p->scaledTexture);
  textureDestroy(p->guestTexture);
  p->frameTexture = p->scaledTexture = p->guestTexture = NULL;
  free(p->guestPixels);
  p->guestPixels = NULL;
  p->guestWidth = p->guestHeight = 0;
  p->guestShown = 0;
  free(p->scaled);
  p->scaled = NULL;
  p->scaledWidth = p->scaledHeight = 0;
}

// A known 640 x 400 picture gives left 40 and top 40.
void playPictureRect(const PlayState *p, int *left, int *top, int *width, int *height) {
  int w = PLAY_FRAME_W, h = PLAY_FRAME_H;
  if (p->pictureKnown && p->pictureWidth >= 1 && p->pictureWidth <= PLAY_FRAME_W && p->pictureHeight >= 1 &&
      p->pictureHeight <= PLAY_FRAME_H) {
    w = p->pictureWidth;
    h = p->pictureHeight;
  }
  *left = (PLAY_FRAME_W - w) / 2;
  *top = (PLAY_FRAME_H - h) / 2;
  *width = w;
  *height = h;
}

void playStop(PlayState *p) {
  // A setup program stopped other than through its hooks never counts as a success.
  if (p->hookActive) p->hookExitCode = 1;
  // The capture loops end only when they see this flag or lose their window, so it must be set
  // before the joins.
  atomicExchange(&p->stop, 1);
  threadJoin(p->shotThread);
  p->shotThread = NULL;
  atomicExchange(&p->shotBusy, 0);
  free(p->shotPixels);
  p->shotPixels = NULL;
  if (p->captureFolder[0]) {
    fileRemoveTree(p->captureFolder);
    p->captureFolder[0] = 0;
  }
  threadJoin(p->captureThread);
  threadJoin(p->soundThread);
  p->captureThread = p->soundThread = NULL;
  // This branch clears p->process, so the termination further down is reached only for DOSBox.
  if (p->windowsGame) {
    if (p->job) {
      TerminateJobObject((HANDLE)p->job, 1);
      CloseHandle((HANDLE)p->job);
    }
    if (p->process) CloseHandle((HANDLE)p->process);
    p->process = p->job = NULL;
    p->processId = 0;
    p->windowsGame = 0;
  }
  if (p->pipe) CloseHandle((HANDLE)p->pipe);
  p->pipe = NULL;
  p->pipeName[0] = 0;
  free(p->ring);
  p->ring = NULL;
  play_sockets_close(p->frameWake);
  play_sockets_close(p->soundWake);
  if (p->process) {
    TerminateProcess((HANDLE)p->process, 0);
    // Termination is asynchronous; up to two seconds are allowed for the process to go before the
    // key map file is deleted.
    WaitForSingleObject((HANDLE)p->process, 2000);
    CloseHandle((HANDLE)p->process);
  }
  p->process = NULL;
  p->window = NULL;
  p->dosProcessId = 0;
  if (p->keyMapPath[0]) {
    DeleteFileA(p->keyMapPath);
    p->keyMapPath[0] = 0;
  }
  playTexturesFree(p);
  free(p->frame);
  p->frame = NULL;
  if (p->kind == PLAY_RUNNING) p->kind = PLAY_IDLE;
  memset(p->heldKeys, 0, sizeof p->heldKeys);
  memset(&p->guestMouse, 0, sizeof p->guestMouse);
}
