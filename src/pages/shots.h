// Pages: the user's own screenshots of a game on its game page, and an administrator's upload of
// up to four of them to the hub, one request after another. Main thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "controls/scrollbar.h"

struct Context;
struct Launcher;

enum { SHOTS_UPLOAD_MAX = 4, SHOTS_PATH_MAX = 1300 };

struct ShotList {
  char **paths;  // full paths "%s/%s", newest first (heap)
  int32_t count, capacity;
  int32_t gameId, counter;  // what the list was scanned for; gameId 0 never scanned
  int32_t *selected;        // one flag per path (at least one)
  int32_t selectedCount;
  ScrollBarState bar;  // the strip's horizontal offset
  char folder[1100];  // the folder scanned
};

struct ShotUploads {
  char queue[SHOTS_UPLOAD_MAX][SHOTS_PATH_MAX];
  int32_t count;
};

struct ShotsState {
  ShotList list;
  ShotUploads uploads;
};

// The folder visitor (user: ShotList with its folder in `folder`): keeps files whose name after
// its last '-' reads "%dx%d.png" with nothing after; an allocation failure skips the file.
void shotScanVisit(const char *name, int isFolder, void *user);
// qsort order of two path pointers: descending bytes (newest time stamp first).
int shotNewestFirst(const void *a, const void *b);
// "%s/screenshots/%d" of the data folder with '/' separators; 0 when it does not fit.
int shotsFolder(int32_t gameId, char *out, size_t size);
// Scans the game's folder again when the game or the screenshot counter changed; selections reset.
void shotsScan(ShotsState *s, int32_t gameId, int32_t counter);
// Frees the paths and the flags; the record is zeroed.
void shotsFree(ShotsState *s);
// Queues the selected screenshots oldest first (from the end of the list), at most 4, clears the
// selection and sends the first. 0 when nothing was queued.
int shotsQueueSelected(Launcher *l, ShotsState *s, int32_t gameId);
// Sends the first queued file as "image/png"; a file that cannot be read ("file") or a request that
// cannot start or a user who is not a signed-in administrator ("request") empties the queue with
// "Kuvakaappauksen lähetys epäonnistui: %s". Nothing for an empty queue.
void shotUpload(Launcher *l, ShotsState *s, int32_t gameId);
// The section "Omat kuvakaappaukset" (only with screenshots) from y across width; the y after it.
float shotsSectionDraw(Context *ctx, Launcher *l, ShotsState *s, int32_t index, float x, float y, float width);

// The upload outcomes (the shell's result hooks call them): the next file after a success, the
// queue emptied after a failure.
void shotsSent(Launcher *l, ShotsState *s, int gameId);
void shotsQueueClear(ShotsState *s);
