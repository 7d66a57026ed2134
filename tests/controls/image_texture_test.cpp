/*
 * Loads an SVG file and an encoded picture held in memory as textures on a software renderer,
 * checks their pixel sizes, then gives the same loaders bad input and reads back what they logged.
 * The renderer outlives the textures made from it, and the log is closed before its text is read.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>

#include "app/png.h"
#include "controls/image_texture.h"
#include "core/log.h"
#include "gpu/renderer.h"
#include "testkit.h"

TEST(ImageTexture, SvgAndPictureBytesBecomeTextures) {
  Renderer *r = rendererCreateSoftware();
  std::string dir = testMakeDir("svgtex");
  testWriteText(dir + "/mark.svg",
                "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 100 50'><rect width='100' height='50' "
                "fill='#c00'/></svg>");
  // The 100 by 50 viewBox at size 64 keeps its shape: 64 * 50 / 100 = 32 rows.
  Texture *t = textureLoadSvg(r, (dir + "/mark.svg").c_str(), 64);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(textureWidth(t), 64);
  EXPECT_EQ(textureHeight(t), 32);
  textureDestroy(t);

  unsigned char px[4 * 3 * 2];
  for (int i = 0; i < 6; i++) {
    px[4 * i] = 10;
    px[4 * i + 1] = 200;
    px[4 * i + 2] = 30;
    px[4 * i + 3] = 255;
  }
  size_t len = 0;
  unsigned char *png = pngEncodePacked(px, 3, 2, 4, &len);
  ASSERT_NE(png, nullptr);
  // The bytes are PNG, so this loader has to take more than WebP.
  t = textureLoadWebp(r, png, len);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(textureWidth(t), 3);
  EXPECT_EQ(textureHeight(t), 2);
  textureDestroy(t);
  // The caller owns the encoded buffer.
  free(png);

  std::string logDir = testMakeDir("svglog");
  logOpen(logDir.c_str(), LOG_INFO);
  EXPECT_EQ(textureLoadSvg(r, (dir + "/missing.svg").c_str(), 64), nullptr);
  EXPECT_EQ(textureLoadSvg(r, nullptr, 64), nullptr);
  EXPECT_EQ(textureLoadWebp(r, "RIFF", 4), nullptr);
  logClose();
  std::string text = testReadFile(logDir + "/bin/log.txt");
  EXPECT_NE(text.find("textureLoadSvg: " + dir + "/missing.svg could not be rasterized"), std::string::npos) << text;
  EXPECT_NE(text.find("textureLoadSvg: (null) could not be rasterized"), std::string::npos);
  rendererDestroy(r);
}
