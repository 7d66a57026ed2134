// Mandatory actions of a version and the end of an install: start-file check, manifest,
// library entry.
#pragma once
#include "install/install.h"

// Orders the version's mandatory installer and configurator entries into the job (at most 16,
// by order then name in any case) and takes its start entry; a refused list sets actionError.
void installActionsBuild(InstallJob *job, int32_t year, const GameFiles *files, const char *version);
// Clears the action fields (list, start entry, flags, errors).
void installActionsClear(InstallJob *job);
// Ends the action at the cursor (first-run line of a flagged configurator; an installer marks
// the manifest dirty) and finishes the install after the last one.
void installActionDone(DownloadList *list, InstallJob *job);
// Start file, manifest, library entry file and in-memory entry; state 6, or 7 with 21 or 22.
void installFinish(DownloadList *list, InstallJob *job);
