// Sound blocks: the game's 44,100 Hz stereo sound as IMA ADPCM blocks of 256 frames, each
// carrying its start state. The host reads the PlayState's guest ring and sends blocks; the
// guest writes blocks into a ring indexed by sequence and a sound thread plays it with a buffer
// target that grows after underruns and shrinks slowly, bending the rate by one frame in 256.
#pragma once
#include <stdint.h>

#include "core/thread.h"
#include "net/net_wire.h"

struct PlayState;

enum {
  NET_SOUND_FRAMES = 256,        // frames a block
  NET_SOUND_BLOCK = 267,         // bytes a block message
  NET_SOUND_COST = 320,          // budget charge a slot reached
  NET_SOUND_RING = 16384,        // guest ring, frames
  NET_SOUND_TARGET = 1764,       // guest buffer target at the start (40 ms)
  NET_SOUND_TARGET_STEP = 441,   // raised after an underrun (10 ms)
  NET_SOUND_TARGET_RAISE_MAX = 8819,
  NET_SOUND_TARGET_SHRINK = 220, // lowered after 10 s without a change (5 ms)
  NET_SOUND_TARGET_LOW = 1324,   // no shrink below this target
};

// One channel's ADPCM state.
struct NetAdpcm {
  int32_t predictor, index;
};

// The host's encoder (private to the host thread).
struct NetSoundEncoder {
  NetAdpcm channel[2];
  int16_t buffer[NET_SOUND_FRAMES * 2];
  int32_t fill;        // samples in buffer
  uint32_t sequence;
  uint64_t readPos;    // bytes of the PlayState's ring read so far
  uint64_t blocks;
};

// The guest's sound ring and its playback state (`mutex` guards all of it); zero-filled before the
// first reset.
struct NetGuestSound {
  Mutex mutex;
  int16_t ring[NET_SOUND_RING * 2];
  uint32_t readPos, writePos;  // frame sequences
  int32_t started, playing, target;
  uint64_t lastChangeNs;
  uint32_t underruns, late;
  uint32_t blocks;             // blocks written since the reset
  uint32_t reportedUnderruns, reportedLate;
  uint64_t lastBlockNs, longestGapNs, reportNs;
  const int32_t *stop;         // the session's stop flag (atomic), read by netGuestAudio
};

// Encodes 256 interleaved stereo frames into one block message from the channels' state, which
// moves on to the block's end state.
void netSoundEncodeBlock(NetAdpcm channel[2], uint32_t sequence, const int16_t *samples, unsigned char *out);
// Decodes a block message's 256 frames (interleaved); 0 when a step index is above 88. With
// `end`, the channels' state after the block.
int netSoundDecodeBlock(const unsigned char *block, int16_t *samples, NetAdpcm end[2]);
// The host's sound step: reads what the PlayState's ring holds (dropping sound more than 256 KiB
// behind, from 128 KiB behind the writer on), sends every full block; the bytes charged.
int64_t netSoundStep(NetSoundEncoder *e, PlayState *p, const NetSink *sink);
// The first admitted guest hears the present: the read position jumps to the ring's total.
void netSoundSkipToNow(NetSoundEncoder *e, PlayState *p);

// Guest: an empty ring, target 1,764 frames; `nowNs` starts the target's clock.
void netGuestSoundReset(NetGuestSound *s, uint64_t nowNs);
// One sound-block message (267 bytes or more); 1 when frames were written, 0 ignored or late.
int netGuestSoundBlock(NetGuestSound *s, const unsigned char *msg, int length, uint64_t nowNs);
// One playback pass: the frames to output now (up to 256 stereo frames into out), 0 for none.
int netGuestSoundPass(NetGuestSound *s, uint64_t nowNs, int16_t *out);
// The guest sound thread (argument: the NetGuestSound): plays passes on the speaker until *stop;
// without an output device it logs that once and ends (blocks still fill the ring).
int netGuestAudio(void *sound);
