// Pages: the game page's action row and notice line.
#include "pages/game_actions.h"

#include <inttypes.h>
#include <ctype.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include "pages/cards.h"
#include "controls/button.h"
#include "controls/contextmenu.h"
#include "controls/control.h"
#include "core/log.h"
#include "core/string_util.h"
#include "pages/downloads.h"
#include "pages/editors.h"
#include "pages/firewall_notice.h"
#include "launcher/endpoints.h"
#include "launcher/files.h"
#include "launcher/files_list.h"
#include "pages/nav.h"
#include "runner/game_start.h"
#include "gpu/shapes.h"
#include "install/install_plan.h"
#include "launcher/library.h"
#include "runner/play.h"
#include "runner/start_plan.h"
#include "pages/remove.h"
#include "pages/play_ask.h"
#include "ui/layout.h"
#include "ui/theme.h"

namespace {
const float kRowH = 50;

struct RowCtx {
  Context *ctx;
  Launcher *l;
  GameActions *a;
  int32_t position;
  const GameRecord *game;
  LibraryEntry *entry;
  int installed;
  const GameFiles *files;
  int filesReady;
  const InstallJob *job;
  float x, y, width, cursor, gap;
};

int hasSource(const GameFiles *f) {
  for (int i = 0; i < f->count; i++)
    if (filesInstallSource(&f->entries[i])) return 1;
  return 0;
}

// Room for a button of width w at the row cursor.
int fits(const RowCtx *r, float w) { return r->cursor + w <= r->x + r->width + 0.5f; }

const char *versionLabel(const GameFiles *f, const char *version) {
  const FileEntry *s = filesVersionSource(f, version);
  return s && s->label && s->label[0] ? s->label : version;
}

void actionsOpenFolder(Launcher *l, const GameRecord *game, const LibraryEntry *entry) {
  struct stat st;
  if (!entry || !entry->folder[0] || stat(entry->folder, &st) != 0 || !navOpenPath(entry->folder))
    statusSet(l, UI_OPEN_FOLDER_FAILED, game->title);
}

// 1 when a '\n'-separated list holds the name as a whole line (any case).
int lineListHas(const char *lines, const char *name) {
  size_t n = strlen(name);
  for (const char *s = lines; s && *s;) {
    const char *nl = strchr(s, '\n');
    size_t len = nl ? (size_t)(nl - s) : strlen(s);
    if (len == n && !_strnicmp(s, name, n)) return 1;
    s = nl ? nl + 1 : nullptr;
  }
  return 0;
}

// The play menu's entries of an installed game's version, without first-run configurators that
// already ran.
int playEntries(const RowCtx *r, const FileEntry **out) {
  if (!r->installed || !r->filesReady) return 0;
  const char *version = gameVersionName(r->l, r->game, r->entry);
  int n = startEntriesForPlace(r->files, version, FILE_MENU_PLAY, out, GAME_MENU_ENTRIES);
  int kept = 0;
  for (int i = 0; i < n; i++) {
    const FileEntry *e = out[i];
    if (e->kind == FILE_KIND_CONFIGURATOR && e->firstRun && lineListHas(r->entry->firstRun, e->name ? e->name : ""))
      continue;
    out[kept++] = e;
  }
  return kept;
}

// The start menu of an installed game: one row per play-menu entry.
void startMenu(RowCtx *r, const FileEntry *const *entries, int count) {
  Context *ctx = r->ctx;
  if (!contextMenuBegin(ctx, &r->a->playMenuOwner)) return;
  for (int i = 0; i < count; i++) {
    const FileEntry *e = entries[i];
    contextMenuItem(ctx, 200 + i, e->label && e->label[0] ? e->label : e->name, nullptr, MENU_ENABLED);
  }
  int chosen = -1;
  if (contextMenuEnd(ctx, &r->a->playMenuOwner, &chosen) && chosen >= 200 && chosen - 200 < count) {
    const FileEntry *e = entries[chosen - 200];
    playAskEntry(r->l, r->position, e->name, e->arguments, e->kind == FILE_KIND_CONFIGURATOR && e->firstRun);
  }
}

// The version menu of a game that is not installed: one radio row per listed version.
void versionMenu(RowCtx *r, const char *chosen) {
  Context *ctx = r->ctx;
  if (!contextMenuBegin(ctx, &r->a->versionMenuOwner)) return;
  for (int i = 0; i < r->files->versionCount && i < GAME_MENU_ENTRIES; i++) {
    const char *v = r->files->versions[i];
    const FileEntry *s = filesVersionSource(r->files, v);
    char size[32] = "";
    if (s && s->sizeKnown) gameActionsSizeText(s->size, size, sizeof size);
    int flags = MENU_ENABLED | MENU_CHECKBOX | (!strcmp(v, chosen) ? MENU_CHECKED : 0);
    contextMenuItem(ctx, 100 + i, versionLabel(r->files, v), size[0] ? size : nullptr, flags);
  }
  int chosenId = -1;
  if (contextMenuEnd(ctx, &r->a->versionMenuOwner, &chosenId) && chosenId >= 100 &&
      chosenId - 100 < r->files->versionCount)
    gameVersionChoose(r->game->id, r->files->versions[chosenId - 100]);
}

// The main button: a split button for several listed versions, else the card's button.
void mainButton(RowCtx *r) {
  Context *ctx = r->ctx;
  const GameFiles *f = r->files;
  int jobActive = r->job && r->job->state <= INSTALL_ACTIONS;
  const FileEntry *entries[GAME_MENU_ENTRIES];
  int count = playEntries(r, entries);
  int split = r->installed ? count > 0 : r->filesReady && hasSource(f) && f->versionCount > 1 && !jobActive;
  if (!split) {
    Rect b = {r->cursor, r->y, 210, kRowH};
    gameCardButton(ctx, r->l, r->position, &b);
    r->cursor += 210 + r->gap;
    return;
  }
  const char *chosen = gameVersionName(r->l, r->game, r->entry);
  char label[256];
  if (r->installed)
    snprintf(label, sizeof label, "%s", uiText(UI_PLAY));
  else
    snprintf(label, sizeof label, "%s %s", uiText(r->job && r->job->state == INSTALL_FAILED ? UI_RETRY : UI_DOWNLOAD),
             versionLabel(f, chosen));
  contextSetCursorX(ctx, r->cursor);
  contextSetCursorY(ctx, r->y);
  contextPushId(ctx, (uint32_t)r->game->id);
  Segment seg[2] = {{"", 0, 210}, {"", 0xE136, 50}};
  char upper[256];
  utf8Upper(label, upper, sizeof upper);
  contextSetHitLabel(ctx, upper);  // the first segment shows the label drawn over it
  int hit = segmented(ctx, seg, 2, kRowH);
  contextPopId(ctx);
  Renderer *rd = controlRendererFor(ctx, r->cursor, r->y, 210, kRowH);
  if (rd) {
    Font *face = uiFace(ctx, UI_FACE_INITIAL);
    char fit[256];
    fontFitEllipsis(face, upper, 1.0f, 210 - 16, fit, sizeof fit);
    float w = fontTextWidthTracked(face, fit, 1.0f, 1.6f);
    fontDrawTracked(rd, face, fit, r->cursor + (210 - w) / 2, fontCenterY(face, r->y, kRowH), 1.0f, 1.6f,
                    &uiColors()->text);
  }
  void *owner = r->installed ? (void *)&r->a->playMenuOwner : (void *)&r->a->versionMenuOwner;
  if (hit == 1 && r->installed) playAskStart(r->l, r->position, 0, nullptr, 1);
  else if (hit == 1) downloadsQueueGame(r->l, r->game, 1);
  if (hit == 2) contextMenuOpenAt(ctx, owner, r->cursor, r->y + 54);
  if (r->installed) startMenu(r, entries, count);
  else versionMenu(r, chosen);
  r->cursor += 260 + r->gap;
}

void libraryButton(RowCtx *r) {
  if (r->installed) return;
  Context *ctx = r->ctx;
  Font *face = uiFace(ctx, UI_FACE_INITIAL);
  char a[96], b[96];
  utf8Upper(uiText(UI_LIBRARY_ADD), a, sizeof a);
  utf8Upper(uiText(UI_LIBRARY_REMOVE), b, sizeof b);
  float wa = fontTextWidthTracked(face, a, 1.0f, 1.6f), wb = fontTextWidthTracked(face, b, 1.0f, 1.6f);
  float w = (wa > wb ? wa : wb) + 40;
  if (!fits(r, w)) return;
  Rect rect = {r->cursor, r->y, w, kRowH};
  const UiColors *c = uiColors();
  int changed = 0;
  if (!r->entry) {
    if (uiSkinButton(ctx, "vq_play", uiText(UI_LIBRARY_ADD), &rect, &c->surface, 1, 1))
      changed = gameActionsLibraryAdd(r->l, r->game);
  } else if (uiSkinButton(ctx, "vq_button", uiText(UI_LIBRARY_REMOVE), &rect, &c->text, 1, 1)) {
    changed = gameActionsLibraryRemove(r->l, r->game);
  }
  if (changed) {  // the entries moved or grew: the old pointer is another game's or freed
    r->entry = libraryFind(&r->l->library, r->game->id);
    r->installed = libraryInstalled(r->entry);
  }
  r->cursor += w + r->gap;
}

void onlineButton(RowCtx *r) {
  GameActions *a = r->a;
  if (a->onlineHeldGameId && a->onlineHeldGameId != r->game->id) a->onlineHeldGameId = 0;  // another game shown
  if (!r->installed || !r->game->multiplayer) return;
  // A press held by the firewall notice starts hosting once the rule is added.
  int start = a->onlineHeldGameId && r->l->firewall.open;
  if (start) a->onlineHeldGameId = 0;
  if (fits(r, 180)) {
    Rect rect = {r->cursor, r->y, 180, kRowH};
    if (uiSkinButton(r->ctx, "vq_button", uiText(UI_ONLINE), &rect, &uiColors()->text, 1, 1)) {
      if (firewallGate(&r->l->firewall, FIREWALL_SITE_ONLINE)) start = 1;
      else a->onlineHeldGameId = r->game->id;
    }
    r->cursor += 180 + r->gap;
  }
  if (start) playAskStart(r->l, r->position, 1, nullptr, 1);
}

// Eight spokes, a disc and a hub centred in the button.
void gearIcon(Renderer *rd, float cx, float cy, int hovered) {
  const UiColors *c = uiColors();
  const Color *disc = hovered ? &c->text : &c->textDim;
  for (int i = 0; i < 8; i++) {
    float t = (float)i * 0.78539816f;
    float dx = cosf(t), dy = sinf(t);
    drawLine(rd, cx + 6 * dx, cy + 6 * dy, cx + 10 * dx, cy + 10 * dy, 3, disc);
  }
  drawCircle(rd, cx, cy, 7.5f, disc);
  const Color hub = {0.05f, 0.06f, 0.05f, 1};
  drawCircle(rd, cx, cy, 3.5f, &hub);
}

// Rebuilds the gear's start entries of an installed game: the version's gear entries of a ready
// list, else the folder's setup and configuration programs.
void gearEntries(RowCtx *r) {
  GameActions *a = r->a;
  a->gearCount = 0;
  if (!r->installed) return;
  const char *version = gameVersionName(r->l, r->game, r->entry);
  if (r->filesReady && version && version[0] && startPlanGameEntry(r->files, r->game->id, version)) {
    const FileEntry *entries[GAME_GEAR_ENTRIES];
    int n = startEntriesForPlace(r->files, version, FILE_MENU_GEAR, entries, GAME_GEAR_ENTRIES);
    for (int i = 0; i < n; i++) {
      const FileEntry *e = entries[i];
      gameActionsGearAdd(a, e->name, e->arguments, e->label && e->label[0] ? e->label : e->name);
    }
    return;
  }
  StartCandidate *c = (StartCandidate *)calloc(START_CANDIDATES_MAX, sizeof *c);
  if (!c) return;
  int n = startFileCandidates(r->entry->folder, c, START_CANDIDATES_MAX);
  for (int i = 0; i < n && a->gearCount < GAME_GEAR_ENTRIES; i++)
    if (gameActionsSetupName(c[i].path)) gameActionsGearAdd(a, c[i].path, nullptr, c[i].path);
  free(c);
}

void gearButton(RowCtx *r) {
  if (!fits(r, 50)) return;
  Context *ctx = r->ctx;
  Rect rect = {r->cursor, r->y, 50, kRowH};
  ControlState st = {};
  contextPushId(ctx, (uint32_t)r->game->id);
  int clicked = controlClick(ctx, contextMakeId(ctx, "gear"), &rect, 1, 0, &st);
  contextPopId(ctx);
  controlSkin(ctx, "vq_button", rect.x, rect.y, rect.w, rect.h, st.state, 0);
  Renderer *rd = controlRendererFor(ctx, rect.x, rect.y, rect.w, rect.h);
  if (rd) gearIcon(rd, rect.x + 25, rect.y + 25, st.hovered);
  GameActions *a = r->a;
  if (clicked) {
    gearEntries(r);
    contextMenuOpenAt(ctx, &a->gearMenuOwner, rect.x, r->y + 54);
  }
  if (contextMenuBegin(ctx, &a->gearMenuOwner)) {
    PlayState *play = r->l->play;
    int running = play && play->runningGameId == r->game->id && playAlive(play);
    if (r->installed) contextMenuItem(ctx, 1, uiText(UI_OPEN_FOLDER), nullptr, MENU_ENABLED);
    contextMenuItem(ctx, 3, uiText(UI_OPEN_ON_SITE), nullptr, MENU_ENABLED);
    if (r->installed) {
      for (int i = 0; i < a->gearCount; i++)
        contextMenuItem(ctx, 10 + i, a->gearLabels[i], nullptr, running ? 0 : MENU_ENABLED);
      contextMenuSeparator(ctx);
      int jobDone = !r->job || r->job->state >= INSTALL_DONE;
      int canRemove = r->entry && !r->entry->builtIn && !running && jobDone;
      contextMenuItem(ctx, 2, uiText(UI_UNINSTALL), nullptr, canRemove ? MENU_ENABLED : 0);
    }
    int id = -1;
    if (contextMenuEnd(ctx, &a->gearMenuOwner, &id)) {
      if (id == 1) actionsOpenFolder(r->l, r->game, r->entry);
      else if (id == 3) {
        char url[400];
        snprintf(url, sizeof url, "%s?p=%d", endpointsGet()->hubSite, r->game->id);
        navOpenAddress(url);
      } else if (id == 2) removeOpen(r->l, r->game->id);
      else if (id >= 10 && id - 10 < a->gearCount) playAskStart(r->l, r->position, 0, a->gearLines[id - 10], 0);
    }
  }
  r->cursor += 50 + r->gap;
}

// The report of a game that lists nothing to download.
void reportButton(RowCtx *r) {
  const GameFiles *f = r->files;
  if (r->installed || !r->filesReady || !hasSource(f) || f->versionCount != 0 || !fits(r, 50)) return;
  const GameReport *report = &r->a->report;
  int mine = report->gameId == r->game->id;
  int sent = mine && report->state == 2;
  int enabled = !mine || report->state == 0 || report->state == 3;
  Rect rect = {r->cursor, r->y, 50, kRowH};
  if (gamePageIconButton(r->ctx, "unavailReport", &rect, sent ? UI_ICON_CHECK : UI_ICON_FLAG,
                         uiText(sent ? UI_REPORT_SENT : UI_REPORT_PROBLEM), enabled))
    reportUnavailable(r->l, &r->a->report, r->game, r->entry);
  r->cursor += 50 + r->gap;
}

void playFigures(RowCtx *r) {
  float x = r->cursor + 4 * controlMetrics(r->ctx)->spacing[0] - r->gap;
  if (r->x + r->width - x < 340) return;
  char last[48], played[48];
  gameActionsLastPlayed(&r->l->home, r->game->id, last, sizeof last);
  int64_t seconds = 0;
  for (int i = 0; i < r->l->home.playCount; i++)
    if (r->l->home.plays[i].gameId == r->game->id) seconds = r->l->home.plays[i].seconds;
  gameActionsPlayTime(seconds, played, sizeof played);
  uiCaptionValue(r->ctx, uiText(UI_LAST_PLAYED), last, x, r->y + 2, 46);
  uiCaptionValue(r->ctx, uiText(UI_PLAY_TIME), played, x + 170, r->y + 2, 46);
}

// The notice line; its height.
float noticeLine(RowCtx *r, float y) {
  Context *ctx = r->ctx;
  const UiColors *c = uiColors();
  float sy = controlMetrics(ctx)->spacing[1];
  if (r->installed) {
    if (gameActionsRequired(r->a, r->game, r->entry->folder, launcherNow()) <= 0) return 0;
    controlSkin(ctx, "vq_glass", r->x, y, r->width, 64, 0, 0);
    char text[400], fit[400];
    uiFormatText(text, sizeof text, uiText(UI_NEEDED_FILE), r->a->missing);
    Font *f = uiFace(ctx, UI_FACE_BODY);
    fontFitEllipsis(f, text, 1.0f, r->width - 250, fit, sizeof fit);
    Renderer *rd = controlRendererFor(ctx, r->x, y, r->width, 64);
    if (rd) fontDrawText(rd, f, fit, r->x + 18, fontCenterY(f, y, 64), &c->text);
    Rect b = {r->x + r->width - 198, y + 14, 180, 36};
    if (uiSkinButton(ctx, "vq_button", uiText(UI_OPEN_FOLDER), &b, &c->text, 1, 0))
      actionsOpenFolder(r->l, r->game, r->entry);
    return 64 + 2 * sy;
  }
  const GameFiles *f = r->files;
  if (r->filesReady && hasSource(f) && f->versionCount == 0) {
    char text[400];
    const char *reason = nullptr;
    int unrequired = 0;
    for (int i = 0; i < f->count; i++) {
      const FileEntry *e = &f->entries[i];
      if (!filesInstallSource(e)) continue;
      if (!reason && e->blocked && e->reason && e->reason[0]) reason = e->reason;
      if (!e->requires_version || !e->requires_version[0]) unrequired = 1;
    }
    if (reason) snprintf(text, sizeof text, "%s: %s", uiText(UI_UNAVAILABLE), reason);
    else snprintf(text, sizeof text, "%s", uiText(unrequired ? UI_NO_START_FOR_VERSION : UI_UNAVAILABLE));
    uiTextDraw(ctx, UI_FACE_SMALL, text, r->x, y, 24, &c->textDim);
    return 24 + 2 * sy;
  }
  DownloadList *list = r->l->downloads;
  char value[48];
  if (list) {
    installSizeGet(list, r->game, f, gameVersionName(r->l, r->game, r->entry));
    gameActionsSizeValue(&list->sizeQuery, r->game->id, value, sizeof value);
  } else {
    snprintf(value, sizeof value, "%s", uiText(UI_UNKNOWN));
  }
  uiCaptionValue(ctx, uiText(UI_DOWNLOAD_SIZE), value, r->x, y, 34);
  return 34 + 2 * sy;
}
}  // namespace

float gameActionsDraw(Context *ctx, Launcher *l, GameActions *a, int32_t position, float x, float y, float width) {
  if (position < 0 || position >= l->catalog.live.count) return y;
  RowCtx r = {};
  r.ctx = ctx;
  r.l = l;
  r.a = a;
  r.position = position;
  r.game = &l->catalog.live.records[position];
  r.entry = libraryFind(&l->library, r.game->id);
  r.installed = libraryInstalled(r.entry);
  r.files = &l->pageFiles;
  r.filesReady = filesReadyFor(r.files, r.game->id);
  r.job = installJobLast(l->downloads, r.game->id);
  r.x = x;
  r.y = y;
  r.width = width;
  r.cursor = x;
  r.gap = 2 * controlMetrics(ctx)->spacing[0];
  mainButton(&r);
  libraryButton(&r);
  onlineButton(&r);
  gearButton(&r);
  reportButton(&r);
  playFigures(&r);
  float sy = controlMetrics(ctx)->spacing[1], noticeY = y + kRowH + 2 * sy;
  float band = r.installed && r.game->multiplayer ? firewallNoticeHeight(ctx, l, FIREWALL_SITE_ONLINE, width) : 0;
  if (band > 0) {  // "Online" was pressed without the firewall rule
    firewallNoticeDraw(ctx, l, FIREWALL_SITE_ONLINE, x, noticeY, width, band);
    noticeY += band + 2 * sy;
  }
  return noticeY + noticeLine(&r, noticeY);
}

// ---- Texts

void gameActionsPlayTime(int64_t s, char *out, size_t size) {
  if (s < 1) snprintf(out, size, "%s", uiText(UI_ZERO_HOURS));
  else if (s < 60) snprintf(out, size, "%s", uiText(UI_UNDER_A_MINUTE));
  else if (s <= 3540) snprintf(out, size, uiText(UI_MINUTES), (long long)((s + 59) / 60));
  else snprintf(out, size, uiText(UI_HOURS_MINUTES), (long long)((s + 59) / 3600), (long long)(((s + 59) / 60) % 60));
}

void gameActionsLastPlayed(const HomeState *home, int32_t gameId, char *out, size_t size) {
  snprintf(out, size, "%s", uiText(UI_NEVER));
  for (int i = 0; i < home->playCount; i++) {
    const PlayRecord *p = &home->plays[i];
    if (p->gameId != gameId) continue;
    time_t t = (time_t)p->lastStart;
    struct tm local;
    if (p->lastStart > 0 && localtime_s(&local, &t) == 0) strftime(out, size, "%d.%m.%Y", &local);
    return;
  }
}

void gameActionsSizeText(uint64_t b, char *out, size_t size) {
  if (b < 1024) snprintf(out, size, "%llu B", (unsigned long long)b);
  else if (b < 1048576) snprintf(out, size, "%.0f KB", (double)b / 1024.0);
  else if (b < 1073741824ull) snprintf(out, size, "%.1f MB", (double)b / 1048576.0);
  else snprintf(out, size, "%.1f GB", (double)b / 1073741824.0);
}

void gameActionsSizeValue(const InstallSizeQuery *q, int32_t gameId, char *out, size_t size) {
  if (!q || q->gameId != gameId || q->state == 0 || q->state == 1) snprintf(out, size, "…");
  else if (q->state == 3 || q->size == 0) snprintf(out, size, "%s", uiText(UI_UNKNOWN));
  else gameActionsSizeText(q->size, out, size);
}

// ---- Library

int gameActionsLibraryAdd(Launcher *l, const GameRecord *game) {
  if (libraryAddEntry(&l->library, game->id, game->title)) {
    statusSet(l, UI_LIBRARY_ADDED, game->title);
    return 1;
  }
  statusSet(l, UI_LIBRARY_ADD_FAILED, game->title);
  return 0;
}

int gameActionsLibraryRemove(Launcher *l, const GameRecord *game) {
  LibraryEntry *e = libraryFind(&l->library, game->id);
  if (e && !e->folder[0] && libraryForget(&l->library, game->id)) {
    statusSet(l, UI_LIBRARY_REMOVED, game->title);
    navLoneGameDrop(l);
    return 1;
  }
  statusSet(l, UI_LIBRARY_REMOVE_FAILED, game->title);
  return 0;
}

// ---- Required files

namespace {
struct RequiredScan {
  const char *name;
  int found;
};
void requiredVisit(const char *name, int isFolder, void *user) {
  RequiredScan *s = (RequiredScan *)user;
  if (!isFolder && !s->found && !strcasecmp(name, s->name)) s->found = 1;
}
}  // namespace

int gameActionsRequired(GameActions *a, const GameRecord *game, const char *folder, uint64_t nowNs) {
  int count = game->requiredCount < CATALOG_REQUIRED_MAX ? game->requiredCount : CATALOG_REQUIRED_MAX;
  if (a->requiredGameId != game->id || a->requiredCount != count) {
    a->requiredGameId = game->id;
    a->requiredCount = count;
    a->requiredComplete = 0;
    a->requiredCheckNs = 0;
    a->missing[0] = 0;
    a->missingCount = 0;
  } else if (a->requiredComplete || (a->requiredCheckNs && nowNs - a->requiredCheckNs < 1000000000ull)) {
    return a->missingCount;
  }
  a->requiredCheckNs = nowNs ? nowNs : 1;
  a->missing[0] = 0;
  int missing = 0;
  for (int i = 0; i < count; i++) {
    const char *name = game->requiredFiles[i];
    if (!name || !name[0]) continue;
    char path[1400];
    struct stat st;
    int n = snprintf(path, sizeof path, "%s/%s", folder, name);
    int present = n > 0 && (size_t)n < sizeof path && stat(path, &st) == 0;
    if (!present) {
      RequiredScan scan = {name, 0};
      fileWalk(folder, requiredVisit, &scan);
      present = scan.found;
    }
    if (present) continue;
    size_t used = strlen(a->missing);
    snprintf(a->missing + used, sizeof a->missing - used, "%s%s", used ? ", " : "", name);
    uiCutUtf8(a->missing, sizeof a->missing - 1);
    missing++;
  }
  if (!missing) a->requiredComplete = 1;
  a->missingCount = missing;
  return missing;
}

// ---- Gear entries

int gameActionsSetupName(const char *path) {
  if (!path) return 0;
  const char *base = path;
  for (const char *p = path; *p; p++)
    if (*p == '/' || *p == '\\') base = p + 1;
  char lower[96];
  size_t n = 0;
  for (; base[n] && n < sizeof lower - 1; n++) lower[n] = (char)tolower((unsigned char)base[n]);
  lower[n] = 0;
  if (strstr(lower, "uninst")) return 0;
  return strstr(lower, "setup") || strstr(lower, "install") || strstr(lower, "instal") || strstr(lower, "config");
}

int gameActionsGearAdd(GameActions *a, const char *name, const char *arguments, const char *label) {
  if (a->gearCount >= GAME_GEAR_ENTRIES || !name || !name[0]) return 0;
  char *line = a->gearLines[a->gearCount];
  int n = snprintf(line, sizeof a->gearLines[0], arguments && arguments[0] ? "%s %s" : "%s", name, arguments);
  if (n < 0 || (size_t)n >= sizeof a->gearLines[0]) return 0;
  uiFormatText(a->gearLabels[a->gearCount], sizeof a->gearLabels[0], uiText(UI_START_NAMED), label ? label : name);
  a->gearCount++;
  return 1;
}
