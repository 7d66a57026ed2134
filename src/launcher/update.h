// Self-update: the signed release manifest, version compare and the package checks and unpack.
// Pure calls on bytes the caller fetched; main thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#define UPDATE_PACKAGE_NAME "kvt-morvi-win.zip"  // the folder layout's file in "files"
#define UPDATE_PACKAGE_PREFIX "kvt-morvi-win/"   // leading folder stripped from member names

enum {
  UPDATE_NOTES_MAX = 10,
  UPDATE_NOTE_BYTES = 220,
  UPDATE_SIGNATURE_BYTES = 64,
  UPDATE_MEMBER_NAME_MAX = 399,
  UPDATE_ERROR_MAX = 200,
};
enum : uint64_t { UPDATE_SPACE_MARGIN = 134217728u };  // 128 MiB beside 3 x the package size

// What a verified manifest holds.
struct UpdateRelease {
  char version[32];
  char build[96];
  char notes[UPDATE_NOTES_MAX][UPDATE_NOTE_BYTES];
  int32_t noteCount;
  int32_t hasPackage;          // 1 when "files" has a valid entry for this system
  char packageName[128];
  uint64_t packageSize;
  char packageSha256[65];      // 64 lower-case hex characters
};

enum { UPDATE_MANIFEST_REFUSED = 0, UPDATE_MANIFEST_CURRENT = 1, UPDATE_MANIFEST_NEWER = 2 };

// The build's release public key (64 lower-case hex characters).
const char *updateReleaseKey(void);
// The version part of this build's text ("0.50.7" of "0.50.7+g0b78f21").
const char *updateThisVersion(void);

// Optional blanks, an optional 'v'/'V', three '.'-separated numbers of at most 1,000,000, then the
// end, a blank, CR, LF, '+' or '-'. 1 for a version (parts filled), 0 otherwise.
int updateVersionParse(const char *text, uint32_t parts[3]);
// -1, 0 or 1 as a is older than, equal to or newer than b.
int updateVersionCompare(const uint32_t a[3], const uint32_t b[3]);
// 1 when the signature is exactly 64 bytes and the Ed25519 signature of the bytes under the key;
// a key that is not 64 hex digits verifies nothing.
int updateSignatureVerify(const void *bytes, size_t length, const void *signature, size_t signatureLength,
                          const char *keyHex);
// Checks both replies (status 200, a manifest body, a 64-byte signature), the signature under the
// key, then reads the manifest into out. REFUSED with the error text; CURRENT (logged) when the
// version is not newer than thisVersion; NEWER otherwise (out->hasPackage says whether there is a
// usable file for this system).
int updateManifestCheck(int manifestStatus, const char *manifest, size_t manifestLength, int signatureStatus,
                        const void *signature, size_t signatureLength, const char *keyHex,
                        const char *thisVersion, UpdateRelease *out, char *error /* UPDATE_ERROR_MAX */);
// Size first (status 200 and exactly the manifest's size; the hash is not computed otherwise), then
// the SHA-256. 0 with "the package size is wrong" or "the package hash is wrong".
int updatePackageCheck(int status, const void *body, size_t length, const UpdateRelease *release,
                       char *error /* UPDATE_ERROR_MAX */);
// 1 when the free bytes cover 3 x the package size + 128 MiB.
int updateSpaceEnough(uint64_t freeBytes, uint64_t packageSize);
// A stored member name made relative to the new root: backslashes to '/', the package prefix
// removed, a trailing '/' removed (*isFolder set). 1 with the name in out, 2 for the prefix folder
// alone (skipped), 0 refused: null, empty, too long, starts with '/', ':', a byte below 32, a ".."
// component or a name Windows reserves.
int updateMemberName(const char *stored, char *out, size_t size, int *isFolder);
// Unpacks the zip under newRoot after every member name passed; the new root must then hold
// "bin/kvt-morvi.exe" and "res/dosbox-staging/dosbox.exe". On failure the new root is deleted and
// error holds "the zip could not be unpacked", "the new zip has no launcher" or "... no DOSBox".
int updateUnpack(const void *zip, size_t length, const char *newRoot, char *error /* UPDATE_ERROR_MAX */);
