// Pages: the downloads panel's failure texts and problem reports.
#include "downloads.h"

#include "game_start.h"
#include "install.h"
#include "results.h"
#include "ui.h"

// Connects the downloads panel to the install queue and the problem reports. An install code
// passes through downloads_code before it picks a text or a report key. Reports run one at a time:
// downloadsReportJob marks the job with state 1 once its report is sent, and
// downloadsReportOutcome later finds it by that state and its game id and moves it to 2 or 3;
// state 3 lets the user send again.
enum { DOWNLOADS_TEXT_SIGN_IN = 442, DOWNLOADS_TEXT_NOT_SENT = 443 };

static int32_t downloads_code(int32_t code) {
  return code >= INSTALL_CANCELLED && code <= INSTALL_FAILED_OTHER ? code : INSTALL_FAILED_OTHER;
}

InstallJob *downloadsQueueGame(Launcher *l, const GameRecord *game, int withSize) {
  if (!l || !l->downloads || !game) return NULL;
  DownloadList *list = l->downloads;
  const char *version = gameVersionName(l, game, libraryFind(&l->library, game->id));
  // A size query left from another game must not be attached to this one, hence the id check.
  InstallSizeQuery *size = withSize && list->sizeQuery.gameId == game->id ? &list->sizeQuery : NULL;
  return installQueueGame(list, game, version, size);
}

int downloadsFailText(int32_t code, const char *detail, char *out, size_t size) {
  if (!out || size == 0) return 0;
  code = downloads_code(code);
  if (!detail) detail = "";
  // The detail goes through "%s" so that a percent sign in it is not read as a format.
  if (code == INSTALL_BLOCKED && detail[0]) return uiFormatText(out, size, "%s", detail);
  return uiFormatText(out, size, uiText(installFailUiIndex(code)), code == INSTALL_UNPACK_FILE ? detail : "");
}

const char *downloadsReportFile(const InstallJob *job) {
  return job->code == INSTALL_UNPACK_FILE || job->code == INSTALL_NO_START ? job->detail : job->fileName;
}

int downloadsReportJob(Launcher *l, InstallJob *job) {
  if (!l || !job || job->reportState == 1 || job->reportState == 2) return 0;
  if (!l->account.signedIn) {
    statusSet(l, DOWNLOADS_TEXT_SIGN_IN, NULL);
    return 0;
  }
  if (l->requests.reportRequest || l->requests.reportDone) return 0;
  if (!resultsReportSend(&l->requests, &l->account, job->id, job->version, downloadsReportFile(job),
                         installFailKey(downloads_code(job->code)))) {
    statusSet(l, DOWNLOADS_TEXT_NOT_SENT, NULL);
    return 0;
  }
  job->reportState = 1;
  return 1;
}

void downloadsReportOutcome(void *user, int gameId, int ok) {
  Launcher *l = (Launcher *)user;
  DownloadList *list = l ? l->downloads : NULL;
  for (int32_t i = 0; list && i < list->count; i++) {
    InstallJob *job = list->jobs[i];
    if (job && job->id == gameId && job->reportState == 1) job->reportState = ok ? 2 : 3;
  }
}
