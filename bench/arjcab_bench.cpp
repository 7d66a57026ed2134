// The ARJ, zip and cabinet readers against arj, unzip and cabextract on the same archives.
// bench/arjcab.sh (run just before, in the same benchmark run) alternates single runs of each
// tool and of ours (this program with --once); both sides extract every member to files in a
// fresh folder. A ratio above 1 means ours is faster.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "install/arj.h"
#include "install/archive.h"
#include "install/archive_zip.h"
#include "bench.h"
#include "install/cab.h"
#include "launcher/files.h"

static unsigned char *benchLoad(const char *path, size_t *size) { return fileReadAll(path, size); }

struct CabDisk {
  const char *dest;
  int failed;
};

static int benchCabWrite(void *ctx, const char *name, const unsigned char *bytes, size_t count) {
  CabDisk *c = (CabDisk *)ctx;
  char path[900];
  archivePathNormalize(name, path, sizeof path);
  if (archivePathUnsafe(path) || !fileWriteMember(c->dest, path, bytes, count)) c->failed = 1;
  return 1;
}

static int benchCabExtract(const unsigned char *data, size_t size, const char *dest, char *err, size_t errSize) {
  CabDisk c = {dest, 0};
  char e[CAB_ERROR_SIZE];
  int ok = cabExtract(data, size, benchCabWrite, &c, e);
  snprintf(err, errSize, "%s", e);
  return ok && !c.failed;
}

struct BenchItem {
  const char *archive;
  const char *tool;
  ArchiveExtractFn fn;
};
static const BenchItem kItems[] = {{"bench1.arj", "arj x", arjExtractAll},
                                   {"bench4.arj", "arj x", arjExtractAll},
                                   {"bench.zip", "unzip", archiveZipExtract},
                                   {"bench.cab", "cabextract", benchCabExtract}};

// One extraction of the named archive into a fresh folder, its time appended to ours.txt.
static int benchOnce(const char *name) {
  const BenchItem *it = nullptr;
  for (const BenchItem &i : kItems)
    if (strcmp(i.archive, name) == 0) it = &i;
  if (!it) {
    printf("arjcab: unknown archive %s\n", name);
    return 1;
  }
  size_t size = 0;
  unsigned char *data = benchLoad(it->archive, &size);
  if (!data) {
    printf("%s: missing\n", name);
    return 1;
  }
  fileRemoveTree("ours.tmp");
  fileWriteUnder(".", "ours.tmp/.keep", "", 0);
  char err[240];
  int ok = 1;
  double t = benchBest(1, [&] { ok = it->fn(data, size, "ours.tmp", err, sizeof err); });
  fileRemoveTree("ours.tmp");
  free(data);
  if (!ok) {
    printf("%s: %s\n", name, err);
    return 1;
  }
  FILE *f = fopen("ours.txt", "a");
  if (!f) return 1;
  fprintf(f, "%s %lld\n", name, (long long)(t * 1e9));
  fclose(f);
  return 0;
}

// Best time (ns) of each archive in a file of "name ns" lines; 0 where none.
static void benchReadBest(const char *path, long long best[4]) {
  for (int i = 0; i < 4; i++) best[i] = 0;
  FILE *f = fopen(path, "r");
  if (!f) return;
  char name[200];
  long long ns;
  while (fscanf(f, "%199s %lld", name, &ns) == 2)
    for (int i = 0; i < 4; i++)
      if (strcmp(kItems[i].archive, name) == 0 && ns > 0 && (!best[i] || ns < best[i])) best[i] = ns;
  fclose(f);
}

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "--once") == 0) return benchOnce(argv[2]);
  long long ref[4], ours[4];
  benchReadBest("ref.txt", ref);
  benchReadBest("ours.txt", ours);
  int any = 0;
  for (int i = 0; i < 4; i++) {
    if (!ref[i]) continue;
    any = 1;
    if (!ours[i]) {
      printf("%s: ours FAILED (no run finished)\n", kItems[i].archive);
      continue;
    }
    printf("%s: ours %.1f ms, %s %.1f ms, ratio %.2fx (best of the interleaved rounds)\n", kItems[i].archive,
           (double)ours[i] / 1e6, kItems[i].tool, (double)ref[i] / 1e6, (double)ref[i] / (double)ours[i]);
  }
  if (!any) {
    printf("arjcab: no ref.txt and ours.txt (bench/arjcab.sh makes them)\n");
    return 1;
  }
  return 0;
}
