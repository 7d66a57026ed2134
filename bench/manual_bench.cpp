// Manual search over every page of the launcher's manual (repeated to a few MiB of pages), beside a
// case-sensitive memchr + memcmp loop (a memmem) over the same page texts in the same run.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "bench.h"
#include "launcher/files.h"
#include "ui/manual.h"

// The whole file; empty when missing or empty.
static std::string readAll(const std::string &path) {
  size_t length = 0;
  unsigned char *bytes = fileReadAll(path.c_str(), &length);
  // The string takes its own copy, so the buffer can be freed right after; a failed read gives a
  // null pointer and becomes an empty string.
  std::string out(bytes ? (const char *)bytes : "", bytes ? length : 0);
  free(bytes);
  return out;
}

// Non-overlapping occurrences of q in t, case-sensitive.
static int memmemCount(const char *t, size_t n, const char *q, size_t qn) {
  int count = 0;
  size_t at = 0;
  // This bound keeps the memchr length at 1 or more, so the unsigned subtraction can't wrap. Only
  // starts where all of q fits are scanned: n = 10 and qn = 4 give starts 0 to 6. q must not be
  // empty, since a match advances by qn.
  while (at + qn <= n) {
    const char *p = (const char *)memchr(t + at, q[0], n - at - qn + 1);
    if (!p) break;
    size_t i = (size_t)(p - t);
    if (memcmp(p, q, qn) == 0) {
      count++;
      // Stepping over the whole match keeps hits from overlapping: "aa" in "aaaa" counts 2, not 3.
      at = i + qn;
    } else {
      at = i + 1;
    }
  }
  return count;
}

int main(int argc, char **argv) {
  std::string root = argc > 1 ? argv[1] : "../root";
  std::string list = readAll(root + "/docs/manual/manual.list");
  std::vector<ManualPage *> pages;
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find('\n', pos);
    // A last line without a newline still counts; pos then passes the size and ends the loop.
    if (end == std::string::npos) end = list.size();
    std::string line = list.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    size_t colon = line.find(':');
    // A "label: path" line keeps only the path; a line with no colon is a path already.
    if (colon != std::string::npos) line = line.substr(line.find_first_not_of(' ', colon + 1));
    std::string text = readAll(root + "/" + line);
    if (text.empty()) continue;
    // Each copy is parsed separately and needs its own manualPageFree at the end.
    for (int copy = 0; copy < 300; copy++) pages.push_back(manualParsePage(text.data(), (uint32_t)text.size()));
  }
  if (pages.empty()) {
    fprintf(stderr, "manual_bench: no pages under %s\n", root.c_str());
    return 1;
  }
  size_t bytes = 0;
  for (ManualPage *p : pages) bytes += p->textCount;
  const char *queries[] = {"asennus", "peli", "tiedosto", "qzx"};
  static ManualMatch matches[MANUAL_MATCH_MAX];
  for (const char *q : queries) {
    int found = 0, ref = 0;
    double search = benchBest(5, [&] {
      // Reset inside the lambda, so repeated runs don't add up their counts.
      found = 0;
      for (ManualPage *p : pages)
        if (manualContains(p->text, p->textCount, q)) found += manualFindAll(p->text, p->textCount, q, matches, MANUAL_MATCH_MAX);
    });
    double mm = benchBest(5, [&] {
      ref = 0;
      for (ManualPage *p : pages) ref += memmemCount(p->text, p->textCount, q, strlen(q));
    });
    // A ratio above 1 means the manual search took longer than the memmem loop.
    printf("manual search \"%s\" over %zu pages (%.1f MiB): %.2f ms (%d matches), memmem loop %.2f ms (%d), ratio %.2f\n",
           q, pages.size(), bytes / 1048576.0, search * 1e3, found, mm * 1e3, ref, search / mm);
  }
  for (ManualPage *p : pages) manualPageFree(p);
  return 0;
}
