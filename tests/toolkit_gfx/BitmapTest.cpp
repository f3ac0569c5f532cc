// Bitmap contexts over caller memory and the images made from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "toolkit/Graphics.h"

namespace {

const uint8_t* px(const std::vector<uint8_t>& mem, size_t rowBytes, int x, int y) {
  return &mem[size_t(y) * rowBytes + size_t(x) * 4];
}

TEST(BitmapContext, DrawsIntoCallerRowsYUpAndLeavesRowPaddingAlone) {
  const int w = 5, h = 4;
  const size_t rb = w * 4 + 7;  // odd padding, not a multiple of 4
  std::vector<uint8_t> mem(rb * h, 0xAB);
  for (int y = 0; y < h; ++y) std::fill_n(&mem[size_t(y) * rb], w * 4, 0);
  {
    tk::BitmapContext ctx(mem.data(), w, h, rb);
    ASSERT_TRUE(ctx.isValid());
    EXPECT_EQ(ctx.pixels(), mem.data());
    ctx.setFillColor(tk::Color::rgb255(255, 0, 0));
    ctx.fillRect({0, 0, double(w), 1});  // the bottom row in a y-up space
    ctx.setFillColor(tk::Color::rgb255(0, 0, 255, 128));
    ctx.fillRect({0, 3, 1, 1});  // top-left pixel, half transparent
  }
  for (int x = 0; x < w; ++x) {
    const uint8_t* p = px(mem, rb, x, h - 1);
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[3], 255);
  }
  const uint8_t* tl = px(mem, rb, 0, 0);
  EXPECT_EQ(tl[0], 0);
  EXPECT_EQ(tl[2], 128);  // premultiplied: 255 * 128 / 255
  EXPECT_EQ(tl[3], 128);
  EXPECT_EQ(px(mem, rb, 1, 1)[3], 0);
  for (int y = 0; y < h; ++y)
    for (size_t i = w * 4; i < rb; ++i) ASSERT_EQ(mem[size_t(y) * rb + i], 0xAB) << "padding of row " << y;
}

TEST(BitmapContext, RefusesBadSizesAndDrawsNothing) {
  uint8_t mem[64] = {};
  struct Case {
    int w, h;
    size_t rb;
  } cases[] = {{0, 1, 4}, {1, 0, 4}, {-3, 2, 16}, {4, 1, 15}, {70000, 1, 280000}};
  for (const auto& c : cases) {
    tk::BitmapContext ctx(mem, c.w, c.h, c.rb);
    EXPECT_FALSE(ctx.isValid()) << c.w << "x" << c.h << " rb " << c.rb;
    ctx.fillRect({0, 0, 10, 10});
    EXPECT_TRUE(ctx.makeImage().isNull());
  }
  for (uint8_t b : mem) EXPECT_EQ(b, 0);
}

TEST(BitmapContext, ImagesCopyThePixels) {
  const int w = 3, h = 2;
  auto mem = std::make_unique<uint8_t[]>(w * h * 4);
  std::fill_n(mem.get(), w * h * 4, 0);
  tk::Image image;
  {
    tk::BitmapContext ctx(mem.get(), w, h, w * 4);
    ctx.setFillColor(tk::Color::rgb255(10, 20, 30));
    ctx.fillRect({0, 0, 3, 2});
    image = ctx.makeImage();
    // Drawing after the image was made does not reach it.
    ctx.setFillColor(tk::Color::rgb255(250, 250, 250));
    ctx.fillRect({0, 0, 3, 2});
  }
  mem.reset();  // the buffer is gone; the image keeps its own copy
  ASSERT_FALSE(image.isNull());
  EXPECT_EQ(image.width(), 3);
  EXPECT_EQ(image.height(), 2);
  EXPECT_EQ(image.bytes()[0], 10);
  EXPECT_EQ(image.bytes()[1], 20);
  EXPECT_EQ(image.bytes()[2], 30);
  EXPECT_EQ(image.bytes()[3], 255);
}

TEST(BitmapContext, OwnMemoryStartsClear) {
  tk::BitmapContext ctx(4, 4);
  ASSERT_TRUE(ctx.isValid());
  EXPECT_EQ(ctx.bytesPerRow(), 16u);
  for (int i = 0; i < 64; ++i) ASSERT_EQ(ctx.pixels()[i], 0);
}

TEST(Image, FromStraightAlphaPremultipliesAndReadsBack) {
  // Straight RGBA with a row of padding bytes; the image holds premultiplied pixels.
  const uint8_t src[] = {200, 100, 50, 128, 255, 255, 255, 0, 9, 9, 9, 9,  // row 0 + padding
                         0, 255, 0, 255,   10, 20, 30, 255,  9, 9, 9, 9};
  tk::Image im = tk::Image::fromRGBA(src, 2, 2, 12, tk::AlphaInfo::Last);
  ASSERT_FALSE(im.isNull());
  const uint8_t* b = im.bytes();
  EXPECT_EQ(b[0], 100);
  EXPECT_EQ(b[1], 50);
  EXPECT_EQ(b[2], 25);
  EXPECT_EQ(b[3], 128);
  EXPECT_EQ(b[4], 0);  // alpha 0 leaves no colour
  EXPECT_EQ(b[7], 0);
  tk::Color c = im.pixel(0, 0);
  EXPECT_NEAR(c.red * 255, 200, 2);
  EXPECT_NEAR(c.alpha * 255, 128, 0.5);
  EXPECT_EQ(im.pixel(1, 1).red255(), 10);
  EXPECT_EQ(im.pixel(5, 5).alpha, 0);

  tk::Image skip = tk::Image::fromRGBA(src, 2, 1, 12, tk::AlphaInfo::NoneSkipLast);
  EXPECT_EQ(skip.bytes()[3], 255);
  EXPECT_EQ(skip.bytes()[7], 255);
  EXPECT_EQ(skip.bytes()[4], 255);

  EXPECT_TRUE(tk::Image::fromRGBA(src, 4, 1, 12, tk::AlphaInfo::Last).isNull());  // row too short
  EXPECT_TRUE(tk::Image::fromRGBA(nullptr, 1, 1, 4, tk::AlphaInfo::Last).isNull());
}

// Opaque pixels are copied in runs: a translucent one anywhere in a row is still
// premultiplied, and every opaque one around it kept as it is.
TEST(Image, FromStraightAlphaPremultipliesAmidOpaqueRuns) {
  constexpr int kWidth = 11;
  for (int at = 0; at < kWidth; ++at) {
    std::vector<uint8_t> src(4 * kWidth);
    for (int x = 0; x < kWidth; ++x) {
      const uint8_t px[4] = {uint8_t(20 * x), uint8_t(255 - x), 7, 255};
      std::memcpy(src.data() + 4 * x, px, 4);
    }
    const uint8_t translucent[4] = {200, 100, 50, 128};
    std::memcpy(src.data() + 4 * at, translucent, 4);
    tk::Image im = tk::Image::fromRGBA(src.data(), kWidth, 1, 4 * kWidth, tk::AlphaInfo::Last);
    ASSERT_FALSE(im.isNull());
    std::vector<uint8_t> want = src;
    const uint8_t premultiplied[4] = {100, 50, 25, 128};
    std::memcpy(want.data() + 4 * at, premultiplied, 4);
    EXPECT_EQ(std::vector<uint8_t>(im.bytes(), im.bytes() + 4 * kWidth), want) << at;
  }
}

// Pixels written in place become the image as they are, without a copy, tagged as fromRGBA
// tags; a large picture's memory comes back for the next one.
TEST(Image, BufferWrittenInPlaceBecomesTheImage) {
  tk::ImageBuffer buf(3, 2);
  ASSERT_FALSE(buf.isNull());
  ASSERT_GE(buf.bytesPerRow(), 12u);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      uint8_t* p = buf.bytes() + y * buf.bytesPerRow() + 4 * x;
      p[0] = uint8_t(10 * x), p[1] = uint8_t(100 + y), p[2] = 0, p[3] = 255;
    }
  const uint8_t* written = buf.bytes();
  tk::Image im = buf.finish(tk::ColorSpace::deviceRGB(), false);
  EXPECT_TRUE(buf.isNull());
  EXPECT_EQ(buf.bytes(), nullptr);
  ASSERT_EQ(im.width(), 3);
  EXPECT_EQ(im.bytes(), written);
  EXPECT_FALSE(im.interpolates());
  EXPECT_TRUE(im.colorSpace().isDeviceRGB());
  EXPECT_EQ(im.pixel(2, 1).red255(), 20);
  EXPECT_EQ(im.pixel(2, 1).green255(), 101);
  EXPECT_TRUE(tk::ImageBuffer().finish().isNull());
  EXPECT_TRUE(tk::ImageBuffer(0, 5).isNull());
  EXPECT_TRUE(tk::ImageBuffer(1 << 17, 1).isNull());

  const uint8_t* big = nullptr;
  {
    tk::ImageBuffer large(1500, 1000);
    ASSERT_FALSE(large.isNull());
    big = large.bytes();
    tk::Image gone = large.finish();
  }
  tk::ImageBuffer again(1500, 1000);
  EXPECT_EQ(again.bytes(), big);
}

// Lent pixels are shown as they are, without a copy; once taken back, every image of them
// still alive (copies, a masked image made of it) keeps the pixels of its time however the
// lender's memory changes, and a recoloured image never followed the lender at all.
TEST(Image, LentPixelsTakenBackLeaveEachImageItsOwnCopy) {
  std::vector<uint8_t> px = {10, 20, 30, 255, 40, 50, 60, 255, 70, 80, 90, 255, 1, 2, 3, 255};
  tk::LentPixels lender;
  tk::Image shown = lender.lend(px.data(), 2, 2, 8, tk::ColorSpace::deviceRGB());
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(shown.bytes(), px.data());
  EXPECT_TRUE(lender.lends(px.data()));
  EXPECT_FALSE(lender.lends(px.data() + 4));
  tk::Image kept = shown;
  const uint8_t maskBytes[] = {0, 0, 0, 0};
  tk::Image masked = shown.withMask(tk::Image::mask(maskBytes, 2, 2, 2));
  tk::Image recoloured = shown.withColorSpace(tk::ColorSpace::deviceRGB());
  EXPECT_NE(recoloured.bytes(), px.data());
  shown = tk::Image();

  lender.takeBack();
  EXPECT_FALSE(lender.lends(px.data()));
  std::fill(px.begin(), px.end(), uint8_t(0));
  for (const tk::Image* im : {&kept, &masked, &recoloured}) {
    ASSERT_EQ(im->width(), 2);
    EXPECT_NE(im->bytes(), px.data());
    EXPECT_EQ(im->pixel(1, 0).green255(), 50);
    EXPECT_EQ(im->pixel(1, 1).blue255(), 3);
  }

  // Nothing alive: taking back copies nothing; lending again gives up the first lend.
  std::vector<uint8_t> other(16, 255);
  tk::Image a = lender.lend(px.data(), 2, 2, 8);
  tk::Image b = lender.lend(other.data(), 2, 2, 8);
  EXPECT_FALSE(lender.lends(px.data()));
  EXPECT_NE(a.bytes(), px.data());
  EXPECT_EQ(b.bytes(), other.data());
  EXPECT_TRUE(lender.lend(nullptr, 2, 2, 8).isNull());
  EXPECT_TRUE(lender.lend(px.data(), 3, 2, 8).isNull());  // rows shorter than the width
}

TEST(Image, DrawnUprightAtItsOwnSizeIsACopy) {
  // 2x2 image: row 0 red, green; row 1 blue, white. Drawn at its size in a y-up context it
  // lands with row 0 on top, which is the first row of memory.
  const uint8_t src[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 255, 255, 255, 255};
  tk::Image im = tk::Image::fromRGBA(src, 2, 2, 8, tk::AlphaInfo::PremultipliedLast);
  std::vector<uint8_t> mem(16, 0);
  {
    tk::BitmapContext ctx(mem.data(), 2, 2, 8);
    ctx.drawImage({0, 0, 2, 2}, im);
  }
  EXPECT_EQ(mem, std::vector<uint8_t>(src, src + 16));

  // In a flipped space the platform shows it upside down; drawImageUpright keeps it.
  std::vector<uint8_t> flipped(16, 0), upright(16, 0);
  {
    tk::BitmapContext a(flipped.data(), 2, 2, 8), b(upright.data(), 2, 2, 8);
    for (tk::BitmapContext* c : {&a, &b}) {
      c->translate(0, 2);
      c->scale(1, -1);
    }
    a.drawImage({0, 0, 2, 2}, im);
    b.drawImageUpright({0, 0, 2, 2}, im);
  }
  EXPECT_EQ(flipped[2], 255);  // blue row on top
  EXPECT_EQ(upright, std::vector<uint8_t>(src, src + 16));
}

TEST(Image, MasksPaintWhereZero) {
  // A 4x1 mask: 0, 128, 255, 0. Drawn as an image it paints the fill colour through it.
  const uint8_t m[] = {0, 128, 255, 0};
  tk::Image mask = tk::Image::mask(m, 4, 1, 4);
  ASSERT_TRUE(mask.isMask());
  EXPECT_TRUE(tk::Image::mask(m, 4, 1, 4, 1, 1).isNull());  // only 8-bit masks

  std::vector<uint8_t> mem(16, 0);
  {
    tk::BitmapContext ctx(mem.data(), 4, 1, 16);
    ctx.setFillColor(tk::Color::rgb255(0, 200, 0));
    ctx.drawImage({0, 0, 4, 1}, mask);
  }
  EXPECT_EQ(mem[3], 255);
  EXPECT_NEAR(mem[7], 127, 1);
  EXPECT_EQ(mem[11], 0);
  EXPECT_EQ(mem[13], 200);

  // An image masked by it: alpha scaled by (255 - sample) / 255.
  tk::Image solid = tk::Image::filled(4, 1, tk::Color::rgb255(100, 100, 100));
  tk::Image masked = solid.withMask(mask);
  ASSERT_FALSE(masked.isNull());
  EXPECT_EQ(masked.bytes()[3], 255);
  EXPECT_NEAR(masked.bytes()[7], 127, 1);
  EXPECT_EQ(masked.bytes()[11], 0);
  EXPECT_TRUE(solid.withMask(solid).isNull());  // not a mask
}

TEST(Image, MaskedImagesDrawTheSameWhicheverPathDrawsThem) {
  // A colour through a plane over a half-transparent background: drawn at its own size
  // (composed straight from image and mask) and scaled up then down (through its pixels).
  const int w = 16, h = 8;
  std::vector<uint8_t> plane(size_t(w * h));
  for (size_t i = 0; i < plane.size(); ++i) plane[i] = uint8_t(i * 37);
  const tk::Image mask = tk::Image::mask(plane.data(), w, h, size_t(w));
  std::vector<uint8_t> layerMem(size_t(w * h) * 4, 0);
  tk::BitmapContext layer(layerMem.data(), w, h, size_t(w) * 4);
  layer.setFillColor(tk::Color::rgb255(200, 40, 10, 230));
  layer.fillRect({0, 0, double(w), double(h)});

  auto paint = [&](bool materialise) {
    std::vector<uint8_t> mem(size_t(w * h) * 4);
    for (size_t i = 0; i < mem.size(); i += 4) mem[i + 1] = mem[i + 3] = 128;  // green, alpha 0.5
    tk::Image masked = layer.makeImage().withMask(mask);
    if (materialise) (void)masked.bytes();
    tk::BitmapContext ctx(mem.data(), w, h, size_t(w) * 4);
    ctx.drawImage({0, 0, double(w), double(h)}, masked);
    return mem;
  };
  const auto direct = paint(false), viaPixels = paint(true);
  for (size_t i = 0; i < direct.size(); ++i) ASSERT_NEAR(direct[i], viaPixels[i], 1) << "byte " << i;
  EXPECT_NE(direct[0], 0) << "the colour shows where the plane is low";
}

TEST(Image, EncodesAndDecodesPNG) {
  tk::Image im = tk::Image::filled(3, 2, tk::Color::rgb255(10, 200, 30, 255));
  auto png = im.encodePNG();
  ASSERT_GT(png.size(), 8u);
  tk::Image back = tk::Image::fromEncoded(png.data(), png.size());
  ASSERT_FALSE(back.isNull());
  EXPECT_EQ(back.width(), 3);
  EXPECT_EQ(back.pixel(2, 1).green255(), 200);
  const uint8_t junk[] = {1, 2, 3};
  EXPECT_TRUE(tk::Image::fromEncoded(junk, 3).isNull());
  EXPECT_TRUE(tk::Image::fromFile("/nonexistent/x.png").isNull());
}

}  // namespace
