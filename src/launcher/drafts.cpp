// Launcher core: drafts, unsent forum texts kept per user.
#include "launcher/drafts.h"

#include <windows.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/account.h"
#include "core/string_util.h"
#include "launcher/files.h"
#include "launcher/forum_data.h"
#include "launcher/plat.h"

// Keeps unsent replies and the new topic's text in a ForumState and mirrors them to one file per
// owner. draftsPump drives it: a changed owner goes through draftsLoad, otherwise a timer calls
// draftsSave, and a reply whose view is hidden is moved by draftKeep into the drafts array. Saving
// builds the whole file in a DraftsText and compares it with draftsText, the remembered file
// content; draftsRead parses the same format back. Each kept draft owns its heap text.
#define DRAFTS_SRC "src/drafts"

int draftsOwnerOf(const Account *a) {
  if (!a || !a->signedIn) return 0;
  return a->userId < 1 ? -1 : a->userId;
}

static int drafts_blank(const char *text, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (text[i] != ' ' && text[i] != '\t' && text[i] != '\r' && text[i] != '\n' && text[i] != '\f' && text[i] != '\v')
      return 0;
  return 1;
}

static char *drafts_model_text(const ForumState *f, void *model, size_t *n) {
  *n = 0;
  // The callers free the returned text; a missing model or getter gives NULL with length 0.
  return model && f->text.get ? f->text.get(model, n) : NULL;
}

void draftDrop(ForumState *f, int index) {
  if (!f || index < 0 || index >= f->draftCount) return;
  free(f->drafts[index].text);
  memmove(&f->drafts[index], &f->drafts[index + 1], sizeof(Draft) * (size_t)(f->draftCount - index - 1));
  f->draftCount--;
  // After the shift this slot still holds a copy of a text pointer that was moved or freed, so it
  // is zeroed.
  memset(&f->drafts[f->draftCount], 0, sizeof(Draft));
}

void draftKeep(ForumState *f) {
  if (!f->replyThread || !f->replyModel) return;
  size_t n = 0;
  char *text = drafts_model_text(f, f->replyModel, &n);
  for (int i = 0; i < f->draftCount; i++)
    if (f->drafts[i].threadId == f->replyThread) {
      // Done before the new text is looked at, so keeping an emptied box also removes the thread's
      // older draft.
      draftDrop(f, i);
      break;
    }
  if (text && n && !drafts_blank(text, n)) {
    // New drafts go to the end, so index 0 is the one kept longest and makes room when the array
    // is full.
    if (f->draftCount == FORUM_DRAFTS_MAX) draftDrop(f, 0);
    Draft *d = &f->drafts[f->draftCount++];
    memset(d, 0, sizeof *d);
    d->threadId = f->replyThread;
    d->replyTo = f->replyTo;
    strCopy(d->author, f->replyAuthor, sizeof d->author);
    // The title at hand belongs to the open thread; if the reply is for another one, the draft's
    // title stays empty.
    if (f->threadId == f->replyThread) strCopy(d->title, f->title, sizeof d->title);
    d->text = text;
    // The draft owns the text now; clearing the local keeps the free below from releasing it.
    text = NULL;
  }
  free(text);
  if (f->text.set) f->text.set(f->replyModel, "");
  f->replyChars = 0;
  f->replyTo = 0;
  f->replyThread = 0;
}

// ---- Writing -------------------------------------------------------------------------------

static int drafts_grow(DraftsText *t, size_t more) {
  // The extra byte is for the NUL that drafts_bytes writes. With 4000 bytes held, 200 more need
  // 4201, so a capacity of 4096 doubles to 8192.
  if (t->length + more + 1 <= t->capacity) return 1;
  size_t cap = t->capacity ? t->capacity : 4096;
  while (cap < t->length + more + 1) {
    if (cap > ((size_t)1 << 40)) return 0;
    cap *= 2;
  }
  char *grown = (char *)realloc(t->data, cap);
  if (!grown) return 0;
  t->data = grown;
  t->capacity = cap;
  return 1;
}

static int drafts_bytes(DraftsText *t, const char *bytes, size_t n) {
  if (!drafts_grow(t, n)) return 0;
  if (n) memcpy(t->data + t->length, bytes, n);
  t->length += n;
  t->data[t->length] = 0;
  return 1;
}

int draftsAppendf(DraftsText *t, const char *format, ...) {
  char piece[DRAFTS_PIECE_MAX];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(piece, sizeof piece, format, ap);
  va_end(ap);
  // vsnprintf returns the full length it wanted, so 160 or more means a cut piece. It is dropped
  // whole, since half a header line could not be read back.
  if (n <= 0 || n >= DRAFTS_PIECE_MAX) return 0;
  return drafts_bytes(t, piece, (size_t)n);
}

int draftsReply(DraftsText *t, int threadId, int replyTo, const char *author, const char *title, const char *body) {
  size_t a = strlen(author), b = strlen(title), c = strlen(body);
  if (!draftsAppendf(t, "R %d %d %llu %llu %llu\n", threadId, replyTo, (unsigned long long)a, (unsigned long long)b,
                     (unsigned long long)c))
    return 0;
  // Room for all three texts and the LF is taken at once, so the appends below cannot fail and
  // their results need no check. Author "abc", title "Hello" and text "Hi" follow a header ending
  // in "3 5 2" as "abcHelloHi".
  if (!drafts_grow(t, a + b + c + 1)) return 0;
  drafts_bytes(t, author, a);
  drafts_bytes(t, title, b);
  drafts_bytes(t, body, c);
  return drafts_bytes(t, "\n", 1);
}

void draftsSave(ForumState *f) {
  if (!f->draftsOwner || !f->draftsPath[0]) return;
  DraftsText t = {};
  if (!draftsAppendf(&t, "VQDRAFT1\n%d\n", f->draftsOwner)) return;
  size_t header = t.length;
  int ok = 1;

  size_t cn = 0;
  char *content = drafts_model_text(f, f->topicModel, &cn);
  // When the editor gives no text, the body that draftsRead stored is used, so a save does not
  // lose it.
  const char *body = content ? content : f->topicBody ? f->topicBody : "";
  if (!content) cn = strlen(body);
  if (f->topicTitle[0] || !drafts_blank(body, cn)) {
    size_t tl = strlen(f->topicTitle);
    ok = draftsAppendf(&t, "T %d %llu %llu\n", f->topicLauncher ? -1 : f->topicGameId, (unsigned long long)tl,
                       (unsigned long long)cn) &&
         drafts_bytes(&t, f->topicTitle, tl) && drafts_bytes(&t, body, cn) && drafts_bytes(&t, "\n", 1);
  }
  free(content);

  size_t rn = 0;
  char *reply = f->replyThread ? drafts_model_text(f, f->replyModel, &rn) : NULL;
  // The box goes before the kept drafts because draftsRead takes the first record of a thread and
  // skips later ones, so the text in the box wins over an older draft.
  if (reply && !drafts_blank(reply, rn))
    ok = ok && draftsReply(&t, f->replyThread, f->replyTo, f->replyAuthor, f->threadId == f->replyThread ? f->title : "", reply);
  free(reply);
  for (int i = 0; i < f->draftCount; i++) {
    const Draft *d = &f->drafts[i];
    ok = ok && draftsReply(&t, d->threadId, d->replyTo, d->author, d->title, d->text ? d->text : "");
  }
  if (!ok) {  // out of memory: the file stays as it is
    free(t.data);
    return;
  }
  if (t.length == header) {
    if (f->draftsText && f->draftsLength) DeleteFileA(f->draftsPath);
    free(f->draftsText);
    f->draftsText = NULL;
    f->draftsLength = 0;
    free(t.data);
    return;
  }
  if (f->draftsText && f->draftsLength == t.length && !memcmp(f->draftsText, t.data, t.length)) {
    free(t.data);
    return;
  }
  if (fileWrite(f->draftsPath, t.data, t.length)) {
    free(f->draftsText);
    // The buffer itself becomes the remembered text. After a failed write the old one stays, so
    // the next save sees the difference and tries again.
    f->draftsText = t.data;
    f->draftsLength = t.length;
  } else {
    free(t.data);
  }
}

// ---- Reading -------------------------------------------------------------------------------

// A decimal number of a header line: optional '-' only when sign is allowed; 0 on overflow.
static int drafts_number(const char **p, int allowSign, int64_t *out) {
  const char *s = *p;
  if (*s != ' ') return 0;
  s++;
  int neg = 0;
  if (*s == '-' && allowSign) {
    neg = 1;
    s++;
  }
  if (*s < '0' || *s > '9') return 0;
  uint64_t v = 0;
  for (; *s >= '0' && *s <= '9'; s++) {
    v = v * 10 + (uint64_t)(*s - '0');
    if (v > (allowSign ? 0x80000000ull : 0x7fffffffffffffffull)) return 0;
  }
  // The limit above lets 2147483648 through for the sake of -2147483648; without the minus sign it
  // does not fit 32 bits.
  if (allowSign && !neg && v > 0x7fffffff) return 0;
  *out = neg ? -(int64_t)v : (int64_t)v;
  *p = s;
  return 1;
}

// Parses "K n n n..." with the given count of numbers (the first two signed for R, one for T).
static int drafts_header(const char *line, char kind, int count, int signedCount, int64_t *values) {
  if (line[0] != kind) return 0;
  const char *p = line + 1;
  for (int i = 0; i < count; i++)
    if (!drafts_number(&p, i < signedCount, &values[i])) return 0;
  return *p == 0;
}

static size_t drafts_utf8_chars(const char *s, size_t n) {
  size_t c = 0;
  for (size_t i = 0; i < n; i++)
    if (((unsigned char)s[i] & 0xC0) != 0x80) c++;
  return c;
}

static char *drafts_copy(const char *bytes, size_t n) {
  char *out = (char *)malloc(n + 1);
  if (!out) return NULL;
  memcpy(out, bytes, n);
  out[n] = 0;
  return out;
}

int draftsRead(ForumState *f, const char *text, size_t length, int owner) {
  if (!text || length > DRAFTS_FILE_MAX) return 0;
  const char *end = text + length, *p = text;
  char line[DRAFTS_LINE_MAX + 1];
  // Next line into `line`; 0 when it is missing or too long.
  auto next_line = [&]() -> int {
    const char *lf = (const char *)memchr(p, '\n', (size_t)(end - p));
    if (!lf || lf - p > DRAFTS_LINE_MAX) return 0;
    memcpy(line, p, (size_t)(lf - p));
    line[lf - p] = 0;
    p = lf + 1;
    return 1;
  };
  if (!next_line() || strcmp(line, "VQDRAFT1") != 0) return 0;
  // Both header lines are checked before any field changes, so a file of another owner leaves the
  // forum untouched.
  if (!next_line() || atoi(line) != owner) return 0;
  while (p < end && next_line()) {
    int64_t v[5];
    uint64_t left = (uint64_t)(end - p);
    if (drafts_header(line, 'T', 3, 1, v)) {
      uint64_t tl = (uint64_t)v[1], bl = (uint64_t)v[2];
      // Subtracting from what is left avoids the sum tl + bl, which could wrap for huge lengths
      // and pass.
      if (tl > left || bl > left - tl) break;
      if (tl <= 1023) {
        memcpy(f->topicTitle, p, (size_t)tl);
        f->topicTitle[tl] = 0;
        f->topicLauncher = v[0] < 0;
        f->topicGameId = v[0] > 0 ? (int32_t)v[0] : 0;
        char *body = drafts_copy(p + tl, (size_t)bl);
        if (body) {
          free(f->topicBody);
          f->topicBody = body;
          f->topicChars = (int32_t)drafts_utf8_chars(body, (size_t)bl);
        }
      }
      p += tl + bl;
    } else if (drafts_header(line, 'R', 5, 2, v)) {
      uint64_t a = (uint64_t)v[2], t = (uint64_t)v[3], x = (uint64_t)v[4];
      if (a > left || t > left - a || x > left - a - t) break;
      int thread = (int)v[0];
      int known = 0;
      for (int i = 0; i < f->draftCount; i++) known |= f->drafts[i].threadId == thread;
      // A record that fails these tests is skipped and reading goes on, as p still moves past it
      // below. The terminators of author and title come from the memset, since memcpy adds none.
      if (f->draftCount < FORUM_DRAFTS_MAX && thread > 0 && t < 1024 && a < 64 && !known) {
        char *body = drafts_copy(p + a + t, (size_t)x);
        if (body) {
          Draft *d = &f->drafts[f->draftCount++];
          memset(d, 0, sizeof *d);
          d->threadId = thread;
          d->replyTo = (int32_t)v[1];
          memcpy(d->author, p, (size_t)a);
          memcpy(d->title, p + a, (size_t)t);
          d->text = body;
        }
      }
      p += a + t + x;
    } else {
      break;
    }
    if (p < end && *p == '\n') p++;
  }
  // Remembering the raw bytes lets the next draftsSave skip the write when its own text comes out
  // the same.
  char *copy = drafts_copy(text, length);
  if (copy) {
    free(f->draftsText);
    f->draftsText = copy;
    f->draftsLength = length;
  }
  return 1;
}

// ---- Owner and timer -----------------------------------------------------------------------

void draftsLoad(ForumState *f, int owner, const char *configFolder, uint64_t nowNs) {
  // Both calls must run while owner and path are still the old ones; later the texts would be lost
  // or go to the new owner's file.
  draftKeep(f);
  draftsSave(f);
  for (int i = 0; i < f->draftCount; i++) free(f->drafts[i].text);
  memset(f->drafts, 0, sizeof f->drafts);
  f->draftCount = 0;
  forumTopicClear(f);
  f->topicGameId = 0;
  free(f->draftsText);
  f->draftsText = NULL;
  f->draftsLength = 0;
  f->draftsOwner = owner;
  f->draftsPath[0] = 0;
  if (owner && configFolder && configFolder[0]) {
    char folder[1200];
    int n = snprintf(folder, sizeof folder, "%s/kvt-morvi", configFolder);
    int m = n > 0 && (size_t)n < sizeof folder ? snprintf(f->draftsPath, sizeof f->draftsPath, "%s/drafts-%d", folder, owner) : -1;
    if (m > 0 && (size_t)m < sizeof f->draftsPath) {
      platMakeFolders(folder);
      size_t len = 0;
      unsigned char *bytes = fileReadAll(f->draftsPath, &len);
      if (bytes) draftsRead(f, (const char *)bytes, len, owner);
      free(bytes);
    } else {
      f->draftsPath[0] = 0;
    }
  }
  f->draftsSaveNs = nowNs;
}

void draftsPump(ForumState *f, int owner, const char *configFolder, uint64_t nowNs, int draftSeconds, int page,
                int selectedGame) {
  if (owner != f->draftsOwner) {
    draftsLoad(f, owner, configFolder, nowNs);
  } else if (owner && nowNs - f->draftsSaveNs >= (uint64_t)(draftSeconds > 0 ? draftSeconds : 2) * 1000000000ull) {
    // Restarts even if the write fails, so a retry waits a full interval. A draftSeconds of 0 or
    // less means 2 seconds.
    f->draftsSaveNs = nowNs;
    draftsSave(f);
  }
  int shown = f->viewOpen && ((page == 3 && f->origin == 1) ||
                              (page == 2 && f->origin == 0 && selectedGame == f->gameId));
  // draftKeep sets replyThread to 0, so this acts once per hidden reply and not on each pass.
  if (f->replyThread && !shown) draftKeep(f);
}
