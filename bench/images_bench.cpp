// Image cache warm start: 200 covers of 274 x 384 held as "KVI1" cache files, loaded by the
// cache's workers and uploaded as textures, beside reading the same files and decompressing
// their LZ4 blocks on one thread into one reused buffer (the least a warm start must do).
#include <lz4.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench.h"
#include "launcher/endpoints.h"
#include "launcher/files.h"
#include "launcher/images.h"
#include "nelvo.h"
#include "launcher/plat.h"

// Writes synthetic covers to disk at the paths the image cache itself chooses, then times the
// cache loading them back through its pump until each one has a texture. The same files are then
// read without the cache: into one reused buffer, by three threads, and by one thread doing the
// three threads' shares in turn. The path list filled while writing drives all of those reads, so
// the files must exist before any timing starts and are removed only at the end.
static const int kCovers = 200, kWidth = 274, kHeight = 384;

// One reader's share: the list is borrowed from main and only read, so threads can use it together
// without a lock.
struct Work {
  std::vector<std::string> *paths;
  int start;
};

// Every third file from `start`: read and decompressed into a fresh buffer, as a worker does.
static int work_body(void *arg) {
  Work *w = (Work *)arg;
  // Starts 0, 1 and 2 split the 200 files into 67, 67 and 66, with no file read twice.
  for (size_t i = w->start; i < w->paths->size(); i += 3) {
    size_t len = 0;
    unsigned char *bytes = fileReadAll((*w->paths)[i].c_str(), &len);
    int ww, hh;
    // The pixels come back in a heap buffer that the caller frees; the size is not needed here.
    unsigned char *px2 = imageKviDecode(bytes, len, &ww, &hh);
    free(bytes);
    free(px2);
  }
  return 0;
}

static std::string address(int i) { return "https://bench.hub.test/covers/" + std::to_string(i) + ".png"; }

int main() {
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  for (char *p = temp; *p; p++)
    if (*p == '\\') *p = '/';
  // The process id keeps runs at the same time in separate folders.
  std::string root = std::string(temp) + "kvt-bench-images-" + std::to_string(GetCurrentProcessId());
  std::string cacheDir = root + "/cache", dataDir = root + "/data";
  platMakeFolders(cacheDir.c_str());
  platMakeFolders(dataDir.c_str());
  FILE *f = fopen((root + "/endpoints.txt").c_str(), "wb");
  // The same host that address() puts in each cover's address.
  fputs("hub_host = \"bench.hub.test\"\n", f);
  fclose(f);
  endpointsLoad(root.c_str());

  // The cache files, with pictures that compress about as well as real covers (a noisy gradient).
  ImageCache *cache = (ImageCache *)calloc(1, sizeof(ImageCache));
  if (!imageCacheOpen(cache, cacheDir.c_str(), dataDir.c_str())) return 1;
  std::vector<std::string> paths;
  std::vector<unsigned char> px((size_t)kWidth * kHeight * 4);
  // Room for LZ4's worst case after a 12-byte header: the four magic bytes, then width and height
  // of four bytes each.
  std::vector<char> block(LZ4_compressBound((int)px.size()) + 12);
  uint32_t seed = 12345;
  uint64_t stored = 0;
  for (int i = 0; i < kCovers; i++) {
    for (size_t k = 0; k < px.size(); k++) {
      seed = seed * 1664525u + 1013904223u;
      // Every fourth byte is an opaque alpha. The others are column plus cover number plus noise
      // of 0 to 7 from the seed's top three bits, so column 10 of cover 5 gives 15 to 22. Sums
      // above 255 wrap.
      px[k] = (k & 3) == 3 ? 255 : (unsigned char)((k / 4 % kWidth) + i + (seed >> 29));
    }
    int n = LZ4_compress_default((const char *)px.data(), block.data() + 12, (int)px.size(), (int)block.size() - 12);
    memcpy(block.data(), "KVI1", 4);
    uint32_t w = kWidth, h = kHeight;
    memcpy(block.data() + 4, &w, 4);
    memcpy(block.data() + 8, &h, 4);
    char path[1300];
    // Asking the cache for the path makes the file land where a later lookup of the same address
    // and IMAGE_PREVIEW will search.
    imageCacheFilePath(cache, address(i).c_str(), IMAGE_PREVIEW, path, sizeof path);
    fileWrite(path, block.data(), (size_t)n + 12);
    paths.push_back(path);
    stored += (uint64_t)n + 12;
  }
  imageCacheClose(cache);

  std::vector<std::string> addresses;
  for (int i = 0; i < kCovers; i++) addresses.push_back(address(i));
  Context *ctx = contextOpenWindow("bench", 320, 240);
  if (!ctx) return 1;
  // Keeps rising across rounds, while passes starts again in each one, so the printed pass count
  // is the last round's.
  uint64_t pass = 0;
  int passes = 0;
  double pumpTime = 0;
  double cached = benchBest(3, [&] {
    // Opening and closing inside the timed part makes each round a start from the files on disk.
    imageCacheOpen(cache, cacheDir.c_str(), dataDir.c_str());
    int ready = 0;
    passes = 0;
    while (ready < kCovers) {
      double t0 = benchSeconds();
      imagesPump(cache, ctx, ++pass);
      pumpTime += benchSeconds() - t0;
      passes++;
      // Counted afresh after each pump; the loop ends only when all 200 covers return a texture in
      // the same pass.
      ready = 0;
      for (int i = 0; i < kCovers; i++) ready += imageGetAt(cache, addresses[i].c_str(), IMAGE_PREVIEW, 0) != nullptr;
    }
    imageCacheClose(cache);
  });

  double reference = benchBest(3, [&] {
    std::vector<unsigned char> out(px.size());
    for (const std::string &p : paths) {
      size_t len = 0;
      unsigned char *bytes = fileReadAll(p.c_str(), &len);
      // The block starts after the 12-byte header, and only a result of exactly 420,864 bytes (274
      // x 384 x 4) counts as a full cover.
      if (!bytes || LZ4_decompress_safe((const char *)bytes + 12, (char *)out.data(), (int)len - 12, (int)out.size()) !=
                        (int)out.size())
        printf("bench images: %s did not decompress\n", p.c_str());
      free(bytes);
    }
  });

  double threaded = benchBest(3, [&] {
    Thread *t[3];
    Work w[3];
    for (int i = 0; i < 3; i++) { w[i] = {&paths, i}; t[i] = threadStart("bench reader", work_body, &w[i]); }
    // t and w live on this stack frame, so every thread must be joined before the round returns.
    for (int i = 0; i < 3; i++) threadJoin(t[i]);
  });
  double single = benchBest(3, [&] {
    Work w = {&paths, 0};
    for (int i = 0; i < 3; i++) { w.start = i; work_body(&w); }
  });
  printf("bench images: %d covers %dx%d, %.1f MB of cache files\n", kCovers, kWidth, kHeight, stored / 1e6);
  printf("  cache load + upload  %8.1f ms (%d passes)\n", cached * 1e3, passes);
  // pumpTime adds up over all the rounds, unlike the best-of figures, so it is divided by the
  // three rounds.
  printf("  imagesPump share    %8.1f ms a run (mean)\n", pumpTime * 1e3 / 3);
  printf("  read + LZ4 (ref)     %8.1f ms\n", reference * 1e3);
  // Reference over cache: 80 ms against 100 ms gives 0.80, and a higher figure means a faster
  // cache.
  printf("  ratio (ref / cache)  %8.2f x (aim: at least 0.80)\n", reference / cached);
  printf("  for context, read + LZ4 into a fresh buffer per cover, as the cache must:\n");
  printf("    one thread %.1f ms, three threads %.1f ms\n", single * 1e3, threaded * 1e3);
  contextDestroy(ctx);
  free(cache);
  fileRemoveTree(root.c_str());
  return 0;
}
