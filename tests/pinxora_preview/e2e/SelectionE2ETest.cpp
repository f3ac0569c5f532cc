// Selections as a designer makes them in the preview: plughost runs the real module on a
// small design, the scripted user reduces it to two colours, clicks and drags with the
// select tool, and the preview's snapshots show the red veil exactly over the selection.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include "TestUtil.h"
#include "host/Document.h"
#include "host/Formats.h"

using namespace host;
using testutil::quote;
using testutil::TempDir;
namespace fs = std::filesystem;

namespace {

using testutil::plughost;
using testutil::pluginDir;

// 40 x 20: the left half red, the right half blue with a red island at x 30..33, y 5..8
// that touches the left half nowhere.
constexpr int kW = 40, kH = 20;
bool isRed(int x, int y) { return x < 20 || (x >= 30 && x <= 33 && y >= 5 && y <= 8); }

Document design() {
    Document d = Document::make(kW, kH, ColorMode::RGB, 8);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const double r = isRed(x, y) ? 200 : 30, g = isRed(x, y) ? 30 : 60, b = isRed(x, y) ? 40 : 200;
            d.layers[0].color[0].set(x, y, r / 255);
            d.layers[0].color[1].set(x, y, g / 255);
            d.layers[0].color[2].set(x, y, b / 255);
        }
    return d;
}

// The view point (y up) at the centre of picture pixel (x, y) at zoom 1.
std::string at(int x, int y) { return std::to_string(x) + ".5 " + std::to_string(kH - y - 1) + ".5"; }

std::string click(int x, int y, const std::string& keys = "none") {
    return "hold " + keys + "\nmouse Pinxora/pinxoraView down " + at(x, y) + "\nmouse Pinxora/pinxoraView up " + at(x, y) +
           "\nhold none\n";
}

// The pixels of `shot` that differ from `plain`: the veiled ones.
std::set<std::pair<int, int>> veiled(const Document& plain, const Document& shot) {
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (std::abs(shot.layers[0].color[0].get(x, y) - plain.layers[0].color[0].get(x, y)) > 0.04)
                out.insert({x, y});
    return out;
}

std::set<std::pair<int, int>> where(bool (*f)(int, int)) {
    std::set<std::pair<int, int>> out;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (f(x, y)) out.insert({x, y});
    return out;
}

}  // namespace

TEST(PreviewSelection, ClicksAndDragsVeilTheSelectedPixels) {
    if (!fs::exists(plughost()) || !fs::exists(pluginDir() + "/Pinxora64.so")) GTEST_SKIP() << "plughost or module not built";
    TempDir dir;
    saveDocument(design(), dir / "design.png");
    const std::string shot = dir / "shot";
    std::string script =
        "type Pinxora/colorsWanted 2\n"
        "click Pinxora/computeReduction\n"
        "choose Pinxora/segmentedControl #1\n"
        "choose Pinxora/toolSegmentControl #0\n"
        "set Pinxora/multiField 30\n"
        "snapshot Pinxora/pinxoraView " + shot + "0.png\n";
    // 1 and 2: a plain click with the contiguous box as it opens, then cleared and clicked
    // again with the box switched: one gives every red pixel, the other the left half.
    script += click(5, 10) + "snapshot Pinxora/pinxoraView " + shot + "1.png\n";
    script += "click Pinxora/killSelection\nclick Pinxora/contiguousCheck\n" + click(5, 10) +
              "snapshot Pinxora/pinxoraView " + shot + "2.png\n";
    // 3: Shift adds the island; Option on the left half takes it away again.
    script += click(31, 6, "shift") + "snapshot Pinxora/pinxoraView " + shot + "3.png\n";
    script += click(2, 2, "option") + "snapshot Pinxora/pinxoraView " + shot + "4.png\n";
    // 5: a Control-drag from (15, 3) to (35, 10): one colour's pixels inside the rectangle.
    script += "hold control\nmouse Pinxora/pinxoraView down " + at(15, 3) + "\nmouse Pinxora/pinxoraView drag " +
              at(35, 10) + "\nmouse Pinxora/pinxoraView up " + at(35, 10) + "\nhold none\n" +
              "snapshot Pinxora/pinxoraView " + shot + "5.png\n";
    script += "click Pinxora/cancelButton\n";
    std::ofstream(dir / "select.play") << script;

    const auto r = testutil::run(quote(plughost()) + " --home " + quote(dir / "home") + " --offscreen --plugins " +
                                 quote(pluginDir()) + " filter Pinxora64 " + quote(dir / "design.png") + " --play " +
                                 quote(dir / "select.play"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_NE(r.output.find("result: -128"), std::string::npos) << r.output;

    const Document plain = loadDocument(shot + "0.png");
    ASSERT_EQ(plain.width, kW);
    ASSERT_EQ(plain.height, kH);
    auto shown = [&](int i) { return veiled(plain, loadDocument(shot + std::to_string(i) + ".png")); };
    const auto allRed = where(isRed), leftHalf = where([](int x, int) { return x < 20; });
    const auto one = shown(1), two = shown(2);
    EXPECT_TRUE((one == allRed && two == leftHalf) || (one == leftHalf && two == allRed))
        << one.size() << " and " << two.size() << " pixels: contiguous gives the clicked region, "
        << "not contiguous every pixel of that coverage";
    if (two == leftHalf) {
        EXPECT_EQ(shown(3), allRed) << "Shift adds the island";
        EXPECT_EQ(shown(4), where([](int x, int y) { return x >= 20 && isRed(x, y); })) << "Option removes the left half";
    }
    // The rectangle holds the pixels inside it that the active colour covers at least partly:
    // at least every pixel of one of the two colours there, and nothing outside it.
    auto inRect = [](int x, int y) { return x >= 15 && x <= 35 && y >= 3 && y <= 10; };
    std::set<std::pair<int, int>> redInRect, blueInRect;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            if (inRect(x, y)) (isRed(x, y) ? redInRect : blueInRect).insert({x, y});
    const auto rect = shown(5);
    for (const auto& p : rect) EXPECT_TRUE(inRect(p.first, p.second)) << p.first << "," << p.second;
    auto holds = [&](const std::set<std::pair<int, int>>& part) {
        for (const auto& p : part)
            if (!rect.count(p)) return false;
        return true;
    };
    EXPECT_TRUE(holds(redInRect) || holds(blueInRect)) << rect.size() << " pixels veiled";
}

// The pipette on the unreduced picture adds a colour the reduction did not find, and the
// colour-count field shows the new count; a colour already found adds nothing.
TEST(PreviewPipette, PickingANewColourAddsItToTheFoundColours) {
    if (!fs::exists(plughost()) || !fs::exists(pluginDir() + "/Pinxora64.so")) GTEST_SKIP() << "plughost or module not built";
    TempDir dir;
    Document d = design();
    for (int y = 12; y <= 15; ++y)
        for (int x = 25; x <= 28; ++x) {
            d.layers[0].color[0].set(x, y, 40 / 255.0);
            d.layers[0].color[1].set(x, y, 190 / 255.0);
            d.layers[0].color[2].set(x, y, 60 / 255.0);
        }
    saveDocument(d, dir / "design.png");
    const std::string script =
        "type Pinxora/colorsWanted 2\n"
        "click Pinxora/computeReduction\n"
        "expect Pinxora/colorsWanted 2\n"
        "choose Pinxora/segmentedControl #0\n"
        "choose Pinxora/toolSegmentControl #1\n"
        "mouse Pinxora/pinxoraView down " + at(26, 13) + "\nmouse Pinxora/pinxoraView up " + at(26, 13) + "\n"
        "expect Pinxora/colorsWanted 3\n"
        "mouse Pinxora/pinxoraView down " + at(27, 14) + "\nmouse Pinxora/pinxoraView up " + at(27, 14) + "\n"
        "expect Pinxora/colorsWanted 3\n"
        "click Pinxora/cancelButton\n";
    std::ofstream(dir / "pick.play") << script;
    const auto r = testutil::run(quote(plughost()) + " --home " + quote(dir / "home") + " --offscreen --plugins " +
                                 quote(pluginDir()) + " filter Pinxora64 " + quote(dir / "design.png") + " --play " +
                                 quote(dir / "pick.play"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("result: -128"), std::string::npos) << r.output;
}

// Without the host's colour services the pipette's colour has no Lab values: it is not
// added, no step is recorded, and the designer is told.
TEST(PreviewPipette, WithoutColourServicesNothingIsAdded) {
    if (!fs::exists(plughost()) || !fs::exists(pluginDir() + "/Pinxora64.so")) GTEST_SKIP() << "plughost or module not built";
    TempDir dir;
    saveDocument(design(), dir / "design.png");
    const std::string script =
        "type Pinxora/colorsWanted 1\n"
        "click Pinxora/computeReduction\n"
        "choose Pinxora/segmentedControl #0\n"
        "choose Pinxora/toolSegmentControl #1\n"
        // Blue: the one colour found is the red of the larger part.
        "mouse Pinxora/pinxoraView down " + at(25, 2) + "\nmouse Pinxora/pinxoraView up " + at(25, 2) + "\n"
        "alert OK\n"
        "expect Pinxora/colorsWanted 1\n"
        "click Pinxora/cancelButton\n";
    std::ofstream(dir / "pick.play") << script;
    const auto r = testutil::run(quote(plughost()) + " --home " + quote(dir / "home") + " --offscreen --plugins " +
                                 quote(pluginDir()) + " --inject no-color-services filter Pinxora64 " +
                                 quote(dir / "design.png") + " --play " + quote(dir / "pick.play"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
}

// Without a selection map (the host had no memory for it) the select tool stays off, also
// in the result mode. The map is the run's second buffer, after the RGBA work image.
TEST(PreviewSelection, WithoutASelectionMapTheSelectToolStaysOff) {
    if (!fs::exists(plughost()) || !fs::exists(pluginDir() + "/Pinxora64.so")) GTEST_SKIP() << "plughost or module not built";
    TempDir dir;
    saveDocument(design(), dir / "design.png");
    std::ofstream(dir / "select.play") << "type Pinxora/colorsWanted 2\nclick Pinxora/computeReduction\n"
                                          "choose Pinxora/segmentedControl #1\nchoose Pinxora/toolSegmentControl #0\n"
                                          "click Pinxora/cancelButton\n";
    const auto r = testutil::run(quote(plughost()) + " --home " + quote(dir / "home") + " --offscreen --plugins " +
                                 quote(pluginDir()) + " --inject buffer:1 filter Pinxora64 " +
                                 quote(dir / "design.png") + " --play " + quote(dir / "select.play"));
    EXPECT_EQ(r.exitCode, 3) << r.output;
    EXPECT_NE(r.output.find("disabled"), std::string::npos) << r.output;
}

// Option with the select tool shows the range controls; the sliders select every pixel whose
// coverage of the active colour lies in the range, and keep the maximum above the minimum.
TEST(PreviewSelection, RangeSlidersSelectByCoverage) {
    if (!fs::exists(plughost()) || !fs::exists(pluginDir() + "/Pinxora64.so")) GTEST_SKIP() << "plughost or module not built";
    TempDir dir;
    saveDocument(design(), dir / "design.png");
    const std::string shot = dir / "range";
    const std::string script =
        "type Pinxora/colorsWanted 2\n"
        "click Pinxora/computeReduction\n"
        "choose Pinxora/segmentedControl #1\n"
        "snapshot Pinxora/pinxoraView " + shot + "0.png\n"
        "hold option\nchoose Pinxora/toolSegmentControl #0\nhold none\n"
        "set Pinxora/minSelector 0\n"
        "set Pinxora/maxSelector 40\n"
        "expect Pinxora/maxRangeSelect 40\n"
        "snapshot Pinxora/pinxoraView " + shot + "1.png\n"
        "set Pinxora/minSelector 60\n"
        "set Pinxora/maxSelector 40\n"
        "expect Pinxora/minRangeSelect 60\n"
        "expect Pinxora/maxRangeSelect 60\n"
        "click Pinxora/killSelection\n"
        "snapshot Pinxora/pinxoraView " + shot + "2.png\n"
        "click Pinxora/cancelButton\n";
    std::ofstream(dir / "range.play") << script;
    const auto r = testutil::run(quote(plughost()) + " --home " + quote(dir / "home") + " --offscreen --plugins " +
                                 quote(pluginDir()) + " filter Pinxora64 " + quote(dir / "design.png") + " --play " +
                                 quote(dir / "range.play"));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const Document plain = loadDocument(shot + "0.png");
    const auto one = veiled(plain, loadDocument(shot + "1.png"));
    const auto red = where(isRed), blue = where([](int x, int y) { return !isRed(x, y); });
    EXPECT_TRUE(one == red || one == blue) << one.size() << " pixels: 0..40 % is the active colour's own pixels";
    EXPECT_TRUE(veiled(plain, loadDocument(shot + "2.png")).empty()) << "cleared";
}
