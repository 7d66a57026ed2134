// A paragraph of Finnish text in every theme font, drawn on the software path: each line puts
// ink inside its own line box and nowhere else. With KVT_FONT_SHEET set, the picture is also
// written there as a PNG for a person to look at.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "app/png.h"
#include "gpu/renderer.h"
#include "gpu/soft_raster.h"
#include "testkit.h"
#include "ui/font.h"

TEST(FontSheet, FinnishParagraphInEveryFont) {
  const char *files[] = {"Inter-Regular.ttf", "Inter-SemiBold.ttf", "Inter-Bold.ttf", "DejaVuSans.ttf",
                         "DejaVuSansMono.ttf", "Oswald-Regular.ttf", "Oswald-Medium.ttf", "Oswald-Bold.ttf"};
  const char *text =
      "Hyvää päivää! Öisin Åke pelaa vanhoja DOS-pelejä: äänikortti, säätö ja ylläpitäjän ohjeet löytyvät "
      "kirjastosta. Ääkköset – ä, ö, å, Ä, Ö, Å – näkyvät oikein.";
  // The picture has a band of two line heights, 128 pixels, per font: eight fonts make 1024 rows.
  // The 8 stands for the length of files, so a ninth font needs it raised, or the checks below
  // would read past the last row.
  const int W = 900, lineH = 64, H = lineH * 8 * 2;
  Renderer *r = rendererCreateSoftware();
  BumpBuffer *scratch = bumpCreate(16u << 20);
  std::vector<Font *> fonts;
  for (const char *f : files) {
    Font *font = fontCreate();
    std::string path = std::string(testRootDir()) + "/bin/themes/velvet2/fonts/" + f;
    ASSERT_EQ(fontLoad(r, scratch, font, path.c_str(), nullptr, 15.0f), 1) << path;
    fonts.push_back(font);
  }
  Color clear = {0.08f, 0.08f, 0.09f, 1}, ink = {0.92f, 0.92f, 0.94f, 1};
  rendererBeginFrame(r, W, H, 1.0f, &clear);
  for (size_t i = 0; i < fonts.size(); i++) {
    // Font i starts 8 pixels into its band, so font 2 starts at 264 in the band from 256 to 383,
    // and its box of 112 pixels ends at 376.
    float top = (float)(i * 2 * lineH) + 8;
    fontDrawWrapped(r, fonts[i], text, 12, top, W - 24, 2.0f * lineH - 16, 0, 0, &ink);
  }
  rendererEndFrame(r);
  const SoftRaster *s = r->backend->soft;
  ASSERT_EQ(s->width, W);
  std::vector<unsigned char> rgba((size_t)W * H * 4);
  // The corner pixel lies in the margin outside the first text box, so it holds the clear colour
  // exactly as the raster stored it.
  const uint32_t background = s->target[0];
  for (size_t i = 0; i < fonts.size(); i++) {
    int inkIn = 0, inkOutside = 0;
    int y0 = (int)(i * 2 * lineH), y1 = y0 + 2 * lineH;
    for (int y = y0; y < y1; y++)
      for (int x = 0; x < W; x++) {
        if (s->target[(size_t)y * W + x] == background) continue;
        // The text box spans x 12 to 888; two more pixels are allowed at the left, right and top,
        // and six at the bottom.
        bool inside = x >= 10 && x < W - 10 && y >= y0 + 6 && y < y1 - 2;
        if (inside) inkIn++;
        else inkOutside++;
      }
    // A font that drew nothing would pass the check for ink outside.
    EXPECT_GT(inkIn, 2000) << files[i];
    EXPECT_EQ(inkOutside, 0) << files[i];
  }
  for (size_t i = 0; i < (size_t)W * H; i++) {
    uint32_t p = s->target[i];
    rgba[4 * i] = (unsigned char)(p >> 16);
    rgba[4 * i + 1] = (unsigned char)(p >> 8);
    rgba[4 * i + 2] = (unsigned char)p;
    rgba[4 * i + 3] = 255;
  }
  if (const char *out = getenv("KVT_FONT_SHEET")) {
    EXPECT_EQ(pngSave(out, W, H, 4, rgba.data()), 1);
  }
  for (Font *f : fonts) fontDestroy(f);
  bumpFree(scratch);
  rendererDestroy(r);
}
