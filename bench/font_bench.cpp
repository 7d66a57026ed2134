// Text: measure and draw a 10,000-glyph page of Latin-1 text into the renderer (no raster), and
// rasterise 500 code points on first use. The reference is a plain byte walk of the same text.
#include <stdio.h>
#include <string.h>

#include <string>

#include "bench_ui.h"
#include "gpu/renderer.h"

int main() {
  Renderer *r = rendererCreateSoftware();
  BumpBuffer *scratch = bumpCreate(16u << 20);
  Font *font = fontCreate();
  if (!benchTextFont(r, scratch, font, "font")) return 1;
  static const char *words[] = {"Pelaa", "ääniraita", "kirjasto", "Ölyinen", "säätö", "ylläpitäjä",
                                "päivitys", "Åland", "asennus", "luku"};
  std::string page;
  int glyphs = 0;
  for (int i = 0; glyphs < 10000; i++) {
    const char *w = words[i % 10];
    page += w;
    page += ' ';
    for (const char *p = w; *p; p++) glyphs += ((unsigned char)*p & 0xC0) != 0x80;
    glyphs++;
  }
  // Lines of about 80 glyphs, like a page of a document.
  std::string lines[200];
  int n = 0;
  for (size_t at = 0; at < page.size() && n < 200; n++) {
    size_t end = page.find(' ', at + 70);
    if (end == std::string::npos) end = page.size();
    lines[n] = page.substr(at, end - at);
    at = end + 1;
  }
  Color clear = {0, 0, 0, 1}, white = {1, 1, 1, 1};
  volatile float sink = 0;
  // Warm the glyphs once.
  for (int i = 0; i < n; i++) sink += fontTextWidth(font, lines[i].c_str());
  double measure = benchBest(20, [&] {
    for (int i = 0; i < n; i++) sink += fontTextWidth(font, lines[i].c_str());
  });
  double draw = benchBest(20, [&] {
    rendererBeginFrame(r, 1440, 4000, 1.0f, &clear);
    for (int i = 0; i < n; i++) fontDrawText(r, font, lines[i].c_str(), 10.0f, 10.0f + 18.0f * i, &white);
    // Quads recorded only: the stream is emptied without drawing.
    r->texturedCount = 0;
    r->spanCount = 0;
  });
  double walk = benchBest(20, [&] {
    unsigned sum = 0;
    for (int i = 0; i < n; i++)
      for (const char *p = lines[i].c_str(); *p; p++) sum += (unsigned char)*p;
    sink += (float)sum;
  });
  printf("font: %d glyphs: measure %.0f glyphs/s, draw %.0f glyphs/s (byte walk %.0f bytes/s)\n", glyphs,
         glyphs / measure, glyphs / draw, page.size() / walk);

  // First-use rasterisation of 500 code points (Latin-1, General Punctuation, Box Drawing, Greek).
  fontDestroy(font);
  font = fontCreate();
  benchTextFont(r, scratch, font, "font");
  uint32_t cps[500];
  int k = 0;
  for (uint32_t c = 0xA0; c < 0x100 && k < 500; c++) cps[k++] = c;
  for (uint32_t c = 0x2000; c < 0x2070 && k < 500; c++) cps[k++] = c;
  for (uint32_t c = 0x2500; c < 0x25A0 && k < 500; c++) cps[k++] = c;
  for (uint32_t c = 0x0391; c < 0x03D0 && k < 500; c++) cps[k++] = c;
  while (k < 500) cps[k] = 0x21 + (uint32_t)(k % 90), k++;
  double t0 = benchSeconds();
  int got = 0;
  for (int i = 0; i < 500; i++) got += fontGlyph(font, cps[i]) != nullptr;
  double first = benchSeconds() - t0;
  printf("font: first use of 500 code points (%d with glyphs): %.2f ms\n", got, first * 1e3);
  fontDestroy(font);

  // The file check before stb_truetype sees a font, beside the whole load it is part of.
  for (const char *file : {"Inter-Regular.ttf", "DejaVuSans.ttf"}) {
    std::string p = std::string(KVT_ROOT_DIR) + "/bin/themes/default/fonts/" + file;
    size_t size = 0;
    uint64_t mark = bumpUsed(scratch);
    unsigned char *data = fontReadFile(scratch, p.c_str(), &size);
    if (!data) continue;
    std::string copy((const char *)data, size);
    bumpRewind(scratch, mark);
    char err[160];
    double check = benchBest(20, [&] { sink = sink + (float)fontCheckFile((const unsigned char *)copy.data(), size, err, sizeof err); });
    double load = benchBest(10, [&] {
      Font *f = fontCreate();
      sink = sink + (float)fontLoadMemory(r, scratch, f, (const unsigned char *)copy.data(), size, 15.0f);
      fontDestroy(f);
    });
    printf("font: check of %s (%zu bytes) %.2f ms within a load of %.2f ms\n", file, size, check * 1e3, load * 1e3);
  }
  bumpFree(scratch);
  rendererDestroy(r);
  return (int)(sink * 0);
}
