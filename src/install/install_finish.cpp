// Installer: mandatory actions of a version and the end of an install.
#include "install/install_finish.h"

#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "core/log.h"
#include "core/string_util.h"
#include "launcher/library.h"
#include "install/startfile.h"

// Takes an install from its unpacked folder to a library entry. installActionsBuild selects and
// orders the mandatory actions of one version and stores the start entry and emulator settings in
// the job. installActionDone is then called as each action ends; it moves actionCursor on and
// enters installFinish after the last. installFinish checks the start entry, writes the file list
// where needed and stores the library entry, then clears the incomplete mark and sets
// INSTALL_DONE. A missing start entry or unwritten file list leaves through installFail before
// those last steps.
#define INSTALL_LOG_SOURCE "src/install"

void installActionsClear(InstallJob *job) {
  job->actionError[0] = 0;
  job->firstRunLines[0] = 0;
  job->startEntry[0] = 0;
  job->cycles[0] = job->cyclesProtected[0] = 0;
  job->memsize = 0;
  job->actionCount = job->actionCursor = job->actionRunning = 0;
  job->manifestDirty = job->soundDone = 0;
  job->hasStartEntry = 0;
}

static int install_action_before(const InstallAction *a, const FileEntry *e) {
  if (a->order != e->order) return a->order < e->order;
  // Equal names count as before, so entries that tie on order and name keep their sequence from
  // the file list.
  return _stricmp(a->name, e->name ? e->name : "") <= 0;
}

// Text is copied into the action's own arrays, with null fields as empty strings, so the action
// does not depend on the FileEntry afterwards.
static void install_action_fill(InstallAction *a, const FileEntry *e) {
  memset(a, 0, sizeof *a);
  strCopy(a->name, e->name ? e->name : "", sizeof a->name);
  strCopy(a->label, e->label ? e->label : "", sizeof a->label);
  strCopy(a->arguments, e->arguments ? e->arguments : "", sizeof a->arguments);
  strCopy(a->workdir, e->workdir ? e->workdir : "", sizeof a->workdir);
  strCopy(a->mount, e->mount ? e->mount : "", sizeof a->mount);
  strCopy(a->installer, e->installer ? e->installer : "", sizeof a->installer);
  a->order = e->order;
  a->kind = e->kind;
  a->firstRun = e->firstRun ? 1 : 0;
}

void installActionsBuild(InstallJob *job, int32_t year, const GameFiles *files, const char *version) {
  installActionsClear(job);
  job->year = year;
  // No files or no version is not an error: the job simply has no actions and no start entry.
  if (!files || !version || !version[0]) return;
  InstallAction sorted[INSTALL_ACTIONS_MAX];
  int count = 0;
  for (int i = 0; i < files->count; i++) {
    const FileEntry *e = &files->entries[i];
    if (!e->mandatory || !e->version || strcmp(e->version, version) != 0) continue;
    if (e->kind != FILE_KIND_INSTALLER && e->kind != FILE_KIND_CONFIGURATOR) continue;
    // Tested before inserting, so sorted never overflows. actionCount is still 0 from the clear,
    // so none of the actions is offered.
    if (count == INSTALL_ACTIONS_MAX) {
      snprintf(job->actionError, sizeof job->actionError, "The version has more than %d mandatory actions",
               INSTALL_ACTIONS_MAX);
      return;
    }
    int at = count;
    // Insertion sort: with orders 1 and 3 present and 2 arriving, 3 moves from slot 1 to slot 2, 1
    // stays, and 2 goes into slot 1.
    while (at > 0 && !install_action_before(&sorted[at - 1], e)) {
      sorted[at] = sorted[at - 1];
      at--;
    }
    install_action_fill(&sorted[at], e);
    count++;
  }
  // Sorting has put equal orders side by side, so comparing neighbours is enough: 1, 2, 2 reports
  // order 2.
  for (int i = 0; i + 1 < count; i++) {
    if (sorted[i].order != sorted[i + 1].order) continue;
    if (sorted[i].order == 0) break;
    if (sorted[i].order > 0)
      snprintf(job->actionError, sizeof job->actionError, "Two mandatory actions share order %d", sorted[i].order);
    else
      snprintf(job->actionError, sizeof job->actionError, "The version has more than %d mandatory actions",
               INSTALL_ACTIONS_MAX);
    return;
  }
  memcpy(job->actions, sorted, sizeof(InstallAction) * (size_t)count);
  job->actionCount = count;
  free(job->runtimeLines);
  job->runtimeLines = NULL;
  const FileEntry *game = NULL;
  for (int i = 0; i < files->count; i++) {
    const FileEntry *e = &files->entries[i];
    if (e->kind != FILE_KIND_GAME || !e->version || strcmp(e->version, version) != 0) continue;
    // The lowest order wins, and the first listed entry wins a tie.
    if (!game || e->order < game->order) game = e;
  }
  if (!game) return;
  strCopy(job->startEntry, game->name ? game->name : "", sizeof job->startEntry);
  strCopy(job->cycles, game->cpu_cycles ? game->cpu_cycles : "", sizeof job->cycles);
  strCopy(job->cyclesProtected, game->cpu_cycles_protected ? game->cpu_cycles_protected : "",
          sizeof job->cyclesProtected);
  job->memsize = game->memsize;
  job->hasStartEntry = 1;
  if (game->platform == 1 && game->runtime) job->runtimeLines = _strdup(game->runtime);
}

void installActionDone(DownloadList *list, InstallJob *job) {
  // With no actions the cursor is already at the end, so the first call goes straight to
  // installFinish.
  if (job->actionCursor < job->actionCount) {
    const InstallAction *a = &job->actions[job->actionCursor];
    if (a->kind == FILE_KIND_CONFIGURATOR && a->firstRun) {
      size_t have = strlen(job->firstRunLines), add = strlen(a->name) + (have ? 1 : 0);
      // Names are joined by newlines. With 5 bytes present and a 3-byte name, add is 4 and 10
      // bytes are needed with the terminator. A name that does not fit is left out whole.
      if (have + add + 1 <= sizeof job->firstRunLines) {
        if (have) job->firstRunLines[have++] = '\n';
        memcpy(job->firstRunLines + have, a->name, strlen(a->name) + 1);
      }
    } else if (a->kind == FILE_KIND_INSTALLER) {
      // An installer may have changed the folder, so the list written after unpacking no longer
      // holds.
      job->manifestDirty = 1;
    }
    job->actionCursor++;
  }
  if (job->actionCursor >= job->actionCount) installFinish(list, job);
}

void installFinish(DownloadList *list, InstallJob *job) {
  if (job->windows) {
    char start[1400];
    if (job->hasStartEntry &&
        (!installGamePath(job, job->startEntry, start, sizeof start) ||
         GetFileAttributesA(start) == INVALID_FILE_ATTRIBUTES)) {
      installFail(job, INSTALL_NO_START, job->startEntry);
      return;
    }
    // The Windows unpack writes no file list, so it is always made here, after the installers have
    // run.
    job->manifestDirty = 1;
  }
  if (job->manifestDirty && job->manifestPath[0] && !libraryManifestWrite(job->gameFolder, job->manifestPath)) {
    installFail(job, INSTALL_FILE_LIST, "");
    return;
  }
  job->manifestDirty = 0;
  if (!job->windows && job->hasStartEntry) {
    StartCommand *cmd = (StartCommand *)calloc(1, sizeof(StartCommand));
    // Only whether the entry resolves matters; the command is thrown away. A failed allocation
    // takes the same failure path.
    int ok = cmd && startFileResolve(job->gameFolder, job->startEntry, cmd);
    free(cmd);
    if (!ok) {
      installFail(job, INSTALL_NO_START, job->startEntry);
      return;
    }
  }
  LibraryEntry *e = (LibraryEntry *)calloc(1, sizeof(LibraryEntry));
  if (e) {
    e->id = job->id;
    strCopy(e->title, job->title, sizeof e->title);
    strCopy(e->folder, job->gameFolder, sizeof e->folder);
    strCopy(e->source, job->folderUrl, sizeof e->source);
    strCopy(e->archive, job->fileName, sizeof e->archive);
    strCopy(e->sha256, job->sha256, sizeof e->sha256);
    strCopy(e->version, job->version, sizeof e->version);
    strCopy(e->firstRun, job->firstRunLines, sizeof e->firstRun);
    e->windows = job->windows;
  }
  // From here on the game is in place, so a problem with the library file or the mark is logged
  // and the install still counts as done.
  if (!e || !list->library || !libraryEntryWrite(list->library, e))
    KVT_LOG(LOG_WARN, INSTALL_LOG_SOURCE, "install: the library file for %s could not be written", job->title);
  if (e && list->library) libraryStoreEntry(list->library, e);
  free(e);
  // Cleared after the library entry is stored, so an interruption before this point leaves the
  // folder marked as incomplete.
  if (!libraryIncompleteClear(list->dataDir, job->id))
    KVT_LOG(LOG_WARN, INSTALL_LOG_SOURCE, "install: the incomplete mark of %s could not be removed", job->title);
  job->state = INSTALL_DONE;
  KVT_LOG(LOG_INFO, INSTALL_LOG_SOURCE, "install: %s installed from %s", job->title, job->fileName);
}
