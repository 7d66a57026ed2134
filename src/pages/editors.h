// Pages: an administrator's editors on the game page (player counts, default version, start
// files, documents), the start entries that the play and gear menus list, and the request bodies
// of the editors. Bodies are built whole in a growing buffer; nothing is cut. Main thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "controls/textbox.h"
#include "launcher/doc_rows.h"
#include "launcher/json.h"

struct Context;
struct FileEntry;
struct GameFiles;
struct Launcher;

enum StartPlace { START_PLACE_MAIN = 0, START_PLACE_PLAY = 1, START_PLACE_GEAR = 2, START_PLACE_NONE = 3 };
enum { START_ROWS_MAX = 32, START_CANDIDATES_FOUND = 64 };

struct StartRow {
  char name[201];
  char arguments[128];
  char label[128];
  int32_t place;     // StartPlace
  int32_t fromList;  // 1 when the row came from the file list
  int32_t onDisk;    // 1 when the file exists in the game folder
};
static_assert(sizeof(StartRow) == 472, "StartRow layout");

struct StartCandidate {
  char path[96];  // relative, '/' between folders
  int32_t depth;
};
static_assert(sizeof(StartCandidate) == 100, "StartCandidate layout");

struct StartEditor {
  StartRow rows[START_ROWS_MAX];
  int32_t count;
  StartRow snapshot[START_ROWS_MAX];
  int32_t snapshotCount;
  TextBoxState boxes[START_ROWS_MAX][2];  // arguments, label
  int32_t gameId, libraryCount, ready;    // what the rows were built for
  char version[41];
  int32_t ripple;
  StartRow sent[START_ROWS_MAX];
  int32_t sentCount;
  int32_t savePending, verify, rebuild;
  int32_t menuRow;  // the row whose place menu is open
};

struct PlayersEditor {
  char min[8], max[8];
  TextBoxState minBox, maxBox;
  int32_t gameId;  // the game the boxes were filled for, 0 none
};

struct DocumentsEditor {
  int32_t ripple, savePending;
};

struct EditorsState {
  PlayersEditor players;
  StartEditor start;
  DocumentsEditor documents;
};

// ---- Start entries
// The place a file entry takes: a game entry 0; else its own menu when given; else 1 for a
// configurator, editor or utility with a label; else 3.
int startPlaceOf(const FileEntry *entry);
// The word sent for a place ("main", "play", "gear", "none"); "none" outside 0..3.
const char *startPlaceWord(int place);
// Entries of the version (type file, kind 1, 2, 3 or 5) whose place is `place`; an installer
// without a menu of its own is never listed. Sorted by order, then name without case; at most
// capacity. The count.
int startEntriesForPlace(const GameFiles *files, const char *version, int place, const FileEntry **out, int capacity);
// Programs (".exe", ".com", ".bat") under the folder, three folders deep, at most 64 found,
// sorted by depth and then path without case; the first capacity go out. 0 when none or no memory.
int startFileCandidates(const char *folder, StartCandidate *out, int capacity);
// Depth difference, else the paths compared without case.
int startFileCompare(const StartCandidate *a, const StartCandidate *b);

// ---- Player counts
// One box's value: empty gives 0; digits only with a value 1..64 (checked after each digit).
// 1 when valid.
int playersEditParse(const char *text, int *value);
// Both boxes: valid values and, when both are given, a maximum not below the minimum.
int playersEditCheck(const char *minText, const char *maxText, int *min, int *max);
// POST "game/%d/pelaajalkm" {"min","max"} (null for 0); nothing while the request runs or the user
// is not a signed-in administrator. 1 when it started.
int playersEditSend(Launcher *l, int32_t gameId, int min, int max);

// ---- Request bodies (heap text in out->data; out->failed when memory ran out)
void editorBodyDefaultVersion(JsonBuffer *out, const char *version, const char *name, const char *url);
void editorBodyDocuments(JsonBuffer *out, const char *version, const DocumentRow *rows, int count, int ripple);
void editorBodyStartup(JsonBuffer *out, const char *version, const StartRow *rows, int count, int ripple);

// ---- Sending (the one editor request; "Tallennus epäonnistui: %s" when it cannot start)
// POST "game/%d/files" making that version's install source the default. 1 when started.
int defaultVersionSend(Launcher *l, int32_t gameId, const char *version);
// The start rows that came from the list or have a place other than 3, trimmed, as
// "game/%d/files/startup"; 1 when started (the sent rows kept, save pending).
int startupEditorSave(Launcher *l, EditorsState *editors, int32_t gameId);
// Every label trimmed in place, then "game/%d/files/documents"; 1 when started (save pending).
int documentsEditorSave(Launcher *l, EditorsState *editors, int32_t gameId);

// ---- The start editor's rows
// Rebuilds the rows when the game or version changed, when asked after a save (then compares the
// sent rows: "Tallennettu lista ei vastaa lähetettyä: %s"), or when the library count or the list's
// readiness changed while nothing is edited.
void startupEditorRows(Launcher *l, EditorsState *editors, int32_t gameId, const char *folder, const char *version);
// 1 when the rows differ from their snapshot.
int startupEditorDirty(const StartEditor *e);
// Rows with place 0.
int startupEditorPlayButtons(const StartEditor *e);
// Choice 1..4 of a row's place menu: 1 makes the row the play button (other play buttons go to 3).
void startupEditorPlace(StartEditor *e, int row, int choice);

// ---- Sections of the game page (catalogue index; from y across width; each returns the y after)
float playersEditorDraw(Context *ctx, Launcher *l, EditorsState *editors, int32_t index, float x, float y, float width);
float defaultVersionEditorDraw(Context *ctx, Launcher *l, int32_t index, float x, float y, float width);
float startupEditorDraw(Context *ctx, Launcher *l, EditorsState *editors, int32_t index, float x, float y, float width);
float documentsEditorDraw(Context *ctx, Launcher *l, EditorsState *editors, int32_t index, float x, float y, float width);

// The outcomes of the editor and player requests (the shell's result hooks call them): a saved
// start list is rebuilt and verified; a failure clears the pending saves. The players editor
// refills its boxes.
void editorsFileDone(Launcher *l, EditorsState *editors, int saved);
void editorsPlayersClose(EditorsState *editors);
