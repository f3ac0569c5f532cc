// What a designer meets in the main window, run as they would: plughost loads the real
// Pinxora64 module and the scripted user opens the window with Option held, names the
// buttons as the window's actions do, reads the preview's cursors and opens the history.
#include <gtest/gtest.h>

#include <filesystem>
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

host::Document design() {
    static const int colors[4][3] = {{220, 30, 40}, {20, 160, 60}, {30, 40, 200}, {240, 220, 40}};
    // Large enough that zoomed out to 1/32 it still covers a few points of the preview.
    host::Document d = host::Document::make(640, 320, host::ColorMode::RGB, 8);
    for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 640; ++x)
            for (int c = 0; c < 3; ++c) d.layers[0].color[c].set(x, y, colors[x / 160][c] / 255.0);
    return d;
}

// One run of the filter in the home `home` of `dir`; the exit code and what it printed.
testutil::CommandResult play(const TempDir& dir, const std::string& name, const std::string& lines,
                             const std::string& home = "home") {
    if (!std::ifstream(dir / "doc.png")) host::saveDocument(design(), dir / "doc.png");
    const std::string script = dir / (name + ".play");
    std::ofstream(script) << lines;
    // Fontconfig keeps its configuration until the process ends; a sanitizer build of the
    // host is not to count that as the module's leak.
    const std::string suppressions = dir / "lsan.supp";
    std::ofstream(suppressions) << "leak:libfontconfig.so\n";
    return testutil::run("LSAN_OPTIONS=suppressions=" + quote(suppressions) + " " + quote(plughost()) + " --home " +
                         quote(dir / home) + " --offscreen --plugins " + quote(pluginDir()) + " filter Pinxora64 " +
                         quote(dir / "doc.png") + " --play " + quote(script));
}

#define NEED_PLUGHOST() \
    if (!std::filesystem::exists(plughost())) GTEST_SKIP() << "plughost not built"

}  // namespace

// Cancel keeps the designer's settings in the preferences; the next opening shows them, but
// one with Option held from the start shows the defaults. The buttons are named by their
// actions (cancelPressed, okMenu), as the window's layout names them.
TEST(DesignerE2E, OptionHeldAtOpeningShowsTheDefaultsInsteadOfTheLastRun) {
    NEED_PLUGHOST();
    TempDir dir;
    auto r = play(dir, "settle",
                  "choose Pinxora/renderingPop Dithered\nchoose Pinxora/variantePop #3\n"
                  "expect Pinxora/okMenu OK\nclick Pinxora/cancelPressed\n");
    ASSERT_EQ(r.exitCode, 0) << r.output;
    r = play(dir, "again", "expect Pinxora/renderingPop Dithered\nclick Pinxora/cancelPressed\n");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    r = play(dir, "option",
             "hold option\nexpect Pinxora/renderingPop \"Coverage planes\"\nexpect Pinxora/variantePop \"Tintura 01\"\n"
             "hold none\nclick Pinxora/cancelPressed\n");
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

// The zoom tool's cursor follows Option and the zoom: "LoupePlus", "LoupeMoins" with Option,
// and "LoupeNon" once zooming out has taken the zoom below 0.05.
TEST(DesignerE2E, ThePreviewShowsTheZoomCursorsOfItsState) {
    NEED_PLUGHOST();
    TempDir dir;
    std::string lines = "expect Pinxora/pinxoraView cursor LoupePlus\n"
                        "mouse Pinxora/pinxoraView down 5 5\nmouse Pinxora/pinxoraView up 5 5\n"
                        "expect Pinxora/pinxoraView cursor LoupePlus\n"
                        "hold option\nexpect Pinxora/pinxoraView cursor LoupeMoins\n";
    // From zoom 2 (the click above), five steps out: 1, 0.5, ..., 0.0625, then 0.03125.
    for (int i = 0; i < 6; ++i) lines += "mouse Pinxora/pinxoraView down 5 5\nmouse Pinxora/pinxoraView up 5 5\n";
    lines += "expect Pinxora/pinxoraView cursor LoupeNon\nhold none\n"
             "expect Pinxora/pinxoraView cursor LoupePlus\nclick Pinxora/cancelPressed\n";
    const auto r = play(dir, "zoom", lines);
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

// The history panel opened from the window names its steps as the designer knows them.
TEST(DesignerE2E, TheHistoryPanelNamesItsStepsPlainly) {
    NEED_PLUGHOST();
    TempDir dir;
    const auto r = play(dir, "history",
                        "type Pinxora/colorsWanted 3\nclick Pinxora/computeReduction\nclick Pinxora/showHistory\n"
                        "expect ProtocolPanel/undoView \"Reduce colours\"\nclick ProtocolPanel/undoAction\n"
                        "expect ProtocolPanel/undoView \"\"\nexpect ProtocolPanel/redoView \"Reduce colours\"\n"
                        "click Pinxora/cancelPressed\n");
    EXPECT_EQ(r.exitCode, 0) << r.output;
}
