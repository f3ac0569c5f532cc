// Colour services as a plug-in reaches them: known conversions per space, the error codes,
// round trips within one level.
#include <gtest/gtest.h>

#include <cstdlib>

#include <pisupport/Support.h>

#include "host/ColorServices.h"
#include "host/Session.h"
#include "TestUtil.h"

using namespace host;

namespace {
// Sessions of these tests keep their folder out of the user's home.
struct TestSession {
    testutil::TempDir dir;
    Session session{[this] {
        SessionOptions o;
        o.hostFolder = dir / "plughost";
        return o;
    }()};
};
}  // namespace

TEST(ColorServices, KnownConversions) {
    TestSession ts;
    Session& session = ts.session;
    const ColorServicesProc cs = session.colorServices();
    struct Case {
        int16_t from, to;
        int16_t in[4], out[4];
        int tolerance;
    };
    const Case cases[] = {
        {0, 3, {255, 255, 255, 0}, {255, 128, 128, 0}, 0},  // white is exact
        {0, 3, {0, 0, 0, 0}, {0, 128, 128, 0}, 0},
        {0, 3, {255, 0, 0, 0}, {138, 209, 198, 0}, 1},      // sRGB red in Lab D50: 54.3, 80.8, 69.9
        {0, 3, {0, 0, 255, 0}, {75, 196, 16, 0}, 1},        // blue: 29.6, 68.3, -112.0
        {3, 0, {255, 128, 128, 0}, {255, 255, 255, 0}, 0},
        {0, 1, {255, 0, 0, 0}, {0, 255, 255, 0}, 0},
        {0, 1, {0, 128, 255, 0}, {210, 255, 255, 0}, 0},
        {1, 0, {120, 255, 255, 0}, {0, 255, 0, 0}, 0},
        {0, 5, {255, 0, 0, 0}, {0, 255, 128, 0}, 0},
        {5, 0, {240, 255, 128, 0}, {0, 0, 255, 0}, 1},
        {0, 2, {255, 255, 255, 0}, {255, 255, 255, 255}, 0},  // 255 = no ink
        {0, 2, {0, 0, 0, 0}, {255, 255, 255, 0}, 0},
        {2, 0, {255, 0, 0, 255}, {255, 0, 0, 0}, 0},          // no cyan, full magenta and yellow: red
        {0, 4, {255, 255, 255, 0}, {255, 0, 0, 0}, 0},
        {0, 4, {255, 0, 0, 0}, {76, 0, 0, 0}, 0},
        {4, 0, {100, 0, 0, 0}, {100, 100, 100, 0}, 0},
        {0, 6, {255, 255, 255, 0}, {255, 255, 255, 0}, 1},
        {0, 0, {300, -4, 17, 0}, {255, 0, 17, 0}, 0},        // ranges are enforced
    };
    for (const Case& c : cases) {
        int16_t v[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
        ASSERT_EQ(HostCSConvertColor(cs, c.from, c.to, v), noErr);
        for (int i = 0; i < 4; ++i)
            EXPECT_LE(std::abs(v[i] - c.out[i]), c.tolerance)
                << c.from << "->" << c.to << " (" << c.in[0] << "," << c.in[1] << "," << c.in[2] << ") component " << i
                << " gave " << v[i];
    }
}

TEST(ColorServices, Errors) {
    TestSession ts;
    Session& session = ts.session;
    int16_t v[4] = {1, 2, 3, 4};
    EXPECT_EQ(HostCSConvertColor(nullptr, 0, 3, v), errPlugInHostInsufficient);
    session.faults.noColorServices = true;
    EXPECT_EQ(session.colorServices(), nullptr);
    EXPECT_EQ(HostCSConvertColor(session.colorServices(), 0, 3, v), -30900);
    session.faults.noColorServices = false;
    EXPECT_EQ(HostCSConvertColor(session.colorServices(), 0, 3, nullptr), -1715);
    EXPECT_EQ(HostCSConvertColor(session.colorServices(), 0, 9, v), paramErr);
    EXPECT_EQ(v[0], 1);  // unchanged on failure
    // The host's own picker: without one the selector is refused; with one it answers.
    EXPECT_EQ(HostCSPickColor(session.colorServices(), v, "Pick"), errPlugInHostInsufficient);
    session.options.pickColor = [](const std::string& prompt, int rgb[3]) {
        EXPECT_EQ(prompt, "Pick");
        rgb[0] = 10;
        rgb[1] = 20;
        rgb[2] = 30;
        return true;
    };
    ASSERT_EQ(HostCSPickColor(session.colorServices(), v, "Pick"), noErr);
    EXPECT_EQ(v[2], 30);
    session.options.pickColor = [](const std::string&, int*) { return false; };
    EXPECT_EQ(HostCSPickColor(session.colorServices(), v, nullptr), userCanceledErr);
}

TEST(ColorServices, RoundTripsWithinOneLevel) {
    TestSession ts;
    Session& session = ts.session;
    const ColorServicesProc cs = session.colorServices();
    // Each space's own values come back within one level through RGB; RGB itself comes
    // back within the step of the space's 8-bit encoding (one degree of hue moves a
    // saturated channel by up to four levels). 8-bit Lab cannot hold colours at the edge of
    // the RGB gamut or in its dark toe (a step of a or b moves such a channel by up to 18
    // levels, and a saturated one by up to six elsewhere), so Lab is checked inside them.
    const struct {
        int16_t space;
        int rgbBound;
        int margin;
        int ownBound;  // saturation of dark colours is coarse on 8 bits: HSB moves by two, HSL by four
    } spaces[] = {{1, 3, 0, 2}, {2, 1, 0, 1}, {3, 6, 40, 1}, {5, 3, 0, 4}};
    for (const auto& sp : spaces) {
        int worstRgb = 0, worstOwn = 0;
        for (int r = sp.margin; r < 256 - sp.margin; r += 15)
            for (int g = sp.margin; g < 256 - sp.margin; g += 15)
                for (int b = sp.margin; b < 256 - sp.margin; b += 15) {
                    int16_t v[4] = {int16_t(r), int16_t(g), int16_t(b), 0};
                    ASSERT_EQ(HostCSConvertColor(cs, 0, sp.space, v), noErr);
                    const int16_t own[4] = {v[0], v[1], v[2], v[3]};
                    ASSERT_EQ(HostCSConvertColor(cs, sp.space, 0, v), noErr);
                    worstRgb = std::max({worstRgb, std::abs(v[0] - r), std::abs(v[1] - g), std::abs(v[2] - b)});
                    ASSERT_EQ(HostCSConvertColor(cs, 0, sp.space, v), noErr);
                    // Hue means little for nearly grey colours, saturation nothing at L 0 or 255.
                    const bool hueSpace = sp.space == 1 || sp.space == 5;
                    const bool weakHue = hueSpace && (own[1] < 64 || own[2] < 32 || (sp.space == 5 && own[2] > 223));
                    const bool noSat = sp.space == 5 && (own[2] == 0 || own[2] == 255);
                    for (int i = weakHue ? 1 : 0; i < 4; ++i) {
                        if (noSat && i == 1) continue;
                        int d = std::abs(v[i] - own[i]);
                        if ((sp.space == 1 || sp.space == 5) && i == 0) d = std::min(d, 360 - d);
                        if (sp.space == 2 && own[3] == 0) d = 0;  // black: the inks are free
                        worstOwn = std::max(worstOwn, d);
                    }
                }
        EXPECT_LE(worstRgb, sp.rgbBound) << "space " << sp.space;
        EXPECT_LE(worstOwn, sp.ownBound) << "space " << sp.space;
    }
}

TEST(ColorServices, Deterministic) {
    uint8_t a[3], b[3];
    color::rgbToLab(12, 200, 99, a);
    TestSession other;  // a second session reuses the same tables
    color::rgbToLab(12, 200, 99, b);
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
    EXPECT_EQ(a[2], b[2]);
}
