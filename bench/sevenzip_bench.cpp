// 7z extraction of whole archives (decode and write) against `7z x` of the same archives,
// both into fresh folders, best of several runs each.
#include <stdio.h>

#include <initializer_list>
#include <stdlib.h>
#include <windows.h>

#include "bench.h"
#include "launcher/files.h"
#include "install/sevenzip.h"

static const char kData[] = KVT_SEVENZIP_BENCH_DATA;

// Runs the system's 7z, a Linux program started through Wine. Wine cannot wait for such a
// process, so a shell around it writes 7z's exit status to a marker file that is polled for.
static int run7z(const char *archive, const char *dest, const char *marker) {
  DeleteFileA(marker);
  char cmd[2048];
  snprintf(cmd, sizeof cmd,
           "/bin/sh -c \"/usr/bin/7z x -y -bd -bso0 -bsp0 -o%s %s >/dev/null 2>&1; echo $? > %s.part && mv %s.part %s\"",
           dest, archive, marker, marker, marker);
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessA(NULL, cmd, NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) return 0;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  double start = benchSeconds();
  while (GetFileAttributesA(marker) == INVALID_FILE_ATTRIBUTES) {
    if (benchSeconds() - start > 300) return 0;
    Sleep(0);
  }
  size_t n = 0;
  unsigned char *status = fileReadAll(marker, &n);
  int ok = status && status[0] == '0';
  free(status);
  return ok;
}

int main() {
  int failed = 0;
  for (const char *name : {"lzma", "lzma2", "bcj2"}) {
    char archive[512], dest[512];
    snprintf(archive, sizeof archive, "%s/%s.7z", kData, name);
    size_t size = 0;
    unsigned char *data = fileReadAll(archive, &size);
    if (!data) {
      printf("sevenzip %s: %s is missing\n", name, archive);
      failed = 1;
      continue;
    }
    snprintf(dest, sizeof dest, "%s/out-%s", kData, name);
    char err[200] = "";
    int ok = 1;
    char refDest[512], marker[512];
    snprintf(refDest, sizeof refDest, "%s/ref-%s", kData, name);
    snprintf(marker, sizeof marker, "%s/ref-%s.done", kData, name);
    int refOk = 1;
    // Alternate the two so that both see the same machine load; keep the best of each.
    double ours = 1e30, ref = 1e30;
    for (int run = 0; run < 5; run++) {
      fileRemoveTree(dest);
      CreateDirectoryA(dest, NULL);
      double t0 = benchSeconds();
      ok &= sevenZipExtractAll(data, size, dest, err, sizeof err);
      double t = benchSeconds() - t0;
      if (t < ours) ours = t;
      fileRemoveTree(refDest);
      t0 = benchSeconds();
      refOk &= run7z(archive, refDest, marker);
      t = benchSeconds() - t0;
      if (t < ref) ref = t;
    }
    fileRemoveTree(dest);
    fileRemoveTree(refDest);
    DeleteFileA(marker);
    if (!ok || !refOk) {
      printf("sevenzip %s: failed (%s%s)\n", name, ok ? "" : err, refOk ? "" : " 7z did not run");
      failed = 1;
    } else {
      printf("sevenzip %s: %.0f ms, 7z x %.0f ms, ratio %.2fx (%.1f MB archive)\n", name, ours * 1e3, ref * 1e3,
             ref / ours, size / 1e6);
    }
    free(data);
  }
  return failed;
}
