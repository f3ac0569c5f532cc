// Every blend mode against a slow per-pixel reference of the compositing formulas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "toolkit/Graphics.h"

namespace {

using tk::BlendMode;

// Colour channels are already multiplied by alpha, so a valid pixel has r, g and b no greater than
// a. reference() takes and returns this form.
struct Px {
  double r, g, b, a;  // premultiplied 0..1
};

// ---- reference, straight from the formulas ---------------------------------------------

double lum(const double c[3]) { return 0.3 * c[0] + 0.59 * c[1] + 0.11 * c[2]; }

// Pulls channels that left 0..1 back towards the luminosity l, which stays unchanged. l, n and x
// are read once before either loop writes to c, so all three channels shrink by the same factor.
// Example: {1.2, 0.5, 0.5} has l = 0.71 and x = 1.2, and becomes {1, 0.586, 0.586}, whose
// luminosity is still 0.71.
void clipColor(double c[3]) {
  double l = lum(c), n = std::min({c[0], c[1], c[2]}), x = std::max({c[0], c[1], c[2]});
  for (int i = 0; i < 3; ++i) {
    if (n < 0) c[i] = l + (c[i] - l) * l / (l - n);
  }
  for (int i = 0; i < 3; ++i) {
    if (x > 1) c[i] = l + (c[i] - l) * (1 - l) / (x - l);
  }
}

// The weights in lum() add up to 1, so adding d to each channel moves the luminosity by exactly d.
// The shift can push a channel out of range, which is why clipColor must come last.
void setLum(const double c[3], double l, double out[3]) {
  double d = l - lum(c);
  for (int i = 0; i < 3; ++i) out[i] = c[i] + d;
  clipColor(out);
}

double sat(const double c[3]) { return std::max({c[0], c[1], c[2]}) - std::min({c[0], c[1], c[2]}); }

// Stretches the channels so that the smallest becomes 0 and the largest s, with the middle one
// kept in proportion. Sorting indices rather than values lets each result go back to its own
// channel. Example: {0.2, 0.8, 0.5} with s = 0.3 gives {0, 0.3, 0.15}. A grey has no spread to
// scale and gives all zeros.
void setSat(const double c[3], double s, double out[3]) {
  int idx[3] = {0, 1, 2};
  std::sort(idx, idx + 3, [&](int a, int b) { return c[a] < c[b]; });
  double mn = c[idx[0]], md = c[idx[1]], mx = c[idx[2]];
  if (mx > mn) {
    out[idx[1]] = (md - mn) * s / (mx - mn);
    out[idx[2]] = s;
  } else {
    out[idx[1]] = out[idx[2]] = 0;
  }
  out[idx[0]] = 0;
}

// Blends one channel of straight colour, with cb the backdrop and cs the source, both in 0..1.
// Alpha plays no part here; reference() weighs the result by coverage afterwards.
double sepBlend(BlendMode m, double cb, double cs) {
  switch (m) {
    case BlendMode::Normal: return cs;
    case BlendMode::Multiply: return cb * cs;
    case BlendMode::Screen: return cb + cs - cb * cs;
    // Overlay is HardLight with the two arguments swapped, so the backdrop decides between
    // multiply and screen.
    case BlendMode::Overlay: return sepBlend(BlendMode::HardLight, cs, cb);
    case BlendMode::Darken: return std::min(cb, cs);
    case BlendMode::Lighten: return std::max(cb, cs);
    case BlendMode::ColorDodge:
      // The backdrop test comes first, so black stays black even under a white source, where the
      // division would be 0 / 0.
      if (cb == 0) return 0;
      if (cs == 1) return 1;
      return std::min(1.0, cb / (1 - cs));
    case BlendMode::ColorBurn:
      // As in ColorDodge, the backdrop wins: white stays white even under a black source, and the
      // next test keeps cs = 0 out of the division.
      if (cb == 1) return 1;
      if (cs == 0) return 0;
      return 1 - std::min(1.0, (1 - cb) / cs);
    case BlendMode::HardLight:
      return cs <= 0.5 ? cb * 2 * cs : sepBlend(BlendMode::Screen, cb, 2 * cs - 1);
    case BlendMode::SoftLight: {
      if (cs <= 0.5) return cb - (1 - 2 * cs) * cb * (1 - cb);
      // The two pieces meet at cb = 0.25, where both the polynomial and the square root give 0.5.
      double d = cb <= 0.25 ? ((16 * cb - 12) * cb + 4) * cb : std::sqrt(cb);
      return cb + (2 * cs - 1) * (d - cb);
    }
    case BlendMode::Difference: return std::abs(cb - cs);
    case BlendMode::Exclusion: return cb + cs - 2 * cb * cs;
    default: return cs;
  }
}

// Modes that only weigh the two pixels by alpha return from the first switch, working on
// premultiplied values. The others fall through to be blended as straight colours and then
// composited.
Px reference(BlendMode m, Px s, Px d) {
  const double as = s.a, ab = d.a;
  switch (m) {
    case BlendMode::Clear: return {0, 0, 0, 0};
    case BlendMode::Copy: return s;
    case BlendMode::SourceIn: return {s.r * ab, s.g * ab, s.b * ab, as * ab};
    case BlendMode::SourceOut: return {s.r * (1 - ab), s.g * (1 - ab), s.b * (1 - ab), as * (1 - ab)};
    case BlendMode::SourceAtop:
      return {s.r * ab + d.r * (1 - as), s.g * ab + d.g * (1 - as), s.b * ab + d.b * (1 - as), ab};
    case BlendMode::DestinationOver:
      return {s.r * (1 - ab) + d.r, s.g * (1 - ab) + d.g, s.b * (1 - ab) + d.b, as * (1 - ab) + ab};
    case BlendMode::DestinationIn: return {d.r * as, d.g * as, d.b * as, ab * as};
    case BlendMode::DestinationOut: return {d.r * (1 - as), d.g * (1 - as), d.b * (1 - as), ab * (1 - as)};
    case BlendMode::DestinationAtop:
      return {s.r * (1 - ab) + d.r * as, s.g * (1 - ab) + d.g * as, s.b * (1 - ab) + d.b * as, as};
    case BlendMode::XOR:
      return {s.r * (1 - ab) + d.r * (1 - as), s.g * (1 - ab) + d.g * (1 - as),
              s.b * (1 - ab) + d.b * (1 - as), as * (1 - ab) + ab * (1 - as)};
    case BlendMode::PlusLighter:
      return {std::min(1.0, s.r + d.r), std::min(1.0, s.g + d.g), std::min(1.0, s.b + d.b),
              std::min(1.0, as + ab)};
    // Adds up how far each colour falls short of its own alpha and takes that from the combined
    // alpha. With two opaque pixels of 0.8 and 0.7 the result is 1 - 0.2 - 0.3 = 0.5.
    case BlendMode::PlusDarker: {
      double a = std::min(1.0, as + ab);
      return {std::max(0.0, a - (as - s.r) - (ab - d.r)), std::max(0.0, a - (as - s.g) - (ab - d.g)),
              std::max(0.0, a - (as - s.b) - (ab - d.b)), a};
    }
    default: break;
  }
  // Back to straight colour for the blend functions. Zero alpha would divide by zero; the black
  // used instead has no effect, since B is later multiplied by as * ab.
  double Cs[3] = {as > 0 ? s.r / as : 0, as > 0 ? s.g / as : 0, as > 0 ? s.b / as : 0};
  double Cb[3] = {ab > 0 ? d.r / ab : 0, ab > 0 ? d.g / ab : 0, ab > 0 ? d.b / ab : 0};
  double B[3], t[3];
  switch (m) {
    // Saturation is set before luminosity because setSat changes the luminosity as well; the other
    // order would lose the value just set.
    case BlendMode::Hue: setSat(Cs, sat(Cb), t); setLum(t, lum(Cb), B); break;
    case BlendMode::Saturation: setSat(Cb, sat(Cs), t); setLum(t, lum(Cb), B); break;
    case BlendMode::Color: setLum(Cs, lum(Cb), B); break;
    case BlendMode::Luminosity: setLum(Cb, lum(Cs), B); break;
    default:
      for (int i = 0; i < 3; ++i) B[i] = sepBlend(m, Cb[i], Cs[i]);
  }
  const double sc[3] = {s.r, s.g, s.b}, dc[3] = {d.r, d.g, d.b};
  double o[3];
  // Three shares: source outside the backdrop, backdrop outside the source, and the blended colour
  // where both overlap. Multiply with s.r = 0.5, d.r = 0 and both alphas 0.5 gives 0.25 + 0 + 0 =
  // 0.25, at alpha 0.75.
  for (int i = 0; i < 3; ++i) o[i] = sc[i] * (1 - ab) + dc[i] * (1 - as) + as * ab * B[i];
  return {o[0], o[1], o[2], as + ab * (1 - as)};
}

// ---- table -------------------------------------------------------------------------------

std::vector<uint8_t> premultiplied(const std::vector<std::array<int, 4>>& straight) {
  std::vector<uint8_t> out;
  for (auto c : straight) {
    // Rounded to the nearest byte, so {200, 100, 50, 153} becomes {120, 60, 30, 153}. Alpha 0
    // wipes the colour.
    for (int i = 0; i < 3; ++i) out.push_back(uint8_t(std::lround(c[i] * c[3] / 255.0)));
    out.push_back(uint8_t(c[3]));
  }
  return out;
}

// Colours that hit the formulas' branches: black, white, mid grey, quarter levels, saturated
// and pastel hues, at full, partial and zero alpha.
const std::vector<std::array<int, 4>> kColours = {
    {0, 0, 0, 255},     {255, 255, 255, 255}, {128, 128, 128, 255}, {64, 192, 32, 255},
    {230, 40, 20, 255}, {20, 120, 240, 255},  {250, 230, 90, 255},  {200, 100, 50, 153},
    {10, 200, 180, 64}, {255, 0, 255, 204},   {90, 90, 200, 255},   {40, 40, 40, 255},
    {120, 60, 200, 0},  {255, 128, 0, 32},
};

// Relies on the mode numbers running from 0 to 27 without a gap; BlendModeNumbers below checks
// several of them and that 28 is refused.
const std::vector<BlendMode> kAllModes = [] {
  std::vector<BlendMode> v;
  for (int i = 0; i <= 27; ++i) v.push_back(BlendMode(i));
  return v;
}();

struct DrawRun {
  const char* how;
  std::function<void(tk::BitmapContext&, const tk::Image&, int n)> draw;
};

class BlendModes : public ::testing::TestWithParam<BlendMode> {};

// Each source colour over each destination colour: one pixel per pair, drawn as one
// image over a destination of the same size, and again as small filled rectangles.
TEST_P(BlendModes, MatchesTheCompositingFormulas) {
  const BlendMode mode = GetParam();
  const int n = int(kColours.size());
  std::vector<std::array<int, 4>> srcRows, dstRows;
  // Source colours vary along x and destination colours along y, so 14 colours make 196 pairs. The
  // rows of the source image are therefore identical, and the fill run can read its colours from
  // row 0 alone.
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      srcRows.push_back(kColours[size_t(x)]);
      dstRows.push_back(kColours[size_t(y)]);
    }
  const std::vector<uint8_t> src = premultiplied(srcRows), dst = premultiplied(dstRows);
  const tk::Image srcImage =
      tk::Image::fromRGBA(src.data(), n, n, size_t(n) * 4, tk::AlphaInfo::PremultipliedLast);
  ASSERT_FALSE(srcImage.isNull());

  const DrawRun runs[] = {
      {"image", [](tk::BitmapContext& c, const tk::Image& im, int k) { c.drawImage({0, 0, double(k), double(k)}, im); }},
      {"fill",
       [](tk::BitmapContext& c, const tk::Image& im, int k) {
         // Column x holds source colour x: fill it column by column (y-up: whole height).
         for (int x = 0; x < k; ++x) {
           c.setFillColor(im.pixel(x, 0));
           c.fillRect({double(x), 0, 1, double(k)});
         }
       }},
  };
  for (const auto& run : runs) {
    // Drawing changes the memory in place, so each run starts from a fresh copy of the
    // destination.
    std::vector<uint8_t> mem = dst;
    {
      tk::BitmapContext ctx(mem.data(), n, n, size_t(n) * 4);
      ASSERT_TRUE(ctx.isValid());
      ctx.setBlendMode(mode);
      run.draw(ctx, srcImage, n);
    }
    int worst = 0;
    for (size_t p = 0; p < size_t(n * n); ++p) {
      // The fill run sets the straight colour read back from the image: its premultiplied
      // form is what the reference takes.
      const uint8_t* s = &src[p * 4];
      const uint8_t* d = &dst[p * 4];
      Px sp{s[0] / 255.0, s[1] / 255.0, s[2] / 255.0, s[3] / 255.0};
      Px dp{d[0] / 255.0, d[1] / 255.0, d[2] / 255.0, d[3] / 255.0};
      Px r = reference(mode, sp, dp);
      const double want[4] = {r.r, r.g, r.b, r.a};
      for (int i = 0; i < 4; ++i) {
        int got = mem[p * 4 + size_t(i)];
        // The formula's result is rounded to a byte before comparing, and a difference of one step
        // is accepted.
        int diff = std::abs(got - int(std::lround(std::clamp(want[i], 0.0, 1.0) * 255)));
        worst = std::max(worst, diff);
        if (diff > 1) {
          ADD_FAILURE() << tk::blendModeName(mode) << " (" << run.how << ") src "
                        << int(s[0]) << "," << int(s[1]) << "," << int(s[2]) << "," << int(s[3])
                        << " dst " << int(d[0]) << "," << int(d[1]) << "," << int(d[2]) << ","
                        << int(d[3]) << " channel " << i << ": got " << got << ", want "
                        << want[i] * 255;
          break;
        }
      }
      // Together with the break above, this stops at the first bad pixel, so a broken mode reports
      // one colour pair per run instead of hundreds of lines.
      if (worst > 1) break;
    }
    EXPECT_LE(worst, 1) << run.how;
  }
}

INSTANTIATE_TEST_SUITE_P(All, BlendModes, ::testing::ValuesIn(kAllModes),
                         [](const auto& info) {
                           std::string s = tk::blendModeName(info.param);
                           // GoogleTest allows only letters, digits and underscores in parameter
                           // names, so the spaces in the mode names have to go.
                           s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
                           return s;
                         });

// Spot checks of the numeric values, with one number past each end of the range that must be
// refused.
TEST(BlendModeNumbers, FollowThePlatform) {
  EXPECT_EQ(int(BlendMode::Luminosity), 15);
  EXPECT_EQ(int(BlendMode::Clear), 16);
  EXPECT_EQ(int(BlendMode::DestinationIn), 22);
  EXPECT_EQ(int(BlendMode::PlusDarker), 26);
  EXPECT_EQ(int(BlendMode::PlusLighter), 27);
  EXPECT_FALSE(tk::blendModeFromInt(28));
  EXPECT_FALSE(tk::blendModeFromInt(-1));
  EXPECT_EQ(tk::blendModeFromInt(12), BlendMode::Hue);
}

}  // namespace
