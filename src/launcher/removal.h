// Game removal's keeping of changed files: what differs from the install manifest is copied to a
// dated folder under "saves" before a game folder is deleted.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct Context;

// The remove dialog (Launcher.removal), set when it opens.
struct RemoveDialog {
  int32_t gameId;
  int32_t removeToo;    // 1: saves and changed files go too; 0: they are kept first
  int32_t hasManifest;  // the install manifest could be read at opening
  int32_t closeRequest;
  Context *ctx;         // the dialog window; null while none is open
};

// Copies the files of gameFolder that are new or differ (size or hash) from the manifest to
// "%s/saves/%d/%Y%m%d-%H%M%S" (data folder, id, local time); the whole folder when the manifest
// cannot be read (counted as listed). Returns the number of files kept (the dated folder is made only when one is),
// or -1 when the listing or a copy failed: nothing may be deleted then. kept gets the folder.
int removalKeepChanged(const char *dataDir, int32_t id, const char *gameFolder, const char *manifestPath,
                       char *kept, size_t keptSize);
