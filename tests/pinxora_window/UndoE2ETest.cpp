// Undo and redo as a designer uses them: plughost loads the real Pinxora64 module, the
// scripted user reduces, undoes and redoes with the window's buttons and presses OK, and the
// saved document shows the step that was current, planes and all.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "TestUtil.h"
#include "host/Document.h"
#include "host/Formats.h"

using testutil::quote;
using testutil::TempDir;

namespace {

using testutil::plughost;
using testutil::pluginDir;

// Four flat blocks; reductions to 2 and to 3 colours recolour them differently.
host::Document blocks() {
    static const int colors[4][3] = {{220, 30, 40}, {20, 160, 60}, {30, 40, 200}, {240, 220, 40}};
    host::Document d = host::Document::make(16, 4, host::ColorMode::RGB, 8);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 16; ++x)
            for (int c = 0; c < 3; ++c) d.layers[0].color[c].set(x, y, colors[x / 4][c] / 255.0);
    return d;
}

// Runs the filter with the script's lines followed by OK; the saved document's samples.
std::vector<uint8_t> runAndSave(const TempDir& dir, const std::string& name, const std::string& lines) {
    const std::string script = dir / (name + ".play");
    std::ofstream(script) << lines << "choose Pinxora/okPop \"Colorize Design\"\nclick Pinxora/okButton\n";
    const std::string out = dir / (name + ".png");
    // Fontconfig keeps its configuration until the process ends; a sanitizer build of the host
    // is not to count that as the module's leak.
    const std::string suppressions = dir / "lsan.supp";
    std::ofstream(suppressions) << "leak:libfontconfig.so\n";
    const auto r = testutil::run("LSAN_OPTIONS=suppressions=" + quote(suppressions) + " " + quote(plughost()) + " --home " + quote(dir / ("home-" + name)) + " --offscreen --plugins " +
                                 quote(pluginDir()) + " filter Pinxora64 " + quote(dir / "doc.png") + " --play " +
                                 quote(script) + " --save " + quote(out));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("result: 0"), std::string::npos) << r.output;
    const host::Document saved = host::loadDocument(out);
    std::vector<uint8_t> samples;
    for (const auto& ch : saved.layers.at(0).color) samples.insert(samples.end(), ch.data.begin(), ch.data.end());
    return samples;
}

TEST(UndoE2E, TheSavedDesignIsTheStepThatWasCurrent) {
    TempDir dir;
    host::saveDocument(blocks(), dir / "doc.png");
    const std::string two = "type Pinxora/colorsWanted 2\nclick Pinxora/computeReduction\n";
    const std::string three = "type Pinxora/colorsWanted 3\nclick Pinxora/computeReduction\n";

    const auto reducedToTwo = runAndSave(dir, "two", two);
    const auto twoThenThree = runAndSave(dir, "two-three", two + three);
    ASSERT_NE(reducedToTwo, twoThenThree);
    // Undoing the second reduction gives back the first one's colours and planes.
    EXPECT_EQ(runAndSave(dir, "undone", two + three + "click Pinxora/undoButton\n"), reducedToTwo);
    // Undone to the start and redone twice: the second reduction again.
    EXPECT_EQ(runAndSave(dir, "redone", two + three +
                                            "click Pinxora/undoButton\nclick Pinxora/undoButton\n"
                                            "click Pinxora/redoButton\nclick Pinxora/redoButton\n"),
              twoThenThree);
}

}  // namespace
