// The launcher's folders: the install root, the data folder and the configuration folder.
// Paths are UTF-8 with '/' as the separator.
#pragma once
#include <stddef.h>

enum { PLAT_PATH_MAX = 1100 };

// The install root: "%s/.." of the program folder, or the data folder when that parent is
// missing, unreadable or read-only. Never fails.
void platRootGet(char *out /* PLAT_PATH_MAX */);
// The same choice for a given program folder.
void platRootFrom(const char *programDir, char *out /* PLAT_PATH_MAX */);
// "%s/kvt-morvi" of the first non-empty of LOCALAPPDATA and APPDATA, else of "."; 1, or 0 with
// "" when it does not fit.
int platDataDir(char *out, size_t size);
// "%s/kvt-morvi" of the framework's per-user folder; 1, or 0 with "" when it does not fit.
int platConfigDir(char *out, size_t size);
// Creates every component of a folder path ('/' or '\' separated); errors are ignored.
void platMakeFolders(const char *path);

struct _EXCEPTION_POINTERS;
// The unhandled-exception filter: logs code, address, thread, access address, image base and
// offset (never waiting for the log lock); returns 0 so the system's own handling follows.
long __stdcall platCrashFilter(struct _EXCEPTION_POINTERS *info);
