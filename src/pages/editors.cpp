// Pages: the administrator's editors of the game page and the start entries.
#include "pages/editors.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <utility>

#include "launcher/account.h"
#include "launcher/api.h"
#include "launcher/catalog.h"
#include "controls/checkbox.h"
#include "controls/contextmenu.h"
#include "controls/control.h"
#include "core/log.h"
#include "core/string_util.h"
#include "pages/facts.h"
#include "launcher/files.h"
#include "launcher/files_list.h"
#include "runner/game_start.h"
#include "launcher/launcher.h"
#include "launcher/library.h"
#include "launcher/results.h"
#include "pages/ui.h"
#include "pages/play_ask.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/theme.h"

// Draws the administrator's sections of the game page (player counts, default version, start files
// and documents) and sends their changes. The start and document sections edit working rows in
// place, compare them with a snapshot to learn whether there is something to save, and build a
// JSON body from them. Those two and the default version go through editors_request and share one
// request slot, so they save one at a time; player counts have their own slot. editorsFileDone
// must be called with the outcome of a file request, since it makes the start rows rebuild and be
// checked against what was sent.
static const char kSrc[] = "src/ui";


// Indexed by the START_PLACE_ values and written into the request body, so the order has to follow
// those values.
static const char *const kPlaceWords[4] = {"main", "play", "gear", "none"};
// Id scopes of the sections, so that their equal labels ("Tallenna", "up") stay apart.
constexpr uint32_t kIdPlayers = 0x7E000001u, kIdStart = 0x7E000002u, kIdDocuments = 0x7E000003u,
                   kIdVersions = 0x7E000100u;

// ---- Shared helpers -------------------------------------------------------------------------

static int editors_admin(const Launcher *l) { return l->account.signedIn && l->account.administrator; }

// Null for an index outside the live catalogue; the draw functions rely on this and then draw
// nothing.
static const GameRecord *editors_game(const Launcher *l, int32_t index) {
  const CatalogHalf *live = &l->catalog.live;
  return index >= 0 && index < live->count && live->records ? &live->records[index] : nullptr;
}

// The list is ready for this game.
static const GameFiles *editors_files(const Launcher *l, int32_t gameId) {
  return filesReadyFor(&l->pageFiles, gameId) ? &l->pageFiles : nullptr;
}

static void editors_failed(Launcher *l, const char *text) { statusSet(l, UI_SAVE_FAILED, text); }

// Leading and trailing blanks removed in place.
static void editors_trim(char *s) {
  // Works on one buffer: "  -w " has a = 2 and n = 4 after the loops, so two bytes move to the
  // front and the end mark follows them. A text of blanks only becomes empty because a meets n.
  size_t n = strlen(s), a = 0;
  while (a < n && (s[a] == ' ' || s[a] == '\t')) a++;
  while (n > a && (s[n - 1] == ' ' || s[n - 1] == '\t')) n--;
  memmove(s, s + a, n - a);
  s[n - a] = 0;
}

// A section title: upper-cased, face 2, tracked 2, accent, in a 28-unit line.
static void editors_title(Context *ctx, const char *text, float x, float y) {
  Renderer *r = contextRenderer(ctx);
  Font *f = uiFace(ctx, UI_FACE_SECTION);
  if (!r || !f) return;
  char upper[256];
  utf8Upper(text, upper, sizeof upper);
  fontDrawTracked(r, f, upper, x, fontCenterY(f, y, 28), 1.0f, 2.0f, &uiColors()->accent);
}

// Text shortened with an ellipsis to maxWidth in a face; the width drawn.
static float editors_fit(Context *ctx, int face, const char *text, float x, float y, float h, float maxWidth,
                         const Color *color) {
  Font *f = uiFace(ctx, face);
  Renderer *r = contextRenderer(ctx);
  // Zero means nothing was drawn. editors_name places its note by the returned width, so it has to
  // be the shortened text's width and not the full one's.
  if (!f || !r || maxWidth <= 0) return 0;
  char fit[1300];
  float w = fontFitEllipsis(f, text, 1.0f, maxWidth, fit, sizeof fit);
  fontDrawText(r, f, fit, x, fontCenterY(f, y, h), color);
  return w;
}

static float editors_width(Context *ctx, int face, const char *text) {
  Font *f = uiFace(ctx, face);
  return f ? fontTextWidth(f, text) : 0;
}

static void editors_box(Context *ctx, TextBoxState *s, char *text, int size, float x, float y, float w,
                        const char *hint) {
  // The text box takes its place from the context's cursor, so the cursor is set right before it.
  contextSetCursorX(ctx, x);
  contextSetCursorY(ctx, y);
  textBoxHint(ctx, s, text, size, w, hint);
}

// apiRequest of an endpoint whose path takes the game id.
static HttpHandle *editors_start(Launcher *l, int endpoint, int32_t gameId, const void *body, size_t length) {
  char path[96];
  // The endpoint's path is the format string here, so only endpoints whose path has exactly one
  // integer field may be passed.
  snprintf(path, sizeof path, apiEndpoints[endpoint].path, (int)gameId);
  ApiRequest q = apiEndpointRequest(endpoint, path, body, length);
  return apiRequest(&l->account, &q);
}

// Starts the one editor request; every failure (not an administrator, a request in flight,
// memory, a refused start) shows "Tallennus epäonnistui: %s" with an empty text.
static int editors_request(Launcher *l, int endpoint, int32_t gameId, const JsonBuffer *body) {
  PageRequests *r = &l->requests;
  // A body without data is how the callers say that there was nothing valid to send, for example a
  // version without a source entry; it ends in the same message as a refused start. fileDone
  // blocks too, so a result still waiting to be handled is not overwritten.
  if (r->fileRequest || r->fileDone || !editors_admin(l) || body->failed || !body->data) {
    if (body->failed) KVT_LOG(LOG_WARN, kSrc, "editors: the request body for game %d could not be built", gameId);
    editors_failed(l, "");
    return 0;
  }
  r->fileRequest = editors_start(l, endpoint, gameId, body->data, body->length);
  if (!r->fileRequest) {
    editors_failed(l, "");
    return 0;
  }
  // The slot is filled in only after the start succeeded. Results of the previous request are
  // cleared and its body freed here, so the outcome handling cannot mix old data with the new
  // request.
  r->fileGameId = gameId;
  r->fileDone = 0;
  r->fileArray = 0;
  r->fileResult[0] = 0;
  free(r->fileBody);
  r->fileBody = nullptr;
  r->fileBodyLength = 0;
  return 1;
}

// ---- Start entries ---------------------------------------------------------------------------

int startPlaceOf(const FileEntry *e) {
  // Order of the rules: the game itself is always the play button, whatever its menu value; then
  // an explicit menu value wins; then a tool with a label goes to the play menu. An unlabelled
  // tool, or an installer with the default value, has no place.
  if (!e) return START_PLACE_NONE;
  if (e->kind == FILE_KIND_GAME) return START_PLACE_MAIN;
  // The menu value is returned as a place without conversion, so the two sets of numbers have to
  // agree.
  if (e->menu != FILE_MENU_DEFAULT) return e->menu;
  int tool = e->kind == FILE_KIND_CONFIGURATOR || e->kind == FILE_KIND_EDITOR || e->kind == FILE_KIND_UTILITY;
  return tool && e->label && e->label[0] ? START_PLACE_PLAY : START_PLACE_NONE;
}

const char *startPlaceWord(int place) { return place >= 0 && place <= 3 ? kPlaceWords[place] : "none"; }

int startEntriesForPlace(const GameFiles *files, const char *version, int place, const FileEntry **out, int capacity) {
  if (!files || !version || !out || capacity <= 0) return 0;
  int n = 0;
  for (int i = 0; i < files->count; i++) {
    const FileEntry *e = &files->entries[i];
    int kind = e->kind;
    // Versions are compared exactly, case included, while the names further down are ordered
    // without regard to case.
    if (e->type != 0 || !e->version || strcmp(e->version, version) != 0) continue;
    if (kind != FILE_KIND_INSTALLER && kind != FILE_KIND_CONFIGURATOR && kind != FILE_KIND_EDITOR &&
        kind != FILE_KIND_UTILITY)
      continue;
    // startPlaceOf would give such an installer the place "none", so without this line it would
    // turn up when that place is asked for.
    if (kind == FILE_KIND_INSTALLER && e->menu == FILE_MENU_DEFAULT) continue;
    if (startPlaceOf(e) != place) continue;
    // Insertion into the sorted first `capacity`; a later entry past them is dropped.
    int at = n;
    while (at > 0 && (out[at - 1]->order > e->order ||
                      (out[at - 1]->order == e->order && _stricmp(out[at - 1]->name, e->name) > 0)))
      at--;
    if (at >= capacity) continue;
    // When the array is full the last entry falls off. With capacity 2 and orders 1 and 5 held, an
    // entry of order 3 gets at = 1 and keep = 1: nothing moves and it replaces the 5.
    int keep = n < capacity ? n : capacity - 1;
    memmove(out + at + 1, out + at, sizeof *out * (size_t)(keep - at));
    out[at] = e;
    if (n < capacity) n++;
  }
  return n;
}

int startFileCompare(const StartCandidate *a, const StartCandidate *b) {
  // Depth comes before the name, so files near the game's root precede those in subfolders.
  if (a->depth != b->depth) return a->depth - b->depth;
  return _stricmp(a->path, b->path);
}

static int start_candidate_sort(const void *a, const void *b) {
  return startFileCompare((const StartCandidate *)a, (const StartCandidate *)b);
}

int startFileCandidates(const char *folder, StartCandidate *out, int capacity) {
  if (!folder || !out || capacity <= 0) return 0;
  // Both lists live on the heap and are freed on every way out; a failed allocation counts as no
  // candidates.
  StartCandidateList *list = (StartCandidateList *)calloc(1, sizeof *list);
  StartCandidate *found = (StartCandidate *)calloc(START_CANDIDATES_FOUND, sizeof *found);
  if (!list || !found) {
    free(list);
    free(found);
    return 0;
  }
  list->maxDepth = 3;
  strCopy(list->folder, folder, sizeof list->folder);
  fileWalk(folder, gameStartCandidateVisit, list);
  // The count is limited to the size of found before copying, whatever number the walk reports.
  int n = list->count < START_CANDIDATES_FOUND ? list->count : START_CANDIDATES_FOUND;
  for (int i = 0; i < n; i++) {
    strCopy(found[i].path, list->paths[i], sizeof found[i].path);
    found[i].depth = list->depths[i];
  }
  // Sorted before the cut to capacity, so the shallowest files are kept and not merely the first
  // ones the walk met.
  qsort(found, (size_t)n, sizeof *found, start_candidate_sort);
  if (n > capacity) n = capacity;
  memcpy(out, found, sizeof *found * (size_t)n);
  free(list);
  free(found);
  return n;
}

// ---- Player counts ---------------------------------------------------------------------------

int playersEditParse(const char *text, int *value) {
  *value = 0;
  // An empty field is valid and gives 0, which the callers read as "no limit".
  if (!text || !text[0]) return 1;
  int v = 0;
  for (const char *p = text; *p; p++) {
    if (*p < '0' || *p > '9') return 0;
    v = v * 10 + (*p - '0');
    // Checked after each digit, so a long row of digits is refused early and v cannot overflow:
    // "65" fails at its second digit, and the largest value reached is 649.
    if (v > 64) return 0;
  }
  *value = v;
  // A typed "0" is refused here, which keeps 0 free to mean an empty field.
  return v >= 1;
}

int playersEditCheck(const char *minText, const char *maxText, int *min, int *max) {
  if (!playersEditParse(minText, min) || !playersEditParse(maxText, max)) return 0;
  // The two are compared only when both are given: 8 and 4 fail, 4 and 4 pass, and an empty
  // minimum with a maximum of 4 passes.
  return !(*min > 0 && *max > 0 && *max < *min);
}

int playersEditSend(Launcher *l, int32_t gameId, int min, int max) {
  PageRequests *r = &l->requests;
  // Unlike editors_request this refuses without a message; the section disables its buttons while
  // a request runs.
  if (r->playersRequest || !editors_admin(l)) return 0;
  char text[64];
  // A count of 0 is sent as null, so saving two empty fields clears both limits. A minimum of 2
  // alone gives {"min":2,"max":null}.
  char lo[12] = "null", hi[12] = "null";
  if (min > 0) snprintf(lo, sizeof lo, "%d", min);
  if (max > 0) snprintf(hi, sizeof hi, "%d", max);
  snprintf(text, sizeof text, "{\"min\":%s,\"max\":%s}", lo, hi);
  r->playersRequest = editors_start(l, API_GAME_PLAYERS, gameId, text, strlen(text));
  if (!r->playersRequest) {
    editors_failed(l, "");
    return 0;
  }
  // Written only after the request has started, so a refused start leaves the earlier game id and
  // result as they were.
  r->playersGameId = gameId;
  r->playersDone = 0;
  r->playersResult[0] = 0;
  return 1;
}

// ---- Bodies ---------------------------------------------------------------------------------

void editorBodyDefaultVersion(JsonBuffer *b, const char *version, const char *name, const char *url) {
  // Commas, keys and braces are part of the text pieces, so members cannot be moved or dropped
  // without mending the pieces around them.
  jsonWriteMember(b, "{\"version\":", version);
  jsonWriteMember(b, ",\"name\":", name);
  jsonWriteRaw(b, ",\"type\":\"file\",\"role\":\"archive\"");
  jsonWriteMember(b, ",\"url\":", url);
  jsonWriteRaw(b, ",\"default\":true}");
}

// {"version":…,"files":[…],"ripple":…}: each file object opens with its "name"; `rest` writes the other
// members and the closing brace.
template <typename Row, typename Rest>
static void editors_body_files(JsonBuffer *b, const char *version, const Row *rows, int count, int ripple, Rest rest) {
  jsonWriteMember(b, "{\"version\":", version);
  jsonWriteRaw(b, ",\"files\":[");
  for (int i = 0; i < count; i++) {
    // The comma belongs to the row that follows, so one row gives no stray comma and no rows give
    // an empty array.
    jsonWriteMember(b, i ? ",{\"name\":" : "{\"name\":", rows[i].name);
    rest(&rows[i]);
  }
  jsonWriteRaw(b, ripple ? "],\"ripple\":true}" : "],\"ripple\":false}");
}

void editorBodyDocuments(JsonBuffer *b, const char *version, const DocumentRow *rows, int count, int ripple) {
  editors_body_files(b, version, rows, count, ripple, [b](const DocumentRow *row) {
    jsonWriteMember(b, ",\"label\":", row->label);
    // A required document is sent as visible even when its row says otherwise.
    jsonWriteRaw(b, row->visible || row->required ? ",\"visible\":true}" : ",\"visible\":false}");
  });
}

void editorBodyStartup(JsonBuffer *b, const char *version, const StartRow *rows, int count, int ripple) {
  // No order number is written: the position in the array is the only thing that carries the
  // order, which is why moving a row is a change worth saving.
  editors_body_files(b, version, rows, count, ripple, [b](const StartRow *row) {
    jsonWriteMember(b, ",\"arguments\":", row->arguments);
    jsonWriteMember(b, ",\"label\":", row->label);
    jsonWriteMember(b, ",\"place\":", startPlaceWord(row->place));
    jsonWriteRaw(b, "}");
  });
}

// ---- Sending --------------------------------------------------------------------------------

int defaultVersionSend(Launcher *l, int32_t gameId, const char *version) {
  const GameFiles *files = editors_files(l, gameId);
  const FileEntry *source = files ? filesVersionSource(files, version) : nullptr;
  JsonBuffer b = {};
  // Without a source entry or the rights the buffer stays empty, and editors_request turns that
  // into the failure message.
  if (source && editors_admin(l)) editorBodyDefaultVersion(&b, version, source->name, source->url);
  int started = editors_request(l, API_GAME_FILE, gameId, &b);
  free(b.data);
  return started;
}

int startupEditorSave(Launcher *l, EditorsState *ed, int32_t gameId) {
  if (!ed) return 0;
  StartEditor *e = &ed->start;
  e->sentCount = 0;
  for (int i = 0; i < e->count; i++) {
    const StartRow *row = &e->rows[i];
    // Files that were merely found on disk and given no place are left out. A listed row is sent
    // even with the place "none", so that a place can be taken away.
    if (!row->fromList && row->place == START_PLACE_NONE) continue;
    StartRow *s = &e->sent[e->sentCount++];
    *s = *row;
    // Blanks are trimmed in the sent copy only, so the text boxes keep what was typed. The copy
    // stays in the editor because start_rows_build compares it with the reloaded list.
    editors_trim(s->arguments);
    editors_trim(s->label);
  }
  JsonBuffer b = {};
  if (e->sentCount > 0 && editors_admin(l)) editorBodyStartup(&b, e->version, e->sent, e->sentCount, e->ripple);
  int started = editors_request(l, API_GAME_STARTUP, gameId, &b);
  free(b.data);
  if (started) e->savePending = 1;
  return started;
}

int documentsEditorSave(Launcher *l, EditorsState *ed, int32_t gameId) {
  if (!ed) return 0;
  DocumentRows *d = &l->docRows;
  // Here the edited rows themselves are trimmed, as no separate copy is kept for a later
  // comparison.
  for (int i = 0; i < d->count; i++) editors_trim(d->rows[i].label);
  JsonBuffer b = {};
  if (editors_admin(l)) editorBodyDocuments(&b, d->version, d->rows, d->count, ed->documents.ripple);
  int started = editors_request(l, API_GAME_DOCUMENTS, gameId, &b);
  free(b.data);
  // Both marks are set only for a request that really started; editorsFileDone takes force back
  // when the save fails.
  if (started) {
    ed->documents.savePending = 1;
    d->force = 1;
  }
  return started;
}

// ---- Outcomes -------------------------------------------------------------------------------

void editorsFileDone(Launcher *l, EditorsState *ed, int saved) {
  if (!ed) return;
  // The slot is shared, so a finished request may belong to another editor. savePending tells
  // whether it was the start list and keeps a document save from rebuilding these rows and
  // dropping their edits.
  if (saved && ed->start.savePending) {
    ed->start.rebuild = 1;
    ed->start.verify = 1;
  }
  if (!saved) l->docRows.force = 0;
  ed->start.savePending = 0;
  ed->documents.savePending = 0;
}

void editorsPlayersClose(EditorsState *ed) {
  // With gameId 0 the next playersEditorDraw sees another game and fills the fields from the
  // catalogue again.
  if (ed) ed->players.gameId = 0;
}

// ---- The start editor's rows ------------------------------------------------------------------

static int start_row_differs(const StartRow *a, const StartRow *b) {
  // Only what the administrator can change, plus the name, is compared; onDisk and fromList are
  // left out because they do not come from editing.
  return a->place != b->place || strcmp(a->name, b->name) != 0 || strcmp(a->arguments, b->arguments) != 0 ||
         strcmp(a->label, b->label) != 0;
}

int startupEditorDirty(const StartEditor *e) {
  // Rows are compared position by position, so swapping two different rows counts as a change
  // although no field was edited.
  if (e->count != e->snapshotCount) return 1;
  for (int i = 0; i < e->count; i++)
    if (start_row_differs(&e->rows[i], &e->snapshot[i])) return 1;
  return 0;
}

// The section offers saving only when this is exactly 1; a list can arrive with none or with
// several.
int startupEditorPlayButtons(const StartEditor *e) {
  int n = 0;
  for (int i = 0; i < e->count; i++) n += e->rows[i].place == START_PLACE_MAIN;
  return n;
}

void startupEditorPlace(StartEditor *e, int row, int choice) {
  if (row < 0 || row >= e->count || choice < 1 || choice > 4) return;
  // Taking the play button clears it from every other row first, so one row holds it afterwards.
  // The row that has it cannot give it up by itself: choices 2 to 4 are ignored for it, and
  // another row must take it over. Choice 3 on any other row stores place 2, "gear".
  if (choice == 1) {
    for (int i = 0; i < e->count; i++)
      if (e->rows[i].place == START_PLACE_MAIN) e->rows[i].place = START_PLACE_NONE;
    e->rows[row].place = START_PLACE_MAIN;
  } else if (e->rows[row].place != START_PLACE_MAIN) {
    e->rows[row].place = choice - 1;
  }
}

static void start_rows_build(Launcher *l, StartEditor *e, int32_t gameId, const char *folder, const char *version,
                             const GameFiles *files) {
  // These values are the key that startupEditorRows compares on later frames; one that is not
  // stored here would cause a rebuild each frame and wipe out typing.
  e->gameId = gameId;
  e->libraryCount = l->library.count;
  e->ready = files != nullptr;
  strCopy(e->version, version, sizeof e->version);
  e->rebuild = 0;
  StartCandidate found[START_ROWS_MAX];
  // A game without a folder simply has no candidates, and its listed rows then show as not on
  // disk.
  int candidates = folder && folder[0] ? startFileCandidates(folder, found, START_ROWS_MAX) : 0;
  e->count = 0;
  // Listed entries by order; equal orders keep list order.
  const FileEntry *listed[START_ROWS_MAX];
  int n = 0;
  for (int i = 0; files && i < files->count && n < START_ROWS_MAX; i++) {
    const FileEntry *f = &files->entries[i];
    int k = f->kind;
    if (f->type != 0 || !f->version || strcmp(f->version, version) != 0) continue;
    if (k != FILE_KIND_GAME && k != FILE_KIND_INSTALLER && k != FILE_KIND_CONFIGURATOR && k != FILE_KIND_EDITOR &&
        k != FILE_KIND_UTILITY)
      continue;
    int at = n;
    while (at > 0 && listed[at - 1]->order > f->order) at--;
    // Entries are inserted into place with a strict comparison: orders 2, 1, 2 come out as the 1
    // followed by the two 2s in list order.
    memmove(listed + at + 1, listed + at, sizeof *listed * (size_t)(n - at));
    listed[at] = f;
    n++;
  }
  for (int i = 0; i < n; i++) {
    StartRow *row = &e->rows[e->count++];
    memset(row, 0, sizeof *row);
    strCopy(row->name, listed[i]->name ? listed[i]->name : "", sizeof row->name);
    strCopy(row->arguments, listed[i]->arguments ? listed[i]->arguments : "", sizeof row->arguments);
    strCopy(row->label, listed[i]->label ? listed[i]->label : "", sizeof row->label);
    row->place = startPlaceOf(listed[i]);
    row->fromList = 1;
    // Case is ignored, since Windows file names do not differ by case; the list and the disk may
    // spell a name differently.
    for (int c = 0; c < candidates && !row->onDisk; c++) row->onDisk = _stricmp(found[c].path, row->name) == 0;
  }
  // Files on disk that the list does not name follow the listed rows, without a place, until the
  // table is full.
  for (int c = 0; c < candidates && e->count < START_ROWS_MAX; c++) {
    int known = 0;
    for (int i = 0; i < e->count && !known; i++) known = _stricmp(e->rows[i].name, found[c].path) == 0;
    if (known) continue;
    StartRow *row = &e->rows[e->count++];
    memset(row, 0, sizeof *row);
    strCopy(row->name, found[c].path, sizeof row->name);
    row->place = START_PLACE_NONE;
    row->onDisk = 1;
  }
  // The snapshot is taken after both passes, so a fresh build is never dirty. Cancel copies it
  // back.
  memcpy(e->snapshot, e->rows, sizeof(StartRow) * (size_t)e->count);
  e->snapshotCount = e->count;
  // The rows' texts were just replaced, so box state from the old texts must go; an open place
  // menu would likewise point at a row that may have changed.
  memset(e->boxes, 0, sizeof e->boxes);
  e->menuRow = -1;
  if (!e->verify) return;
  e->verify = 0;
  for (int i = 0; i < e->sentCount; i++) {
    // Compared by position, because the listed rows come first and in saved order. Names may
    // differ in case, but arguments and label must match exactly. The first difference is reported
    // and ends the check, as one missing row would shift all the rows after it.
    const StartRow *s = &e->sent[i], *row = i < e->count ? &e->rows[i] : nullptr;
    if (!row || row->place != s->place || _stricmp(row->name, s->name) != 0 || strcmp(row->arguments, s->arguments) != 0 ||
        strcmp(row->label, s->label) != 0) {
      statusSet(l, UI_SAVED_MISMATCH, s->name);
      break;
    }
  }
}

void startupEditorRows(Launcher *l, EditorsState *ed, int32_t gameId, const char *folder, const char *version) {
  if (!ed) return;
  StartEditor *e = &ed->start;
  const GameFiles *files = editors_files(l, gameId);
  int ready = files != nullptr;
  // A forced rebuild, another game or another version replaces the rows even when they hold edits.
  // A changed library count or list readiness waits until nothing is unsaved, so that background
  // changes do not throw typed text away.
  if (e->rebuild || e->gameId != gameId || strcmp(e->version, version ? version : "") != 0 ||
      ((e->libraryCount != l->library.count || e->ready != ready) && !startupEditorDirty(e)))
    start_rows_build(l, e, gameId, folder, version ? version : "", files);
}

// ---- Sections -------------------------------------------------------------------------------

float playersEditorDraw(Context *ctx, Launcher *l, EditorsState *ed, int32_t index, float x, float y, float width) {
  const GameRecord *g = editors_game(l, index);
  if (!g || !ed || !editors_admin(l)) return y;
  PlayersEditor *p = &ed->players;
  const UiColors *col = uiColors();
  const ThemeMetrics *m = controlMetrics(ctx);
  float sx = m->spacing[0], c = contextControlHeight(ctx);
  // The fields are filled once for each game; doing it every frame would overwrite what is being
  // typed. A count that is not valid leaves its field empty.
  if (p->gameId != g->id) {
    p->gameId = g->id;
    p->min[0] = p->max[0] = 0;
    if (g->minValid) snprintf(p->min, sizeof p->min, "%d", g->minPlayers);
    if (g->maxValid) snprintf(p->max, sizeof p->max, "%d", g->maxPlayers);
    memset(&p->minBox, 0, sizeof p->minBox);
    memset(&p->maxBox, 0, sizeof p->maxBox);
  }
  editors_title(ctx, uiText(UI_PLAYER_COUNT), x, y);
  y += 28;
  char players[64], hint[200];
  factsPlayersText(g, players);
  uiFormatText(hint, sizeof hint, uiText(UI_PLAYER_COUNT_HINT), players);
  editors_fit(ctx, UI_FACE_SMALL, hint, x, y, 22, width, &col->textDim);
  y += 22 + sx;
  contextPushId(ctx, kIdPlayers);
  uiTextDraw(ctx, UI_FACE_SMALL, uiText(UI_AT_LEAST), x, y, c, &col->textDim);
  editors_box(ctx, &p->minBox, p->min, sizeof p->min, x + 80, y, 70, "1-64");
  // Each half is an 80 wide caption and a 70 wide box; with a spacing of 8 the second half starts
  // 174 to the right of x.
  float mx = x + 80 + 70 + 3 * sx;
  uiTextDraw(ctx, UI_FACE_SMALL, uiText(UI_AT_MOST), mx, y, c, &col->textDim);
  editors_box(ctx, &p->maxBox, p->max, sizeof p->max, mx + 80, y, 70, "1-64");
  y += c + sx;
  int idle = !l->requests.playersRequest;
  Rect save = {x, y, 120, c}, clear = {x + 128, y, 120, c};
  if (uiSkinButton(ctx, "vq_play", uiText(UI_SAVE), &save, &col->surface, idle, 0)) {
    int lo = 0, hi = 0;
    // Both fields are checked before anything is sent; a bad value shows its own reason in the
    // failure message.
    if (!playersEditCheck(p->min, p->max, &lo, &hi)) statusSet(l, UI_SAVE_FAILED, uiText(UI_PLAYER_COUNT_BAD));
    else playersEditSend(l, g->id, lo, hi);
  }
  // Clearing is sent at once, without a press on save: two zeros become two nulls in the body.
  if (uiSkinButton(ctx, "vq_button", uiText(UI_CLEAR), &clear, &col->text, idle, 0)) {
    p->min[0] = p->max[0] = 0;
    playersEditSend(l, g->id, 0, 0);
  }
  contextPopId(ctx);
  return y + c + 2 * sx;
}

float defaultVersionEditorDraw(Context *ctx, Launcher *l, int32_t index, float x, float y, float width) {
  const GameRecord *g = editors_game(l, index);
  const GameFiles *files = g ? editors_files(l, g->id) : nullptr;
  // With fewer than two versions there is nothing to choose, and y comes back unchanged so the
  // next section moves up.
  if (!files || files->versionCount < 2 || !editors_admin(l)) return y;
  const UiColors *col = uiColors();
  float sx = controlMetrics(ctx)->spacing[0];
  editors_title(ctx, uiText(UI_DEFAULT_VERSION), x, y);
  y += 28;
  editors_fit(ctx, UI_FACE_SMALL, uiText(UI_DEFAULT_VERSION_HINT), x, y, 22, width, &col->textDim);
  y += 22 + sx;
  const char *current = filesDefaultVersion(files);
  int idle = !l->requests.fileRequest && !l->requests.fileDone;
  for (int v = 0; v < files->versionCount; v++) {
    const char *version = files->versions[v];
    const FileEntry *source = filesVersionSource(files, version);
    // The source entry's label is preferred; the bare version name stands in when the label is
    // missing or empty.
    const char *label = source && source->label && source->label[0] ? source->label : version;
    int isDefault = !strcmp(version, current);
    editors_fit(ctx, UI_FACE_BOLD, label, x, y, 34, width - 220, isDefault ? &col->accent : &col->text);
    Rect b = {x + width - 200, y, 200, 34};
    contextPushId(ctx, kIdVersions + (uint32_t)v);
    if (isDefault) {
      // The current default keeps a button as a marker, but disabled, so it cannot be sent again.
      uiSkinButton(ctx, "vq_play", uiText(UI_IS_DEFAULT_VERSION), &b, &col->surface, 0, 0);
    } else if (uiSkinButton(ctx, "vq_button", uiText(UI_MAKE_DEFAULT), &b, &col->text, idle, 0)) {
      defaultVersionSend(l, g->id, version);
    }
    contextPopId(ctx);
    y += 40;
  }
  return y + sx;
}

// A row's place menu: rows 1..4 radio-styled, 2..4 disabled for the play button.
static void start_place_menu(Context *ctx, StartEditor *e) {
  if (e->menuRow < 0 || e->menuRow >= e->count) return;
  // When the menu is no longer open the row is forgotten, so a later menu cannot act on an old
  // row.
  if (!contextMenuBegin(ctx, e)) {
    e->menuRow = -1;
    return;
  }
  StartRow *row = &e->rows[e->menuRow];
  for (int i = 0; i < 4; i++) {
    int flags = MENU_ENABLED;
    if (i > 0 && row->place == START_PLACE_MAIN) flags = 0;
    if (row->place == i) flags |= MENU_CHECKED;
    // Item numbers start at 1 because chosen = 0 means that nothing was picked; startupEditorPlace
    // takes the 1 off again. The four texts must follow each other in the order of the places.
    contextMenuItem(ctx, i + 1, uiText(UI_PLACE_PLAY_BUTTON + i), nullptr, flags);
  }
  int chosen = 0;
  if (contextMenuEnd(ctx, e, &chosen)) startupEditorPlace(e, e->menuRow, chosen);
}

static int start_other_version(const GameFiles *files, const char *version) {
  for (int i = 0; files && i < files->count; i++)
    if (files->entries[i].version && strcmp(files->entries[i].version, version) != 0) return 1;
  return 0;
}

// ---- Rows that the start and document editors share ----

// A row's file name in bold at (x, y), dimmed with the "not on disk" note beside it when missing.
static void editors_name(Context *ctx, const char *name, float x, float y, float h, float width, int missing) {
  const UiColors *col = uiColors();
  float w = editors_fit(ctx, UI_FACE_BOLD, name, x, y, h, width - 8, missing ? &col->textDim : &col->text);
  if (!missing) return;
  const char *note = uiText(UI_NOT_ON_DISK);
  // The note is left out when it does not fit: in a width of 200 a name of 150 and a note of 40
  // need 196, but only 192 is usable.
  if (w + 6 + editors_width(ctx, UI_FACE_SMALL, note) <= width - 8)
    uiTextDraw(ctx, UI_FACE_SMALL, note, x + w + 6, y, h, &col->textDim);
}

// The up and down buttons of row i of count at (x, y); a click sets the two rows to swap.
static void editors_move(Context *ctx, float x, float y, int i, int count, int *swapA, int *swapB) {
  Rect up = {x, y, 38, 38}, down = {x + 42, y, 38, 38};
  // Only the indices are recorded. The caller swaps after its loop, because a swap in the middle
  // could draw one row twice and another not at all.
  if (uiSmallButton(ctx, "up", &up, -2, i > 0)) *swapA = i - 1, *swapB = i;
  if (uiSmallButton(ctx, "down", &down, 2, i + 1 < count)) *swapA = i, *swapB = i + 1;
}

// The save and cancel buttons at (x, y): 1 when save was clicked, 2 cancel, else 0.
static int editors_save_row(Context *ctx, float x, float y, int canSave, int canCancel) {
  const UiColors *col = uiColors();
  Rect save = {x, y, 140, 38}, cancel = {x + 148, y, 140, 38};
  int clicked = uiSkinButton(ctx, "vq_play", uiText(UI_SAVE), &save, &col->surface, canSave, 0) ? 1 : 0;
  if (uiSkinButton(ctx, "vq_button", uiText(UI_EDIT_CANCEL), &cancel, &col->text, canCancel, 0)) clicked = 2;
  return clicked;
}

// The "other versions too" box at (x, y) when the list has another version; the y below it.
static float editors_ripple(Context *ctx, const GameFiles *files, const char *version, const char *label,
                            int32_t *ripple, float x, float y, float gap) {
  // Returning y unchanged closes the gap when there is no other version to copy to.
  if (!start_other_version(files, version)) return y;
  contextSetCursorX(ctx, x);
  contextSetCursorY(ctx, y);
  checkbox(ctx, label, ripple);
  return y + contextControlHeight(ctx) + gap;
}

static void start_test(Launcher *l, int32_t index, const StartRow *row) {
  char command[400];
  // The row's current text is used, so arguments can be tried before they are saved. Leading
  // blanks are skipped: "  -w" gives the name, one space and "-w", and blanks alone give just the
  // name.
  const char *args = row->arguments;
  while (*args == ' ' || *args == '\t') args++;
  if (args[0]) snprintf(command, sizeof command, "%s %s", row->name, args);
  else strCopy(command, row->name, sizeof command);
  playAskStart(l, index, 0, command, 0);
}

float startupEditorDraw(Context *ctx, Launcher *l, EditorsState *ed, int32_t index, float x, float y, float width) {
  const GameRecord *g = editors_game(l, index);
  LibraryEntry *entry = g ? libraryFind(&l->library, g->id) : nullptr;
  // Only an administrator can save the places, so only an administrator sees the section.
  if (!g || !ed || !libraryInstalled(entry) || !editors_admin(l)) return y;
  StartEditor *e = &ed->start;
  const UiColors *col = uiColors();
  float sx = controlMetrics(ctx)->spacing[0];
  editors_title(ctx, uiText(UI_START_FILES), x, y);
  y += 28;
  const GameFiles *files = editors_files(l, g->id);
  const char *version = gameVersionName(l, g, entry);
  // Without a ready list or a version name there is nothing to match rows against, so one line of
  // text takes the section's place.
  if (!files || !version || !version[0]) {
    uiTextDraw(ctx, UI_FACE_SMALL, uiText(UI_DOS_PROMPT), x, y, 22, &col->textDim);
    return y + 22 + 2 * sx;
  }
  editors_fit(ctx, UI_FACE_SMALL, uiText(UI_START_FILES_HINT), x, y, 22, width, &col->textDim);
  y += 22 + sx;
  startupEditorRows(l, ed, g->id, entry->folder, version);
  float C = width, nameW = 0.2f * C, argW = 0.13f * C, placeW = 0.17f * C;
  // The 210 covers the two move buttons (84), the test button (90) and spare room. A width of 1000
  // gives 200 for the name, 130 for arguments, 170 for the place and 290 for the label.
  float labelW = C - nameW - argW - placeW - 210;
  if (labelW < 60) labelW = 60;
  contextPushId(ctx, kIdStart);
  int swapA = -1, swapB = -1;
  for (int i = 0; i < e->count; i++) {
    StartRow *row = &e->rows[i];
    // The row number separates the equal control names of the rows.
    contextPushId(ctx, (uint32_t)i + 1);
    float rx = x, ry = y + 3, h = 38;
    editors_name(ctx, row->name, rx, ry, h, nameW, !row->onDisk);
    rx += nameW;
    float by = ry + (h - contextControlHeight(ctx)) / 2;
    editors_box(ctx, &e->boxes[i][0], row->arguments, sizeof row->arguments, rx, by, argW - 6, uiText(UI_PARAMETERS));
    rx += argW;
    editors_box(ctx, &e->boxes[i][1], row->label, sizeof row->label, rx, by, labelW - 6, uiText(UI_CAPTION));
    rx += labelW;
    Rect place = {rx, ry, placeW - 6, h};
    const char *skin = row->place == START_PLACE_MAIN ? "vq_play" : "vq_button";
    const Color *pc = row->place == START_PLACE_MAIN ? &col->surface : row->place == START_PLACE_NONE ? &col->textDim : &col->text;
    // menuRow is set only when the menu really opened. The & 3 keeps the text index within the
    // four place texts.
    if (uiSkinButton(ctx, skin, uiText(UI_PLACE_PLAY_BUTTON + (row->place & 3)), &place, pc, 1, 0) &&
        contextMenuOpenAt(ctx, e, place.x, place.y + place.h))
      e->menuRow = i;
    rx += placeW;
    editors_move(ctx, rx, ry, i, e->count, &swapA, &swapB);
    Rect test = {rx + 84, ry, 90, 38};
    // A file that was not found on disk cannot be tried, so its button is disabled.
    if (uiSkinButton(ctx, "vq_button", uiText(UI_TEST), &test, &col->text, row->onDisk, 0)) start_test(l, index, row);
    contextPopId(ctx);
    y += 44;
  }
  // Done after all rows are drawn; both indices are set together, so testing one is enough.
  if (swapA >= 0) std::swap(e->rows[swapA], e->rows[swapB]);
  start_place_menu(ctx, e);
  int dirty = startupEditorDirty(e), buttons = startupEditorPlayButtons(e);
  int idle = !l->requests.fileRequest && !l->requests.fileDone;
  y += sx;
  // Saving needs a free request slot, a change and exactly one play button. Cancel asks nothing
  // about the play button, so a list in a bad state can still be put back.
  int clicked = editors_save_row(ctx, x, y, idle && dirty && buttons == 1 && editors_admin(l), idle && dirty);
  if (clicked == 1) startupEditorSave(l, ed, g->id);
  if (clicked == 2) {
    // The count is restored with the rows, and the box state is cleared because the texts under it
    // have changed.
    memcpy(e->rows, e->snapshot, sizeof(StartRow) * (size_t)e->snapshotCount);
    e->count = e->snapshotCount;
    memset(e->boxes, 0, sizeof e->boxes);
  }
  // The play button warning comes before the unsaved note, since it explains why saving is
  // disabled; both use the same spot.
  if (buttons != 1)
    editors_fit(ctx, UI_FACE_SMALL, uiText(UI_ONE_PLAY_BUTTON), x + 296, y, 38, width - 296, &col->accent);
  else if (dirty)
    editors_fit(ctx, UI_FACE_SMALL, uiText(UI_UNSAVED), x + 296, y, 38, width - 296, &col->textDim);
  y = editors_ripple(ctx, files, version, uiText(UI_START_COPY_TO_VERSIONS), &e->ripple, x, y + 38 + sx, sx);
  contextPopId(ctx);
  return y + sx;
}

float documentsEditorDraw(Context *ctx, Launcher *l, EditorsState *ed, int32_t index, float x, float y, float width) {
  const GameRecord *g = editors_game(l, index);
  const GameFiles *files = g ? editors_files(l, g->id) : nullptr;
  if (!files || !ed || !editors_admin(l)) return y;
  LibraryEntry *entry = libraryFind(&l->library, g->id);
  int installed = libraryInstalled(entry);
  DocumentRows *d = &l->docRows;
  // DocumentRows keeps one block of page state for each row without knowing its type. The size has
  // to be set before documentsBuild is called with it.
  if (d->pageStateSize == 0) d->pageStateSize = (int32_t)sizeof(TextBoxState);
  documentsBuild(d, files, g->id, entry, installed, gameVersionName(l, g, entry), l->library.count);
  // Page state of another element size, or none at all, could not be indexed below, so the section
  // is left out.
  if (d->count == 0 || d->pageStateSize != (int32_t)sizeof(TextBoxState) || !d->pageState) return y;
  const UiColors *col = uiColors();
  float sx = controlMetrics(ctx)->spacing[0], C = width;
  char title[200];
  uiFormatText(title, sizeof title, uiText(UI_DOCS_OF_VERSION), d->version);
  editors_title(ctx, title, x, y);
  editors_fit(ctx, UI_FACE_SMALL, uiText(UI_DOCS_HINT), x, y + 28, 22, width, &col->textDim);
  y += 62;
  float nameW = 0.26f * C, showW = editors_width(ctx, UI_FACE_BODY, uiText(UI_DOC_SHOW)) + 44;
  float labelW = C - nameW - showW - 112;
  if (labelW < 120) labelW = 120;
  contextPushId(ctx, kIdDocuments);
  int swapA = -1, swapB = -1;
  for (int i = 0; i < d->count; i++) {
    DocumentRow *row = &d->rows[i];
    TextBoxState *box = (TextBoxState *)(d->pageState + (size_t)i * sizeof(TextBoxState));
    contextPushId(ctx, (uint32_t)i + 1);
    float rx = x, ry = y + 3, h = 38;
    // Presence means something only for an installed game; otherwise every document would be
    // marked as missing.
    int missing = installed && !row->present;
    editors_name(ctx, row->name, rx, ry, h, nameW, missing);
    rx += nameW;
    editors_box(ctx, box, row->label, sizeof row->label, rx, ry + (h - contextControlHeight(ctx)) / 2, labelW - 8,
                uiText(UI_DOC_NAME));
    rx += labelW;
    if (row->required) {
      // Set on each frame, so a required document cannot stay hidden by an earlier choice; it gets
      // a text in place of the checkbox.
      row->visible = 1;
      uiTextDraw(ctx, UI_FACE_SMALL, uiText(UI_REQUIRED), rx, ry, h, &col->accent);
    } else {
      contextSetCursorX(ctx, rx);
      contextSetCursorY(ctx, ry + (h - contextControlHeight(ctx)) / 2);
      checkbox(ctx, uiText(UI_DOC_SHOW), &row->visible);
    }
    rx += showW;
    editors_move(ctx, rx, ry, i, d->count, &swapA, &swapB);
    contextPopId(ctx);
    y += 44;
  }
  if (swapA >= 0) std::swap(d->rows[swapA], d->rows[swapB]);
  int dirty = documentsEdited(d);
  int idle = !l->requests.fileRequest && !l->requests.fileDone;
  y += sx;
  int clicked = editors_save_row(ctx, x, y, idle && dirty, idle && dirty);
  if (clicked == 1) documentsEditorSave(l, ed, g->id);
  if (clicked == 2) {
    // Cancel works as in the start editor: rows and count come back from the snapshot, and the box
    // state is zeroed for as many rows as are now in use.
    memcpy(d->rows, d->snapshot, sizeof(DocumentRow) * (size_t)d->snapshotCount);
    d->count = d->snapshotCount;
    memset(d->pageState, 0, (size_t)d->count * sizeof(TextBoxState));
  }
  if (dirty) editors_fit(ctx, UI_FACE_SMALL, uiText(UI_UNSAVED), x + 296, y, 38, width - 296, &col->textDim);
  y = editors_ripple(ctx, files, d->version, uiText(UI_DOCS_COPY_TO_VERSIONS), &ed->documents.ripple, x,
                     y + 38 + sx, sx);
  contextPopId(ctx);
  return y + sx;
}
