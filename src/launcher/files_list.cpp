// Launcher core: per-game file lists fetched from the hub, cached, checked entry by entry.
#include "launcher/files_list.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <windows.h>

#include "app/http_winhttp.h"
#include "launcher/catalog.h"
#include "core/boottrace.h"
#include "core/log.h"
#include "core/string_util.h"
#include "launcher/endpoints.h"
#include "launcher/files.h"
#include "launcher/plat.h"

// Turns a game's JSON reply into a GameFiles list that the launcher can read, and decides when a
// copy on disk is good enough. filesEnsure selects a game, tries its cached reply and starts a
// request when that copy is missing, stale or unusable; filesPoll must then be called until the
// request ends. Both feed the raw text to filesApplyReply, which runs filesBuild on the array's
// elements, swaps the new list in and derives the installable versions. Texts live in the list's
// arena, so pointers taken from a list die when it is replaced or freed.
static const char kSrc[] = "src/catalog";
static const char kEmpty[] = "";
static int64_t g_firstUse;  // Unix time of the run's first filesEnsure

// Zero means unset: the next filesEnsure takes the current time, so cache files written before
// that moment count as left over from an earlier run.
void filesResetRunClock(void) { g_firstUse = 0; }

// ---------------------------------------------------------------- role table

static const struct {
  const char *name;
  // Several role names share one kind, for example manual, hints and keys all become
  // FILE_KIND_DOCUMENT. A role absent from this table makes files_build_kind drop the entry, and a
  // new row needs the count in the assertion below raised too.
  int kind;
} kRoles[] = {
    {"game", FILE_KIND_GAME},         {"installer", FILE_KIND_INSTALLER}, {"configurator", FILE_KIND_CONFIGURATOR},
    {"editor", FILE_KIND_EDITOR},     {"runtime", FILE_KIND_RUNTIME},     {"utility", FILE_KIND_UTILITY},
    {"manual", FILE_KIND_DOCUMENT},   {"guide", FILE_KIND_DOCUMENT},      {"instructions", FILE_KIND_DOCUMENT},
    {"reference", FILE_KIND_DOCUMENT}, {"readme", FILE_KIND_DOCUMENT},    {"keys", FILE_KIND_DOCUMENT},
    {"copy_protection", FILE_KIND_DOCUMENT}, {"hints", FILE_KIND_DOCUMENT}, {"save", FILE_KIND_SAVE},
    {"level", FILE_KIND_LEVEL},       {"archive", FILE_KIND_ARCHIVE},     {"config", FILE_KIND_OTHER},
    {"music", FILE_KIND_OTHER},       {"graphics", FILE_KIND_OTHER},      {"media", FILE_KIND_OTHER},
    {"other", FILE_KIND_OTHER},
};
static_assert(sizeof kRoles / sizeof kRoles[0] == 22, "22 roles");

// ---------------------------------------------------------------- checks

const char *filesStrdup(Arena *arena, const char *text, size_t limit) {
  if (!text) text = kEmpty;
  size_t n = strlen(text);
  if (n > limit) return nullptr;
  char *p = static_cast<char *>(arenaAlloc(arena, n + 1));
  if (!p) return nullptr;
  memcpy(p, text, n + 1);
  return p;
}

// Looks for ".." as a whole path component, with either slash as separator: "a/../b" and "..\x"
// match, while "a..b" and "..." do not.
static bool has_dotdot(const char *t) {
  for (const char *p = t; *p; p++) {
    bool start = p == t || p[-1] == '/' || p[-1] == '\\';
    if (start && p[0] == '.' && p[1] == '.' && (p[2] == 0 || p[2] == '/' || p[2] == '\\')) return true;
  }
  return false;
}

// An empty or null path passes because it means the field was not set. A leading slash or a colon
// is refused, since either could take the path out of the folder it is meant to be relative to.
int filesPathSafe(const char *text) {
  if (!text || !text[0]) return 1;
  if (text[0] == '/' || text[0] == '\\') return 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++)
    if (*p == ':' || *p < 32 || *p == 127) return 0;
  return !has_dotdot(text) && !filePathReserved(text);
}

// The comparison is exact and case-sensitive. Empty text is not in the list and gives 0, so
// files_build_paths_and_platform tests for an absent field before it calls this.
int filesInstallerKnown(const char *text) {
  static const char *const kinds[] = {"inno", "nsis", "msi", "installshield", "wise", "createinstall",
                                      "setupfactory", "sfx", "none"};
  if (!text) return 0;
  for (const char *k : kinds)
    if (!strcmp(text, k)) return 1;
  return 0;
}

int filesDesktopValid(const char *text) {
  if (!text) return 0;
  int w = 0, h = 0;
  char extra;
  // The %c catches trailing text: "640x480" converts two values and passes, "640x480a" converts
  // three and fails. The width of 4 stops "12345x480" after 1234, where the 5 does not match the
  // x, so one value is converted and the text fails.
  if (sscanf(text, "%4dx%4d%c", &w, &h, &extra) != 2) return 0;
  return w >= 320 && w <= 4096 && h >= 200 && h <= 4096;
}

// Checks the alphabet and not the grammar: lower-case letters, digits and "_.=,;", as in
// "ddraw=n,b". Capitals, spaces and slashes are refused. Empty text passes, which lets an entry
// without overrides through.
int filesDllListValid(const char *text) {
  if (!text) return 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
    unsigned char c = *p;
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || strchr("_.=,;", c))) return 0;
  }
  return 1;
}

// Builds a bit mask: 1 for linux-wayland, 2 for linux-x11, 4 for windows. ["windows", "linux-x11"]
// gives 6. Unknown names and elements that are not strings are skipped, repeats change nothing,
// and a missing array gives 0, which means ready nowhere.
int filesReadyOn(const JsonValue *array) {
  if (!array || array->kind != JSON_ARRAY) return 0;
  int bits = 0;
  for (uint32_t i = 0; i < array->count; i++) {
    const JsonValue *v = array->values[i];
    if (!v || v->kind != JSON_STRING || !v->string) continue;
    if (!strcmp(v->string, "linux-wayland")) bits |= 1;
    else if (!strcmp(v->string, "linux-x11")) bits |= 2;
    else if (!strcmp(v->string, "windows")) bits |= 4;
  }
  return bits;
}

// Compares just the last path component, ignoring case, with each program name plus each
// extension. "BIN/DOS4GW.EXE" matches dos4gw with .exe; "qbasic.bat" does not match, since .bat is
// not among the extensions.
static bool is_runtime_program(const char *name) {
  const char *last = name;
  for (const char *p = name; *p; p++)
    if (*p == '/' || *p == '\\') last = p + 1;
  static const char *const progs[] = {"cwsdpmi", "cwsdpr0", "cwsparam", "dos32a", "dos4gw",
                                      "rtm",     "dpmi16bi", "qbasic",  "brun45"};
  static const char *const exts[] = {"", ".exe", ".ovl", ".com"};
  char buf[64];
  for (const char *p : progs)
    for (const char *e : exts) {
      snprintf(buf, sizeof buf, "%s%s", p, e);
      if (!_stricmp(last, buf)) return true;
    }
  return false;
}

// The first character must be a letter or digit, so "1.0-beta" passes while ".5" and ".." fail.
// Slashes and spaces are refused at any position, which keeps a version to a single plain word of
// at most 40 characters.
static bool version_ok(const char *v) {
  size_t n = strlen(v);
  if (n < 1 || n > 40) return false;
  auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
  if (!alnum(v[0])) return false;
  for (size_t i = 1; i < n; i++)
    if (!alnum(v[i]) && v[i] != '.' && v[i] != '_' && v[i] != '-') return false;
  return true;
}

// Accepts a relative path of 1 to 200 characters, folders included. "C:game" is refused although
// it has no slash, because Windows resolves it against the current folder of drive C.
static bool name_ok(const char *s) {
  size_t n = strlen(s);
  if (n < 1 || n > 200) return false;
  if (s[0] == '/' || s[0] == '\\') return false;
  if (((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z')) && s[1] == ':') return false;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(s); *p; p++)
    if (*p < 32 || *p == 127 || strchr("\"*<>?|", *p)) return false;
  return !has_dotdot(s) && !filePathReserved(s);  // device names and names Windows trims alias others
}

// Accepts "auto", "max" or one to nine decimal digits. A sign, a point or an exponent fails, and
// nine digits still fit a 32-bit integer.
static bool cycles_ok(const char *s) {
  if (!strcmp(s, "auto") || !strcmp(s, "max")) return true;
  size_t n = strlen(s);
  if (n < 1 || n > 9) return false;
  for (size_t i = 0; i < n; i++)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Takes exactly 64 hex digits, the length of a SHA-256 in text. Capitals are refused, so an
// accepted hash has one spelling.
static bool sha_ok(const char *s) {
  if (strlen(s) != 64) return false;
  for (int i = 0; i < 64; i++)
    if (!((s[i] >= '0' && s[i] <= '9') || (s[i] >= 'a' && s[i] <= 'f'))) return false;
  return true;
}

// Accepts one runtime instruction, for example "copy pack/a.dll -> game/a.dll" or "needs win16".
// The first half rejects characters at any position, the second half requires a known verb and
// source folder. ".." is refused anywhere in the line, even inside a file name, which is stricter
// than has_dotdot.
static bool runtime_line_ok(const char *line) {
  size_t n = strlen(line);
  if (n > 600 || strstr(line, "..")) return false;
  const char *arrow = strstr(line, " -> ");
  for (size_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)line[i];
    if (c < 32 || c == '\\' || c == ':' || strchr("\"*<?|", c)) return false;
    if (c == '>') {
      // Keeps the look back at line[i - 2] inside the string when '>' is one of the first two
      // characters. The look ahead at line[i + 1] needs no such test, as at the end it reads the
      // terminator.
      if (i < 2) return false;
      // '>' only as the arrow's.
      if (!(i >= 2 && line[i - 1] == '-' && line[i - 2] == ' ' && line[i + 1] == ' ')) return false;
    }
  }
  const char *p = line;
  // The optional "windows " prefix is skipped once and the rest is judged as if it were the whole
  // line.
  if (!strncmp(p, "windows ", 8)) p += 8;
  // A copy line needs its arrow. Without one it matches none of the prefixes below and is refused.
  if ((!strncmp(p, "copy pack/", 10) || !strncmp(p, "copy game/", 10)) && arrow) return true;
  static const char *const prefixes[] = {"syswow64 pack/", "system32 pack/", "syswow64 game/", "system32 game/",
                                         "register game/"};
  for (const char *pre : prefixes)
    if (!strncmp(p, pre, strlen(pre))) return true;
  return !strcmp(p, "needs directplay") || !strcmp(p, "needs win16");
}

// The fixed function name groups the warnings of all the build steps under filesBuild, while
// __LINE__ still shows which step spoke.
#define FILES_WARN(...) logWrite(LOG_WARN, kSrc, __LINE__, "filesBuild", __VA_ARGS__)

// The base address of a download host, with a trailing '/'.
static void host_base(const char *base, char *out, size_t size) {
  size_t n = strlen(base);
  // The slash matters to the prefix comparison in files_build_source: without it, a longer host
  // name that merely begins with the base would match too. An empty base becomes "/" and not an
  // empty prefix, which would match any address.
  snprintf(out, size, "%s%s", base, (n && base[n - 1] == '/') ? "" : "/");
}

// An install source is a single archive file that carries a download address. A folder, or an
// archive without an address, is an ordinary entry and skips the host and status checks.
int filesInstallSource(const FileEntry *e) { return e->kind == FILE_KIND_ARCHIVE && e->type == 0 && e->url[0]; }

// What the steps of filesBuild share: the entry being built and where its texts go.
struct EntryBuild {
  const JsonValue *o;
  int id;         // the game, for the WARN lines
  Arena *arena;
  FileEntry e;
  const char *rawName;  // the name as the hub sent it, before its checks
};

// Type and role; a runtime program offered as the game entry is refused.
static bool files_build_kind(EntryBuild &b) {
  const char *type = jsonGetString(b.o, "type");
  const char *role = jsonGetString(b.o, "role");
  int kind = -1;
  for (const auto &r : kRoles)
    if (!strcmp(role, r.name)) kind = r.kind;
  if ((strcmp(type, "file") && strcmp(type, "folder")) || kind < 0) {
    FILES_WARN("files: game %d: an entry has an unknown type or role and is left out", b.id);
    return false;
  }
  b.e.type = strcmp(type, "folder") ? 0 : 1;
  b.e.kind = kind;
  b.rawName = jsonGetString(b.o, "name");
  // Only the game role is tested. The same program listed as runtime or utility is accepted.
  if (kind == FILE_KIND_GAME && is_runtime_program(b.rawName)) {
    FILES_WARN("files: game %d: %s is a runtime file and is not accepted as the game entry", b.id, b.rawName);
    return false;
  }
  return true;
}

// Order, the mandatory/required/visible marks, the installer phase and the menu.
static void files_build_marks(EntryBuild &b) {
  FileEntry &e = b.e;
  e.order = jsonGetInt(b.o, "order");
  e.mandatory = jsonGetBool(b.o, "mandatory", 0);
  e.required = jsonGetBool(b.o, "required", 0);
  // Visible is the one mark that defaults to 1, so an entry is hidden only when the hub says so.
  e.visible = jsonGetBool(b.o, "visible", 1);
  if (!e.visible && e.required) {
    FILES_WARN("files: game %d: %s is required and cannot be hidden; the mark is ignored", b.id, b.rawName);
    e.visible = 1;
  }
  const char *phase = jsonGetString(b.o, "phase");
  if (phase[0]) {
    // The phase is read for installers and configurators alone. "first_run" sets the flag;
    // "anytime" is accepted silently because it equals the default of 0.
    if (e.kind == FILE_KIND_INSTALLER || e.kind == FILE_KIND_CONFIGURATOR) {
      if (!strcmp(phase, "first_run")) e.firstRun = 1;
      else if (strcmp(phase, "anytime"))
        FILES_WARN("files: game %d: %s has an unknown phase and it is ignored", b.id, b.rawName);
    } else {
      FILES_WARN("files: game %d: %s carries a phase outside an installer or configurator and it is ignored", b.id,
                 b.rawName);
    }
  }
  const char *menu = jsonGetString(b.o, "menu");
  if (!strcmp(menu, "play")) e.menu = FILE_MENU_PLAY;
  else if (!strcmp(menu, "gear")) e.menu = FILE_MENU_GEAR;
  else if (!strcmp(menu, "none")) e.menu = FILE_MENU_NONE;
  else if (menu[0]) FILES_WARN("files: game %d: %s has an unknown menu and it is ignored", b.id, b.rawName);
}

// The size (a whole number up to 2^53), the default mark, and the checked name and version.
static bool files_build_size_and_name(EntryBuild &b) {
  FileEntry &e = b.e;
  const JsonValue *size = jsonGet(b.o, "size");
  if (size) {
    // Writing the test as !(number >= 0.0) also rejects NaN, which a plain number < 0.0 would let
    // through to the integer cast. The upper limit is 2^53, up to which a double represents every
    // whole number exactly.
    if (size->kind != JSON_NUMBER || !(size->number >= 0.0) || size->number > 9007199254740992.0) {
      FILES_WARN("files: game %d: an entry has an invalid size and is left out", b.id);
      return false;
    }
    e.size = (uint64_t)size->number;
    // A folder may carry a size, but it is not marked as known.
    e.sizeKnown = e.type == 0;
  }
  e.isDefault = jsonGetBool(b.o, "default", 0);
  // Both copies are made before the checks, so a null from filesStrdup, for instance for a name of
  // 201 characters, is tested before version_ok and name_ok read the text.
  const char *version = filesStrdup(b.arena, jsonGetString(b.o, "version"), 40);
  const char *name = filesStrdup(b.arena, b.rawName, 200);
  if (!version || !name || !version_ok(version) || !name_ok(name)) {
    FILES_WARN("files: game %d: an entry has an unsafe name or version and is left out", b.id);
    return false;
  }
  e.version = version;
  e.name = name;
  return true;
}

// Every text field into the arena within its limit; cpu_cycles may come as a number.
static bool files_build_texts(EntryBuild &b) {
  FileEntry &e = b.e;
  char cycles[2][48];
  const char *cycleKeys[2] = {"cpu_cycles", "cpu_cycles_protected"};
  bool cyclesLong = false;
  for (int i = 0; i < 2; i++) {
    const JsonValue *v = jsonGet(b.o, cycleKeys[i]);
    cycles[i][0] = 0;
    if (v && v->kind == JSON_NUMBER) {
      // The number 3000 becomes "3000" and then takes the same check as text. A huge or negative
      // number is still written here, cut to the buffer if needed, and cycles_ok refuses it later,
      // which costs the setting and not the entry.
      snprintf(cycles[i], sizeof cycles[i], "%.0f", v->number);
    } else if (v && v->kind == JSON_STRING && v->string) {
      // A string over 47 characters is refused rather than cut, as a cut value could look valid.
      // The buffers hold 48 bytes, 47 characters and the terminator.
      if (strlen(v->string) > 47) cyclesLong = true;
      else strCopy(cycles[i], v->string, sizeof cycles[i]);
    }
  }
  struct Text {
    const char **dst;
    const char *key;
    size_t limit;
  } texts[] = {
      {&e.label, "label", 1024},     {&e.arguments, "arguments", 1024}, {&e.workdir, "workdir", 200},
      {&e.format, "format", 40},     {&e.encoding, "encoding", 40},     {&e.language, "language", 8},
      {&e.mount, "mount", 200},      {&e.note, "note", 1024},           {&e.url, "url", 1024},
      {&e.sha256, "sha256", 128},    {&e.requires_version, "requires_version", 40},
      {&e.reason, "reason", 1024},
  };
  bool overLong = cyclesLong;
  for (const Text &t : texts) {
    *t.dst = filesStrdup(b.arena, jsonGetString(b.o, t.key), t.limit);
    if (!*t.dst) overLong = true;
  }
  e.cpu_cycles = filesStrdup(b.arena, cycles[0], 47);
  e.cpu_cycles_protected = filesStrdup(b.arena, cycles[1], 47);
  if (!e.cpu_cycles || !e.cpu_cycles_protected) overLong = true;
  if (overLong) {
    FILES_WARN("files: game %d: an entry has an over-long text field and is left out", b.id);
    return false;
  }
  return true;
}

// The DOSBox settings of a game entry (cycles, memsize, null_page); anything wrong is ignored.
static void files_build_dosbox(EntryBuild &b) {
  FileEntry &e = b.e;
  const char *name = e.name;
  // The role is tested before the values: once both settings are cleared, the two checks below see
  // empty texts and give no second warning for the same field.
  if (e.kind != FILE_KIND_GAME && (e.cpu_cycles[0] || e.cpu_cycles_protected[0])) {
    FILES_WARN("files: game %d: %s carries a DOSBox setting outside the game role and the setting is ignored", b.id,
               name);
    e.cpu_cycles = e.cpu_cycles_protected = kEmpty;
  }
  if (e.cpu_cycles[0] && !cycles_ok(e.cpu_cycles)) {
    FILES_WARN("files: game %d: %s has an invalid cpu_cycles and the value is ignored", b.id, name);
    e.cpu_cycles = kEmpty;
  }
  if (e.cpu_cycles_protected[0] && !cycles_ok(e.cpu_cycles_protected)) {
    FILES_WARN("files: game %d: %s has an invalid cpu_cycles_protected and the value is ignored", b.id, name);
    e.cpu_cycles_protected = kEmpty;
  }
  const JsonValue *memsize = jsonGet(b.o, "memsize");
  if (memsize) {
    if (e.kind == FILE_KIND_GAME) {
      // Whole numbers from 1 to 64 are taken: 16 is stored, while 16.5, 0 and 128 leave e.memsize
      // at its zero from filesBuild.
      if (memsize->kind == JSON_NUMBER && memsize->number >= 1 && memsize->number <= 64 &&
          floor(memsize->number) == memsize->number)
        e.memsize = (int32_t)memsize->number;
      else
        FILES_WARN("files: game %d: %s has an invalid memsize and the value is ignored", b.id, name);
    } else {
      FILES_WARN("files: game %d: %s carries memsize outside the game role and the value is ignored", b.id, name);
    }
  }
  int nullPage = jsonGetBool(b.o, "null_page", 0);
  if (nullPage && e.kind != FILE_KIND_GAME)
    FILES_WARN("files: game %d: %s carries null_page outside the game role and the value is ignored", b.id, name);
  else if (e.kind == FILE_KIND_GAME)
    e.null_page = nullPage;
}

// Workdir, mount and hash (ignored when unsafe), the platform and the installer kind.
static bool files_build_paths_and_platform(EntryBuild &b) {
  FileEntry &e = b.e;
  // The two paths are dropped together: an unacceptable mount also clears a good workdir.
  if (!filesPathSafe(e.workdir) || !filesPathSafe(e.mount)) {
    FILES_WARN("files: game %d: %s has an unsafe workdir or mount and the value is ignored", b.id, e.name);
    e.workdir = e.mount = kEmpty;
  }
  // The copy limit of 128 characters is wider than a hash on purpose of this test: a hash of the
  // wrong length reaches it and loses just the hash, where a tighter limit would have dropped the
  // whole entry.
  if (e.sha256[0] && !sha_ok(e.sha256)) {
    FILES_WARN("files: game %d: %s has an invalid sha256 and the hash is ignored", b.id, e.name);
    e.sha256 = kEmpty;
  }
  const char *platform = jsonGetString(b.o, "platform");
  // An absent platform counts as dos. An unknown one drops the entry, since there is no telling
  // how to start it.
  if (!strcmp(platform, "windows")) e.platform = 1;
  else if (!platform[0] || !strcmp(platform, "dos")) e.platform = 0;
  else {
    FILES_WARN("files: game %d: %s has an unknown platform and is left out", b.id, e.name);
    return false;
  }
  const char *inst = jsonGetString(b.o, "installer");
  if (inst[0] && !filesInstallerKnown(inst)) {
    FILES_WARN("files: game %d: %s has an unknown installer kind and is left out", b.id, e.name);
    return false;
  }
  // The text is already known to be a short listed kind or empty, so a null here can come only
  // from a failed allocation. files_build_windows tests for it.
  e.installer = filesStrdup(b.arena, inst, 40);
  return true;
}

// The runtime lines joined by '\n' into the arena; false for a line or a list that is not valid.
static bool files_build_runtime(EntryBuild &b) {
  const JsonValue *rt = jsonGet(b.o, "runtime");
  if (!rt) return true;
  if (rt->kind != JSON_ARRAY) return false;
  // Starts at 1 for the terminator and adds one byte per line for its separator. "needs
  // directplay" and "needs win16" give 1 + 17 + 12 = 30, and the joined text with its terminator
  // takes 29.
  size_t total = 1;
  for (uint32_t i = 0; i < rt->count; i++) {
    const JsonValue *v = rt->values[i];
    // All lines are checked before any are copied, so one bad line refuses the list and the copy
    // loop can read the strings without tests. runtime_line_ok refuses control characters, so a
    // '\n' in the result is always a separator.
    if (!v || v->kind != JSON_STRING || !v->string || !runtime_line_ok(v->string)) return false;
    total += strlen(v->string) + 1;
  }
  if (!rt->count) return true;
  char *joined = static_cast<char *>(arenaAlloc(b.arena, total));
  if (!joined) return false;
  size_t w = 0;
  for (uint32_t i = 0; i < rt->count; i++) {
    if (i) joined[w++] = '\n';
    size_t n = strlen(rt->values[i]->string);
    memcpy(joined + w, rt->values[i]->string, n);
    w += n;
  }
  joined[w] = 0;
  b.e.runtime = joined;
  return true;
}

// The Wine fields (runtime, desktop, DLL overrides), only on a Windows game entry.
static bool files_build_windows(EntryBuild &b) {
  FileEntry &e = b.e;
  // Set before files_build_runtime, which returns true without touching the field when the array
  // is absent or empty. The tests on e.runtime[0] below rely on it.
  e.runtime = kEmpty;
  bool winOk = e.installer != nullptr && files_build_runtime(b);
  e.wine_desktop = filesStrdup(b.arena, jsonGetString(b.o, "wine_desktop"), 16);
  e.wine_dll = filesStrdup(b.arena, jsonGetString(b.o, "wine_dll"), 200);
  if (!e.wine_desktop || (e.wine_desktop[0] && !filesDesktopValid(e.wine_desktop))) winOk = false;
  if (!e.wine_dll || !filesDllListValid(e.wine_dll)) winOk = false;
  if (!winOk) {
    FILES_WARN("files: game %d: %s has an invalid Windows field and is left out", b.id, e.name);
    return false;
  }
  // Here a misplaced setting drops the whole entry, unlike the DOSBox settings, where only the
  // value is lost.
  if ((e.runtime[0] || e.wine_desktop[0] || e.wine_dll[0]) && !(e.kind == FILE_KIND_GAME && e.platform == 1)) {
    FILES_WARN("files: game %d: %s carries a Wine setting outside a Windows game entry and is left out", b.id,
               e.name);
    return false;
  }
  return true;
}

// A second entry of the same name and version (of the same sort: install source or not) is left out.
static bool files_build_unique(const GameFiles *files, const EntryBuild &b) {
  bool isSource = filesInstallSource(&b.e);
  for (int i = 0; i < files->count; i++) {
    const FileEntry &other = files->entries[i];
    if (!_stricmp(other.name, b.e.name) && !_stricmp(other.version, b.e.version) &&
        (filesInstallSource(&other) != 0) == isSource) {
      FILES_WARN("files: game %d: %s appears twice in version %s and the second is left out", b.id, b.e.name,
                 b.e.version);
      return false;
    }
  }
  return true;
}

// An install source: within the cap, on the download host or its mirror, with its status and systems.
static bool files_build_source(EntryBuild &b, int32_t *sourceCount) {
  FileEntry &e = b.e;
  // The counter rises only when a source is accepted, so refused sources do not use up the cap.
  if (*sourceCount >= FILES_SOURCES_MAX) {
    FILES_WARN("files: game %d: install sources are cut at %d", b.id, FILES_SOURCES_MAX);
    return false;
  }
  char server[400], mirror[400];
  host_base(endpointsGet()->fileServer, server, sizeof server);
  host_base(endpointsGet()->fileMirror, mirror, sizeof mirror);
  if (strncmp(e.url, server, strlen(server)) && strncmp(e.url, mirror, strlen(mirror))) {
    FILES_WARN("files: game %d: the install source %s is not on the download host and is left out", b.id, e.url);
    return false;
  }
  const char *status = jsonGetString(b.o, "status");
  if (!strcmp(status, "blocked")) {
    // A blocked version is listed as well, so its reason can be shown, but filesSourceReady
    // refuses it and it cannot enter the version list on its own.
    e.blocked = e.listed = 1;
    if (!e.reason[0]) FILES_WARN("files: game %d: the blocked version %s has no reason", b.id, e.version);
  } else if (!strcmp(status, "ready")) {
    e.listed = 1;
  } else {
    // A source with an unknown status stays among the entries with listed at 0, which keeps it
    // from counting as ready.
    FILES_WARN("files: game %d: the install source of %s has no status and is not listed", b.id, e.version);
  }
  e.readyOn = filesReadyOn(jsonGet(b.o, "ready_on"));
  (*sourceCount)++;
  return true;
}

// Returns 1 when an entry was appended and 0 when it was left out. The caller must make sure that
// files->entries has room, since no capacity is tested here. The order of the steps counts: later
// ones read the kind, name and texts set by earlier ones, and the append comes last so a refused
// entry leaves the array unchanged.
int filesBuild(GameFiles *files, const JsonValue *o, int32_t *sourceCount) {
  if (!o || o->kind != JSON_OBJECT) return 0;
  EntryBuild b;
  // The steps set only what the JSON provides, so the zeros from here are the defaults for fields
  // such as menu, firstRun and memsize.
  memset(&b, 0, sizeof b);
  b.o = o;
  b.id = files->gameId;
  b.arena = files->arena;
  if (!files_build_kind(b)) return 0;                   // type, role, no runtime program as the game
  files_build_marks(b);                                 // order, marks, phase, menu
  if (!files_build_size_and_name(b)) return 0;          // size, default, safe name and version
  if (!files_build_texts(b)) return 0;                  // text fields within their limits
  files_build_dosbox(b);                                // cycles, memsize, null_page
  if (!files_build_paths_and_platform(b)) return 0;     // workdir, mount, hash, platform, installer
  if (!files_build_windows(b)) return 0;                // Wine fields on a Windows game only
  if (!files_build_unique(files, b)) return 0;          // no second entry of a name and version
  // The host and status checks come after the duplicate check, so a repeated source does not count
  // towards the cap.
  if (filesInstallSource(&b.e) && !files_build_source(b, sourceCount)) return 0;
  if (b.e.type != 0) b.e.sizeKnown = 0;
  files->entries[files->count++] = b.e;
  return 1;
}

// ---------------------------------------------------------------- versions

int filesSourceReady(const FileEntry *e) {
  return filesInstallSource(e) && !e->requires_version[0] && !e->blocked &&
         e->listed && (e->readyOn & 4);
}

static const FileEntry *first_source_of(const GameFiles *f, const char *version) {
  for (int i = 0; i < f->count; i++) {
    const FileEntry &e = f->entries[i];
    if (filesInstallSource(&e) && !strcmp(e.version, version)) return &e;
  }
  return nullptr;
}

static bool version_listed(const GameFiles *f, const char *v) {
  for (int i = 0; i < f->versionCount; i++)
    if (!strcmp(f->versions[i], v)) return true;
  return false;
}

// Rebuilds the sorted list of versions that can be installed. The stored pointers refer to texts
// in the entries' arena, so this must run again after each swap of the list.
static void filesVersionList(GameFiles *f) {
  f->versionCount = 0;
  for (int i = 0; i < f->count; i++) {
    const FileEntry &src = f->entries[i];
    if (!filesSourceReady(&src)) continue;
    int games = 0;
    for (int k = 0; k < f->count; k++)
      if (f->entries[k].kind == FILE_KIND_GAME && !strcmp(f->entries[k].version, src.version)) games++;
    // A version needs exactly one game entry: with none there is nothing to start, and with two
    // the choice would be ambiguous.
    if (games != 1) {
      KVT_LOG(LOG_WARN, kSrc, "files: game %d: version %s has %d game entries and is not listed",
               f->gameId, src.version, games);
      continue;
    }
    if (f->versionCount >= FILES_VERSIONS_MAX || version_listed(f, src.version)) continue;
    int at = f->versionCount;
    // Insertion sort by the order value. With listed orders 10 and 30, a source of order 20 moves
    // 30 one place up and lands between them. Equal orders stop the loop, so they keep their array
    // order.
    while (at > 0) {
      const FileEntry *prev = first_source_of(f, f->versions[at - 1]);
      if (!prev || prev->order <= src.order) break;
      f->versions[at] = f->versions[at - 1];
      at--;
    }
    f->versions[at] = src.version;
    f->versionCount++;
  }
}

// Prefers a listed version whose source is marked as default, then the first of the sorted list.
// If no version is listed, it takes the version of the game entry with the lowest order, which
// serves games without an install source. Without a game entry the result is an empty string, not
// null.
const char *filesDefaultVersion(const GameFiles *f) {
  for (int i = 0; i < f->count; i++) {
    const FileEntry &e = f->entries[i];
    if (filesInstallSource(&e) && e.isDefault && !e.requires_version[0] &&
        version_listed(f, e.version))
      return e.version;
  }
  if (f->versionCount == 0) {
    const FileEntry *best = nullptr;
    for (int i = 0; i < f->count; i++)
      if (f->entries[i].kind == FILE_KIND_GAME && (!best || f->entries[i].order < best->order)) best = &f->entries[i];
    return best ? best->version : kEmpty;
  }
  return f->versions[0];
}

// Null or empty version means any listed version, and then the first match in array order is
// returned, which need not be the first of the sorted list. The pointer refers into f->entries and
// is lost when the list is replaced.
const FileEntry *filesVersionSource(const GameFiles *f, const char *version) {
  if (!f->entries) return nullptr;
  for (int i = 0; i < f->count; i++) {
    const FileEntry &e = f->entries[i];
    if (filesInstallSource(&e) && !e.requires_version[0] &&
        (!version || !version[0] || !strcmp(e.version, version)) && version_listed(f, e.version))
      return &e;
  }
  return nullptr;
}

// ---------------------------------------------------------------- lists

int filesReadyFor(const GameFiles *f, int32_t gameId) { return f && f->gameId == gameId && f->state == FILES_READY; }

// Leaves the structure ready for the next game. It must have been zeroed or filled before the
// first call, since the old pointers are released here.
void filesFree(GameFiles *f) {
  httpClose(f->request);
  arenaFree(f->arena);
  free(f->entries);
  // The cache folder is a setting and not part of one game's data, so it is carried across the
  // memset. Without that, the next filesEnsure would run with no cache.
  char folder[sizeof f->cacheFolder];
  memcpy(folder, f->cacheFolder, sizeof folder);
  memset(f, 0, sizeof *f);
  memcpy(f->cacheFolder, folder, sizeof folder);
  f->description = kEmpty;
}

// Builds the new list completely beside the old one and swaps at the end. Any return of 0 happens
// before the swap, so a bad reply leaves the current list usable.
int filesApplyReply(GameFiles *f, const char *text, size_t length) {
  if (!text || length == 0) return 0;
  Arena *parse = arenaCreate(1u << 20);
  if (!parse) return 0;
  char err[JSON_ERROR_MAX];
  const JsonValue *root = jsonParse(parse, text, length, err);
  const JsonValue *data = root ? jsonGet(root, "data") : nullptr;
  if (data && data->kind != JSON_OBJECT) data = nullptr;
  const JsonValue *array = root ? jsonGet(root, "files") : nullptr;
  // The file array may stand at the top level or inside "data"; the top level wins when it holds
  // an array.
  if (!array || array->kind != JSON_ARRAY) array = data ? jsonGet(data, "files") : nullptr;
  if (!root || root->kind != JSON_OBJECT || root->count == 0 || !array || array->kind != JSON_ARRAY) {
    KVT_LOG(LOG_WARN, kSrc, "files: game %d: the reply holds no file array", f->gameId);
    arenaFree(parse);
    return 0;
  }
  GameFiles next;
  memset(&next, 0, sizeof next);
  next.gameId = f->gameId;
  // The parse arena is freed on return, so what the list keeps is copied into this second arena,
  // which then passes to f.
  next.arena = arenaCreate(64u << 10);
  if (!next.arena) {
    arenaFree(parse);
    return 0;
  }
  next.description = catalogHtmlToText(next.arena, data ? jsonGetString(data, "description") : nullptr);
  next.changed = data ? jsonGetInt(data, "changed") : 0;
  const JsonValue *pf = data ? jsonGet(data, "platforms_files") : nullptr;
  next.platformFiles = pf && pf->kind == JSON_NUMBER && jsonInt32(pf->number) == 1;
  const JsonValue *shots = data ? jsonGet(data, "screenshots") : nullptr;
  for (uint32_t i = 0; shots && shots->kind == JSON_ARRAY && i < shots->count && next.screenshotCount < FILES_SCREENSHOTS_MAX; i++) {
    const JsonValue *v = shots->values[i];
    if (!v || v->kind != JSON_STRING || !v->string) continue;
    size_t n = strlen(v->string);
    // An empty or over-long address costs just that screenshot, not the reply.
    if (n < 1 || n > 1023) continue;
    const char *copy = filesStrdup(next.arena, v->string, 1023);
    if (copy) next.screenshots[next.screenshotCount++] = copy;
  }
  // Bounded to 1..FILES_ENTRIES_MAX. The lower bound matters for an empty array: calloc with zero
  // elements may return null, which would be taken for a failed allocation.
  uint32_t cap = array->count < 1 ? 1u : (array->count > (uint32_t)FILES_ENTRIES_MAX ? (uint32_t)FILES_ENTRIES_MAX : array->count);
  next.entries = static_cast<FileEntry *>(calloc(cap, sizeof(FileEntry)));
  if (!next.entries) {
    arenaFree(next.arena);
    arenaFree(parse);
    return 0;
  }
  int32_t sources = 0;
  // Left-out elements do not advance next.count, so the loop can look past them and still stops
  // before the array is full. A reply whose elements were all refused still gives a ready list
  // with no entries.
  for (uint32_t i = 0; i < array->count && next.count < (int32_t)cap; i++) filesBuild(&next, array->values[i], &sources);

  // The fields are moved one by one and not by assigning the structure, because f also holds the
  // open request, the cache folder and the refresh marks. filesPoll still needs the request after
  // this returns.
  arenaFree(f->arena);
  free(f->entries);
  f->arena = next.arena;
  f->entries = next.entries;
  f->count = next.count;
  f->description = next.description;
  memcpy(f->screenshots, next.screenshots, sizeof f->screenshots);
  f->screenshotCount = next.screenshotCount;
  f->changed = next.changed;
  f->platformFiles = next.platformFiles;
  f->generation++;
  f->versionCount = 0;
  filesVersionList(f);
  f->state = FILES_READY;
  arenaFree(parse);
  return 1;
}

// Windows counts 100 ns ticks from 1601, so the division gives seconds and the subtraction moves
// the start to 1970. 116444736000000000 ticks give 11644473600 s and so 0. A failure also returns
// 0, which makes the file look very old and so leads to a refresh.
static int64_t file_unix_time(const char *path) {
  WIN32_FILE_ATTRIBUTE_DATA a;
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &a)) return 0;
  uint64_t t = ((uint64_t)a.ftLastWriteTime.dwHighDateTime << 32) | a.ftLastWriteTime.dwLowDateTime;
  return (int64_t)(t / 10000000ull) - 11644473600ll;
}

static void filesFetch(GameFiles *f) {
  char url[256];
  // The t value is a time in microseconds, so successive requests have different addresses and a
  // cache on the way does not answer with an older reply.
  const char *site = endpointsGet()->hubSite;
  int n = snprintf(url, sizeof url, "%swp-json/kvt/v1/pelit/%d?platforms=1&t=%llu", site, f->gameId,
                   (unsigned long long)(timeNowNs() / 1000));
  HttpRequest req;
  memset(&req, 0, sizeof req);
  req.method = HTTP_GET;
  req.url = url;
  req.responseLimit = 4u << 20;
  // snprintf returns the length it wanted to write, so a result of 256 or more means the address
  // was cut and the request is not sent.
  f->request = (n > 0 && (size_t)n < sizeof url) ? httpRequest(&req) : nullptr;
  if (!f->request) {
    KVT_LOG(LOG_WARN, kSrc, "files: game %d: the request could not start", f->gameId);
    // A list that is already READY stays so through loading and failure. The cached entries remain
    // usable while the refresh runs.
    if (f->state != FILES_READY) f->state = FILES_FAILED;
  } else if (f->state != FILES_READY) {
    f->state = FILES_LOADING;
  }
}

// Can be called repeatedly for the selected game. A changed value of 0 or less means the catalogue
// time is unknown, and a ready list is then kept as it is.
void filesEnsure(GameFiles *f, int32_t id, int32_t changed) {
  int64_t now = (int64_t)time(nullptr);
  if (!g_firstUse) g_firstUse = now;
  if (f->gameId == id) {
    // A failed list is not requested again while the same game stays selected; choosing another
    // game clears the state.
    if (f->state == FILES_LOADING || f->state == FILES_FAILED || f->request) return;
    if (f->state == FILES_READY && (changed <= 0 || changed == f->changed)) return;
    // A refresh for this catalogue time has already ended: keep the list until the catalogue changes.
    if (f->state == FILES_READY && f->refreshedFor == changed) return;
  }
  // The list in memory goes even when only the catalogue time differs. If the cached copy can be
  // read, it comes back below and serves until the new reply arrives.
  filesFree(f);
  f->gameId = id;
  f->refreshRequestedFor = changed;
  char dir[1200], path[1300];
  snprintf(dir, sizeof dir, "%s/files", f->cacheFolder);
  if (f->cacheFolder[0]) platMakeFolders(dir);
  snprintf(path, sizeof path, "%s/%d.json", dir, id);
  size_t len = 0;
  // Without a cache folder the path would name the drive's root: no cache then.
  unsigned char *text = f->cacheFolder[0] ? fileReadAll(path, &len) : nullptr;
  if (text && filesApplyReply(f, reinterpret_cast<const char *>(text), len)) {
    int64_t written = file_unix_time(path);
    int64_t age = now - written;
    // Both conditions must hold: a young file is still stale when the catalogue names another
    // change time than the one stored in the reply.
    bool fresh = age < FILES_CACHE_DAYS_S && (changed <= 0 || changed == f->changed);
    bool anySource = false, anyReady = false;
    for (int i = 0; i < f->count; i++) {
      const FileEntry &e = f->entries[i];
      if (filesInstallSource(&e) && !e.requires_version[0] && !e.blocked && e.listed) {
        anySource = true;
        if (e.readyOn & 4) anyReady = true;
      }
    }
    // A list without any offered source is usable as it is. One whose sources are all for other
    // systems is not: a single source with readyOn 3 sets anySource but not anyReady.
    bool usable = !anySource || anyReady;
    // A file written during this run already is the hub's recent answer. Accepting it below, even
    // when empty or without the platform mark, prevents a new request each time the game is
    // selected again.
    bool beforeRun = written < g_firstUse;
    free(text);
    if (f->count > 0 && fresh && !f->platformFiles && beforeRun) {
      KVT_LOG(LOG_INFO, kSrc, "files: game %d: the cached array may lack the Windows files, fetching again", id);
    } else if (!fresh) {
      // stale: refresh quietly
    } else if (f->count > 0 || !beforeRun) {
      if (usable) {
        KVT_LOG(LOG_INFO, kSrc, "files: game %d: %d entries from the cache", id, f->count);
        return;
      }
      KVT_LOG(LOG_INFO, kSrc, "files: game %d: the cached array has no source for this system, fetching again", id);
    } else {
      KVT_LOG(LOG_INFO, kSrc, "files: game %d: the cached array is empty (%zu bytes, %lld s old), fetching again",
               id, len, (long long)age);
      // Drops the empty list so that its state is no longer READY, which lets filesFetch show
      // LOADING. The game and the requested time were cleared with it and are set again.
      filesFree(f);
      f->gameId = id;
      f->refreshRequestedFor = changed;
    }
  } else {
    free(text);
  }
  filesFetch(f);
}

// Returns 1 once, when a request has ended with or without success, and 0 while it runs or when
// there is none. The caller learns the outcome from f->state.
int filesPoll(GameFiles *f) {
  if (!f->request) return 0;
  int status = 0;
  const char *body = nullptr;
  size_t length = 0;
  if (!httpPoll(f->request, &status, &body, &length)) return 0;
  // The reply reaches the disk only after it was parsed and applied, so an unreadable one does not
  // overwrite the cached copy. The raw text is stored, which filesEnsure later reads through the
  // same function.
  if (status == 200 && body && filesApplyReply(f, body, length)) {
    char path[1300];
    snprintf(path, sizeof path, "%s/files/%d.json", f->cacheFolder, f->gameId);
    if (f->cacheFolder[0]) fileWrite(path, body, length);
    KVT_LOG(LOG_INFO, kSrc, "files: game %d: %d entries from the hub", f->gameId, f->count);
  } else {
    KVT_LOG(LOG_WARN, kSrc, "files: game %d: the file array could not be read (%s)", f->gameId,
             status == 200 ? "bad reply" : status == 0 ? "no connection" : "HTTP error");
    if (f->state != FILES_READY) f->state = FILES_FAILED;
  }
  // Set after failures too. If the catalogue says 200 but the reply still carries 100, filesEnsure
  // would otherwise start a new request on each call; with this mark it waits until the catalogue
  // time moves on.
  f->refreshedFor = f->refreshRequestedFor;
  // Closed last, after the body has been applied and written, because body was handed out by this
  // request.
  httpClose(f->request);
  f->request = nullptr;
  return 1;
}
