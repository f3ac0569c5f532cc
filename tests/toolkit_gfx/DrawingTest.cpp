// Shapes, transforms, graphics-state stack, line widths, arcs, clips, masks and patterns.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <vector>

#include "gfx/QtBridge.h"
#include "toolkit/Graphics.h"

namespace {

// A small canvas with pixel access in y-up user coordinates.
struct Canvas {
  int w, h;
  std::vector<uint8_t> mem;
  tk::BitmapContext ctx;
  Canvas(int w_, int h_) : w(w_), h(h_), mem(size_t(w_ * h_) * 4, 0), ctx(mem.data(), w_, h_, size_t(w_) * 4) {}
  // The pixel whose centre is at user (x + 0.5, y + 0.5) of the untransformed space.
  const uint8_t* at(int x, int y) const { return &mem[(size_t(h - 1 - y) * size_t(w) + size_t(x)) * 4]; }
  int alpha(int x, int y) const { return at(x, y)[3]; }
  int inkCount() const {
    int n = 0;
    for (size_t i = 3; i < mem.size(); i += 4) n += mem[i] > 127;
    return n;
  }
};

TEST(Drawing, TransformsAndTheStateStack) {
  Canvas c(20, 20);
  c.ctx.setFillColor(tk::Color::rgb255(255, 0, 0));
  c.ctx.saveGState();
  c.ctx.translate(10, 5);
  c.ctx.scale(2, 3);
  c.ctx.fillRect({0, 0, 1, 1});  // covers x 10..12, y 5..8
  c.ctx.setFillColor(tk::Color::rgb255(0, 255, 0));
  c.ctx.restoreGState();
  c.ctx.restoreGState();  // unmatched: ignored
  c.ctx.fillRect({0, 0, 1, 1});  // back at the origin, red again
  EXPECT_EQ(c.alpha(10, 5), 255);
  EXPECT_EQ(c.alpha(11, 7), 255);
  EXPECT_EQ(c.alpha(12, 5), 0);
  EXPECT_EQ(c.alpha(10, 8), 0);
  EXPECT_EQ(c.at(0, 0)[0], 255);
  EXPECT_EQ(c.at(0, 0)[1], 0);

  // Rotation is counter-clockwise in a y-up space: +x turns into +y.
  Canvas r(20, 20);
  r.ctx.translate(10, 10);
  r.ctx.rotate(90);
  r.ctx.setFillColor(tk::Color::black());
  r.ctx.fillRect({2, -1, 5, 1});  // lands on x 10..11, y 12..17
  EXPECT_EQ(r.alpha(10, 14), 255);
  EXPECT_EQ(r.alpha(14, 10), 0);
  tk::Point dev = r.ctx.userToDevice({4, 0});
  EXPECT_NEAR(dev.x, 10, 1e-9);
  EXPECT_NEAR(dev.y, 20 - 14, 1e-9);
  tk::Point back = r.ctx.deviceToUser(dev);
  EXPECT_NEAR(back.x, 4, 1e-9);
  EXPECT_NEAR(back.y, 0, 1e-9);
}

// Ink rows of a horizontal line stroked at y = 20 across the canvas.
int strokeThickness(double defaultWidth, std::optional<double> pathWidth, std::optional<double> contextWidth) {
  Canvas c(40, 40);
  tk::Path::setDefaultLineWidth(defaultWidth);
  tk::Path p;
  p.moveTo({0, 20});
  p.lineTo({40, 20});
  if (pathWidth) p.setLineWidth(*pathWidth);
  if (contextWidth) c.ctx.setLineWidth(*contextWidth);
  c.ctx.setStrokeColor(tk::Color::black());
  c.ctx.setShouldAntialias(false);
  c.ctx.strokePath(p);
  int rows = 0;
  for (int y = 0; y < 40; ++y) rows += c.alpha(20, y) > 0;
  tk::Path::setDefaultLineWidth(1);
  return rows;
}

TEST(Drawing, LineWidthsPathThenContextThenProcessDefault) {
  EXPECT_EQ(strokeThickness(6, std::nullopt, std::nullopt), 6);
  EXPECT_EQ(strokeThickness(6, 2.0, std::nullopt), 2);
  EXPECT_EQ(strokeThickness(6, std::nullopt, 4.0), 4);
  EXPECT_EQ(strokeThickness(6, 2.0, 4.0), 2);
  EXPECT_EQ(tk::Path::defaultLineWidth(), 1);
}

TEST(Drawing, ArcsRunCounterClockwiseUnlessAsked) {
  // A pie slice from 0 to 90 degrees fills the upper-right quadrant; clockwise the rest.
  for (bool clockwise : {false, true}) {
    Canvas c(40, 40);
    tk::Path p;
    p.moveTo({20, 20});
    p.addArc({20, 20}, 15, 0, 90, clockwise);
    p.close();
    c.ctx.fillPath(p);
    EXPECT_EQ(c.alpha(27, 27) == 255, !clockwise) << clockwise;
    EXPECT_EQ(c.alpha(12, 12) == 255, clockwise) << clockwise;
    EXPECT_EQ(c.alpha(12, 27) == 255, clockwise) << clockwise;
  }
  tk::Path ring;
  ring.addArc({0, 0}, 10, 0, 360);
  EXPECT_NEAR(ring.bounds().width(), 20, 0.01);
  EXPECT_TRUE(ring.contains({0, 0}));

  // An oval inscribed in its rectangle.
  Canvas o(40, 20);
  o.ctx.fillOval({0, 0, 40, 20});
  EXPECT_EQ(o.alpha(20, 10), 255);
  EXPECT_EQ(o.alpha(1, 1), 0);
  EXPECT_EQ(o.alpha(38, 18), 0);
}

TEST(Drawing, FramesStayInsideTheirRectangle) {
  Canvas c(10, 10);
  c.ctx.frameRect({2, 2, 6, 6}, 1);
  EXPECT_EQ(c.alpha(2, 2), 255);
  EXPECT_EQ(c.alpha(7, 7), 255);
  EXPECT_EQ(c.alpha(4, 4), 0);
  EXPECT_EQ(c.alpha(1, 2), 0);
  EXPECT_EQ(c.alpha(8, 7), 0);
}

TEST(Drawing, ClipsToRectsPathsAndMasks) {
  Canvas c(10, 10);
  c.ctx.saveGState();
  c.ctx.clipToRect({0, 0, 5, 10});
  c.ctx.clipToRect({0, 0, 10, 5});
  c.ctx.fillRect({0, 0, 10, 10});
  c.ctx.restoreGState();
  EXPECT_EQ(c.alpha(4, 4), 255);
  EXPECT_EQ(c.alpha(5, 4), 0);
  EXPECT_EQ(c.alpha(4, 5), 0);
  c.ctx.fillRect({9, 9, 1, 1});
  EXPECT_EQ(c.alpha(9, 9), 255) << "restore lifts the clip";

  // Mask 4x1: 0 lets drawing through, 255 holds it back, stretched over (0,0,8,1).
  const uint8_t m[] = {0, 255, 128, 0};
  Canvas k(8, 2);
  k.ctx.clipToMask({0, 0, 8, 1}, tk::Image::mask(m, 4, 1, 4, 8, 8, false));
  k.ctx.setFillColor(tk::Color::rgb255(0, 0, 255));
  k.ctx.fillRect({0, 0, 8, 2});
  EXPECT_EQ(k.alpha(0, 0), 255);
  EXPECT_EQ(k.alpha(1, 0), 255);
  EXPECT_EQ(k.alpha(2, 0), 0);
  EXPECT_NEAR(k.alpha(4, 0), 127, 1);
  EXPECT_EQ(k.at(4, 0)[2], k.alpha(4, 0));
  EXPECT_EQ(k.alpha(0, 1), 0) << "outside the mask's rectangle nothing is drawn";

  // A soft clip combines with a mode Qt lacks.
  Canvas h(8, 1);
  h.ctx.setFillColor(tk::Color::rgb255(200, 0, 0));
  h.ctx.fillRect({0, 0, 8, 1});
  h.ctx.clipToMask({0, 0, 8, 1}, tk::Image::mask(m, 4, 1, 4, 8, 8, false));
  h.ctx.setBlendMode(tk::BlendMode::Luminosity);
  h.ctx.setFillColor(tk::Color::white());
  h.ctx.fillRect({0, 0, 8, 1});
  EXPECT_EQ(h.at(0, 0)[1], 255) << "white luminosity where the mask paints";
  EXPECT_EQ(h.at(2, 0)[0], 200);
  EXPECT_EQ(h.at(2, 0)[1], 0) << "untouched where it does not";
}

TEST(Drawing, PatternsTileFromTheOrigin) {
  // A 2x2 tile: top-left red, the rest transparent; 2x2 user units a tile.
  const uint8_t t[] = {255, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  tk::Image tile = tk::Image::fromRGBA(t, 2, 2, 8, tk::AlphaInfo::PremultipliedLast, {}, false);
  Canvas c(8, 8);
  c.ctx.setFillPattern(tile, {2, 2});
  c.ctx.fillRect({0, 0, 8, 8});
  // Row 0 of each tile at the tile's top: red at user (even x, odd y).
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      EXPECT_EQ(c.alpha(x, y), (x % 2 == 0 && y % 2 == 1) ? 255 : 0) << x << "," << y;

  Canvas d(8, 8);
  d.ctx.clipToRect({0, 0, 4, 8});
  d.ctx.drawTiledImage({0, 0, 2, 2}, tile);
  EXPECT_EQ(d.alpha(2, 7), 255);
  EXPECT_EQ(d.alpha(6, 7), 0) << "clipped";
}

TEST(Drawing, ScaledImagesAndInterpolation) {
  // A 2x1 image (black, white) stretched over 8x1: without interpolation hard halves.
  const uint8_t s[] = {0, 0, 0, 255, 255, 255, 255, 255};
  tk::Image im = tk::Image::fromRGBA(s, 2, 1, 8, tk::AlphaInfo::PremultipliedLast);
  Canvas c(8, 1);
  c.ctx.setInterpolationQuality(tk::InterpolationQuality::None);
  c.ctx.drawImage({0, 0, 8, 1}, im);
  EXPECT_EQ(c.at(3, 0)[0], 0);
  EXPECT_EQ(c.at(4, 0)[0], 255);
  Canvas d(8, 1);
  d.ctx.setInterpolationQuality(tk::InterpolationQuality::High);
  d.ctx.drawImage({0, 0, 8, 1}, im);
  EXPECT_GT(d.at(3, 0)[0], 0);
  EXPECT_LT(d.at(3, 0)[0], 255);
}

TEST(QtBridge, WrappedPaintersAreYUpUnlessFlipped) {
  for (bool flipped : {false, true}) {
    QImage img(10, 10, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    {
      auto ctx = tk::bridge::wrapPainter(p, {10, flipped, true, {}});
      EXPECT_EQ(ctx->isFlipped(), flipped);
      ctx->setFillColor(tk::Color::rgb255(0, 0, 255));
      ctx->fillRect({0, 0, 10, 2});
      // A mode Qt lacks, through pixel access on the image.
      ctx->setBlendMode(tk::BlendMode::Color);
      ctx->setFillColor(tk::Color::rgb255(255, 0, 0));
      ctx->fillRect({0, 0, 1, 1});
    }
    p.end();
    const int row = flipped ? 0 : 9;
    EXPECT_EQ(qAlpha(img.pixel(5, row)), 255) << flipped;
    EXPECT_EQ(qAlpha(img.pixel(5, 9 - row)), 0) << flipped;
    EXPECT_GT(qRed(img.pixel(0, row)), qBlue(img.pixel(0, row))) << "colour mode applied, flipped " << flipped;
  }
  const tk::Image im = tk::Image::filled(2, 2, tk::Color::rgb255(1, 2, 3));
  EXPECT_EQ(tk::bridge::toQImage(im).pixelColor(1, 1).green(), 2);
  EXPECT_EQ(tk::bridge::fromQImage(QImage(3, 4, QImage::Format_RGB32)).height(), 4);
}

TEST(CurrentContext, ScopesNestAndRestore) {
  EXPECT_EQ(tk::currentContext(), nullptr);
  Canvas a(2, 2), b(2, 2);
  {
    tk::CurrentContextScope sa(a.ctx);
    EXPECT_EQ(tk::currentContext(), &a.ctx);
    a.ctx.translate(1, 1);
    {
      tk::CurrentContextScope sb(b.ctx);
      EXPECT_EQ(tk::currentContext(), &b.ctx);
    }
    EXPECT_EQ(tk::currentContext(), &a.ctx);
  }
  EXPECT_EQ(tk::currentContext(), nullptr);
  EXPECT_NEAR(a.ctx.userToDevice({0, 0}).x, 0, 1e-9) << "the scope restored the state";
}

}  // namespace
