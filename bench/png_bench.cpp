// PNG encoding of a 1600 x 1200 RGB picture against a memcpy of the same bytes (into a warm buffer,
// and into a newly allocated one as the encoder's output is).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "app/png.h"
#include "bench.h"

int main() {
  const int w = 1600, h = 1200, ch = 3;
  const size_t n = (size_t)w * h * ch;
  unsigned char *px = (unsigned char *)malloc(n), *copy = (unsigned char *)malloc(n);
  if (!px || !copy) return 1;
  uint32_t x = 7;
  for (size_t i = 0; i < n; i++) px[i] = (unsigned char)((x = x * 1664525u + 1013904223u) >> 24);
  size_t len = 0;
  volatile size_t sink = 0;
  double enc = benchBest(20, [&] {
    unsigned char *p = pngEncodePacked(px, w, h, ch, &len);
    sink = sink + (p ? p[len - 1] : 0);
    free(p);
  });
  double ref = benchBest(20, [&] {
    memcpy(copy, px, n);
    sink = sink + copy[n - 1];
  });
  // The encoder returns a new buffer each time; so does this second reference.
  double fresh = benchBest(20, [&] {
    unsigned char *p = (unsigned char *)malloc(n);
    if (p) {
      memcpy(p, px, n);
      sink = sink + p[n - 1];
    }
    free(p);
  });
  printf("png: %dx%d RGB encoded in %.2f ms (%zu bytes); memcpy %.2f ms, ratio %.2fx; memcpy into a new buffer "
         "%.2f ms, ratio %.2fx\n",
         w, h, enc * 1e3, len, ref * 1e3, enc / ref, fresh * 1e3, enc / fresh);
  free(px);
  free(copy);
  return (int)(sink & 0);
}
