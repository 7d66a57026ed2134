// Sound blocks.
#include "net/net_sound.h"

#include <windows.h>

#include <string.h>

#include "core/boottrace.h"
#include "core/log.h"
#include "runner/play.h"
#include "runner/play_sound.h"

// Turns interleaved 16-bit stereo into sequence-numbered ADPCM blocks on the host, and such blocks
// back into steady playback on the guest. On the host, netSoundStep copies sound out of the
// PlayState ring under soundLock, gathers 256 frames and hands each encoded block to the sink. On
// the guest, netGuestSoundBlock decodes arrivals into the ring slots given by their sequence,
// while netGuestAudio keeps calling netGuestSoundPass to take them out; the two meet in the ring
// and its positions, under the mutex. netGuestSoundReset has to set the target before the first
// pass.
static const char *const kSrc = "src/net_sound";

// The IMA/DVI ADPCM step sizes: 89 entries, each about 1.1 times the one before, 7 to 32,767.
static constexpr int16_t kStep[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
static_assert(sizeof kStep / sizeof kStep[0] == 89 && kStep[88] == 32767, "IMA ADPCM step table");
// Index changes by the code's magnitude bits 0-2.
static const int8_t kIndexStep[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

enum { HOST_RING_KEEP = PLAY_RING_BYTES / 2, HOST_CHUNK = 1024 };
static const uint64_t kSecondNs = 1000000000ull;

// Moves a channel by one code; the reconstructed sample.
static int16_t adpcm_apply(NetAdpcm *c, int code) {
  int step = kStep[c->index];
  // step >> 3 is half the weight of the lowest magnitude bit, so the rebuilt sample lands
  // mid-interval. At index 0 (step 7), code 6 gives 0 + 7 + 3 = 10.
  int delta = step >> 3;
  if (code & 4) delta += step;
  if (code & 2) delta += step >> 1;
  if (code & 1) delta += step >> 2;
  int p = c->predictor + (code & 8 ? -delta : delta);
  c->predictor = p < -32768 ? -32768 : p > 32767 ? 32767 : p;
  int i = c->index + kIndexStep[code & 7];
  c->index = i < 0 ? 0 : i > 88 ? 88 : i;
  return (int16_t)c->predictor;
}

// Subtracts step, step / 2 and step / 4 in turn from the distance to the predictor. From predictor
// 0 and index 0, sample 10 leaves 3, then 0, so the code is 6; the predictor becomes 10 and the
// index 6.
static int adpcm_code(NetAdpcm *c, int sample) {
  int step = kStep[c->index];
  int diff = sample - c->predictor, code = 0;
  if (diff < 0) {
    code = 8;
    diff = -diff;
  }
  if (diff >= step) {
    code |= 4;
    diff -= step;
  }
  if (diff >= step >> 1) {
    code |= 2;
    diff -= step >> 1;
  }
  if (diff >= step >> 2) code |= 1;
  // The encoder moves by the rounded code, as the decoder will, not to the true sample; otherwise
  // their predictors would drift apart.
  adpcm_apply(c, code);
  return code;
}

void netSoundEncodeBlock(NetAdpcm channel[2], uint32_t sequence, const int16_t *samples, unsigned char *out) {
  out[0] = NET_MSG_SOUND;
  netPut32(out + 1, sequence);
  // The state is written before any sample is coded, since adpcm_code changes it. It makes a block
  // decodable when the one before was lost.
  for (int ch = 0; ch < 2; ch++) {
    netPut16(out + 5 + 3 * ch, (uint16_t)(int16_t)channel[ch].predictor);
    out[7 + 3 * ch] = (unsigned char)channel[ch].index;
  }
  for (int k = 0; k < NET_SOUND_FRAMES; k++) {
    int left = adpcm_code(&channel[0], samples[2 * k]);
    int right = adpcm_code(&channel[1], samples[2 * k + 1]);
    out[11 + k] = (unsigned char)(left | (right << 4));
  }
}

int netSoundDecodeBlock(const unsigned char *block, int16_t *samples, NetAdpcm end[2]) {
  NetAdpcm c[2];
  for (int ch = 0; ch < 2; ch++) {
    c[ch].predictor = (int16_t)netGet16(block + 5 + 3 * ch);
    c[ch].index = block[7 + 3 * ch];
    // The index comes from the message and selects a kStep entry, so a value above 88 ends the
    // decode before any sample is written.
    if (c[ch].index > 88) return 0;
  }
  for (int k = 0; k < NET_SOUND_FRAMES; k++) {
    samples[2 * k] = adpcm_apply(&c[0], block[11 + k] & 15);
    samples[2 * k + 1] = adpcm_apply(&c[1], block[11 + k] >> 4);
  }
  if (end) memcpy(end, c, sizeof c);
  return 1;
}

// Drops what lies more than a ring behind the writer (caller holds the sound lock).
static void sound_catch_up(NetSoundEncoder *e, const PlayState *p) {
  // With a ring of 262,144 bytes, a total of 300,000 and a position of 0, reading resumes at
  // 168,928.
  if (p->ringTotal - e->readPos > PLAY_RING_BYTES) e->readPos = p->ringTotal - HOST_RING_KEEP;
}

int64_t netSoundStep(NetSoundEncoder *e, PlayState *p, const NetSink *sink) {
  if (!p->ring) return 0;
  int64_t cost = 0;
  unsigned char chunk[HOST_CHUNK];
  for (;;) {
    mutexLock(&p->soundLock);
    sound_catch_up(e, p);
    uint64_t available = p->ringTotal - e->readPos;
    // The mask keeps to whole 4-byte stereo frames: 1,030 bytes go as 1,024, then 4, and the last
    // 2 wait for a later call.
    int n = available >= HOST_CHUNK ? HOST_CHUNK : (int)(available & ~3ull);
    if (!n) {
      mutexUnlock(&p->soundLock);
      break;
    }
    size_t at = (size_t)(e->readPos % PLAY_RING_BYTES), first = PLAY_RING_BYTES - at;
    if (first > (size_t)n) first = (size_t)n;
    memcpy(chunk, p->ring + at, first);
    memcpy(chunk + first, p->ring, (size_t)n - first);
    // The chunk is a private copy by now, so encoding and sending do not hold up the ring's
    // writer.
    mutexUnlock(&p->soundLock);
    for (int i = 0; i + 1 < n; i += 2) {
      e->buffer[e->fill++] = (int16_t)netGet16(chunk + i);
      if (e->fill < NET_SOUND_FRAMES * 2) continue;
      unsigned char block[NET_SOUND_BLOCK];
      netSoundEncodeBlock(e->channel, e->sequence, e->buffer, block);
      int slots = sink && sink->send ? sink->send(sink->user, block, NET_SOUND_BLOCK) : 0;
      cost += (int64_t)slots * NET_SOUND_COST;
      // The sequence counts frames encoded, not ring positions, so sound dropped by sound_catch_up
      // leaves no gap in it.
      e->sequence += NET_SOUND_FRAMES;
      e->blocks++;
      e->fill = 0;
    }
    mutexLock(&p->soundLock);
    e->readPos += (uint64_t)n;
    sound_catch_up(e, p);
    mutexUnlock(&p->soundLock);
  }
  return cost;
}

void netSoundSkipToNow(NetSoundEncoder *e, PlayState *p) {
  mutexLock(&p->soundLock);
  e->readPos = p->ringTotal;
  mutexUnlock(&p->soundLock);
}

// ---- Guest

void netGuestSoundReset(NetGuestSound *s, uint64_t nowNs) {
  const int32_t *stop = s->stop;
  mutexLock(&s->mutex);
  memset(s->ring, 0, sizeof s->ring);
  s->readPos = s->writePos = 0;
  s->started = s->playing = 0;
  s->target = NET_SOUND_TARGET;
  s->lastChangeNs = nowNs;
  s->underruns = s->late = s->reportedUnderruns = s->reportedLate = 0;
  s->blocks = 0;
  s->lastBlockNs = s->longestGapNs = 0;
  s->reportNs = nowNs;
  s->stop = stop;
  mutexUnlock(&s->mutex);
}

int netGuestSoundBlock(NetGuestSound *s, const unsigned char *msg, int length, uint64_t nowNs) {
  int16_t frames[NET_SOUND_FRAMES * 2];
  if (length < NET_SOUND_BLOCK || !netSoundDecodeBlock(msg, frames, NULL)) return 0;
  uint32_t seq = netGet32(msg + 1);
  mutexLock(&s->mutex);
  if (s->lastBlockNs && nowNs - s->lastBlockNs > s->longestGapNs) s->longestGapNs = nowNs - s->lastBlockNs;
  s->lastBlockNs = nowNs;
  if (!s->started) {
    s->readPos = s->writePos = seq;
    s->started = 1;
  }
  // The signed difference survives a wrap: from readPos 0xFFFFFF80, seq 0x80 is 256 ahead. At -256
  // or less the whole block is past; at -100 the loop below skips 100 frames and stores 156.
  int32_t ahead = (int32_t)(seq - s->readPos);
  if (ahead <= -NET_SOUND_FRAMES) {
    s->late++;
    mutexUnlock(&s->mutex);
    return 0;
  }
  // A block reaching beyond the ring's span would overwrite unplayed sound, so the ring starts
  // over at it and refills to the target. The sum is 64-bit because ahead can lie near the int32_t
  // limit.
  if ((int64_t)ahead + NET_SOUND_FRAMES > NET_SOUND_RING) {
    memset(s->ring, 0, sizeof s->ring);
    s->readPos = s->writePos = seq;
    s->playing = 0;
  }
  for (int k = 0; k < NET_SOUND_FRAMES; k++) {
    uint32_t at = seq + (uint32_t)k;
    if ((int32_t)(at - s->readPos) < 0) continue;
    memcpy(&s->ring[(at % NET_SOUND_RING) * 2], &frames[2 * k], 4);
  }
  uint32_t end = seq + NET_SOUND_FRAMES;
  // A block arriving out of order fills its place without pulling writePos back.
  if ((int32_t)(s->writePos - end) <= 0) s->writePos = end;
  int first = s->blocks++ == 0;
  mutexUnlock(&s->mutex);
  if (first) KVT_LOG(LOG_INFO, kSrc, "net: the host's sound arrives");
  return 1;
}

// The 10-second line of underruns, late blocks, the buffer and the longest gap (caller holds the mutex).
static void sound_report(NetGuestSound *s, uint64_t nowNs) {
  if (nowNs - s->reportNs < 10 * kSecondNs) return;
  KVT_LOG(LOG_INFO, kSrc, "net: sound ran dry %d times, %d blocks came too late, buffer %d ms, longest wait for sound %llu ms",
          (int)(s->underruns - s->reportedUnderruns), (int)(s->late - s->reportedLate), s->target * 1000 / 44100,
          (unsigned long long)(s->longestGapNs / 1000000ull));
  s->reportedUnderruns = s->underruns;
  s->reportedLate = s->late;
  s->longestGapNs = 0;
  s->reportNs = nowNs;
}

int netGuestSoundPass(NetGuestSound *s, uint64_t nowNs, int16_t *out) {
  mutexLock(&s->mutex);
  sound_report(s, nowNs);
  int32_t available = s->started ? (int32_t)(s->writePos - s->readPos) : 0;
  int frames = 0;
  if (!s->playing && available >= s->target && available > 0) s->playing = 1;
  if (s->playing && available <= 0) {
    s->playing = 0;
    s->underruns++;
    // A higher target makes the refill longer. The last raise starts at 8,819 or less, so the
    // target stays within 9,260 frames, about 210 ms.
    if (s->target <= NET_SOUND_TARGET_RAISE_MAX) s->target += NET_SOUND_TARGET_STEP;
    s->lastChangeNs = nowNs;
  } else if (s->playing) {
    int consume = NET_SOUND_FRAMES;
    // With target 1,764, more than 8,379 waiting frames jump to the target, more than 2,646 take
    // 257 a pass, and fewer than 882 take 255.
    if (available > s->target + 6615) {
      s->readPos = s->writePos - (uint32_t)s->target;
      available = s->target;
    } else if (available > s->target + 882) {
      consume = NET_SOUND_FRAMES + 1;
    } else if (available < s->target / 2) {
      consume = NET_SOUND_FRAMES - 1;
    }
    int taken = consume < available ? consume : available;
    if (available < NET_SOUND_FRAMES - 1) {
      frames = available;
      for (int i = 0; i < frames; i++) memcpy(&out[2 * i], &s->ring[((s->readPos + i) % NET_SOUND_RING) * 2], 4);
    } else {
      frames = NET_SOUND_FRAMES;
      for (int i = 0; i < frames; i++) {
        // Spreads the taken frames over 256 outputs: of 257 the last is left out, of 255 the first
        // plays twice.
        uint32_t at = s->readPos + (uint32_t)(i * taken / NET_SOUND_FRAMES);
        memcpy(&out[2 * i], &s->ring[(at % NET_SOUND_RING) * 2], 4);
      }
    }
    // A taken slot is zeroed, so if the block due there on the ring's next turn is lost, silence
    // plays instead of old sound.
    for (int i = 0; i < taken; i++) memset(&s->ring[((s->readPos + i) % NET_SOUND_RING) * 2], 0, 4);
    s->readPos += (uint32_t)taken;
    // From 1,764 the target can fall to 1,544, 1,324 and finally 1,104; an underrun restarts the
    // 10 s.
    if (s->target >= NET_SOUND_TARGET_LOW && nowNs - s->lastChangeNs > 10 * kSecondNs) {
      s->target -= NET_SOUND_TARGET_SHRINK;
      s->lastChangeNs = nowNs;
    }
  }
  mutexUnlock(&s->mutex);
  return frames;
}

int netGuestAudio(void *sound) {
  NetGuestSound *s = (NetGuestSound *)sound;
  SpeakerDevice *speaker = speakerOpen();
  if (!speaker) {
    KVT_LOG(LOG_ERROR, kSrc, "net: guest sound has no output device");
    return 0;
  }
  KVT_LOG(LOG_INFO, kSrc, "net: guest sound plays");
  speaker->stop = s->stop;
  int16_t out[NET_SOUND_FRAMES * 2];
  while (!(s->stop && atomicLoad(s->stop))) {
    int frames = netGuestSoundPass(s, timeNowNs(), out);
    // The sleep keeps the thread from spinning while the buffer fills.
    if (frames) speakerWrite(speaker, out, (size_t)frames * 4);
    else threadSleep(2);
  }
  speakerClose(speaker);
  return 0;
}
