// Launcher core: whole-file and folder-tree operations over the narrow (UTF-8) Windows calls and stdio.
#include "launcher/files.h"

#include <windows.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/log.h"

#define FILES_LOG_SOURCE "src/catalog"

enum {
  FILES_TMP_PATH_MAX = 1200,     // temporary path of fileWrite, pattern of fileWalk
  FILES_TREE_PATH_MAX = 1400,    // tree patterns and entry paths, joined path of fileWriteUnder
  FILES_MEMBER_PATH_MAX = 1800,  // joined path of fileWriteMember
  FILES_PARENT_MAX = 1100,       // parent folder created by the writers
  FILES_COPY_BLOCK = 65536,
};

// Joins a and b with '/' into out; 0 when it does not fit (nothing is ever used shortened).
static int files_join(char *out, size_t size, const char *a, const char *b) {
  int n = snprintf(out, size, "%s/%s", a, b);
  return n >= 0 && (size_t)n < size;
}

unsigned char *fileReadAll(const char *path, size_t *length) {
  if (!path || !length) return NULL;
  FILE *f = fopen(path, "rb");
  if (!f) return NULL;
  unsigned char *buf = NULL;
  long long size;
  if (_fseeki64(f, 0, SEEK_END) != 0) goto fail;
  size = _ftelli64(f);
  if (size <= 0 || size >= 0x80000000LL) goto fail;
  if (_fseeki64(f, 0, SEEK_SET) != 0) goto fail;
  buf = (unsigned char *)malloc((size_t)size + 1);
  if (!buf) goto fail;
  if (fread(buf, 1, (size_t)size, f) != (size_t)size) goto fail;
  buf[size] = 0;
  fclose(f);
  *length = (size_t)size;
  return buf;
fail:
  free(buf);
  fclose(f);
  return NULL;
}

int fileWrite(const char *path, const void *bytes, size_t length) {
  if (!path || (!bytes && length)) return 0;
  char tmp[FILES_TMP_PATH_MAX];
  int n = snprintf(tmp, sizeof tmp, "%s.tmp", path);
  if (n < 0 || (size_t)n >= sizeof tmp) {
    KVT_LOG(LOG_ERROR, FILES_LOG_SOURCE, "cache: cannot write %s.tmp", path);
    return 0;
  }
  FILE *f = fopen(tmp, "wb");
  if (!f) {
    KVT_LOG(LOG_ERROR, FILES_LOG_SOURCE, "cache: cannot write %s", tmp);
    return 0;
  }
  int ok = !length || fwrite(bytes, 1, length, f) == length;
  ok = (fclose(f) == 0) && ok;
  ok = ok && MoveFileExA(tmp, path, MOVEFILE_REPLACE_EXISTING);
  if (!ok) {
    KVT_LOG(LOG_ERROR, FILES_LOG_SOURCE, "cache: writing %s failed", path);
    DeleteFileA(tmp);
    return 0;
  }
  return 1;
}

// A component that Windows would turn into a device (CON, NUL, COM1, "lpt3.txt", "conin$", ...).
static int files_device_name(const char *s, size_t len) {
  size_t base = 0;
  while (base < len && s[base] != '.') base++;
  while (base > 0 && s[base - 1] == ' ') base--;  // "CON .txt" is still CON
  char up[8];
  if (base < 3 || base > 7) return 0;
  for (size_t i = 0; i < base; i++) {
    char c = s[i];
    up[i] = (c >= 'a' && c <= 'z') ? (char)(c - 32) : c;
  }
  if (base == 3)
    return !memcmp(up, "CON", 3) || !memcmp(up, "PRN", 3) || !memcmp(up, "AUX", 3) || !memcmp(up, "NUL", 3);
  if (base == 4) return (!memcmp(up, "COM", 3) || !memcmp(up, "LPT", 3)) && up[3] >= '1' && up[3] <= '9';
  return (base == 6 && !memcmp(up, "CONIN$", 6)) || (base == 7 && !memcmp(up, "CONOUT$", 7));
}

int fileComponentReserved(const char *component, size_t length) {
  if (!component || !length) return 0;
  if (component[length - 1] == '.' || component[length - 1] == ' ') return 1;  // also "." and ".."
  return files_device_name(component, length);
}

int filePathReserved(const char *path) {
  if (!path) return 0;
  const char *p = path;
  while (*p) {
    const char *e = p;
    while (*e && *e != '/' && *e != '\\') e++;
    if (fileComponentReserved(p, (size_t)(e - p))) return 1;
    p = *e ? e + 1 : e;
  }
  return 0;
}

// A relative path that stays inside its folder: not absolute, no drive, no "..", no device
// names and no component ending in a dot or a blank (Windows drops those and can alias names).
static int files_relative_safe(const char *rel) {
  if (!rel || !rel[0]) return 0;
  if (rel[0] == '/' || rel[0] == '\\') return 0;
  if (((rel[0] >= 'a' && rel[0] <= 'z') || (rel[0] >= 'A' && rel[0] <= 'Z')) && rel[1] == ':') return 0;
  return !filePathReserved(rel);
}

// Creates every ancestor folder of a joined path ('/'-separated); results are ignored.
static int files_make_parents(const char *joined) {
  const char *slash = strrchr(joined, '/');
  if (!slash) return 1;
  size_t len = (size_t)(slash - joined);
  char parent[FILES_PARENT_MAX];
  if (len >= sizeof parent) return 0;
  memcpy(parent, joined, len);
  parent[len] = 0;
  // Mostly the parent is there already (or can be made at once): then no ancestor needs a call.
  if (CreateDirectoryA(parent, NULL) || GetLastError() == ERROR_ALREADY_EXISTS) return 1;
  for (size_t i = 1; i < len; i++) {
    if (parent[i] != '/') continue;
    parent[i] = 0;
    CreateDirectoryA(parent, NULL);
    parent[i] = '/';
  }
  CreateDirectoryA(parent, NULL);
  return 1;
}

static int files_write_joined(const char *joined, const void *bytes, size_t length) {
  if (!files_make_parents(joined)) return 0;
  FILE *f = fopen(joined, "wb");
  if (!f) return 0;
  int ok = !length || fwrite(bytes, 1, length, f) == length;
  ok = (fclose(f) == 0) && ok;
  return ok;
}

int fileWriteUnder(const char *folder, const char *relative, const void *bytes, size_t length) {
  if (!folder || !relative || (!bytes && length)) return 0;
  if (!files_relative_safe(relative)) return 0;
  char joined[FILES_TREE_PATH_MAX];
  if (!files_join(joined, sizeof joined, folder, relative)) return 0;
  return files_write_joined(joined, bytes, length);
}

// folder/relative with every ':' of the relative part as '_'; 0 when unsafe or too long.
static int files_member_join(const char *folder, const char *relative, char *out, size_t size) {
  if (!folder || !relative || !out || !files_join(out, size, folder, relative)) return 0;
  char *rel = out + strlen(folder) + 1;
  for (char *p = rel; *p; p++)
    if (*p == ':') *p = '_';
  return files_relative_safe(rel);
}

int fileWriteMember(const char *folder, const char *relative, const void *bytes, size_t length) {
  if (!bytes && length) return 0;
  char joined[FILES_MEMBER_PATH_MAX];
  if (!files_member_join(folder, relative, joined, sizeof joined)) return 0;
  return files_write_joined(joined, bytes, length);
}

int fileMemberPath(const char *folder, const char *relative, char *out, size_t size) {
  return files_member_join(folder, relative, out, size) && files_make_parents(out);
}

int fileWalk(const char *folder, FileVisitFn visitor, void *user) {
  if (!folder || !visitor) return 0;
  char pattern[FILES_TMP_PATH_MAX];
  if (!files_join(pattern, sizeof pattern, folder, "*")) return 0;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(pattern, &fd);
  if (h == INVALID_HANDLE_VALUE) return 0;
  do {
    if (!strcmp(fd.cFileName, ".") || !strcmp(fd.cFileName, "..")) continue;
    visitor(fd.cFileName, (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0, user);
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  return 1;
}

static int files_separator(char c) { return c == '\\' || c == '/'; }

enum { FILES_FINAL_MAX = 2048 };  // wide characters of a final path

// The final path of an existing entry into out; its length, 0 when it cannot be opened or does not
// fit. A reparse point is opened as itself; any other entry plainly, so that a link the platform
// shows as a plain file or folder (a unix link under Wine) resolves to where it leads.
static DWORD files_final_path(const char *path, DWORD attr, wchar_t *out, DWORD size) {
  DWORD flags = FILE_FLAG_BACKUP_SEMANTICS;
  if (attr & FILE_ATTRIBUTE_REPARSE_POINT) flags |= FILE_FLAG_OPEN_REPARSE_POINT;
  HANDLE h = CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                         OPEN_EXISTING, flags, NULL);
  if (h == INVALID_HANDLE_VALUE) return 0;
  DWORD n = GetFinalPathNameByHandleW(h, out, size, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
  CloseHandle(h);
  return n > 0 && n < size ? n : 0;
}

// Whether a final path lies below a folder's final path (case-insensitive, on a separator
// boundary: C:\a\game2 is not below C:\a\game); with direct set, as one of its own entries.
static int files_final_below(const wchar_t *folder, DWORD folderLength, const wchar_t *path, DWORD length, int direct) {
  while (folderLength > 0 && folder[folderLength - 1] == L'\\') folderLength--;
  if (folderLength == 0 || length <= folderLength + 1 || path[folderLength] != L'\\') return 0;
  if (CompareStringOrdinal(folder, (int)folderLength, path, (int)folderLength, TRUE) != CSTR_EQUAL) return 0;
  if (direct)
    for (DWORD i = folderLength + 1; i < length; i++)
      if (path[i] == L'\\') return 0;
  return 1;
}

// A tree being removed (or only looked at): the final path of its top, room for one entry's, and
// where the first entry found leading outside is named.
struct FilesTree {
  wchar_t top[FILES_FINAL_MAX];
  wchar_t entry[FILES_FINAL_MAX];
  DWORD topLength;
  int look;
  char *outside;
  size_t outsideSize;
  int reason;  // FILE_TREE_LEADS_OUT or FILE_TREE_DANGLING of the first entry named in outside
};

static void files_tree_outside(FilesTree *t, const char *path, int reason) {
  if (t->reason) return;
  t->reason = reason;
  if (t->outside && t->outsideSize) snprintf(t->outside, t->outsideSize, "%s", path);
}

// The top's final path, which must be an entry of its parent folder's final path (the top itself
// may not be a hidden link to elsewhere); 0 when it is not or cannot be resolved.
static int files_tree_begin(FilesTree *t, const char *path, DWORD attr) {
  char parent[FILES_TREE_PATH_MAX];
  DWORD n = GetFullPathNameA(path, sizeof parent, parent, NULL);
  if (n == 0 || n >= sizeof parent) return 0;
  size_t len = n;
  while (len > 0 && files_separator(parent[len - 1])) len--;
  size_t cut = len;
  while (cut > 0 && !files_separator(parent[cut - 1])) cut--;
  if (cut == 0 || cut == len) return 0;  // a drive or share root has no parent here
  parent[cut] = 0;
  DWORD parentLength = files_final_path(parent, 0, t->entry, FILES_FINAL_MAX);
  t->topLength = files_final_path(path, attr, t->top, FILES_FINAL_MAX);
  return parentLength && t->topLength && files_final_below(t->entry, parentLength, t->top, t->topLength, 1);
}

// 1 when a folder that lists no entries is not empty: Wine leaves a unix link whose target is
// missing out of every listing. Asked by marking the folder for deletion, which a folder that
// holds anything refuses, and taking the mark back at once.
static int files_folder_holds_unlisted(const char *path) {
  HANDLE h = CreateFileA(path, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (h == INVALID_HANDLE_VALUE) return 0;
  FILE_DISPOSITION_INFO mark = {TRUE};
  int held = 0;
  if (SetFileInformationByHandle(h, FileDispositionInfo, &mark, sizeof mark)) {
    mark.DeleteFile = FALSE;
    if (!SetFileInformationByHandle(h, FileDispositionInfo, &mark, sizeof mark))
      KVT_LOG(LOG_ERROR, FILES_LOG_SOURCE, "files: the delete mark of the empty folder %s could not be taken back", path);
  } else {
    held = GetLastError() == ERROR_DIR_NOT_EMPTY;
  }
  CloseHandle(h);
  return held;
}

// An entry its folder lists that cannot be looked at or opened: a link whose target is missing
// (a unix link under Wine), which no delete call removes either. Refused (0) by the look; left,
// with a WARN line, by a removal.
static int files_tree_unreadable(FilesTree *t, const char *path) {
  if (t->look) files_tree_outside(t, path, FILE_TREE_DANGLING);
  else KVT_LOG(LOG_WARN, FILES_LOG_SOURCE, "files: %s cannot be looked at and is not deleted", path);
  return 0;
}

// Deletes one entry below the top, or only looks at it: an entry whose final path does not lie
// below the top's, or that cannot be resolved, is left (0). Looking stops at the first entry
// refused.
static int files_tree_entry(FilesTree *t, const char *path, int top) {
  DWORD attr = GetFileAttributesA(path);
  if (attr == INVALID_FILE_ATTRIBUTES) return files_tree_unreadable(t, path);
  if (!top) {
    DWORD n = files_final_path(path, attr, t->entry, FILES_FINAL_MAX);
    if (n && !files_final_below(t->top, t->topLength, t->entry, n, 0)) {
      files_tree_outside(t, path, FILE_TREE_LEADS_OUT);
      if (!t->look) KVT_LOG(LOG_WARN, FILES_LOG_SOURCE, "files: %s leads outside the folder and is not deleted", path);
      return 0;
    }
    if (!n) return files_tree_unreadable(t, path);
  }
  int folder = (attr & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (attr & FILE_ATTRIBUTE_REPARSE_POINT) {  // a link as itself: never entered
    if (t->look) return 1;
    return (folder ? RemoveDirectoryA(path) : DeleteFileA(path)) ? 1 : 0;
  }
  if (!folder) return t->look || DeleteFileA(path) ? 1 : 0;

  int ok = 1, listed = 0;
  char pattern[FILES_TREE_PATH_MAX];
  if (!files_join(pattern, sizeof pattern, path, "*")) return 0;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(pattern, &fd);
  if (h != INVALID_HANDLE_VALUE) {
    char child[FILES_TREE_PATH_MAX];
    do {
      if (!strcmp(fd.cFileName, ".") || !strcmp(fd.cFileName, "..")) continue;
      listed++;
      if (!files_join(child, sizeof child, path, fd.cFileName) || !files_tree_entry(t, child, 0)) ok = 0;
    } while ((ok || !t->look) && FindNextFileA(h, &fd));
    FindClose(h);
  }
  if (t->look && ok && !listed && files_folder_holds_unlisted(path)) ok = files_tree_unreadable(t, path);
  if (!t->look && !RemoveDirectoryA(path)) ok = 0;
  return ok;
}

static int files_tree_walk(const char *path, int look, char *outside, size_t outsideSize, int *reason) {
  if (outside && outsideSize) outside[0] = 0;
  if (reason) *reason = 0;
  if (!path || !path[0] || strlen(path) >= FILES_TREE_PATH_MAX) return 0;
  DWORD attr = GetFileAttributesA(path);
  if (attr == INVALID_FILE_ATTRIBUTES) return 0;
  FilesTree *t = (FilesTree *)calloc(1, sizeof(FilesTree));
  if (!t) return 0;
  t->look = look;
  t->outside = outside;
  t->outsideSize = outsideSize;
  int ok;
  if (!files_tree_begin(t, path, attr)) {
    files_tree_outside(t, path, FILE_TREE_LEADS_OUT);
    if (!look)
      KVT_LOG(LOG_WARN, FILES_LOG_SOURCE, "files: %s does not resolve inside its folder and is not deleted", path);
    ok = 0;
  } else {
    ok = files_tree_entry(t, path, 1);
  }
  if (reason) *reason = t->reason;
  free(t);
  return ok;
}

int fileRemoveTree(const char *path) { return files_tree_walk(path, 0, NULL, 0, NULL); }

int fileTreeInside(const char *path, char *outside, size_t size, int *reason) {
  return files_tree_walk(path, 1, outside, size, reason);
}

// The volume and file index of an open file or folder: equal only for one object on disk, whatever
// the spelling (case, "./", "//", short names) of the names that opened it.
struct FileIdentity {
  DWORD volume, indexHigh, indexLow;
};

static int files_identity_of(HANDLE h, FileIdentity *id) {
  BY_HANDLE_FILE_INFORMATION info;
  if (h == INVALID_HANDLE_VALUE || !GetFileInformationByHandle(h, &info)) return 0;
  id->volume = info.dwVolumeSerialNumber;
  id->indexHigh = info.nFileIndexHigh;
  id->indexLow = info.nFileIndexLow;
  return 1;
}

// The identity of an existing path (file or folder); 0 when it cannot be opened.
static int files_identity(const char *path, FileIdentity *id) {
  HANDLE h = CreateFileA(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (h == INVALID_HANDLE_VALUE) return 0;
  int ok = files_identity_of(h, id);
  CloseHandle(h);
  return ok;
}

static int files_same_identity(const FileIdentity *a, const FileIdentity *b) {
  return a->volume == b->volume && a->indexHigh == b->indexHigh && a->indexLow == b->indexLow;
}

int fileCopy(const char *source, const char *target) {
  if (!source || !target) return 0;
  FILE *in = fopen(source, "rb");
  if (!in) return 0;
  FileIdentity from, to;
  if (files_identity_of((HANDLE)_get_osfhandle(_fileno(in)), &from) && files_identity(target, &to) &&
      files_same_identity(&from, &to)) {
    fclose(in);  // one file under two names: it already holds its own bytes
    return 1;
  }
  FILE *out = fopen(target, "wb");
  if (!out) {
    fclose(in);
    return 0;
  }
  unsigned char *buf = (unsigned char *)malloc(FILES_COPY_BLOCK);
  int complete = 0;
  if (buf) {
    for (;;) {
      size_t n = fread(buf, 1, FILES_COPY_BLOCK, in);
      if (n == 0) {
        complete = feof(in) && !ferror(in);
        break;
      }
      if (fwrite(buf, 1, n, out) != n) break;
    }
    free(buf);
  }
  int ok = complete && !ferror(in);
  fclose(in);
  ok = (fclose(out) == 0) && ok;
  if (!ok) DeleteFileA(target);
  return ok;
}

static int files_copy_tree(const char *source, const char *target) {
  DWORD attr = GetFileAttributesA(source);
  if (attr == INVALID_FILE_ATTRIBUTES) return 0;
  if (!(attr & FILE_ATTRIBUTE_DIRECTORY)) return fileCopy(source, target);
  // A junction or folder link is not entered: its contents belong to another tree.
  if (attr & FILE_ATTRIBUTE_REPARSE_POINT) return 1;

  CreateDirectoryA(target, NULL);
  char pattern[FILES_TREE_PATH_MAX];
  if (!files_join(pattern, sizeof pattern, source, "*")) return 0;
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA(pattern, &fd);
  if (h == INVALID_HANDLE_VALUE) return 0;  // nothing below was copied: not a success
  int ok = 1;
  char from[FILES_TREE_PATH_MAX], to[FILES_TREE_PATH_MAX];
  do {
    if (!strcmp(fd.cFileName, ".") || !strcmp(fd.cFileName, "..")) continue;
    if (!files_join(from, sizeof from, source, fd.cFileName) || !files_join(to, sizeof to, target, fd.cFileName) ||
        !files_copy_tree(from, to))
      ok = 0;
  } while (FindNextFileA(h, &fd));
  FindClose(h);
  return ok;
}

// Whether target is the folder `source` or lies below it: each existing folder on the target's
// full path is compared by identity with the source.
static int files_target_inside(const char *source, const char *target) {
  FileIdentity src, at;
  if (!files_identity(source, &src)) return 0;
  char full[FILES_TREE_PATH_MAX];
  DWORD n = GetFullPathNameA(target, sizeof full, full, NULL);
  if (n == 0 || n >= sizeof full) return 1;  // cannot be told apart: treated as inside
  size_t len = n;
  while (len > 3 && files_separator(full[len - 1])) len--;
  for (;;) {
    full[len] = 0;
    if (files_identity(full, &at) && files_same_identity(&src, &at)) return 1;
    size_t i = len;
    while (i > 0 && !files_separator(full[i - 1])) i--;
    if (i == 0 || i == len) return 0;  // no folder above
    size_t parent = i - 1;
    if (parent == 0 || full[parent - 1] == ':') parent = i;  // a root keeps its separator
    if (parent >= len) return 0;
    len = parent;
  }
}

int fileCopyTree(const char *source, const char *target) {
  if (!source || !target) return 0;
  if (strlen(source) >= FILES_TREE_PATH_MAX || strlen(target) >= FILES_TREE_PATH_MAX) return 0;
  DWORD attr = GetFileAttributesA(source);
  if (attr == INVALID_FILE_ATTRIBUTES) return 0;
  if ((attr & FILE_ATTRIBUTE_DIRECTORY) && !(attr & FILE_ATTRIBUTE_REPARSE_POINT) &&
      files_target_inside(source, target)) {
    KVT_LOG(LOG_ERROR, FILES_LOG_SOURCE, "files: %s cannot be copied into itself (%s)", source, target);
    return 0;
  }
  return files_copy_tree(source, target);
}
