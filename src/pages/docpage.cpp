// Pages: game page documents (detail texts, outside opening).
#include "pages/docpage.h"

#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "controls/control.h"
#include "controls/scrollbar.h"
#include "core/log.h"
#include "core/platform_win32.h"
#include "core/string_util.h"
#include "launcher/documents.h"
#include "pages/facts.h"
#include "launcher/files_list.h"
#include "gpu/shapes.h"
#include "launcher/library.h"
#include "pages/nav.h"
#include "pages/ui.h"
#include "ui/layout.h"
#include "launcher/ui_texts.h"

namespace {

// Turns the documents of a game's file list into rows, an open document page and hand-offs to
// other programs. A click in documentsListDraw goes through documentOpenNamed, which loads the
// entry into the DocPage's view; documentPage then draws that view in later frames until Escape,
// the back button, or a change of the game or its version closes it. Text is wrapped by
// documentLayout into line tables held by the view, while their capacity is kept separately in
// DocPage::lines, so the two must be reset together. Files are handed outside only through
// documentOpenOutside, which opens a program's folder instead of the program.
const char *kSource = "src/ui";

// The first bytes of a file; the count read (0 when it cannot be opened).
size_t readHead(const char *path, unsigned char *out, size_t size) {
  wchar_t wide[1400];
  // The -1 length converts the terminator too, so the path must fit 1400 wide characters with it.
  // Malformed UTF-8 or a longer path fails here and counts as a file that cannot be read.
  if (!MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, 1400)) return 0;
  FILE *f = _wfopen(wide, L"rb");
  if (!f) return 0;
  size_t n = fread(out, 1, size, f);
  fclose(f);
  return n;
}

// Joins pieces with ", ". Null and empty pieces are skipped before the separator is written, so a
// missing language or name leaves no stray comma.
void append(char *out, size_t size, const char *piece) {
  if (!piece || !piece[0]) return;
  size_t used = strlen(out);
  if (used && used + 2 < size) {
    strCopy(out + used, ", ", size - used);
    used += 2;
  }
  if (used < size) strCopy(out + used, piece, size - used);  // cut at a character boundary
}

}  // namespace

// Either sign is enough: the last extension, compared without case ("readme.txt.EXE" gives
// ".EXE"), or the leading bytes of a Windows or ELF executable. A renamed executable is thus still
// recognised by its content. The name should be the last path component, because a dot in a folder
// name would otherwise be taken for the extension.
int documentIsProgram(const char *name, const unsigned char *head, size_t headLength) {
  static const char *const programs[] = {".exe", ".bat", ".cmd", ".com", ".pif", ".scr",
                                         ".lnk", ".js",  ".vbs", ".hta", ".msi"};
  const char *dot = name ? strrchr(name, '.') : nullptr;
  if (dot)
    for (const char *p : programs)
      if (_stricmp(dot, p) == 0) return 1;
  if (head && headLength >= 2 && head[0] == 'M' && head[1] == 'Z') return 1;
  // The literal is split because E is a hexadecimal digit and would otherwise be read as part of
  // the \x escape.
  if (head && headLength >= 4 && memcmp(head, "\x7F" "ELF", 4) == 0) return 1;
  return 0;
}

// Returns 1 when the file was opened, 2 when it is a program and its folder was opened instead,
// and 0 when nothing was opened.
int documentOpenOutside(const char *fullPath) {
  if (!fullPath || !fullPath[0]) return 0;
  unsigned char head[4];
  // A file that cannot be read gives n = 0, and then the name alone decides whether it is a
  // program.
  size_t n = readHead(fullPath, head, sizeof head);
  const char *slash = strrchr(fullPath, '/');
  const char *back = strrchr(fullPath, '\\');
  // Paths may mix both separators, so the later of the two ends the folder part.
  if (back && (!slash || back > slash)) slash = back;
  if (documentIsProgram(slash ? slash + 1 : fullPath, head, n)) {
    KVT_LOG(LOG_WARN, kSource, "documents: %s is a program and is not opened", fullPath);
    char folder[1400];
    // For "D:\game\setup.exe" the separator is at index 7, so the folder is "D:\game". A bare file
    // name has no folder to show and returns 0.
    size_t length = slash ? (size_t)(slash - fullPath) : 0;
    if (length == 0 || length >= sizeof folder) return 0;
    memcpy(folder, fullPath, length);
    folder[length] = 0;
    if (navOpenPath(folder)) return 2;
    KVT_LOG(LOG_WARN, kSource, "documents: cannot open %s", folder);
    return 0;
  }
  if (navOpenPath(fullPath)) return 1;
  KVT_LOG(LOG_WARN, kSource, "documents: cannot open %s", fullPath);
  return 0;
}

// Whole kilobytes, rounded up, so that a file under 1 KB is never "0 kt".
static double docpage_kilobytes(uint64_t size) { return (double)(size / 1024 + (size % 1024 != 0)); }

void documentDetailText(const char *name, const char *label, const char *language, uint64_t size, int sizeKnown,
                        int inList, char out[320]) {
  out[0] = 0;
  // A list row already shows the label, or the name when there is no label, as its title. The name
  // is therefore repeated here only when a label differing from it took its place; outside a list
  // it is always given.
  if (!inList || (label && label[0] && _stricmp(label, name ? name : "") != 0)) append(out, 320, name);
  append(out, 320, languageName(language));
  // In a list sizeKnown decides, so a known size of zero is still shown; elsewhere a zero size
  // means there is nothing to show.
  if (inList ? sizeKnown : size != 0) {
    char sizeText[48];
    snprintf(sizeText, sizeof sizeText, "%.0f %s", docpage_kilobytes(size), uiText(UI_KILOBYTES));
    append(out, 320, sizeText);
  }
}

// ---- Documents list and document view

const char *documentsVersion(const Launcher *l, int gameId) {
  // The installed version is used only when the file list has an entry for it; otherwise the
  // list's default applies. A list that is not ready, or belongs to another game, gives an empty
  // string. The result is not a copy: it may point into the library entry.
  const GameFiles *files = &l->pageFiles;
  if (files->gameId != gameId || files->state != FILES_READY) return "";
  const LibraryEntry *e = libraryFind((Library *)&l->library, gameId);
  if (e && e->version[0])
    for (int32_t i = 0; i < files->count; i++)
      if (files->entries[i].version && strcmp(files->entries[i].version, e->version) == 0) return e->version;
  return filesDefaultVersion(files);
}

const FileEntry *documentsEntryFind(const GameFiles *files, const char *version, const char *name) {
  if (!files || !name || !name[0]) return nullptr;
  for (int32_t i = 0; i < files->count; i++) {
    const FileEntry *e = &files->entries[i];
    // Names match without case, versions exactly. A null version equals an empty one, so entries
    // without a version can still be found.
    if (e->kind != FILE_KIND_DOCUMENT || !e->name || _stricmp(e->name, name) != 0) continue;
    if (strcmp(e->version ? e->version : "", version ? version : "") == 0) return e;
  }
  return nullptr;
}

// Returns 1 once the entry was found and passed to documentLoad, even if the view ends up in a
// state without text; documentPage then shows a message for that state. 0 means that the index,
// the game's folder or the entry was missing, and the page is left as it was.
int documentOpenNamed(Launcher *l, DocPage *p, int index, const char *name) {
  if (!p || index < 0 || index >= l->catalog.live.count) return 0;
  int gameId = l->catalog.live.records[index].id;
  const LibraryEntry *game = libraryFind(&l->library, gameId);
  if (!game || !game->folder[0]) return 0;
  const char *version = documentsVersion(l, gameId);
  const FileEntry *e = documentsEntryFind(&l->pageFiles, version, name);
  if (!e) return 0;
  DocumentEntry d = {e->name, e->label ? e->label : "", version, e->encoding ? e->encoding : "",
                     e->language ? e->language : "", e->mandatory, e->size};
  documentLoad(&p->view, gameId, game->folder, &d);
  KVT_LOG(LOG_INFO, kSource, "documents: game %d: %s opened (state %d)", gameId, e->name, p->view.state);
  // A zero capacity makes the next layout start its line tables afresh.
  p->lines = 0;
  snprintf(p->shown, sizeof p->shown, "%s", e->name);
  return 1;
}

void documentPageClose(DocPage *p) {
  if (!p) return;
  documentClose(&p->view);
  p->lines = 0;
  p->shown[0] = 0;
}

namespace {

// Appends one display line; 0 when the tables cannot grow.
int layoutPush(DocumentView *v, int32_t *capacity, int32_t start, int32_t length) {
  // The tables start at 128 lines and double when full: 128, 256, 512. Null tables force an
  // allocation whatever the capacity says.
  if (v->lineCount >= *capacity || !v->lineStarts || !v->lineLengths) {
    int32_t grown = *capacity > 0 && v->lineStarts ? *capacity * 2 : 128;
    if (grown < *capacity) return 0;
    int32_t *starts = (int32_t *)realloc(v->lineStarts, sizeof(int32_t) * (size_t)grown);
    if (!starts) return 0;
    // Each pointer is stored as soon as its realloc succeeds, since the old block is then gone.
    // The capacity rises only after both have grown, so a failure in between leaves it true for
    // both tables.
    v->lineStarts = starts;
    int32_t *lengths = (int32_t *)realloc(v->lineLengths, sizeof(int32_t) * (size_t)grown);
    if (!lengths) return 0;
    v->lineLengths = lengths;
    *capacity = grown;
  }
  v->lineStarts[v->lineCount] = start;
  v->lineLengths[v->lineCount] = length;
  v->lineCount++;
  return 1;
}

// "Tiedosto on liian suuri katsottavaksi (%.0f %s)." with the size in kt.
void documentTooBigText(uint64_t size, char *out, size_t outSize) {
  const char *row = uiText(UI_DOC_TOO_LARGE), *at = strstr(row, "%.0f");
  // A text without "%.0f" has no place for the number, so only the unit is filled in.
  if (!at) {
    uiFormatText(out, outSize, row, uiText(UI_KILOBYTES));
    return;
  }
  char number[48];
  snprintf(number, sizeof number, "%.0f", docpage_kilobytes(size));
  char rest[256];
  // Formatting resumes after the four characters of "%.0f", so the unit is the first argument for
  // the remaining text.
  uiFormatText(rest, sizeof rest, at + 4, uiText(UI_KILOBYTES));
  snprintf(out, outSize, "%.*s%s%s", (int)(at - row), row, number, rest);
}

// Widths of single ASCII characters, measured on first use; a negative entry is not measured yet.
// It holds for one font, and the user of it must fill the array with negative values first.
struct MonoWidths {
  Font *font;
  float ascii[128];
};

float monoAdvance(void *user, const char *ch, int bytes) {
  MonoWidths *m = (MonoWidths *)user;
  unsigned char c = (unsigned char)ch[0];
  if (bytes == 1 && c < 128) {
    if (m->ascii[c] < 0) {
      char one[2] = {(char)c, 0};
      m->ascii[c] = fontTextWidth(m->font, one);
    }
    return m->ascii[c];
  }
  // Longer sequences and stray bytes from 128 up are measured each time. The zeroed buffer
  // supplies the terminator, so bytes must be at most 7.
  char buf[8] = {};
  memcpy(buf, ch, (size_t)bytes);
  return fontTextWidth(m->font, buf);
}

}  // namespace

// Breaks at newlines and at the character that would pass the width, not at word boundaries. Lines
// are byte offsets and lengths into the text, without the newline. With width 30 and 10 per
// character, "abcd\n" gives (0,3), (3,1) and the empty line (5,0). When the tables cannot grow,
// the lines stored so far remain.
int documentLayout(DocumentView *v, float width, float (*advance)(void *, const char *, int), void *user,
                   int32_t *capacity) {
  v->lineCount = 0;
  v->layoutWidth = width;
  const char *text = v->text ? v->text : "";
  int32_t n = v->text ? (int32_t)v->textLength : 0;
  int32_t lineStart = 0, i = 0;
  float sum = 0;
  while (i < n) {
    if (text[i] == '\n') {
      if (!layoutPush(v, capacity, lineStart, i - lineStart)) return v->lineCount;
      lineStart = ++i;
      sum = 0;
      continue;
    }
    int bytes = utf8SeqLen((unsigned char)text[i]);
    // A malformed or truncated sequence advances by one byte, so the loop always moves on and
    // never reads past the end.
    if (bytes < 1 || i + bytes > n) bytes = 1;
    float w = advance(user, text + i, bytes);
    // The second condition lets a character wider than the whole line stand on it alone; without
    // it an empty line would be put before that character.
    if (sum + w > width && i > lineStart) {
      if (!layoutPush(v, capacity, lineStart, i - lineStart)) return v->lineCount;
      lineStart = i;
      sum = 0;
    }
    sum += w;
    i += bytes;
  }
  // Empty text still gets one line, so a count of zero can mean "not laid out yet" to
  // documentPage.
  if (lineStart < n || v->lineCount == 0 || (n > 0 && text[n - 1] == '\n')) layoutPush(v, capacity, lineStart, n - lineStart);
  return v->lineCount;
}

// Returns the height taken, or 0 when there is nothing to list: 32 for the heading and 40 per
// visible row, so three rows take 152.
float documentsListDraw(Context *ctx, Launcher *l, DocPage *page, int index, float x, float y, float width) {
  if (index < 0 || index >= l->catalog.live.count) return 0;
  int gameId = l->catalog.live.records[index].id;
  LibraryEntry *game = libraryFind(&l->library, gameId);
  if (!libraryInstalled(game) || !filesReadyFor(&l->pageFiles, gameId)) return 0;
  const char *version = documentsVersion(l, gameId);
  DocumentRows *d = &l->docRows;
  documentsBuild(d, &l->pageFiles, gameId, game, 1, version, l->library.count);
  int visible = 0;
  for (int32_t i = 0; i < d->count; i++) visible += d->rows[i].visible ? 1 : 0;
  if (!visible) return 0;
  const UiColors *c = uiColors();
  Renderer *r = controlRendererFor(ctx, x, y, width, 32.0f + 40.0f * (float)visible);
  Font *section = uiFace(ctx, UI_FACE_SECTION), *bold = uiFace(ctx, UI_FACE_BOLD), *small = uiFace(ctx, UI_FACE_SMALL);
  char text[1300];
  utf8Upper(uiText(UI_DOCUMENTS), text, sizeof text);
  if (r) fontDrawTracked(r, section, text, x, y, 1.0f, 2.0f, &c->accent);
  float C = width, rowY = y + 32;
  for (int32_t i = 0; i < d->count; i++) {
    const DocumentRow *row = &d->rows[i];
    if (!row->visible) continue;
    if (r) {
      fontFitEllipsis(bold, row->label[0] ? row->label : row->name, 1.0f, 0.3f * C, text, sizeof text);
      fontDrawText(r, bold, text, x, fontCenterY(bold, rowY, 32), &c->text);
      char detail[320];
      documentDetailText(row->name, row->label, row->language, row->size, row->sizeKnown, 1, detail);
      // With a width of 800 the label gets 240, the detail starts at 252 with 410 of room, or 300
      // beside the "required" mark, and the button starts at 690.
      float room = C - 0.3f * C - 150 - (row->required ? 110 : 0);
      fontFitEllipsis(small, detail, 1.0f, room < 40 ? 40 : room, text, sizeof text);
      fontDrawText(r, small, text, x + 0.3f * C + 12, fontCenterY(small, rowY, 32), &c->textDim);
      if (row->required) {
        const char *must = uiText(UI_REQUIRED);
        fontDrawText(r, small, must, x + C - 110 - 20 - fontTextWidth(small, must), fontCenterY(small, rowY, 32),
                     &c->accent);
      }
    }
    // The id comes from the row's index with hidden rows counted, and keeps the equal buttons
    // apart. The button is handled even when no renderer was given for drawing.
    contextPushId(ctx, (uint32_t)(i + 1));
    Rect open = {x + C - 110, rowY, 110, 32};
    int clicked = uiSkinButton(ctx, "vq_button", uiText(UI_OPEN), &open, &c->text, 1, 0);
    contextPopId(ctx);
    if (clicked) documentOpenNamed(l, page, index, row->name);
    rowY += 40;
  }
  return rowY - y;
}

void documentPage(Context *ctx, Launcher *l, DocPage *p, const Rect *area) {
  if (!p || !p->view.active) return;
  DocumentView *v = &p->view;
  const LibraryEntry *game = libraryFind(&l->library, v->gameId);
  // The page belongs to one version of one game, so it closes when the game leaves the library or
  // the version chosen for its documents changes.
  if (!game || strcmp(documentsVersion(l, v->gameId), v->version) != 0 ||
      contextKeyPressed(ctx, KEY_ESCAPE)) {
    documentPageClose(p);
    contextRequestRedraw(ctx);
    return;
  }
  const UiColors *c = uiColors();
  float scale = contextScale(ctx) > 0 ? contextScale(ctx) : 1;
  float px = 1 / scale, W = area->w;
  contextSetCursorX(ctx, area->x);
  contextSetCursorY(ctx, area->y);
  ScrollAreaFrame f;
  beginScrollAreaEx(&f, ctx, "document", &p->scroll, area->w, area->h, 0, 0, 1);
  float x = f.x, top = contextCursorY(ctx);
  Rect back = {x + 4 * px, top + 3 * px, 200, 38};
  if (uiSkinButton(ctx, "vq_button", uiText(UI_BACK_TO_GAME), &back, &c->text, 1, 0)) {
    // The scroll area must be ended before this early return, as it was already begun.
    endScrollArea(ctx, &p->scroll, &f);
    documentPageClose(p);
    contextRequestRedraw(ctx);
    return;
  }
  Font *big = uiFace(ctx, UI_FACE_BOLD_BIG), *small = uiFace(ctx, UI_FACE_SMALL), *body = uiFace(ctx, UI_FACE_BODY);
  Font *mono = uiFace(ctx, UI_FACE_MONO);
  const char *title = v->label[0] ? v->label : v->name;
  float y = back.y + 54, tw = 0, th = 0, wrapW = W - 8 * px;
  fontWrapSize(big, title, wrapW, &tw, &th);
  Renderer *r = controlRendererFor(ctx, x, y, W, th);
  if (r) fontDrawWrapped(r, big, title, x, y, wrapW, th, 0, 0, &c->text);
  y += th + 8;
  char detail[320], fit[400];
  documentDetailText(v->name, v->label, v->language, v->size, 1, 0, detail);
  float room = W - 8 * px - (v->required ? 130 : 0);
  fontFitEllipsis(small, detail, 1.0f, room < 80 ? 80 : room, fit, sizeof fit);
  float lh = fontLineHeight(small);
  r = controlRendererFor(ctx, x, y, W, lh);
  if (r) {
    fontDrawText(r, small, fit, x, y, &c->textDim);
    if (v->required) {
      const char *must = uiText(UI_REQUIRED);
      fontDrawText(r, small, must, x + W - 8 * px - fontTextWidth(small, must), y, &c->accent);
    }
  }
  y += lh + 36;
  if (v->state == DOCUMENT_TEXT) {
    float width = f.viewWidth - 8 * px;
    // Wrapping the whole text is done only when the width changed or no lines exist, not in each
    // frame.
    if (v->layoutWidth != width || v->lineCount == 0 || !v->lineStarts) {
      MonoWidths widths = {mono, {}};
      for (float &a : widths.ascii) a = -1;
      // A capacity left over from lost tables would make layoutPush refuse its fresh start of 128
      // lines as a shrink.
      if (!v->lineStarts) p->lines = 0;
      documentLayout(v, width, monoAdvance, &widths, &p->lines);
    }
    float pitch = fontLinePitch(mono);
    // The test also catches NaN; the pitch is a divisor below.
    if (!(pitch > 0)) pitch = 16;
    float viewTop = f.y, viewBottom = f.y + f.viewHeight;
    // Rounding down keeps a partly visible line: with y 100, viewTop 350 and pitch 16, 15.6
    // becomes 15, whose top is at 340.
    int32_t first = y < viewTop ? (int32_t)((viewTop - y) / pitch) : 0;
    for (int32_t i = first; i < v->lineCount; i++) {
      float ly = y + (float)i * pitch;
      if (ly > viewBottom) break;
      char line[1024];
      int32_t n = v->lineLengths[i] < 1023 ? v->lineLengths[i] : 1023;
      memcpy(line, v->text + v->lineStarts[i], (size_t)n);
      line[n] = 0;
      // The cut at 1023 bytes can fall inside a UTF-8 sequence.
      uiCutUtf8(line, (size_t)n);
      Renderer *lr = controlRendererFor(ctx, x, ly, W, pitch);
      if (lr) fontDrawText(lr, mono, line, x, ly, &c->text);
    }
    // Undrawn lines count too, so the scrollable height covers the whole text.
    y += (float)v->lineCount * pitch;
  } else {
    char message[320];
    if (v->state == DOCUMENT_OUTSIDE) uiFormatText(message, sizeof message, uiText(UI_DOC_OUTSIDE), v->kindName);
    else if (v->state == DOCUMENT_TOO_BIG) documentTooBigText(v->size, message, sizeof message);
    else snprintf(message, sizeof message, "%s", uiText(UI_DOC_UNREADABLE));
    r = controlRendererFor(ctx, x, y, W, 26);
    if (r) fontDrawText(r, body, message, x, fontCenterY(body, y, 26), &c->text);
    y += 42;
  }
  y += 30;
  Rect outside = {x, y, 200, 38};
  // Opening the folder of a program counts as success here; only a result of 0 is logged.
  if (uiSkinButton(ctx, "vq_button", uiText(UI_OPEN_OUTSIDE), &outside, &c->text, 1, 0) &&
      !documentOpenOutside(v->fullPath))
    KVT_LOG(LOG_WARN, kSource, "documents: cannot open %s", v->fullPath);
  y += 40;
  // The drawing above used its own y, so the cursor returns to the top and advances once by the
  // full height, which gives the scroll area its content size.
  contextSetCursorY(ctx, top);
  contextAdvance(ctx, W, y - top, 0);
  endScrollArea(ctx, &p->scroll, &f);
}
