// DOSBox start and configuration refresh.
#include <winsock2.h>
#include <windows.h>

#include "runner/play_dos.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "asset/toml.h"
#include "core/log.h"
#include "core/platform_win32.h"
#include "core/string_util.h"
#include "launcher/documents.h"
#include "launcher/files.h"
#include "install/install_extract.h"
#include "install/startfile.h"
#include "launcher/prefs.h"
#include "runner/play.h"
#include "runner/play_capture.h"
#include "runner/play_sound.h"

// Turns one start request into a running DOSBox process. playStart settles the CPU cycles and the
// keyboard code page, builds the start-up lines, copies the key map to a temporary file, then
// joins everything into one quoted command line for CreateProcessA. Strings pass through fixed
// buffers, and start-up lines and command-line arguments are refused when too long instead of
// being cut. What a start creates is recorded in the PlayState as it goes, so that play_fail can
// hand a half-made start to playStop. A shared start adds a sound pipe, a capture folder and two
// threads that work on the same PlayState.
static const char *const kSrc = "src/play_dos";
// Empty means that no folder was set and the real program folder is looked up on each use.
static char g_exeDir[1100];

void playExeDirSet(const char *folder) { strCopy(g_exeDir, folder ? folder : "", sizeof g_exeDir); }

// Leaves out empty when the platform lookup fails, so paths built from it then begin with
// "/../res".
static void play_exe_dir(char *out, size_t size) {
  if (g_exeDir[0]) {
    strCopy(out, g_exeDir, size);
    return;
  }
  if (platformExeDir(out, (int)size) <= 0) out[0] = 0;
}

static void play_backslashes(char *s) {
  for (; *s; s++)
    if (*s == '/') *s = '\\';
}

// The argument is built in a local piece first and copied to c only once its full length is known,
// so a refused argument leaves the text as it was. The overflow flag stays set afterwards, which
// lets playStart add many arguments and test the flag once at the end.
int playCmdArg(PlayCmdLine *c, const char *arg, int quote) {
  // An empty argument needs quotes too, or it would vanish between two spaces.
  if (!quote) quote = !arg[0] || strpbrk(arg, " \t\"") != NULL;
  char piece[PLAY_CMDLINE_MAX + 1];
  size_t n = 0;
  const size_t cap = sizeof piece - 1;
  piece[n++] = ' ';
  if (quote) piece[n++] = '"';
  for (const char *s = arg;; s++) {
    size_t slashes = 0;
    while (*s == '\\') {
      slashes++;
      s++;
    }
    // Backslashes are special only in front of a quote. One backslash before a quote becomes three
    // and then the quote; two at the end of a quoted argument become four, so that the closing
    // quote is not escaped; in a\b the single one stays single.
    size_t repeat = !*s ? (quote ? 2 * slashes : slashes) : *s == '"' ? 2 * slashes + 1 : slashes;
    // The 2 leaves room for the next character and the closing quote.
    if (n + repeat + 2 > cap) goto overflow;
    for (size_t i = 0; i < repeat; i++) piece[n++] = '\\';
    if (!*s) break;
    piece[n++] = *s;
  }
  if (quote) {
    if (n + 1 > cap) goto overflow;
    piece[n++] = '"';
  }
  // The piece already counts its leading space, and text has one byte more than PLAY_CMDLINE_MAX
  // for the terminator.
  if (c->length + n > PLAY_CMDLINE_MAX) goto overflow;
  memcpy(c->text + c->length, piece, n);
  c->length += n;
  c->text[c->length] = 0;
  return 1;
overflow:
  c->overflow = 1;
  return 0;
}

// Indexed by year minus 1981, so the 20 entries cover 1981 to 2000: 1984 is entry 3 and gives
// 1000, 1993 is entry 12 and gives 25000.
static const int kYearCycles[20] = {300,   300,   300,    1000,   1500,   2000,   2500,
                                     3000,  5000,  6500,   10000,  20000,  25000,  40000,
                                     60000, 90000, 120000, 200000, 280000, 400000};

// For a year inside the table the result points to a static buffer that the next such call
// overwrites, so callers copy it at once, as playCyclesSettle does.
const char *playCyclesForYear(int32_t year) {
  static char text[16];
  if (year <= 0) return "auto";
  if (year < 1981) {
    KVT_LOG(LOG_WARN, kSrc, "play: year %d is before 1981 and the cycles are clamped to %s", year, "300");
    return "300";
  }
  if (year > 2000) {
    KVT_LOG(LOG_WARN, kSrc, "play: year %d is after 2000 and the cycles are clamped to %s", year, "400000");
    return "400000";
  }
  snprintf(text, sizeof text, "%d", kYearCycles[year - 1981]);
  return text;
}

// The words are matched in lower case only and nothing may follow them. A setting such as "max
// 50%" or "3000 " is refused, and playCyclesSettle then moves on to its next source.
int playCyclesValid(const char *t) {
  if (!t || !t[0]) return 0;
  if (!strcmp(t, "auto") || !strcmp(t, "max")) return 1;
  size_t n = strlen(t);
  if (n > 9) return 0;
  for (size_t i = 0; i < n; i++)
    if (!isdigit((unsigned char)t[i])) return 0;
  return 1;
}

static void play_trim_end(char *s) {
  size_t n = strlen(s);
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t' || s[n - 1] == '\r' || s[n - 1] == '\n')) s[--n] = 0;
}

// Both results start empty and stay so when the file or the setting is missing. If a setting
// appears twice, the later usable value wins. The values are not judged here; playCyclesSettle
// passes them to playCyclesValid.
void playConfCycles(const char *path, char cycles[48], char cyclesProtected[48]) {
  cycles[0] = cyclesProtected[0] = 0;
  FILE *f = fopen(path, "rb");
  if (!f) return;
  char line[512];
  int inCpu = 0;
  while (fgets(line, sizeof line, f)) {
    char *s = line;
    while (*s == ' ' || *s == '\t') s++;
    if (*s == '[') {
      char *end = strchr(s, ']');
      // The distance test demands exactly three characters between the brackets, so "[CPU]"
      // matches while "[cpux]" and "[ cpu ]" end the section.
      inCpu = end && end - s - 1 == 3 && !strncasecmp(s + 1, "cpu", 3);
      continue;
    }
    char *eq = strchr(s, '=');
    // A commented-out setting gets past this test, but its key then starts with "#" and matches
    // neither name below.
    if (!inCpu || !eq) continue;
    *eq = 0;
    char *value = eq + 1;
    play_trim_end(s);
    // Cuts a trailing remark: " 3000 # slow" becomes "3000" after both trims.
    char *hash = strchr(value, '#');
    if (hash) *hash = 0;
    while (*value == ' ' || *value == '\t') value++;
    play_trim_end(value);
    // An empty or overlong value is skipped, so a value read earlier stays in place. 47 characters
    // are what the 48 byte results can hold.
    if (!value[0] || strlen(value) > 47) continue;
    if (!strcasecmp(s, "cpu_cycles")) strCopy(cycles, value, 48);
    else if (!strcasecmp(s, "cpu_cycles_protected")) strCopy(cyclesProtected, value, 48);
  }
  fclose(f);
}

// The older templates: "core = normal" in place of "core = auto", and that with the two max
// cycle lines after "cputype = pentium".
static void play_old_templates(char first[300], char second[300]) {
  // Both old texts are derived from the current template, so editing it changes what counts as
  // old. It must keep the exact lines "core = auto" and "cputype = pentium", because the search
  // results are used without a null test, and each derived text must fit in 299 characters to be
  // compared whole.
  const char *t = kInstallDosboxTemplate;
  const char *core = strstr(t, "core = auto\n");
  snprintf(first, 300, "%.*score = normal\n%s", (int)(core - t), t, core + strlen("core = auto\n"));
  const char *cpu = strstr(first, "cputype = pentium\n") + strlen("cputype = pentium\n");
  snprintf(second, 300, "%.*scpu_cycles = max\ncpu_cycles_protected = max\n%s", (int)(cpu - first), first, cpu);
}

// The comparison is byte for byte, so a single changed space or line ending makes the file the
// user's own and keeps it from being replaced. An unreadable file counts as different.
static int play_conf_is(const char *path, const char *text) {
  size_t n = 0;
  unsigned char *bytes = fileReadAll(path, &n);
  int same = bytes && n == strlen(text) && !memcmp(bytes, text, n);
  free(bytes);
  return same;
}

int installConfigRefresh(const char *confPath) {
  char first[300], second[300];
  play_old_templates(first, second);
  if (!play_conf_is(confPath, first) && !play_conf_is(confPath, second)) return 0;
  if (!fileWrite(confPath, kInstallDosboxTemplate, INSTALL_DOSBOX_TEMPLATE_SIZE)) return -1;
  KVT_LOG(LOG_INFO, kSrc, "install: %s: the launcher config was replaced and the CPU core is auto", confPath);
  return 1;
}

// The first valid source wins. Within a source, a missing or invalid protected value takes the
// plain one: cycles "3000" with no protected value gives 3000 for both. The config file is read,
// and refreshed, only when the request has no valid cycles.
void playCyclesSettle(PlayState *p, const char *confPath, const PlayDosRequest *req) {
  char c[48] = "", cp[48] = "";
  if (playCyclesValid(req->cycles)) {
    strCopy(p->cycles, req->cycles, sizeof p->cycles);
    strCopy(p->cyclesProtected, playCyclesValid(req->cyclesProtected) ? req->cyclesProtected : req->cycles,
            sizeof p->cyclesProtected);
    strCopy(p->cyclesSource, "game entry", sizeof p->cyclesSource);
  } else {
    // An older launcher template that could not be replaced is not the game's own setting.
    if (installConfigRefresh(confPath) >= 0) playConfCycles(confPath, c, cp);
    if (playCyclesValid(c)) {
      strCopy(p->cycles, c, sizeof p->cycles);
      strCopy(p->cyclesProtected, playCyclesValid(cp) ? cp : c, sizeof p->cyclesProtected);
      strCopy(p->cyclesSource, "game config", sizeof p->cyclesSource);
    } else {
      strCopy(p->cycles, playCyclesForYear(req->year), sizeof p->cycles);
      strCopy(p->cyclesProtected, p->cycles, sizeof p->cyclesProtected);
      if (req->year > 0) snprintf(p->cyclesSource, sizeof p->cyclesSource, "year %d", req->year);
      else strCopy(p->cyclesSource, "auto", sizeof p->cyclesSource);
    }
  }
  KVT_LOG(LOG_INFO, kSrc, "play: cpu_cycles %s, protected %s from %s", p->cycles, p->cyclesProtected, p->cyclesSource);
}

static int play_line(char lines[][PLAY_LINE_MAX + 1], int *count, char *err, size_t errSize, const char *fmt, ...)
    __attribute__((format(gnu_printf, 5, 6)));
// The count moves only after a line has fitted whole. A refused line may leave cut text in its
// slot, but that slot stays outside the count.
static int play_line(char lines[][PLAY_LINE_MAX + 1], int *count, char *err, size_t errSize, const char *fmt, ...) {
  if (*count >= PLAY_LINES_MAX) {
    snprintf(err, errSize, "the DOSBox command line is too long");
    return 0;
  }
  va_list ap;
  va_start(ap, fmt);
  int w = vsnprintf(lines[*count], PLAY_LINE_MAX + 1, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the full text would need: 319 fits, 320 is refused.
  if (w < 0 || w > PLAY_LINE_MAX) {
    snprintf(err, errSize, "the DOSBox command line is too long");
    return 0;
  }
  (*count)++;
  return 1;
}

// These lines are optional, so trouble here never fails the start. Errors go to a local buffer
// that is dropped, and the unchanged index is returned when the files are missing or the first two
// lines do not both fit.
int playRuntimeLines(const PlayDosRequest *req, char lines[][PLAY_LINE_MAX + 1], int index) {
  char exe[1100], folder[1200], ver[1300];
  play_exe_dir(exe, sizeof exe);
  snprintf(folder, sizeof folder, "%s/../res/runtime", exe);
  snprintf(ver, sizeof ver, "%s/CWSDPMI.VER", folder);
  // One known file stands for the whole runtime folder.
  if (GetFileAttributesA(ver) == INVALID_FILE_ATTRIBUTES) {
    KVT_LOG(LOG_WARN, kSrc, "play: the runtime files are missing: %s", folder);
    return index;
  }
  play_backslashes(folder);
  char err[80];
  int n = index;
  // The count is advanced in n, so if the PATH line does not fit, returning index drops the mount
  // line as well. The doubled percent signs print as %PATH%, which DOSBox expands itself.
  if (!play_line(lines, &n, err, sizeof err, "mount r \"%s\"", folder) ||
      !play_line(lines, &n, err, sizeof err, "set PATH=%%PATH%%;R:\\"))
    return index;
  KVT_LOG(LOG_INFO, kSrc, "play: the runtime files are on R:\\");
  if (req->nullPage && play_line(lines, &n, err, sizeof err, "R:\\CWSDPMI.EXE -p -x"))
    KVT_LOG(LOG_INFO, kSrc, "play: the DPMI host runs without null page protection");
  return n;
}

// Returns 0 without touching lines when the command is null. The order matters: mounts first, then
// the runtime lines, the change to C:, secure mode, and the program last.
int playStartLines(const PlayDosRequest *req, char lines[][PLAY_LINE_MAX + 1], char *err, size_t errSize) {
  int n = 0;
  if (!req->command) return 0;
  const char *fields[3] = {req->command, req->workdir, req->mount};
  for (const char *f : fields)
    if (!startFileShellSafe(f)) {
      snprintf(err, errSize, "the start line is refused: %.200s", f);
      return -1;
    }
  char extra[1100] = "";
  if (req->mount && req->mount[0]) {
    strCopy(extra, req->mount, sizeof extra);
    play_backslashes(extra);
  }
  // With a separate C: folder the game folder becomes D: and the extra folder E:. Otherwise the
  // game folder is C: and the extra folder D:. The "." is the game folder because playStart makes
  // it the working directory of the process.
  if (req->cFolderUsed) {
    char c[1100];
    strCopy(c, req->cFolder, sizeof c);
    play_backslashes(c);
    if (!play_line(lines, &n, err, errSize, "mount c \"%s\"", c) || !play_line(lines, &n, err, errSize, "mount d ."))
      return -1;
    if (extra[0] && !play_line(lines, &n, err, errSize, "mount e \"%s\"", extra)) return -1;
  } else {
    if (extra[0] && !play_line(lines, &n, err, errSize, "mount d \"%s\"", extra)) return -1;
    if (!play_line(lines, &n, err, errSize, "mount c .")) return -1;
  }
  n = playRuntimeLines(req, lines, n);
  // Secure mode blocks further mounts inside DOSBox, so it has to follow every mount line. Z: is
  // DOSBox's built-in drive and needs no mount.
  if (!play_line(lines, &n, err, errSize, "c:") || !play_line(lines, &n, err, errSize, "Z:\\CONFIG.COM -securemode"))
    return -1;
  if (!req->command[0]) return n;  // DOSBox stays at its prompt
  // Here the command is passed on as written and runs from the root of C:.
  if (req->cFolderUsed) {
    if (!play_line(lines, &n, err, errSize, "%s", req->command)) return -1;
  } else {
    char program[PLAY_LINE_MAX + 1];
    // Only the part before the first space has its slashes turned, because an argument such as /s
    // must keep its own. "GAME/RUN.EXE /s" without a working folder gives "cd GAME" and then
    // "RUN.EXE /s".
    const char *space = strchr(req->command, ' ');
    size_t plen = space ? (size_t)(space - req->command) : strlen(req->command);
    if (plen > PLAY_LINE_MAX) {
      snprintf(err, errSize, "the DOSBox command line is too long");
      return -1;
    }
    memcpy(program, req->command, plen);
    program[plen] = 0;
    play_backslashes(program);
    const char *args = space ? space + 1 : "";
    const char *prefix = "";
    const char *shown = program;
    if (req->workdir && req->workdir[0]) {
      char wd[PLAY_LINE_MAX + 1];
      strCopy(wd, req->workdir, sizeof wd);
      play_backslashes(wd);
      if (!play_line(lines, &n, err, errSize, "cd %s", wd)) return -1;
      // After the change to the working folder the program's relative path would no longer
      // resolve, so it is anchored at the root: with working folder "DATA", "GAME/RUN.EXE" runs as
      // C:\GAME\RUN.EXE.
      prefix = "C:\\";
    } else {
      char *slash = strrchr(program, '\\');
      if (slash) {
        *slash = 0;
        if (!play_line(lines, &n, err, errSize, "cd %s", program)) return -1;
        shown = slash + 1;
      }
    }
    if (!play_line(lines, &n, err, errSize, "%s%s%s%s", prefix, shown, args[0] ? " " : "", args)) return -1;
  }
  if (!play_line(lines, &n, err, errSize, "exit")) return -1;
  return n;
}

// Adds `--set key=path` with the path's slashes turned to backslashes.
static void play_set_path(PlayCmdLine *c, const char *key, const char *path) {
  char back[300], option[1500];
  strCopy(back, path, sizeof back);
  play_backslashes(back);
  snprintf(option, sizeof option, "%s=%s", key, back);
  playCmdArg(c, "--set", 0);
  playCmdArg(c, option, 1);
}

// Returns 0 so that playStart can fail in one statement. With stop set, playStop takes down what
// the start has already made, and the kind is put back to PLAY_STARTING afterwards.
static int play_fail(PlayState *p, const char *text, int stop) {
  strCopy(p->error, text, sizeof p->error);
  if (stop) {
    playStop(p);
    p->kind = PLAY_STARTING;
  }
  return 0;
}

// The order must match the values array in playStart, which is paired with it by index.
static const char *kSdlVars[6] = {"SDL_AUDIODRIVER", "SDL_DISKAUDIOFILE", "SDL_DISKAUDIODELAY",
                                  "SDL_VIDEODRIVER", "SDL_RENDER_DRIVER", "SDL_WINDOWS_DPI_SCALING"};

// Leaves option empty when no code page is known, and playStart then adds no keyboard setting. A
// code page named in the request but not found does not fall back to guessing.
static void play_keyboard(const char *gameFolder, const PlayDosRequest *req, char *option, size_t size) {
  option[0] = 0;
  const CodePageTable *table = NULL;
  const char *from = "the game entry";
  if (req->codePage && req->codePage[0]) {
    table = textCodePageFind(req->codePage);
  } else if (req->command && req->command[0]) {
    char first[300];
    size_t n = strcspn(req->command, " ");
    // More than four characters means there is a name before the extension, and the upper limit
    // keeps the name within first.
    if (n < sizeof first && n > 4) {
      memcpy(first, req->command, n);
      first[n] = 0;
      if (!strcasecmp(first + n - 4, ".bat") || !strcasecmp(first + n - 4, ".txt")) {
        char path[1500];
        snprintf(path, sizeof path, "%s/%s", gameFolder, first);
        size_t length = 0;
        unsigned char *bytes = fileReadAll(path, &length);
        // Plain ASCII is valid UTF-8 as well, so a guess is made only for text with bytes that
        // cannot be UTF-8.
        if (bytes && !utf8Valid(bytes, length)) table = textCodePageGuess(bytes, length);
        free(bytes);
        from = "the start file";
      }
    }
  }
  if (!table) return;
  snprintf(option, size, "keyboard_layout=us %u", (unsigned)table->number);
  KVT_LOG(LOG_INFO, kSrc, "play: text code page %u with the us layout from %s", (unsigned)table->number, from);
}

// The early steps can fail without any cleanup, so they come first; temporary files, the pipe and
// the process follow. With share set the game is captured and streamed, otherwise it runs in its
// own window and no thread is started.
int playStart(PlayState *p, const char *gameFolder, const PlayDosRequest *req, int32_t share) {
  atomicExchange(&p->heldModifiers, 0);
  char exe[1100], program[1300], conf[1300];
  play_exe_dir(exe, sizeof exe);
  snprintf(program, sizeof program, "%s/../res/dosbox-staging/dosbox.exe", exe);
  snprintf(conf, sizeof conf, "%s/dosbox.conf", gameFolder);
  play_backslashes(program);
  play_backslashes(conf);
  p->error[0] = 0;
  p->kind = PLAY_STARTING;
  p->captured = share;
  memset(&p->guestMouse, 0, sizeof p->guestMouse);
  p->mouseInterval = req->mouseInterval;

  char memsize[32] = "";
  if (req->memsize >= 1) {
    snprintf(memsize, sizeof memsize, "memsize=%d", req->memsize);
    KVT_LOG(LOG_INFO, kSrc, "play: memsize %d MB from the game entry", req->memsize);
  } else {
    KVT_LOG(LOG_INFO, kSrc, "play: memsize from the game config");
  }
  KVT_LOG(LOG_INFO, kSrc, "play: sound output is %d Hz stereo 16 bit", 44100);
  char path[1400];
  char sbtype[16] = "";
  snprintf(path, sizeof path, "%s/kvt-sound.done", gameFolder);
  FILE *marker = fopen(path, "rb");
  // Only the first three bytes of the marker matter. Without "sb2" there, sbtype stays empty and
  // the card type is left to the config.
  if (marker) {
    char first[8] = "";
    if (fgets(first, sizeof first, marker) && !strncmp(first, "sb2", 3)) strCopy(sbtype, "sbtype=sb2", sizeof sbtype);
    fclose(marker);
  }
  snprintf(path, sizeof path, "%s/kvt.toml", gameFolder);
  TomlDoc doc;
  memset(&doc, 0, sizeof doc);
  int32_t interval = 0;
  // The game folder's own interval replaces the request's, but only from 1 to 200; with 0, 201 or
  // no entry the request's value stands.
  if (tomlLoadFile(&doc, path) == 0 && tomlGetInt(&doc, "", -1, "mouse_interval_ms", &interval) == 0 &&
      interval >= 1 && interval <= 200)
    p->mouseInterval = interval;
  tomlFree(&doc);

  // Has to come before the command line is built, since the cycles settled here are passed as
  // overrides.
  playCyclesSettle(p, conf, req);
  char keyboard[48];
  play_keyboard(gameFolder, req, keyboard, sizeof keyboard);

  if (!playBuffersReset(p)) return play_fail(p, "out of memory", 0);
  if (GetFileAttributesA(program) == INVALID_FILE_ATTRIBUTES) {
    char e[PLAY_ERROR_MAX];
    snprintf(e, sizeof e, "DOSBox Staging is missing: %.200s", program);
    return play_fail(p, e, 0);
  }

  // Everything that can be refused is checked before anything is made outside.
  char lines[PLAY_LINES_MAX][PLAY_LINE_MAX + 1];
  char err[PLAY_ERROR_MAX] = "";
  int lineCount = playStartLines(req, lines, err, sizeof err);
  if (lineCount < 0) return play_fail(p, err, 0);

  char temp[MAX_PATH + 2] = "";
  DWORD tl = GetTempPathA(sizeof temp, temp);
  // GetTempPathA gives 0 on failure and the needed size when the buffer is too small; both fall
  // back to the current directory.
  if (tl == 0 || tl >= sizeof temp) strCopy(temp, "./", sizeof temp);
  for (char *s = temp; *s; s++)
    if (*s == '\\') *s = '/';
  if (temp[strlen(temp) - 1] != '/') strncat(temp, "/", sizeof temp - strlen(temp) - 1);
  unsigned long pid = GetCurrentProcessId();
  // The process id keeps the files of two launchers running at once apart. A file left by an
  // earlier process with the same id is deleted first.
  snprintf(p->keyMapPath, sizeof p->keyMapPath, "%skvt-morvi-%lu.map", temp, pid);
  DeleteFileA(p->keyMapPath);
  char mapSource[1300];
  snprintf(mapSource, sizeof mapSource, "%s/../res/host.map", exe);
  if (GetFileAttributesA(mapSource) == INVALID_FILE_ATTRIBUTES || !fileCopy(mapSource, p->keyMapPath) ||
      GetFileAttributesA(p->keyMapPath) == INVALID_FILE_ATTRIBUTES) {
    DeleteFileA(p->keyMapPath);
    p->keyMapPath[0] = 0;
    return play_fail(p, "the DOSBox key map is missing", 1);
  }

  if (share) {
    snprintf(p->pipeName, sizeof p->pipeName, "\\\\.\\pipe\\kvt-morvi-%lu", pid);
    // The pipe is made before DOSBox starts, so the name exists when SDL opens it as its output
    // file. It has one instance, is read only on this side, and PIPE_NOWAIT makes its calls return
    // at once.
    HANDLE pipe = CreateNamedPipeA(p->pipeName, PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_NOWAIT,
                                   1, 0, 4096, 0, NULL);
    if (pipe == INVALID_HANDLE_VALUE) return play_fail(p, "the sound pipe could not be made", 0);
    p->pipe = pipe;
    p->soundThread = threadStart("dosbox sound pipe", playAudioPipeRun, p);
    // Only logged: the start goes on without a sound reader.
    if (!p->soundThread) KVT_LOG(LOG_ERROR, kSrc, "play: the sound reader could not start");
    const char *values[6] = {"disk", p->pipeName, "0", "windows", "software", "0"};
    // CreateProcessA gets no environment block, so DOSBox inherits the launcher's. The variables
    // are therefore set on the launcher itself and removed again after the process has been made.
    for (int i = 0; i < 6; i++) SetEnvironmentVariableA(kSdlVars[i], values[i]);
  }

  // The structure holds over 32 KB of text, so it goes on the heap; calloc also clears the length
  // and the overflow flag.
  PlayCmdLine *c = (PlayCmdLine *)calloc(1, sizeof *c);
  if (!c) return play_fail(p, "out of memory", 1);
  c->text[0] = 0;
  playCmdArg(c, program, 1);
  // The length still counts the leading space, so moving that many bytes from the second one takes
  // the terminator along.
  memmove(c->text, c->text + 1, c->length);  // no leading space before the program
  c->length--;
  // With the primary and local configs off, the game's file named by --conf is the one that
  // counts, and it is not read a second time as the local config of the working directory.
  playCmdArg(c, "--noprimaryconf", 0);
  playCmdArg(c, "--nolocalconf", 0);
  playCmdArg(c, "--conf", 0);
  playCmdArg(c, conf, 1);
  play_set_path(c, "mapperfile", p->keyMapPath);
  if (share) {
    snprintf(p->captureFolder, sizeof p->captureFolder, "%skvt-morvi-%lu.shots", temp, pid);
    // CreateDirectoryA fails on an existing folder, so a leftover one is removed first. If it
    // still fails, the empty captureFolder records that captures are off and the start continues.
    fileRemoveTree(p->captureFolder);
    if (CreateDirectoryA(p->captureFolder, NULL)) {
      play_set_path(c, "capture_dir", p->captureFolder);
    } else {
      KVT_LOG(LOG_WARN, kSrc, "play: captures are off, %s could not be made", p->captureFolder);
      p->captureFolder[0] = 0;
    }
  }
  char cyc[64], cycp[64];
  snprintf(cyc, sizeof cyc, "cpu_cycles=%s", p->cycles);
  snprintf(cycp, sizeof cycp, "cpu_cycles_protected=%s", p->cyclesProtected);
  char aspect[32];
  // An index outside the five choices becomes 0, "auto".
  int32_t a = req->aspect >= 0 && req->aspect < 5 ? req->aspect : 0;
  // A captured picture is taken in square pixels (no column stretch): the game window applies the
  // aspect when it draws, and the picture's doubled columns stay cheap to send to guests.
  if (share) a = 2;
  snprintf(aspect, sizeof aspect, "aspect=%s", prefsAspectChoices[a]);
  const char *table[13] = {"output=texturenb", aspect, "integer_scaling=vertical", cyc, cycp, sbtype,
                           "rate=44100", "blocksize=1024", "prebuffer=20", "shader=nearest", "deinterlacing=off",
                           "dedithering=off", "vsync=off"};
  // Empty entries are skipped, which is how an unset sbtype leaves no option behind.
  for (int i = 0; i < 13; i++)
    if (table[i][0]) {
      playCmdArg(c, "--set", 0);
      playCmdArg(c, table[i], 0);
    }
  if (memsize[0]) {
    playCmdArg(c, "--set", 0);
    playCmdArg(c, memsize, 0);
  }
  if (keyboard[0]) {
    playCmdArg(c, "--set", 0);
    // Quoted because the value has a space between the layout and the code page number.
    playCmdArg(c, keyboard, 1);
  }
  if (share) {
    const char *window[6] = {"fullscreen=false",       "window_size=720x480",         "window_position=0,0",
                             "window_decorations=false", "mouse_capture=seamless", "mouse_middle_release=off"};
    for (int i = 0; i < 6; i++) {
      playCmdArg(c, "--set", 0);
      playCmdArg(c, window[i], 0);
    }
  }
  for (int i = 0; i < lineCount; i++) {
    KVT_LOG(LOG_INFO, kSrc, "play: command %s", lines[i]);
    playCmdArg(c, "-c", 0);
    // A line with its own quotes survives the nesting: mount c "D:\G" is sent as "mount c
    // \"D:\G\"".
    playCmdArg(c, lines[i], 1);
  }
  // The one test for every playCmdArg above. A cut command line could drop the mounts or the final
  // exit, so nothing is started.
  if (c->overflow) {
    free(c);
    if (share)
      for (int i = 0; i < 6; i++) SetEnvironmentVariableA(kSdlVars[i], NULL);
    return play_fail(p, "the DOSBox command line is too long", 1);
  }
  STARTUPINFOA si;
  memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  memset(&pi, 0, sizeof pi);
  // Created suspended, so that DOSBox can join the job before it runs.
  BOOL made = CreateProcessA(program, c->text, NULL, NULL, FALSE, CREATE_NO_WINDOW | CREATE_SUSPENDED, NULL,
                             gameFolder, &si, &pi);
  free(c);
  if (share)
    for (int i = 0; i < 6; i++) SetEnvironmentVariableA(kSdlVars[i], NULL);
  if (!made) return play_fail(p, "DOSBox could not start", 1);
  // Joined to the job before its first instruction, so that its own children are in it too.
  HANDLE job = (HANDLE)playJob();
  if (!job || !AssignProcessToJobObject(job, pi.hProcess))
    KVT_LOG(LOG_WARN, kSrc, "play: DOSBox is not tied to the launcher, error %lu", (unsigned long)GetLastError());
  ResumeThread(pi.hThread);
  CloseHandle(pi.hThread);
  // The process handle stays open in the play state, while the thread handle is no longer needed
  // after the resume. It is stored before the capture thread starts, so a failure there gives
  // playStop a process to end.
  p->process = pi.hProcess;
  p->dosProcessId = pi.dwProcessId;
  if (!share) {
    p->kind = PLAY_RUNNING;
    KVT_LOG(LOG_INFO, kSrc, "play: DOSBox runs as process %lu for %s (%s)", (unsigned long)pi.dwProcessId, gameFolder,
            "own window");
    return 1;
  }
  p->captureThread = threadStart("dosbox capture", playCapture, p);
  if (!p->captureThread) return play_fail(p, "the picture capture could not start", 1);
  p->kind = PLAY_RUNNING;
  KVT_LOG(LOG_INFO, kSrc, "play: DOSBox runs as process %lu for %s (%s)", (unsigned long)pi.dwProcessId, gameFolder,
          "streamed");
  return 1;
}
