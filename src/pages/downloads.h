// Pages: the downloads panel's failure texts and problem reports.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "launcher/launcher.h"
#include "ui/context.h"

struct InstallJob;
struct DownloadList;
struct GameRecord;
struct Context;
struct LibraryEntry;

// The game page's report of a game with nothing to download.
struct GameReport {
  int32_t gameId;
  int32_t state;  // 0 none, 1 sending, 2 sent, 3 failed
};


// The text shown for an install failure into out: the table's text; code 4's detail instead
// when it is not empty; code 19's text with the detail (the member's name) in it. Codes outside
// 1..27 count as 26 ("failed"). The length.
int downloadsFailText(int32_t code, const char *detail, char *out, size_t size);
// The file a report names: the detail for codes 19 and 22, else the job's file name.
const char *downloadsReportFile(const InstallJob *job);
// The report button of a failed job. Not signed in: "Kirjaudu sisään, niin voit ilmoittaa
// ongelmasta."; a report state of 1 or 2, or another report running: nothing; otherwise the report
// is sent (game id, version, file, key of the code) and the job's report state becomes 1, or
// "Ilmoitusta ei voitu lähettää." when it could not start. 1 when sent.
int downloadsReportJob(Launcher *l, InstallJob *job);
// A report's outcome (the shell's result hook calls it): the game's jobs in report state 1 get 2
// (ok) or 3, and so does the page's report of that game. `report` may be null.
void downloadsReportOutcome(Launcher *l, GameReport *report, int gameId, int ok);

// ---- The downloads panel (the pop-over of the top bar's downloads button)
enum { DOWNLOADS_PANEL_ROWS = 8 };
// The pop-over's state, kept by the shell.
struct DownloadsPopover {
  int32_t open;
  Rect button, popup;
  int32_t lastButtons;
  Launcher *l;  // set by downloadsTopBar for the deferred draw
};
// A row's height: 64, or for a failed job its failure text wrapped in face 6 to panelWidth - 132
// plus 46, at least 64.
float installRowHeight(Context *ctx, float panelWidth, const InstallJob *job);
// The panel's deferred draw (user: the DownloadsPopover) over its popup rectangle: the newest 8
// jobs, newest first; nothing while closed or without jobs. A failed job: alert mark, title,
// failure text, the report button (not for a cancelled job) and the retry button while its game
// is in the catalogue. Others: title, file name, state text or progress, and "Peruuta" (states
// 0-2 and 5; drawn disabled in state 4, where a click does nothing).
void installPanelDraw(Context *ctx, void *user);
// A row's second line: the runtime pack's "PART  DONE / TOTAL MB" while a Windows job waits for it
// and it downloads, else the job's file name.
void downloadsSecondLine(const InstallJob *job, char *out, size_t size);
// The downloads button's label and fraction: "%d  ·  %d %%" with the active jobs and the
// rounded percentage over the downloading jobs of known size (fraction 0 when none); with none
// active and one failed "Lataus epäonnistui" (fraction 0, failed 1); else "Valmis" (fraction 1).
void downloadsButtonLabel(const DownloadList *list, char *out, size_t size, float *fraction, int *failed);
// The top bar's downloads button at (D, 17, 170, 30) and its popup (right edge popupRight, top
// 64): shown while a job is active or failed or the popup is open; a click toggles the popup;
// Escape or a fresh press outside both closes it.
void downloadsTopBar(Context *ctx, Launcher *l, DownloadsPopover *panel, float D, float popupRight);
// Whether downloadsTopBar shows the button this frame (a job not done, or the popup open).
int downloadsTopBarShown(const Launcher *l, const DownloadsPopover *panel);
// The game page's report for a game with nothing to download ("not-available"). Not signed in:
// "Kirjaudu sisään, niin voit ilmoittaa ongelmasta."; a report running: nothing; started: the
// report becomes (game id, 1); else "Ilmoitusta ei voitu lähettää.". 1 when sent.
int reportUnavailable(Launcher *l, GameReport *report, const GameRecord *game, const LibraryEntry *entry);
