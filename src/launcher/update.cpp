// Launcher core: the self-update's manifest, signature, version compare and package checks.
#include "launcher/update.h"

#include <windows.h>
#include <sodium.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/zip.h"
#include "core/arena.h"
#include "core/hash.h"
#include "core/log.h"
#include "launcher/files.h"
#include "launcher/json.h"
#include "launcher/plat.h"

#define UPDATE_LOG_SOURCE "src/update"

#ifndef KVT_RELEASE_KEY
#error "KVT_RELEASE_KEY (cmake/release_key.cmake) is not set"
#endif
#ifndef KVT_VERSION_TEXT
#define KVT_VERSION_TEXT "0.0.0"
#endif

enum : uint32_t { UPDATE_VERSION_PART_MAX = 1000000u };
enum : size_t { UPDATE_ARENA_BYTES = 65536, UPDATE_PATH_MAX = 1400 };

const char *updateReleaseKey(void) { return KVT_RELEASE_KEY; }

const char *updateThisVersion(void) {
  static char version[32];
  if (!version[0]) {
    size_t n = strcspn(KVT_VERSION_TEXT, "+- \t");
    if (n >= sizeof version) n = sizeof version - 1;
    memcpy(version, KVT_VERSION_TEXT, n);
    version[n] = 0;
  }
  return version;
}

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

int updateVersionCompare(const uint32_t a[3], const uint32_t b[3]) {
  for (int i = 0; i < 3; i++)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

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

int updateSignatureVerify(const void *bytes, size_t length, const void *signature, size_t signatureLength,
                          const char *keyHex) {
  if ((!bytes && length) || !signature || signatureLength != UPDATE_SIGNATURE_BYTES) return 0;
  if (!update_hex_lower64(keyHex)) return 0;
  unsigned char key[crypto_sign_PUBLICKEYBYTES];
  for (int i = 0; i < 32; i++) key[i] = (unsigned char)(update_hex_digit(keyHex[2 * i]) * 16 + update_hex_digit(keyHex[2 * i + 1]));
  return crypto_sign_verify_detached((const unsigned char *)signature, (const unsigned char *)bytes,
                                     (unsigned long long)length, key) == 0;
}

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
    if (!line || !line[0]) continue;
    char *note = out->notes[out->noteCount++];
    update_copy_cut(note, UPDATE_NOTE_BYTES, line);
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
    int32_t bytes = size && size->kind == JSON_NUMBER ? jsonInt32(size->number) : 0;
    if (bytes >= 1 && update_hex_lower64(sha)) {
      out->hasPackage = 1;
      update_copy_cut(out->packageName, sizeof out->packageName, UPDATE_PACKAGE_NAME);
      out->packageSize = (uint64_t)bytes;
      memcpy(out->packageSha256, sha, 65);
    }
    return;
  }
}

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
    if (updateVersionCompare(theirs, ours) <= 0) {
      KVT_LOG(LOG_INFO, UPDATE_LOG_SOURCE, "update: this build %s is current against %s", thisVersion, out->version);
      result = UPDATE_MANIFEST_CURRENT;
    } else {
      update_read_package(root, out);
      result = UPDATE_MANIFEST_NEWER;
    }
  }
  arenaFree(arena);
  return result;
}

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
  if (packageSize > (UINT64_MAX - UPDATE_SPACE_MARGIN) / 3) return 0;
  return freeBytes >= packageSize * 3 + UPDATE_SPACE_MARGIN;
}

int updateMemberName(const char *stored, char *out, size_t size, int *isFolder) {
  *isFolder = 0;
  if (!stored || !out || size == 0) return 0;
  size_t n = strlen(stored);
  if (n == 0 || n > UPDATE_MEMBER_NAME_MAX || n >= size) return 0;
  char name[UPDATE_MEMBER_NAME_MAX + 1];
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
  for (size_t i = 0; i < len; i++)
    if (rel[i] == ':' || (unsigned char)rel[i] < 32) return 0;
  memcpy(out, rel, len);
  out[len] = 0;
  if (zipPathUnsafe(out) || filePathReserved(out)) return 0;
  return 1;
}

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
  if (error[0]) {
    fileRemoveTree(newRoot);
    return 0;
  }
  return 1;
}
