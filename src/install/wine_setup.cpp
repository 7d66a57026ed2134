// Native setup of Windows games: the Windows install step, its worker tasks and the snapshot of
// the watched folders.
#include "install/wine_setup.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/zip.h"
#include "core/log.h"
#include "core/string_util.h"
#include "install/archive_zip.h"
#include "install/cab.h"
#include "install/install.h"
#include "install/install_finish.h"
#include "install/rar.h"
#include "install/wine.h"
#include "launcher/files.h"
#include "launcher/files_list.h"
#include "launcher/plat.h"

#define WINE_LOG_SOURCE "src/wine"

// Snapshot capacity starts at 4096 and doubles, so after eight doublings it reaches 1 << 20
// exactly; the next growth is refused. The other two bound the archive search in bytes and a
// runtime line in characters.
enum { WINE_SNAPSHOT_MAX = 1 << 20, WINE_SFX_SCAN = 8 << 20, WINE_LINE_MAX = 699 };

// True for files and folders alike. A path that does not convert or needs more than 1500 wide
// characters counts as absent.
static int wine_exists(const char *path) {
  wchar_t wide[1500];
  return MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, 1500) && GetFileAttributesW(wide) != INVALID_FILE_ATTRIBUTES;
}

// ---------------------------------------------------------------- command lines

struct WineKind {
  const char *kind;
  // Shorter rows are padded with null, which ends the loop in wineSetupCommand. The inno row fills
  // all five slots, so there the array bound ends it.
  const char *switches[5];  // after the program; "/DIR=" and "/D=" take the game folder
};

// "msi" has no row because wineSetupCommand builds that command itself. In the nsis row "/D=" has
// to stay last: NSIS takes everything after it as the folder, spaces included.
static const WineKind kKinds[] = {
    {"inno", {"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/SP-", "/DIR="}},
    {"nsis", {"/S", "/D="}},
    {"installshield", {"-s"}},
    {"wise", {"/s"}},
    {"createinstall", {"/s"}},
    {"setupfactory", {"/S"}},
};

static void wine_backslashes(char *text) {
  for (char *p = text; *p; p++)
    if (*p == '/') *p = '\\';
}

// Adds one argument made of a followed by b. When the list is full or the text does not fit,
// argCount stays as it was, so a cut argument is never counted. With path set, every slash is
// turned, so it must be 0 for switches such as "/S".
static int wine_arg(PlayWineRequest *r, const char *a, const char *b, int path) {
  if (r->argCount >= WINE_ARGS_MAX) return 0;
  int w = snprintf(r->args[r->argCount], WINE_ARG_SIZE, "%s%s", a, b ? b : "");
  if (w < 0 || w >= WINE_ARG_SIZE) return 0;
  if (path) wine_backslashes(r->args[r->argCount]);
  r->argCount++;
  return 1;
}

// Builds the argument list, not yet quoted. For "nsis" and the folder C:/Games/My Game it gives
// the program, "/S" and "/D=C:\Games\My Game". An installer kind without a row runs with no
// switches at all. Returns 0 when an argument does not fit.
int wineSetupCommand(const InstallAction *action, const char *program, const char *gameFolder,
                     PlayWineRequest *request) {
  request->argCount = 0;
  // The package must stay the fourth argument: wineCommandLine treats index 3 after "msiexec" as a
  // path.
  if (!strcmp(action->installer, "msi"))
    return wine_arg(request, "msiexec", NULL, 0) && wine_arg(request, "/qn", NULL, 0) &&
           wine_arg(request, "/i", NULL, 0) && wine_arg(request, program, NULL, 1);
  if (!wine_arg(request, program, NULL, 1)) return 0;
  for (const WineKind &k : kKinds) {
    if (strcmp(action->installer, k.kind) != 0) continue;
    for (const char *s : k.switches) {
      if (!s) break;
      int target = !strcmp(s, "/DIR=") || !strcmp(s, "/D=");
      if (!wine_arg(request, s, target ? gameFolder : NULL, 0)) return 0;
      // Only the part after the switch is converted; turning the whole argument would spoil the
      // slash that begins "/DIR=" or "/D=".
      if (target) wine_backslashes(request->args[request->argCount - 1] + strlen(s));
    }
  }
  return 1;
}

// Appends one argument, quoted by the rules Windows programs use to split their command line. With
// path set, C:/My Dir/ becomes "C:\My Dir\\": the last backslash is doubled so that it does not
// escape the closing quote. The text is built in out first, so on failure line is unchanged.
int wineCommandAppend(char *line, size_t size, const char *argument, int path) {
  size_t n = strlen(line);
  char out[WINE_COMMAND_SIZE];
  size_t o = 0;
  // An empty argument needs quotes or it would vanish from the line. "/D=" stays bare even with
  // spaces, because NSIS does not accept quotes around it.
  int quote = !argument[0] || (strpbrk(argument, " \t\n\v\"") != NULL && strncmp(argument, "/D=", 3) != 0);
  if (n) out[o++] = ' ';
  if (quote) out[o++] = '"';
  for (const char *p = argument;; p++) {
    size_t slashes = 0;
    while (*p == '\\' || (path && *p == '/')) slashes++, p++;
    // Backslashes are doubled only before a quote (or the closing quote) when the argument is quoted.
    size_t times = quote && (*p == '"' || !*p) ? 2 : 1;
    // The 4 leaves room for an escaping backslash, the character itself and the closing quote, so
    // the writes below need no checks of their own.
    if (o + slashes * times + 4 >= sizeof out) return 0;
    for (size_t i = 0; i < slashes * times; i++) out[o++] = '\\';
    // The end is tested after the backslashes are written, so trailing ones are kept and, in a
    // quoted argument, doubled.
    if (!*p) break;
    if (*p == '"') out[o++] = '\\';
    out[o++] = *p;
  }
  if (quote) out[o++] = '"';
  if (n + o + 1 > size) return 0;
  memcpy(line + n, out, o);
  line[n + o] = 0;
  return 1;
}

// Joins the arguments into one line. With otvdm set, otvdm.exe comes first and the setup command
// follows as its arguments. On failure out may hold the part built so far, so the result must be
// checked before use.
int wineCommandLine(const PlayWineRequest *request, int otvdm, char *out, size_t size) {
  if (!size) return 0;
  out[0] = 0;
  if (otvdm) {
    char path[1200];
    if (snprintf(path, sizeof path, "%s/otvdm/otvdm-v0.9.0/otvdm.exe", request->packFolder) >= (int)sizeof path)
      return 0;
    if (!wineCommandAppend(out, size, path, 1)) return 0;
  }
  for (int i = 0; i < request->argCount; i++) {
    // The program path: the first argument, or the package after "msiexec ... /i".
    int path = i == 0 || (i == 3 && !strcmp(request->args[0], "msiexec"));
    if (!wineCommandAppend(out, size, request->args[i], path)) return 0;
  }
  return 1;
}

// ---------------------------------------------------------------- watched folders

struct WineLocation {
  // An environment variable that holds the base folder.
  const wchar_t *variable;  // null: the pack's otvdm Windows folder
  const char *subPath;
  const char *label;        // null: only searched for new packages
  // 1 lists the files at every depth; 0 lists just the top entries, so a new folder is one item
  // and moves as a whole.
  int recursive;
};

// The row number is written into each snapshot item, so it ties an item to its folder and label.
// The VirtualStore rows are where Windows redirects writes of older programs that lack the rights
// for the real folder.
static const WineLocation kLocations[WINE_LOCATIONS] = {
    {L"ProgramFiles(x86)", "", "KVT", 0},
    {L"ProgramFiles", "", "KVT", 0},
    {L"LOCALAPPDATA", "/VirtualStore/Program Files (x86)", "KVT", 0},
    {L"LOCALAPPDATA", "/VirtualStore/Program Files", "KVT", 0},
    {L"ProgramData", "", "ProgramData", 0},
    {L"LOCALAPPDATA", "/VirtualStore/ProgramData", "ProgramData", 0},
    {L"LOCALAPPDATA", "/VirtualStore/Windows", "windows", 1},
    {NULL, "", "windows", 1},
    {L"TEMP", "", NULL, 1},
};

// Gives a row's folder in UTF-8 with forward slashes. On failure out is an empty string: the row
// is out of range, the variable is unset or the result is too long.
int wineLocationPath(const WineRuntime *runtime, int32_t row, char *out, size_t size) {
  if (!size) return 0;
  out[0] = 0;
  if (row < 0 || row >= WINE_LOCATIONS) return 0;
  const WineLocation *l = &kLocations[row];
  int w;
  if (!l->variable) {
    w = snprintf(out, size, "%s/pack/otvdm/otvdm-v0.9.0/WINDOWS", runtime ? runtime->root : "");
  } else {
    wchar_t value[1100];
    DWORD n = GetEnvironmentVariableW(l->variable, value, 1100);
    // Windows returns 0 for an unset variable and the needed length when the buffer is too small;
    // in neither case is value usable.
    if (n == 0 || n >= 1100) return 0;
    char utf8[1300];
    if (!WideCharToMultiByte(CP_UTF8, 0, value, -1, utf8, sizeof utf8, NULL, NULL)) return 0;
    w = snprintf(out, size, "%s%s", utf8, l->subPath);
  }
  if (w < 0 || (size_t)w >= size) {
    out[0] = 0;
    return 0;
  }
  for (char *p = out; *p; p++)
    if (*p == '\\') *p = '/';
  return 1;
}

// Frees the contents but not the struct, and zeroes it so that it can be filled or freed again.
void wineSnapshotFree(WineSnapshot *snapshot) {
  if (!snapshot) return;
  for (int i = 0; i < snapshot->count; i++) free(snapshot->items[i]);
  free(snapshot->items);
  memset(snapshot, 0, sizeof *snapshot);
}

// Stores an item as "row|relative path", for example "0|Foo" for the folder Foo in the first
// location. On 0 the items already held stay valid, and the caller marks the row incomplete.
static int wine_snapshot_add(WineSnapshot *s, int row, const char *relative) {
  if (s->count == s->capacity) {
    int cap = s->capacity ? s->capacity * 2 : 4096;
    char **grown = cap <= WINE_SNAPSHOT_MAX ? (char **)realloc(s->items, sizeof(char *) * (size_t)cap) : NULL;
    if (!grown) return 0;
    s->items = grown;
    s->capacity = cap;
  }
  // Room for the row number, the bar and the terminating null: an int takes at most 11 characters,
  // so 13 of the 16 bytes.
  size_t n = strlen(relative) + 16;
  char *text = (char *)malloc(n);
  if (!text) return 0;
  snprintf(text, n, "%d|%s", row, relative);
  s->items[s->count++] = text;
  return 1;
}

struct WineWalk {
  WineSnapshot *snapshot;
  // depth counts the folders entered below the location and stops endless descent.
  int row, recursive, depth;
  // folder stays the location's root during the whole descent; relative grows with each level.
  char folder[1400], relative[1400];
};

// Called by fileWalk for each entry. In a recursive row a folder is entered but not recorded
// itself, so only its files become items. Anything that cannot be listed marks the row incomplete,
// and wine_task_collect then moves nothing from it.
static void wine_walk_visit(const char *name, int isFolder, void *user) {
  WineWalk *w = (WineWalk *)user;
  char relative[1400];
  int n = snprintf(relative, sizeof relative, "%s%s%s", w->relative, w->relative[0] ? "/" : "", name);
  if (n < 0 || n >= (int)sizeof relative) {
    w->snapshot->incomplete[w->row] = 1;
    return;
  }
  if (!(w->recursive && isFolder)) {
    if (!wine_snapshot_add(w->snapshot, w->row, relative)) w->snapshot->incomplete[w->row] = 1;
    return;
  }
  // The copy gives the nested walk its own depth and relative path while both walks still add to
  // the same snapshot.
  WineWalk inner = *w;
  inner.depth++;
  strCopy(inner.relative, relative, sizeof inner.relative);
  char folder[1400];
  n = snprintf(folder, sizeof folder, "%s/%s", w->folder, relative);
  if (n < 0 || n >= (int)sizeof folder || inner.depth > 64 || !fileWalk(folder, wine_walk_visit, &inner))
    w->snapshot->incomplete[w->row] = 1;
}

// Sorting and searching must share this byte order, or bsearch would miss items that are present.
// The elements are pointers, hence the extra dereference.
static int wine_compare(const void *a, const void *b) { return strcmp(*(char *const *)a, *(char *const *)b); }

// Replaces the old contents, so the struct must be zeroed or hold an earlier snapshot when passed
// in. Rows are walked one after another and the whole list is sorted at the end.
void wineSnapshotTake(const WineRuntime *runtime, WineSnapshot *snapshot) {
  wineSnapshotFree(snapshot);
  for (int row = 0; row < WINE_LOCATIONS; row++) {
    WineWalk w = {};
    if (!wineLocationPath(runtime, row, w.folder, sizeof w.folder)) continue;
    w.snapshot = snapshot;
    w.row = row;
    w.recursive = kLocations[row].recursive;
    if (!wine_exists(w.folder)) continue;  // not there: nothing in it
    if (!fileWalk(w.folder, wine_walk_visit, &w)) snapshot->incomplete[row] = 1;
  }
  if (snapshot->count) qsort(snapshot->items, (size_t)snapshot->count, sizeof(char *), wine_compare);
}

// Needs a sorted snapshot. The row number is part of the text, so the same name in two locations
// counts as two different items.
static int wine_snapshot_has(const WineSnapshot *s, const char *text) {
  return s->count && bsearch(&text, s->items, (size_t)s->count, sizeof(char *), wine_compare) != NULL;
}

// Ignores case. The text must be longer than the tail, so a file named just ".msi" does not match.
static int wine_ends_with(const char *text, const char *tail) {
  size_t n = strlen(text), t = strlen(tail);
  return n > t && _stricmp(text + n - t, tail) == 0;
}

// Runs a command without a window and blocks until it ends, so it is called from worker tasks and
// not from the pump. Returns the exit code, or -1 when the line is too long, the process does not
// start or the time runs out.
int wineRunHidden(const char *command, int32_t seconds) {
  // CreateProcessW may write into its command line, so it needs this writable copy.
  wchar_t wide[4096];
  if (strlen(command) > 4095 || !MultiByteToWideChar(CP_UTF8, 0, command, -1, wide, 4096)) return -1;
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(NULL, wide, NULL, NULL, FALSE, CREATE_NO_WINDOW, NULL, NULL, &si, &pi)) return -1;
  CloseHandle(pi.hThread);
  int result = -1;
  if (WaitForSingleObject(pi.hProcess, (DWORD)seconds * 1000u) == WAIT_OBJECT_0) {
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    result = (int)code;
  } else {
    TerminateProcess(pi.hProcess, 1);
  }
  CloseHandle(pi.hProcess);
  return result;
}

// ---------------------------------------------------------------- worker tasks

static void wine_message(InstallJob *job, const char *format, const char *argument) {
  // The text is for the pump, which reads it after joining the worker and fails the job with it.
  snprintf(job->workerMessage, sizeof job->workerMessage, format, argument ? argument : "");
}

struct WineCabWrite {
  const char *folder;
  // Cleared when a member is refused or not written, so that wine_task_sfx can tell this from a
  // damaged cabinet.
  int ok;
};

static int wine_cab_member(void *ctx, const char *name, const unsigned char *bytes, size_t count) {
  WineCabWrite *c = (WineCabWrite *)ctx;
  char clean[600];
  if (strlen(name) >= sizeof clean) {
    c->ok = 0;
    return 0;
  }
  // Cabinet names use backslashes. They are turned first so that the path checks see the same
  // separators as the write.
  strCopy(clean, name, sizeof clean);
  for (char *p = clean; *p; p++)
    if (*p == '\\') *p = '/';
  if (!clean[0] || zipPathUnsafe(clean) || !filesPathSafe(clean) || !fileWriteMember(c->folder, clean, bytes, count)) {
    c->ok = 0;
    return 0;
  }
  return 1;
}

// Returns the first match, or null when the signature is longer than the data. The first-byte test
// spares most memcmp calls.
static const unsigned char *wine_find(const unsigned char *data, size_t size, const void *sig, size_t n) {
  for (size_t i = 0; i + n <= size; i++)
    if (data[i] == *(const unsigned char *)sig && !memcmp(data + i, sig, n)) return data + i;
  return NULL;
}

// Unpacks a self-extracting program straight from its bytes without running it. The target is the
// action's workdir or, when that is empty, the game folder.
static int wine_task_sfx(InstallJob *job) {
  const InstallAction *a = &job->actions[job->actionCursor];
  char program[1500], dest[1500];
  if (!installGamePath(job, a->name, program, sizeof program) ||
      !(a->workdir[0] ? installGamePath(job, a->workdir, dest, sizeof dest)
                      : (strCopy(dest, job->gameFolder, sizeof dest), 1))) {
    char cut[151];
    wine_message(job, "%s is missing", strCut(cut, a->name, sizeof cut));
    return 0;
  }
  size_t size = 0;
  unsigned char *data = fileReadAll(program, &size);
  if (!data) {
    char cut[151];
    wine_message(job, "%s is missing", strCut(cut, a->name, sizeof cut));
    return 0;
  }
  // Only the start of a signature search is limited to 8 MiB; the extractors still get the whole
  // file.
  size_t scan = size < WINE_SFX_SCAN ? size : WINE_SFX_SCAN;
  const unsigned char *zip = size >= 4 ? wine_find(data, scan, "PK\x03\x04", 4) : NULL;
  const unsigned char *rar = size >= 7 ? wine_find(data, scan, "Rar!\x1a\x07\x00", 7) : NULL;
  // The four zero bytes are a reserved header field. Asking for them keeps a plain "MSCF" in the
  // program's code from passing as a cabinet.
  const unsigned char *cab = size > 7 ? wine_find(data, scan, "MSCF\0\0\0\0", 8) : NULL;
  int ok = 0;
  char err[240] = "";
  // The archive that begins first wins, since a later signature may just be a file packed inside
  // it. With a zip at 5000 and a cabinet at 9000, the zip is taken.
  if (cab && (!zip || cab < zip) && (!rar || cab < rar)) {
    WineCabWrite c = {dest, 1};
    char cabErr[CAB_ERROR_SIZE] = "";
    int read = cabExtract(data, size, wine_cab_member, &c, cabErr);
    // The refused member is reported ahead of cabErr, as it is the more exact reason.
    if (!c.ok)
      strCopy(err, "a cabinet file has an unsafe name or could not be written", sizeof err);
    else if (!read)
      strCopy(err, cabErr, sizeof err);
    ok = read && c.ok;
  } else if (zip && (!rar || zip <= rar)) {
    ok = archiveZipExtract(data, size, dest, err, sizeof err);
  } else if (rar) {
    ok = rarExtractAll(data, size, dest, err, sizeof err);
  } else {
    strCopy(err, "the program holds no zip, RAR or cabinet archive", sizeof err);
  }
  free(data);
  if (!ok) wine_message(job, "%s", err);
  return ok;
}

// Installs packages that a setup program unpacked but did not install. It acts only when the job
// has a start file that is still absent, and looks for .msi items that the snapshot from before
// the setup does not hold. TEMP is searched too. A failed package is logged and does not fail the
// job.
static void wine_msi_fresh(InstallJob *job) {
  char start[1500];
  if (!job->hasStartEntry || !installGamePath(job, job->startEntry, start, sizeof start)) return;
  if (wine_exists(start)) return;
  WineSnapshot fresh = {};
  wineSnapshotTake(job->runtime, &fresh);
  for (int i = 0; i < fresh.count; i++) {
    const char *item = fresh.items[i];
    const char *bar = strchr(item, '|');
    if (!bar || !wine_ends_with(bar + 1, ".msi") || wine_snapshot_has(job->snapshot, item)) continue;
    char folder[1300], package[1600], command[4096];
    // atoi stops at the bar, so it yields the row number.
    if (!wineLocationPath(job->runtime, atoi(item), folder, sizeof folder)) continue;
    int w = snprintf(package, sizeof package, "%s/%s", folder, bar + 1);
    if (w < 0 || w >= (int)sizeof package) continue;
    wine_backslashes(package);
    w = snprintf(command, sizeof command, "msiexec.exe /qn /i \"%s\"", package);
    if (w < 0 || w >= (int)sizeof command) continue;
    // The package is installed by the wineRunHidden call inside the arguments, so this is more
    // than a log line. It may take up to 120 seconds.
    KVT_LOG(LOG_INFO, WINE_LOG_SOURCE, "wine: msiexec %s ended with %d", item, wineRunHidden(command, 120));
  }
  wineSnapshotFree(&fresh);
}

// Creates the folders a target path lies in.
static void wine_make_parent(const char *target) {
  // Looks for forward slashes, so targets must come here before any conversion to backslashes.
  char parent[1500];
  strCopy(parent, target, sizeof parent);
  char *slash = strrchr(parent, '/');
  if (slash) *slash = 0;
  platMakeFolders(parent);
}

// MoveFileExW can carry a file to another volume but not a folder. A new folder on C: with the
// game on D: therefore goes through fileCopyTree.
static int wine_move(const char *source, const char *target) {
  wine_make_parent(target);
  wchar_t ws[1500], wt[1500];
  if (MultiByteToWideChar(CP_UTF8, 0, source, -1, ws, 1500) && MultiByteToWideChar(CP_UTF8, 0, target, -1, wt, 1500) &&
      MoveFileExW(ws, wt, MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED))
    return 1;
  return fileCopyTree(source, target);
}

// Moves what the setup program added outside the game folder to "_installed/LABEL" inside it. With
// "0|Foo" in the new listing but not in job->snapshot, Foo goes to "_installed/KVT/Foo". Entries
// that cannot be moved are logged and the job goes on.
static void wine_task_collect(InstallJob *job) {
  // Must run before the listing below, so that files these packages install are found as well.
  wine_msi_fresh(job);
  WineSnapshot fresh = {};
  wineSnapshotTake(job->runtime, &fresh);
  int moved = 0;
  for (int i = 0; i < fresh.count; i++) {
    const char *item = fresh.items[i];
    const char *bar = strchr(item, '|');
    int row = atoi(item);
    // Rows without a label, here TEMP, are never moved.
    if (!bar || row < 0 || row >= WINE_LOCATIONS || !kLocations[row].label) continue;
    // A place either listing missed is left alone: its "new" entries may be old ones.
    if (fresh.incomplete[row] || job->snapshot->incomplete[row]) continue;
    // Shortcuts stay where they are.
    if (wine_ends_with(bar + 1, ".lnk") || wine_snapshot_has(job->snapshot, item)) continue;
    char folder[1300], source[1500], target[1500];
    if (!wineLocationPath(job->runtime, row, folder, sizeof folder)) continue;
    int a = snprintf(source, sizeof source, "%s/%s", folder, bar + 1);
    int b = snprintf(target, sizeof target, "%s/_installed/%s/%s", job->gameFolder, kLocations[row].label, bar + 1);
    if (a < 0 || a >= (int)sizeof source || b < 0 || b >= (int)sizeof target) continue;
    if (wine_move(source, target))
      moved++;
    else
      KVT_LOG(LOG_WARN, WINE_LOG_SOURCE, "wine: %s could not be moved into the game folder", source);
  }
  for (int row = 0; row < WINE_LOCATIONS; row++)
    if (fresh.incomplete[row] || job->snapshot->incomplete[row])
      KVT_LOG(LOG_WARN, WINE_LOG_SOURCE, "wine: the listing of watched place %d was incomplete; nothing moved from it", row);
  if (moved > 0) KVT_LOG(LOG_INFO, WINE_LOG_SOURCE, "wine: %d installed entries moved into the game folder", moved);
  wineSnapshotFree(&fresh);
}

static const char *wine_base_name(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// A runtime source: "pack/..." under the pack folder, otherwise the game folder after "game/".
static int wine_runtime_source(InstallJob *job, const char *s, char *out, size_t size) {
  // Both prefixes are five characters long; a source with neither is refused.
  const char *rel = !strncmp(s, "pack/", 5) ? s + 5 : !strncmp(s, "game/", 5) ? s + 5 : NULL;
  if (!rel || !rel[0] || !filesPathSafe(rel)) return 0;
  // Only "pack/" and "game/" get this far, so the first letter decides.
  if (s[0] == 'p') {
    int w = snprintf(out, size, "%s/pack/%s", job->runtime ? job->runtime->root : "", rel);
    return w > 0 && (size_t)w < size;
  }
  return installGamePath(job, rel, out, size);
}

// "copy S -> D": D names the game folder ("", ".", "game"), a folder in it, or the file itself when
// its last component is S's file name.
static int wine_copy_target(InstallJob *job, const char *s, const char *d, char *out, size_t size) {
  const char *name = wine_base_name(s);
  if (!strncmp(d, "game/", 5)) d += 5;
  else if (!strcmp(d, "game")) d = "";
  if (!strcmp(d, ".")) d = "";
  if (!filesPathSafe(d)) return 0;
  char rel[800];
  int w;
  // For the source "pack/x/a.dll", an empty D gives "a.dll", "bin" gives "bin/a.dll" and
  // "bin/A.DLL" is taken as the file itself, since the names are compared without case.
  if (!d[0])
    w = snprintf(rel, sizeof rel, "%s", name);
  else if (_stricmp(wine_base_name(d), name) == 0)
    w = snprintf(rel, sizeof rel, "%s", d);
  else
    w = snprintf(rel, sizeof rel, "%s/%s", d, name);
  return w > 0 && (size_t)w < sizeof rel && installGamePath(job, rel, out, size);
}

static int wine_copy(const char *source, const char *target) {
  wine_make_parent(target);
  // Two spellings of one file: fileCopy leaves it alone instead of truncating the source.
  return fileCopy(source, target);
}

// Builds the call of kvt-register32.exe, which is expected beside the running program, with the
// DLL's full path in the game folder. The line holds two quoted paths and no switches, so all its
// slashes can be turned at once.
static int wine_register_command(InstallJob *job, const char *dll, char *out, size_t size) {
  wchar_t exe[1100];
  DWORD n = GetModuleFileNameW(NULL, exe, 1100);
  char folder[1300];
  if (!n || n >= 1100 || !WideCharToMultiByte(CP_UTF8, 0, exe, -1, folder, sizeof folder, NULL, NULL)) return 0;
  for (char *p = folder; *p; p++)
    if (*p == '\\') *p = '/';
  char *slash = strrchr(folder, '/');
  if (slash) *slash = 0;
  char path[1500];
  if (!filesPathSafe(dll) || !installGamePath(job, dll, path, sizeof path)) return 0;
  int w = snprintf(out, size, "\"%s/kvt-register32.exe\" \"%s\"", folder, path);
  if (w < 0 || (size_t)w >= size) return 0;
  wine_backslashes(out);
  return 1;
}

// Carries out job->runtimeLines in order, one step per line. A failed copy or an unknown step
// stops the task and fails the job, while a failed registration is only logged. Steps done before
// the failure are not undone.
static int wine_task_apply(InstallJob *job) {
  const char *text = job->runtimeLines ? job->runtimeLines : "";
  // Stays empty without a usable start entry; the system32 and syswow64 steps then use the game
  // folder.
  char startFolder[1500] = "";
  if (job->hasStartEntry && installGamePath(job, job->startEntry, startFolder, sizeof startFolder)) {
    char *slash = strrchr(startFolder, '/');
    if (slash) *slash = 0;
  }
  while (*text) {
    const char *end = strchr(text, '\n');
    size_t n = end ? (size_t)(end - text) : strlen(text);
    char line[WINE_LINE_MAX + 1];
    // The size includes the terminating null, so the copy stops at the line's end; longer lines
    // are cut to 699 characters.
    strCopy(line, text, n + 1 < sizeof line ? n + 1 : sizeof line);
    // Advances by the full length, so the cut tail of a long line is not read as another step.
    text += n + (end ? 1 : 0);
    // The "windows " prefix is optional and changes nothing about the step.
    const char *step = !strncmp(line, "windows ", 8) ? line + 8 : line;
    char source[1500], target[1500];
    if (!strncmp(step, "copy ", 5)) {
      char s[WINE_LINE_MAX + 1];
      strCopy(s, step + 5, sizeof s);
      char *arrow = strstr(s, " -> ");
      const char *d = "";
      // Without an arrow D is empty, which means the game folder.
      if (arrow) *arrow = 0, d = arrow + 4;
      if (!wine_runtime_source(job, s, source, sizeof source) || !wine_copy_target(job, s, d, target, sizeof target) ||
          !wine_copy(source, target)) {
        char cut[201];
        wine_message(job, "the runtime step %s failed", strCut(cut, line, sizeof cut));
        return 0;
      }
    } else if (!strncmp(step, "system32 ", 9) || !strncmp(step, "syswow64 ", 9)) {
      const char *s = step + 9;
      // Both step names lead to the folder of the start file and not to a Windows folder. Windows
      // looks for a program's DLLs there first.
      int w = snprintf(target, sizeof target, "%s/%s", startFolder[0] ? startFolder : job->gameFolder, wine_base_name(s));
      if (!wine_runtime_source(job, s, source, sizeof source) || w < 0 || w >= (int)sizeof target) {
        char cut[201];
        wine_message(job, "the runtime step %s failed", strCut(cut, line, sizeof cut));
        return 0;
      }
      // A file already there is kept, so a DLL that came with the game is not replaced. The copy
      // step has no such test.
      if (!wine_exists(target) && !wine_copy(source, target)) {
        char cut[201];
        wine_message(job, "the runtime step %s failed", strCut(cut, line, sizeof cut));
        return 0;
      }
    } else if (!strncmp(step, "register game/", 14)) {
      char command[4096];
      // A command that could not be built, did not start or ran past 45 seconds counts as code -1.
      int code = wine_register_command(job, step + 14, command, sizeof command) ? wineRunHidden(command, 45) : -1;
      if (code != 0) KVT_LOG(LOG_WARN, WINE_LOG_SOURCE, "wine: %s was not registered (code %d)", step + 14, code);
    } else if (!strncmp(step, "needs ", 6)) {
      // read by the install step
    } else {
      char cut[201];
      wine_message(job, "unknown runtime step %s", strCut(cut, line, sizeof cut));
      return 0;
    }
  }
  return 1;
}

// Thread entry. wineStep, set before the thread starts, selects the task; in the actions step only
// "sfx" actions start a worker.
static int wine_native_worker(void *arg) {
  InstallJob *job = (InstallJob *)arg;
  int ok = 1;
  job->workerMessage[0] = 0;
  if (job->wineStep == WINE_STEP_ACTIONS)
    ok = wine_task_sfx(job);
  else if (job->wineStep == WINE_STEP_COLLECT && job->snapshot)
    wine_task_collect(job);
  else if (job->wineStep == WINE_STEP_APPLY)
    ok = wine_task_apply(job);
  job->workerOk = ok;
  // Has to be the last store: once the pump sees it, it joins the thread and reads workerOk and
  // workerMessage.
  atomicExchange(&job->workerDone, 1);
  return ok;
}

static int wine_worker_start(InstallJob *job) {
  // Cleared before the thread exists. Otherwise the pump could take the last run's 1 for this one,
  // or a quick worker's 1 could be wiped.
  atomicExchange(&job->workerDone, 0);
  if (!(job->worker = threadStart("install setup", wine_native_worker, job))) {
    installFail(job, INSTALL_SETUP_START, "a worker could not start");
    return 0;
  }
  job->workerRunning = 1;
  return 1;
}

// ---------------------------------------------------------------- the install step

static void wine_snapshot_drop(DownloadList *list, InstallJob *job) {
  // Frees the job's snapshot and gives up its turn as the one running setup. Can be called
  // repeatedly, and leaves another job's turn alone.
  if (job->snapshot) {
    wineSnapshotFree(job->snapshot);
    free(job->snapshot);
    job->snapshot = NULL;
  }
  if (list->wineSetupJob == job) list->wineSetupJob = NULL;
}

// For failures once the snapshot or the turn may be held; a plain installFail would leave both in
// place.
static void wine_fail(DownloadList *list, InstallJob *job, int32_t code, const char *detail) {
  wine_snapshot_drop(list, job);
  installFail(job, code, detail);
}

// Runs on each pump pass until the pack is ready. It only sets wanted and resets the state; making
// the pack is winePump's work.
static void wine_step_runtime(DownloadList *list, InstallJob *job) {
  WineRuntime *rt = job->runtime ? job->runtime : list->runtime;
  if (!rt) {
    installFail(job, INSTALL_SETUP_START, "the Windows runtime could not be prepared: no memory");
    return;
  }
  job->runtime = rt;
  job->win16 = job->runtimeLines && strstr(job->runtimeLines, "needs win16") != NULL;
  rt->wanted = 1;
  // The flag belongs to the runtime, so a ready pack is sent back to idle once for the first
  // 16-bit game and not again for later ones.
  if (job->win16 && !rt->win16Checked) {
    rt->win16Checked = 1;
    if (rt->state == RUNTIME_READY) {
      rt->state = RUNTIME_IDLE;
      return;
    }
  }
  if (rt->state == RUNTIME_READY) {
    job->wineStep = WINE_STEP_ACTIONS;
    job->actionCursor = job->actionRunning = 0;
  } else if (rt->state == RUNTIME_FAILED) {
    // One new attempt per job; a pack that fails again fails the job instead of looping.
    if (job->wineResets > 0) {
      char detail[sizeof job->detail];
      snprintf(detail, sizeof detail, "the Windows runtime could not be prepared: %s", rt->error);
      installFail(job, INSTALL_SETUP_START, detail);
      return;
    }
    job->wineResets++;
    rt->state = RUNTIME_IDLE;
    rt->error[0] = 0;
  }
}

// Prepares and starts one setup program. While another job holds the turn or the hook it returns
// without changing anything, so the next pass tries again.
static void wine_step_start(DownloadList *list, InstallJob *job, const InstallAction *a) {
  PlayHooks *h = list->hooks;
  char program[1500];
  if (!h || !h->playHookStartWine || !installGamePath(job, a->name, program, sizeof program) ||
      !wine_exists(program)) {
    installFail(job, INSTALL_SETUP_START, a->name);
    return;
  }
  // One Windows setup at a time, from its snapshot to the end of its collect.
  if ((list->wineSetupJob && list->wineSetupJob != job) || (list->hookJob && list->hookJob != job)) return;
  PlayWineRequest *req = (PlayWineRequest *)calloc(1, sizeof(PlayWineRequest));
  // Must be zeroed, because wineSnapshotTake begins by freeing the old contents.
  WineSnapshot *snapshot = (WineSnapshot *)calloc(1, sizeof(WineSnapshot));
  char workdir[1500];
  int ok = req && snapshot;
  if (ok) {
    snprintf(req->packFolder, sizeof req->packFolder, "%s/pack", job->runtime->root);
    req->runAsInvoker = 1;
    if (a->workdir[0]) {
      ok = installGamePath(job, a->workdir, workdir, sizeof workdir);
    } else {
      strCopy(workdir, program, sizeof workdir);
      char *slash = strrchr(workdir, '/');
      if (slash) *slash = 0;
    }
    // strCopy would cut a longer folder and the program would start in the wrong place.
    ok = ok && strlen(workdir) < sizeof req->workdir;
    if (ok) {
      strCopy(req->workdir, workdir, sizeof req->workdir);
      wine_backslashes(req->workdir);
    }
    char folder[sizeof job->gameFolder];
    strCopy(folder, job->gameFolder, sizeof folder);
    wine_backslashes(folder);
    ok = ok && wineSetupCommand(a, program, folder, req);
  }
  if (!ok) {
    free(req);
    free(snapshot);
    installFail(job, INSTALL_SETUP_START, a->name);
    return;
  }
  // Taken right before the start: whatever appears after this listing is treated as installed by
  // the setup program.
  wineSnapshotTake(job->runtime, snapshot);
  job->snapshot = snapshot;
  list->wineSetupJob = job;
  strCopy(job->actionLabel, a->label[0] ? a->label : a->name, sizeof job->actionLabel);
  char err[200] = "";
  // Negative means busy, 0 failed, positive started. The request is freed straight after the call,
  // so the hook must not keep the pointer.
  int started = h->playHookStartWine(h->context, job->id, req, job->title, err, sizeof err);
  free(req);
  if (started < 0) {  // a game or another setup program runs: again on a later pass
    // The next attempt takes a new snapshot, since whatever runs now may add files in the
    // meantime.
    wine_snapshot_drop(list, job);
    return;
  }
  if (!started) {
    wine_fail(list, job, INSTALL_SETUP_START, err[0] ? err : a->name);
    return;
  }
  job->actionRunning = 1;
  list->hookJob = job;
  KVT_LOG(LOG_INFO, "src/install", "install: %s: Windows action %d/%d %s (%s)", job->title,
          job->actionCursor + 1, job->actionCount, a->name, a->installer);
}

// Does at most one thing per pass: skip, start, wait for or complete the action at actionCursor.
// After the last action the runtime steps are applied.
static void wine_step_actions(DownloadList *list, InstallJob *job) {
  PlayHooks *h = list->hooks;
  if (job->actionCursor >= job->actionCount) {
    job->wineStep = WINE_STEP_APPLY;
    wine_worker_start(job);
    return;
  }
  const InstallAction *a = &job->actions[job->actionCursor];
  if (a->kind == FILE_KIND_CONFIGURATOR || a->firstRun) {
    KVT_LOG(LOG_INFO, "src/install", "install: %s: %s skipped, a setup program is never run during the download",
            job->title, a->name);
    job->actionCursor++;
    return;
  }
  if (!strcmp(a->installer, "sfx")) {
    // actionRunning is 1 here only after the worker has ended well, since installWinePump waits
    // for it and fails the job on an error.
    if (job->actionRunning) {
      job->actionRunning = 0;
      job->actionCursor++;
    } else {
      job->actionRunning = 1;
      wine_worker_start(job);
    }
    return;
  }
  if (job->actionRunning) {
    int32_t exitCode = 0;
    // The pass goes on to the exit code only when playHookAlive returns nonzero.
    if (list->hookJob != job || !h || !h->playHookAlive || !h->playHookAlive(h->context, &exitCode)) return;
    if (h->playHookStop) h->playHookStop(h->context);
    // Frees the hook, but wineSetupJob stays set until the collect ends, so no other setup can add
    // files to the watched folders meanwhile.
    list->hookJob = NULL;
    job->actionRunning = 0;
    if (exitCode == 3010 || exitCode == 1641) {  // done; asks for (or began) a restart
      KVT_LOG(LOG_INFO, "src/install", "install: %s: %s ended with code %d, a success that asks for a restart",
              job->title, a->name, (int)exitCode);
    } else if (exitCode != 0) {
      char detail[64];
      snprintf(detail, sizeof detail, "the setup program ended with code %d", (int)exitCode);
      wine_fail(list, job, INSTALL_SETUP_CLOSED, detail);
      return;
    }
    job->wineStep = WINE_STEP_COLLECT;
    wine_worker_start(job);
    return;
  }
  wine_step_start(list, job, a);
}

// Advances the job by one step without waiting for workers. Order: runtime, then actions with a
// collect after each setup program, then apply and finish.
void installWinePump(DownloadList *list, InstallJob *job) {
  if (!list || !job || job->state != INSTALL_WINDOWS) return;
  // Clears the turn of a job that has left the Windows step, which would otherwise block the other
  // jobs for good.
  if (list->wineSetupJob && list->wineSetupJob->state != INSTALL_WINDOWS) list->wineSetupJob = NULL;
  if (job->workerRunning) {
    // Until the worker reports its end nothing below runs, so the pump does not change the step,
    // cursor or snapshot it reads.
    if (!atomicLoad(&job->workerDone)) return;
    threadJoin(job->worker);
    job->workerRunning = 0;
    if (!job->workerOk) {
      wine_fail(list, job, INSTALL_SETUP_START, job->workerMessage);
      return;
    }
    if (job->wineStep == WINE_STEP_COLLECT) {
      wine_snapshot_drop(list, job);
      job->wineStep = WINE_STEP_ACTIONS;
      // The cursor moves only now, after the collect, so an action counts as done once its files
      // are in the game folder.
      job->actionCursor++;
      job->actionRunning = 0;
      return;
    }
    if (job->wineStep == WINE_STEP_APPLY) {
      job->wineStep = WINE_STEP_FINISH;
      installFinish(list, job);
      return;
    }
  }
  switch (job->wineStep) {
    case WINE_STEP_RUNTIME: wine_step_runtime(list, job); break;
    case WINE_STEP_BEGIN: job->wineStep = WINE_STEP_ACTIONS; break;
    case WINE_STEP_ACTIONS: wine_step_actions(list, job); break;
    default: break;
  }
}

// Not while a worker uses the job, a setup program runs or its files are still to be collected.
int installWineCancellable(const DownloadList *list, const InstallJob *job) {
  return list && job && job->state == INSTALL_WINDOWS && !job->workerRunning && !job->actionRunning &&
         list->wineSetupJob != job;
}

// Any collect worker must have ended first, because it reads job->snapshot.
void installWineRelease(DownloadList *list, InstallJob *job) { wine_snapshot_drop(list, job); }
