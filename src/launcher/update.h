// Self-update: the signed release manifest, version compare, the package download, checks and
// unpack beside the install root, the helper copy and its start. Main thread only; the requests
// run on the HTTP client's threads and are only polled here.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct Context;
struct HttpHandle;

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

enum {
  UPDATE_NOT_STARTED = 0,
  UPDATE_CHECKING = 1,
  UPDATE_OFFERED = 2,      // a newer version with a file for this system (installable or not)
  UPDATE_DOWNLOADING = 3,
  UPDATE_INSTALLING = 4,   // checked; unpacking (inside one background step)
  UPDATE_READY = 5,        // new root and helper copy ready
  UPDATE_FAILED = 6,       // a download, unpack, copy or helper start failed
  UPDATE_NOTHING = 7,      // a request could not start, a check failed, not newer, cancelled
};
// Why this copy cannot install (UpdateState.reason).
enum {
  UPDATE_REASON_NOT_INSTALLED = 1,
  UPDATE_REASON_NOT_WRITABLE = 2,
  UPDATE_REASON_NO_SPACE = 3,
  UPDATE_REASON_NO_FILE = 4,
};
enum {
  UPDATE_MODE_OFFER = 0,
  UPDATE_MODE_PROGRESS = 1,
  UPDATE_MODE_FAILED = 2,
  UPDATE_MODE_ROLLED_BACK = 3,
  UPDATE_MODE_UNFINISHED = 4,  // the previous start's helper never reported: its leftovers were removed
};
enum { UPDATE_LAYOUT_FOLDER = 2 };
// Sibling roots of the install root that the start-up check or the new copy removes.
enum { UPDATE_LEFTOVER_NEW = 1, UPDATE_LEFTOVER_HELPER = 2, UPDATE_LEFTOVER_OLD = 4, UPDATE_LEFTOVER_TRIES = 90 };
enum { UPDATE_ROOT_MAX = 1200, UPDATE_SIBLING_MAX = 1300, UPDATE_COMMAND_MAX = 4096 };

struct UpdateState {
  int32_t state;
  int32_t canInstall;          // 1 when the install probe passed
  int32_t reason;              // UPDATE_REASON_*, 0 none
  int32_t layout;              // UPDATE_LAYOUT_FOLDER once probed
  int32_t previousFailed;      // the failed mark was found at start, or an unfinished update
  int32_t previousUnfinished;  // the applying mark without a failed mark: the helper never finished
  int32_t leftovers;           // UPDATE_LEFTOVER_* sibling roots still to remove
  int32_t leftoverTries;       // removal passes made
  uint64_t leftoverNextNs;     // no removal pass before this timeNowNs value
  UpdateRelease release;       // version, build, notes and the package of the offered release
  char failedVersion[32];
  char error[UPDATE_ERROR_MAX];
  char programDir[UPDATE_ROOT_MAX];   // the running program's folder
  char targetRoot[UPDATE_ROOT_MAX];   // the install root that will be replaced
  char installRoot[UPDATE_ROOT_MAX];  // full path of the program folder's parent
  char newRoot[UPDATE_SIBLING_MAX];   // "%s.new"
  char helperRoot[UPDATE_SIBLING_MAX];     // "%s.helper"
  char helperProgram[UPDATE_SIBLING_MAX];  // "%s/bin/kvt-morvi.exe" of the helper root
  char oldRoot[UPDATE_SIBLING_MAX];        // "%s.old"
  char relaunchProgram[UPDATE_SIBLING_MAX];  // "%s/bin/kvt-morvi.exe" of the target root
  char failedFile[UPDATE_SIBLING_MAX];     // "%s/failed" of the update folder
  char applyingFile[UPDATE_SIBLING_MAX];   // "%s/applying" of the update folder: version and target root
  char updateFolder[UPDATE_ROOT_MAX];      // "%s/update" of the data folder
  char releaseFolder[256];                 // address of the release folder, ends with '/'
  HttpHandle *manifestRequest, *signatureRequest, *packageRequest;
  uint64_t received, expected;
  int32_t failures;            // entries into UPDATE_FAILED in this run
};

// The update window beside the state: one offer and one rolled-back report per run, one failure
// window per failure.
struct UpdateWindowState {
  Context *window;             // null while closed
  int32_t mode;                // UPDATE_MODE_*
  int32_t closeRequest;
  int32_t openedThisRun;       // an offer or a rolled-back report was shown
  int32_t failuresShown;       // UpdateState.failures when the last failure window opened
  int32_t openFailures;        // failed opens in a row (retried while the renderer starts up)
  uint64_t retryNs;            // no new open before this timeNowNs value
};

// Zeroes the state; the update folder "%s/update" of dataDir is made and the failed file set;
// a failed mark is read (at most 31 bytes, cut at CR or LF), deleted and logged.
void updateInit(UpdateState *u, const char *programDir, const char *dataDir, const char *releaseFolder);
// After updateInit, before updateStart. The copy the helper started (pending 1) removes the
// "%s.helper" sibling once the helper took its report (the applying mark is gone). Any other
// start that finds the applying mark of this install root uses it up: when this program is the
// marked version the update is in place and only the helper sibling goes (nothing reported);
// otherwise the new, helper and old siblings go and, without a failed mark, that version counts
// as failed for this run and the unfinished report opens (previousUnfinished). A mark of another
// install root is left alone. Without a mark, new and helper siblings (an update that ended
// before its helper ran) are removed and logged. Removals refused now (a helper still ending)
// are tried again by updatePoll.
void updateStartupCheck(UpdateState *u, int pending);
// Starts the manifest and signature requests unless one exists: state 1, or 7 when either cannot
// start (both closed).
void updateStart(UpdateState *u);
// State 1: once both replies are in, checks them and offers (2) or ends (7); 1 when it finished.
int updateManifestDone(UpdateState *u);
// State 3: takes the progress; once the package is in, checks, unpacks and makes the helper copy
// (5) or fails (6); 1 when something changed.
int updateDownloadDone(UpdateState *u);
// The background step's part: updateDownloadDone while downloading, updateManifestDone while
// checking, and about once a second a pass over the leftovers still to remove; 1 while the state
// is 1 or 3.
int updatePoll(UpdateState *u);
// Which window the background step opens now (UPDATE_MODE_*), or -1 for none; gameBusy is 1 while
// a game window exists or a game runs.
int updateOpenMode(const UpdateState *u, const UpdateWindowState *w, int gameBusy);
// Marks the window opened in mode (the offer and the rolled-back report once per run, a failure
// window once per failure).
void updateOpened(const UpdateState *u, UpdateWindowState *w, int mode);
// Starts the package request: state 3, or 6 with "the download could not start".
void updateBeginInstall(UpdateState *u);
// Closes the package request; a state of 3 to 5 becomes 7. A ready update's new and helper roots
// are deleted.
void updateCancel(UpdateState *u);
// Closes every request (teardown).
void updateClose(UpdateState *u);
// Install root, read-only attribute, probe file and free space: 1 when this copy can update itself;
// sets layout, reason and every root and program path.
int updateInstallProbe(UpdateState *u);
// Free bytes available to the user on the volume of path (0 when unknown); null restores the system's.
void updateFreeSpaceSet(uint64_t (*freeBytes)(const char *path));
// program followed by count arguments, each in double quotes, one space apart, into out (at most
// size - 5 characters); 0 when an argument holds a quote or ends with a backslash, or it does not fit.
int updateCommandLine(const char *program, const char *const *args, int count, char *out, size_t size);
// State 5: writes the applying mark, then starts the helper copy in "--apply-update" mode; 1 when
// it started (the launcher then closes and writes "go" last), else state 6 with the new and helper
// roots and the mark deleted.
int updateLaunch(UpdateState *u);
