// Sound blocks: the block's bytes and its end state, the host step over the PlayState's ring, the
// guest's late and far-ahead windows, the buffer target's growth and slow shrink, and a guest
// without an output device.
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "net/net_sound.h"
#include "runner/play.h"
#include "runner/play_sound.h"
#include "testkit.h"

namespace {

const uint64_t kMs = 1000000ull;

void tone(int16_t *samples, int frames, int start) {
  for (int k = 0; k < frames; k++) {
    double t = (start + k) / 44100.0;
    samples[2 * k] = (int16_t)(12000 * sin(2 * 3.14159265358979 * 440 * t));
    samples[2 * k + 1] = (int16_t)(-9000 * sin(2 * 3.14159265358979 * 660 * t) + 3000);
  }
}

TEST(NetSound, BlockBytesAndTheNextBlocksStartState) {
  NetAdpcm host[2] = {{0, 0}, {0, 0}};
  int16_t in[512 * 4];
  tone(in, 1024, 0);
  unsigned char blocks[4][NET_SOUND_BLOCK];
  for (int b = 0; b < 4; b++) netSoundEncodeBlock(host, (uint32_t)b * 256 + 0x01020300u, in + b * 512, blocks[b]);
  // The first block's header: kind, sequence little-endian, zero predictors and indices.
  const unsigned char head[11] = {4, 0x00, 0x03, 0x02, 0x01, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(memcmp(blocks[0], head, 11), 0);
  for (int b = 0; b < 3; b++) {
    int16_t out[512];
    NetAdpcm end[2];
    ASSERT_TRUE(netSoundDecodeBlock(blocks[b], out, end));
    EXPECT_EQ((int16_t)(blocks[b + 1][5] | (blocks[b + 1][6] << 8)), end[0].predictor) << b;
    EXPECT_EQ(blocks[b + 1][7], end[0].index) << b;
    EXPECT_EQ((int16_t)(blocks[b + 1][8] | (blocks[b + 1][9] << 8)), end[1].predictor) << b;
    EXPECT_EQ(blocks[b + 1][10], end[1].index) << b;
    if (b < 2) continue;
    // Once the step has adapted the decoded sound follows the tone closely.
    double err = 0;
    for (int i = 0; i < 512; i++) err += fabs((double)out[i] - in[b * 512 + i]);
    EXPECT_LT(err / 512, 400.0);
  }
  // The host state after the last block is what the guest decodes from it.
  int16_t out[512];
  NetAdpcm end[2];
  netSoundDecodeBlock(blocks[3], out, end);
  EXPECT_EQ(end[0].predictor, host[0].predictor);
  EXPECT_EQ(end[1].index, host[1].index);
  blocks[3][7] = 89;
  EXPECT_FALSE(netSoundDecodeBlock(blocks[3], out, end));
}

int countSend(void *user, const unsigned char *msg, int length) {
  std::vector<std::string> *v = (std::vector<std::string> *)user;
  v->emplace_back((const char *)msg, (size_t)length);
  return 3;
}

TEST(NetSound, HostStepSendsFullBlocksAndDropsStaleSound) {
  PlayState p;
  playInit(&p);
  p.ring = (unsigned char *)calloc(1, PLAY_RING_BYTES);
  std::vector<std::string> sent;
  NetSink sink = {&sent, countSend};
  NetSoundEncoder e = {};
  std::vector<unsigned char> bytes(1024 * 3 + 6);  // 2.5 blocks and a half sample frame's bytes
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = (unsigned char)(i * 7);
  playRingWrite(&p, bytes.data(), bytes.size());
  EXPECT_EQ(netSoundStep(&e, &p, &sink), 3 * NET_SOUND_COST * 3);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].size(), (size_t)NET_SOUND_BLOCK);
  EXPECT_EQ((unsigned char)sent[2][1] | ((unsigned char)sent[2][2] << 8), 512);
  EXPECT_EQ(e.readPos, 3076u);  // whole frames only; the 2 odd bytes wait
  EXPECT_EQ(e.fill, 1024 * 3 / 2 + 2 - 3 * 512);

  // More than the ring unread: reading resumes 128 KiB behind the writer.
  std::vector<unsigned char> lots(PLAY_RING_BYTES + 4096, 0);
  playRingWrite(&p, lots.data(), lots.size());
  sent.clear();
  netSoundStep(&e, &p, &sink);
  EXPECT_EQ(e.readPos, p.ringTotal);
  EXPECT_NEAR((double)sent.size(), (PLAY_RING_BYTES / 2) / 1024.0, 1.0);
  // The first guest hears the present.
  playRingWrite(&p, bytes.data(), 512);
  netSoundSkipToNow(&e, &p);
  EXPECT_EQ(e.readPos, p.ringTotal);
  playStop(&p);  // frees the ring
}

struct Guest {
  NetGuestSound *s = (NetGuestSound *)calloc(1, sizeof(NetGuestSound));
  Guest() { netGuestSoundReset(s, 0); }
  ~Guest() { free(s); }
  // A block of frames whose left sample is the frame's sequence (low 15 bits).
  int block(uint32_t seq, uint64_t now = 0) {
    unsigned char b[NET_SOUND_BLOCK] = {NET_MSG_SOUND};
    b[1] = (unsigned char)seq;
    b[2] = (unsigned char)(seq >> 8);
    b[3] = (unsigned char)(seq >> 16);
    b[4] = (unsigned char)(seq >> 24);
    memset(b + 11, 0x11, 256);  // small positive steps on both channels
    return netGuestSoundBlock(s, b, NET_SOUND_BLOCK, now);
  }
};

TEST(NetSound, GuestLateAndFarAheadWindows) {
  struct Case {
    const char *name;
    int32_t offset;        // block sequence - read position
    int written, late, reset;
  };
  const Case cases[] = {
      {"a whole block before the read position is late", -256, 0, 1, 0},
      {"one frame reaches the read position", -255, 1, 0, 0},
      {"at the read position", 0, 1, 0, 0},
      {"ring's end", 16384 - 256, 1, 0, 0},
      {"16,200 frames ahead resets", 16200, 1, 0, 1},
  };
  for (const Case &c : cases) {
    Guest g;
    ASSERT_TRUE(g.block(1000000)) << c.name;
    g.s->readPos = 1000256;  // as if the first block was played
    memset(g.s->ring, 0, sizeof g.s->ring);
    g.s->playing = 1;
    uint32_t seq = 1000256u + (uint32_t)c.offset;
    EXPECT_EQ(g.block(seq), c.written) << c.name;
    EXPECT_EQ((int)g.s->late, c.late) << c.name;
    EXPECT_EQ(g.s->readPos, c.reset ? seq : 1000256u) << c.name;
    EXPECT_EQ(g.s->playing, c.reset ? 0 : 1) << c.name;
    if (c.written && !c.reset) {
      EXPECT_EQ(g.s->writePos, seq + 256) << c.name;
    }
    if (c.offset == -255) {
      // Only the block's last frame lies at or after the read position.
      EXPECT_NE(g.s->ring[(1000256 % NET_SOUND_RING) * 2], 0) << c.name;
      EXPECT_EQ(g.s->ring[((1000256 - 1) % NET_SOUND_RING) * 2], 0) << c.name;
    }
  }
  Guest g;
  unsigned char shortBlock[266] = {NET_MSG_SOUND};
  EXPECT_FALSE(netGuestSoundBlock(g.s, shortBlock, 266, 0));
  EXPECT_FALSE(g.s->started);
}

TEST(NetSound, UnderrunRaisesTheTargetAndPlaybackWaitsForIt) {
  Guest g;
  int16_t out[512];
  uint32_t seq = 0;
  for (int i = 0; i < 7; i++) g.block(seq += 256);  // 1,792 frames >= 1,764
  EXPECT_EQ(netGuestSoundPass(g.s, kMs, out), 256);
  while (netGuestSoundPass(g.s, 2 * kMs, out)) {
  }
  EXPECT_EQ(g.s->underruns, 1u);
  EXPECT_EQ(g.s->target, 1764 + 441);
  EXPECT_FALSE(g.s->playing);
  for (int i = 0; i < 8; i++) g.block(seq += 256);  // 2,048 frames: still below 2,205
  EXPECT_EQ(netGuestSoundPass(g.s, 3 * kMs, out), 0);
  g.block(seq += 256);
  EXPECT_EQ(netGuestSoundPass(g.s, 4 * kMs, out), 256);
  // The target never grows past 8,819 + 441.
  for (int i = 0; i < 40; i++) {
    g.s->playing = 1;
    g.s->readPos = g.s->writePos;
    netGuestSoundPass(g.s, 5 * kMs, out);
  }
  EXPECT_EQ(g.s->target, 8820);
}

TEST(NetSound, TargetShrinksEveryTenSecondsDownTo1104) {
  Guest g;
  int16_t out[512];
  uint32_t seq = 0;
  uint64_t now = 0;
  int lowest = 1764;
  std::vector<std::pair<int, int>> changes;  // (second, target)
  TestLogCapture log(LOG_INFO);
  while (now < 45000 * kMs) {
    // Keep the buffer at its target: one block per pass.
    g.block(seq += 256, now);
    int frames = netGuestSoundPass(g.s, now, out);
    if (!frames && now > 100 * kMs) ADD_FAILURE() << "no sound at " << now / kMs << " ms";
    if (g.s->target != lowest) {
      lowest = g.s->target;
      changes.push_back({(int)(now / 1000000000ull), lowest});
    }
    now += 5804988;  // 256 frames at 44,100 Hz
  }
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0], std::make_pair(10, 1544));
  EXPECT_EQ(changes[1], std::make_pair(20, 1324));
  EXPECT_EQ(changes[2], std::make_pair(30, 1104));
  EXPECT_EQ(g.s->underruns, 0u);
  EXPECT_TRUE(log.contains("net: sound ran dry 0 times, 0 blocks came too late, buffer "));
}

void *noDeviceOpen(void *) { return nullptr; }
int noDeviceSubmit(void *, int, const void *, int) { return 0; }
int noDeviceDone(void *, int) { return 1; }
void noDeviceClose(void *) {}
const SpeakerBackend kNoDevice = {noDeviceOpen, noDeviceSubmit, noDeviceDone, noDeviceClose, nullptr};

size_t countOf(const std::string &text, const std::string &part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

TEST(NetSound, AGuestWithoutAnOutputDeviceSaysSoOnceAndBlocksStillArrive) {
  Guest g;
  int32_t stop = 0;
  g.s->stop = &stop;
  speakerBackendSet(&kNoDevice);
  TestLogCapture log(LOG_INFO);
  EXPECT_EQ(netGuestAudio(g.s), 0);  // ends at once: nothing to play on
  speakerBackendSet(nullptr);
  for (uint32_t seq = 0; seq < 20 * 256; seq += 256) EXPECT_EQ(g.block(seq), 1) << seq;
  EXPECT_EQ(g.s->blocks, 20u);
  std::string text = log.text();
  EXPECT_EQ(countOf(text, "net: guest sound has no output device"), 1u) << text;
  EXPECT_EQ(countOf(text, "ERROR"), 1u) << text;
  EXPECT_EQ(countOf(text, "net: the host's sound arrives"), 1u) << text;
}

}  // namespace
