// SVG reading and rasterising through svgRasterize.
#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "app/png.h"
#include "controls/image.h"
#include "core/svg.h"
#include "testkit.h"

namespace {
// Goes into the expected areas of circles, round line caps and rounded corners.
constexpr double kPi = 3.14159265358979323846;
// Owns a buffer from svgRasterize: four bytes a pixel in the order red, green, blue, alpha, rows
// following each other without padding. The destructor hands it to imageFree, also when it is
// still null after a refused picture. Pass a Raster by pointer or reference, since a copy would
// free the same buffer twice.
struct Raster {
  unsigned char *px = nullptr;
  int w = 0, h = 0;
  ~Raster() { imageFree(px); }
  // There is no bounds check: x must be below w and y below h. In a picture 10 pixels wide, at(5,
  // 3) points at byte (3 * 10 + 5) * 4 = 140.
  const unsigned char *at(int x, int y) const { return px + ((size_t)y * w + x) * 4; }
  // Adds up alpha as fractions of a pixel, which gives the painted area in pixels: a 5.5 by 10
  // rectangle drawn at one pixel a unit comes to about 55. Opacity counts too, so a half
  // transparent area weighs half.
  double alphaSum() const {
    double s = 0;
    for (int i = 0; i < w * h; i++) s += px[i * 4 + 3] / 255.0;
    return s;
  }
};

// Writes the SVG text to a file and rasterises it at size.
void render(Raster *r, const std::string &svg, int size) {
  // Counts through the whole run, so two renders do not share a file name and a case cannot read
  // the picture of an earlier one.
  static int n;
  std::string dir = testMakeDir("svg");
  std::string path = dir + "/pic" + std::to_string(++n) + ".svg";
  // A failed ASSERT leaves just this function. The caller carries on with px still null, so it has
  // to assert px itself before it reads pixels.
  ASSERT_TRUE(testWriteText(path, svg));
  r->px = svgRasterize(path.c_str(), size, &r->w, &r->h);
}

// With no viewBox, a user unit is a tenth of the side: one pixel when rendered at size 10, ten
// pixels at size 100. That is how the coordinates in the tests turn into pixel positions.
std::string svg10(const std::string &body, const std::string &extra = "") {
  return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"10\" height=\"10\"" + extra + ">" + body + "</svg>";
}

// Packs a pixel as 0xRRGGBB, the form in which the expected colours are written. Alpha is left
// out, so a test that must know the pixel was painted looks at that byte separately.
uint32_t rgbAt(const Raster &r, int x, int y) {
  const unsigned char *p = r.at(x, y);
  return ((uint32_t)p[0] << 16) | (p[1] << 8) | p[2];
}
}  // namespace

TEST(Svg, FullCanvasRectFillsEveryPixel) {
  // Size 1 squeezes the picture into a single pixel, and 37 gives a scale of 3.7, so the far edges
  // are reached through fractions. An edge that fell short would leave an alpha below 255 in the
  // last row or column.
  for (int size : {1, 10, 37, 64}) {
    Raster r;
    render(&r, svg10("<rect width=\"10\" height=\"10\" fill=\"#ff0000\"/>"), size);
    ASSERT_NE(r.px, nullptr) << size;
    ASSERT_EQ(r.w, size);
    ASSERT_EQ(r.h, size);
    for (int i = 0; i < size * size; i++) {
      ASSERT_EQ(r.px[i * 4 + 0], 255) << size << " pixel " << i;
      ASSERT_EQ(r.px[i * 4 + 1], 0);
      ASSERT_EQ(r.px[i * 4 + 2], 0);
      ASSERT_EQ(r.px[i * 4 + 3], 255);
    }
  }
}

TEST(Svg, OutputSizeFollowsTheLongerSide) {
  // The longer side becomes size and the other keeps the proportion: 100 by 50 at 64 is a scale of
  // 0.64, which gives 64 by 32. Without width and height, the viewBox supplies the proportion. An
  // inch is 96 units, so a 96 by 48 rectangle fills the 1in by 0.5in picture.
  struct Case { const char *svg; int size, w, h; bool fills = true; };
  const Case cases[] = {
      {"<svg width=\"100\" height=\"50\"><rect width=\"100\" height=\"50\"/></svg>", 64, 64, 32},
      {"<svg width=\"50\" height=\"100\"><rect width=\"50\" height=\"100\"/></svg>", 64, 32, 64},
      {"<svg viewBox=\"0 0 30 20\"><rect width=\"30\" height=\"20\"/></svg>", 48, 48, 32},
      {"<svg width=\"1in\" height=\"0.5in\"><rect width=\"96\" height=\"48\"/></svg>", 96, 96, 48},
      {"<svg width=\"72pt\" height=\"72pt\" viewBox=\"0 0 4 4\"><rect width=\"4\" height=\"4\"/></svg>", 20, 20, 20},
      // at least one pixel wide, though the picture covers only a part of it
      {"<svg width=\"3\" height=\"1000\"><rect width=\"3\" height=\"1000\"/></svg>", 10, 1, 10, false},
  };
  for (const Case &c : cases) {
    Raster r;
    render(&r, c.svg, c.size);
    ASSERT_NE(r.px, nullptr) << c.svg;
    EXPECT_EQ(r.w, c.w) << c.svg;
    EXPECT_EQ(r.h, c.h) << c.svg;
    // the picture fills the whole output
    if (c.fills) {
      EXPECT_NEAR(r.alphaSum(), (double)r.w * r.h, 0.01 * r.w * r.h) << c.svg;
    } else {
      // 3 by 1000 at size 10 is a scale of 0.01. The width of 0.03 is raised to one pixel, but the
      // drawing still covers 0.03 of that column, so the sum is near 0.3 of 10 pixels.
      EXPECT_NEAR(r.alphaSum(), 0.03 * r.w * r.h, 0.01 * r.w * r.h) << c.svg;
    }
  }
}

// The last three rows and the render at the end use the same empty 10 by 10 document, so the size
// alone decides between a refusal and a picture. That final render also shows that a document with
// a size but no shapes is valid.
TEST(Svg, RefusedPictures) {
  struct Case { const char *what; const char *svg; int size; };
  const Case cases[] = {
      {"half a unit square", "<svg width=\"0.5\" height=\"0.5\"><rect width=\"1\" height=\"1\"/></svg>", 64},
      {"no svg element", "<html><rect width=\"10\" height=\"10\"/></html>", 64},
      {"empty and sizeless", "<svg></svg>", 64},
      {"size 0", "<svg width=\"10\" height=\"10\"/>", 0},
      {"negative size", "<svg width=\"10\" height=\"10\"/>", -3},
      {"past the pixel limit", "<svg width=\"10\" height=\"10\"/>", 2049},
  };
  for (const Case &c : cases) {
    Raster r;
    render(&r, c.svg, c.size);
    EXPECT_EQ(r.px, nullptr) << c.what;
  }
  // Left unset because the calls below are judged by their null result and the sizes are not read.
  int w, h;
  EXPECT_EQ(svgRasterize(nullptr, 10, &w, &h), nullptr);
  EXPECT_EQ(svgRasterize("Z:/no/such/file.svg", 10, &w, &h), nullptr);
  Raster ok;  // at the limit itself
  render(&ok, "<svg width=\"10\" height=\"10\"/>", 2048);
  EXPECT_NE(ok.px, nullptr);
}

// Colours are read from the pixel in the middle. Black is the default fill, so a row that expects
// 0x000000 claims that no rule reached the rectangle.
TEST(Svg, ClassRulesAndTheirPrecedence) {
  const std::string rect = "<rect width=\"10\" height=\"10\" ";
  struct Case { const char *what; std::string body; uint32_t rgb; };
  // These rows pin the reader's own order, which is not the CSS cascade: within a sheet the first
  // rule for a class holds, and the class named last in the attribute overrides the ones before
  // it. With class="b a", .b sets blue and .a then sets red. Attributes take effect in the order
  // they are written, so a fill after class replaces the class colour and a fill before it is
  // replaced.
  const Case cases[] = {
      {"first rule for a class wins", "<style>.a{fill:#ff0000}.a{fill:#0000ff}</style>" + rect + "class=\"a\"/>",
       0xFF0000},
      {"the class named last wins", "<style>.a{fill:#ff0000}.b{fill:#0000ff}</style>" + rect + "class=\"a b\"/>",
       0x0000FF},
      {"order in the attribute, not in the sheet",
       "<style>.a{fill:#ff0000}.b{fill:#0000ff}</style>" + rect + "class=\"b a\"/>", 0xFF0000},
      {"a property only one class sets",
       "<style>.a{fill:#ff0000;fill-opacity:1}.b{stroke:none}</style>" + rect + "class=\"a b\"/>", 0xFF0000},
      {"attribute after class overrides", "<style>.a{fill:#ff0000}</style>" + rect + "class=\"a\" fill=\"#00ff00\"/>",
       0x00FF00},
      {"class after attribute overrides", "<style>.a{fill:#ff0000}</style>" + rect + "fill=\"#00ff00\" class=\"a\"/>",
       0xFF0000},
      {"style after class overrides", "<style>.a{fill:#ff0000}</style>" + rect + "class=\"a\" style=\"fill:#0000ff\"/>",
       0x0000FF},
      {"selector list with an element name",
       "<style>.a, .b, path { fill: #00ff00 }</style>" + rect + "class=\"b\"/>", 0x00FF00},
      {"an element selector alone sets nothing", "<style>rect { fill: #00ff00 }</style>" + rect + "/>", 0x000000},
      {"rules reach only the elements read after them",
       rect + "class=\"late\"/><style>.late{fill:#0000ff}</style>", 0x000000},
      {"CDATA, blanks and stray semicolons",
       "<style><![CDATA[\n  .c {\n  ; fill : #ff0000 ;; \n }\n]]></style>" + rect + "class=\"  c  \"/>", 0xFF0000},
      {"unknown class", "<style>.a{fill:#ff0000}</style>" + rect + "class=\"z\"/>", 0x000000},
      {"names before the end of a sheet are dropped",
       "<style>.a</style><style>{fill:#ff0000}</style>" + rect + "class=\"a\"/>", 0x000000},
      {"group class inherited", "<style>.g{fill:#0000ff}</style><g class=\"g\">" + rect + "/></g>", 0x0000FF},
  };
  for (const Case &c : cases) {
    Raster r;
    render(&r, svg10(c.body), 10);
    ASSERT_NE(r.px, nullptr) << c.what;
    EXPECT_EQ(rgbAt(r, 5, 5), c.rgb) << c.what;
    // Tells a black rectangle from one that was not drawn, which the colour alone might not.
    EXPECT_EQ(r.at(5, 5)[3], 255) << c.what;
  }
}

TEST(Svg, AntiAliasedCoverage) {
  // A rect edge through the middle of pixel column 5.
  Raster r;
  render(&r, svg10("<rect width=\"5.5\" height=\"10\"/>"), 10);
  ASSERT_NE(r.px, nullptr);
  // At one pixel a unit, column 5 is half covered: 0.5 * 255 is 127.5, and 122 to 134 passes. The
  // neighbours are wholly inside and wholly outside, so they must match exactly.
  for (int y = 0; y < 10; y++) {
    EXPECT_EQ(r.at(4, y)[3], 255);
    EXPECT_NEAR(r.at(5, y)[3], 128, 6);
    EXPECT_EQ(r.at(6, y)[3], 0);
  }
  // Quarter and three-quarter coverage, and a diagonal half plane.
  struct Case { const char *body; int x, y; double alpha; };
  // A rectangle starting at 2.75 covers the last quarter of column 2, and one starting at 2.25
  // covers three quarters. The polygon's slanted edge is the line x + y = 10, which crosses pixel
  // (4, 5) from corner (5, 5) to corner (4, 6) and cuts it in half. Pixel (2, 7) is cut the same
  // way.
  const Case cases[] = {
      {"<rect x=\"2.75\" y=\"0\" width=\"5\" height=\"10\"/>", 2, 5, 0.25},
      {"<rect x=\"2.25\" y=\"0\" width=\"5\" height=\"10\"/>", 2, 5, 0.75},
      {"<rect x=\"0\" y=\"3.5\" width=\"10\" height=\"5\"/>", 5, 3, 0.5},
      {"<polygon points=\"0,0 10,0 0,10\"/>", 4, 5, 0.5},
      {"<polygon points=\"0,0 10,0 0,10\"/>", 2, 7, 0.5},
  };
  for (const Case &c : cases) {
    Raster q;
    render(&q, svg10(c.body), 10);
    ASSERT_NE(q.px, nullptr);
    EXPECT_NEAR(q.at(c.x, c.y)[3] / 255.0, c.alpha, 0.03) << c.body;
  }
  Raster tri;
  render(&tri, svg10("<polygon points=\"0,0 10,0 0,10\"/>"), 10);
  // The area is 10 * 10 / 2: 45 whole pixels and ten halves along the diagonal.
  EXPECT_NEAR(tri.alphaSum(), 50.0, 0.3);
}

// Coverage is the exact area inside the picture, for shapes cut by any side, slivers narrower
// than a pixel and both fill rules.
TEST(Svg, CoverageIsTheVisibleArea) {
  // The area is the sum over the picture, and the probe at x, y makes sure the paint is also in
  // the right place, since a shifted shape could have the same sum.
  struct Case { const char *what; const char *body; double area; int x, y, alpha; };
  // Parts outside the 10 by 10 picture must not count. The polygon through the left side has the
  // edge y = (x + 10) / 3, which leaves 50 below it; the one through the right side has y = x / 2,
  // which leaves 75. The sliver covers 0.2 of a column, so alpha is 51. The two squares of 36
  // overlap in 4: even-odd drops the overlap twice for 64, non-zero counts it once for 68.
  const Case cases[] = {
      {"past left and right", "<rect x=\"-5\" y=\"2\" width=\"20\" height=\"3\"/>", 30, 9, 3, 255},
      {"past left, first column", "<rect x=\"-5\" y=\"2\" width=\"20\" height=\"3\"/>", 30, 0, 4, 255},
      {"past top and bottom", "<rect x=\"2.5\" y=\"-4\" width=\"5\" height=\"20\"/>", 50, 2, 9, 128},
      {"diagonal through the left side", "<polygon points=\"-10,0 20,10 -10,10\"/>", 50, 0, 9, 255},
      {"diagonal through the right side", "<polygon points=\"0,0 20,10 0,10\"/>", 75, 9, 9, 255},
      {"sliver", "<rect x=\"3.3\" width=\"0.2\" height=\"10\"/>", 2, 3, 5, 51},
      {"wholly right", "<rect x=\"12\" width=\"3\" height=\"10\"/>", 0, 9, 5, 0},
      {"wholly left", "<rect x=\"-5\" width=\"3\" height=\"10\"/>", 0, 0, 5, 0},
      {"huge triangle", "<polygon points=\"-1e6,-1e6 1e6,-1e6 0,1e6\"/>", 100, 9, 9, 255},
      {"even-odd overlap", "<path fill-rule=\"evenodd\" d=\"M0 0h6v6h-6z M4 4h6v6h-6z\"/>", 64, 5, 5, 0},
      {"non-zero overlap", "<path d=\"M0 0h6v6h-6z M4 4h6v6h-6z\"/>", 68, 5, 5, 255},
      {"even-odd, opposite windings", "<path fill-rule=\"evenodd\" d=\"M0 0h6v6h-6z M4 4v6h6v-6z\"/>", 64, 5, 5, 0},
  };
  for (const Case &c : cases) {
    Raster r;
    render(&r, svg10(c.body), 10);
    ASSERT_NE(r.px, nullptr) << c.what;
    EXPECT_NEAR(r.alphaSum(), c.area, 0.25) << c.what;
    // One step of slack covers the rounding to a byte, such as 127.5 for half a pixel.
    EXPECT_NEAR(r.at(c.x, c.y)[3], c.alpha, 1) << c.what;
  }
}

TEST(Svg, ArcsDrawTheCircle) {
  const char *circle = "<svg width=\"100\" height=\"100\"><circle cx=\"50\" cy=\"50\" r=\"40\"/></svg>";
  // All of these trace the circle around (50, 50) with radius 40. The second uses relative arcs
  // and lets the minus sign separate numbers. The third stops 0.01 short of its start, because an
  // arc that ends where it starts draws nothing. In the fourth the ends are 80 apart, so a radius
  // of 1 has to grow to 40.
  const char *arcs[] = {
      "<svg width=\"100\" height=\"100\"><path d=\"M10 50 A40 40 0 0 1 90 50 A40 40 0 0 1 10 50 Z\"/></svg>",
      "<svg width=\"100\" height=\"100\"><path d=\"M10,50a40,40,0,1,0,80,0a40,40,0,1,0-80,0z\"/></svg>",
      "<svg width=\"100\" height=\"100\"><path d=\"M50 10A40 40 0 1 1 49.99 10z\"/></svg>",
      // radii too small are scaled up to reach the end point
      "<svg width=\"100\" height=\"100\"><path d=\"M10 50 A1 1 0 0 0 90 50 A1 1 0 0 0 10 50\"/></svg>",
      // a rotated ellipse that is a circle
      "<svg width=\"100\" height=\"100\"><path d=\"M10 50 A40 40 30 1 1 90 50 A 40 40 30 1 1 10 50\"/></svg>",
  };
  Raster ref;
  render(&ref, circle, 100);
  ASSERT_NE(ref.px, nullptr);
  // The reference is held to the true area first, within 0.3 percent, because the arcs below are
  // compared with it and not with the formula.
  EXPECT_NEAR(ref.alphaSum(), kPi * 40 * 40, 0.003 * kPi * 1600);
  for (const char *a : arcs) {
    Raster r;
    render(&r, a, 100);
    ASSERT_NE(r.px, nullptr) << a;
    EXPECT_NEAR(r.alphaSum(), ref.alphaSum(), 0.004 * ref.alphaSum()) << a;
    int worst = 0;
    // Equal areas could hide an outline that is displaced or dented, so the largest difference at
    // a single pixel is limited as well.
    for (int i = 0; i < 100 * 100; i++) worst = std::max(worst, abs(r.px[i * 4 + 3] - ref.px[i * 4 + 3]));
    EXPECT_LE(worst, 40) << a;
  }
}

TEST(Svg, StrokesFillRulesAndPaints) {
  struct Case { const char *what; const char *body; double area; };
  // Drawn at one pixel a unit. A line of 80 by 4 gives 320; square caps add 2 at both ends, and
  // round caps add two half discs of radius 2. The ring's stroke lies half outside and half inside
  // its edge, hence 62 and 58. A hole of radius 20 takes 400 from 1600. The rounded corners
  // together miss four squares of 20 by 20 less one full disc of radius 20.
  const Case areas[] = {
      {"butt caps", "<line x1=\"10\" y1=\"50\" x2=\"90\" y2=\"50\" stroke=\"#000\" stroke-width=\"4\"/>", 320},
      {"square caps",
       "<line x1=\"10\" y1=\"50\" x2=\"90\" y2=\"50\" stroke=\"#000\" stroke-width=\"4\" stroke-linecap=\"square\"/>",
       336},
      {"round caps",
       "<line x1=\"10\" y1=\"50\" x2=\"90\" y2=\"50\" stroke=\"#000\" stroke-width=\"4\" stroke-linecap=\"round\"/>",
       320 + kPi * 4},
      {"stroked square ring",
       "<rect x=\"20\" y=\"20\" width=\"60\" height=\"60\" fill=\"none\" stroke=\"#000\" stroke-width=\"2\"/>",
       62 * 62 - 58 * 58},
      {"nonzero: inner circle of the same direction is filled",
       "<path d=\"M10 50 A40 40 0 1 1 90 50 A40 40 0 1 1 10 50 Z M30 50 A20 20 0 1 1 70 50 A20 20 0 1 1 30 50 Z\"/>",
       kPi * 1600},
      {"evenodd: inner circle is a hole",
       "<path fill-rule=\"evenodd\" d=\"M10 50 A40 40 0 1 1 90 50 A40 40 0 1 1 10 50 Z M30 50 A20 20 0 1 1 70 50 A20 "
       "20 0 1 1 30 50 Z\"/>",
       kPi * 1200},
      {"opposite direction is a hole under nonzero",
       "<path d=\"M10 50 A40 40 0 1 1 90 50 A40 40 0 1 1 10 50 Z M30 50 A20 20 0 1 0 70 50 A20 20 0 1 0 30 50 Z\"/>",
       kPi * 1200},
      {"half opacity", "<rect width=\"100\" height=\"100\" fill-opacity=\"0.5\"/>", 5000},
      {"group opacity multiplies",
       "<g opacity=\"0.5\"><rect width=\"100\" height=\"100\" opacity=\"0.5\"/></g>", 2500},
      {"display none", "<rect width=\"100\" height=\"100\" display=\"none\"/>", 0},
      {"defs are not drawn", "<defs><rect width=\"100\" height=\"100\"/></defs>", 0},
      {"transform list", "<g transform=\"translate(50 0) scale(0.5)\"><rect width=\"100\" height=\"100\"/></g>", 2500},
      {"rounded rect", "<rect x=\"10\" y=\"10\" width=\"80\" height=\"80\" rx=\"20\"/>", 6400 - (4 - kPi) * 400},
      {"polyline fills as closed", "<polyline points=\"0,0 100,0 100,100\"/>", 5000},
  };
  for (const Case &c : areas) {
    Raster r;
    render(&r, std::string("<svg width=\"100\" height=\"100\">") + c.body + "</svg>", 100);
    ASSERT_NE(r.px, nullptr) << c.what;
    // The extra pixel of slack keeps small and empty areas from needing an exact match. Half
    // opacity stored as 128 would sum to about 5020 instead of 5000, inside the 51 allowed.
    EXPECT_NEAR(r.alphaSum(), c.area, 0.01 * c.area + 1.0) << c.what;
  }
  // Miter joins: sharp corners up to the limit, bevelled beyond it.
  Raster miter, bevel;
  // Half the angle at the vertex has a tangent of 4 / 8, so the miter is about 2.24 times the
  // stroke width. That is under the default limit of 4 and over the 1.5 used for the bevel. The
  // vertex is at pixel row 10: the miter reaches past the top of the picture, while the bevel ends
  // near row 8, so row 2 tells them apart.
  render(&miter, svg10("<path d=\"M1 9 L5 1 L9 9\" fill=\"none\" stroke=\"#000\" stroke-width=\"1\"/>"), 100);
  render(&bevel, svg10("<path d=\"M1 9 L5 1 L9 9\" fill=\"none\" stroke=\"#000\" stroke-width=\"1\" stroke-miterlimit=\"1.5\"/>"), 100);
  ASSERT_NE(miter.px, nullptr);
  ASSERT_NE(bevel.px, nullptr);
  EXPECT_GT(miter.at(50, 2)[3], 200);  // the tip above the vertex
  EXPECT_EQ(bevel.at(50, 2)[3], 0);
  // Gradients: a left-to-right linear one, and a radial one bright in the middle.
  Raster lin;
  // By default the gradient runs across the shape's own box. The centre of column 1 lies at offset
  // 0.015, which leaves red near 251 and blue near 4; column 50 lies at 0.505, close to an even
  // mix.
  render(&lin, svg10("<defs><linearGradient id=\"g\"><stop offset=\"0\" stop-color=\"#ff0000\"/><stop offset=\"1\" "
                     "stop-color=\"#0000ff\"/></linearGradient></defs><rect width=\"10\" height=\"10\" fill=\"url(#g)\"/>"),
         100);
  ASSERT_NE(lin.px, nullptr);
  EXPECT_GT(lin.at(1, 50)[0], 240);
  EXPECT_LT(lin.at(1, 50)[2], 15);
  EXPECT_LT(lin.at(98, 50)[0], 15);
  EXPECT_NEAR(lin.at(50, 50)[0], 128, 6);
  EXPECT_NEAR(lin.at(50, 50)[2], 128, 6);
  Raster rad;
  // The default radius is half the box, 50 pixels here. Pixel (1, 1) is about 69 pixels from the
  // centre, beyond the last stop, so it takes that stop's black and its half opacity.
  render(&rad, svg10("<radialGradient id=\"r\"><stop offset=\"0\" stop-color=\"#fff\"/><stop offset=\"1\" "
                     "stop-color=\"#000\" stop-opacity=\"0.5\"/></radialGradient><rect width=\"10\" height=\"10\" "
                     "fill=\"url(#r)\"/>"),
         100);
  ASSERT_NE(rad.px, nullptr);
  EXPECT_GT(rad.at(50, 50)[0], 245);
  EXPECT_GE(rad.at(50, 50)[3], 250);
  EXPECT_LT(rad.at(1, 1)[0], 10);
  EXPECT_NEAR(rad.at(1, 1)[3], 128, 4);
  // A missing gradient paints nothing.
  Raster missing;
  render(&missing, svg10("<rect width=\"10\" height=\"10\" fill=\"url(#nope)\"/>"), 10);
  ASSERT_NE(missing.px, nullptr);
  // The picture itself must exist and be blank: the unresolved reference does not fall back to the
  // default black.
  EXPECT_EQ(missing.alphaSum(), 0);
}

TEST(Svg, ViewBoxAndAspectRatio) {
  struct Case { const char *what; const char *attrs; int x, y, alpha; };
  // The document is 100 by 50, so a view box of 10 by 10 fits at scale 5 as a square of 50.
  // Centred, it spans x 25 to 75; with xMinYMin it spans 0 to 50. With none, x is scaled by 10 and
  // y by 5 to fill the picture. A view box starting at 5 then shifts the drawing 50 pixels left
  // and leaves the right half empty.
  const Case cases[] = {
      {"meet centres the square", "viewBox=\"0 0 10 10\"", 10, 25, 0},
      {"meet centre filled", "viewBox=\"0 0 10 10\"", 50, 25, 255},
      {"xMinYMin meet at the left", "viewBox=\"0 0 10 10\" preserveAspectRatio=\"xMinYMin meet\"", 10, 25, 255},
      {"xMinYMin meet leaves the right", "viewBox=\"0 0 10 10\" preserveAspectRatio=\"xMinYMin\"", 90, 25, 0},
      {"none stretches", "viewBox=\"0 0 10 10\" preserveAspectRatio=\"none\"", 2, 25, 255},
      {"view box origin moves the drawing", "viewBox=\"5 0 10 10\" preserveAspectRatio=\"none\"", 90, 25, 0},
  };
  for (const Case &c : cases) {
    Raster r;
    render(&r, std::string("<svg width=\"100\" height=\"50\" ") + c.attrs +
                   "><rect width=\"10\" height=\"10\" fill=\"#000\"/></svg>", 100);
    ASSERT_NE(r.px, nullptr) << c.what;
    ASSERT_EQ(r.w, 100);
    ASSERT_EQ(r.h, 50);
    EXPECT_EQ(r.at(c.x, c.y)[3], c.alpha) << c.what;
  }
}

TEST(Svg, HostileDocumentsStayBounded) {
  std::string deep = "<svg width=\"10\" height=\"10\">";
  for (int i = 0; i < 500; i++) deep += "<g>";
  deep += "<rect width=\"10\" height=\"10\"/>";
  for (int i = 0; i < 500; i++) deep += "</g>";
  deep += "</svg>";
  // The documents mix deep nesting, coordinates near the end of the float range, degenerate shapes
  // and text that breaks off. A later check picks docs[3] by its index, so a row added above that
  // one has to change the index too.
  const std::string docs[] = {
      deep,
      svg10("<path d=\"M 1e38 1e38 L -1e38 5 L 5 1e38 Z\"/>"),
      svg10("<path d=\"M0 0 C 1e30 -1e30 -1e30 1e30 10 10 Z\" stroke=\"#000\" stroke-width=\"1e20\"/>"),
      svg10("<path d=\"M5 5 L5 5\" stroke=\"#000\" stroke-linecap=\"round\" stroke-width=\"4\"/>"),
      svg10("<path d=\"M 1 2 3 Q z L 5 5 A 0 0 0 0 0 9 9\"/>"),
      svg10("<rect width=\"10\" height=\"10\" transform=\"scale(0)\"/><circle r=\"-5\"/><ellipse rx=\"nan\"/>"),
      svg10("<path d=\"M0 0 L1e30 5 L5 1e30 Z\" transform=\"scale(1e30)\" stroke=\"#000\"/>"),
      svg10("<path d=\"M-1e6 -1e6 C 1e7 -1e7 -1e7 1e7 1e6 1e6 C 5 5 6 6 -1e6 -1e6\" stroke=\"#000\" stroke-width=\"3\"/>"),
      "<svg width=\"10\" height=\"10\"><rect width=\"10\" height=\"10\" fill=\"#",
      "<svg width=\"10\" height=\"10\"><style>.a{fill:red",
  };
  for (const std::string &d : docs) {
    Raster r;
    render(&r, d, 32);
    // Either outcome is accepted, a refusal or a picture. What counts is that the call returns and
    // that a picture has the requested width.
    if (r.px) {
      EXPECT_EQ(r.w, 32);
    }
  }
  Raster dot;
  render(&dot, docs[3], 10);
  ASSERT_NE(dot.px, nullptr);
  // The two caps join to a disc of radius 2, half the stroke width.
  EXPECT_NEAR(dot.alphaSum(), kPi * 4, 0.5);  // a zero-length line shows its round caps
}

// Gradients whose transform cannot map pixels to gradient space (not finite, singular, squeezed
// past what a pixel resolves) paint the shape in their first stop's colour; huge but invertible
// ones still map every pixel to a stop colour. None may read outside the colour table.
TEST(Svg, DegenerateGradientTransforms) {
  const uint32_t red = 0xFF0000, blue = 0x0000FF;
  // grad holds just the opening tag; the loop adds the stops and the closing tag.
  struct Case { const char *what; const char *grad; uint32_t rgb; };
  // 1e39 is beyond the largest float. The matrix with parallel columns has determinant 0. Under
  // the huge scales every pixel maps to almost the same point, the origin of gradient space: that
  // is offset 0 for the linear gradient, and about 0.71 from the radial one's centre, outside its
  // radius of 0.5, hence blue.
  const Case cases[] = {
      {"scale(0)", "<linearGradient id=\"g\" gradientTransform=\"scale(0)\">", red},
      {"not finite", "<linearGradient id=\"g\" gradientTransform=\"matrix(1e39 0 0 1e39 0 0)\">", red},
      {"parallel columns", "<radialGradient id=\"g\" gradientTransform=\"matrix(1e20 1e20 1e20 1e20 0 0)\">", red},
      {"squeezed", "<linearGradient id=\"g\" gradientTransform=\"rotate(30) scale(1e-30)\">", red},
      {"squeezed radial", "<radialGradient id=\"g\" gradientTransform=\"matrix(1e-9 0 0 1e-9 0 0)\">", red},
      {"NaN angle", "<linearGradient id=\"g\" gradientTransform=\"rotate(1e39)\">", red},
      {"huge linear: all at its start", "<linearGradient id=\"g\" gradientTransform=\"matrix(1e30 0 0 1e30 0 0)\">", red},
      {"huge radial: all past its edge",
       "<radialGradient id=\"g\" gradientTransform=\"rotate(1e30) scale(1e30)\">", blue},
      {"infinite vector, repeat",
       "<linearGradient id=\"g\" gradientUnits=\"userSpaceOnUse\" x1=\"-1e38\" x2=\"1e38\" spreadMethod=\"repeat\">", red},
      {"infinite vector, reflect",
       "<linearGradient id=\"g\" gradientUnits=\"userSpaceOnUse\" x1=\"-1e38\" x2=\"1e38\" spreadMethod=\"reflect\">", red},
  };
  for (const Case &c : cases) {
    // The closing tag has to match the element that grad opened, and "radial" occurs in just one
    // of the two names.
    std::string end = strstr(c.grad, "radial") ? "</radialGradient>" : "</linearGradient>";
    std::string defs = std::string("<defs>") + c.grad + "<stop offset=\"0\" stop-color=\"#ff0000\"/>" +
                       "<stop offset=\"1\" stop-color=\"#0000ff\"/>" + end + "</defs>";
    // Used as a fill and as a stroke. The stroke reaches 15 units to either side of the
    // rectangle's edges at -5 and 15, so it too covers the whole picture.
    for (const char *paint : {"fill=\"url(#g)\"", "fill=\"none\" stroke=\"url(#g)\" stroke-width=\"30\""}) {
      Raster r;
      // The rectangle overhangs the picture on every side, so no pixel is partly covered and the
      // checks below can be exact.
      render(&r, svg10(defs + "<rect x=\"-5\" y=\"-5\" width=\"20\" height=\"20\" " + paint + "/>"), 20);
      ASSERT_NE(r.px, nullptr) << c.what;
      for (int i = 0; i < r.w * r.h; i++) {
        ASSERT_EQ(rgbAt(r, i % r.w, i / r.w), c.rgb) << c.what << " " << paint << " pixel " << i;
        ASSERT_EQ(r.px[i * 4 + 3], 255) << c.what << " " << paint << " pixel " << i;
      }
    }
  }
}

TEST(Svg, PathCommands) {
  struct Case { const char *d; double area; };
  // The Q curve encloses two thirds of its control triangle of 100 * 50 / 2. The T row splits that
  // into one bow above the line and one below, with the same total. Each S bow encloses 1500.
  // After z the pen is back at (10, 10), so m20 20 starts at (30, 30), and drawing that square the
  // other way round makes it a hole. In the last row 1.5.5 reads as 1.5 and 0.5, and the minus
  // starts a new number.
  const Case cases[] = {
      {"M10 10 H90 V90 H10 Z", 6400},
      {"M10 10 h80 v80 h-80 z", 6400},
      {"m10 10 80 0 0 80 -80 0z", 6400},  // pairs after a move are lines
      {"M10 10 L90 10 90 90 10 90", 6400},
      {"M10,10L90,10L90,90L10,90zM30 30h40v40h-40z", 6400},  // same winding: no hole
      {"M10 10 h80 v80 h-80 z m20 20 v40 h40 v-40 z", 6400 - 1600},  // relative after z, reversed
      {"M0 50 Q50 0 100 50 Z", 2500 * 2.0 / 3.0},
      {"M0 50 Q25 0 50 50 T100 50 Z", 2500 * 2.0 / 3.0},  // T reflects the control point
      {"M0 50 q25 -50 50 0 t50 0 z", 2500 * 2.0 / 3.0},
      {"M0 50 C0 0 50 0 50 50 S100 100 100 50 Z", 3000},  // S reflects the second control point
      {"M0 50 c0 -50 50 -50 50 0 s50 50 50 0 z", 3000},
      {"M1.5.5L98.5.5 98.5 99.5-.5 99.5z", 98.5 * 99 - 0.5 * 0.5 * 99 + 0.25 * 99},
  };
  for (const Case &c : cases) {
    Raster r;
    render(&r, std::string("<svg width=\"100\" height=\"100\"><path d=\"") + c.d + "\"/></svg>", 100);
    ASSERT_NE(r.px, nullptr) << c.d;
    EXPECT_NEAR(r.alphaSum(), c.area, 0.01 * c.area + 1.0) << c.d;
  }
}

// Launcher-style icons of our own render at any size.
TEST(Svg, IconsRenderAtEverySize) {
  const char *icons[] = {"play", "gear", "folder", "mark", "chat"};
  const char *dump = getenv("KVT_SVG_DUMP");  // a folder to keep the renders in, for looking at
  for (const char *icon : icons) {
    std::string path = std::string(testSourceDir()) + "/tests/image/icons/" + icon + ".svg";
    for (int size : {16, 24, 48, 128, 256}) {
      int w = 0, h = 0;
      // Held as a plain pointer and freed at the end of the round. The assertion after it is the
      // one early exit, and it is taken when there is nothing to free.
      unsigned char *px = svgRasterize(path.c_str(), size, &w, &h);
      ASSERT_NE(px, nullptr) << icon << " " << size;
      EXPECT_EQ(std::max(w, h), size) << icon;
      double cover = 0;
      for (int i = 0; i < w * h; i++) cover += px[i * 4 + 3] / 255.0;
      // A fifth of the area is enough to catch a blank or nearly blank render.
      EXPECT_GT(cover, 0.2 * w * h) << icon << " " << size;
      if (dump) {
        std::string out = std::string(dump) + "/" + icon + "-" + std::to_string(size) + ".png";
        // Expected rather than asserted, so a failed save still reaches imageFree.
        EXPECT_EQ(pngSave(out.c_str(), w, h, 4, px), 1) << out;
      }
      imageFree(px);
    }
  }
}
