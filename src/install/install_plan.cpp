// Installer: install planning, folder indexes, the size query and the mirror retry.
#include "install/install_plan.h"

#include <windows.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/http_winhttp.h"
#include "launcher/catalog.h"
#include "core/log.h"
#include "core/string_util.h"
#include "launcher/files_list.h"
#include "install/install_finish.h"
#include "install/install_stream.h"
#include "launcher/library.h"

// Turns a job's file list, or the HTML index of its folder, into one archive address, and finds
// out how large that download will be. installPlan tries the list first, then a size query already
// answered for the same game, then the bare folder, which leaves fileUrlKnown at 0. installFileGet
// opens the request, with a stream beside it for small zips, and installMirror replaces a failed
// request once. The size query is kept in the DownloadList: installSizeGet starts it and
// installSizePoll carries it on, with the folder parser and archive choice defined here.
#define INSTALL_LOG_SOURCE "src/install"

enum { INSTALL_DATE_WINDOW = 96, INSTALL_NAME_MAX = 199 };

static int install_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decoding never lengthens a name: "a%20b" has five characters and gives three. A "%" without two
// hex digits after it is kept as it stands. p[2] is looked at only when p[1] is a hex digit, so a
// "%" at the end does not read past the terminator. On 0, out is left without a terminator.
int installNameDecode(const char *name, char *out, size_t size) {
  size_t o = 0;
  for (const char *p = name; *p; p++) {
    char c = *p;
    if (c == '%' && install_hex(p[1]) >= 0 && install_hex(p[2]) >= 0) {
      c = (char)(install_hex(p[1]) * 16 + install_hex(p[2]));
      p += 2;
    }
    if (o + 1 >= size) return 0;
    out[o++] = c;
  }
  out[o] = 0;
  return 1;
}

// A plain file name: no separator, query, fragment, "..", "://" or control byte.
static int install_plain(const char *s) {
  if (!s[0] || strstr(s, "..") || strstr(s, "://")) return 0;
  // Read as unsigned, so bytes from 0x80 up pass instead of counting as negative and falling below
  // 0x20.
  for (const unsigned char *p = (const unsigned char *)s; *p; p++)
    if (*p < 0x20 || *p == 0x7f || *p == '/' || *p == '\\' || *p == '?' || *p == '#') return 0;
  return 1;
}

// Reads a decimal number and one unit letter: "1.5M" is 1.5 * 1048576 = 1572864. Only capital G, M
// and K scale; any other character after the number means plain bytes.
uint64_t installSizeParse(const char *text) {
  if (!text) return 0;
  while (*text == ' ' || *text == '\t') text++;
  // strtod would also take signs, "inf", "nan" and hex such as "0x10", so the first characters are
  // checked before it is called.
  int digit = (text[0] >= '0' && text[0] <= '9') || (text[0] == '.' && text[1] >= '0' && text[1] <= '9');
  if (!digit || (text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))) return 0;
  char *end = NULL;
  double v = strtod(text, &end);
  if (!end || end == text || !isfinite(v) || !(v > 0)) return 0;
  double scale = *end == 'G' ? 1073741824.0 : *end == 'M' ? 1048576.0 : *end == 'K' ? 1024.0 : 1.0;
  double bytes = v * scale;
  // The limit is 2 to the power 64; converting a double that large to uint64_t is undefined.
  if (!isfinite(bytes) || bytes >= 18446744073709551616.0) return 0;
  return (uint64_t)bytes;
}

// A size text that is a plain byte count: digits, then the end of the token.
static int install_size_plain(const char *text) {
  while (*text == ' ' || *text == '\t') text++;
  const char *p = text;
  while (*p >= '0' && *p <= '9') p++;
  // Tells "1234" from "1.5M": a dot or a unit letter ends the digit run and fails the test. A '<'
  // is accepted because a tag may follow the number directly.
  return p > text && (*p == 0 || *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '<');
}

// Each factor is larger than the part added after it, so stamps compare in date order. 2020-05-17
// 10:30 gives 26265 for the month, 840497 for the day, 20171938 for the hour and 1210316310 in the
// end.
static int64_t install_stamp(int year, int month, int day, int hour, int minute) {
  return ((((int64_t)year * 13 + month) * 32 + day) * 24 + hour) * 60 + minute;
}

// An unknown name gives 0; the row still gets a stamp, one that sorts before January of its year.
static int install_month(const char *m) {
  static const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  for (int i = 0; i < 12; i++)
    if (_stricmp(m, kMonths[i]) == 0) return i + 1;
  return 0;
}

// A bounded copy of the text at p, so that sscanf never measures a long reply.
static void install_window(const char *p, char *out) {
  // Copies at most 95 bytes, so out must hold INSTALL_DATE_WINDOW, and a date further on is not
  // found.
  size_t n = strnlen(p, INSTALL_DATE_WINDOW - 1);
  memcpy(out, p, n);
  out[n] = 0;
}

// One pass over a zero-terminated page, link by link. A link that fails the name checks uses up no
// row, so max limits the rows kept, not the links read. Rows keep the order of the page.
int installFolderParse(const char *text, FolderIndexEntry *rows, int max) {
  if (!text || !rows) return 0;
  if (max > INSTALL_INDEX_ROWS_MAX) max = INSTALL_INDEX_ROWS_MAX;
  int count = 0;
  const char *cursor = text;
  static const char kLink[] = "<a href=\"";
  while (count < max) {
    const char *open = strstr(cursor, kLink);
    if (!open) break;
    const char *target = open + sizeof kLink - 1;
    const char *quote = strchr(target, '"');
    if (!quote) break;
    const char *closeTag = strstr(quote, "</a>");
    // Moved past this link before its name is judged, so that skipping a refused one still makes
    // progress.
    cursor = closeTag ? closeTag + 4 : quote;
    if (target[0] == '.' && target[1] == '/') target += 2;
    size_t n = quote > target ? (size_t)(quote - target) : 0;
    char name[200], decoded[200];
    // Leaves out absolute paths, query links, folders (a '/' at the end) and names that would not
    // fit name[200]. The test of n comes first because target[n - 1] needs at least one character.
    int taken = n >= 1 && n <= INSTALL_NAME_MAX && target[0] != '/' && target[0] != '?' && target[n - 1] != '/';
    if (taken) {
      memcpy(name, target, n);
      name[n] = 0;
      // Checked before and after decoding, since "%2F" looks plain until it is decoded.
      taken = install_plain(name) && installNameDecode(name, decoded, sizeof decoded) && install_plain(decoded);
    }
    if (!taken) continue;
    // Attributes behind the next link belong to the next row, so dt and order count only when they
    // come before it.
    const char *nextLink = strstr(cursor, kLink);
    const char *dt = strstr(cursor, "datetime=\"");
    const char *order = strstr(cursor, "data-order=\"");
    uint64_t size = 0;
    int exact = 0;
    if (order && (!nextLink || order < nextLink)) {
      const char *p = order + 12;
      while (*p >= '0' && *p <= '9') {
        uint64_t d = (uint64_t)(*p - '0');
        // Arranged so that the test itself cannot overflow. When the number is too large, size
        // goes back to 0 and p rests on a digit, so exact stays 0 and the size text may be used
        // instead.
        if (size > (UINT64_MAX - d) / 10) {
          size = 0;
          break;
        }
        size = size * 10 + d;
        p++;
      }
      exact = size > 0 && *p == '"';
    }
    int64_t stamp = 0;
    char window[INSTALL_DATE_WINDOW];
    install_window(cursor, window);
    int day, year, hour, minute, used = 0;
    char month[4];
    // The %n is not counted in the 5 results. window starts as a copy of the text at cursor, so
    // used is also the offset from cursor to the size column, which is then read from the full
    // text.
    if (sscanf(window, " %d-%3[A-Za-z]-%d %d:%d%n", &day, month, &year, &hour, &minute, &used) == 5) {
      stamp = install_stamp(year, install_month(month), day, hour, minute);
      if (size == 0) {
        size = installSizeParse(cursor + used);
        exact = size > 0 && install_size_plain(cursor + used);
      }
    } else if (dt && (!nextLink || dt < nextLink)) {
      int mon;
      install_window(dt + 10, window);
      if (sscanf(window, " %d-%d-%dT%d:%d", &year, &mon, &day, &hour, &minute) == 5)
        stamp = install_stamp(year, mon, day, hour, minute);
    }
    FolderIndexEntry *row = &rows[count++];
    memset(row, 0, sizeof *row);
    strCopy(row->name, name, sizeof row->name);
    row->stamp = stamp;
    row->size = size;
    row->exact = exact;
  }
  return count;
}

static int install_ends(const char *name, const char *ending) {
  size_t n = strlen(name), e = strlen(ending);
  return n >= e && _stricmp(name + n - e, ending) == 0;
}

// The class decides before the date: an older .zip wins over a newer .rar. Within a class the
// latest stamp wins, and the earlier row on a tie. *code is written only when null is returned,
// and the result points into rows, so it lasts no longer than they do.
const FolderIndexEntry *installArchivePick(const FolderIndexEntry *rows, int count, int32_t *code) {
  if (count <= 0 || !rows) {
    if (code) *code = INSTALL_FOLDER_EMPTY;
    return NULL;
  }
  static const char *const kClasses[3] = {".zip", ".rar", ".exe"};
  const FolderIndexEntry *best[3] = {NULL, NULL, NULL};
  int unsupported = 0;
  for (int i = 0; i < count; i++) {
    const FolderIndexEntry *r = &rows[i];
    int k = -1;
    for (int c = 0; c < 3; c++)
      if (install_ends(r->name, kClasses[c])) k = c;
    if (k >= 0) {
      if (!best[k] || r->stamp > best[k]->stamp) best[k] = r;
    } else if (install_ends(r->name, ".arj") || install_ends(r->name, ".lzh") || install_ends(r->name, ".lha") ||
               install_ends(r->name, ".7z")) {
      unsupported = 1;
    }
  }
  for (int c = 0; c < 3; c++)
    if (best[c]) return best[c];
  if (code) *code = unsupported ? INSTALL_FOLDER_FORMAT : INSTALL_FOLDER_EMPTY;
  return NULL;
}

static int install_any_source(const GameFiles *f) {
  for (int i = 0; i < f->count; i++)
    if (filesInstallSource(&f->entries[i])) return 1;
  return 0;
}

// Takes the wanted version if the list has it, else the default one, and copies its source into
// the job. Without a source it calls installFail, so the caller must read the outcome from
// job->state.
static void install_plan_from_list(InstallJob *job, const GameFiles *f) {
  const char *version = NULL;
  const char *w = job->wantedVersion;
  if (w[0] && strcmp(w, "default") != 0)
    for (int i = 0; i < f->versionCount; i++)
      if (strcmp(f->versions[i], w) == 0) version = f->versions[i];
  if (!version) version = filesDefaultVersion(f);
  const FileEntry *src = version && version[0] ? filesVersionSource(f, version) : NULL;
  if (src) {
    installActionsBuild(job, job->year, f, version);
    job->windows = src->platform == 1;
    strCopy(job->url, src->url, sizeof job->url);
    strCopy(job->fileName, src->name, sizeof job->fileName);
    strCopy(job->sha256, src->sha256, sizeof job->sha256);
    strCopy(job->version, src->version, sizeof job->version);
    // An unknown size becomes 0, which also rules out streaming, as install_streamable needs
    // expectedSize.
    job->bytesTotal = job->expectedSize = src->sizeKnown ? src->size : 0;
    job->fileUrlKnown = 1;
    job->checksumRequired = 1;
    return;
  }
  installActionsClear(job);
  const char *reason = NULL;
  int noGame = 0;
  for (int i = 0; i < f->count; i++) {
    const FileEntry *e = &f->entries[i];
    if (!filesInstallSource(e)) continue;
    // The first blocked source with a reason supplies the failure text and outranks the two
    // general codes below.
    if (e->blocked && e->reason[0] && !reason) reason = e->reason;
    if (!e->requires_version[0]) noGame = 1;
  }
  if (reason)
    installFail(job, INSTALL_BLOCKED, reason);
  else
    installFail(job, noGame ? INSTALL_NO_GAME : INSTALL_NO_SOURCE, "");
}

void installPlan(DownloadList *list, InstallJob *job, const InstallSizeQuery *query) {
  const GameFiles *f = &job->files;
  job->expectedSize = 0;
  // A settled list of another game is refused before any of its entries can reach the job.
  if (f->state == FILES_READY && f->gameId != job->id) {
    char detail[200];
    snprintf(detail, sizeof detail, "the file list covers game %d, not game %d", f->gameId, job->id);
    installFail(job, INSTALL_WRONG_LIST, detail);
    return;
  }
  if (f->state == FILES_READY && install_any_source(f)) {
    install_plan_from_list(job, f);
    // A state other than INSTALL_PLAN means that the call above has failed the job, so the mirror
    // step must not run.
    if (job->state != INSTALL_PLAN) return;
  } else {
    installActionsClear(job);
    // Platform 1 has no folder fallback; such a job needs a source from its list.
    if (job->platform == 1) {
      installFail(job, INSTALL_NO_SOURCE, "");
      return;
    }
    // fileUrl is tested as well as the state, because installSizeGet also sets state 2 without an
    // address when the list has sources but none was matched for the version.
    if (query && query->state == 2 && query->gameId == job->id && query->fileUrl[0]) {
      // A file picked from an index carries no digest: only the server's and mirror's own.
      if (!installOnFileServer(query->fileUrl)) {
        installFail(job, INSTALL_NO_SOURCE, "the folder is not on the game-file server");
        return;
      }
      strCopy(job->url, query->fileUrl, sizeof job->url);
      strCopy(job->fileName, query->fileName, sizeof job->fileName);
      job->bytesTotal = query->size;
      // A rounded size is good enough for bytesTotal only: "1.5M" gives 1572864 there and 0 here.
      // expectedSize has to be a true byte count, as installFileGet sizes the stream's block by
      // it.
      job->expectedSize = query->sizeExact ? query->size : 0;
      job->fileUrlKnown = 1;
    } else {
      if (!installOnFileServer(job->folderUrl)) {
        installFail(job, INSTALL_NO_SOURCE, "the folder is not on the game-file server");
        return;
      }
      KVT_LOG(LOG_WARN, INSTALL_LOG_SOURCE, "install: %s: no install source; the newest file in the folder is used",
              job->title);
      job->fileUrlKnown = 0;
    }
  }
  installMirrorAddress(job->url, job->mirrorUrl, sizeof job->mirrorUrl);
  if (list && list->preferMirror && job->mirrorUrl[0]) {
    // The two addresses trade places, so a later installMirror goes to the one that was in url
    // before.
    char t[sizeof job->url];
    strCopy(t, job->url, sizeof t);
    strCopy(job->url, job->mirrorUrl, sizeof job->url);
    strCopy(job->mirrorUrl, t, sizeof job->mirrorUrl);
  }
}

// snprintf returns the length the whole path needs, so a result that reaches the buffer size means
// the path was cut.
int installJobPaths(InstallJob *job) {
  if (!job->dataDir) return 0;
  int a = snprintf(job->gameFolder, sizeof job->gameFolder, "%s/games/%d", job->dataDir, job->id);
  int b = snprintf(job->manifestPath, sizeof job->manifestPath, "%s/library/%d.manifest", job->dataDir, job->id);
  return a > 0 && (size_t)a < sizeof job->gameFolder && b > 0 && (size_t)b < sizeof job->manifestPath;
}

// A DOS zip whose size is stated, going where no finished install is (nothing to keep, no game
// that may be running): unpacked while it arrives.
static int install_streamable(InstallJob *job) {
  // 67108864 is also the most that installStreamOpen accepts. installJobPaths is called here for
  // its effect too: it sets gameFolder, which the return line then looks up.
  size_t n = strlen(job->fileName);
  if (job->windows || job->stream || !job->expectedSize || job->expectedSize > 67108864 || n < 4 ||
      _stricmp(job->fileName + n - 4, ".zip") != 0 || !installJobPaths(job))
    return 0;
  return GetFileAttributesA(job->gameFolder) == INVALID_FILE_ATTRIBUTES || libraryIncomplete(job->dataDir, job->id);
}

// When no stream can be opened the file is fetched in the ordinary way. With a stream, the
// stream's own thread takes the digest, so hashBody stays off.
HttpHandle *installFileGet(InstallJob *job, const char *url) {
  HttpRequest r = {};
  r.url = url;
  InstallStream *stream = install_streamable(job) ? installStreamOpen(job->expectedSize, job->sha256[0] != 0) : NULL;
  if (stream) {
    r.bodySink = installStreamSink;
    r.bodySinkContext = stream;
  } else {
    r.hashBody = job->sha256[0] != 0;
  }
  HttpHandle *h = httpRequest(&r);
  // The job takes over the stream only once the request has started; otherwise it is freed here.
  if (h && stream) job->stream = stream;
  else installStreamFree(stream);
  return h;
}

// Starts the mirror request in place of the job's current one and marks the job as on the mirror.
static int install_mirror_switch(InstallJob *job, int32_t code, const char *address, int file) {
  // The new request starts before the old one is closed, so that if it cannot start, the job still
  // has its old request and its failure details.
  HttpHandle *h = file ? installFileGet(job, address) : httpGet(address);
  if (!h) return 0;
  httpClose(job->request);
  job->request = h;
  KVT_LOG(LOG_WARN, INSTALL_LOG_SOURCE, "install: %s: %s, trying the mirror", job->title, installFailKey(code));
  job->firstCode = code;
  job->onMirror = 1;
  job->detail[0] = 0;
  job->code = 0;
  job->bytesDone = job->bytesTotal = 0;
  return 1;
}

// Retries the file itself when an address for it is known, else reads the mirror's folder index
// and goes back to INSTALL_LIST. Addresses and state change only after install_mirror_switch has
// succeeded. Data held from the first attempt is freed in both cases.
int installMirror(InstallJob *job, int32_t code) {
  if (job->onMirror) return 0;
  if (!job->fileUrlKnown && !job->mirrorUrl[0]) {
    if (!job->mirrorFolderUrl[0]) return 0;
    if (!install_mirror_switch(job, code, job->mirrorFolderUrl, 0)) return 0;
    strCopy(job->folderUrl, job->mirrorFolderUrl, sizeof job->folderUrl);
    job->fileName[0] = job->url[0] = job->sha256[0] = 0;
    job->expectedSize = 0;  // the mirror's index gives its own
    job->fileUrlKnown = 0;
    job->state = INSTALL_LIST;
  } else {
    if (!job->mirrorUrl[0]) return 0;
    if (!install_mirror_switch(job, code, job->mirrorUrl, 1)) return 0;
    strCopy(job->url, job->mirrorUrl, sizeof job->url);
    job->fileUrlKnown = 1;
    job->state = INSTALL_DOWNLOAD;
  }
  free(job->data);
  job->data = NULL;
  job->dataSize = 0;
  return 1;
}

// May be called repeatedly: while game, version, list readiness and source stay the same, the
// running or finished query is kept; any change closes it and starts over. State 1 is running, 2
// answered, 3 failed, and 0 means that the list is still awaited.
void installSizeGet(DownloadList *list, const GameRecord *game, const GameFiles *files, const char *version) {
  if (!list || !game) return;
  InstallSizeQuery *q = &list->sizeQuery;
  const char *v = version ? version : "";
  int ready = filesReadyFor(files, game->id);
  // No list at all counts as failed; one of another game, or not settled yet, is waited for.
  int loading = files && (files->gameId != game->id || files->state < FILES_READY);
  const FileEntry *src = ready && v[0] ? filesVersionSource(files, v) : NULL;
  if (q->gameId == game->id && q->listNotReady == loading && q->fromSource == (src != NULL) && strcmp(q->version, v) == 0)
    return;
  httpClose(q->request);
  memset(q, 0, sizeof *q);
  q->gameId = game->id;
  strCopy(q->version, v, sizeof q->version);
  q->listNotReady = loading;
  q->fromSource = src != NULL;
  if (loading) return;
  if (src) {
    strCopy(q->fileName, src->name, sizeof q->fileName);
    strCopy(q->fileUrl, src->url, sizeof q->fileUrl);
    q->size = src->sizeKnown ? src->size : 0;
    q->sizeExact = src->sizeKnown;
    q->state = 2;
    return;
  }
  // The list names sources, but none was matched for this version: answered without size or
  // address, and the folder is not asked.
  if (ready && install_any_source(files)) {
    q->state = 2;
    return;
  }
  installUrls(game->downloadUrl ? game->downloadUrl : "", list->preferMirror, q->folderUrl, q->mirrorFolderUrl);
  q->request = installOnFileServer(q->folderUrl) ? httpGet(q->folderUrl) : NULL;
  if (!q->request) {
    q->state = 3;
    KVT_LOG(LOG_WARN, INSTALL_LOG_SOURCE, "install: the download size of %s could not be read: the request could not start",
            game->title ? game->title : "");
    return;
  }
  q->state = 1;
}

// The reply of the size query (logged as installSizeFail).
static void installSizeFail(InstallSizeQuery *q, int status, const char *body) {
  // Runs for good replies as well as failed ones. The code only serves the log; for a 200 reply it
  // stands until installArchivePick finds a closer one.
  int32_t code = status == 0 ? INSTALL_NO_CONNECTION : status != 200 ? INSTALL_FOLDER_MISSING : INSTALL_FOLDER_UNREADABLE;
  if (status == 200 && body) {
    FolderIndexEntry *rows = (FolderIndexEntry *)calloc(INSTALL_INDEX_ROWS_MAX, sizeof(FolderIndexEntry));
    if (rows) {
      int n = installFolderParse(body, rows, INSTALL_INDEX_ROWS_MAX);
      const FolderIndexEntry *pick = installArchivePick(rows, n, &code);
      if (pick) {
        char decoded[200];
        // The address uses the name as the index writes it, still encoded; fileName gets the
        // decoded form.
        int w = snprintf(q->fileUrl, sizeof q->fileUrl, "%s%s", q->onMirror ? q->mirrorFolderUrl : q->folderUrl,
                         pick->name);
        if (w > 0 && (size_t)w < sizeof q->fileUrl && installNameDecode(pick->name, decoded, sizeof decoded)) {
          strCopy(q->fileName, decoded, sizeof q->fileName);
          q->size = pick->size;
          q->sizeExact = pick->exact;
          httpClose(q->request);
          q->request = NULL;
          q->state = 2;
          free(rows);
          return;
        }
        q->fileUrl[0] = 0;
        code = INSTALL_FOLDER_UNREADABLE;
      }
      free(rows);
    }
  }
  httpClose(q->request);
  q->request = NULL;
  // One retry: onMirror is set once its request has started, and the state stays 1, so a later
  // installSizePoll reads the mirror's reply.
  if (!q->onMirror && q->mirrorFolderUrl[0]) {
    q->request = httpGet(q->mirrorFolderUrl);
    if (q->request) {
      q->onMirror = 1;
      KVT_LOG(LOG_WARN, INSTALL_LOG_SOURCE, "install: the game folder could not be read (%s), trying the mirror",
              installFailKey(code));
      return;
    }
  }
  q->state = 3;
  KVT_LOG(LOG_WARN, INSTALL_LOG_SOURCE, "install: the download size could not be read: %s", installFailKey(code));
}

void installSizePoll(DownloadList *list) {
  InstallSizeQuery *q = &list->sizeQuery;
  if (q->state != 1 || !q->request) return;
  int status = 0;
  const char *body = NULL;
  size_t length = 0;
  if (!httpPoll(q->request, &status, &body, &length)) return;
  // An empty body is passed as null, so a 200 reply without content counts as an unreadable
  // folder.
  installSizeFail(q, status, length ? body : NULL);
}
