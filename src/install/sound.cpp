// Installer: DOS sound setup files.
#include "install/sound.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "launcher/files.h"

// Points a game's DOS sound settings at a Sound Blaster by rewriting small config files in place.
// soundConfigApply looks for the marker, walks the tree with soundVisit as the visitor, and
// creates the marker afterwards. For a sub-folder soundVisit starts another walk with a SoundScan
// of its own, whose count is then added to the parent's. soundRewrite decides from the name and
// bytes alone and touches no disk. soundMseMissing has to run after a folder's walk, when both MSE
// flags are final.
#define SOUND_LOG_SOURCE "src/sound"

// A prefix and name of 197 bytes together, plus the '/' and the ending null, make 199 and fit
// SoundScan's prefix[200].
enum { SOUND_DEPTH_MAX = 3, SOUND_PREFIX_MAX = 197, SOUND_FILE_MAX = 4096 };

// Sound Blaster at 0x220, interrupt 7, DMA 1: the mouse driver's 10-byte settings.
static const unsigned char kMseCfg[10] = {0x03, 0x00, 0x20, 0x02, 0x07, 0x00, 0x01, 0x00, 0x00, 0x00};

static uint32_t sound_le32(const unsigned char *p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static void sound_put32(unsigned char *p, uint32_t v) {
  p[0] = (unsigned char)v;
  p[1] = (unsigned char)(v >> 8);
  p[2] = (unsigned char)(v >> 16);
  p[3] = (unsigned char)(v >> 24);
}

int soundRewrite(const char *name, const unsigned char *b, size_t n, int firstRun, unsigned char out[28],
                 size_t *outLength) {
  if (_stricmp(name, "MSE.CFG") == 0) {
    if (n != 0) return 0;
    memcpy(out, kMseCfg, sizeof kMseCfg);
    *outLength = sizeof kMseCfg;
    return 1;
  }
  if (_stricmp(name, "SOUND.CFG") != 0 || !firstRun) return 0;
  // The short form is taken only when it starts 04 00 20 02: it becomes 03 00 20 02 07 01, and
  // bytes 6 and 7 stay as they were.
  if (n == 8 && b[0] == 0x04 && b[1] == 0x00 && b[2] == 0x20 && b[3] == 0x02) {
    memcpy(out, b, 8);
    out[0] = 0x03;
    out[4] = 0x07;
    out[5] = 0x01;
    *outLength = 8;
    return 1;
  }
  if (n == 28 && sound_le32(b) == 4) {
    int allFF = 1;
    for (int i = 4; i < 20; i++)
      if (b[i] != 0xFF) allFF = 0;
    // Bytes 8 to 11 are a little-endian number, so 20 02 00 00 reads as 0x220. A file with another
    // port is left alone unless bytes 4 to 19 are all 0xFF.
    int port220 = b[8] == 0x20 && b[9] == 0x02 && b[10] == 0x00 && b[11] == 0x00;
    if (!allFF && !port220) return 0;
    memcpy(out, b, 28);
    out[0] = allFF ? 0x03 : 0x04;
    sound_put32(out + 4, 3);
    sound_put32(out + 8, 0x220);
    sound_put32(out + 12, 7);
    sound_put32(out + 16, 1);
    out[24] = 0x05;
    *outLength = 28;
    return 1;
  }
  return 0;
}

static int sound_ends_mse(const char *name) {
  size_t n = strlen(name);
  return n > 4 && _stricmp(name + n - 4, ".MSE") == 0;
}

void soundVisit(const char *name, int isFolder, void *user) {
  SoundScan *scan = (SoundScan *)user;
  if (isFolder) {
    // The game folder has depth 0, so folders at depths 1 to 3 are walked and those below them are
    // not.
    if (scan->depth >= SOUND_DEPTH_MAX || strlen(scan->prefix) + strlen(name) > SOUND_PREFIX_MAX) return;
    SoundScan *child = (SoundScan *)malloc(sizeof(SoundScan));
    if (!child) return;
    *child = *scan;
    child->depth = scan->depth + 1;
    child->changed = 0;
    // The copied MSE flags describe the parent folder; kept, they could make soundMseMissing write
    // into the wrong folder.
    child->mseSeen = child->mseCfgSeen = 0;
    snprintf(child->prefix, sizeof child->prefix, "%s%s/", scan->prefix, name);
    char path[1400];
    int w = snprintf(path, sizeof path, "%s/%s", scan->root, child->prefix);
    if (w > 0 && (size_t)w < sizeof path) {
      path[w - 1] = 0;  // no trailing '/'
      fileWalk(path, soundVisit, child);
      soundMseMissing(child);
      scan->changed += child->changed;
    }
    free(child);
    return;
  }
  // Both flags are set before the file is opened, so an MSE.CFG that cannot be read still counts
  // as present.
  if (sound_ends_mse(name)) scan->mseSeen = 1;
  if (_stricmp(name, "MSE.CFG") == 0) scan->mseCfgSeen = 1;
  if (_stricmp(name, "MSE.CFG") != 0 && _stricmp(name, "SOUND.CFG") != 0) return;
  char path[1400];
  int w = snprintf(path, sizeof path, "%s/%s%s", scan->root, scan->prefix, name);
  if (w < 0 || (size_t)w >= sizeof path) return;
  FILE *f = fopen(path, "rb");
  if (!f) return;
  // The spare byte tells a file of exactly 4096 bytes from a longer one, which is skipped.
  unsigned char bytes[SOUND_FILE_MAX + 1];
  size_t n = fread(bytes, 1, sizeof bytes, f);
  fclose(f);
  if (n > SOUND_FILE_MAX) return;
  unsigned char out[28];
  size_t outLength = 0;
  if (!soundRewrite(name, bytes, n, !scan->marker, out, &outLength)) return;
  f = fopen(path, "wb");
  if (!f) return;
  int ok = fwrite(out, 1, outLength, f) == outLength;
  ok = (fclose(f) == 0) && ok;
  if (!ok) return;
  scan->changed++;
  KVT_LOG(LOG_INFO, SOUND_LOG_SOURCE, "sound: %s%s was set to a Sound Blaster", scan->prefix, name);
}

void soundMseMissing(SoundScan *scan) {
  if (!scan->mseSeen || scan->mseCfgSeen) return;
  char path[1400];
  int w = snprintf(path, sizeof path, "%s/%sMSE.CFG", scan->root, scan->prefix);
  if (w < 0 || (size_t)w >= sizeof path) return;
  FILE *f = fopen(path, "wb");
  if (!f) return;
  int ok = fwrite(kMseCfg, 1, sizeof kMseCfg, f) == sizeof kMseCfg;
  ok = (fclose(f) == 0) && ok;
  if (!ok) return;
  scan->changed++;
  KVT_LOG(LOG_INFO, SOUND_LOG_SOURCE, "sound: %sMSE.CFG was missing and was written for a Sound Blaster",
          scan->prefix);
}

int soundConfigApply(const char *gameFolder) {
  if (!gameFolder || strlen(gameFolder) >= sizeof(((SoundScan *)0)->root)) return 0;
  char markerPath[1200];
  int w = snprintf(markerPath, sizeof markerPath, "%s/kvt-sound.done", gameFolder);
  if (w < 0 || (size_t)w >= sizeof markerPath) return 0;
  SoundScan *scan = (SoundScan *)calloc(1, sizeof(SoundScan));
  if (!scan) return 0;
  // The marker is looked up before the walk, since soundVisit lets soundRewrite touch SOUND.CFG
  // only when it was absent.
  scan->marker = GetFileAttributesA(markerPath) != INVALID_FILE_ATTRIBUTES;
  snprintf(scan->root, sizeof scan->root, "%s", gameFolder);
  fileWalk(gameFolder, soundVisit, scan);
  soundMseMissing(scan);
  int count = scan->changed, marker = scan->marker;
  free(scan);
  KVT_LOG(LOG_INFO, SOUND_LOG_SOURCE, "sound: %s: %d config file(s) changed%s", gameFolder, count,
          marker ? " (missing or empty MSE.CFG check only)" : "");
  if (!marker) {
    // Created even when nothing changed, then empty, so that later runs leave SOUND.CFG to the
    // user's own settings.
    FILE *f = fopen(markerPath, "wb");
    if (f) {
      if (count > 0) fwrite("sb2\n", 1, 4, f);
      fclose(f);
    }
  }
  return count;
}
