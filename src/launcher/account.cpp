// Launcher core: the user's hub account (sign-in state, token, name, picture, presence).
#include "launcher/account.h"

#include <windows.h>
#include <wincrypt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "launcher/api.h"
#include "core/arena.h"
#include "core/log.h"
#include "core/platform_win32.h"
#include "core/string_util.h"
#include "launcher/documents.h"
#include "launcher/endpoints.h"
#include "launcher/files.h"
#include "launcher/json.h"
#include "launcher/ui_texts.h"

// Keeps one user's sign-in with the hub: loaded from a small line-based file, renewed by a login
// or sign-up request, and written back with the token encrypted by DPAPI. accountLoad runs first,
// since it zeroes the record and builds the file path that saving and clearing depend on. A start
// function leaves its request in signInRequest, and accountPoll is then called until it returns 1,
// which stores the outcome and frees the slot for another try.
#define ACC_SRC "src/account"

namespace {
constexpr const char *kProtectedMark = "dpapi1:";
AccountHooks g_hooks = {platformAppDataDir, platformOpenUrl, nullptr, nullptr};

constexpr const char *kCannotStart = "The request could not start";
}  // namespace

// The hooks are copied, so the caller's struct need not live on. Null, or a missing folder or
// browser hook, falls back to the platform function; a missing sessionClear stays null and is
// skipped by accClear.
void accountSetHooks(const AccountHooks *hooks) {
  g_hooks = hooks ? *hooks : AccountHooks{};
  if (!g_hooks.appDataDir) g_hooks.appDataDir = platformAppDataDir;
  if (!g_hooks.openUrl) g_hooks.openUrl = platformOpenUrl;
}

const AccountHooks *accountHooks(void) { return &g_hooks; }

// The -1 length makes the terminating zero part of the conversion. Invalid UTF-8 or a result that
// does not fit gives 0.
static int accWiden(const char *text, wchar_t *out, int size) {
  return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, out, size) > 0;
}

// Creates every missing component of a folder path ('/' or '\' separated).
static void accMakeFolders(const char *path) {
  char part[1100];
  size_t n = strlen(path);
  if (n >= sizeof part) return;
  // Starting at 1 keeps a leading separator from producing an empty part. For "C:/a/b" the parts
  // are "C:", which is skipped, then "C:/a" and "C:/a/b".
  for (size_t i = 1; i <= n; i++) {
    if (i == n || path[i] == '/' || path[i] == '\\') {
      memcpy(part, path, i);
      part[i] = 0;
      if (i == 2 && part[1] == ':') continue;  // drive
      wchar_t w[1100];
      // The result is ignored because the call also fails for a folder that already exists. A
      // folder that is really missing shows up later, when the file cannot be written.
      if (accWiden(part, w, 1100)) CreateDirectoryW(w, nullptr);
    }
  }
}

// Copies a text up to its first CR or LF, cut to the field.
// A token that fits the record and can travel in a request header: valid UTF-8 without control bytes.
static int accTokenSendable(const char *token, size_t size) {
  size_t n = strlen(token);
  // The length must stay below size to leave room for the terminating zero; a token that is too
  // long is refused here, because a cut one would be useless.
  if (!n || n >= size || !utf8Valid((const unsigned char *)token, n)) return 0;
  for (size_t i = 0; i < n; i++)
    if ((unsigned char)token[i] < 0x20 || token[i] == 0x7F) return 0;
  return 1;
}

static void accCopyLine(char *dst, const char *src, size_t size) {
  size_t n = strcspn(src ? src : "", "\r\n");
  if (n >= size) {
    // Never split a UTF-8 sequence when cutting.
    n = utf8Boundary(src, size - 1);
  }
  // A null source reaches this point with n at 0, so it is never read and the result is an empty
  // string.
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
}

// Encrypts the token and writes it as the mark followed by Base64 on a single line, as the saved
// file is split at line ends. On failure out is left empty, so a caller can never store half a
// token.
int accountTokenProtect(const char *token, char *out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  // The length leaves out the terminating zero; accountTokenRead adds it again after decrypting.
  DATA_BLOB in = {(DWORD)strlen(token), (BYTE *)token};
  DATA_BLOB blob = {};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &blob)) return 0;
  size_t mark = strlen(kProtectedMark);
  DWORD textSize = 0;
  // The first call only asks for the needed length, which counts the terminating zero, so the
  // second call cannot run past out.
  int ok = CryptBinaryToStringA(blob.pbData, blob.cbData, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, nullptr,
                                &textSize) &&
           mark + textSize < size;
  if (ok) {
    memcpy(out, kProtectedMark, mark);
    DWORD left = (DWORD)(size - mark);
    ok = CryptBinaryToStringA(blob.pbData, blob.cbData, CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF, out + mark,
                              &left);
  }
  SecureZeroMemory(blob.pbData, blob.cbData);
  // DPAPI allocates its output with LocalAlloc, so it goes back through LocalFree and not free.
  LocalFree(blob.pbData);
  if (!ok) out[0] = 0;
  return ok;
}

// Reverses accountTokenProtect. A line without the mark is taken as a clear token and returns 1,
// even when it is empty. For a marked line, any failure to decode or decrypt returns 0 with out
// empty.
int accountTokenRead(const char *line, char *out, size_t size) {
  if (!out || size == 0) return 0;
  out[0] = 0;
  size_t mark = strlen(kProtectedMark);
  if (strncmp(line, kProtectedMark, mark)) {
    accCopyLine(out, line, size);
    return 1;
  }
  const char *text = line + mark;
  DWORD binSize = 0;
  if (!CryptStringToBinaryA(text, 0, CRYPT_STRING_BASE64, nullptr, &binSize, nullptr, nullptr) || binSize == 0 ||
      binSize > 65536)
    return 0;
  BYTE *bin = (BYTE *)malloc(binSize);
  if (!bin) return 0;
  // binSize goes in as the buffer's size and comes back as the number of bytes written, which is
  // what the decryption below needs.
  int ok = CryptStringToBinaryA(text, 0, CRYPT_STRING_BASE64, bin, &binSize, nullptr, nullptr);
  DATA_BLOB in = {binSize, bin};
  DATA_BLOB plain = {};
  ok = ok && CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &plain);
  // Freed before the result is tested, so both outcomes release it.
  free(bin);
  if (!ok) return 0;
  // A token is one line of text; anything else is not ours.
  ok = plain.cbData < size && !memchr(plain.pbData, 0, plain.cbData) && !memchr(plain.pbData, '\r', plain.cbData) &&
       !memchr(plain.pbData, '\n', plain.cbData);
  if (ok) {
    memcpy(out, plain.pbData, plain.cbData);
    out[plain.cbData] = 0;
  }
  SecureZeroMemory(plain.pbData, plain.cbData);
  LocalFree(plain.pbData);
  return ok;
}

// Fills the record from the saved file. With no folder, no path or no file it simply stays zeroed,
// which means signed out.
void accountLoad(Account *a) {
  memset(a, 0, sizeof *a);
  char base[1024];
  int n = g_hooks.appDataDir ? g_hooks.appDataDir(base, (int)sizeof base) : 0;
  if (n <= 0 || n >= (int)sizeof base) return;
  char folder[1100];
  if (snprintf(folder, sizeof folder, "%s/kvt-morvi", base) >= (int)sizeof folder) return;
  if (snprintf(a->savedFile, sizeof a->savedFile, "%s/account", folder) >= (int)sizeof a->savedFile) {
    // An empty path is the sign for accountSave and accClear that there is no file to touch.
    a->savedFile[0] = 0;
    return;
  }
  accMakeFolders(folder);
  size_t length = 0;
  unsigned char *text = fileReadAll(a->savedFile, &length);
  if (!text) return;
  // Six lines; each cut at its first CR or LF; missing lines read as empty.
  const char *lines[6] = {"", "", "", "", "", ""};
  char *p = (char *)text + utf8BomLength((const char *)text, length);
  for (int i = 0; i < 6 && *p; i++) {
    lines[i] = p;
    char *end = p + strcspn(p, "\r\n");
    // The next line must be found before the zero is written at end: for a plain "\n" ending that
    // zero replaces the very character searched for. With "\r\n" the search steps over the "\r".
    char *next = strchr(end, '\n');
    *end = 0;
    if (!next) break;
    p = next + 1;
  }
  // Remembers that the token was stored without the mark, so that it can be rewritten in protected
  // form once the whole record is filled. An empty first line does not count.
  int plain = strncmp(lines[0], kProtectedMark, strlen(kProtectedMark)) != 0 && lines[0][0];
  // The result can be ignored: a token that cannot be read leaves the field empty, and signedIn
  // below becomes 0.
  accountTokenRead(lines[0], a->token, sizeof a->token);
  char number[32];
  accCopyLine(number, lines[1], sizeof number);
  a->userId = atoi(number);
  accCopyLine(number, lines[2], sizeof number);
  int status = atoi(number);
  // Values outside 0 to 3 fall back to 0, so a saved 7 reads as 0.
  a->presenceStatus = status >= 0 && status <= 3 ? status : 0;
  accCopyLine(a->displayName, lines[3], sizeof a->displayName);
  accCopyLine(a->avatarUrl, lines[4], sizeof a->avatarUrl);
  accCopyLine(number, lines[5], sizeof number);
  a->administrator = atoi(number) != 0;
  // The buffer may hold a clear token, so it is wiped before it is freed.
  SecureZeroMemory(text, length);
  free(text);
  if (a->token[0] && !accTokenSendable(a->token, sizeof a->token)) {
    KVT_LOG(LOG_WARN, ACC_SRC, "account: the saved token cannot be sent to the hub and is dropped");
    SecureZeroMemory(a->token, sizeof a->token);
  }
  a->signedIn = a->token[0] != 0;
  a->hidden = a->presenceStatus == PRESENCE_HIDDEN;
  // An older file held the token in the clear: store it protected now.
  if (plain && a->signedIn) accountSave(a);
}

// Writes the six lines in the order accountLoad reads them. If the token cannot be protected, its
// line is left empty and the rest is still saved, so the next start is signed out. Returns 0
// without a file path or when the write fails.
int accountSave(Account *a) {
  if (!a->savedFile[0]) return 0;
  char tokenLine[1024] = "";
  if (a->token[0] && !accountTokenProtect(a->token, tokenLine, sizeof tokenLine)) {
    // Never fall back to the clear text: without protection the token is not kept.
    KVT_LOG(LOG_WARN, ACC_SRC, "account: the token could not be protected and is not saved");
  }
  char name[96], avatar[512];
  // Line ends are cut off, since one inside the name or the picture address would shift every
  // later line of the file.
  accCopyLine(name, a->displayName, sizeof name);
  accCopyLine(avatar, a->avatarUrl, sizeof avatar);
  // Large enough for the longest fields: 1,023 for the token line, 95 and 511 for the texts, 23
  // for the numbers and 6 line ends make 1,658 bytes.
  char text[2048];
  int n = snprintf(text, sizeof text, "%s\n%d\n%d\n%s\n%s\n%d\n", tokenLine, (int)a->userId, (int)a->presenceStatus,
                   name, avatar, a->administrator ? 1 : 0);
  int ok = n > 0 && n < (int)sizeof text && fileWrite(a->savedFile, text, (size_t)n);
  SecureZeroMemory(text, sizeof text);
  if (!ok) {
    KVT_LOG(LOG_ERROR, ACC_SRC, "account: cannot write %s", a->savedFile);
    return 0;
  }
  return 1;
}

// Shared by signing out and a lost session. savedFile keeps its path after the file is removed, so
// a later sign-in can save again.
static void accClear(Account *a) {
  a->signedIn = 0;
  a->administrator = 0;
  a->userId = 0;
  SecureZeroMemory(a->token, sizeof a->token);
  a->displayName[0] = 0;
  a->avatarUrl[0] = 0;
  a->userCount = 0;
  if (g_hooks.sessionClear) g_hooks.sessionClear(g_hooks.sessionUser);
  if (a->savedFile[0]) fileRemoveTree(a->savedFile);
}

void accountSignOut(Account *a) { accClear(a); }

void accountSessionLost(Account *a) {
  KVT_LOG(LOG_WARN, ACC_SRC, "account: the saved login is no longer valid");
  accClear(a);
}

// A boolean is_admin decides alone, even when it is false. Only without one is the roles list
// searched for "administrator"; anything malformed counts as no administrator.
static int accIsAdmin(const JsonValue *root) {
  const JsonValue *flag = jsonGet(root, "is_admin");
  if (flag && flag->kind == JSON_BOOL) return flag->number != 0;
  const JsonValue *roles = jsonGet(root, "roles");
  if (!roles || roles->kind != JSON_ARRAY) return 0;
  for (uint32_t i = 0; i < roles->count; i++) {
    const JsonValue *v = roles->values[i];
    if (v && v->kind == JSON_STRING && v->string && !strcmp(v->string, "administrator")) return 1;
  }
  return 0;
}

// The sign-in form message of a failed reply.
static UiTextId accFailureText(int status, const char *code, int signUp) {
  if (status == 0) return UI_NO_CONNECTION;
  struct CodeRule {
    const char *code;
    UiTextId text;
  };
  static const CodeRule rules[] = {
      {"existing_user_login", UI_USER_NAME_TAKEN}, {"existing_user_email", UI_EMAIL_TAKEN},
      {"email_blocked", UI_EMAIL_BLOCKED},         {"email", UI_EMAIL_BAD},
      {"username", UI_USER_NAME_BAD},              {"password", UI_PASSWORD_SHORT},
      {"consent", UI_FILL_ALL},
  };
  for (const CodeRule &r : rules)
    if (!strcmp(code, r.code)) return r.text;
  if (!strcmp(code, "empty")) return signUp ? UI_FILL_ALL : UI_GIVE_BOTH;
  if (!strcmp(code, "rate")) return UI_TOO_MANY_TRIES;
  if (!strcmp(code, "credentials")) return UI_WRONG_LOGIN;
  if (status == 429) return UI_TOO_MANY_TRIES;
  if (status == 409 && signUp) return UI_NAME_OR_EMAIL_TAKEN;
  if (status == 400 && signUp) return UI_CHECK_FIELDS;
  if (status == 401 && !signUp) return UI_WRONG_LOGIN;
  return UI_BAD_REPLY;
}

// Returns 0 while there is no request or no reply text yet, leaving the request in place for the
// next call. It returns 1 once a reply was handled, whether the sign-in worked or not; signedIn
// and signInError tell which.
int accountPoll(Account *a) {
  if (!a->signInRequest) return 0;
  Arena *arena = arenaCreate(0);
  int status = 0;
  JsonValue *root = nullptr;
  const char *text = apiReplyRead(a->signInRequest, &status, arena, &root);
  if (!text) {
    arenaFree(arena);
    return 0;
  }
  int isObject = root && root->kind == JSON_OBJECT;
  const char *token = isObject ? jsonGetString(root, "token") : "";
  // Checked before anything is stored, so a token that is too long or holds control bytes leaves
  // the account as it was.
  if (status == 200 && token[0] && !accTokenSendable(token, sizeof a->token)) {
    strCopy(a->signInError, uiText(UI_BAD_REPLY), sizeof a->signInError);
    KVT_LOG(LOG_WARN, ACC_SRC, "account: %s failed: the hub's token cannot be sent in a request header",
            a->signUp ? "sign-up" : "login");
  } else if (status == 200 && token[0]) {
    accCopyLine(a->token, token, sizeof a->token);
    accCopyLine(a->displayName, jsonGetString(root, "display_name"), sizeof a->displayName);
    accCopyLine(a->avatarUrl, jsonGetString(root, "avatar_url"), sizeof a->avatarUrl);
    a->userId = jsonGetInt(root, "user_id");
    a->administrator = accIsAdmin(root);
    a->signedIn = 1;
    a->signInError[0] = 0;
    accountSave(a);
    // Raised after a sign-in so that the presence counts as changed for the new session.
    a->presenceChanged = 1;
    KVT_LOG(LOG_INFO, ACC_SRC, "account: %s as %s", a->signUp ? "registered and logged in" : "logged in",
            a->displayName);
  } else if (a->signUp && status == 404) {
    strCopy(a->signInError, uiText(UI_SIGN_UP_IN_BROWSER), sizeof a->signInError);
    KVT_LOG(LOG_WARN, ACC_SRC, "account: the website has no launcher/register, the sign-up page was opened");
    if (g_hooks.openUrl) g_hooks.openUrl(endpointsGet()->signupPage);
  } else {
    // A 200 reply without a token also ends here; with no known code it shows UI_BAD_REPLY.
    const char *code = isObject ? jsonGetString(root, "code") : "";
    strCopy(a->signInError, uiText(accFailureText(status, code, a->signUp)), sizeof a->signInError);
    KVT_LOG(LOG_WARN, ACC_SRC, "account: %s failed with status %d: %s", a->signUp ? "sign-up" : "login", status,
            text[0] ? text : "HTTP error");
  }
  httpClose(a->signInRequest);
  // The start functions refuse to run while this is set, so clearing it is what allows another
  // try.
  a->signInRequest = nullptr;
  arenaFree(arena);
  return 1;
}

// Starts one of the two sign-in requests with a body the caller built.
static int accStart(Account *a, int signUp, int endpoint, JsonBuffer *body) {
  a->signInError[0] = 0;
  a->signUp = signUp;
  int ok = !body->failed && body->data;
  char url[API_ADDRESS_MAX];
  const ApiEndpoint &e = apiEndpoints[endpoint];
  // The address is checked before the request is made, so a password never leaves over plain HTTP
  // except to the machine itself.
  if (ok && (!apiAddress(url, sizeof url, e.method, e.path, 0) || !endpointsSecureOrLoopback(url))) {
    KVT_LOG(LOG_WARN, ACC_SRC, "account: the password is not sent to %s: not https and not a loopback address",
            endpointsGet()->hubSite);
    ok = 0;
  }
  if (ok) {
    ApiRequest r = apiEndpointRequest(endpoint, nullptr, body->data, body->length);
    a->signInRequest = apiRequest(a, &r);
    ok = a->signInRequest != nullptr;
  }
  if (body->data) {
    // Wipes the whole capacity and not just the length in use.
    SecureZeroMemory(body->data, body->capacity);
    free(body->data);
  }
  if (!ok) strCopy(a->signInError, kCannotStart, sizeof a->signInError);
  return ok;
}

// Returns 0 without touching the error text when a sign-in or sign-up is already waiting for its
// reply. Otherwise 1 means the request was started, not that the login succeeded.
int accountSignInStart(Account *a, const char *username, const char *password) {
  if (a->signInRequest) return 0;
  JsonBuffer b = {};
  jsonWriteMember(&b, "{\"username\":", username);
  jsonWriteMember(&b, ",\"password\":", password);
  jsonWriteRaw(&b, "}");
  return accStart(a, 0, API_LOGIN, &b);
}

int accountSignUpStart(Account *a, const char *username, const char *name, const char *email, const char *password,
                       int ageOk, int privacyOk) {
  if (a->signInRequest) return 0;
  JsonBuffer b = {};
  jsonWriteMember(&b, "{\"username\":", username);
  jsonWriteMember(&b, ",\"name\":", name);
  jsonWriteMember(&b, ",\"email\":", email);
  jsonWriteMember(&b, ",\"password\":", password);
  jsonWriteRaw(&b, ageOk ? ",\"age_ok\":true" : ",\"age_ok\":false");
  // Closes the JSON object, so this has to stay the last member written.
  jsonWriteRaw(&b, privacyOk ? ",\"privacy_ok\":true}" : ",\"privacy_ok\":false}");
  return accStart(a, 1, API_REGISTER, &b);
}
