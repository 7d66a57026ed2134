// Launcher core: the self-update's manifest, signature, version compare, package checks, the
// install probe, the helper copy and its start.
#include "launcher/update.h"

#include <windows.h>
#include <sodium.h>
#include <stdarg.h>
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
#include "launcher/files.h"
#include "launcher/json.h"
#include "launcher/plat.h"

// Runs the self-update as a state machine in UpdateState that the caller polls. updateInit clears
// the state and must come first; updateStartupCheck then settles what an earlier update left
// behind. updateStart requests the manifest and its signature, and updatePoll carries the state on
// to an offer. After updateBeginInstall, polling downloads, checks and unpacks the package beside
// the install and copies the running program as a helper. updateLaunch starts that helper, which
// receives the paths of the swap. Paths and release data set while the manifest is handled are
// used by the later steps.
#define UPDATE_LOG_SOURCE "src/update"

#ifndef KVT_RELEASE_KEY
#error "KVT_RELEASE_KEY (cmake/release_key.cmake) is not set"
#endif
#ifndef KVT_VERSION_TEXT
// With this fallback, every release above 0.0.0 counts as newer.
#define KVT_VERSION_TEXT "0.0.0"
#endif

enum : uint32_t { UPDATE_VERSION_PART_MAX = 1000000u };
enum : size_t { UPDATE_ARENA_BYTES = 65536, UPDATE_PATH_MAX = 1400 };

const char *updateReleaseKey(void) { return KVT_RELEASE_KEY; }

const char *updateThisVersion(void) {
  static char version[32];
  if (!version[0]) {
    // The text is cut at the first suffix or blank, so "1.4.2+abc" becomes "1.4.2". The result is
    // kept in the static buffer for later calls.
    size_t n = strcspn(KVT_VERSION_TEXT, "+- \t");
    if (n >= sizeof version) n = sizeof version - 1;
    memcpy(version, KVT_VERSION_TEXT, n);
    version[n] = 0;
  }
  return version;
}

// Reads three dotted numbers after optional blanks and an optional "v": " v1.12.0-rc1" gives 1,
// 12, 0. A suffix after "+", "-" or a blank is accepted but not compared, so "1.12.0-rc1" equals
// "1.12.0". On a refusal the leading parts may already have been written.
int updateVersionParse(const char *text, uint32_t parts[3]) {
  if (!text || !parts) return 0;
  const char *p = text;
  while (*p == ' ' || *p == '\t') p++;
  if ((*p == 'v' || *p == 'V') && p[1] >= '0' && p[1] <= '9') p++;
  for (int i = 0; i < 3; i++) {
    if (*p < '0' || *p > '9') return 0;
    uint32_t value = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + (uint32_t)(*p - '0');
      // Checked after each digit, so the value never passes 10000009 and cannot overflow 32 bits,
      // however long the digit run is.
      if (value > UPDATE_VERSION_PART_MAX) return 0;
      p++;
    }
    parts[i] = value;
    if (i < 2) {
      if (*p != '.') return 0;
      p++;
    }
  }
  return *p == 0 || *p == ' ' || *p == '\t' || *p == '\r' || *p == '\n' || *p == '+' || *p == '-';
}

// The first differing part decides and parts compare as numbers, so 1.10.0 is above 1.9.9.
int updateVersionCompare(const uint32_t a[3], const uint32_t b[3]) {
  for (int i = 0; i < 3; i++)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// Upper-case digits are refused, which leaves one spelling for the package hash that is later
// compared as text.
static int update_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// 64 lower-case hex characters, nothing more.
static int update_hex_lower64(const char *text) {
  if (!text || strlen(text) != 64) return 0;
  for (int i = 0; i < 64; i++)
    if (update_hex_digit(text[i]) < 0) return 0;
  return 1;
}

// Checks a detached Ed25519 signature over the raw bytes as received, so they must not be
// reformatted before this call. Null bytes are accepted only with length 0.
int updateSignatureVerify(const void *bytes, size_t length, const void *signature, size_t signatureLength,
                          const char *keyHex) {
  if ((!bytes && length) || !signature || signatureLength != UPDATE_SIGNATURE_BYTES) return 0;
  if (!update_hex_lower64(keyHex)) return 0;
  unsigned char key[crypto_sign_PUBLICKEYBYTES];
  // Two characters make one key byte: "a3" becomes 10 * 16 + 3 = 163.
  for (int i = 0; i < 32; i++) key[i] = (unsigned char)(update_hex_digit(keyHex[2 * i]) * 16 + update_hex_digit(keyHex[2 * i + 1]));
  return crypto_sign_verify_detached((const unsigned char *)signature, (const unsigned char *)bytes,
                                     (unsigned long long)length, key) == 0;
}

// Needs a non-null text and a size of at least 1. The cut counts bytes: a size of 32 keeps at most
// 31 and the terminator.
static void update_copy_cut(char *out, size_t size, const char *text) {
  size_t n = strlen(text);
  if (n >= size) n = size - 1;
  memcpy(out, text, n);
  out[n] = 0;
}

static void update_read_notes(const JsonValue *root, UpdateRelease *out) {
  const JsonValue *notes = jsonGetArray(root, "notes");
  if (!notes) return;
  for (uint32_t i = 0; i < notes->count && out->noteCount < UPDATE_NOTES_MAX; i++) {
    const char *line = jsonStringOf(notes->values[i]);
    // Entries that are empty or not strings use up no note slot.
    if (!line || !line[0]) continue;
    char *note = out->notes[out->noteCount++];
    update_copy_cut(note, UPDATE_NOTE_BYTES, line);
    // Line breaks and other control characters become spaces, so a note stays one line. The
    // unsigned cast matters: bytes from 128 up, as in UTF-8 letters, could otherwise be negative
    // and be blanked too.
    for (char *c = note; *c; c++)
      if ((unsigned char)*c < 33) *c = ' ';
  }
}

// The first "files" entry named for this system; hasPackage only when its size and hash are usable.
static void update_read_package(const JsonValue *root, UpdateRelease *out) {
  const JsonValue *files = jsonGetArray(root, "files");
  if (!files) return;
  for (uint32_t i = 0; i < files->count; i++) {
    const JsonValue *file = files->values[i];
    if (!file || file->kind != JSON_OBJECT || strcmp(jsonGetString(file, "name"), UPDATE_PACKAGE_NAME) != 0) continue;
    const JsonValue *size = jsonGet(file, "size");
    const char *sha = jsonGetString(file, "sha256");
    // A size that is missing or not a number becomes 0, which the test below refuses.
    int32_t bytes = size && size->kind == JSON_NUMBER ? jsonInt32(size->number) : 0;
    if (bytes >= 1 && update_hex_lower64(sha)) {
      out->hasPackage = 1;
      update_copy_cut(out->packageName, sizeof out->packageName, UPDATE_PACKAGE_NAME);
      out->packageSize = (uint64_t)bytes;
      memcpy(out->packageSha256, sha, 65);
    }
    // The first entry with the name ends the search even when it is unusable. hasPackage then
    // stays 0 and updateManifestDone offers the release without an install.
    return;
  }
}

// Works in a fixed order: HTTP results, signature, then JSON, so the parser sees only bytes that
// the key has signed. A current manifest still fills version, build and notes, but the package
// fields are read only for a newer one.
int updateManifestCheck(int manifestStatus, const char *manifest, size_t manifestLength, int signatureStatus,
                        const void *signature, size_t signatureLength, const char *keyHex,
                        const char *thisVersion, UpdateRelease *out, char *error) {
  memset(out, 0, sizeof *out);
  error[0] = 0;
  if (manifestStatus != 200 || signatureStatus != 200 || !manifest || manifestLength < 1 || !signature ||
      signatureLength != UPDATE_SIGNATURE_BYTES) {
    snprintf(error, UPDATE_ERROR_MAX, "manifest HTTP %d, signature HTTP %d", manifestStatus, signatureStatus);
    return UPDATE_MANIFEST_REFUSED;
  }
  if (!updateSignatureVerify(manifest, manifestLength, signature, signatureLength, keyHex)) {
    snprintf(error, UPDATE_ERROR_MAX, "the manifest signature is invalid");
    return UPDATE_MANIFEST_REFUSED;
  }
  Arena *arena = arenaCreate(UPDATE_ARENA_BYTES);
  char jsonError[JSON_ERROR_MAX];
  const JsonValue *root = arena ? jsonParse(arena, manifest, manifestLength, jsonError) : nullptr;
  // ours starts at zero, so a thisVersion text without a leading number compares as 0.0.0.
  uint32_t theirs[3], ours[3] = {0, 0, 0};
  const char *version = root && root->kind == JSON_OBJECT ? jsonStringOf(jsonGet(root, "version")) : nullptr;
  int result = UPDATE_MANIFEST_REFUSED;
  if (!version || !updateVersionParse(version, theirs)) {
    snprintf(error, UPDATE_ERROR_MAX, "the manifest version is not a version");
  } else {
    update_copy_cut(out->version, sizeof out->version, version);
    update_copy_cut(out->build, sizeof out->build, jsonGetString(root, "build"));
    update_read_notes(root, out);
    updateVersionParse(thisVersion, ours);
    // An equal or older release counts as current, so an older signed manifest cannot lead to a
    // downgrade.
    if (updateVersionCompare(theirs, ours) <= 0) {
      KVT_LOG(LOG_INFO, UPDATE_LOG_SOURCE, "update: this build %s is current against %s", thisVersion, out->version);
      result = UPDATE_MANIFEST_CURRENT;
    } else {
      update_read_package(root, out);
      result = UPDATE_MANIFEST_NEWER;
    }
  }
  // The strings of the JSON tree go with the arena; out holds copies, so nothing in it points
  // there.
  arenaFree(arena);
  return result;
}

// The expected size and hash come from the signed manifest, which extends its signature to the
// package. The size is compared first, so a body of the wrong length is not hashed.
int updatePackageCheck(int status, const void *body, size_t length, const UpdateRelease *release, char *error) {
  error[0] = 0;
  if (status != 200 || !body || (uint64_t)length != release->packageSize) {
    snprintf(error, UPDATE_ERROR_MAX, "the package size is wrong");
    return 0;
  }
  Sha256Ctx ctx;
  unsigned char digest[32];
  char hex[65];
  sha256Init(&ctx);
  sha256Update(&ctx, body, length);
  sha256Final(&ctx, digest);
  sha256Hex(digest, hex);
  if (strcmp(hex, release->packageSha256) != 0) {
    snprintf(error, UPDATE_ERROR_MAX, "the package hash is wrong");
    return 0;
  }
  return 1;
}

int updateSpaceEnough(uint64_t freeBytes, uint64_t packageSize) {
  // Keeps the multiplication and sum below from wrapping round to a small number. A package of 40
  // MiB needs 120 MiB plus the margin.
  if (packageSize > (UINT64_MAX - UPDATE_SPACE_MARGIN) / 3) return 0;
  return freeBytes >= packageSize * 3 + UPDATE_SPACE_MARGIN;
}

// Turns a stored zip name into a path relative to the new root. The result is 0 for a refused
// name, 1 for a usable one, and 2 when only the package prefix is left, which needs no file or
// folder. With the prefix removed, "res/" gives "res" with isFolder set.
int updateMemberName(const char *stored, char *out, size_t size, int *isFolder) {
  *isFolder = 0;
  if (!stored || !out || size == 0) return 0;
  size_t n = strlen(stored);
  if (n == 0 || n > UPDATE_MEMBER_NAME_MAX || n >= size) return 0;
  char name[UPDATE_MEMBER_NAME_MAX + 1];
  // Backslashes become slashes before any check, so the prefix, folder and path tests deal with
  // one separator. The loop runs to n inclusive to take the terminator along.
  for (size_t i = 0; i <= n; i++) name[i] = stored[i] == '\\' ? '/' : stored[i];
  const char *rel = name;
  size_t prefix = strlen(UPDATE_PACKAGE_PREFIX);
  if (strncmp(rel, UPDATE_PACKAGE_PREFIX, prefix) == 0) rel += prefix;
  if (!rel[0]) return 2;
  size_t len = strlen(rel);
  if (rel[len - 1] == '/') {
    *isFolder = 1;
    len--;
  }
  if (len == 0 || rel[0] == '/') return 0;
  // On Windows a colon would name a drive or an alternate data stream instead of a plain file
  // under the root.
  for (size_t i = 0; i < len; i++)
    if (rel[i] == ':' || (unsigned char)rel[i] < 32) return 0;
  memcpy(out, rel, len);
  out[len] = 0;
  if (zipPathUnsafe(out) || filePathReserved(out)) return 0;
  return 1;
}

// A folder of that name does not count, and neither does a path too long for the buffer.
static int update_file_exists(const char *root, const char *relative) {
  char path[UPDATE_PATH_MAX];
  int n = snprintf(path, sizeof path, "%s/%s", root, relative);
  if (n < 0 || (size_t)n >= sizeof path) return 0;
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Every member name is checked before anything is made, then folders and files are written.
static int update_unpack_members(const ZipArchive *zip, const char *newRoot) {
  uint32_t count = zipMemberCount(zip);
  if (count == 0) return 0;
  char name[UPDATE_MEMBER_NAME_MAX + 1];
  int isFolder;
  for (uint32_t i = 0; i < count; i++)
    if (!updateMemberName(zipMemberName(zip, (int)i), name, sizeof name, &isFolder)) return 0;
  platMakeFolders(newRoot);
  for (uint32_t i = 0; i < count; i++) {
    // The first loop has already refused the names that give 0, so this skips only the bare
    // prefix.
    if (updateMemberName(zipMemberName(zip, (int)i), name, sizeof name, &isFolder) != 1) continue;
    char path[UPDATE_PATH_MAX];
    int n = snprintf(path, sizeof path, "%s/%s", newRoot, name);
    if (n < 0 || (size_t)n >= sizeof path) return 0;
    if (isFolder) {
      platMakeFolders(path);
      continue;
    }
    size_t length = 0;
    unsigned char *bytes = zipExtract(zip, (int)i, &length);
    int ok = bytes && fileWriteUnder(newRoot, name, bytes, length);
    free(bytes);
    // Stops at the first member that cannot be extracted or written; updateUnpack then removes the
    // partly written tree.
    if (!ok) return 0;
  }
  return 1;
}

int updateUnpack(const void *zipBytes, size_t length, const char *newRoot, char *error) {
  error[0] = 0;
  ZipArchive *zip = zipBytes ? zipOpenBorrowed(zipBytes, length) : nullptr;
  int ok = zip && update_unpack_members(zip, newRoot);
  zipClose(zip);
  if (!ok)
    snprintf(error, UPDATE_ERROR_MAX, "the zip could not be unpacked");
  else if (!update_file_exists(newRoot, "bin/kvt-morvi.exe"))
    snprintf(error, UPDATE_ERROR_MAX, "the new zip has no launcher");
  else if (!update_file_exists(newRoot, "res/dosbox-staging/dosbox.exe"))
    snprintf(error, UPDATE_ERROR_MAX, "the new zip has no DOSBox");
  // The error text doubles as the failure flag, so every failure above has to set it. A tree
  // without DOSBox must not pass: updateInstallProbe recognises an install by that very file.
  if (error[0]) {
    fileRemoveTree(newRoot);
    return 0;
  }
  return 1;
}

// ---- the update's run: requests, probe, unpack, helper copy, helper start ----

enum : uint64_t {
  UPDATE_MANIFEST_LIMIT = 65536,
  UPDATE_SIGNATURE_LIMIT = 1024,
  UPDATE_PACKAGE_LIMIT = 100663296,  // 96 MiB
};

// A failed query counts as 0 bytes free, so updateInstallProbe reports too little space instead of
// going ahead.
static uint64_t update_free_bytes_system(const char *path) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExA(path, &available, nullptr, nullptr)) return 0;
  return available.QuadPart;
}
static uint64_t (*g_free_bytes)(const char *path) = update_free_bytes_system;

// Replaces the source of the free-space figure for the whole process; null brings the system query
// back.
void updateFreeSpaceSet(uint64_t (*freeBytes)(const char *path)) {
  g_free_bytes = freeBytes ? freeBytes : update_free_bytes_system;
}

static void update_slashes(char *path) {
  for (char *c = path; *c; c++)
    if (*c == '\\') *c = '/';
}

// Accepts files and folders alike; an empty path, such as one that was never set, counts as
// absent.
static int update_exists(const char *path) { return path[0] && GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

static void update_warn(UpdateState *u, int state, const char *error) {
  snprintf(u->error, sizeof u->error, "%s", error);
  KVT_LOG(LOG_WARN, UPDATE_LOG_SOURCE, "update: %s", u->error);
  u->state = state;
  // The count lets updateOpenMode tell a new failure from one already shown. A failed check passes
  // UPDATE_NOTHING instead, so it is only logged and opens no window.
  if (state == UPDATE_FAILED) u->failures++;
}

// Clears the state without closing anything, so no request may be open in it. releaseFolder has to
// end with its slash, because file names are appended to it directly.
void updateInit(UpdateState *u, const char *programDir, const char *dataDir, const char *releaseFolder) {
  memset(u, 0, sizeof *u);
  snprintf(u->programDir, sizeof u->programDir, "%s", programDir ? programDir : "");
  snprintf(u->releaseFolder, sizeof u->releaseFolder, "%s", releaseFolder ? releaseFolder : "");
  // Without a data folder the mark paths stay empty; updateLaunch then refuses, since it could not
  // leave an applying mark.
  if (dataDir && dataDir[0] && strFormat(u->updateFolder, sizeof u->updateFolder, "%s/update", dataDir)) {
    platMakeFolders(u->updateFolder);
    strFormat(u->failedFile, sizeof u->failedFile, "%s/failed", u->updateFolder);
    strFormat(u->applyingFile, sizeof u->applyingFile, "%s/applying", u->updateFolder);
  }
  if (u->failedFile[0] && update_exists(u->failedFile)) {
    size_t length = 0;
    unsigned char *text = fileReadAll(u->failedFile, &length);
    if (text) {
      size_t n = strcspn((const char *)text, "\r\n");
      if (n >= sizeof u->failedVersion) n = sizeof u->failedVersion - 1;
      memcpy(u->failedVersion, text, n);
      u->failedVersion[n] = 0;
      u->previousFailed = u->failedVersion[0] != 0;
      free(text);
    }
    // The mark is removed once looked at, so a failure is reported on one start only and the
    // version can be offered again on the next.
    DeleteFileA(u->failedFile);
    if (u->previousFailed)
      KVT_LOG(LOG_WARN, UPDATE_LOG_SOURCE, "update: the previous update to %s failed and was rolled back",
              u->failedVersion);
  }
  KVT_LOG(LOG_INFO, UPDATE_LOG_SOURCE, "update: checking %s", u->releaseFolder);
}

static int update_roots(UpdateState *u);

// One removal pass over the leftover siblings, only while no applying mark exists (a helper that
// has not taken the new copy's report still runs from "%s.helper"). A refused removal (a program
// of the tree still ending) stays for a later pass; after the last pass it is logged.
static void update_leftovers_pass(UpdateState *u) {
  if (!u->leftovers || update_exists(u->applyingFile)) return;
  const struct {
    int bit;
    const char *path;
  } roots[] = {{UPDATE_LEFTOVER_NEW, u->newRoot}, {UPDATE_LEFTOVER_HELPER, u->helperRoot}, {UPDATE_LEFTOVER_OLD, u->oldRoot}};
  // Counts passes, not folders: on the last allowed pass each root that still resists is logged
  // and given up, which ends the retries.
  u->leftoverTries++;
  for (const auto &r : roots) {
    if (!(u->leftovers & r.bit)) continue;
    // Only a sibling formatted from a known install root, never the root itself.
    if (!u->installRoot[0] || !r.path[0] || strcmp(r.path, u->installRoot) == 0 || !update_exists(r.path)) {
      u->leftovers &= ~r.bit;
    } else if (fileRemoveTree(r.path)) {
      KVT_LOG(LOG_INFO, UPDATE_LOG_SOURCE, "update: removed the leftover %s", r.path);
      u->leftovers &= ~r.bit;
    } else if (u->leftoverTries >= UPDATE_LEFTOVER_TRIES) {
      KVT_LOG(LOG_WARN, UPDATE_LOG_SOURCE, "update: the leftover %s could not be removed", r.path);
      u->leftovers &= ~r.bit;
    }
  }
}

// Decides which sibling folders of an earlier update may go. It needs updateInit first, for the
// mark paths and previousFailed.
void updateStartupCheck(UpdateState *u, int pending) {
  if (!update_roots(u)) return;
  if (pending) {
    // No pass runs here. leftoverNextNs is still 0 after updateInit, so updatePoll tries at its
    // first call, and the pass itself waits until the applying mark is gone.
    u->leftovers = UPDATE_LEFTOVER_HELPER;
    return;
  }
  if (!u->applyingFile[0]) return;
  if (!update_exists(u->applyingFile)) {
    // No update under way: new and helper copies of one that ended before its helper ran.
    u->leftovers = UPDATE_LEFTOVER_NEW | UPDATE_LEFTOVER_HELPER;
    update_leftovers_pass(u);
    u->leftoverNextNs = timeNowNs() + 1000000000ull;
    return;
  }
  size_t length = 0;
  unsigned char *text = fileReadAll(u->applyingFile, &length);
  if (!text) return;
  // "VERSION\nTARGET ROOT\n"
  char version[32] = "", target[UPDATE_ROOT_MAX] = "";
  const char *line = (const char *)text;
  size_t n = strcspn(line, "\r\n");
  if (n < sizeof version) {
    memcpy(version, line, n);
    version[n] = 0;
  }
  line += n;
  while (*line == '\r' || *line == '\n') line++;
  n = strcspn(line, "\r\n");
  // A line too long for its buffer leaves the text empty. An empty target never equals the install
  // root, so such a mark is left alone.
  if (n < sizeof target) {
    memcpy(target, line, n);
    target[n] = 0;
  }
  free(text);
  // The sibling paths were formatted from this install's root, so a mark for another root says
  // nothing about them. The comparison is exact, which works because updateLaunch writes the root
  // in the form that update_roots makes.
  if (strcmp(target, u->installRoot) != 0) {
    KVT_LOG(LOG_INFO, UPDATE_LOG_SOURCE, "update: the applying mark names another install (%s); left alone", target);
    return;
  }
  // Has to go before the pass below, which does nothing while the mark exists.
  DeleteFileA(u->applyingFile);
  // This program at the root is the marked version: the swap was done and only the helper's
  // report is missing. The update counts as finished; the old root stays.
  int finished = version[0] && strcmp(version, updateThisVersion()) == 0;
  u->leftovers = finished ? UPDATE_LEFTOVER_HELPER : UPDATE_LEFTOVER_NEW | UPDATE_LEFTOVER_HELPER | UPDATE_LEFTOVER_OLD;
  if (finished)
    KVT_LOG(LOG_INFO, UPDATE_LOG_SOURCE, "update: the update to %s is in place; its helper copy is removed", version);
  else if (!u->previousFailed && version[0]) {
    // Recorded like a rolled-back update, so updateManifestDone does not offer this version again
    // in this run; previousUnfinished only selects another window mode. A version already read
    // from the failed mark takes precedence.
    snprintf(u->failedVersion, sizeof u->failedVersion, "%s", version);
    u->previousFailed = 1;
    u->previousUnfinished = 1;
    KVT_LOG(LOG_WARN, UPDATE_LOG_SOURCE, "update: the update to %s did not finish; its leftovers are removed",
            version);
  }
  update_leftovers_pass(u);
  u->leftoverNextNs = timeNowNs() + 1000000000ull;
}

static HttpHandle *update_get(const char *url, int timeout, uint64_t limit) {
  HttpRequest r = {};
  r.method = HTTP_GET;
  r.url = url;
  r.timeout = timeout;
  // A redirect answer is left as it is and then fails the later tests for status 200.
  r.noRedirect = 1;
  r.responseLimit = limit;
  return httpRequest(&r);
}

static void update_close_checks(UpdateState *u) {
  httpClose(u->manifestRequest);
  httpClose(u->signatureRequest);
  // Cleared pointers let updateStart begin a new check; it returns at once while either is set.
  u->manifestRequest = nullptr;
  u->signatureRequest = nullptr;
}

void updateStart(UpdateState *u) {
  if (u->manifestRequest || u->signatureRequest) return;
  char url[512];
  // The time in milliseconds makes each address new, so a cache does not answer with an old
  // manifest. Both requests carry the same value.
  unsigned long long t = (unsigned long long)(timeNowNs() / 1000000ull);
  if (strFormat(url, sizeof url, "%s%s?t=%llu", u->releaseFolder, "release.json", t))
    u->manifestRequest = update_get(url, 15, UPDATE_MANIFEST_LIMIT);
  if (strFormat(url, sizeof url, "%s%s?t=%llu", u->releaseFolder, "release.json.sig", t))
    u->signatureRequest = update_get(url, 15, UPDATE_SIGNATURE_LIMIT);
  // Neither answer is of use without the other, so if one request fails to start, the other is
  // closed too.
  if (!u->manifestRequest || !u->signatureRequest) {
    update_close_checks(u);
    update_warn(u, UPDATE_NOTHING, "the request could not start");
    return;
  }
  u->state = UPDATE_CHECKING;
}

// Returns 0 until both answers are complete, then settles the check in one call and returns 1,
// whatever the verdict.
int updateManifestDone(UpdateState *u) {
  if (u->state != UPDATE_CHECKING) return 0;
  int manifestStatus = 0, signatureStatus = 0;
  const char *manifest = nullptr, *signature = nullptr;
  size_t manifestLength = 0, signatureLength = 0;
  if (!httpPoll(u->manifestRequest, &manifestStatus, &manifest, &manifestLength)) return 0;
  if (!httpPoll(u->signatureRequest, &signatureStatus, &signature, &signatureLength)) return 0;
  UpdateRelease release;
  char error[UPDATE_ERROR_MAX];
  int verdict = updateManifestCheck(manifestStatus, manifest, manifestLength, signatureStatus, signature,
                                    signatureLength, updateReleaseKey(), updateThisVersion(), &release, error);
  // Closed only after the check, which reads the response bytes; release holds its own copies.
  update_close_checks(u);
  if (verdict == UPDATE_MANIFEST_REFUSED) {
    update_warn(u, UPDATE_NOTHING, error);
    return 1;
  }
  // Stored before the probe, because updateInstallProbe takes the package size from u->release.
  u->release = release;
  if (verdict == UPDATE_MANIFEST_CURRENT) {
    u->state = UPDATE_NOTHING;
    return 1;
  }
  // Keeps a version that has just failed from being offered and failing again at once. A release
  // with another version text is still offered.
  if (u->previousFailed && strcmp(u->failedVersion, release.version) == 0) {
    KVT_LOG(LOG_WARN, UPDATE_LOG_SOURCE, "update: %s failed on the previous start; not offered again in this run",
            release.version);
    u->state = UPDATE_NOTHING;
    return 1;
  }
  // The release is still offered so that the user hears of it, with canInstall 0 and the reason
  // for the window.
  if (!release.hasPackage) {
    u->reason = UPDATE_REASON_NO_FILE;
    u->canInstall = 0;
    KVT_LOG(LOG_WARN, UPDATE_LOG_SOURCE, "update: %s has no file for this system", release.version);
    u->state = UPDATE_OFFERED;
    return 1;
  }
  if (updateInstallProbe(u)) {
    KVT_LOG(LOG_INFO, UPDATE_LOG_SOURCE, "update: %s is available, this build is %s", release.version,
            updateThisVersion());
    u->canInstall = 1;
    // Of the probe's refusals, only a program outside an installed release ends without an offer;
    // a folder that cannot be written or a full disk is offered with its reason.
    u->state = UPDATE_OFFERED;
  } else if (u->reason == UPDATE_REASON_NOT_INSTALLED) {
    KVT_LOG(LOG_INFO, UPDATE_LOG_SOURCE, "update: this is not an installed release; %s is not offered",
            release.version);
    u->state = UPDATE_NOTHING;
  } else {
    KVT_LOG(LOG_WARN, UPDATE_LOG_SOURCE, "update: %s cannot be installed here (reason %d)", release.version,
            u->reason);
    u->canInstall = 0;
    u->state = UPDATE_OFFERED;
  }
  return 1;
}

// The install root (the program folder's parent as a full path) and the target, sibling and
// program paths formatted from it; 0 when there is none or a path does not fit.
static int update_roots(UpdateState *u) {
  char parent[UPDATE_ROOT_MAX], full[UPDATE_ROOT_MAX];
  u->installRoot[0] = 0;
  // For a program folder "C:/games/kvt/bin" this gives "C:/games/kvt/bin/..", which resolves to
  // "C:/games/kvt".
  if (strFormat(parent, sizeof parent, "%s/..", u->programDir)) {
    update_slashes(parent);
    DWORD n = GetFullPathNameA(parent, sizeof full, full, nullptr);
    // GetFullPathNameA returns 0 on failure and the needed size when the buffer is too small, so
    // only a length that fits is taken.
    if (n >= 1 && n <= sizeof full - 1) {
      update_slashes(full);
      snprintf(u->installRoot, sizeof u->installRoot, "%s", full);
    }
  }
  if (!u->installRoot[0]) return 0;
  snprintf(u->targetRoot, sizeof u->targetRoot, "%s", u->installRoot);
  const char *t = u->targetRoot;
  int fits = strFormat(u->newRoot, sizeof u->newRoot, "%s.new", t) &&
             strFormat(u->helperRoot, sizeof u->helperRoot, "%s.helper", t) &&
             strFormat(u->helperProgram, sizeof u->helperProgram, "%s/bin/kvt-morvi.exe", u->helperRoot) &&
             strFormat(u->oldRoot, sizeof u->oldRoot, "%s.old", t) &&
             strFormat(u->relaunchProgram, sizeof u->relaunchProgram, "%s/bin/kvt-morvi.exe", t);
  return fits;
}

// Tests in order for an install, write access and space; reason keeps the first that fails. It
// also refreshes the paths that the install and launch steps use.
int updateInstallProbe(UpdateState *u) {
  u->canInstall = 0;
  // fits can be 0 although the root is known. Such an install is reported as not writable below,
  // not as missing.
  int fits = update_roots(u);
  char dosbox[UPDATE_SIBLING_MAX];
  if (!u->installRoot[0] ||
      !strFormat(dosbox, sizeof dosbox, "%s/res/dosbox-staging/dosbox.exe", u->installRoot) ||
      !update_exists(dosbox)) {
    u->reason = UPDATE_REASON_NOT_INSTALLED;
    return 0;
  }
  u->layout = UPDATE_LAYOUT_FOLDER;
  DWORD attributes = GetFileAttributesA(u->installRoot);
  char probe[UPDATE_SIBLING_MAX];
  FILE *f = nullptr;
  // Really creating a file is the test, since attributes alone do not show whether access rights
  // allow writing.
  if (fits && attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_READONLY) &&
      strFormat(probe, sizeof probe, "%s/.kvt-update-probe", u->installRoot))
    f = fopen(probe, "wb");
  if (!f) {
    u->reason = UPDATE_REASON_NOT_WRITABLE;
    return 0;
  }
  fclose(f);
  DeleteFileA(probe);
  if (!updateSpaceEnough(g_free_bytes(u->installRoot), u->release.packageSize)) {
    u->reason = UPDATE_REASON_NO_SPACE;
    return 0;
  }
  u->reason = 0;
  return 1;
}

// Expects an offered release with a package, since packageName is empty otherwise, and no open
// package request, because packageRequest is overwritten.
void updateBeginInstall(UpdateState *u) {
  char url[512];
  if (strFormat(url, sizeof url, "%s%s", u->releaseFolder, u->release.packageName))
    u->packageRequest = update_get(url, 600, UPDATE_PACKAGE_LIMIT);
  if (!u->packageRequest) {
    update_warn(u, UPDATE_FAILED, "the download could not start");
    return;
  }
  u->received = 0;
  u->expected = u->release.packageSize;
  u->state = UPDATE_DOWNLOADING;
  KVT_LOG(LOG_INFO, UPDATE_LOG_SOURCE, "update: downloading %s (%zu bytes)", u->release.version,
          (size_t)u->release.packageSize);
}

static void update_remove(const char *path) {
  if (update_exists(path)) fileRemoveTree(path);
}

// Unpack and helper copy; the error text on failure (the new and helper roots then gone).
static int update_install(UpdateState *u, const void *body, size_t length, char *error) {
  u->leftovers = 0;  // removed here; a later pass must not take this update's new folders
  // All three siblings must be gone first: files of an earlier attempt would otherwise mix with
  // the unpacked ones, and the old path is handed to the helper for this update.
  update_remove(u->newRoot);
  update_remove(u->helperRoot);
  update_remove(u->oldRoot);
  if (!updateUnpack(body, length, u->newRoot, error)) return 0;
  char from[UPDATE_SIBLING_MAX], to[UPDATE_SIBLING_MAX];
  platMakeFolders(u->helperRoot);
  // The helper runs from its own copy of bin because Windows does not let the file of a running
  // program be overwritten. The copy's place matches the helperProgram path from update_roots.
  if (!strFormat(from, sizeof from, "%s/bin", u->installRoot) ||
      !strFormat(to, sizeof to, "%s/bin", u->helperRoot) || !fileCopyTree(from, to)) {
    snprintf(error, UPDATE_ERROR_MAX, "the helper copy failed");
    update_remove(u->helperRoot);
    update_remove(u->newRoot);
    return 0;
  }
  return 1;
}

// Returns 1 when the window has something new to show: more bytes received, or the end of the
// download.
int updateDownloadDone(UpdateState *u) {
  if (u->state != UPDATE_DOWNLOADING) return 0;
  int changed = 0;
  uint64_t received = 0, announced = 0;
  if (httpProgress(u->packageRequest, &received, &announced)) {
    if (received != u->received) {
      u->received = received;
      changed = 1;
    }
    // The announced length only serves the progress display; the check below still uses the size
    // from the manifest.
    if (announced) u->expected = announced;
  }
  int status = 0;
  const char *body = nullptr;
  size_t length = 0;
  if (!httpPoll(u->packageRequest, &status, &body, &length)) return changed;
  char error[UPDATE_ERROR_MAX];
  if (!updatePackageCheck(status, body, length, &u->release, error)) {
    update_warn(u, UPDATE_FAILED, error);
  } else {
    // Unpacking and copying run inside this call, so the state has moved on to ready or failed
    // before it returns.
    u->state = UPDATE_INSTALLING;
    if (!update_install(u, body, length, error)) {
      update_warn(u, UPDATE_FAILED, error);
    } else {
      u->state = UPDATE_READY;
      KVT_LOG(LOG_INFO, UPDATE_LOG_SOURCE, "update: %s is ready to install", u->release.version);
    }
  }
  // Closed only now, since body was still being read by the check and the unpacking.
  httpClose(u->packageRequest);
  u->packageRequest = nullptr;
  return 1;
}

// Returns 1 on every call while a check or download runs, even when nothing changed.
int updatePoll(UpdateState *u) {
  if (u->leftovers && timeNowNs() >= u->leftoverNextNs) {
    update_leftovers_pass(u);
    // The time is taken again after the pass, so a slow removal is still followed by a full
    // second's pause.
    u->leftoverNextNs = timeNowNs() + 1000000000ull;
  }
  if (u->state == UPDATE_DOWNLOADING) {
    updateDownloadDone(u);
    return 1;
  }
  if (u->state == UPDATE_CHECKING) {
    updateManifestDone(u);
    return 1;
  }
  return 0;
}

// Picks the window to open now, or -1. News of a failed earlier update goes before an offer, and
// the two share one opening per run. An offer held back by a running game comes up later, since
// the state stays offered.
int updateOpenMode(const UpdateState *u, const UpdateWindowState *w, int gameBusy) {
  if (w->window) return -1;
  if (!w->openedThisRun && u->previousFailed)
    return u->previousUnfinished ? UPDATE_MODE_UNFINISHED : UPDATE_MODE_ROLLED_BACK;
  if (!w->openedThisRun && u->state == UPDATE_OFFERED && !gameBusy) return UPDATE_MODE_OFFER;
  // Not bound to the one opening per run: each new failure is shown once, by comparing the
  // counters.
  if (u->state == UPDATE_FAILED && w->failuresShown != u->failures) return UPDATE_MODE_FAILED;
  return -1;
}

// Has to follow each opening that updateOpenMode chose; without it the same mode would be chosen
// again once the window closes.
void updateOpened(const UpdateState *u, UpdateWindowState *w, int mode) {
  if (mode == UPDATE_MODE_OFFER || mode == UPDATE_MODE_ROLLED_BACK || mode == UPDATE_MODE_UNFINISHED)
    w->openedThisRun = 1;
  if (mode == UPDATE_MODE_FAILED) w->failuresShown = u->failures;
}

void updateCancel(UpdateState *u) {
  httpClose(u->packageRequest);
  u->packageRequest = nullptr;
  if (u->state == UPDATE_READY) {  // unpacked but not started: nothing of it stays behind
    update_remove(u->newRoot);
    update_remove(u->helperRoot);
  }
  // The range test relies on downloading, installing and ready following one another in the enum.
  // An offer or a running check is left as it is.
  if (u->state >= UPDATE_DOWNLOADING && u->state <= UPDATE_READY) u->state = UPDATE_NOTHING;
}

// Closes the requests but leaves the state and the unpacked folders, so a helper that has been
// started keeps its files.
void updateClose(UpdateState *u) {
  update_close_checks(u);
  httpClose(u->packageRequest);
  u->packageRequest = nullptr;
}

// Puts each argument in quotes with one space between: program "C:/a b/x.exe" and argument "12"
// give "C:/a b/x.exe" "12". An argument that plain quotes cannot carry is refused instead of
// escaped, and out is then empty.
int updateCommandLine(const char *program, const char *const *args, int count, char *out, size_t size) {
  if (!out || size < 6) return 0;
  // The reserve leaves room for the terminator. With size 10 the limit is 5, so "abc" with its
  // quotes just fits and a further argument fails.
  size_t limit = size - 5, at = 0;
  out[0] = 0;
  for (int i = -1; i < count; i++) {
    const char *arg = i < 0 ? program : args[i];
    size_t n = arg ? strlen(arg) : 0;
    // A quote would end the argument early; a trailing backslash would escape the closing quote.
    if (!arg || strchr(arg, '"') || (n && arg[n - 1] == '\\') || at + (at ? 1 : 0) + n + 2 > limit) {
      out[0] = 0;
      return 0;
    }
    if (at) out[at++] = ' ';
    out[at++] = '"';
    memcpy(out + at, arg, n);
    at += n;
    out[at++] = '"';
    out[at] = 0;
  }
  return 1;
}

// Returns 1 once the helper runs; the state stays ready, and the caller has to exit because the
// helper waits for this process.
int updateLaunch(UpdateState *u) {
  if (u->state != UPDATE_READY) return 0;
  char go[UPDATE_SIBLING_MAX], started[UPDATE_SIBLING_MAX], log[UPDATE_SIBLING_MAX], pid[16];
  int ok = strFormat(go, sizeof go, "%s/go", u->updateFolder) &&
           strFormat(started, sizeof started, "%s/started", u->updateFolder) &&
           strFormat(log, sizeof log, "%s/apply.log", u->updateFolder);
  // The helper is given this path, so a file left by an earlier run must not be there when it
  // starts.
  if (ok) DeleteFileA(go);
  // Read by the next start when the helper never got as far as its report or its failed mark.
  char mark[UPDATE_ROOT_MAX + 48];
  // Written before the helper starts, so an update that breaks off at any later point leaves a
  // trace. updateStartupCheck reads the same two lines: version, then target root.
  ok = ok && u->applyingFile[0] && strFormat(mark, sizeof mark, "%s\n%s\n", u->release.version, u->targetRoot) &&
       fileWrite(u->applyingFile, mark, strlen(mark));
  snprintf(pid, sizeof pid, "%d", (int)GetCurrentProcessId());
  // The arguments go by position, so their order and the count of 13 below must stay in step with
  // the code that reads them.
  const char *args[13] = {"--apply-update", pid, go, started, u->failedFile, log, u->release.version,
                          u->layout == UPDATE_LAYOUT_FOLDER ? "folder" : "appimage", u->targetRoot,
                          u->newRoot, u->oldRoot, u->relaunchProgram, u->helperProgram};
  char line[UPDATE_COMMAND_MAX], folder[UPDATE_SIBLING_MAX];
  ok = ok && updateCommandLine(u->helperProgram, args, 13, line, sizeof line);
  // The helper's own bin folder becomes its working directory. Windows does not let a folder be
  // removed or renamed while it is a process's current directory, so the install folder must not
  // be used.
  snprintf(folder, sizeof folder, "%s", u->helperProgram);
  char *slash = strrchr(folder, '/');
  if (slash) *slash = 0;
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // Detached and in its own process group, the helper has no share in this console or its Ctrl+C,
  // and it inherits no handles.
  if (ok && CreateProcessA(u->helperProgram, line, nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS,
                           nullptr, folder, &si, &pi)) {
    // Closing the handles does not end the helper; it only gives up this process's references.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    KVT_LOG(LOG_INFO, UPDATE_LOG_SOURCE, "update: the helper started, waiting for the exit");
    return 1;
  }
  update_warn(u, UPDATE_FAILED, "the helper could not start");
  // Left in place, the mark would make the next start report an unfinished update.
  if (u->applyingFile[0]) DeleteFileA(u->applyingFile);
  update_remove(u->newRoot);
  update_remove(u->helperRoot);
  return 0;
}
