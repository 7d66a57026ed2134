// The whole install of a 50 MiB zip game from the demo hub (download, SHA-256, unpack,
// dosbox.conf, manifest, library entry) through installQueueGame and installPump, beside curl
// fetching the same file and unzip unpacking it, timed by bench/install.sh in the same run, and
// beside the HTTP client's download of the file alone. Each run prints its phases and the longest
// single pump step, the part of the install that runs on the UI thread.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include <string>

#include "app/http_winhttp.h"
#include "bench.h"
#include "launcher/catalog.h"
#include "launcher/endpoints.h"
#include "launcher/files.h"
#include "install/install.h"
#include "launcher/library.h"

int main() {
  char hub[200] = "";
  double refSeconds = 0;
  unsigned long long refSize = 0;
  FILE *f = fopen("hub.txt", "r");
  if (!f || !fgets(hub, sizeof hub, f)) {
    fprintf(stderr, "install bench: hub.txt missing (bench/install.sh runs first)\n");
    return 1;
  }
  fclose(f);
  hub[strcspn(hub, "\r\n")] = 0;
  f = fopen("ref.txt", "r");
  if (!f || fscanf(f, "%lf %llu", &refSeconds, &refSize) != 2) return 1;
  fclose(f);
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(sizeof cwd, cwd);
  for (char *p = cwd; *p; p++)
    if (*p == '\\') *p = '/';
  std::string conf = std::string(cwd) + "/endpoints";
  CreateDirectoryA(conf.c_str(), NULL);
  std::string text = std::string("hub_site = \"") + hub + "/\"\nfile_server = \"" + hub + "/files/KVT/\"\nfile_mirror = \"" +
                     hub + "/mirror/KVT/\"\n";
  fileWrite((conf + "/endpoints.txt").c_str(), text.data(), text.size());
  endpointsLoad(conf.c_str());
  std::string url = std::string(hub) + "/files/KVT/DOS/190.zip";
  // The download alone through the HTTP client, to show where the time goes.
  double fetch = 0, fetchHashed = 0;
  for (int hashed = 0; hashed < 2; hashed++) (hashed ? fetchHashed : fetch) = benchBest(3, [&] {
    HttpRequest r = {};
    r.url = url.c_str();
    r.hashBody = hashed;
    HttpHandle *h = httpRequest(&r);
    int status = 0;
    const char *body = NULL;
    size_t length = 0;
    while (h && !httpPoll(h, &status, &body, &length)) Sleep(1);
    httpClose(h);
  });
  // The game's file list alone: the install fetches it before the download.
  std::string listUrl = std::string(hub) + "/wp-json/kvt/v1/pelit/190?platforms=1";
  double list = benchBest(3, [&] {
    HttpHandle *h = httpGet(listUrl.c_str());
    int status = 0;
    const char *body = NULL;
    size_t length = 0;
    while (h && !httpPoll(h, &status, &body, &length)) Sleep(1);
    httpClose(h);
  });
  double best = 1e30, bestDownload = 0;
  int failures = 0;
  for (int run = 0; run < 3; run++) {
    std::string data = std::string(cwd) + "/data";
    fileRemoveTree(data.c_str());
    CreateDirectoryA(data.c_str(), NULL);
    CreateDirectoryA((data + "/library").c_str(), NULL);
    Library *lib = (Library *)calloc(1, sizeof(Library));
    DownloadList *list = (DownloadList *)calloc(1, sizeof(DownloadList));
    snprintf(lib->dataDir, sizeof lib->dataDir, "%s", data.c_str());
    snprintf(list->dataDir, sizeof list->dataDir, "%s", data.c_str());
    snprintf(list->cacheFolder, sizeof list->cacheFolder, "%s/cache", data.c_str());
    list->library = lib;
    GameRecord g = {};
    g.id = 190;
    g.title = "Suuri peli";
    g.downloadUrl = url.c_str();
    double t0 = benchSeconds();
    InstallJob *job = installQueueGame(list, &g, NULL, NULL);
    double stateAt[8] = {0}, longestPump = 0;
    while (job && job->state < INSTALL_DONE) {
      double p0 = benchSeconds();
      installPump(list);
      double p1 = benchSeconds();
      if (p1 - p0 > longestPump) longestPump = p1 - p0;
      if (!stateAt[job->state]) stateAt[job->state] = p1 - t0;
      Sleep(1);  // a frame's worth of idling: the pump runs once per frame
    }
    double t = benchSeconds() - t0;
    if (job)
      printf("  run %d: download %.3f s (from %.3f s), unpack and manifest %.3f s, done %.3f s; longest pump step "
             "(the UI thread's share) %.1f ms\n",
             run + 1, stateAt[INSTALL_UNPACK] - stateAt[INSTALL_DOWNLOAD], stateAt[INSTALL_DOWNLOAD],
             t - stateAt[INSTALL_UNPACK], t, longestPump * 1000);
    if (!job || job->state != INSTALL_DONE) {
      fprintf(stderr, "install bench: the install failed (%d %s)\n", job ? job->code : -1, job ? job->detail : "");
      failures++;
    } else if (t < best) {
      best = t;
      bestDownload = t - stateAt[INSTALL_DOWNLOAD];
    }
    installJobsStop(list);
    libraryFree(lib);
    free(lib);
    free(list);
  }
  fclose(fopen("done", "w"));
  if (failures == 3) return 1;
  printf("  the HTTP client's download alone %.3f s, with the SHA-256 taken as it arrives %.3f s; the file list "
         "alone %.3f s; the best install from the start of its download %.3f s (%.2fx the download alone)\n",
         fetch, fetchHashed, list, bestDownload, bestDownload / fetch);
  printf("install: %.1f MiB zip, whole install %.3f s (%.1f MiB/s); the HTTP client's download alone %.3f s: "
         "install / download %.2fx (aim at most 1.15x); curl + unzip %.3f s: ratio %.2fx (above 1: the install is "
         "faster)\n",
         refSize / 1048576.0, best, refSize / 1048576.0 / best, fetch, best / fetch, refSeconds, refSeconds / best);
  return 0;
}
