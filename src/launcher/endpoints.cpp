// Launcher core: network endpoints, built-in defaults overridden by "endpoints.txt".
#include "launcher/endpoints.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "core/string_util.h"
#include "launcher/files.h"

// Holds one process-wide Endpoints table, filled with built-in addresses and then overridden line
// by line from a text file. endpointsLoad resets the table and hands the file to endpointsParse,
// which splits each line with epSplit and stores it through epApply and epSet; a bad line is
// logged and skipped, and the rest still count. endpointsGet fills in the defaults if no load has
// run. It hands out the same table that a load rewrites, so loading belongs before other threads
// read it.
#define EP_SRC "src/endpoints"

static Endpoints g_endpoints;
static int g_ready;
static char g_folder[1024];  // where endpoints.txt was looked for

void endpointsDefaults(Endpoints *e) {
  // Zeroing also sets runtimeCount to 0, so a new load starts without old runtime entries.
  memset(e, 0, sizeof *e);
  strCopy(e->hubSite, "https://kvartelo.fi/", sizeof e->hubSite);
  strCopy(e->hubHost, "kvartelo.fi", sizeof e->hubHost);
  strCopy(e->signupPage, "https://kvartelo.fi/rekisteroidy/", sizeof e->signupPage);
  strCopy(e->fileServer, "https://tiedostot.kvartelo.fi/KVT/", sizeof e->fileServer);
  strCopy(e->fileMirror, "https://peili.kvartelo.fi/KVT/", sizeof e->fileMirror);
  strCopy(e->releaseFolder, "https://kvartelo.fi/tiedostot/", sizeof e->releaseFolder);
  strCopy(e->videoThumbBase, "https://i.ytimg.com", sizeof e->videoThumbBase);
  strCopy(e->privacyPage, "https://kvartelo.fi/tietosuojaseloste/", sizeof e->privacyPage);
  strCopy(e->communityInvite, "https://discord.gg/kvartelo", sizeof e->communityInvite);
  strCopy(e->videoWatch, "https://www.youtube.com/watch?v=", sizeof e->videoWatch);
  strCopy(e->videoEmbed, "https://www.youtube-nocookie.com/embed/", sizeof e->videoEmbed);
  strCopy(e->stunServers[0], "stun.cloudflare.com:3478", sizeof e->stunServers[0]);
  strCopy(e->stunServers[1], "stun.l.google.com:19302", sizeof e->stunServers[1]);
}

const Endpoints *endpointsGet(void) {
  if (!g_ready) {
    endpointsDefaults(&g_endpoints);
    g_ready = 1;
  }
  return &g_endpoints;
}

// The scheme must be in lower case here, unlike in endpointsSecureOrLoopback, which ignores case.
static int epIsAddress(const char *v) { return !strncmp(v, "http://", 7) || !strncmp(v, "https://", 8); }

// Copies a value into a field; 0 when it does not fit. Folder addresses get a trailing '/'.
static int epSet(char *field, size_t size, const char *value, int address, int folder) {
  if (address && !epIsAddress(value)) return 0;
  size_t n = strlen(value);
  int addSlash = folder && (n == 0 || value[n - 1] != '/');
  if (n + (size_t)addSlash + 1 > size) return 0;
  memcpy(field, value, n);
  if (addSlash) field[n++] = '/';
  field[n] = 0;
  return 1;
}

static int epApply(Endpoints *e, const char *key, const char *value) {
  struct Field {
    const char *key;
    size_t offset;
    size_t size;
    int address, folder;
  };
  // `sizeof e->...` is not evaluated and the offsets do not depend on the object, so a static
  // table built once serves whichever `e` is passed.
  static const Field fields[] = {
      {"hub_site", offsetof(Endpoints, hubSite), sizeof e->hubSite, 1, 1},
      {"hub_host", offsetof(Endpoints, hubHost), sizeof e->hubHost, 0, 0},
      {"signup_page", offsetof(Endpoints, signupPage), sizeof e->signupPage, 1, 0},
      {"file_server", offsetof(Endpoints, fileServer), sizeof e->fileServer, 1, 1},
      {"file_mirror", offsetof(Endpoints, fileMirror), sizeof e->fileMirror, 1, 1},
      {"release_folder", offsetof(Endpoints, releaseFolder), sizeof e->releaseFolder, 1, 1},
      {"video_thumb_base", offsetof(Endpoints, videoThumbBase), sizeof e->videoThumbBase, 1, 0},
      {"privacy_page", offsetof(Endpoints, privacyPage), sizeof e->privacyPage, 1, 0},
      {"community_invite", offsetof(Endpoints, communityInvite), sizeof e->communityInvite, 1, 0},
      {"video_watch", offsetof(Endpoints, videoWatch), sizeof e->videoWatch, 1, 0},
      {"video_embed", offsetof(Endpoints, videoEmbed), sizeof e->videoEmbed, 1, 0},
      {"stun_server_1", offsetof(Endpoints, stunServers[0]), sizeof e->stunServers[0], 0, 0},
      {"stun_server_2", offsetof(Endpoints, stunServers[1]), sizeof e->stunServers[1], 0, 0},
  };
  for (const Field &f : fields)
    if (!strcmp(key, f.key)) return epSet((char *)e + f.offset, f.size, value, f.address, f.folder);
  if (!strncmp(key, "runtime.", 8) && key[8]) {
    const char *name = key + 8;
    if (strlen(name) >= sizeof e->runtime[0].name || !epIsAddress(value)) return 0;
    int slot = -1;
    for (int i = 0; i < e->runtimeCount; i++)
      if (!strcmp(e->runtime[i].name, name)) slot = i;
    if (slot < 0) {
      if (e->runtimeCount >= ENDPOINTS_RUNTIME_MAX) return 0;
      slot = e->runtimeCount;
    }
    // The address goes in first: if a new one does not fit, the count has not moved and no entry
    // appears. A repeated name reuses its slot, so the last accepted line wins.
    if (!epSet(e->runtime[slot].url, sizeof e->runtime[slot].url, value, 1, 0)) return 0;
    strCopy(e->runtime[slot].name, name, sizeof e->runtime[slot].name);
    if (slot == e->runtimeCount) e->runtimeCount++;
    return 1;
  }
  return 0;
}

static int epSpace(char c) { return c == ' ' || c == '\t'; }

// One `key = "value"` line (blank and comment lines give 1 with an empty key); 0 when malformed.
static int epSplit(char *line, char **key, char **value) {
  char *p = line;
  while (epSpace(*p)) p++;
  *key = p;
  *value = nullptr;
  if (!*p || *p == '#') {
    *p = 0;
    return 1;
  }
  while (*p && !epSpace(*p) && *p != '=') p++;
  char *keyEnd = p;
  while (epSpace(*p)) p++;
  // `keyEnd` may be the '=' itself, as in hub_host="x", so the key is terminated only after this
  // test; done earlier, it would erase the '='.
  if (*p != '=' || keyEnd == *key) return 0;
  *keyEnd = 0;
  p++;
  while (epSpace(*p)) p++;
  if (*p != '"') return 0;
  char *v = ++p;
  while (*p && *p != '"') {
    // There are no escapes: a backslash or a control character, a tab included, makes the line
    // malformed, and the next quote ends the value.
    if ((unsigned char)*p < 32 || *p == '\\') return 0;
    p++;
  }
  if (*p != '"') return 0;
  *p++ = 0;
  while (epSpace(*p)) p++;
  if (*p && *p != '#') return 0;
  *value = v;
  return 1;
}

int endpointsParse(Endpoints *e, const char *text, size_t length) {
  int skipped = 0, lineNo = 0;
  size_t pos = utf8BomLength(text, length);
  while (pos < length) {
    size_t end = pos;
    while (end < length && text[end] != '\n') end++;
    size_t n = end - pos;
    if (n && text[pos + n - 1] == '\r') n--;
    lineNo++;
    char line[1024];
    // Lines of 1024 bytes or more are not copied and count as skipped.
    int ok = n < sizeof line;
    char *key = nullptr, *value = nullptr;
    if (ok) {
      memcpy(line, text + pos, n);
      line[n] = 0;
      // A NUL inside the line would hide the rest from epSplit, so such a line is refused.
      ok = strlen(line) == n && epSplit(line, &key, &value);
    }
    pos = end + 1;
    if (ok && !*key) continue;
    if (!ok || !epApply(e, key, value)) {
      KVT_LOG(LOG_WARN, EP_SRC, "endpoints: line %d was skipped", lineNo);
      skipped++;
    }
  }
  return skipped;
}

int endpointsLoad(const char *folder) {
  // Defaults go in first, so each early return leaves a filled table with nothing of an earlier
  // load.
  endpointsDefaults(&g_endpoints);
  g_ready = 1;
  char dir[1024];
  if (folder) {
    if (strCopy(dir, folder, sizeof dir) >= sizeof dir) return 0;
  } else {
    wchar_t w[1024];
    DWORD n = GetModuleFileNameW(nullptr, w, 1024);
    if (n == 0 || n >= 1024) return 0;
    while (n > 0 && w[n - 1] != L'\\' && w[n - 1] != L'/') n--;
    // Drops the separator that the loop stopped at: "C:\Kvt\app.exe" is first cut to "C:\Kvt\" and
    // then to "C:\Kvt".
    if (n > 0) n--;
    w[n] = 0;
    if (!WideCharToMultiByte(CP_UTF8, 0, w, -1, dir, sizeof dir, nullptr, nullptr)) return 0;
    for (char *p = dir; *p; p++)
      if (*p == '\\') *p = '/';
  }
  // Stored before the file is read, so endpointsFolder names the place even if the file is
  // missing.
  strCopy(g_folder, dir, sizeof g_folder);
  char path[1100];
  if (snprintf(path, sizeof path, "%s/endpoints.txt", dir) >= (int)sizeof path) return 0;
  size_t length = 0;
  unsigned char *text = fileReadAll(path, &length);
  if (!text) return 0;
  int skipped = endpointsParse(&g_endpoints, (const char *)text, length);
  free(text);
  KVT_LOG(LOG_INFO, EP_SRC, "endpoints: read %s (%d lines skipped); hub %s", path, skipped, g_endpoints.hubSite);
  return 1;
}

const char *endpointsFolder(void) { return g_folder; }

// Names match exactly, case included. A match points into the shared table, so a later
// endpointsLoad can change the text behind it.
const char *endpointsRuntimeUrl(const char *fileName, const char *builtIn) {
  const Endpoints *e = endpointsGet();
  if (fileName)
    for (int i = 0; i < e->runtimeCount; i++)
      if (!strcmp(e->runtime[i].name, fileName)) return e->runtime[i].url;
  return builtIn;
}

static int epLoopbackHost(const char *host, size_t n) {
  if (n == 9 && !_strnicmp(host, "localhost", 9)) return 1;
  if (n == 5 && !memcmp(host, "[::1]", 5)) return 1;
  // Dotted IPv4 with four decimal parts of 0..255, the first 127.
  int parts = 0, value = -1, first = -1;
  for (size_t i = 0; i <= n; i++) {
    char c = i < n ? host[i] : '.';
    if (c >= '0' && c <= '9') {
      value = (value < 0 ? 0 : value) * 10 + (c - '0');
      if (value > 255) return 0;
    } else if (c == '.') {
      if (value < 0) return 0;
      if (parts == 0) first = value;
      parts++;
      value = -1;
    } else {
      return 0;
    }
  }
  return parts == 4 && first == 127;
}

int endpointsSecureOrLoopback(const char *url) {
  if (!url) return 0;
  if (!_strnicmp(url, "https://", 8)) return 1;
  if (_strnicmp(url, "http://", 7)) return 0;
  const char *a = url + 7;
  size_t len = strcspn(a, "/?#\\");
  // The host follows any user part.
  for (size_t i = len; i > 0; i--)
    if (a[i - 1] == '@') {
      a += i;
      len -= i;
      break;
    }
  size_t hostLen = len;
  if (a[0] == '[') {
    const char *close = (const char *)memchr(a, ']', len);
    if (!close) return 0;
    hostLen = (size_t)(close - a) + 1;
    // Only a port may follow the bracket: "[::1]:8080" leaves a host of 5 characters, while
    // "[::1]x" is refused.
    if (hostLen < len && a[hostLen] != ':') return 0;
  } else {
    const char *colon = (const char *)memchr(a, ':', len);
    if (colon) hostLen = (size_t)(colon - a);
  }
  return epLoopbackHost(a, hostLen);
}
