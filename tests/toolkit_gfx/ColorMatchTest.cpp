// Colour matching between colour spaces, against lcms2 itself.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <vector>

#include "toolkit/Graphics.h"
#include "testsupport/IccProfiles.h"

namespace {

// A wide-gamut RGB profile (Adobe-like primaries, gamma 2.2), as a document would embed.
std::vector<uint8_t> wideRGBProfile() {
  cmsCIExyY white{0.3127, 0.3290, 1.0};
  cmsCIExyYTRIPLE primaries{{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* g = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {g, g, g};
  cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
  // One curve fills all three slots, so it is freed once. The profile keeps its own copy of it.
  cmsFreeToneCurve(g);
  return testsupport::profileBytes(p);
}

// Opaque test colours over the cube: corners, greys and mixed values.
std::vector<uint8_t> testPixels(int& count) {
  std::vector<uint8_t> px;
  for (int r : {0, 37, 128, 200, 255})
    for (int g : {0, 90, 170, 255})
      for (int b : {0, 60, 255}) px.insert(px.end(), {uint8_t(r), uint8_t(g), uint8_t(b), 255});
  // 5 reds, 4 greens and 3 blues make 60 pixels. Callers use the count as the width of a one-row
  // image.
  count = int(px.size() / 4);
  return px;
}

TEST(ColorMatching, DeviceImageIntoProfiledContextGivesTheLcmsTransform) {
  const auto icc = wideRGBProfile();
  const tk::ColorSpace space = tk::ColorSpace::fromICC(icc.data(), icc.size());
  ASSERT_FALSE(space.isNull());
  // Needed for the rest of the test: a space that cannot back RGBA would leave the context in
  // device RGB, as UnusableProfilesFallBackToDeviceRGB shows.
  ASSERT_TRUE(space.canBackRGBA());
  EXPECT_FALSE(space == tk::ColorSpace::deviceRGB());

  int n = 0;
  // Every pixel is opaque, so premultiplying changes nothing and the context's memory can be
  // compared directly with the straight bytes from lcms2.
  const auto src = testPixels(n);
  // The expected values: lcms2 from sRGB to the profile, perceptual.
  std::vector<uint8_t> want(src.size());
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE wide = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
  // Without the copy-alpha flag lcms2 leaves the fourth byte of the output alone, and the expected
  // alpha would stay at the 0 that want was filled with.
  cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGBA_8, wide, TYPE_RGBA_8, INTENT_PERCEPTUAL,
                                       cmsFLAGS_COPY_ALPHA);
  cmsDoTransform(t, src.data(), want.data(), cmsUInt32Number(n));
  cmsDeleteTransform(t);
  cmsCloseProfile(wide);
  cmsCloseProfile(srgb);

  const tk::Image image = tk::Image::fromRGBA(src.data(), n, 1, size_t(n) * 4, tk::AlphaInfo::Last);
  std::vector<uint8_t> mem(src.size(), 0);
  {
    tk::BitmapContext ctx(mem.data(), n, 1, size_t(n) * 4, space);
    ASSERT_TRUE(ctx.colorSpace() == space);
    ctx.drawImage({0, 0, double(n), 1}, image);
  }
  int changed = 0;
  for (size_t i = 0; i < mem.size(); ++i) {
    EXPECT_NEAR(mem[i], want[i], 1) << "pixel " << i / 4 << " channel " << i % 4;
    // Counts bytes that differ from the input. If matching were skipped altogether, the check
    // after the loop would still catch it, however close the expected values were.
    changed += mem[i] != src[i];
  }
  EXPECT_GT(changed, 0) << "the wide profile must move some colours";

  // Back in the same space, nothing moves: the picture of the context drawn again.
  std::vector<uint8_t> again(mem.size(), 0);
  {
    tk::BitmapContext first(mem.data(), n, 1, size_t(n) * 4, space);
    tk::BitmapContext ctx(again.data(), n, 1, size_t(n) * 4, space);
    ctx.drawImage({0, 0, double(n), 1}, first.makeImage());
  }
  // Exact, unlike the comparison above: source and destination share one space, so even a rounding
  // step from a needless conversion would show.
  EXPECT_EQ(again, mem);
}

TEST(ColorMatching, TranslucentPixelsAreMatchedByTheirStraightColour) {
  const auto icc = wideRGBProfile();
  const tk::ColorSpace space = tk::ColorSpace::fromICC(icc.data(), icc.size());
  const uint8_t straight[] = {200, 100, 50, 128, 30, 220, 90, 64};
  // Three bytes a pixel, since the reference transform here works on colour without alpha. That is
  // why the loop below indexes want by p * 3 but mem by p * 4.
  uint8_t want[6];
  cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  cmsHPROFILE wide = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
  cmsHTRANSFORM t = cmsCreateTransform(srgb, TYPE_RGB_8, wide, TYPE_RGB_8, INTENT_PERCEPTUAL, 0);
  const uint8_t rgb[6] = {200, 100, 50, 30, 220, 90};
  cmsDoTransform(t, rgb, want, 2);
  cmsDeleteTransform(t);
  cmsCloseProfile(wide);
  cmsCloseProfile(srgb);

  uint8_t mem[8] = {};
  {
    tk::BitmapContext ctx(mem, 2, 1, 8, space);
    // Copy replaces the destination, so memory ends up holding the matched source pixel itself in
    // premultiplied form.
    ctx.setBlendMode(tk::BlendMode::Copy);
    ctx.drawImage({0, 0, 2, 1}, tk::Image::fromRGBA(straight, 2, 1, 8, tk::AlphaInfo::Last));
  }
  for (int p = 0; p < 2; ++p) {
    EXPECT_EQ(mem[p * 4 + 3], straight[p * 4 + 3]);
    // The expected colour is matched first and multiplied by alpha after. The wider tolerance
    // allows for bytes lost at low alpha: 220 at alpha 64 is stored as 55, which reads back as
    // about 219.
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(mem[p * 4 + c], want[p * 3 + c] * straight[p * 4 + 3] / 255.0, 2.0) << p << "/" << c;
  }
}

TEST(ColorMatching, UnusableProfilesFallBackToDeviceRGB) {
  const auto gray = testsupport::grayProfile();
  const tk::ColorSpace g = tk::ColorSpace::fromICC(gray.data(), gray.size());
  // A grey profile is valid and gives a real colour space; it just cannot describe RGBA memory.
  // Only the OrDeviceRGB variant replaces it.
  ASSERT_FALSE(g.isNull());
  EXPECT_FALSE(g.canBackRGBA());
  EXPECT_TRUE(tk::ColorSpace::fromICCOrDeviceRGB(gray.data(), gray.size()).isDeviceRGB());

  std::vector<uint8_t> junk(400, 0x5A);
  EXPECT_TRUE(tk::ColorSpace::fromICC(junk.data(), junk.size()).isNull());
  // Shorter than the 128-byte header of an ICC profile, while the full 400 bytes are long enough
  // but hold no valid one.
  EXPECT_TRUE(tk::ColorSpace::fromICC(junk.data(), 10).isNull());
  EXPECT_TRUE(tk::ColorSpace::fromICC(nullptr, 0).isNull());
  EXPECT_TRUE(tk::ColorSpace::fromICCOrDeviceRGB(junk.data(), junk.size()).isDeviceRGB());

  // A bitmap context asked for the grey space is a device-RGB one, and draws unchanged.
  uint8_t px[4] = {0, 0, 0, 0};
  const uint8_t c[4] = {200, 100, 50, 255};
  tk::BitmapContext ctx(px, 1, 1, 4, g);
  EXPECT_TRUE(ctx.colorSpace().isDeviceRGB());
  // Exact values are expected, because a device image drawn into the device-RGB fallback needs no
  // conversion.
  ctx.drawImage({0, 0, 1, 1}, tk::Image::fromRGBA(c, 1, 1, 4, tk::AlphaInfo::Last));
  EXPECT_EQ(px[0], 200);
  EXPECT_EQ(px[1], 100);
  EXPECT_EQ(px[2], 50);
}

TEST(ColorMatching, FillColoursAreTakenInTheContextSpace) {
  const auto icc = wideRGBProfile();
  const tk::ColorSpace space = tk::ColorSpace::fromICC(icc.data(), icc.size());
  uint8_t px[4] = {};
  tk::BitmapContext ctx(px, 1, 1, 4, space);
  // The components land in memory as given, with no conversion from device RGB, whereas an
  // untagged image drawn into the same space would be matched.
  ctx.setFillColor(tk::Color::rgb255(12, 200, 3));
  ctx.fillRect({0, 0, 1, 1});
  EXPECT_EQ(px[0], 12);
  EXPECT_EQ(px[1], 200);
  EXPECT_EQ(px[2], 3);
  EXPECT_EQ(px[3], 255);
}

}  // namespace
