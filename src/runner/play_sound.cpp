// DOS sound: pipe reader, speaker feeder and the waveOut speaker.
#include <windows.h>
#include <mmsystem.h>

#include "runner/play_sound.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "core/boottrace.h"
#include "core/log.h"
#include "runner/play.h"

// Reads float sound from a named pipe at the pace of the clock, converts it to 16-bit and passes
// it to the play ring and to a local speaker. Two threads share a SoundOut: playAudioPipeRun
// pushes frames in, and soundOutRun takes chunks out, slightly resampled, and writes them to the
// speaker. The lock guards the ring with its two positions and is not held during speaker writes.
// At the end the reader sets the stop flag, joins the feeder, and only then closes the speaker and
// frees the shared state.
static const char *const kSrc = "src/play_sound";
static const uint64_t kSecondNs = 1000000000ull;

// waveOut backend ---------------------------------------------------------------------------
struct WaveOut {
  HWAVEOUT out;
  // The driver keeps pointers to these headers while it plays, so they must stay in place until it
  // marks them done.
  WAVEHDR headers[SPEAKER_BUFFERS];
  int prepared[SPEAKER_BUFFERS];
};

static void *wave_open(void *) {
  WAVEFORMATEX f;
  memset(&f, 0, sizeof f);
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = 44100;
  f.wBitsPerSample = 16;
  // Two 16-bit channels make 4 bytes a frame, and 44,100 x 4 = 176,400 bytes a second. One speaker
  // buffer of 1,764 bytes is therefore 441 frames, or 10 ms.
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = 176400;
  WaveOut *w = (WaveOut *)calloc(1, sizeof *w);
  if (!w) return NULL;
  // No callback is asked for; completion is found by polling the header flag in wave_done.
  if (waveOutOpen(&w->out, WAVE_MAPPER, &f, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
    free(w);
    return NULL;
  }
  return w;
}
static int wave_submit(void *device, int index, const void *bytes, int n) {
  WaveOut *w = (WaveOut *)device;
  WAVEHDR *h = &w->headers[index];
  // A header has to be unprepared before it is cleared and reused. The caller must have seen the
  // buffer done first, since a playing one cannot be unprepared.
  if (w->prepared[index]) waveOutUnprepareHeader(w->out, h, sizeof *h);
  memset(h, 0, sizeof *h);
  // The bytes are not copied, so the caller must leave them unchanged until wave_done reports the
  // buffer free.
  h->lpData = (LPSTR)bytes;
  h->dwBufferLength = (DWORD)n;
  w->prepared[index] = waveOutPrepareHeader(w->out, h, sizeof *h) == MMSYSERR_NOERROR;
  return w->prepared[index] && waveOutWrite(w->out, h, sizeof *h) == MMSYSERR_NOERROR;
}
static int wave_done(void *device, int index) {
  WaveOut *w = (WaveOut *)device;
  return !w->prepared[index] || (w->headers[index].dwFlags & WHDR_DONE) != 0;
}
static void wave_close(void *device) {
  WaveOut *w = (WaveOut *)device;
  // The reset hands queued buffers back as done; without it the unprepare calls and the close
  // would fail while sound is still playing.
  waveOutReset(w->out);
  for (int i = 0; i < SPEAKER_BUFFERS; i++)
    if (w->prepared[i]) waveOutUnprepareHeader(w->out, &w->headers[i], sizeof w->headers[i]);
  waveOutClose(w->out);
  free(w);
}
static const SpeakerBackend kWaveOut = {wave_open, wave_submit, wave_done, wave_close, NULL};
static const SpeakerBackend *g_backend = &kWaveOut;

void speakerBackendSet(const SpeakerBackend *backend) { g_backend = backend ? backend : &kWaveOut; }

SpeakerDevice *speakerOpen(void) {
  SpeakerDevice *s = (SpeakerDevice *)calloc(1, sizeof *s);
  if (s) {
    // The backend is fixed for this device here, so a later speakerBackendSet affects only devices
    // opened afterwards.
    s->backend = g_backend;
    s->device = s->backend->open(s->backend->user);
  }
  if (!s || !s->device) {
    free(s);
    return NULL;
  }
  return s;
}

// Bytes collect in the current buffer, and only a full one is submitted. A remainder stays in fill
// for the next call: 2,000 bytes into an empty buffer submit 1,764 and keep 236.
int speakerWrite(SpeakerDevice *s, const void *bytes, size_t n) {
  const unsigned char *b = (const unsigned char *)bytes;
  while (n > 0) {
    // A second by the clock: a count of 1 ms sleeps lasts far longer where a sleep rounds up to
    // the timer's tick, or on a busy machine.
    uint64_t since = 0;
    while (s->busy[s->next] && !s->backend->done(s->device, s->next)) {
      uint64_t now = timeNowNs();
      if (!since) since = now;
      if (now - since >= kSecondNs || (s->stop && atomicLoad(s->stop))) return 0;
      threadSleep(1);
    }
    s->busy[s->next] = 0;
    size_t room = SPEAKER_BUFFER_BYTES - (size_t)s->fill;
    size_t take = n < room ? n : room;
    memcpy(s->buffers[s->next] + s->fill, b, take);
    s->fill += (int32_t)take;
    b += take;
    n -= take;
    if (s->fill == SPEAKER_BUFFER_BYTES) {
      if (s->backend->submit(s->device, s->next, s->buffers[s->next], SPEAKER_BUFFER_BYTES)) s->busy[s->next] = 1;
      else KVT_LOG(LOG_WARN, kSrc, "play: sound output stopped");
      s->next = (s->next + 1) % SPEAKER_BUFFERS;
      s->fill = 0;
    }
  }
  return 1;
}

void speakerClose(SpeakerDevice *s) {
  if (!s) return;
  s->backend->close(s->device);
  free(s);
}

// Conversion and the local ring ----------------------------------------------------------------
void playSoundConvert(const float *in, size_t samples, int16_t *out) {
  for (size_t i = 0; i < samples; i++) {
    float v = in[i];
    // NaN is tested first because it fails both comparisons below and has no defined conversion to
    // an integer. An in-range 0.5 becomes 16,383.
    if (isnan(v)) out[i] = 0;
    else if (v > 1.0f) out[i] = 32767;
    else if (v < -1.0f) out[i] = -32767;
    else out[i] = (int16_t)(v * 32767.0f);
  }
}

void soundOutPush(SoundOut *o, const int16_t *frames, uint32_t count) {
  mutexLock(&o->lock);
  // Both positions count frames since the start and are reduced to a ring index only on access.
  // With produced 65,000, readPos 0 and 1,000 new frames, the read position moves to 464 and 464
  // frames count as dropped.
  if ((double)(count + o->produced) - o->readPos > SOUND_RING_FRAMES) {
    double to = (double)(count + o->produced - SOUND_RING_FRAMES);
    o->dropped += (uint64_t)(to - o->readPos);
    o->readPos = to;
  }
  for (uint32_t i = 0; i < count; i++) {
    uint32_t at = (uint32_t)((o->produced + i) % SOUND_RING_FRAMES);
    o->ring[2 * at] = frames[2 * i];
    o->ring[2 * at + 1] = frames[2 * i + 1];
  }
  o->produced += count;
  mutexUnlock(&o->lock);
}

double soundOutRatio(int64_t reserve) {
  // This feedback keeps the ring near 882 frames, or 20 ms, although the pipe's pace and the sound
  // card's clock differ. A reserve of 1,323 plays at 1.005 and drains slowly; the limits keep the
  // pitch within one percent.
  double r = 1.0 + 0.01 * (double)(reserve - SOUND_RESERVE) / SOUND_RESERVE;
  return r < 0.99 ? 0.99 : r > 1.01 ? 1.01 : r;
}

int soundOutStep(SoundOut *o, uint64_t nowNs) {
  int16_t chunk[SOUND_CHUNK * 2];
  mutexLock(&o->lock);
  int64_t reserve = (int64_t)((double)o->produced - o->readPos);
  // Playback starts at 882 frames but goes on until less than a chunk is left, so it does not
  // flicker on and off around one threshold.
  if (!o->playing && reserve >= SOUND_RESERVE) o->playing = 1;
  double ratio = soundOutRatio(reserve);
  // The 2 extra frames cover the neighbour that interpolation reads and the fraction cut from
  // reserve. At a reserve of 441 the need is 440.795, which is enough; 440 frames are not.
  int enough = (double)reserve >= ratio * SOUND_CHUNK + 2;
  if (o->playing && !enough) {
    o->playing = 0;
    o->dryRuns++;
  }
  int played = 0;
  if (o->playing) {
    for (int i = 0; i < SOUND_CHUNK; i++) {
      // Linear interpolation between neighbouring frames: position 10.25 mixes three quarters of
      // frame 10 with one quarter of frame 11.
      double pos = o->readPos + i * ratio;
      uint64_t k = (uint64_t)pos;
      float f = (float)(pos - (double)k);
      uint32_t a = (uint32_t)(k % SOUND_RING_FRAMES), b = (uint32_t)((k + 1) % SOUND_RING_FRAMES);
      for (int c = 0; c < 2; c++) {
        float va = o->ring[2 * a + c], vb = o->ring[2 * b + c];
        chunk[2 * i + c] = (int16_t)(va + f * (vb - va));
      }
    }
    o->readPos += SOUND_CHUNK * ratio;
    if (reserve < o->reserveMin) o->reserveMin = reserve;
    if (reserve > o->reserveMax) o->reserveMax = reserve;
    played = 1;
  }
  mutexUnlock(&o->lock);
  // Written after unlocking, because this can wait up to a second for a free buffer and would
  // block the pipe reader in soundOutPush.
  if (played && o->speaker) speakerWrite(o->speaker, chunk, sizeof chunk);
  soundOutReport(o, nowNs);
  return played;
}

int soundOutReport(SoundOut *o, uint64_t nowNs) {
  if (o->periodStartNs == 0) {
    o->periodStartNs = nowNs;
    // A start value above any reserve the ring can hold, so the first chunk played sets the
    // minimum. If it is still there at report time, nothing was played and 0 is shown.
    o->reserveMin = 1000000000;
    o->reserveMax = 0;
  }
  if (nowNs - o->periodStartNs < 5 * kSecondNs) return 0;
  int logged = 0;
  // Logs only when a counter has moved since the last report. The logged counts are totals, while
  // the reserve range covers the current period.
  if (o->dryRuns != o->reportedDry || o->dropped != o->reportedDropped) {
    int64_t lo = o->reserveMin == 1000000000 ? 0 : o->reserveMin;
    KVT_LOG(LOG_INFO, kSrc, "play: sound ran dry %llu times, %llu frames dropped; reserve %d to %d ms",
            (unsigned long long)o->dryRuns, (unsigned long long)o->dropped, (int)(lo * 1000 / 44100),
            (int)(o->reserveMax * 1000 / 44100));
    o->reportedDry = o->dryRuns;
    o->reportedDropped = o->dropped;
    logged = 1;
  }
  o->periodStartNs = nowNs;
  o->reserveMin = 1000000000;
  o->reserveMax = 0;
  return logged;
}

int soundOutRun(void *arg) {
  SoundOut *o = (SoundOut *)arg;
  while (!atomicLoad(&o->stop))
    if (!soundOutStep(o, timeNowNs())) threadSleep(2);
  return 0;
}

// Pipe reader --------------------------------------------------------------------------------
static SoundOut *sound_out_start(void) {
  SpeakerDevice *s = speakerOpen();
  if (!s) {
    KVT_LOG(LOG_ERROR, kSrc, "play: sound output failed");
    return NULL;
  }
  SoundOut *o = (SoundOut *)calloc(1, sizeof *o);
  if (!o) {
    speakerClose(s);
    return NULL;
  }
  o->speaker = s;
  // Lets the reader's stop request end a wait inside speakerWrite, so the join does not have to
  // sit out the full second.
  s->stop = &o->stop;
  unsigned char silence[SPEAKER_BUFFER_BYTES] = {0};
  // Four buffers of silence give the device 40 ms to play before the first real chunk has to
  // arrive.
  for (int i = 0; i < SPEAKER_BUFFERS; i++) speakerWrite(s, silence, sizeof silence);
  o->thread = threadStart("speaker feed", soundOutRun, o);
  if (!o->thread) {
    KVT_LOG(LOG_ERROR, kSrc, "play: the speaker feeder could not start");
    speakerClose(s);
    free(o);
    return NULL;
  }
  return o;
}

int playAudioPipeRun(void *arg) {
  PlayState *p = (PlayState *)arg;
  // A null result is accepted: the reader then still drains the pipe and fills the play ring,
  // without local sound.
  SoundOut *out = sound_out_start();
  unsigned char buffer[4096 + 8];
  int16_t converted[4096 / 4];
  size_t pending = 0;
  int connected = 0;
  uint64_t startNs = 0, consumed = 0;
  while (!atomicLoad(&p->stop)) {
    if (!connected) {
      // ERROR_PIPE_CONNECTED means the client connected before this call, which counts as success.
      if (ConnectNamedPipe((HANDLE)p->pipe, NULL) || GetLastError() == ERROR_PIPE_CONNECTED) {
        connected = 1;
        startNs = timeNowNs();
      } else {
        threadSleep(10);
      }
      continue;
    }
    uint64_t now = timeNowNs();
    uint64_t due = (now - startNs) * 44100 / kSecondNs;
    // After a stall the clock's start is moved forward so that at most 882 frames are caught up.
    // With 44,100 consumed and 48,510 due, the excess is 3,528 frames, and startNs moves by 80 ms.
    if (due > consumed + SOUND_RESERVE) {
      startNs += ((due - consumed) - SOUND_RESERVE) * kSecondNs / 44100;
      due = consumed + SOUND_RESERVE;
    }
    // A frame is two floats, 8 bytes. Reading no more than is due makes this loop set the pace of
    // the stream.
    size_t want = due > consumed ? (size_t)(due - consumed) * 8 : 0;
    if (want > 4096 - pending) want = 4096 - pending;
    if (want < 8) {
      threadSleep(2);
      continue;
    }
    DWORD got = 0;
    if (!ReadFile((HANDLE)p->pipe, buffer + pending, (DWORD)want, &got, NULL) || got == 0) {
      DWORD e = GetLastError();
      if (e == ERROR_BROKEN_PIPE || e == ERROR_PIPE_NOT_CONNECTED) break;
      threadSleep(2);
      continue;
    }
    pending += got;
    // A read may end inside a frame. Whole frames are processed, and the 0 to 7 bytes left over
    // move to the front for the next read to complete.
    size_t frames = pending / 8;
    float samples[4096 / 4];
    memcpy(samples, buffer, frames * 8);
    playSoundConvert(samples, frames * 2, converted);
    playRingWrite(p, (const unsigned char *)converted, frames * 4);
    if (out) soundOutPush(out, converted, (uint32_t)frames);
    memmove(buffer, buffer + frames * 8, pending - frames * 8);
    pending -= frames * 8;
    consumed += frames;
  }
  if (out) {
    atomicStore(&out->stop, 1);
    threadJoin(out->thread);
    speakerClose(out->speaker);
    free(out);
  }
  return 0;
}
