// One launcher per data folder: a named object keyed by the data folder holds the running
// launcher's process id; a second start brings that launcher's main window forward instead.
// The kernel drops the object with the last handle, so a crashed launcher leaves nothing behind.
#pragma once
#include <stddef.h>

enum { INSTANCE_NAME_MAX = 64 };

// The object's name for a data folder: "Local\kvt-morvi-" and 32 hex digits of the SHA-256 of
// the path with '\' as '/', ASCII letters lower-cased and trailing slashes dropped. 0 for a null
// or empty folder.
int instanceName(const char *dataDir, char *out /* INSTANCE_NAME_MAX */);
// 1 when this process now holds the data folder (also when the object cannot be made: nothing is
// blocked on an error), 0 when another process holds it; *holder gets its process id (0 unknown).
// A second claim of a folder this process holds gives 0 with its own id.
int instanceClaim(const char *dataDir, unsigned long *holder);
// Lets go of the folder this process holds (tests; the process's end does the same).
void instanceRelease(void);
// Brings the top-level window titled `title` of process `pid` forward, restored when minimised,
// waiting up to waitMs for it to appear; 1 when one was found.
int instanceForward(unsigned long pid, const char *title, int waitMs);
// The start-up step: claims the data folder (platDataDir); when another launcher holds it, logs
// it, brings that launcher's window titled `title` forward and returns 0 (this start then ends
// with exit code 0). 1 to go on.
int instanceStart(const char *title);
