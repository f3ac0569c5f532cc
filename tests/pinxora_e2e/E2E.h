// What the filter's end-to-end tests share: running plughost with the real module on a fresh
// home, the scripts, and small designs in every mode.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TestUtil.h"
#include "host/ColorServices.h"
#include "host/Document.h"
#include "host/Formats.h"

namespace pinxora_e2e {

using namespace host;
using testutil::quote;
using testutil::TempDir;
namespace fs = std::filesystem;
using testutil::plughost;
using testutil::pluginDir;

inline testutil::CommandResult runHost(const TempDir& dir, const std::string& args) {
    return testutil::run(quote(plughost()) + " --home " + quote(dir / "home") + " --offscreen --plugins " +
                         quote(pluginDir()) + " " + args);
}

inline std::string writeScript(const TempDir& dir, const std::string& name, const std::string& text) {
    std::ofstream(dir / name) << text;
    return dir / name;
}

inline size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

inline std::string readText(const std::string& path) {
    const auto b = readFileBytes(path);
    return std::string(b.begin(), b.end());
}

// Three vertical stripes of flat colours (RGB 0..255), in the document's own mode.
inline constexpr int kW = 24, kH = 12;
inline const uint8_t kStripes[3][3] = {{200, 30, 40}, {30, 160, 60}, {40, 60, 200}};

inline int16_t spaceOf(ColorMode m) {
    switch (m) {
    case ColorMode::Gray: return plugIncolorServicesGraySpace;
    case ColorMode::CMYK: return plugIncolorServicesCMYKSpace;
    case ColorMode::Lab: return plugIncolorServicesLabSpace;
    default: return plugIncolorServicesRGBSpace;
    }
}

// The stripe's colour in the mode's 8-bit host values, as unit samples. A grey document is
// one flat grey: the reduction does not yet tell greys apart (all found colours come out as
// their mean), which is the engine's to mend, not the write-back's.
inline std::vector<double> stripeColor(ColorMode m, int stripe) {
    if (m == ColorMode::Gray) stripe = 1;
    int16_t c[4] = {kStripes[stripe][0], kStripes[stripe][1], kStripes[stripe][2], 0};
    if (m != ColorMode::RGB) color::convert(plugIncolorServicesRGBSpace, spaceOf(m), c);
    std::vector<double> v;
    for (int k = 0; k < colorChannelCount(m); ++k) v.push_back(c[k] / 255.0);
    return v;
}

inline Document stripes(ColorMode m, int depth, int w = kW, int h = kH) {
    Document d = Document::make(w, h, m, depth);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const auto c = stripeColor(m, std::min(2, x * 3 / w));
            for (size_t k = 0; k < c.size(); ++k) d.layers[0].color[k].set(x, y, c[k]);
        }
    return d;
}

// The demo's scenario: reduce to N colours, show the result, OK with the output chosen.
inline std::string reduceAndOk(int colors, const std::string& output) {
    return "type Pinxora/colorsWanted " + std::to_string(colors) +
           "\nclick Pinxora/computeReduction\nchoose Pinxora/segmentedControl #1\nchoose Pinxora/okPop \"" + output +
           "\"\nclick Pinxora/okButton\n";
}

inline std::string prefsPath(const TempDir& dir) { return dir / "home/.config/Velorix/com_Velorix_Pinxora_64_3-50.prf"; }
inline std::string workPath(const TempDir& dir, const std::string& name) { return dir / ("home/.local/share/VPlugSuport/" + name); }

inline int16_t le16(const std::vector<uint8_t>& b, size_t at) {
    int16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

#define NEED_PLUGHOST()                                                                                         \
    if (!fs::exists(plughost()) || !fs::exists(pluginDir() + "/Pinxora64.so")) GTEST_SKIP() << "plughost or module not built"


}  // namespace pinxora_e2e
