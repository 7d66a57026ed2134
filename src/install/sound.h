// DOS sound setup files of an installed game pointed at a Sound Blaster (port 0x220, IRQ 7,
// DMA 1, high DMA 5), and the marker "kvt-sound.done" that tells the DOSBox start the model.
#pragma once
#include <stdint.h>

struct SoundScan {
  char root[1100];    // the game folder
  char prefix[200];   // current folder relative to root, ending '/', "" at the top
  int32_t depth;      // 0 at the game folder; folders are entered below depth 3
  int32_t changed;    // files written
  int32_t marker;     // the marker existed before this run: only MSE.CFG is set then
  int32_t mseSeen;    // a "*.MSE" file in this folder
  int32_t mseCfgSeen; // "MSE.CFG" in this folder
};

// Rewrites the known sound files under the folder (three levels deep), writes a missing MSE.CFG
// beside *.MSE files and creates the marker ("sb2\n" when anything changed) on the first run.
// Returns the number of files changed; unreadable or unwritable files are passed over.
int soundConfigApply(const char *gameFolder);
// fileWalk visitor of soundConfigApply (user: SoundScan).
void soundVisit(const char *name, int isFolder, void *user);
// Writes the folder's missing MSE.CFG when a *.MSE file was seen there; counts it when written.
void soundMseMissing(SoundScan *scan);
// The rewrite of one file's bytes (MSE.CFG or SOUND.CFG, any case): 1 with the new bytes in out
// (*outLength 10, 8 or 28), 0 when the file is left alone. `firstRun`: no marker existed yet.
int soundRewrite(const char *name, const unsigned char *bytes, size_t length, int firstRun, unsigned char out[28],
                 size_t *outLength);
