// plughost with the real colour-reduction filter, as a new user meets it: a run nobody can
// answer ends at once without touching a file; a script that ends with the window open
// fails naming the window; a script's paths are its own folder's; the checks made before
// the run; the layered sample's layers as info prints them.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TestUtil.h"

using testutil::quote;
using testutil::TempDir;
namespace fs = std::filesystem;

namespace {

std::string sample(const std::string& name) { return testutil::sourceDir() + "/samples/" + name; }

testutil::CommandResult runHost(const TempDir& dir, const std::string& args) {
    return testutil::run(quote(testutil::plughost()) + " --home " + quote(dir / "home") + " --offscreen --plugins " +
                         quote(testutil::pluginDir()) + " " + args);
}

void writeText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

}  // namespace

TEST(FirstRun, NobodyToAnswerTheWindowEndsAtOnceTouchingNoFile) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    const struct {
        std::string args, window;
    } cases[] = {
        {"filter Pinxora64 " + quote(sample("textile-design.png")) + " --save OUT", "Pinxora"},
        {"filter Pinxora64 " + quote(sample("layers.ora")) + " --again --save OUT", "Pinxora"},
        {"pick Tablora64 --color rgb:65535,0,0,0", "tabloraWindow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        TempDir dir;
        std::string args = c.args;
        if (const size_t at = args.find("OUT"); at != std::string::npos) args.replace(at, 3, quote(dir / "out.tif"));
        const auto r = runHost(dir, args);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_EQ(r.output, "plughost: no display and no --play script: nobody can answer the " + c.window +
                                " window; run with a display, or give --play SCRIPT\n");
        EXPECT_FALSE(fs::exists(dir / "out.tif"));
        EXPECT_FALSE(fs::exists(dir / "home"));  // not even the preferences' folders
    }
}

TEST(FirstRun, ScriptThatEndsWithTheWindowOpenFailsNamingIt) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    writeText(dir / "short.play", "type Pinxora/colorsWanted 6\nclick Pinxora/computeReduction\n");
    const auto r = runHost(dir, "filter Pinxora64 " + quote(sample("textile-design.png")) + " --play " +
                                    quote(dir / "short.play") + " --save " + quote(dir / "out.png"));
    EXPECT_EQ(r.exitCode, 3) << r.output;
    EXPECT_TRUE(contains(r.output, "short.play:2: the script ended with window 'Pinxora' still open")) << r.output;
    EXPECT_FALSE(fs::exists(dir / "out.png"));
}

// A window the host could not know of still ends the run at once, naming the window.
TEST(FirstRun, AWindowNobodyCanAnswerEndsTheRunEvenUnannounced) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    const auto r = testutil::run(quote(testutil::plughost()) + " --home " + quote(dir / "home") + " --offscreen --plugins " +
                                 quote(testutil::binaryDir() + "/readme-plugins") + " filter ModalTest " +
                                 quote(sample("textile-design.png")) + " --save " + quote(dir / "out.png"));
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "plughost: no display and no --play script: nobody can answer the modalTest window; run "
                                   "with a display, or give --play SCRIPT\n"))
        << r.output;
    EXPECT_FALSE(contains(r.output, "result:")) << r.output;
    EXPECT_FALSE(fs::exists(dir / "out.png"));
}

// Paths in a script are its own folder's, wherever plughost runs from.
TEST(FirstRun, ScriptPathsAreRelativeToTheScriptsFolder) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    writeText(dir / "scripts/look.play", "snapshot Pinxora shots/window.png\nclick Pinxora/cancelButton\n");
    fs::create_directories(dir / "scripts/shots");
    fs::create_directories(dir / "elsewhere");
    const auto r = testutil::run("cd " + quote(dir / "elsewhere") + " && " + quote(testutil::plughost()) + " --home " +
                                 quote(dir / "home") + " --offscreen --plugins " + quote(testutil::pluginDir()) +
                                 " filter Pinxora64 " + quote(sample("textile-design.png")) + " --play ../scripts/look.play");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "result: -128")) << r.output;
    EXPECT_TRUE(fs::exists(dir / "scripts/shots/window.png"));
    EXPECT_FALSE(fs::exists(dir / "elsewhere/shots"));
}

// --save is checked before the plug-in runs: nothing is computed, logged or answered.
TEST(FirstRun, SaveIntoAMissingFolderIsRefusedBeforeTheRun) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    const auto r = runHost(dir, "filter Pinxora64 " + quote(sample("textile-design.png")) + " --play " +
                                    quote(sample("pinxora-demo.play")) + " --save " + quote(dir / "no/such/out.png"));
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_TRUE(contains(r.output, "no such folder")) << r.output;
    EXPECT_FALSE(contains(r.output, "result:")) << r.output;
    EXPECT_FALSE(fs::exists(dir / "home/Desktop/Pinxora.log"));
}

TEST(FirstRun, InfoPrintsLayerBoundsInTheOrderSelectionTakes) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    const auto r = testutil::run(quote(testutil::plughost()) + " info " + quote(sample("layers.ora")));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "layers: 4\n")) << r.output;
    EXPECT_TRUE(contains(r.output, "layer 1 \"Leaves\": bounds 60,120 520×300 ")) << r.output;
    EXPECT_TRUE(contains(r.output, "layer 2 \"Flowers\": bounds 420,60 380×260 ")) << r.output;
    EXPECT_TRUE(contains(r.output, "layer 3 \"Dots\": bounds 20,290 860×300 opacity 179 fill 255 blend 'Mltp'")) << r.output;
}
