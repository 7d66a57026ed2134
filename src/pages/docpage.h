// Pages: the game page's documents: detail texts and opening a document outside the launcher.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct DocumentRow;

// 1 when a document must never be opened with the desktop program: a name ending in .exe,
// .bat, .cmd, .com, .pif, .scr, .lnk, .js, .vbs, .hta or .msi (any case), or bytes that begin
// like an executable ("MZ", "\x7F" "ELF"). `head` may be null.
int documentIsProgram(const char *name, const unsigned char *head, size_t headLength);
// Opens a document's full path with its desktop program; a program is never opened: its folder
// is opened instead and "documents: %s is a program and is not opened" logged. 1 when the
// document was opened, 2 when its folder was, 0 on failure ("documents: cannot open %s").
int documentOpenOutside(const char *fullPath);
// The detail text of a document into out (320 bytes): the file name (in the list only when the
// label is not empty and differs from it, any case), the language's name and the size as
// "%.0f kt" rounded up (list: when known; view: when not 0), joined by ", ".
void documentDetailText(const char *name, const char *label, const char *language, uint64_t size, int sizeKnown,
                        int inList, char out[320]);

// ---- The documents list and the document view of the game page
#include "controls/scrollbar.h"
#include "launcher/documents.h"
struct Context;
struct Launcher;
struct Rect;
struct GameFiles;
struct FileEntry;

enum { DOCPAGE_NAME_MAX = 201 };
// The game page's document view.
struct DocPage {
  char shown[DOCPAGE_NAME_MAX];  // the open document's name, "" none
  DocumentView view;
  int32_t lines;                 // capacity of the view's line tables
  ScrollArea scroll;
};

// The version whose documents the game page lists: the library entry's version when the file
// list has entries of it, else filesDefaultVersion. "" without a list.
const char *documentsVersion(const Launcher *l, int gameId);
// The kind-6 entry of that version whose name equals `name` in any case; null when none.
const FileEntry *documentsEntryFind(const GameFiles *files, const char *version, const char *name);
// Loads the named document of the game (by catalogue index) into the view from its installed
// folder and marks it shown; 0 (view untouched) when the game has no folder, its file list is
// not ready or no entry has that name.
int documentOpenNamed(Launcher *l, DocPage *page, int index, const char *name);
// Closes the document view and forgets the shown name.
void documentPageClose(DocPage *page);
// Display lines of the view's text for a width: each line cut at line feeds and broken before
// the character that would make the sum of `advance` exceed the width (at least one character a
// line, never inside a UTF-8 sequence). Tables grow from 128 by doubling through *capacity; when
// they cannot grow the lines so far are kept. The line count (1 for an empty text).
int documentLayout(DocumentView *view, float width, float (*advance)(void *user, const char *ch, int bytes),
                   void *user, int32_t *capacity);
// The "Asiakirjat" section of an installed game (index) at (x, y) over width: the visible rows
// with "Avaa" each; 0 when the game has no folder, no ready list or no visible document, else
// the height used.
float documentsListDraw(Context *ctx, Launcher *l, DocPage *page, int index, float x, float y, float width);
// The document view over area while it is active: Escape or "Takaisin peliin" closes it; the
// view closes itself when its game left the library or the version changed.
void documentPage(Context *ctx, Launcher *l, DocPage *page, const Rect *area);
