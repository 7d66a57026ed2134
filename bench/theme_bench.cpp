// Theme reader: a skin with N layers under one parent, read from memory. The reference is the
// append the reader used before (walking the sibling chain to its end for every new layer) over
// a pool of the same layer records, measured in the same run.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "bench.h"
#include "ui/theme.h"

static std::string flatSkin(int n) {
  std::string text = "[[skin.flat]]\ntype = \"group\"\n";
  text.reserve((size_t)n * 48);
  for (int i = 0; i < n; i++) text += "[[skin.flat.children]]\ntype = \"circle\"\n";
  return text;
}

// The previous append: link each new layer after the last one found by walking from the head.
static double walkingAppend(int n) {
  SkinLayer *pool = (SkinLayer *)calloc((size_t)n, sizeof(SkinLayer));
  if (!pool) return 0;
  double t0 = benchSeconds();
  int head = -1;
  for (int idx = 0; idx < n; idx++) {
    pool[idx].nextSibling = -1;
    if (head < 0) {
      head = idx;
      continue;
    }
    int k = head;
    while (pool[k].nextSibling >= 0) k = pool[k].nextSibling;
    pool[k].nextSibling = idx;
  }
  double t = benchSeconds() - t0;
  volatile int sink = pool[n - 1].nextSibling;
  (void)sink;
  free(pool);
  return t;
}

int main() {
  const int sizes[] = {25000, 50000, 100000};
  double read[3];
  for (int i = 0; i < 3; i++) {
    std::string text = flatSkin(sizes[i]);
    read[i] = benchBest(3, [&] {
      Theme *t = themeNew();
      if (themeParseMemory(t, "bench/theme.toml", text.data(), text.size()) != 0) printf("theme: refused\n");
      themeFree(t);
    });
    printf("theme: %6d layers under one parent read in %8.1f ms (%.2f us a layer)\n", sizes[i], read[i] * 1e3,
           read[i] * 1e6 / sizes[i]);
  }
  double ref25 = walkingAppend(25000), ref50 = walkingAppend(50000);
  printf("reference (walking append only): 25000 in %.1f ms, 50000 in %.1f ms (x%.1f for twice the layers)\n",
         ref25 * 1e3, ref50 * 1e3, ref50 / ref25);
  printf("theme: reading twice the layers takes x%.2f and x%.2f (linear: 2); 100000 layers %.1f ms against the\n"
         "       walking append's %.1f ms for 50000 alone\n",
         read[1] / read[0], read[2] / read[1], read[2] * 1e3, ref50 * 1e3);
  return 0;
}
