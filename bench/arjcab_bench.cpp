// The ARJ, zip and cabinet readers against arj, unzip and cabextract on the same archives. The
// reference times come from bench/arjcab.sh (run just before, in the same benchmark run); both
// sides extract every member to files in a fresh folder. A ratio above 1 means ours is faster.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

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

int main() {
  const char *dir = ".";
  char refPath[600];
  snprintf(refPath, sizeof refPath, "%s/ref.txt", dir);
  FILE *f = fopen(refPath, "r");
  if (!f) {
    printf("arjcab: no ref.txt (bench/arjcab.sh makes it)\n");
    return 1;
  }
  struct Item {
    const char *archive;
    const char *tool;
    ArchiveExtractFn fn;
  } items[] = {{"bench1.arj", "arj x", arjExtractAll},
               {"bench4.arj", "arj x", arjExtractAll},
               {"bench.zip", "unzip", archiveZipExtract},
               {"bench.cab", "cabextract", benchCabExtract}};
  char name[200];
  long long ns;
  while (fscanf(f, "%199s %lld", name, &ns) == 2) {
    for (const Item &it : items) {
      if (strcmp(it.archive, name) != 0) continue;
      size_t size = 0;
      unsigned char *data = benchLoad(it.archive, &size);
      if (!data) {
        printf("%s: missing\n", name);
        continue;
      }
      int run = 0, ok = 1;
      double ours = benchBest(5, [&] {
        std::string dest = std::string("ours.tmp") + std::to_string(run++);
        fileRemoveTree(dest.c_str());
        fileWriteUnder(".", (dest + "/.keep").c_str(), "", 0);
        char err[240];
        if (!it.fn(data, size, dest.c_str(), err, sizeof err)) {
          printf("%s: %s\n", name, err);
          ok = 0;
        }
      });
      for (int i = 0; i < run; i++) fileRemoveTree((std::string("ours.tmp") + std::to_string(i)).c_str());
      double ref = (double)ns / 1e9;
      printf("%s: ours %.1f ms, %s %.1f ms, ratio %.2fx%s\n", name, ours * 1e3, it.tool, ref * 1e3, ref / ours,
             ok ? "" : " (FAILED)");
      free(data);
    }
  }
  fclose(f);
  return 0;
}
