// Pages: the downloads panel's failure texts and problem reports.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "launcher.h"

struct InstallJob;
struct GameRecord;

// The install click of a card, the action row and the panel's retry: installQueueGame with the
// version gameVersionName picks for the game and its library entry, and the game page's size
// query when `withSize` and the query is of this game. The job, or null when one is already
// active, there is no download list or memory ran out.
InstallJob *downloadsQueueGame(Launcher *l, const GameRecord *game, int withSize);

// The text shown for an install failure into out: the table's text; code 4's detail instead
// when it is not empty; code 19's text with the detail (the member's name) in it. Codes outside
// 1..26 count as 26. The length.
int downloadsFailText(int32_t code, const char *detail, char *out, size_t size);
// The file a report names: the detail for codes 19 and 22, else the job's file name.
const char *downloadsReportFile(const InstallJob *job);
// The report button of a failed job. Not signed in: "Kirjaudu sisään, niin voit ilmoittaa
// ongelmasta."; a report state of 1 or 2, or another report running: nothing; otherwise the report
// is sent (game id, version, file, key of the code) and the job's report state becomes 1, or
// "Ilmoitusta ei voitu lähettää." when it could not start. 1 when sent.
int downloadsReportJob(Launcher *l, InstallJob *job);
// ResultHooks.reportOutcome (user: the Launcher): the game's jobs in report state 1 get 2 (ok) or 3.
void downloadsReportOutcome(void *user, int gameId, int ok);
