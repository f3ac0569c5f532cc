// Results a designer could misread, through plughost with the real modules: a colour count
// the field cannot take as typed, a design with fewer colours than asked, the picker's
// colour as shown against the colour it returns, and the samples rebuilt to the same bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Readme.h"
#include "TestUtil.h"

using testutil::quote;
using testutil::TempDir;
namespace fs = std::filesystem;
using readmetest::bytesOf;
using readmetest::runHost;

namespace {

std::string source(const std::string& path) { return testutil::sourceDir() + "/" + path; }

std::string writeScript(const TempDir& dir, const std::string& text) {
    const fs::path path = dir / "run.play";
    std::ofstream(path) << text;
    return path.string();
}

bool contains(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

}  // namespace

// The field shows the count the reduction took, the window says how many colours it found,
// and a scripted run prints both where they differ from what was asked.
TEST(Results, AColourCountTakenOrFoundOtherThanAskedIsSaid) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    const struct {
        std::string typed, field, found;
        std::vector<std::string> said, unsaid;
    } cases[] = {
        {"6", "6", "6 colours found", {}, {"colours: "}},
        {"abc", "1", "1 colour found", {"colours: \"abc\" taken as 1 (from 1 to 40)\n"}, {"found of"}},
        {"0", "1", "1 colour found", {"colours: \"0\" taken as 1 (from 1 to 40)\n"}, {"found of"}},
        {"500", "40", "11 of 40 found",
         {"colours: \"500\" taken as 40 (from 1 to 40)\n", "colours: 11 found of 40 asked\n"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("typed " + c.typed);
        TempDir dir;
        const std::string script = writeScript(dir, "type Pinxora/colorsWanted " + c.typed +
                                                        "\nset Pinxora/noMix 1\nclick Pinxora/computeReduction\n"
                                                        "expect Pinxora/colorsWanted " + c.field +
                                                        "\nexpect Pinxora/colorsFound \"" + c.found +
                                                        "\"\nclick Pinxora/cancelButton\n");
        const auto r = runHost(dir, "filter Pinxora64 " + quote(source("samples/textile-design.png")) + " --play " + quote(script));
        EXPECT_EQ(r.exitCode, 0) << r.output;
        for (const std::string& line : c.said) EXPECT_TRUE(contains(r.output, line)) << line << "\n" << r.output;
        for (const std::string& line : c.unsaid) EXPECT_FALSE(contains(r.output, line)) << line << "\n" << r.output;
    }
}

// Red 500 of a swatch file is stored a hair below 244 × 257: the fields show 244/67/54, the
// host gets the swatch's own 16-bit values, and plughost prints their 8-bit values and the
// swatch's name beside them.
TEST(Results, ThePickersColourShownIsTheColourReturned) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    TempDir dir;
    const std::string script = writeScript(
        dir, "click tabloraWindow/loadSwatch1\nopen " + source("tests/data/aco/Material-Palette.aco") +
                 "\nmouse tabloraWindow/swatch1 down 40 12\nmouse tabloraWindow/swatch1 up 40 12\n"
                 "expect tabloraWindow/firstR 244\nexpect tabloraWindow/firstG 67\nexpect tabloraWindow/firstB 54\n"
                 "click tabloraWindow/okButton\n");
    const auto r = runHost(dir, "pick Tablora64 --play " + quote(script));
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(contains(r.output, "result: 0\ncolor: rgb:62707,17218,13878,0 (8-bit 244,67,54) \"Red 500 - Primary\"\n"))
        << r.output;
}

// make-sample writes the same bytes for the same contents, whenever and wherever it runs;
// the swatch file it writes is the one in samples/.
TEST(Results, TheSamplesRebuildToTheSameBytes) {
    if (std::system("command -v convert >/dev/null && command -v zip >/dev/null") != 0)
        GTEST_SKIP() << "ImageMagick or zip missing";
    TempDir temp;
    const fs::path dir = temp.path();
    for (const char* run : {"first", "second"}) {
        fs::create_directories(dir / run);
        fs::copy_file(source("samples/make-sample"), dir / run / "make-sample");
    }
    // Another time zone, another minute: what a zip entry's date would follow.
    const auto first = testutil::run("TZ=UTC " + quote(dir / "first/make-sample"));
    ASSERT_EQ(first.exitCode, 0) << first.output;
    const auto second = testutil::run("TZ=Asia/Kathmandu " + quote(dir / "second/make-sample"));
    ASSERT_EQ(second.exitCode, 0) << second.output;
    for (const char* name : {"textile-design.png", "layers.ora", "textile-colours.aco"}) {
        SCOPED_TRACE(name);
        const std::string a = bytesOf(dir / "first" / name);
        ASSERT_FALSE(a.empty());
        EXPECT_TRUE(a == bytesOf(dir / "second" / name));
    }
    EXPECT_TRUE(bytesOf(dir / "first/textile-colours.aco") == bytesOf(source("samples/textile-colours.aco")));
}
