// The user's hub account: sign-in state, token, name and picture, administrator flag, presence,
// the saved sign-in file, and the finishing of sign-in and sign-up requests. Main thread only.
//
// Saved sign-in file "%s/account" in "%s/kvt-morvi" under the per-user folder: six lines
// "%s\n%d\n%d\n%s\n%s\n%d\n" (token, user id, presence status, display name, avatar URL,
// administrator). The token line is stored protected for the current Windows user as
// "dpapi1:" followed by the base64 text (no line breaks) of the CryptProtectData blob, made
// without extra entropy; a first line without that marker is a plain token of older files.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "app/http_winhttp.h"

// 0 online, 1 hidden, 2 away, 3 busy.
typedef int32_t PresenceStatus;
enum { PRESENCE_ONLINE = 0, PRESENCE_HIDDEN = 1, PRESENCE_AWAY = 2, PRESENCE_BUSY = 3 };

struct Account {
  int32_t signedIn;
  int32_t administrator;
  int32_t userId;
  int32_t hidden;
  PresenceStatus presenceStatus;
  char token[100];
  char displayName[96];
  char avatarUrl[512];
  char savedFile[1100];
  char signInError[200];
  HttpHandle *signInRequest;
  int32_t signUp;
  int32_t presenceChanged;  // set after a sign-in so that the next pass syncs soon
  // Presence to publish: the chat endpoint and, while hosting, the net-play session.
  int32_t chatPort;
  char chatKeyHex[65];
  char chatCandidates[256];
  int32_t hosting;
  int32_t hostedGameId;
  int32_t sessionPort;
  int32_t players;
  int32_t maxPlayers;
  char sessionKeyHex[65];
  char sessionCandidates[256];
  // The users online from the last sync reply (at most 512).
  struct PresenceUser *users;
  int32_t userCount, userCapacity;
};

// Two seams to the platform, where tests stand in (a null member, or a null record, takes the
// platform's own call), and the call up to the records that keep per-session lists.
struct AccountHooks {
  // seam: the framework's per-user folder; length or 0; platformAppDataDir (core/platform_win32.cpp)
  int (*appDataDir)(char *buffer, int size);
  // seam: opens an address in the default browser; platformOpenUrl (core/platform_win32.cpp)
  int (*openUrl)(const char *address);
  // empties presence list, category queue, held reply; filled by wiring: wiring_session_clear (wiring.cpp)
  void (*sessionClear)(void *user);
  void *sessionUser;  // filled by wiring: the Launcher
};
void accountSetHooks(const AccountHooks *hooks);
const AccountHooks *accountHooks(void);  // the hooks in force

// Zeroes the record, makes the folder and reads the saved sign-in when it exists. A token read
// in the clear is saved back at once in the protected form; one that cannot go into a request header
// (invalid UTF-8, control bytes) is dropped (signed out).
void accountLoad(Account *account);
// Rewrites the whole file from the record; 0 (with an ERROR line) when it cannot be written.
int accountSave(Account *account);
// Finishes a running sign-in or sign-up request; 1 when it finished in this call. A reply whose token
// is invalid UTF-8, holds a control byte or does not fit the record is a failed sign-in.
int accountPoll(Account *account);
// Ends the sign-in: clears the account fields and the session lists, deletes the saved file.
void accountSignOut(Account *account);
// The hub no longer accepts the saved sign-in: logs, then as accountSignOut.
void accountSessionLost(Account *account);

// Starts POST "login" / "register" with a JSON body of escaped texts; 0 when it cannot start
// (the sign-in error then says so). Passwords are sent only over HTTPS or to loopback.
int accountSignInStart(Account *account, const char *username, const char *password);
int accountSignUpStart(Account *account, const char *username, const char *name, const char *email,
                       const char *password, int ageOk, int privacyOk);

// The token line as stored ("dpapi1:..."); 0 when protecting fails.
int accountTokenProtect(const char *token, char *out, size_t size);
// The token from a stored first line: protected or plain; 0 (out empty) when unprotecting fails.
int accountTokenRead(const char *line, char *out, size_t size);
