// rarExtractAll on the largest real RAR samples against bsdtar -x of the same archive, both
// writing the members to disk, best of three runs each.
#include <stdio.h>
#include <stdlib.h>
#include <string>

#include "bench.h"
#include "launcher/files.h"
#include "install/rar.h"

// Runs bsdtar (a host program) through the host shell, which times it and writes the nanoseconds
// to a file when done: Wine neither waits for host processes nor hands them pipes. Returns seconds.
static double runBsdtar(const std::string &archive, const std::string &dir, const std::string &stamp) {
  DeleteFileA(stamp.c_str());
  std::string cmd = "/bin/sh -c \"s=$(date +%s%N); /usr/bin/bsdtar -x -f " + archive + " -C " + dir +
                    " 2>/dev/null; e=$(date +%s%N); echo $((e - s)) > " + stamp + ".tmp; mv " + stamp + ".tmp " +
                    stamp + "\"";
  STARTUPINFOA si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  if (!CreateProcessA(NULL, &cmd[0], NULL, NULL, FALSE, 0, NULL, NULL, &si, &pi)) return -1;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  for (int i = 0; i < 600000; i++) {
    FILE *f = fopen(stamp.c_str(), "rb");
    if (f) {
      long long ns = 0;
      int got = fscanf(f, "%lld", &ns);
      fclose(f);
      if (got == 1) return (double)ns / 1e9;
    }
    Sleep(1);
  }
  return -1;
}

// Best of `runs` timings of fn, with prepare() run untimed before each.
template <typename Prep, typename Fn>
static double bestOf(int runs, Prep prepare, Fn fn) {
  double best = 1e30;
  for (int i = 0; i < runs; i++) {
    prepare();
    double t0 = benchSeconds();
    fn();
    double t = benchSeconds() - t0;
    if (t < best) best = t;
  }
  return best;
}

int main() {
  const char *names[] = {"test_read_format_rar_ppmd_lzss_conversion.rar", "test_read_format_rar_multi_lzss_blocks.rar",
                         "test_read_format_rar_binary_data.rar", "test_read_format_rar_filter.rar"};
  std::string samples = std::string(KVT_DEPS_CACHE) + "/samples/libarchive/";
  char tmp[64];
  snprintf(tmp, sizeof tmp, "/tmp/kvt-rar-bench-%lu", GetCurrentProcessId());
  std::string root = tmp;
  CreateDirectoryA(root.c_str(), NULL);
  double sumOurs = 0, sumRef = 0;
  for (const char *name : names) {
    std::string path = samples + name;
    size_t size = 0;
    unsigned char *data = fileReadAll(path.c_str(), &size);
    if (!data) {
      printf("rar: %s missing\n", name);
      continue;
    }
    std::string ours = root + "/ours", ref = root + "/ref";
    int ok = 1;
    char err[240] = "";
    double tOurs = bestOf(
        3, [&] { fileRemoveTree(ours.c_str()); CreateDirectoryA(ours.c_str(), NULL); },
        [&] { ok &= rarExtractAll(data, size, ours.c_str(), err, sizeof err); });
    double tRef = 1e30;
    for (int i = 0; i < 3; i++) {
      fileRemoveTree(ref.c_str());
      CreateDirectoryA(ref.c_str(), NULL);
      double t = runBsdtar(path, ref, root + "/stamp");
      if (t > 0 && t < tRef) tRef = t;
    }
    printf("rar: %-48s ours %.3f s, bsdtar %.3f s, ratio %.2fx%s%s\n", name, tOurs, tRef, tRef / tOurs,
           ok ? "" : ", ours failed: ", ok ? "" : err);
    sumOurs += tOurs;
    sumRef += tRef;
    free(data);
  }
  printf("rar: all samples, ratio %.2fx (bsdtar time / ours)\n", sumRef / sumOurs);
  fileRemoveTree(root.c_str());
  return 0;
}
