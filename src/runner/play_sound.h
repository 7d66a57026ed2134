// DOS sound: the pipe reader that paces DOSBox's float stream into the guest ring and a local
// ring, the speaker feeder that plays the local ring at a slightly bent rate, and the speaker.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "core/thread.h"

struct PlayState;

enum {
  SOUND_RING_FRAMES = 65536,
  SOUND_RESERVE = 882,
  SOUND_CHUNK = 441,
  SPEAKER_BUFFERS = 4,
  SPEAKER_BUFFER_BYTES = 1764,
};

// Where the speaker's buffers go: the system's waveOut, or a test's sink.
struct SpeakerBackend {
  void *(*open)(void *user);                                      // device or null
  int (*submit)(void *device, int index, const void *bytes, int n);  // 1 queued
  int (*done)(void *device, int index);                           // 1 when the buffer is free
  void (*close)(void *device);
  void *user;
};

struct SpeakerDevice {
  const SpeakerBackend *backend;
  void *device;
  unsigned char buffers[SPEAKER_BUFFERS][SPEAKER_BUFFER_BYTES];
  int32_t busy[SPEAKER_BUFFERS];  // handed to the device and not yet seen done
  int32_t next, fill;
  const int32_t *stop;            // optional: a set flag ends a wait for a free buffer
};

struct SoundOut {
  SpeakerDevice *speaker;
  Thread *thread;  // "speaker feed", joined by the pipe reader at its end
  Mutex lock;
  int16_t ring[SOUND_RING_FRAMES * 2];
  uint64_t produced;
  double readPos;
  int32_t playing;
  int32_t stop;  // atomic
  uint64_t dryRuns, dropped;
  uint64_t reportedDry, reportedDropped;
  uint64_t periodStartNs;
  int64_t reserveMin, reserveMax;
};

// The backend speakerOpen uses (null: waveOut); tests set a sink.
void speakerBackendSet(const SpeakerBackend *backend);
// 44,100 Hz stereo 16-bit output with four free 1,764-byte buffers; null when no device opens
// (the caller logs what that means for it).
SpeakerDevice *speakerOpen(void);
// Queues the bytes; waits 1 ms at a time for a free buffer, giving up (0) after a second by the
// clock or when the device's stop flag is set. 1 when everything was queued.
int speakerWrite(SpeakerDevice *s, const void *bytes, size_t n);
void speakerClose(SpeakerDevice *s);

// Float stereo samples to int16: beyond +-1 gives +-32,767, NaN 0, else truncated x 32,767.
void playSoundConvert(const float *in, size_t samples, int16_t *out);
// Appends frames to the local ring; an overflow moves the read position and counts dropped frames.
void soundOutPush(SoundOut *o, const int16_t *frames, uint32_t count);
// The playback rate for a reserve of frames: 1 + 0.01 x (reserve - 882) / 882 within 0.99..1.01.
double soundOutRatio(int64_t reserve);
// One feeder pass: 1 when a 441-frame chunk went to the speaker.
int soundOutStep(SoundOut *o, uint64_t nowNs);
// The 5-second report of dry runs and dropped frames; 1 when it logged.
int soundOutReport(SoundOut *o, uint64_t nowNs);
// Thread bodies: the feeder (SoundOut) and the pipe reader (PlayState).
int soundOutRun(void *out);
int playAudioPipeRun(void *state);
