// Windows runtime pack: source downloads, the pack worker and the marker.
#include "install/wine.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/http_winhttp.h"
#include "app/zip.h"
#include "core/arena.h"
#include "core/boottrace.h"
#include "core/hash.h"
#include "core/log.h"
#include "core/string_util.h"
#include "install/cab.h"
#include "launcher/endpoints.h"
#include "launcher/files.h"
#include "launcher/files_list.h"
#include "launcher/json.h"
#include "launcher/plat.h"

// Prepares the Windows runtime pack in small steps driven by repeated calls of winePump. The idle
// step checks the pack's marker, then starts the download of the first source still absent from
// memory; the download step checks its size and hash, keeps the bytes and returns to idle. With
// every needed source held, a worker thread extracts, checks and writes the files, and writes the
// marker last. A WineTable says what to fetch and extract, and WineRuntime carries the state
// shared by the pump and the worker. Failures end in RUNTIME_FAILED, where the pump stops.
#define WINE_LOG_SOURCE "src/wine"

// Indexed by part number. Each name is both the target below root and the stem of its ".done"
// marker, and it enters the marker digest, so renaming one makes existing installs count as not
// ready.
static const char *const kPartNames[4] = {"wine-11.22-wow64", "wine-mono-11.3.0-x86.msi", "pack", "wine-11.22-full"};
static const int64_t kStallNs = 60LL * 1000000000LL;

// Names and sizes of the real sources. Their addresses and digests are filled when they can be
// read from the published downloads; until then the pump stops at the first row without one.
static const WineSource kSources[] = {
    {"kvt-wine-11.22-wow64-2.zip", "", 189275556, ""},
    {"kvt-wine-11.22-full-2.zip", "", 205646860, ""},
    {"wine-mono-11.3.0-x86.msi", "", 83348992, ""},
    {"GeneralUser-GS.sf2", "", 32319396, ""},
    {"cnc-ddraw.zip", "", 2688079, ""},
    {"otvdm-v0.9.0.zip", "", 1534798, ""},
    {"python-3.12.10-embed-win32.zip", "", 9960069, ""},
    {"SDL-devel-1.2.15-VC.zip", "", 768598, ""},
    {"SDL_image-devel-1.2.12-VC.zip", "", 1107687, ""},
    {"SDL_ttf-devel-2.0.11-VC.zip", "", 670421, ""},
    {"SDL_mixer-devel-1.2.12-VC.zip", "", 1166513, ""},
    {"SDL_net-devel-1.2.8-VC.zip", "", 32317, ""},
    {"DX81NTger.exe", "", 7837320, ""},
    {"VC6RedistSetup_deu.exe", "", 1837888, ""},
    {"AbNormal Guy.zip", "", 772765, ""},
    {"action10.zip", "", 1385978, ""},
    {"MATONO13.ZIP", "", 737189, ""},
    {"FPOK2-11.ZIP", "", 1438569, ""},
    {"are2v112.zip", "", 350945, ""},
    {"Ultimate Pong.zip", "", 134039, ""},
    {"ppas.zip", "", 301557, ""},
    {"VBRun60sp4.exe", "", 1045192, ""},
    {"helhe204.zip", "", 7157033, ""},
};

// The pack files known so far (the otvdm tree of source 5 is added with the digests).
static const WinePackFile kPackFiles[] = {
    {"dx81/d3drm.dll", 12, "", "d3drm.dll", ""},
    {"msvc/mfc42.dll", 13, "vcredist.exe", "mfc42.dll", ""},
    {"mirror-dlls/CNCS32.dll", 14, "", "AbNormal Guy/CNCS32.dll", ""},
    {"mirror-dlls/CNCS232.DLL", 15, "", "win32/CNCS232.DLL", ""},
    {"mirror-dlls/MSVBVM50.DLL", 16, "", "MSVBVM50.DLL", ""},
    {"mirror-dlls/VB40032.DLL", 17, "", "VB40032.DLL", ""},
    {"mirror-dlls/VBRUN300.DLL", 18, "", "VBRUN300.DLL", ""},
    {"mirror-dlls/KNPS.DLL", 19, "", "Ultimate Pong/knps.dll", ""},
    {"mirror-dlls/KNPG.DLL", 19, "", "Ultimate Pong/knpg.dll", ""},
    {"mirror-dlls/THREED.VBX", 20, "", "THREED.VBX", ""},
    {"vb6-sp4/msvbvm60.dll", 21, "", "msvbvm60.dll", ""},
    {"allegro/alleg42.dll", 22, "", "helherron/alleg42.dll", ""},
    {"cnc-ddraw/ddraw.dll", 4, "", "ddraw.dll", ""},
    {"cnc-ddraw/ddraw.ini", 4, "", "ddraw.ini", ""},
    {"otvdm/otvdm-v0.9.0/vcruntime140.dll", 6, "", "vcruntime140.dll", ""},
    {"sdl/SDL.dll", 7, "", "SDL-1.2.15/lib/x86/SDL.dll", ""},
    {"sdl/SDL_image.dll", 8, "", "SDL_image-1.2.12/lib/x86/SDL_image.dll", ""},
    {"sdl/SDL_mixer.dll", 10, "", "SDL_mixer-1.2.12/lib/x86/SDL_mixer.dll", ""},
    {"sdl/SDL_net.dll", 11, "", "SDL_net-1.2.8/lib/x86/SDL_net.dll", ""},
    {"sdl/SDL_ttf.dll", 9, "", "SDL_ttf-2.0.11/lib/x86/SDL_ttf.dll", ""},
    {"sdl/libFLAC-8.dll", 10, "", "SDL_mixer-1.2.12/lib/x86/libFLAC-8.dll", ""},
    {"sdl/libfreetype-6.dll", 9, "", "SDL_ttf-2.0.11/lib/x86/libfreetype-6.dll", ""},
    {"sdl/libjpeg-8.dll", 8, "", "SDL_image-1.2.12/lib/x86/libjpeg-8.dll", ""},
    {"sdl/libmikmod-2.dll", 10, "", "SDL_mixer-1.2.12/lib/x86/libmikmod-2.dll", ""},
    {"sdl/libogg-0.dll", 10, "", "SDL_mixer-1.2.12/lib/x86/libogg-0.dll", ""},
    {"sdl/libpng15-15.dll", 8, "", "SDL_image-1.2.12/lib/x86/libpng15-15.dll", ""},
    {"sdl/libtiff-5.dll", 8, "", "SDL_image-1.2.12/lib/x86/libtiff-5.dll", ""},
    {"sdl/libvorbis-0.dll", 10, "", "SDL_mixer-1.2.12/lib/x86/libvorbis-0.dll", ""},
    {"sdl/libvorbisfile-3.dll", 10, "", "SDL_mixer-1.2.12/lib/x86/libvorbisfile-3.dll", ""},
    {"sdl/libwebp-2.dll", 8, "", "SDL_image-1.2.12/lib/x86/libwebp-2.dll", ""},
    {"sdl/smpeg.dll", 10, "", "SDL_mixer-1.2.12/lib/x86/smpeg.dll", ""},
    {"sdl/zlib1.dll", 9, "", "SDL_ttf-2.0.11/lib/x86/zlib1.dll", ""},
};

// Rows refer to sources by position in kSources, so inserting or reordering a source means
// renumbering the pack rows and the last value here, the row of the mono installer.
static const WineTable kBuiltIn = {
    kSources, (int32_t)(sizeof kSources / sizeof kSources[0]), kPackFiles,
    (int32_t)(sizeof kPackFiles / sizeof kPackFiles[0]), "kvt-pack-v1.0", 2,
};

const WineTable *wineTableBuiltIn(void) { return &kBuiltIn; }

static const WineTable *wine_table(const WineRuntime *rt) { return rt->table ? rt->table : &kBuiltIn; }

int wineTableSet(WineRuntime *runtime, const WineTable *table) {
  // A running download or worker indexes the current table, so it cannot be exchanged under them.
  if (!runtime || runtime->request || runtime->workerRunning) return 0;
  // The sourceData array has WINE_SOURCES_MAX slots, one per source number. A null table passes
  // and brings back the built-in one.
  if (table && (table->sourceCount < 0 || table->sourceCount > WINE_SOURCES_MAX || table->fileCount < 0)) return 0;
  // Only the pointer is kept: the caller must keep the table alive while the runtime uses it.
  runtime->table = table;
  return 1;
}

static void wine_hex_of(const void *bytes, size_t length, char hex[65]) {
  Sha256Ctx ctx;
  unsigned char digest[32];
  sha256Init(&ctx);
  sha256Update(&ctx, bytes, length);
  sha256Final(&ctx, digest);
  sha256Hex(digest, hex);
}

static int wine_hex_ok(const char *hex) {
  if (!hex || strlen(hex) != 64) return 0;
  // Digests are later compared with strcmp, so upper-case digits are refused here instead of
  // failing as a mismatch after the download.
  for (const char *p = hex; *p; p++)
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return 0;
  return 1;
}

// The pack's sources: the distinct sources of its rows in row order; their count.
static int wine_pack_sources(const WineTable *t, int32_t out[WINE_SOURCES_MAX]) {
  // Sources that no row names are left out and so are not downloaded: in the built-in table these
  // are 0, 1, 2, 3 and 5. Source 19 serves two rows and is listed once.
  int n = 0;
  for (int i = 0; i < t->fileCount; i++) {
    int32_t s = t->files[i].source;
    if (s < 0 || s >= t->sourceCount) continue;
    int seen = 0;
    for (int k = 0; k < n; k++) seen |= out[k] == s;
    if (!seen && n < WINE_SOURCES_MAX) out[n++] = s;
  }
  return n;
}

static int wine_part_sources(const WineTable *t, int32_t part, int32_t out[WINE_SOURCES_MAX]) {
  if (part == WINE_PART_PACK) return wine_pack_sources(t, out);
  if (part == WINE_PART_MONO && t->monoSource >= 0 && t->monoSource < t->sourceCount) {
    out[0] = t->monoSource;
    return 1;
  }
  // The other parts have no sources; their marker digest rests on the label and the part name.
  return 0;
}

// The digest ties a finished part to the table it was made from. Changing the label, or for the
// pack a row's path, digest or order, gives another value, and the pack is made again.
int wineMarkerDigest(const WineRuntime *runtime, int32_t part, char out[65]) {
  out[0] = 0;
  if (!runtime || part < 0 || part > 3) return 0;
  const WineTable *t = wine_table(runtime);
  Sha256Ctx ctx;
  sha256Init(&ctx);
  sha256Update(&ctx, t->label, WINE_LABEL_SIZE);
  sha256Update(&ctx, kPartNames[part], strlen(kPartNames[part]));
  int32_t src[WINE_SOURCES_MAX];
  int n = wine_part_sources(t, part, src);
  for (int i = 0; i < n; i++) sha256Update(&ctx, t->sources[src[i]].sha256, 64);
  if (part == WINE_PART_PACK)
    for (int i = 0; i < t->fileCount; i++) {
      // The ending null is hashed too, so the boundary between a path and what follows is part of
      // the digest.
      sha256Update(&ctx, t->files[i].path, strlen(t->files[i].path) + 1);
      sha256Update(&ctx, t->files[i].sha256, 64);
    }
  unsigned char digest[32];
  sha256Final(&ctx, digest);
  sha256Hex(digest, out);
  return 1;
}

// Ready means that the marker begins with the digest expected from the current table. The part's
// own files are not looked at, so a file deleted later goes unnoticed here.
int winePartReady(const WineRuntime *runtime, int32_t part) {
  if (!runtime || part < 0 || part > 3) return 0;
  char path[1200], want[65];
  if (snprintf(path, sizeof path, "%s/%s.done", runtime->root, kPartNames[part]) >= (int)sizeof path) return 0;
  if (!wineMarkerDigest(runtime, part, want)) return 0;
  size_t length = 0;
  unsigned char *text = fileReadAll(path, &length);
  int ok = text && length >= 64 && memcmp(text, want, 64) == 0;
  free(text);
  return ok;
}

// Clearing the pointers makes a second call harmless, and lets wine_step_idle see that the sources
// are gone.
static void wine_free_sources(WineRuntime *rt) {
  for (int i = 0; i < WINE_SOURCES_MAX; i++) {
    free(rt->sourceData[i]);
    rt->sourceData[i] = NULL;
    rt->sourceSize[i] = 0;
  }
}

// The format must hold exactly one %s and the argument fills it; callers with more to say build
// the text first. The downloaded sources are released, so a later attempt begins from nothing.
void wineFail(WineRuntime *runtime, const char *format, const char *argument) {
  snprintf(runtime->error, sizeof runtime->error, format, argument ? argument : "");
  KVT_LOG(LOG_ERROR, WINE_LOG_SOURCE, "wine: %s", runtime->error);
  runtime->state = RUNTIME_FAILED;
  wine_free_sources(runtime);
}

uint64_t wineBytesTotal(const WineRuntime *runtime) {
  if (!runtime) return 0;
  const WineTable *t = wine_table(runtime);
  int32_t src[WINE_SOURCES_MAX];
  int n = wine_pack_sources(t, src);
  uint64_t total = 0;
  // A source shared by several rows counts once, as it is downloaded once.
  for (int i = 0; i < n; i++) total += t->sources[src[i]].size;
  return total;
}

// ---------------------------------------------------------------- the worker

// The member's bytes (heap; the caller frees them) or null with the error text.
static unsigned char *wine_member(const WineTable *t, const WinePackFile *row, const unsigned char *data, size_t size,
                                  size_t *length, char *err) {
  const char *sourceName = t->sources[row->source].name;
  *length = 0;
  // An empty member name means that the source itself is the file. At least one byte is allocated,
  // since malloc(0) may return null and look like a failure.
  if (!row->member[0]) {
    unsigned char *copy = (unsigned char *)malloc(size ? size : 1);
    if (!copy) snprintf(err, WINE_ERROR_SIZE, "no memory for %s", row->path);
    else memcpy(copy, data, size), *length = size;
    return copy;
  }
  // The four bytes "PK", 3, 4 open an ordinary zip. Anything else is handed to the cabinet reader,
  // including the .exe sources.
  if (size > 3 && data[0] == 0x50 && data[1] == 0x4B && data[2] == 0x03 && data[3] == 0x04) {
    ZipArchive *zip = zipOpenBorrowed(data, size);
    unsigned char *bytes = NULL;
    for (uint32_t i = 0; zip && i < zipMemberCount(zip); i++)
      if (!strcmp(zipMemberName(zip, (int)i), row->member)) {
        bytes = zipExtract(zip, (int)i, length);
        break;
      }
    zipClose(zip);
    if (!bytes) snprintf(err, WINE_ERROR_SIZE, "%s holds no %s", sourceName, row->member);
    return bytes;
  }
  char cabErr[CAB_ERROR_SIZE] = "";
  unsigned char *inner = NULL;
  size_t innerSize = 0;
  // A named inner file is a cabinet within the cabinet. For msvc/mfc42.dll, vcredist.exe is taken
  // out of the source first, and mfc42.dll is then taken out of that.
  if (row->inner[0]) {
    CabPick pick = {row->inner, NULL, 0};
    if (!cabExtract(data, size, cabPickMember, &pick, cabErr)) {
      // The member may have been picked before the extraction failed further on, so it has to be
      // released here too.
      free(pick.found);
      strCopy(err, cabErr, WINE_ERROR_SIZE);
      return NULL;
    }
    if (!pick.found) {
      char cut[151];
      snprintf(err, WINE_ERROR_SIZE, "the cabinet holds no %s", strCut(cut, row->inner, sizeof cut));
      return NULL;
    }
    inner = pick.found;
    innerSize = pick.size;
    // From here data points into inner, which must therefore live until the second extraction is
    // over.
    data = inner;
    size = innerSize;
  }
  CabPick pick = {row->member, NULL, 0};
  int ok = cabExtract(data, size, cabPickMember, &pick, cabErr);
  // Null when there was no inner cabinet, which free ignores. The caller's source bytes are not
  // freed here.
  free(inner);
  if (!ok) {
    free(pick.found);
    strCopy(err, cabErr, WINE_ERROR_SIZE);
    return NULL;
  }
  if (!pick.found) {
    char cut[151];
    snprintf(err, WINE_ERROR_SIZE, "the cabinet holds no %s", strCut(cut, row->member, sizeof cut));
  }
  *length = pick.size;
  return pick.found;
}

// Stops at the first row that fails and leaves the files written so far. Without a matching marker
// they do not count as ready, and the next run of the worker removes the folder first.
static int wine_make_pack(WineRuntime *rt, const char *folder, char *err) {
  const WineTable *t = wine_table(rt);
  platMakeFolders(folder);
  for (int i = 0; i < t->fileCount; i++) {
    const WinePackFile *row = &t->files[i];
    if (row->source < 0 || row->source >= t->sourceCount || !rt->sourceData[row->source]) {
      snprintf(err, WINE_ERROR_SIZE, "%s has no source", row->path);
      return 0;
    }
    size_t length = 0;
    unsigned char *bytes = wine_member(t, row, rt->sourceData[row->source], rt->sourceSize[row->source], &length, err);
    if (!bytes) return 0;
    char hex[65];
    wine_hex_of(bytes, length, hex);
    // The source's hash was checked after its download; this one checks the extracted file, before
    // anything is written under its name.
    if (strcmp(hex, row->sha256) != 0) {
      free(bytes);
      char cut[101], cut2[61];
      snprintf(err, WINE_ERROR_SIZE, "%s from %s has hash %s, not the checked one", strCut(cut, row->path, sizeof cut),
               strCut(cut2, t->sources[row->source].name, sizeof cut2), hex);
      return 0;
    }
    int written = fileWriteMember(folder, row->path, bytes, length);
    free(bytes);
    if (!written) {
      char cut[201];
      snprintf(err, WINE_ERROR_SIZE, "%s could not be written", strCut(cut, row->path, sizeof cut));
      return 0;
    }
  }
  return 1;
}

// Runs on its own thread. While it runs, the pump looks at workerDone alone and leaves the
// sources, the part and the error text to it.
static int wine_worker(void *arg) {
  WineRuntime *rt = (WineRuntime *)arg;
  char err[WINE_ERROR_SIZE] = "";
  int ok = 1;
  if (rt->state == RUNTIME_MAKE && rt->part >= 0 && rt->part <= 3) {
    const char *name = kPartNames[rt->part];
    char path[1200];
    snprintf(path, sizeof path, "%s/%s", rt->root, name);
    // Files from an earlier or broken attempt would otherwise remain among the new ones.
    fileRemoveTree(path);
    if (rt->part == WINE_PART_PACK) {
      ok = wine_make_pack(rt, path, err);
    } else if (rt->part == WINE_PART_MONO) {
      int32_t s = wine_table(rt)->monoSource;
      ok = s >= 0 && rt->sourceData[s] && fileWrite(path, rt->sourceData[s], rt->sourceSize[s]);
      if (!ok) snprintf(err, sizeof err, "%s could not be written", name);
    } else {
      ok = 0;
      snprintf(err, sizeof err, "the runtime part %s is not made on this system", name);
    }
    char marker[1200], digest[65];
    // The marker comes after the contents, so a run cut short in the middle leaves no marker for
    // the new table.
    if (ok) {
      snprintf(marker, sizeof marker, "%s/%s.done", rt->root, name);
      wineMarkerDigest(rt, rt->part, digest);
      if (!fileWrite(marker, digest, 64)) {
        ok = 0;
        snprintf(err, sizeof err, "the marker of %s could not be written", name);
      }
    }
  }
  if (!ok) strCopy(rt->error, err, sizeof rt->error);
  rt->workerOk = ok;
  // Set last: once the pump sees it, the error text and workerOk are already in place. Moved up,
  // it would let the pump read them half written.
  atomicExchange(&rt->workerDone, 1);
  return ok;
}

static int wine_worker_start(WineRuntime *rt) {
  // State and workerDone are set before the thread starts, because the worker reads the state at
  // once and might finish before threadStart returns.
  rt->state = RUNTIME_MAKE;
  rt->workerDone = 0;
  if (!(rt->worker = threadStart("runtime maker", wine_worker, rt))) {
    strCopy(rt->error, "a worker could not start", sizeof rt->error);
    KVT_LOG(LOG_ERROR, WINE_LOG_SOURCE, "wine: %s", rt->error);
    rt->state = RUNTIME_FAILED;
    wine_free_sources(rt);
    return 0;
  }
  // Set only for a thread that exists, since winePump and wineStop join whatever this flag
  // announces.
  rt->workerRunning = 1;
  return 1;
}

// ---------------------------------------------------------------- the pump

// Every row the pack is made from names a source and carries a digest; 0 after wineFail.
static int wine_table_checked(WineRuntime *rt) {
  const WineTable *t = wine_table(rt);
  for (int i = 0; i < t->fileCount; i++) {
    const WinePackFile *row = &t->files[i];
    if (row->source < 0 || row->source >= t->sourceCount) {
      wineFail(rt, "the pack file %s names no source; Windows support cannot be prepared", row->path);
      return 0;
    }
    if (!wine_hex_ok(row->sha256)) {
      wineFail(rt, "no checked digest is known for %s; Windows support cannot be prepared", row->path);
      return 0;
    }
    if (!wine_hex_ok(t->sources[row->source].sha256)) {
      wineFail(rt, "no checked digest is known for %s; Windows support cannot be prepared",
               t->sources[row->source].name);
      return 0;
    }
  }
  // An empty table passes the loop above untouched; without this test an empty pack would be made
  // and marked ready.
  if (t->fileCount == 0) {
    wineFail(rt, "the runtime table lists no pack files%s; Windows support cannot be prepared", "");
    return 0;
  }
  return 1;
}

// Runs at the start, after each accepted download and after the worker. It starts at most one
// download or the worker per call, and returns 1 while there is more to do.
static int wine_step_idle(WineRuntime *rt) {
  if (winePartReady(rt, WINE_PART_PACK)) {
    rt->state = RUNTIME_READY;
    rt->justMade = 0;
    KVT_LOG(LOG_INFO, WINE_LOG_SOURCE, "wine: the runtime parts are ready in %s", rt->root);
    return 0;
  }
  if (rt->justMade) {  // written but not read back: making it again would loop for ever
    rt->justMade = 0;
    wineFail(rt, "the marker of %s could not be written", kPartNames[WINE_PART_PACK]);
    return 0;
  }
  // Done before the first request, so a table that could not lead to a checked pack costs no
  // download.
  if (!wine_table_checked(rt)) return 0;
  platMakeFolders(rt->root);
  const WineTable *t = wine_table(rt);
  rt->part = WINE_PART_PACK;
  // Counted afresh on each pass from the sources held in memory. With sources of 10 and 20 bytes
  // held and a third missing, it is 30 when the third download starts.
  rt->bytesHave = 0;
  int32_t src[WINE_SOURCES_MAX];
  int n = wine_pack_sources(t, src);
  for (int i = 0; i < n; i++) {
    const WineSource *s = &t->sources[src[i]];
    if (rt->sourceData[src[i]]) {
      rt->bytesHave += s->size;
      continue;
    }
    const char *url = endpointsRuntimeUrl(s->name, s->url);
    HttpRequest req = {};
    req.method = HTTP_GET;
    req.url = url;
    req.responseLimit = s->size ? s->size : 1;
    req.hashBody = 1;
    // An empty address starts no request and takes the same way out as a request that could not be
    // made.
    rt->request = url && url[0] ? httpRequest(&req) : NULL;
    if (!rt->request) {
      wineFail(rt, "the download of %s could not start", s->name);
      return 0;
    }
    rt->bytesDone = rt->lastBytes = 0;
    rt->source = src[i];
    rt->bytesExpected = s->size;
    // The stall clock starts with the request, so a server that sends nothing at all is given up
    // as well.
    rt->lastProgress = rt->startTime = (int64_t)timeNowNs();
    rt->state = RUNTIME_DOWNLOAD;
    KVT_LOG(LOG_INFO, WINE_LOG_SOURCE, "wine: downloading %s", url);
    return 1;
  }
  KVT_LOG(LOG_INFO, WINE_LOG_SOURCE, "wine: making %s", kPartNames[WINE_PART_PACK]);
  return wine_worker_start(rt);
}

// One poll of the running download: 1 while it goes on or when its source was accepted, 0 after a
// failure.
static int wine_step_download(WineRuntime *rt) {
  const WineTable *t = wine_table(rt);
  const WineSource *s = &t->sources[rt->source];
  const char *url = endpointsRuntimeUrl(s->name, s->url);
  uint64_t announced = 0;
  httpProgress(rt->request, &rt->bytesDone, &announced);
  int64_t now = (int64_t)timeNowNs();
  // The time of the last change is what counts, not the total time, so a slow download goes on as
  // long as bytes keep arriving.
  if (rt->bytesDone != rt->lastBytes) {
    rt->lastBytes = rt->bytesDone;
    rt->lastProgress = now;
  }
  int status = 0;
  const char *body = NULL;
  size_t length = 0;
  char text[WINE_ERROR_SIZE];
  if (!httpPoll(rt->request, &status, &body, &length)) {
    if (now - rt->lastProgress < (rt->stallNs > 0 ? rt->stallNs : kStallNs)) return 1;
    httpClose(rt->request);
    rt->request = NULL;
    char cut[151];
    snprintf(text, sizeof text, "%s stopped at %llu of %llu bytes", strCut(cut, url, sizeof cut),
             (unsigned long long)rt->bytesDone, (unsigned long long)s->size);
    wineFail(rt, "the download of %s: no data for 60 s", text);
    return 0;
  }
  unsigned char *kept = NULL;
  size_t keptSize = 0;
  unsigned char digest[32];
  int hashed = 0;
  // The length must equal the table's size exactly; a short body or an error page is dropped
  // without being hashed.
  if (status == 200 && body && length > 0 && length == s->size) {
    // The digest and the body must be taken before httpClose ends the request. The taken body then
    // belongs to this function.
    hashed = httpBodyDigest(rt->request, digest);
    kept = httpTakeBody(rt->request, &keptSize);
  }
  httpClose(rt->request);
  rt->request = NULL;
  // Covers a wrong status, a wrong length and a body that could not be taken.
  if (!kept) {
    char cut[151];
    snprintf(text, sizeof text, "%s (HTTP %d, %llu bytes)", strCut(cut, url, sizeof cut), status, (unsigned long long)length);
    wineFail(rt, "the download of %s failed", text);
    return 0;
  }
  char hex[65];
  // Without a digest from the request, the bytes are hashed here, so the comparison below takes
  // place in both cases.
  if (hashed)
    sha256Hex(digest, hex);
  else
    wine_hex_of(kept, keptSize, hex);
  if (strcmp(hex, s->sha256) != 0) {
    free(kept);
    char cut[101];
    snprintf(text, sizeof text, "%s has hash %s", strCut(cut, s->name, sizeof cut), hex);
    wineFail(rt, "%s, not the checked one; it is not used", text);
    return 0;
  }
  KVT_LOG(LOG_INFO, WINE_LOG_SOURCE, "wine: %s downloaded, %zu bytes in %.1f s", s->name, keptSize,
          (double)(now - rt->startTime) / 1e9);
  // The runtime owns the bytes from now on, until wine_free_sources releases them after the
  // worker, on a failure or in wineStop.
  rt->sourceData[rt->source] = kept;
  rt->sourceSize[rt->source] = keptSize;
  // The next idle step counts this source in bytesHave; left standing, its bytes would appear in
  // both counters.
  rt->bytesDone = 0;
  rt->state = RUNTIME_IDLE;
  return 1;
}

// Does one step and returns 1 while more calls are needed, 0 when nothing is wanted or the runtime
// is ready or failed. It does not wait for a download; it joins the worker only once that has
// reported its end.
int winePump(WineRuntime *runtime) {
  WineRuntime *rt = runtime;
  if (!rt || !rt->wanted || rt->state == RUNTIME_READY || rt->state == RUNTIME_FAILED) return 0;
  if (rt->workerRunning) {
    if (!atomicLoad(&rt->workerDone)) return 1;
    // The worker has set workerDone just before returning, so this join is short. The sources may
    // be freed only after it.
    threadJoin(rt->worker);
    rt->workerRunning = 0;
    wine_free_sources(rt);
    if (!rt->workerOk) {
      KVT_LOG(LOG_ERROR, WINE_LOG_SOURCE, "wine: %s", rt->error);
      rt->state = RUNTIME_FAILED;
      return 0;
    }
    rt->state = RUNTIME_IDLE;
    // Tells the idle step that the pack was just written, so a marker that does not read back
    // correctly becomes an error.
    rt->justMade = 1;
    return wine_step_idle(rt);
  }
  if (rt->state == RUNTIME_DOWNLOAD) return wine_step_download(rt);
  if (rt->state == RUNTIME_IDLE) return wine_step_idle(rt);
  return 1;
}

void wineStop(WineRuntime *runtime) {
  if (!runtime) return;
  httpClose(runtime->request);
  runtime->request = NULL;
  if (runtime->workerRunning) {
    // Waits for the worker to finish its whole job, since it has no way to be cancelled. Freeing
    // the sources earlier would pull them from under it.
    threadJoin(runtime->worker);
    runtime->workerRunning = 0;
  }
  wine_free_sources(runtime);
}

// ---------------------------------------------------------------- a table from a file

struct WineTableFile {
  WineTable table;  // first: the record handed out
  // Holds the parsed JSON that the rows' strings come from, so it must last as long as the table.
  Arena *arena;
  WineSource sources[WINE_SOURCES_MAX];
  WinePackFile files[WINE_TABLE_FILES_MAX];
};

WineTable *wineTableLoad(const char *path, char *err, size_t errSize) {
  // The message is set in advance, so the early failures need no text of their own; success clears
  // it at the end.
  snprintf(err, errSize, "%s could not be read", path);
  WineTableFile *f = (WineTableFile *)calloc(1, sizeof *f);
  if (!f) return NULL;
  f->arena = arenaCreate(0);
  const JsonValue *root = f->arena ? jsonLoadFile(path, f->arena) : NULL;
  const JsonValue *sources = root ? jsonGetArray(root, "sources") : NULL;
  const JsonValue *files = root ? jsonGetArray(root, "files") : NULL;
  const char *label = root ? jsonGetString(root, "label") : "";
  // The label must fill its field exactly, because it is copied without an ending null. The counts
  // are limited to the fixed arrays of WineTableFile.
  int ok = sources && files && strlen(label) == WINE_LABEL_SIZE && sources->count <= WINE_SOURCES_MAX &&
           files->count <= WINE_TABLE_FILES_MAX;
  if (root && !ok) snprintf(err, errSize, "%s is not a runtime table", path);
  // With ok in the condition, the first bad row ends this loop and keeps the next one from
  // starting.
  for (uint32_t i = 0; ok && i < sources->count; i++) {
    const JsonValue *s = sources->values[i];
    int64_t size = 0;
    const JsonValue *n = jsonGet(s, "size");
    WineSource *w = &f->sources[i];
    w->name = jsonGetString(s, "name");
    w->url = jsonGetString(s, "url");
    w->sha256 = jsonGetString(s, "sha256");
    // Missing, unreadable, zero and negative sizes are refused. Digests are not examined here;
    // wine_table_checked does that before a download.
    ok = n && jsonInt64(n->number, &size) && size > 0 && w->name[0] && filesPathSafe(w->name);
    w->size = (uint64_t)size;
  }
  for (uint32_t i = 0; ok && i < files->count; i++) {
    const JsonValue *s = files->values[i];
    WinePackFile *w = &f->files[i];
    w->path = jsonGetString(s, "path");
    w->source = jsonGetInt(s, "source");
    w->inner = jsonGetString(s, "inner");
    w->member = jsonGetString(s, "member");
    w->sha256 = jsonGetString(s, "sha256");
    // Checking the source number here lets the rows index the sources directly. The path is joined
    // to the pack folder later, hence filesPathSafe.
    ok = w->source >= 0 && w->source < (int32_t)sources->count && w->path[0] && filesPathSafe(w->path);
  }
  if (!ok) {
    if (root && !strstr(err, "runtime table")) snprintf(err, errSize, "%s has a row that is not usable", path);
    // Works on a half-filled table as well, since the rows own nothing besides the arena and this
    // block.
    wineTableFree(&f->table);
    return NULL;
  }
  f->table.sources = f->sources;
  f->table.sourceCount = (int32_t)sources->count;
  f->table.files = f->files;
  f->table.fileCount = (int32_t)files->count;
  memcpy(f->table.label, label, WINE_LABEL_SIZE);
  // A loaded table has no mono source, so the worker refuses to make that part from it.
  f->table.monoSource = -1;
  err[0] = 0;
  // Points into the larger block, so it must be released with wineTableFree and not with free.
  return &f->table;
}

// Takes only tables from wineTableLoad: the cast relies on the table being the first field of a
// WineTableFile. The built-in table must not be passed.
void wineTableFree(WineTable *table) {
  if (!table) return;
  WineTableFile *f = (WineTableFile *)table;
  if (f->arena) arenaFree(f->arena);
  free(f);
}

// A number outside 0 to 3 gives an empty string, so the result can be printed without a null test.
const char *winePartName(int32_t part) { return part >= 0 && part <= 3 ? kPartNames[part] : ""; }
