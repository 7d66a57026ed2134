// Installer: decoding one 7z folder. Its coders run in rounds (every coder whose inputs are there,
// those of one round side by side on threads); a BCJ filter or a BCJ2 run follows the LZMA decoder
// that feeds it, and progress reaches the caller from a relay thread.
#include "install/sevenzip_decode.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "codec/bcj.h"
#include "core/hash.h"
#include "install/archive.h"

struct SzInput {
  int isOutput;      // 1: an output of this folder, 0: a packed stream
  uint32_t index;
};

// LZMA output that a BCJ filter turns into the folder's output: the filter follows the decoder's
// progress into a buffer of its own (the decoder's output stays its dictionary), and what it has
// passed goes on to the caller's progress.
struct SzChain {
  const LzmaProgress *next;
  BcjX86 bcj;
  unsigned char *filtered;    // the folder's output, until the BCJ coder takes it
  size_t size, copied;        // bytes of the decoder's output copied into it
  uint32_t lzmaCoder, bcjCoder;
};

struct SzJob;

// BCJ2 as the folder's output, run while the coder of its main stream decodes: it follows that
// coder's progress once the call, jump and range-coder streams are whole.
struct SzFollow {
  const LzmaProgress *next;
  Bcj2 st;
  const unsigned char *in[4];
  size_t inLen[4];
  HANDLE wait[3];            // side streams decoding in the same round
  const SzJob *waitJob[3];
  int waitCount;
  unsigned char *out;        // the folder's output, until the BCJ2 coder takes it
  size_t outLen;
  int state;                 // 0 not begun, 1 under way, -1 damaged or a side stream failed
  int armed;                 // the main stream's coder reports to it
  uint32_t mainCoder, bcj2Coder;
};

// Finishes a BCJ2 run that followed the main stream's decoder; 1 when out[0, outLen) is whole.
static int sz_follow_finish(SzFollow *w, const unsigned char *const in[4], const size_t inLen[4],
                            unsigned char *out, size_t outLen) {
  if (w->state < 0 || outLen != w->outLen) return 0;
  if (w->state == 0 && !bcj2Begin(&w->st, in, inLen)) return 0;
  w->state = 1;
  return bcj2Step(&w->st, in, inLen, inLen[0], out, outLen, outLen) && w->st.op >= outLen;
}

// progress: for the coders that report it; chain: a BCJ filter that already ran over part of out;
// follow: a BCJ2 run that already made part of out.
static int sz_run_coder(const SevenZipCoder *c, const unsigned char *const in[4], const size_t inLen[4],
                        unsigned char *out, size_t outLen, const LzmaProgress *progress, SzChain *chain,
                        SzFollow *follow) {
  switch (c->method) {
    case SEVENZIP_COPY:
      if (c->inputs != 1 || inLen[0] != outLen) return 0;
      if (out != in[0]) memcpy(out, in[0], outLen);
      return 1;
    case SEVENZIP_DELTA:
      if (c->inputs != 1 || c->propsLen != 1 || inLen[0] != outLen) return 0;
      if (out != in[0]) memcpy(out, in[0], outLen);
      bcjDeltaDecode(out, outLen, (unsigned)c->props[0] + 1);
      return 1;
    case SEVENZIP_BCJ: {
      if (c->inputs != 1 || (c->propsLen != 0 && c->propsLen != 4) || inLen[0] != outLen) return 0;
      uint32_t start = 0;
      if (c->propsLen == 4)
        start = archiveLe32(c->props);
      if (chain) {
        memcpy(out + chain->copied, in[0] + chain->copied, outLen - chain->copied);
        bcjX86Step(&chain->bcj, out, outLen, outLen);
        return 1;
      }
      if (out != in[0]) memcpy(out, in[0], outLen);
      bcjX86Decode(out, outLen, start);
      return 1;
    }
    case SEVENZIP_BCJ2:
      if (c->inputs != 4) return 0;
      if (follow) return sz_follow_finish(follow, in, inLen, out, outLen);
      return bcj2Decode(in, inLen, out, outLen, progress);
    case SEVENZIP_LZMA:
      if (c->inputs != 1) return 0;
      return lzmaDecodeAll(c->props, c->propsLen, in[0], inLen[0], out, outLen, progress);
    case SEVENZIP_LZMA2:
      if (c->inputs != 1) return 0;
      return lzma2DecodeAll(c->props, c->propsLen, in[0], inLen[0], out, outLen, progress);
    default:
      return 0;
  }
}

// One coder's run, possibly on a thread of its own.
// Hands a coder's progress calls to a thread of its own: the coder only posts how far it got.
enum {
  SZ_RELAY_WAKE = 1048576,    // bytes between two wake-ups of the relay's thread
  SZ_RELAY_LOOK = 2,          // ms between two looks of the thread at the posts otherwise
  SZ_RELAY_AHEAD = 2097152,   // bytes ahead of the decoder's last post that it never touches
};
struct SzRelay {
  LzmaProgress post;          // what the coder calls
  const LzmaProgress *next;
  unsigned char *buf;         // the coder's output, touched from its end before the first post
  size_t bufLen;
  const unsigned char *out;
  uint64_t done;              // atomic: how far the coder got
  size_t told;
  size_t woke;                // done when the thread was last woken
  int32_t stop;               // atomic
  HANDLE wake;                // auto-reset event
  Thread *thread;             // "7z progress relay"
};

static void sz_relay_post(void *user, const unsigned char *out, size_t done) {
  SzRelay *r = (SzRelay *)user;
  r->out = out;
  atomicExchange(&r->done, (uint64_t)done);
  // Waking the thread costs a system call: it looks by itself every SZ_RELAY_LOOK ms.
  if (done - r->woke >= SZ_RELAY_WAKE) {
    r->woke = done;
    SetEvent(r->wake);
  }
}

// Touches the pages of the coder's output from its end down to near what the coder has reached
// (a locked or of 0 keeps any byte it wrote), so that it seldom meets an untouched page itself.
static void sz_relay_prefault(SzRelay *r) {
  if (!r->buf || r->bufLen < 8) return;
  for (size_t at = (r->bufLen - 4) & ~(size_t)3;; at -= 4096) {
    size_t done = (size_t)atomicLoad(&r->done);
    if (at < done + SZ_RELAY_AHEAD || atomicLoad(&r->stop)) return;
    atomicOr((int32_t *)(r->buf + at), 0);
    if (at < 4096) return;
  }
}

static int sz_relay_run(void *arg) {
  SzRelay *r = (SzRelay *)arg;
  sz_relay_prefault(r);
  for (;;) {
    WaitForSingleObject(r->wake, SZ_RELAY_LOOK);
    int32_t last = atomicLoad(&r->stop);  // every post came before a stop
    size_t done = (size_t)atomicLoad(&r->done);
    if (done > r->told) {
      r->told = done;
      r->next->fn(r->next->user, r->out, done);
    }
    if (last) return 0;
  }
}

// 1 with *progress pointing at the relay once its thread runs; 0 (nothing changed) without one.
static int sz_relay_start(SzRelay *r, const LzmaProgress **progress, unsigned char *buf, size_t bufLen) {
  memset(r, 0, sizeof *r);
  r->next = *progress;
  r->buf = buf;
  r->bufLen = bufLen;
  r->post.fn = sz_relay_post;
  r->post.user = r;
  r->wake = CreateEventA(NULL, FALSE, FALSE, NULL);
  if (r->wake) r->thread = threadStart("7z progress relay", sz_relay_run, r);
  if (!r->thread) {
    if (r->wake) CloseHandle(r->wake);
    r->wake = NULL;
    return 0;
  }
  *progress = &r->post;
  return 1;
}

// Waits until every posted call was passed on.
static void sz_relay_stop(SzRelay *r) {
  if (!r->thread) return;
  atomicExchange(&r->stop, 1);
  SetEvent(r->wake);
  threadJoin(r->thread);
  CloseHandle(r->wake);
  r->thread = NULL;
  r->wake = NULL;
}

static int sz_free_run(void *p) {
  free(p);
  return 0;
}

void sevenZipDecodeFree(void *p, size_t size) {
  Thread *t = p && size >= SEVENZIP_THREAD_MIN ? threadStart("7z free", sz_free_run, p) : NULL;
  if (t)
    threadDetach(t);
  else
    free(p);
}

// One coder's run, possibly on a thread of its own.
struct SzJob {
  const SevenZipCoder *coder;
  uint32_t index;
  const unsigned char *in[SEVENZIP_MAX_CODER_INPUTS];
  size_t inLen[SEVENZIP_MAX_CODER_INPUTS];
  unsigned char *out;
  size_t outLen;
  const LzmaProgress *progress;
  SzChain *chain;
  SzFollow *follow;
  SzRelay relay;
  HANDLE finished;           // set once rc is known, for a BCJ2 run waiting on this output
  int rc;
};

static int sz_job_run(void *arg) {
  SzJob *j = (SzJob *)arg;
  j->rc = sz_run_coder(j->coder, j->in, j->inLen, j->out, j->outLen, j->progress, j->chain, j->follow);
  if (j->finished) SetEvent(j->finished);
  return 0;
}

static void sz_follow_step(void *user, const unsigned char *mainOut, size_t done) {
  SzFollow *w = (SzFollow *)user;
  if (w->state < 0) return;
  if (w->state == 0) {
    for (int i = 0; i < w->waitCount; i++) {
      WaitForSingleObject(w->wait[i], INFINITE);
      if (w->waitJob[i]->rc != 1) {
        w->state = -1;
        return;
      }
    }
    w->in[0] = mainOut;
    if (!bcj2Begin(&w->st, w->in, w->inLen)) {
      w->state = -1;
      return;
    }
    w->state = 1;
  }
  if (!bcj2Step(&w->st, w->in, w->inLen, done, w->out, w->outLen, w->outLen)) {
    w->state = -1;
    return;
  }
  if (w->st.op) w->next->fn(w->next->user, w->out, w->st.op);
}

// Wires the BCJ2 run to the main stream's job of this round when its side streams are packed,
// done, or decoded by this round's jobs; 0 when they are not (BCJ2 then runs on its own).
static SzJob *sz_follow_arm(SzFollow *w, const SevenZipFolder *f, const SzInput *src, SzJob *jobs, uint32_t n,
                            unsigned char *const *outBuf, const unsigned char *data, const SevenZipArchive *a,
                            size_t size) {
  const SevenZipCoder *k = &f->coders[w->bcj2Coder];
  SzJob *mainJob = NULL;
  for (uint32_t i = 0; i < n; i++)
    if (jobs[i].index == w->mainCoder) mainJob = &jobs[i];
  if (!mainJob || w->outLen < SEVENZIP_THREAD_MIN || mainJob->progress) return NULL;
  for (uint32_t i = 1; i < 4; i++) {
    const SzInput *s = &src[k->firstInput + i];
    if (!s->isOutput) {
      uint64_t off = a->packOffsets[s->index], len = a->packSizes[s->index];
      if (off > size || len > size - off) return NULL;
      w->in[i] = data + off;
      w->inLen[i] = (size_t)len;
      continue;
    }
    w->inLen[i] = (size_t)f->outSizes[s->index];
    if (outBuf[s->index]) {
      w->in[i] = outBuf[s->index];
      continue;
    }
    SzJob *side = NULL;
    for (uint32_t m = 0; m < n; m++)
      if (jobs[m].coder->output == s->index && &jobs[m] != mainJob) side = &jobs[m];
    if (!side) return NULL;
    if (!side->finished) side->finished = CreateEventA(NULL, TRUE, FALSE, NULL);
    if (!side->finished) return NULL;
    w->in[i] = side->out;
    w->wait[w->waitCount] = side->finished;
    w->waitJob[w->waitCount++] = side;
  }
  w->inLen[0] = mainJob->outLen;
  w->out = (unsigned char *)malloc(w->outLen ? w->outLen : 1);
  return w->out ? mainJob : NULL;
}

// 1 when the folder's output is BCJ2 whose main stream an LZMA or LZMA2 coder makes.
static int sz_follow_find(const SevenZipFolder *f, const SzInput *src, SzFollow *w) {
  for (uint32_t b = 0; b < f->coderCount; b++) {
    const SevenZipCoder *k = &f->coders[b];
    if (k->output != f->mainOutput) continue;
    if (k->method != SEVENZIP_BCJ2 || k->inputs != 4 || !src[k->firstInput].isOutput) return 0;
    uint32_t feed = src[k->firstInput].index;
    for (uint32_t c = 0; c < f->coderCount; c++) {
      const SevenZipCoder *l = &f->coders[c];
      if (l->output != feed || (l->method != SEVENZIP_LZMA && l->method != SEVENZIP_LZMA2)) continue;
      if (f->outSizes[k->output] > SEVENZIP_MAX_OUTPUT) return 0;
      memset(w, 0, sizeof *w);
      w->outLen = (size_t)f->outSizes[k->output];
      w->mainCoder = c;
      w->bcj2Coder = b;
      return 1;
    }
    return 0;
  }
  return 0;
}


static void sz_chain_step(void *user, const unsigned char *out, size_t done) {
  SzChain *c = (SzChain *)user;
  if (done <= c->copied || done > c->size) return;
  memcpy(c->filtered + c->copied, out + c->copied, done - c->copied);
  c->copied = done;
  size_t final = bcjX86Step(&c->bcj, c->filtered, c->size, done);
  if (final) c->next->fn(c->next->user, c->filtered, final);
}

// 1 when the folder's output comes from BCJ over an LZMA or LZMA2 coder's output of its size.
static int sz_chain_find(const SevenZipFolder *f, const SzInput *src, SzChain *chain) {
  for (uint32_t b = 0; b < f->coderCount; b++) {
    const SevenZipCoder *k = &f->coders[b];
    if (k->output != f->mainOutput) continue;
    if (k->method != SEVENZIP_BCJ || k->inputs != 1 || !src[k->firstInput].isOutput ||
        (k->propsLen != 0 && k->propsLen != 4))
      return 0;
    uint32_t feed = src[k->firstInput].index;
    for (uint32_t a = 0; a < f->coderCount; a++) {
      const SevenZipCoder *l = &f->coders[a];
      if (l->output != feed || (l->method != SEVENZIP_LZMA && l->method != SEVENZIP_LZMA2)) continue;
      if (f->outSizes[feed] != f->outSizes[k->output]) return 0;
      memset(chain, 0, sizeof *chain);
      chain->bcj.startOffset = k->propsLen == 4 ? archiveLe32(k->props) : 0;
      chain->size = (size_t)f->outSizes[feed];
      chain->lzmaCoder = a;
      chain->bcjCoder = b;
      return 1;
    }
    return 0;
  }
  return 0;
}

static int sz_known_method(uint32_t m) {
  return m == SEVENZIP_COPY || m == SEVENZIP_DELTA || m == SEVENZIP_BCJ || m == SEVENZIP_BCJ2 || m == SEVENZIP_LZMA ||
         m == SEVENZIP_LZMA2;
}

unsigned char *sevenZipDecodeFolder(const SevenZipArchive *a, const SevenZipFolder *f, const unsigned char *data,
                                    size_t size, size_t *length, const char **message,
                                    const LzmaProgress *progress) {
  *length = 0;
  *message = NULL;
  const char *msg = NULL;
  unsigned char *result = NULL;
  SzChain chain;
  int chained = 0;
  LzmaProgress chainProgress = {sz_chain_step, &chain};
  SzFollow follow;
  int followable = 0;
  LzmaProgress followProgress = {sz_follow_step, &follow};
  memset(&follow, 0, sizeof follow);
  SzInput *src = (SzInput *)calloc(f->inputCount ? f->inputCount : 1, sizeof(SzInput));
  unsigned char *have = (unsigned char *)calloc(f->inputCount + f->outputCount + 1, 1);
  unsigned char **outBuf = (unsigned char **)calloc(f->outputCount + 1, sizeof(unsigned char *));
  unsigned char *outDone = (unsigned char *)calloc(f->outputCount + 1, 1);
  unsigned char *outUsed = (unsigned char *)calloc(f->outputCount + 1, 1);
  unsigned char *coderDone = (unsigned char *)calloc(f->coderCount + 1, 1);
  SzJob *jobs = (SzJob *)calloc(f->coderCount + 1, sizeof(SzJob));
  if (!src || !have || !outBuf || !outDone || !outUsed || !coderDone || !jobs) {
    msg = SEVENZIP_MSG_NO_MEMORY;
    goto done;
  }

  // Every input gets exactly one source: an output through a bind pair, or a packed stream.
  for (uint32_t b = 0; b < f->bindCount; b++) {
    uint32_t i = f->binds[b].input, o = f->binds[b].output;
    if (i >= f->inputCount || o >= f->outputCount || have[i] || outUsed[o]) {
      msg = SEVENZIP_MSG_FOLDER_DAMAGED;
      goto done;
    }
    have[i] = 1;
    outUsed[o] = 1;
    src[i].isOutput = 1;
    src[i].index = o;
  }
  for (uint32_t j = 0; j < f->packedCount; j++) {
    uint32_t i = f->packed[j];
    if (i >= f->inputCount || have[i] || (uint64_t)f->firstPack + j >= a->packCount) {
      msg = SEVENZIP_MSG_FOLDER_DAMAGED;
      goto done;
    }
    have[i] = 1;
    src[i].isOutput = 0;
    src[i].index = f->firstPack + j;
  }
  for (uint32_t i = 0; i < f->inputCount; i++)
    if (!have[i]) {
      msg = SEVENZIP_MSG_FOLDER_DAMAGED;
      goto done;
    }

  chained = progress && sz_chain_find(f, src, &chain) && chain.size <= SEVENZIP_MAX_OUTPUT &&
            (chain.filtered = (unsigned char *)malloc(chain.size ? chain.size : 1)) != NULL;
  if (chained) chain.next = progress;  // the relay's thread touches the filtered pages first
  followable = progress && !chained && sz_follow_find(f, src, &follow);
  follow.next = progress;
  // Rounds: every coder whose inputs are all there runs, the coders of one round side by side
  // (the three LZMA streams of a BCJ2 folder decode at once).
  for (uint32_t left = f->coderCount; left > 0;) {
    uint32_t n = 0;
    for (uint32_t c = 0; c < f->coderCount; c++) {
      if (coderDone[c]) continue;
      const SevenZipCoder *k = &f->coders[c];
      int ready = 1;
      for (uint32_t i = 0; i < k->inputs && ready; i++) {
        const SzInput *s = &src[k->firstInput + i];
        if (s->isOutput && !outDone[s->index]) ready = 0;
      }
      if (!ready) continue;
      if (k->inputs > SEVENZIP_MAX_CODER_INPUTS) {
        msg = "a 7z coder has too many streams";
        goto done;
      }
      if (!sz_known_method(k->method)) {
        msg = SEVENZIP_MSG_METHOD;
        goto done;
      }
      SzJob *j = &jobs[n];
      memset(j, 0, sizeof *j);
      j->coder = k;
      j->index = c;
      for (uint32_t i = 0; i < k->inputs; i++) {
        const SzInput *s = &src[k->firstInput + i];
        if (s->isOutput) {
          j->in[i] = outBuf[s->index];
          j->inLen[i] = (size_t)f->outSizes[s->index];
        } else {
          uint64_t off = a->packOffsets[s->index], len = a->packSizes[s->index];
          if (off > size || len > size - off) {
            msg = SEVENZIP_MSG_DAMAGED;
            goto done;
          }
          j->in[i] = data + off;
          j->inLen[i] = (size_t)len;
        }
      }
      uint64_t outSize = f->outSizes[k->output];
      if (outSize > SEVENZIP_MAX_OUTPUT) {
        msg = SEVENZIP_MSG_NO_MEMORY;
        goto done;
      }
      j->outLen = (size_t)outSize;
      // A filter over an output of this folder works in that buffer.
      int inPlace = k->inputs == 1 && src[k->firstInput].isOutput && j->inLen[0] == outSize &&
                    (k->method == SEVENZIP_COPY || k->method == SEVENZIP_DELTA || k->method == SEVENZIP_BCJ);
      if (chained && c == chain.bcjCoder) {
        j->out = chain.filtered;
        chain.filtered = NULL;
        j->chain = &chain;
      } else if (follow.armed && c == follow.bcj2Coder) {
        j->out = follow.out;
        follow.out = NULL;
        j->follow = &follow;
      } else if (inPlace) {
        j->out = outBuf[src[k->firstInput].index];
        outBuf[src[k->firstInput].index] = NULL;
        j->in[0] = j->out;
      } else {
        j->out = (unsigned char *)malloc(outSize ? (size_t)outSize : 1);
        if (!j->out) {
          msg = SEVENZIP_MSG_NO_MEMORY;
          goto done;
        }
        if (k->output == f->mainOutput) j->progress = progress;
        if (chained && c == chain.lzmaCoder) j->progress = &chainProgress;
        // A relay's thread touches the pages ahead of the decoder instead.
        int relayed = (j->progress || (followable && c == follow.mainCoder)) && outSize >= SEVENZIP_THREAD_MIN;
        if (!relayed) archivePrefault(j->out, (size_t)outSize);
      }
      n++;
    }
    if (!n) {
      msg = SEVENZIP_MSG_FOLDER_DAMAGED;
      goto done;
    }
    if (followable && !follow.armed) {
      SzJob *mainJob = sz_follow_arm(&follow, f, src, jobs, n, outBuf, data, a, size);
      if (mainJob) {
        mainJob->progress = &followProgress;
        follow.armed = 1;
        // The BCJ2 run waits for its side streams: never on the main stream's own thread.
        if (!sz_relay_start(&mainJob->relay, &mainJob->progress, mainJob->out, mainJob->outLen)) {
          mainJob->progress = NULL;
          follow.armed = 0;
          free(follow.out);
          follow.out = NULL;
        }
      }
      followable = 0;
    }
    for (uint32_t i = 0; i < n; i++)
      if (jobs[i].progress && !jobs[i].relay.thread && jobs[i].outLen >= SEVENZIP_THREAD_MIN)
        sz_relay_start(&jobs[i].relay, &jobs[i].progress, jobs[i].out, jobs[i].outLen);
    archiveRunAll("7z coder", sz_job_run, jobs, sizeof jobs[0], (int)n);
    for (uint32_t i = 0; i < n; i++) {
      sz_relay_stop(&jobs[i].relay);
      if (jobs[i].finished) CloseHandle(jobs[i].finished);
      jobs[i].finished = NULL;
    }
    for (uint32_t i = 0; i < n; i++) {
      SzJob *j = &jobs[i];
      if (j->rc != 1) {
        msg = j->rc < 0 ? SEVENZIP_MSG_NO_MEMORY : SEVENZIP_MSG_DATA_DAMAGED;
        goto done;  // the outputs of this round are freed there
      }
      // Outputs of this folder are read by one coder only: free them once used.
      const SevenZipCoder *k = j->coder;
      for (uint32_t m = 0; m < k->inputs; m++) {
        const SzInput *s = &src[k->firstInput + m];
        if (s->isOutput) {
          sevenZipDecodeFree(outBuf[s->index], (size_t)f->outSizes[s->index]);
          outBuf[s->index] = NULL;
        }
      }
      outBuf[k->output] = j->out;
      j->out = NULL;
      outDone[k->output] = 1;
      coderDone[j->index] = 1;
      left--;
    }
  }
  result = outBuf[f->mainOutput];
  outBuf[f->mainOutput] = NULL;
  if (f->crcDefined && crc32Compute(result, f->unpackSize) != f->crc) {
    outBuf[f->mainOutput] = result;
    result = NULL;
    msg = SEVENZIP_MSG_CHECKSUM;
    goto done;
  }
  *length = (size_t)f->unpackSize;
done:
  if (!result && progress) progress->fn(progress->user, NULL, 0);  // before what it heard of is freed
  if (outBuf)
    for (uint32_t o = 0; o < f->outputCount; o++) free(outBuf[o]);
  free(src);
  free(have);
  free(outBuf);
  free(outDone);
  free(outUsed);
  free(coderDone);
  if (jobs)
    for (uint32_t c = 0; c < f->coderCount; c++) free(jobs[c].out);  // a round cut short
  if (chained) free(chain.filtered);
  free(follow.out);
  free(jobs);
  *message = msg;
  return result;
}
