// Installer: install jobs, the download list and the install pump.
#include "install/install.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/http_winhttp.h"
#include "launcher/catalog.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/string_util.h"
#include "launcher/endpoints.h"
#include "launcher/files.h"
#include "install/install_extract.h"
#include "install/install_finish.h"
#include "install/install_plan.h"
#include "install/install_stream.h"
#include "launcher/launcher.h"
#include "launcher/library.h"
#include "launcher/ui_texts.h"
#include "install/sound.h"
#include "install/startfile.h"
#include "install/wine.h"
#include "install/wine_setup.h"

// Runs game installs as jobs that installPump moves on, one step per pass and without waiting for
// the network. A job starts in INSTALL_PLAN, fetches a folder listing if its file address isn't
// known, downloads, and is unpacked by a worker thread; then it finishes directly or first goes
// through the Windows steps or the setup actions. The worker reports through workerDone, and the
// pump joins it before it frees what the two share. Failed transfers go through
// install_retry_or_fail, which offers them to the mirror first. One hooked program runs at a time
// for the whole list, tracked in hookJob.
#define INSTALL_LOG_SOURCE "src/install"

// The longest command without its NUL, so the buffer in install_step_actions has 1300 bytes.
enum { INSTALL_COMMAND_MAX = 1299, INSTALL_ERR_SIZE = 200 };

// The short key goes into the log, while uiIndex selects the text shown to the user.
struct InstallFailRow {
  const char *key;
  int uiIndex;
};

// The failure code is the position in this table, so the rows must keep the order of the codes.
// Row 0 stands for "no failure" and has an empty key.
static constexpr InstallFailRow kFailRows[INSTALL_CODE_COUNT] = {
    {"", UI_FAIL_OTHER},
    {"cancelled", UI_FAIL_CANCELLED},
    {"no-source", UI_FAIL_NO_SOURCE},
    {"no-game", UI_NO_START_FOR_VERSION},
    {"blocked", UI_FAIL_BLOCKED},
    {"wrong-list", UI_FAIL_WRONG_LIST},
    {"no-checksum", UI_FAIL_NO_CHECKSUM},
    {"no-request", UI_FAIL_NO_REQUEST},
    {"no-connection", UI_FAIL_NO_CONNECTION},
    {"folder-missing", UI_FAIL_FOLDER_MISSING},
    {"folder-unreadable", UI_FAIL_FOLDER_UNREADABLE},
    {"folder-format", UI_FAIL_FOLDER_FORMAT},
    {"folder-empty", UI_FAIL_FOLDER_EMPTY},
    {"file-missing", UI_FAIL_FILE_MISSING},
    {"download-empty", UI_FAIL_DOWNLOAD_EMPTY},
    {"download-failed", UI_FAIL_DOWNLOAD_BROKE},
    {"file-changed", UI_FAIL_FILE_CHANGED},
    {"unpack-start", UI_FAIL_UNPACK_START},
    {"archive-open", UI_FAIL_ARCHIVE_OPEN},
    {"unpack-file", UI_FAIL_UNPACK_FILE},
    {"write", UI_FAIL_WRITE},
    {"file-list", UI_FAIL_FILE_LIST},
    {"no-start", UI_FAIL_NO_START},
    {"setup-start", UI_FAIL_SETUP_START},
    {"setup-closed", UI_FAIL_SETUP_CLOSED},
    {"setup-data", UI_FAIL_SETUP_DATA},
    {"failed", UI_FAIL_OTHER},
    {"too-large", UI_FAIL_TOO_LARGE},
};
// These two checks catch a row put in or taken out ahead of them, which would shift the later
// codes onto the wrong text.
static_assert(kFailRows[INSTALL_FILE_CHANGED].uiIndex == UI_FAIL_FILE_CHANGED, "failure table");
static_assert(kFailRows[INSTALL_FAILED_OTHER].uiIndex == UI_FAIL_OTHER, "failure table: 26 stays the catch-all");

const char *installFailKey(int32_t code) {
  // A code outside the table, such as -1 or 28, gets the key "failed", while 0 gives the empty
  // key.
  return code >= 0 && code < INSTALL_CODE_COUNT ? kFailRows[code].key : kFailRows[INSTALL_FAILED_OTHER].key;
}

int installFailUiIndex(int32_t code) {
  return code >= 1 && code < INSTALL_CODE_COUNT ? kFailRows[code].uiIndex : kFailRows[INSTALL_FAILED_OTHER].uiIndex;
}

void installFail(InstallJob *job, int32_t code, const char *detail) {
  // When the mirror can't be reached either, the failure noted earlier says more than "no
  // connection" and is reported instead.
  if (code == INSTALL_NO_CONNECTION && job->onMirror && job->firstCode) code = job->firstCode;
  job->code = code;
  // 'detail' must not point into job->detail, since it is copied over it. install_retry_or_fail
  // and install_step_unpack pass a local copy for this reason.
  strCopy(job->detail, detail ? detail : "", sizeof job->detail);
  job->state = INSTALL_FAILED;
  KVT_LOG(LOG_WARN, INSTALL_LOG_SOURCE, "install: %s: %s%s%s", job->title, installFailKey(code),
          job->detail[0] ? ": " : "", job->detail);
}

// ---------------------------------------------------------------- addresses

static int install_under(const char *url, const char *base) {
  size_t n = strlen(base);
  // An empty base must not match: strncmp over 0 bytes would report each address as lying under
  // it.
  return n && strncmp(url, base, n) == 0;
}

int installMirrorAddress(const char *url, char *out, size_t size) {
  if (!out || !size) return 0;
  out[0] = 0;
  const Endpoints *e = endpointsGet();
  if (!url || !install_under(url, e->fileServer) || !e->fileMirror[0]) return 0;
  int w = snprintf(out, size, "%s%s", e->fileMirror, url + strlen(e->fileServer));
  // An address cut short would name another file, so 'out' is emptied when the whole doesn't fit.
  // Otherwise only the base changes and the rest of the path stays as it was.
  if (w < 0 || (size_t)w >= size) {
    out[0] = 0;
    return 0;
  }
  return 1;
}

int installOnFileServer(const char *url) {
  if (!url) return 0;
  const Endpoints *e = endpointsGet();
  const char *rest = install_under(url, e->fileServer)   ? url + strlen(e->fileServer)
                     : install_under(url, e->fileMirror) ? url + strlen(e->fileMirror)
                                                         : NULL;
  // Two dots in a row are refused wherever they stand, so a name like "a..b.zip" is turned down
  // too.
  if (!rest || strstr(rest, "..")) return 0;
  for (const unsigned char *p = (const unsigned char *)rest; *p; p++)
    if (*p <= 0x20 || *p == 0x7f || *p == '?' || *p == '#' || *p == '\\') return 0;
  return 1;
}

void installUrls(const char *downloadUrl, int preferMirror, char folder[400], char mirror[400]) {
  const char *u = downloadUrl ? downloadUrl : "";
  size_t n = strlen(u);
  // The listing step appends file names directly to this address, so it must end in a slash.
  int w = snprintf(folder, 400, "%s%s", u, n && u[n - 1] == '/' ? "" : "/");
  if (w < 0 || w >= 400) folder[0] = 0;
  installMirrorAddress(folder, mirror, 400);
  // The two addresses trade places, which makes the mirror the first source and the normal server
  // the fallback. Without a mirror address the order stays.
  if (preferMirror && mirror[0]) {
    char t[400];
    strCopy(t, folder, sizeof t);
    strCopy(folder, mirror, 400);
    strCopy(mirror, t, 400);
  }
}

int installGamePath(const InstallJob *job, const char *relative, char *out, size_t size) {
  int w = snprintf(out, size, "%s/%s", job->gameFolder, relative ? relative : "");
  if (w < 0 || (size_t)w >= size) return 0;
  size_t folder = strlen(job->gameFolder);
  for (char *p = out; *p; p++) {
    if (*p == '\\') *p = '/';
    // The colon of a drive letter in the game folder is kept, and those in the relative part are
    // replaced: "C:/g" with "a:b" becomes "C:/g/a_b".
    if (*p == ':' && (size_t)(p - out) > folder) *p = '_';
  }
  return 1;
}

// ---------------------------------------------------------------- jobs

static void install_job_release(InstallJob *job) {
  httpClose(job->request);
  job->request = NULL;
  installStreamFree(job->stream);
  job->stream = NULL;
  free(job->data);
  job->data = NULL;
  free(job->runtimeLines);
  job->runtimeLines = NULL;
  if (job->snapshot) {
    wineSnapshotFree(job->snapshot);
    free(job->snapshot);
    job->snapshot = NULL;
  }
  filesFree(&job->files);
}

// Ends a streamed download as cancelled and waits for its worker, which removes what it wrote.
static void install_stream_stop(InstallJob *job) {
  if (!job->stream) return;
  // The end has to be signalled before the join, as the worker may still be waiting for more
  // bytes. The stream is freed after the join because the worker reads from it.
  installStreamEnd(job->stream, INSTALL_CANCELLED, "");
  if (job->workerRunning) threadJoin(job->worker);
  job->workerRunning = 0;
  installStreamFree(job->stream);
  job->stream = NULL;
}

InstallJob *installQueueGame(DownloadList *list, const GameRecord *game, const char *version,
                             InstallSizeQuery *sizeQuery) {
  if (!list || !game) return NULL;
  InstallJob *job = NULL;
  // The newest job of this game decides: one still under way refuses the request, a failed one is
  // used again, and a finished one stays while a new job is added.
  for (int i = list->count - 1; i >= 0; i--) {
    if (list->jobs[i]->id != game->id) continue;
    if (list->jobs[i]->state < INSTALL_DONE) return NULL;
    if (list->jobs[i]->state == INSTALL_FAILED) job = list->jobs[i];
    break;
  }
  if (job) {
    install_job_release(job);
    // Cleared in place, so the job keeps its position in the list and pointers to it remain valid.
    memset(job, 0, sizeof *job);
  } else {
    if (list->count == list->capacity) {
      // Doubling from max(1, count); exactly count + 1 when doubling would overflow.
      int cap = list->count > 0 ? list->count : 1;
      while (cap < list->count + 1) cap = cap > INT32_MAX / 2 ? list->count + 1 : cap * 2;
      // Moves the array of pointers and not the jobs, so an InstallJob held by a worker or in
      // hookJob keeps its address.
      InstallJob **grown = (InstallJob **)realloc(list->jobs, sizeof(InstallJob *) * (size_t)cap);
      if (!grown) return NULL;
      list->jobs = grown;
      list->capacity = cap;
    }
    job = (InstallJob *)calloc(1, sizeof(InstallJob));
    if (!job) return NULL;
    list->jobs[list->count++] = job;
  }
  job->id = game->id;
  job->state = INSTALL_PLAN;
  job->platform = game->platform;
  job->year = game->year;
  job->runtime = list->runtime;
  job->dataDir = list->dataDir;
  strCopy(job->files.cacheFolder, list->cacheFolder, sizeof job->files.cacheFolder);
  filesFree(&job->files);
  strCopy(job->wantedVersion, version ? version : "", sizeof job->wantedVersion);
  strCopy(job->title, game->title ? game->title : "", sizeof job->title);
  installUrls(game->downloadUrl, list->preferMirror, job->folderUrl, job->mirrorFolderUrl);
  filesEnsure(&job->files, game->id, game->changed);
  // Planning needs the game's file list. If that is still on its way, needsPlan leaves the
  // planning to install_step_plan.
  if (job->files.state >= FILES_READY)
    installPlan(list, job, sizeQuery);
  else
    job->needsPlan = 1;
  return job;
}

InstallJob *installJobLast(const DownloadList *list, int32_t gameId) {
  // Searched from the end, because a game may have several jobs and the newest counts.
  for (int i = list ? list->count - 1 : -1; i >= 0; i--)
    if (list->jobs[i]->id == gameId) return list->jobs[i];
  return NULL;
}

int installJobsBusy(const DownloadList *list) {
  if (!list) return 0;
  // A size query still running counts as busy too, although it isn't a job.
  if (list->sizeQuery.state == 1 && list->sizeQuery.request) return 1;
  for (int i = 0; i < list->count; i++)
    if (list->jobs[i]->state < INSTALL_DONE) return 1;
  return 0;
}

// Counts jobs that wait for a free slot as well, unlike the 'active' number in installPump.
int installJobsActive(const DownloadList *list) {
  int n = 0;
  for (int i = 0; list && i < list->count; i++)
    if (list->jobs[i]->state < INSTALL_DONE) n++;
  return n;
}

int installCancel(DownloadList *list, InstallJob *job) {
  if (!list || !job) return 0;
  // The comparison relies on the order of the state values: planning, listing and downloading come
  // first. In a later state, a job that neither runs actions nor passes installWineCancellable is
  // left alone and 0 is returned.
  if (job->state <= INSTALL_DOWNLOAD) {
    // The request is closed before the stream that takes in its data is ended and freed.
    httpClose(job->request);
    job->request = NULL;
    install_stream_stop(job);
  } else if (job->state == INSTALL_ACTIONS) {
    PlayHooks *h = list->hooks;
    // Only this job's own program: the hooks may run another job's, or a game.
    if (job->actionRunning && list->hookJob == job) {
      if (h && h->playHookStop) h->playHookStop(h->context);
      // Clearing the owner lets another job start its program.
      list->hookJob = NULL;
    }
    job->actionRunning = 0;
  } else if (installWineCancellable(list, job)) {
    installWineRelease(list, job);
  } else {
    return 0;
  }
  free(job->data);
  job->data = NULL;
  job->dataSize = 0;
  installFail(job, INSTALL_CANCELLED, "");
  return 1;
}

void installJobsForget(DownloadList *list, int32_t gameId) {
  if (!list) return;
  int kept = 0;
  for (int i = 0; i < list->count; i++) {
    InstallJob *job = list->jobs[i];
    // Forgets finished jobs only, and not while a worker or the hooks still use them. The
    // remaining jobs move down in the same array and keep their order.
    if (job->id == gameId && job->state == INSTALL_DONE && !job->workerRunning && list->hookJob != job) {
      install_job_release(job);
      free(job);
      continue;
    }
    list->jobs[kept++] = job;
  }
  list->count = kept;
}

void installJobsStop(DownloadList *list) {
  if (!list) return;
  PlayHooks *h = list->hooks;
  for (int i = 0; i < list->count; i++) {
    InstallJob *job = list->jobs[i];
    if (job->actionRunning && list->hookJob == job && h && h->playHookStop) h->playHookStop(h->context);
    httpClose(job->request);
    job->request = NULL;
    install_stream_stop(job);
    // A plain unpack worker still reads job->data and writes to the job, so both have to outlive
    // it. A streaming worker was already joined in the call before.
    if (job->workerRunning) threadJoin(job->worker);
    install_job_release(job);
    free(job);
  }
  free(list->jobs);
  list->jobs = NULL;
  list->count = list->capacity = 0;
  list->hookJob = NULL;
  list->wineSetupJob = NULL;
  httpClose(list->sizeQuery.request);
  // Forgets the closed request, so that installJobsBusy no longer sees a running query.
  memset(&list->sizeQuery, 0, sizeof list->sizeQuery);
  wineStop(list->runtime);
}

// ---------------------------------------------------------------- pump steps

static void install_step_plan(DownloadList *list, InstallJob *job, int *active) {
  if (job->needsPlan) {
    // Not a failure: the job stays in its state and is looked at again on the next pass.
    if (job->files.state < FILES_READY) return;
    job->needsPlan = 0;
    // The size query is shared by the list, so it is passed on only when it belongs to this game.
    installPlan(list, job, list->sizeQuery.gameId == job->id ? &list->sizeQuery : NULL);
    // Planning may itself fail the job or move it to another state, and then nothing more may be
    // done here.
    if (job->state != INSTALL_PLAN) return;
  }
  // Tested before any request goes out, so a file that could not be checked isn't downloaded at
  // all.
  if (job->checksumRequired && !job->sha256[0]) {
    installFail(job, INSTALL_NO_CHECKSUM, job->fileName);
    return;
  }
  int parallel = list->parallel > 0 ? list->parallel : INSTALL_PARALLEL_DEFAULT;
  // With all slots taken the job waits in INSTALL_PLAN. The count is raised below when a job
  // starts, so the jobs after it in the same pass see the new number.
  if (*active >= parallel) return;
  job->request = job->fileUrlKnown ? installFileGet(job, job->url) : httpGet(job->folderUrl);
  if (!job->request) {
    installFail(job, INSTALL_NO_REQUEST, "");
    return;
  }
  job->state = job->fileUrlKnown ? INSTALL_DOWNLOAD : INSTALL_LIST;
  (*active)++;
}

static void install_retry_or_fail(InstallJob *job, int32_t code, const char *detail) {
  // The caller may pass job->detail itself, so the text is saved before the job is changed.
  // installFail runs only when installMirror doesn't take the job over.
  char kept[200];
  strCopy(kept, detail ? detail : "", sizeof kept);
  if (!installMirror(job, code)) installFail(job, code, kept);
}

static void install_step_list(InstallJob *job) {
  int status = 0;
  const char *body = NULL;
  size_t length = 0;
  if (!httpPoll(job->request, &status, &body, &length)) return;
  // Remains the answer when the row table can't be allocated, since no pick is made then.
  int32_t code = INSTALL_FOLDER_UNREADABLE;
  int parsed = status == 200 && body && length;
  if (parsed) {
    FolderIndexEntry *rows = (FolderIndexEntry *)calloc(INSTALL_INDEX_ROWS_MAX, sizeof(FolderIndexEntry));
    const FolderIndexEntry *pick = NULL;
    // The listing text belongs to the request, so it is parsed before the request is closed.
    if (rows) pick = installArchivePick(rows, installFolderParse(body, rows, INSTALL_INDEX_ROWS_MAX), &code);
    char url[sizeof job->url], name[200];
    if (pick) {
      int w = snprintf(url, sizeof url, "%s%s", job->folderUrl, pick->name);
      // The address keeps the name as the listing writes it, while fileName gets the decoded form.
      // A cut address or an undecodable name gives up the pick.
      if (w < 0 || (size_t)w >= sizeof url || !installNameDecode(pick->name, name, sizeof name)) {
        pick = NULL;
        code = INSTALL_FOLDER_UNREADABLE;
      }
    }
    if (pick) {
      strCopy(job->url, url, sizeof job->url);
      strCopy(job->fileName, name, sizeof job->fileName);
      // A listing states no checksum, and one from an earlier plan must not be applied to this
      // file.
      job->sha256[0] = 0;
      job->bytesTotal = pick->size;
      // A rounded size serves the progress display only. With 0 here the exact comparison after
      // the download is left out.
      job->expectedSize = pick->exact ? pick->size : 0;
      // 'pick' points into these rows, so its values have to be copied before this line.
      free(rows);
      httpClose(job->request);
      job->request = installFileGet(job, job->url);
      if (job->request)
        job->state = INSTALL_DOWNLOAD;
      else
        install_retry_or_fail(job, INSTALL_NO_REQUEST, "");
      return;
    }
    free(rows);
  }
  httpClose(job->request);
  job->request = NULL;
  // Status 0 means that no answer came. Any other answer without a usable listing, including an
  // empty one, counts as a missing folder.
  if (!parsed) code = status == 0 ? INSTALL_NO_CONNECTION : INSTALL_FOLDER_MISSING;
  install_retry_or_fail(job, code, "");
}

// Before the unpack worker changes the game folder (installExtract keeps its changed files, marks
// it incomplete and deletes it): a running game's folder is never touched, and the entry stays
// listed, without a folder, until the new install finishes.
static int install_folder_check(DownloadList *list, InstallJob *job) {
  // The question whether the game runs is asked only for a complete folder; one marked incomplete
  // is passed on directly.
  if (GetFileAttributesA(job->gameFolder) != INVALID_FILE_ATTRIBUTES && !libraryIncomplete(list->dataDir, job->id)) {
    PlayHooks *h = list->hooks;
    if (h && h->playHookRunning && h->playHookRunning(h->context, job->id)) {
      installFail(job, INSTALL_FAILED_OTHER, "the game is running");
      return 0;
    }
  }
  LibraryEntry *entry = list->library ? libraryFind(list->library, job->id) : NULL;
  if (entry && !entry->builtIn) entry->folder[0] = 0;
  return 1;
}

// The old folder was left as it was (the worker could not begin, or kept it whole): listed again.
static void install_folder_untouched(DownloadList *list, InstallJob *job) {
  LibraryEntry *entry = list->library ? libraryFind(list->library, job->id) : NULL;
  if (entry && !entry->builtIn && GetFileAttributesA(job->gameFolder) != INVALID_FILE_ATTRIBUTES &&
      !libraryIncomplete(list->dataDir, job->id))
    strCopy(entry->folder, job->gameFolder, sizeof entry->folder);
}

static int install_ends(const char *name, const char *ending) {
  size_t n = strlen(name), e = strlen(ending);
  // The length test keeps the pointer from going before the start of a name shorter than the
  // ending.
  return n >= e && _stricmp(name + n - e, ending) == 0;
}

// The archive kinds the unpack step reads with their own structure and CRC checks, so a body cut
// short fails there; anything else is written out as one plain file.
static int install_self_checking(const InstallJob *job) {
  const char *n = job->fileName;
  if (install_ends(n, ".zip") || install_ends(n, ".rar")) return 1;
  // These two kinds count only for Windows games; for any other job the file is treated as plain.
  return job->windows && (install_ends(n, ".7z") || install_ends(n, ".arj"));
}

static void install_worker_reset(DownloadList *list, InstallJob *job) {
  // Must be cleared before the thread starts. A 1 left from an earlier attempt would make the pump
  // take a result that isn't there yet.
  atomicExchange(&job->workerDone, 0);
  job->code = 0;
  job->detail[0] = 0;
  job->dataDir = list->dataDir;
  job->clearFailed = 0;
}

// A download whose members the worker unpacks as they arrive; its outcome goes to the worker,
// whose result the unpack step takes.
static void install_step_stream(DownloadList *list, InstallJob *job) {
  // The worker starts on the first pass after the request and then runs beside the download. Later
  // passes only look at how far both have come.
  if (!job->workerRunning) {
    install_worker_reset(list, job);
    if (!(job->worker = threadStart("install unpack", installExtract, job))) {
      httpClose(job->request);
      job->request = NULL;
      installStreamFree(job->stream);
      job->stream = NULL;
      installFail(job, INSTALL_UNPACK_START, "");
      return;
    }
    job->workerRunning = 1;
  }
  int status = 0;
  size_t length = 0;
  int done = httpPoll(job->request, &status, NULL, &length);
  if (!done && !atomicLoad(&job->workerDone)) return;  // the worker ends early only on failure
  uint64_t received = installStreamReceived(job->stream);
  httpClose(job->request);
  job->request = NULL;
  int32_t code = 0;
  char detail[80] = "";
  if (!done || status != 200 || !received) {
    code = status == 404 ? INSTALL_FILE_MISSING
           : status == 200 ? INSTALL_DOWNLOAD_EMPTY
           : status        ? INSTALL_DOWNLOAD_FAILED
                           : INSTALL_NO_CONNECTION;
    if (status) snprintf(detail, sizeof detail, "HTTP %d", status);
  } else if (received != job->expectedSize) {
    code = INSTALL_DOWNLOAD_FAILED;
    snprintf(detail, sizeof detail, "received %llu of %llu bytes", (unsigned long long)received,
             (unsigned long long)job->expectedSize);
  } else {
    job->bytesDone = job->bytesTotal = received;
  }
  // Code 0 tells the worker that the data is complete, any other code that it has to give up.
  // Either way install_step_unpack joins it and decides what follows.
  installStreamEnd(job->stream, code, detail);
  job->state = INSTALL_UNPACK;
}

static void install_step_download(DownloadList *list, InstallJob *job) {
  uint64_t received = 0, announced = 0;
  if (httpProgress(job->request, &received, &announced)) {
    job->bytesDone = received;
    if (announced) job->bytesTotal = announced;
  }
  if (job->stream) {
    install_step_stream(list, job);
    return;
  }
  int status = 0;
  const char *body = NULL;
  size_t length = 0;
  if (!httpPoll(job->request, &status, &body, &length)) return;
  unsigned char digest[32];
  int hashed = 0;
  if (status == 200 && body && length > 0) {
    // The digest is read while the request still holds the body, because the next call takes the
    // body away.
    hashed = httpBodyDigest(job->request, digest);
    size_t taken = 0;
    job->data = httpTakeBody(job->request, &taken);  // the archive stays where it arrived
    job->dataSize = job->data ? taken : 0;
  }
  // Asked before the request is closed, since the answer is kept there.
  int tooLarge = !job->data && httpOverLimit(job->request);
  httpClose(job->request);
  job->request = NULL;
  if (tooLarge) {  // the mirror's copy is no smaller
    installFail(job, INSTALL_TOO_LARGE, "over 64 MiB");
    return;
  }
  if (!job->data) {
    int32_t code = status == 404   ? INSTALL_FILE_MISSING
                   : status == 200 ? INSTALL_DOWNLOAD_EMPTY
                   : status        ? INSTALL_DOWNLOAD_FAILED
                                   : INSTALL_NO_CONNECTION;
    char detail[32] = "";
    if (status) snprintf(detail, sizeof detail, "HTTP %d", status);
    install_retry_or_fail(job, code, detail);
    return;
  }
  // Under Wine a cut chunked body still ends as 200: the received bytes are checked against the
  // size stated for the file; without one only archives, which check themselves, are taken.
  char cut[80] = "";
  if (job->expectedSize && job->dataSize != job->expectedSize)
    snprintf(cut, sizeof cut, "received %llu of %llu bytes", (unsigned long long)job->dataSize,
             (unsigned long long)job->expectedSize);
  else if (!job->expectedSize && !announced && !install_self_checking(job))
    strCopy(cut, "the size of the download is not known", sizeof cut);
  // An empty 'cut' means that the size raised no objection. Otherwise the data is dropped before
  // the mirror is tried, so that two archives are never held at once.
  if (cut[0]) {
    free(job->data);
    job->data = NULL;
    job->dataSize = 0;
    install_retry_or_fail(job, INSTALL_DOWNLOAD_FAILED, cut);
    return;
  }
  if (job->sha256[0]) {
    char hex[65];
    if (!hashed) {  // hashed while it arrived, unless the client could not
      Sha256Ctx ctx;
      sha256Init(&ctx);
      sha256Update(&ctx, job->data, job->dataSize);
      sha256Final(&ctx, digest);
    }
    sha256Hex(digest, hex);
    // Compared without regard to case, because the listed checksum may use capital letters.
    if (_stricmp(hex, job->sha256) != 0) {
      KVT_LOG(LOG_WARN, INSTALL_LOG_SOURCE, "install: %s: %s has sha256 %s, the website lists %s", job->title,
              job->fileName, hex, job->sha256);
      free(job->data);
      job->data = NULL;
      job->dataSize = 0;
      install_retry_or_fail(job, INSTALL_FILE_CHANGED, job->fileName);
      return;
    }
  }
  job->bytesDone = job->bytesTotal = job->dataSize;
  job->dataDir = list->dataDir;
  // Fails without trying the mirror, as the local path would be just as long.
  if (!installJobPaths(job)) {
    free(job->data);
    job->data = NULL;
    installFail(job, INSTALL_WRITE, "the data folder path is too long");
    return;
  }
  // Comes after the size and checksum tests, so a bad download leaves the installed game listed.
  // From here on its library entry has no folder.
  if (!install_folder_check(list, job)) {
    free(job->data);
    job->data = NULL;
    job->dataSize = 0;
    return;
  }
  install_worker_reset(list, job);
  if (!(job->worker = threadStart("install unpack", installExtract, job))) {
    free(job->data);
    job->data = NULL;
    // No worker ran, so the folder taken out of the library entry a moment ago is put back.
    install_folder_untouched(list, job);
    installFail(job, INSTALL_UNPACK_START, "");
    return;
  }
  job->workerRunning = 1;
  job->state = INSTALL_UNPACK;
}

static void install_step_unpack(DownloadList *list, InstallJob *job) {
  if (!atomicLoad(&job->workerDone)) return;
  threadJoin(job->worker);
  job->workerRunning = 0;
  // Stream and data are shared with the worker, so both are freed after the join.
  installStreamFree(job->stream);
  job->stream = NULL;
  free(job->data);
  job->data = NULL;
  job->dataSize = 0;
  if (!job->unpackOk) {
    int32_t code = job->code ? job->code : INSTALL_FAILED_OTHER;
    if (job->clearFailed) {  // the old folder could not be cleared: the mirror would not help
      install_folder_untouched(list, job);
      // installFail writes into job->detail, so its text is passed as a copy.
      char detail[sizeof job->detail];
      strCopy(detail, job->detail, sizeof detail);
      installFail(job, code, detail);
      return;
    }
    install_retry_or_fail(job, code, job->detail);
    return;
  }
  job->actionCursor = job->actionRunning = job->manifestDirty = 0;
  // A problem noted in the setup data fails the job here, after a successful unpack and before any
  // action runs.
  if (job->actionError[0]) {
    installFail(job, INSTALL_SETUP_DATA, job->actionError);
  } else if (job->windows) {
    job->state = INSTALL_WINDOWS;
    job->wineStep = 0;
    KVT_LOG(LOG_INFO, INSTALL_LOG_SOURCE, "install: %s: a Windows game with %d action(s)", job->title, job->actionCount);
  } else if (job->actionCount == 0) {
    installFinish(list, job);
  } else {
    job->state = INSTALL_ACTIONS;
    KVT_LOG(LOG_INFO, INSTALL_LOG_SOURCE, "install: %s: %d mandatory action(s)", job->title, job->actionCount);
  }
}

static void install_step_actions(DownloadList *list, InstallJob *job) {
  PlayHooks *h = list->hooks;
  // Each pass does one thing: watch the running program, or deal with the action at the cursor.
  // installActionDone is called after a program that ended with 0 and after a skipped action.
  if (job->actionRunning) {
    if (list->hookJob != job || !h || !h->playHookAlive) return;
    int32_t exitCode = 0;
    if (!h->playHookAlive(h->context, &exitCode)) return;
    // The program has already ended; the stop call comes before hookJob is cleared, so the hooks
    // are done with this job when the next one may start.
    if (h->playHookStop) h->playHookStop(h->context);
    job->actionRunning = 0;
    list->hookJob = NULL;
    if (exitCode != 0)
      installFail(job, INSTALL_SETUP_CLOSED, "");
    else
      installActionDone(list, job);
    return;
  }
  if (job->actionCursor >= job->actionCount) {
    installFinish(list, job);
    return;
  }
  const InstallAction *a = &job->actions[job->actionCursor];
  if (a->kind == FILE_KIND_CONFIGURATOR) {
    // File list changes still pending are written before a configurator entry is dealt with, and a
    // failed write ends the job.
    if (job->manifestDirty && job->manifestPath[0] && !libraryManifestWrite(job->gameFolder, job->manifestPath)) {
      installFail(job, INSTALL_FILE_LIST, "");
      return;
    }
    job->manifestDirty = 0;
  }
  if (a->kind == FILE_KIND_CONFIGURATOR || a->firstRun) {
    // Several skipped entries may follow each other, so the flag makes sure that the sound
    // settings are applied once per job.
    if (!job->soundDone) {
      soundConfigApply(job->gameFolder);
      job->soundDone = 1;
    }
    KVT_LOG(LOG_INFO, INSTALL_LOG_SOURCE, "install: %s: %s skipped, a setup program is never run during the download",
            job->title, a->name);
    installActionDone(list, job);
    return;
  }
  // One hooked program at a time: wait while another job's runs.
  if (list->hookJob && list->hookJob != job) return;
  char command[INSTALL_COMMAND_MAX + 1];
  int w = snprintf(command, sizeof command, "%s%s%s", a->name, a->arguments[0] ? " " : "", a->arguments);
  // A length above the limit means that snprintf cut the command, and a cut command must not be
  // started.
  if (w < 1 || w > INSTALL_COMMAND_MAX || !installStartCheck(job->gameFolder, command) || !h || !h->playHookStart) {
    installFail(job, INSTALL_SETUP_START, a->name);
    return;
  }
  strCopy(job->actionLabel, a->label[0] ? a->label : a->name, sizeof job->actionLabel);
  char err[INSTALL_ERR_SIZE] = "";
  int started = h->playHookStart(h->context, job->id, job->gameFolder, command, job->year, job->memsize, job->cycles,
                                 job->cyclesProtected, a->workdir, a->mount, job->title, err, sizeof err);
  if (started < 0) return;  // a game or another setup program runs: again on a later pass
  if (!started) {
    installFail(job, INSTALL_SETUP_START, err[0] ? err : a->name);
    return;
  }
  // Set only after a successful start, because installCancel and installJobsStop take the flag as
  // a sign that there is a program to stop.
  job->actionRunning = 1;
  list->hookJob = job;
  KVT_LOG(LOG_INFO, INSTALL_LOG_SOURCE, "install: %s: action %d/%d %s", job->title, job->actionCursor + 1,
          job->actionCount, a->name);
}

void installPump(DownloadList *list) {
  if (!list) return;
  installSizePoll(list);
  winePump(list->runtime);
  int active = 0;
  for (int i = 0; i < list->count; i++) {
    int s = list->jobs[i]->state;
    // Only listing, downloading and unpacking take up a slot; setup steps don't. A slot freed
    // during this pass is counted as free on the next one.
    if (s >= INSTALL_LIST && s <= INSTALL_UNPACK) active++;
  }
  for (int i = 0; i < list->count; i++) {
    InstallJob *job = list->jobs[i];
    filesPoll(&job->files);
    switch (job->state) {
      case INSTALL_PLAN: install_step_plan(list, job, &active); break;
      case INSTALL_LIST: install_step_list(job); break;
      case INSTALL_DOWNLOAD: install_step_download(list, job); break;
      case INSTALL_UNPACK: install_step_unpack(list, job); break;
      case INSTALL_WINDOWS:
        // The step is a function pointer, so a list opened without Windows support fails such jobs
        // with a message instead of leaving them waiting.
        if (list->windowsStep)
          list->windowsStep(list, job);
        else
          installFail(job, INSTALL_SETUP_START, "Windows games cannot be set up here");
        break;
      case INSTALL_ACTIONS: install_step_actions(list, job); break;
      default: break;
    }
  }
}

// ---------------------------------------------------------------- the launcher's list

DownloadList *installDownloadsOpen(Launcher *l, PlayHooks *hooks) {
  if (!l) return NULL;
  DownloadList *list = (DownloadList *)calloc(1, sizeof(DownloadList));
  if (!list) return NULL;
  strCopy(list->dataDir, l->library.dataDir, sizeof list->dataDir);
  strCopy(list->cacheFolder, l->sync.cacheFolder, sizeof list->cacheFolder);
  // Library and hooks are borrowed, so both have to outlive the list.
  list->library = &l->library;
  list->hooks = hooks;
  // The runtime pack lives beside the games; without its record Windows jobs fail at their step.
  list->runtime = (WineRuntime *)calloc(1, sizeof(WineRuntime));
  if (list->runtime) snprintf(list->runtime->root, sizeof list->runtime->root, "%s/runtime", list->dataDir);
  // A table file beside the endpoints replaces the built-in one (the demo's and the tests' fixture
  // pack); the real program has none.
  char table[1100], err[300];
  if (list->runtime && endpointsFolder()[0] &&
      snprintf(table, sizeof table, "%s/runtime-table.json", endpointsFolder()) < (int)sizeof table &&
      GetFileAttributesA(table) != INVALID_FILE_ATTRIBUTES) {
    list->runtimeTable = wineTableLoad(table, err, sizeof err);
    if (list->runtimeTable && wineTableSet(list->runtime, list->runtimeTable))
      KVT_LOG(LOG_INFO, INSTALL_LOG_SOURCE, "install: the Windows runtime table is %s", table);
    else
      KVT_LOG(LOG_WARN, INSTALL_LOG_SOURCE, "install: %s", err);
  }
  list->windowsStep = installWinePump;
  l->downloads = list;
  return list;
}

void installLauncherPump(Launcher *l) {
  if (!l || !l->downloads) return;
  DownloadList *list = l->downloads;
  int parallel = l->prefs.values.parallel;
  // A preference of 0 gives the default and 9 gives 6. It is read on each pass, so a change takes
  // effect without a restart.
  list->parallel = parallel < 1 ? INSTALL_PARALLEL_DEFAULT : parallel > 6 ? 6 : parallel;
  // Used when a game is queued, so jobs already in the list keep the order of their sources.
  list->preferMirror = l->prefs.values.preferMirror;
  installPump(list);
}

void installLauncherStop(Launcher *l) {
  if (!l || !l->downloads) return;
  // Has to come first: it joins the workers and stops the runtime, which must still exist then.
  // The table is freed after the runtime that was given it.
  installJobsStop(l->downloads);
  free(l->downloads->runtime);
  wineTableFree(l->downloads->runtimeTable);
  free(l->downloads);
  l->downloads = NULL;
}
