// The colour mathematics of the picker's colour views, apart from any window: the wheel's
// pixels and its harmony points, the brightness bar's bands, the tone wheel's and the
// gradient's cells, and the charts' labels and cell sizes. The views draw what these give;
// the tests hold them against formulas of their own.
//
// Single precision where the views were specified so (the wheel's polar position, the
// harmony distance, the tone and gradient blends); built without fused multiply-add, so
// the numbers are the same on every machine.
#pragma once

#include <toolkit/Color.h>
#include <toolkit/Geometry.h>

#include <array>
#include <cstdint>
#include <string>

namespace tablora {

// ---- colour wheel

struct Pixel8 {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Pixel8&, const Pixel8&) = default;
};

// A component 0..1 as the views store and label it: trunc(c x 255), held to 0..255.
uint8_t to8(double component);

// The polar position of wheel pixel (x, y), y an image row (growing downward), for a wheel
// of radius R: saturation is the distance from the centre in radii, hue 0..1 from the
// positive x axis, growing clockwise on screen. Hue 0 at the exact centre.
void getColorWheelValue(float radius, int x, int y, float& hue, float& saturation);

// The wheel's light grey outside the circle, HSB (0, 0, 0.93).
inline constexpr float kWheelBackground = 0.93f;

// Pixel (x, y) of the wheel of radius R rendered at `luminosity` (held to 0..1): inside the
// circle HSB(hue, s, luminosity), alpha 1, fading to 0 over the rim band s > 0.9999;
// outside, the background grey.
Pixel8 wheelPixel(float radius, int x, int y, float luminosity);
// The same from the pixel's polar position (getColorWheelValue), which depends on the
// geometry alone and so can be kept from one render to the next.
Pixel8 wheelPixelFromPolar(float hue, float saturation, float luminosity);

// The image pixel under view point (px, py) of a wheel view of height H: column trunc(px),
// row trunc(H - py) in single precision. False when that pixel lies outside a side x side
// image (a harmony point on the rim may give column or row `side`).
bool wheelPixelIndex(double px, double py, double viewHeight, int side, int& column, int& row);

// Where a colour of hue h and saturation s lies on a wheel view of width W (view
// coordinates, y up): (R + R s cos 2 pi h, R - R s sin 2 pi h), R = W / 2.
tk::Point placeOnWheel(double viewWidth, double hue, double saturation);

// The harmony points of selected point S on a view of W x H with the harmony angle in
// degrees. The order is that in which the wells are filled.
struct HarmonyPoints {
    tk::Point opposite, balance1, balance2, equi1, equi2, quadri1, quadri2;
};
HarmonyPoints harmonyPoints(tk::Point selected, double viewWidth, double viewHeight,
                            float harmonyAngleDegrees);

// The controller's well index of each harmony point, in the order of HarmonyPoints.
inline constexpr std::array<int16_t, 7> kHarmonyWellIndex = {1, 4, 5, 2, 3, 6, 7};

// ---- brightness bar

inline constexpr int kBrightnessBands = 100;
// Brightness of band k (0 at the bottom): k / 99.
float bandBrightness(int k);
// Band k marks brightness V when k / 99 < V < k / 99 + 0.01 (none for 0, 1 or the gaps).
bool isMarkerBand(int k, float brightness);
// The brightness a click at height py of a bar h high sets: py / h, held to 0..1.
float brightnessAt(double py, double barHeight);

// ---- tone wheel

struct RGBf {
    float r = 0, g = 0, b = 0;
};
using ToneBaseSet = std::array<RGBf, 8>;

// The eight base colours at tone ratio T, absolute or relative to the second colour.
ToneBaseSet toneBaseSet(float toneRatio, const tk::Color& second, bool absolute);
// Sector i (0..31, counter-clockwise from three o'clock) of ring k (1..7, 7 outermost).
RGBf toneCell(int sector, int ring, const ToneBaseSet& base, const tk::Color& second);

inline constexpr int kToneSectors = 32;
inline constexpr int kToneRings = 7;

// ---- four-corner gradient

struct GradientCorners {
    tk::Color UL{0.9, 0.1, 0.1}, UR{0.1, 0.9, 0.1}, LL{0.1, 0.1, 0.9}, LR{0.9, 0.1, 1.0};
};
inline constexpr int kGradientCells = 16;
// Row r (0 at the bottom on screen), column c (0 at the left).
RGBf gradientCell(int row, int column, const GradientCorners& corners);

enum class Corner { UL, UR, LL, LR };
// The corner a drop at (px, py) on a gradient view of width w replaces: column and row
// trunc(p x 16 / w), halves split at 8.
Corner dropCorner(double px, double py, double viewWidth);

// ---- charts

// "R: 229" and the like: the channel letter and trunc(component x 255).
std::string chartLabel(char channel, double component);
// A chart cell holds a swatch of (cw - 5) x (ch - 24) above its three labels: both must
// be positive for the chart to be printed.
bool chartCellFits(double cellWidth, double cellHeight);
// Offsets from the bottom of the swatch of the three 10-high label boxes.
inline constexpr double kChartLabelTop[3] = {0, 7, 14};
inline constexpr double kChartLabelHeight = 10;
inline constexpr double kChartSwatchInsetX = 5;
inline constexpr double kChartSwatchInsetY = 24;
inline constexpr double kChartFontSize = 6;

inline tk::Color toColor(const RGBf& c) { return tk::Color::rgb(c.r, c.g, c.b, 1); }

}  // namespace tablora
