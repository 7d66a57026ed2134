// Installer: DOS start entries and 8.3 aliases.
#include "install/startfile.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/string_util.h"
#include "launcher/files.h"

// Turns a listed start entry into a command DOS can type, and checks such commands before use.
// startFileResolve tries ever shorter prefixes of the entry as the program path, and
// start_candidate tests each against the disk and fills StartCommand. Where the program's file
// name is not 8.3, startFileAlias puts a usable name beside it; where a folder on the way is not,
// the command is run from inside the program's folder instead. installStartCheck is a separate
// test of a finished command and creates nothing.
enum {
  START_ENTRY_MAX = 240,
  START_FOLDER_PART_MAX = 299,
  START_FILE_NAME_MAX = 199,
  START_COMPONENT_MAX = 250,
  START_WALK_PATH_MAX = 1400,
  START_ALIAS_LAST = 99999,
  START_HASH_BLOCK = 65536,
};

static int start_is_folder(const char *path) {
  DWORD a = GetFileAttributesA(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

static int start_is_file(const char *path) {
  DWORD a = GetFileAttributesA(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

static int start_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

int startFileIsProgram(const char *name) {
  if (!name) return 0;
  size_t n = strlen(name);
  if (n < 4) return 0;
  const char *e = name + n - 4;
  return _stricmp(e, ".exe") == 0 || _stricmp(e, ".com") == 0 || _stricmp(e, ".bat") == 0;
}

// Takes a length because start_candidate passes components from the middle of a path, which have
// no ending null of their own.
int startFileIsDosFolder(const char *name, size_t length) {
  if (!name || length < 1 || length > 8) return 0;
  for (size_t i = 0; i < length; i++)
    if (!start_alnum(name[i]) && name[i] != '_' && name[i] != '-') return 0;
  return 1;
}

int startFileIsDosName(const char *name) {
  if (!name) return 0;
  // Splitting at the last dot leaves earlier dots in the base, where they are refused: "a.b.exe"
  // fails on "a.b". ".exe" fails on its empty base and "GAME." on its empty extension, while
  // "README" passes.
  const char *dot = strrchr(name, '.');
  size_t base = dot ? (size_t)(dot - name) : strlen(name);
  if (!startFileIsDosFolder(name, base)) return 0;
  if (!dot) return 1;
  size_t ext = strlen(dot + 1);
  if (ext < 1 || ext > 3) return 0;
  for (size_t i = 0; i < ext; i++)
    if (!start_alnum(dot[1 + i])) return 0;
  return 1;
}

// ".." alone, at the start before a separator, or as a component after a separator.
static int start_climbs(const char *s, size_t n) {
  // The length test comes before s[2] is read, so a bare ".." is not read past its end. "..x" is
  // an ordinary name and passes.
  if (n >= 2 && s[0] == '.' && s[1] == '.' && (n == 2 || s[2] == '/' || s[2] == '\\')) return 1;
  for (size_t i = 0; i + 2 < n; i++)
    if ((s[i] == '/' || s[i] == '\\') && s[i + 1] == '.' && s[i + 2] == '.' &&
        (i + 3 == n || s[i + 3] == '/' || s[i + 3] == '\\'))
      return 1;
  return 0;
}

static int start_hash_file(const char *path, uint64_t *hash, uint64_t *size) {
  FILE *f = fopen(path, "rb");
  if (!f) return 0;
  unsigned char *block = (unsigned char *)malloc(START_HASH_BLOCK);
  if (!block) {
    fclose(f);
    return 0;
  }
  // This is 64-bit FNV-1a, used to compare contents and not as a cryptographic check.
  uint64_t h = 0xcbf29ce484222325ull, total = 0;
  size_t got;
  while ((got = fread(block, 1, START_HASH_BLOCK, f)) > 0) {
    for (size_t i = 0; i < got; i++) h = (h ^ block[i]) * 0x100000001b3ull;
    total += got;
  }
  // fread returns 0 both at the end and on an error; without ferror a partly read file would give
  // a plausible hash.
  int ok = !ferror(f);
  ok = (fclose(f) == 0) && ok;
  free(block);
  *hash = h;
  *size = total;
  return ok;
}

int startFileAlias(const char *folder, const char *file, char out[16]) {
  if (!folder || !file || !out) return 0;
  out[0] = 0;
  char program[1400];
  int n = snprintf(program, sizeof program, "%s/%s", folder, file);
  if (n < 0 || (size_t)n >= sizeof program) return 0;
  const char *dot = strrchr(file, '.');
  // A longer extension is dropped, so the alias has at most 8 + 4 characters: "My Game.exe"
  // becomes "KVT00001.exe".
  const char *ext = (dot && strlen(dot + 1) <= 3) ? dot : "";
  uint64_t progHash = 0, progSize = 0;
  // -1 means not tried, 1 hashed, 0 failed. After a failure no existing alias can match, and the
  // search goes on to a free number.
  int progHashed = -1;  // computed on the first existing candidate
  for (int i = 1; i <= START_ALIAS_LAST; i++) {
    char alias[16], path[1400];
    snprintf(alias, sizeof alias, "KVT%05d%s", i, ext);
    n = snprintf(path, sizeof path, "%s/%s", folder, alias);
    if (n < 0 || (size_t)n >= sizeof path) return 0;
    WIN32_FILE_ATTRIBUTE_DATA a;
    if (!GetFileAttributesExA(path, GetFileExInfoStandard, &a)) {
      // A hard link shares the program's data; the copy serves where a link cannot be made, as on
      // file systems without them.
      if (CreateHardLinkA(path, program, NULL) || fileCopy(program, path)) {
        strCopy(out, alias, 16);
        return 1;
      }
      continue;
    }
    if (a.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (progHashed < 0) progHashed = start_hash_file(program, &progHash, &progSize);
    uint64_t h = 0, s = 0;
    uint64_t size = ((uint64_t)a.nFileSizeHigh << 32) | a.nFileSizeLow;
    // The sizes are compared first, which spares hashing files that cannot match. Testing s as
    // well catches a file whose length changed after its attributes were read.
    if (progHashed == 1 && size == progSize && start_hash_file(path, &h, &s) && s == progSize && h == progHash) {
      strCopy(out, alias, 16);
      return 1;
    }
  }
  return 0;
}

// One candidate: the program path `cand` (n bytes) of the entry, with `args` after it.
static int start_candidate(const char *gameFolder, const char *cand, size_t n, const char *args, StartCommand *out) {
  memset(out, 0, sizeof *out);
  if (n == 0 || cand[0] == '/' || cand[0] == '\\') return 0;
  for (size_t i = 0; i < n; i++) {
    unsigned char c = (unsigned char)cand[i];
    // A colon would allow a drive letter or a named stream, and a quote cannot occur in a Windows
    // file name.
    if (c < 0x20 || c == 0x7f || c == ':' || c == '"') return 0;
  }
  if (start_climbs(cand, n)) return 0;
  size_t sep = n;
  for (size_t i = n; i > 0; i--)
    if (cand[i - 1] == '/' || cand[i - 1] == '\\') {
      sep = i - 1;
      break;
    }
  char folderPart[START_FOLDER_PART_MAX + 1] = "", fileName[START_FILE_NAME_MAX + 1];
  size_t fileLen = sep == n ? n : n - sep - 1;
  if (sep != n) {
    if (sep < 1 || sep > START_FOLDER_PART_MAX) return 0;
    memcpy(folderPart, cand, sep);
    folderPart[sep] = 0;
  }
  if (fileLen < 1 || fileLen > START_FILE_NAME_MAX) return 0;
  memcpy(fileName, cand + (sep == n ? 0 : sep + 1), fileLen);
  fileName[fileLen] = 0;
  char programFolder[1100], programPath[1400];
  int w = folderPart[0] ? snprintf(programFolder, sizeof programFolder, "%s/%s", gameFolder, folderPart)
                        : snprintf(programFolder, sizeof programFolder, "%s", gameFolder);
  if (w < 0 || (size_t)w >= sizeof programFolder) return 0;
  w = snprintf(programPath, sizeof programPath, "%s/%s", programFolder, fileName);
  if (w < 0 || (size_t)w >= sizeof programPath) return 0;
  if (!start_is_folder(gameFolder)) return 0;
  // Walk the components: folders on the way, the program a regular file.
  char walk[START_WALK_PATH_MAX];
  size_t len = strlen(gameFolder);
  if (len >= sizeof walk) return 0;
  memcpy(walk, gameFolder, len + 1);
  int inside = 0;
  size_t i = 0;
  // Each round appends one component to walk and tests it on disk. For "BIN/RUN.EXE" the first
  // tests BIN as a folder, the second RUN.EXE as a file. An empty component, as in "BIN//RUN.EXE",
  // is refused.
  while (i < n) {
    size_t j = i;
    while (j < n && cand[j] != '/' && cand[j] != '\\') j++;
    size_t c = j - i;
    if (c < 1 || c > START_COMPONENT_MAX || len + 1 + c >= sizeof walk) return 0;
    walk[len++] = '/';
    memcpy(walk + len, cand + i, c);
    len += c;
    walk[len] = 0;
    if (j < n) {
      if (!start_is_folder(walk)) return 0;
      // One such folder is enough, for example "My Game" or "v1.0": DOS could not be given the
      // path through it.
      if (!startFileIsDosFolder(cand + i, c)) inside = 1;
    } else if (!start_is_file(walk)) {
      return 0;
    }
    i = j + 1;
  }
  if (!startFileIsProgram(fileName)) return 0;
  char dosName[START_FILE_NAME_MAX + 1];
  if (startFileIsDosName(fileName)) {
    strCopy(dosName, fileName, sizeof dosName);
  } else {
    char alias[16];
    // Writes to the game's folder, so it comes after the program has been found and its type
    // accepted.
    if (!startFileAlias(programFolder, fileName, alias)) return 0;
    strCopy(dosName, alias, sizeof dosName);
  }
  const char *space = args[0] ? " " : "";
  // "My Game/RUN.EXE -x" gives the command "RUN.EXE -x" with My Game as the working folder;
  // "BIN/RUN.EXE -x" keeps its path and runs from the game folder.
  if (inside) {
    w = snprintf(out->command, sizeof out->command, "%s%s%s", dosName, space, args);
    if (w < 0 || (size_t)w >= sizeof out->command) return 0;
    strCopy(out->workdir, programFolder, sizeof out->workdir);
    strCopy(out->subFolder, folderPart, sizeof out->subFolder);
  } else {
    char part[START_FOLDER_PART_MAX + START_FILE_NAME_MAX + 2];
    if (folderPart[0])
      snprintf(part, sizeof part, "%s/%s", folderPart, dosName);
    else
      strCopy(part, dosName, sizeof part);
    // An alias can make the command longer than the entry was: refuse, never cut.
    w = snprintf(out->command, sizeof out->command, "%s%s%s", part, space, args);
    if (w < 0 || (size_t)w >= sizeof out->command) return 0;
    strCopy(out->workdir, gameFolder, sizeof out->workdir);
  }
  strCopy(out->programFolder, programFolder, sizeof out->programFolder);
  out->runInside = inside;
  return 1;
}

int startFileResolve(const char *gameFolder, const char *entry, StartCommand *out) {
  if (!gameFolder || !entry || !out) return 0;
  memset(out, 0, sizeof *out);
  size_t n = strlen(entry);
  if (n == 0 || n >= START_ENTRY_MAX) return 0;
  size_t end = n;
  // The longest prefix goes first, so spaces in file names work. "My Game.exe -f" is tried whole,
  // then cut at index 11 to "My Game.exe" with the arguments "-f". An entry without further spaces
  // ends the loop.
  for (;;) {
    const char *args = end < n ? entry + end + 1 : "";
    if (start_candidate(gameFolder, entry, end, args, out)) return 1;
    size_t k = end;
    while (k > 0 && entry[k - 1] != ' ') k--;
    if (k == 0) break;
    end = k - 1;
  }
  memset(out, 0, sizeof *out);
  return 0;
}

int startFileShellSafe(const char *text) {
  for (const char *p = text ? text : ""; *p; p++) {
    unsigned char c = (unsigned char)*p;
    // Bytes from 0x80 up pass, so accented letters are accepted; the unsigned cast keeps them from
    // looking like control bytes.
    if (c < 0x20 || c == 0x7f || strchr("\"%&:;<>^`|", c)) return 0;
  }
  return 1;
}

int installStartCheck(const char *folder, const char *command) {
  if (!folder || !command || !command[0]) return 0;
  // The program ends at the first space here, unlike in startFileResolve, whose commands carry DOS
  // names or aliases and so have no space in the program.
  const char *space = strchr(command, ' ');
  size_t prog = space ? (size_t)(space - command) : strlen(command);
  // 199 bytes and the ending null just fill name[200].
  if (prog < 1 || prog > 199 || command[0] == '/' || command[0] == '\\') return 0;
  if (!startFileShellSafe(command)) return 0;
  if (start_climbs(command, prog)) return 0;
  char name[200];
  memcpy(name, command, prog);
  name[prog] = 0;
  if (!startFileIsProgram(name)) return 0;
  char path[1400];
  int w = snprintf(path, sizeof path, "%s/%s", folder, name);
  if (w < 0 || (size_t)w >= sizeof path) return 0;
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}
