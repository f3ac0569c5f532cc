// Every command line of the `sh` blocks of the README and of the documents it links, run in
// order as a new user would type them, must exit 0 and print no progress line (its output
// is a pipe); a `text` block right after an `sh` block shows lines the block's last command
// prints. The lines come from the files themselves, so the examples cannot drift from what
// the programs do. A line whose comment ends in "(display)" or "(long)" is left out, as
// docs/TESTING.md says.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Readme.h"
#include "TestUtil.h"
#include "host/Document.h"
#include "host/Formats.h"

using testutil::TempDir;
namespace fs = std::filesystem;

using namespace readmetest;

TEST(Readme, EveryCommandRunsAsWritten) {
    std::vector<CommandLine> skipped;
    const std::vector<CommandLine> commands = documentedCommands(testutil::sourceDir(), &skipped);
    ASSERT_TRUE(std::any_of(commands.begin(), commands.end(), [](const CommandLine& c) { return c.file == "README.md"; }))
        << "no command lines found in README.md";
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";

    TempDir dir;
    const fs::path work = dir.path();
    makeProjectFolder(work);

    for (const CommandLine& c : commands) {
        SCOPED_TRACE(c.where() + ": " + c.text);
        const auto r = run(work, c.text);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        // Read through a pipe: no progress line, nothing rewritten in place.
        EXPECT_EQ(r.output.find('\r'), std::string::npos) << r.output;
        for (const std::string& shown : c.shows) {
            const size_t folder = shown.find("/\u2026");
            bool found = false;
            std::istringstream lines(r.output);
            for (std::string line; std::getline(lines, line) && !found;) {
                const std::string l = trimmed(line);  // shown without its indentation
                found = folder == std::string::npos ? l == shown
                                                    : l.rfind(shown.substr(0, folder), 0) == 0 &&
                                                          endsWith(l, shown.substr(folder + std::string("/\u2026").size()));
            }
            EXPECT_TRUE(found) << c.file << " shows \"" << shown << "\"; the command printed:\n" << r.output;
        }
    }
    // The layered section's pictures: the Flowers reduced alone keep their colours, their
    // soft edges and every other layer; the whole design written on the background leaves the
    // other layers and their opacity as they were.
    {
        SCOPED_TRACE("the layered section's pictures");
        const host::Document sample = host::loadDocument((work / "samples/layers.ora").string());
        const host::Document flowers = host::loadDocument((work / "build/try/layers.ora").string());
        const host::Document background = host::loadDocument((work / "build/try/background.ora").string());
        ASSERT_EQ(flowers.layers.size(), sample.layers.size());
        ASSERT_EQ(background.layers.size(), sample.layers.size());
        for (size_t i = 0; i < sample.layers.size(); ++i) {
            EXPECT_EQ(flowers.layers[i].opacity, sample.layers[i].opacity) << i;
            EXPECT_EQ(background.layers[i].opacity, sample.layers[i].opacity) << i;
            for (size_t k = 0; k < 3; ++k) {
                if (i != 2) EXPECT_TRUE(flowers.layers[i].color[k].data == sample.layers[i].color[k].data) << i;
                if (i != 0) EXPECT_TRUE(background.layers[i].color[k].data == sample.layers[i].color[k].data) << i;
            }
        }
        const host::Layer& before = sample.layers[2];
        const host::Layer& after = flowers.layers[2];
        ASSERT_TRUE(before.transparency && after.transparency);
        EXPECT_TRUE(after.transparency->data == before.transparency->data);
        const auto byte = [](const host::Channel& c, int x, int y) { return static_cast<int>(std::lround(c.get(x, y) * 255)); };
        // The petals' and the hearts' own colours: an opaque pixel of them keeps its colour
        // within the reduction's few levels, and their soft edges take exactly the colour of
        // their opaque pixels, at their own alpha (checked above).
        int flat = 0;
        std::map<std::array<int, 3>, std::array<int, 3>> reduced;  // a source colour's colour after
        for (int pass = 0; pass < 2; ++pass)
            for (int y = 0; y < before.height(); ++y)
                for (int x = 0; x < before.width(); ++x) {
                    const std::array<int, 3> c = {byte(before.color[0], x, y), byte(before.color[1], x, y),
                                                  byte(before.color[2], x, y)};
                    const std::array<int, 3> got = {byte(after.color[0], x, y), byte(after.color[1], x, y),
                                                    byte(after.color[2], x, y)};
                    const bool petal = c == std::array<int, 3>{184, 67, 58}, heart = c == std::array<int, 3>{242, 179, 61};
                    const int a = byte(*before.transparency, x, y);
                    if (!(petal || heart) || a == 0 || (pass == 0) != (a == 255)) continue;
                    if (pass == 0) {
                        ++flat;
                        for (int k = 0; k < 3; ++k) ASSERT_NEAR(got[k], c[k], 12) << x << "," << y;
                        reduced.emplace(c, got);
                    } else {
                        ASSERT_TRUE(got == reduced.at(c)) << x << "," << y << " (alpha " << a << "): " << got[0] << "/"
                                                          << got[1] << "/" << got[2];
                    }
                }
        EXPECT_GT(flat, 1000);
    }

    // A line for a display, run without one, ends at once with the one-line message.
    for (const CommandLine& c : skipped) {
        if (c.text.rfind("build/bin/plughost ", 0) != 0 || !endsWith(c.text, "(display)")) continue;
        SCOPED_TRACE(c.where() + ": " + c.text);
        const auto r = run(work, c.text);
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_NE(r.output.find("no display and no --play script: nobody can answer the "), std::string::npos) << r.output;
    }
}

// The guide's sentence on `plughost --help` names every command the help lists.
TEST(Readme, NamesEveryCommandTheHelpLists) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    std::ifstream in(testutil::sourceDir() + "/docs/USING.md");
    std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = readme.find("`plughost --help` lists every command");
    ASSERT_NE(at, std::string::npos);
    const std::string sentence = readme.substr(at, readme.find("\n\n", at) - at);
    const auto help = testutil::run(testutil::quote(testutil::plughost()) + " --help");
    std::istringstream lines(help.output.substr(help.output.find("\ncommands:\n") + 11));
    for (std::string l; std::getline(lines, l) && l.rfind("  ", 0) == 0;) {
        if (l[2] == ' ') continue;  // a continued synopsis or the text of the line before
        const std::string name = l.substr(2, l.find(' ', 2) - 2);
        EXPECT_NE(sentence.find("`" + name), std::string::npos) << name << " is not in: " << sentence;
    }
}
