// Every documented command that plays a sample script gives the same result in a fresh home as
// in a home the other samples have used: each script sets every choice its result depends
// on, so nothing a run leaves in the home (the filter's saved record, the repeat's settings,
// the layout, the colourways' marks) changes what the next one makes. What a command writes
// is compared by its pixels, and what it answers line by line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Readme.h"
#include "TestUtil.h"
#include "host/Formats.h"

using testutil::TempDir;
namespace fs = std::filesystem;
using namespace readmetest;

namespace {

struct Outcome {
    std::map<std::string, fs::path> files;  // by file name: what --save, --record, --events and "wrote:" name
    std::string answer;                     // the result, colour and history lines
};

bool startsWith(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }

// The command with its home and outputs in `folder` of the project instead of build/try.
Outcome runIn(const fs::path& work, const CommandLine& c, const std::string& folder) {
    std::string text = c.text;
    for (size_t at = 0; (at = text.find("build/try/", at)) != std::string::npos; at += folder.size() + 1)
        text.replace(at, 10, folder + "/");
    fs::create_directories(work / folder);
    const auto r = run(work, text);
    EXPECT_EQ(r.exitCode, 0) << text << "\n" << r.output;
    Outcome o;
    std::istringstream words(text);
    for (std::string w, last; words >> w; last = w)
        if (last == "--save" || last == "--record" || last == "--events") o.files[fs::path(w).filename()] = work / w;
    std::istringstream lines(r.output);
    for (std::string l; std::getline(lines, l);) {
        if (startsWith(l, "wrote: ")) o.files[fs::path(l.substr(7)).filename()] = l.substr(7);
        for (const char* head : {"result: ", "color: ", "history: ", "undone: "})
            if (startsWith(l, head)) o.answer += l + "\n";
    }
    return o;
}

// Where two documents' pixels first differ ("" when they agree). A sheet's foot, below 95 %
// of its height, says who made it and when, so it differs from run to run and is left out.
std::string pixelsDiffer(const host::Document& a, const host::Document& b, bool sheet) {
    if (a.width != b.width || a.height != b.height || a.mode != b.mode || a.layers.size() != b.layers.size() ||
        a.alphas.size() != b.alphas.size())
        return "the documents' sizes, modes or layer counts";
    const int32_t rows = sheet ? a.height * 95 / 100 : a.height;
    auto planeDiffers = [&](const host::Channel& p, const host::Channel& q, int32_t top) {
        if (p.width != q.width || p.height != q.height || p.depth != q.depth) return true;
        for (int32_t y = 0; y < p.height && top + y < rows; ++y)
            if (!std::equal(p.row(y), p.row(y) + p.rowBytes(), q.row(y))) return true;
        return false;
    };
    for (size_t k = 0; k < a.layers.size(); ++k) {
        const host::Layer &p = a.layers[k], &q = b.layers[k];
        const std::string name = "layer " + std::to_string(k) + " \"" + p.name + "\"";
        if (p.bounds.top != q.bounds.top || p.bounds.left != q.bounds.left || p.bounds.bottom != q.bounds.bottom ||
            p.bounds.right != q.bounds.right || p.visible != q.visible || p.opacity != q.opacity)
            return name + ": bounds, visibility or opacity";
        for (size_t c = 0; c < p.color.size(); ++c)
            if (planeDiffers(p.color[c], q.color[c], p.bounds.top)) return name + ", channel " + std::to_string(c);
        if (p.transparency.has_value() != q.transparency.has_value() ||
            (p.transparency && planeDiffers(*p.transparency, *q.transparency, p.bounds.top)))
            return name + ", transparency";
    }
    for (size_t k = 0; k < a.alphas.size(); ++k)
        if (planeDiffers(a.alphas[k].data, b.alphas[k].data, 0)) return "alpha channel " + std::to_string(k);
    return "";
}

}  // namespace

TEST(Readme, EverySampleGivesTheSameResultInAFreshHomeAndInAUsedOne) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    std::vector<CommandLine> skipped, samples;
    for (const CommandLine& c : documentedCommands(testutil::sourceDir(), &skipped))
        if (c.text.find(" --play samples/") != std::string::npos) samples.push_back(c);
    ASSERT_GE(samples.size(), 6u) << "the documented sample commands were not found";
    TempDir dir;
    const fs::path work = dir.path();
    makeProjectFolder(work);

    std::vector<Outcome> fresh;
    for (size_t k = 0; k < samples.size(); ++k) {
        SCOPED_TRACE(samples[k].where() + " in a fresh home");
        fresh.push_back(runIn(work, samples[k], "build/fresh-" + std::to_string(k)));
    }
    // A home that holds what every sample left in its own (each laid over the one before, as
    // the README runs them), and what each sample leaves there again as it runs.
    const fs::path used = work / "build/used/home";
    fs::create_directories(used);
    for (size_t k = 0; k < samples.size(); ++k) {
        const fs::path home = work / ("build/fresh-" + std::to_string(k) + "/home");
        if (fs::exists(home))
            fs::copy(home, used, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    for (size_t k = 0; k < samples.size(); ++k) {
        SCOPED_TRACE(samples[k].where() + ": " + samples[k].text);
        const Outcome again = runIn(work, samples[k], "build/used");
        EXPECT_EQ(again.answer, fresh[k].answer);
        ASSERT_EQ(again.files.size(), fresh[k].files.size()) << again.answer;
        for (const auto& [name, path] : fresh[k].files) {
            SCOPED_TRACE(name);
            ASSERT_TRUE(again.files.count(name));
            const fs::path other = again.files.at(name);
            const std::string ext = fs::path(name).extension().string();
            if (ext == ".png" || ext == ".tif" || ext == ".tiff" || ext == ".ora")
                EXPECT_EQ(pixelsDiffer(host::loadDocument(path), host::loadDocument(other), startsWith(name, "Variations ")), "");
            else
                EXPECT_TRUE(bytesOf(path) == bytesOf(other)) << path << " and " << other << " differ";
        }
    }
}

namespace {

// The distinct colours of a flat 8-bit document's composite (its one layer).
size_t colourCount(const host::Document& d) {
    std::set<uint32_t> seen;
    const host::Layer& l = d.layers.at(0);
    for (int32_t y = 0; y < l.height(); ++y) {
        const uint8_t* r = l.color[0].row(y);
        const uint8_t* g = l.color[1].row(y);
        const uint8_t* b = l.color[2].row(y);
        for (int32_t x = 0; x < l.width(); ++x) seen.insert(uint32_t(r[x]) << 16 | uint32_t(g[x]) << 8 | b[x]);
    }
    return seen.size();
}

// The README's recipes, "### 1." to "### 4.": each one's command lines, by the line they start on.
std::map<int, std::vector<CommandLine>> recipes(std::vector<CommandLine>* before) {
    std::vector<int> starts;  // the line of each recipe's heading, and of the next section
    std::ifstream in(testutil::sourceDir() + "/README.md");
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        if (startsWith(line, "### ") && line.size() > 5 && line[4] >= '1' && line[4] <= '9' && line[5] == '.')
            starts.push_back(number);
        else if (!starts.empty() && startsWith(line, "## ") && starts.size() < 5)
            starts.push_back(number);
    }
    std::vector<CommandLine> skipped;
    std::map<int, std::vector<CommandLine>> out;
    for (const CommandLine& c : readmeCommands(testutil::sourceDir() + "/README.md", &skipped)) {
        if (starts.empty() || c.number < starts.front()) {
            before->push_back(c);
            continue;
        }
        for (size_t k = 0; k + 1 < starts.size(); ++k)
            if (c.number > starts[k] && c.number < starts[k + 1]) out[int(k) + 1].push_back(c);
    }
    return out;
}

}  // namespace

// Each recipe of the README, alone in a fresh project folder and home, writes what it says.
TEST(Readme, EachRecipeWritesWhatItSays) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    std::vector<CommandLine> before;
    const auto all = recipes(&before);
    ASSERT_EQ(all.size(), 4u) << "the README's four recipes were not found";
    for (const auto& [recipe, commands] : all) {
        SCOPED_TRACE("recipe " + std::to_string(recipe));
        TempDir dir;
        const fs::path work = dir.path();
        makeProjectFolder(work);
        std::string output;
        for (const CommandLine& c : before) ASSERT_EQ(run(work, c.text).exitCode, 0) << c.text;
        for (const CommandLine& c : commands) {
            const auto r = run(work, c.text);
            ASSERT_EQ(r.exitCode, 0) << c.where() << ": " << c.text << "\n" << r.output;
            output += r.output;
        }
        const fs::path tries = work / "build/try";
        const fs::path sheets = tries / "home/.local/share/VPlugSuport";
        switch (recipe) {
        case 1: {  // 6 colours, then 4; the flowers alone in the layered design
            EXPECT_EQ(colourCount(host::loadDocument((tries / "reduced.png").string())), 6u);
            EXPECT_EQ(colourCount(host::loadDocument((tries / "four.png").string())), 4u);
            const host::Document layered = host::loadDocument((tries / "layers.ora").string());
            EXPECT_EQ(layered.layers.size(), 4u);
            break;
        }
        case 2:  // two sheets in the work folder, and their copies
            for (const char* name : {"Variations 1.tiff", "Variations 2.tiff"}) {
                SCOPED_TRACE(name);
                const host::Document sheet = host::loadDocument((sheets / name).string());
                EXPECT_GT(sheet.width, 1000);
                EXPECT_TRUE(bytesOf(sheets / name) == bytesOf(tries / name));
            }
            break;
        case 3:  // the sample swatch file's first swatch, by its values and its name
            EXPECT_NE(output.find("color: rgb:61423,58596,52428,0 (8-bit 239,228,204) \"Ground cream\"\n"), std::string::npos)
                << output;
            break;
        case 4: {  // the repeat in the document, and the repeat alone
            const host::Document repeat = host::loadDocument((tries / "repeat.ora").string());
            EXPECT_EQ(repeat.width, 800);
            EXPECT_EQ(repeat.height, 600);
            EXPECT_EQ(repeat.layers.size(), 3u);
            EXPECT_EQ(host::loadDocument((tries / "repeat.png").string()).layers.size(), 1u);
            // Every cell on: the repeat covers the design, so the picture saved is the repeat.
            const host::Document alone = host::loadDocument((tries / "repeat-alone.png").string());
            EXPECT_EQ(alone.width, 800);
            EXPECT_EQ(alone.height, 600);
            const CommandLine& last = commands.back();
            ASSERT_NE(last.text.find("repeat-alone.png"), std::string::npos) << last.text;
            std::string layered = last.text;
            layered.replace(layered.find("repeat-alone.png"), 16, "repeat-alone.ora");
            ASSERT_EQ(run(work, layered).exitCode, 0) << layered;
            const host::Document top = host::loadDocument((tries / "repeat-alone.ora").string());
            ASSERT_EQ(top.layers.size(), 3u);
            const host::Layer& cover = top.layers[2];
            EXPECT_EQ(cover.width(), 800);
            EXPECT_EQ(cover.height(), 600);
            if (cover.transparency)
                EXPECT_TRUE(std::all_of(cover.transparency->data.begin(), cover.transparency->data.end(),
                                        [](uint8_t a) { return a == 255; }));
            break;
        }
        }
    }
}
