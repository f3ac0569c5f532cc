// Every README command that plays a sample script gives the same result in a fresh home as
// in a home the other samples have used: each script sets every choice its result depends
// on, so nothing a run leaves in the home (the filter's saved record, the repeat's settings,
// the layout, the colourways' marks) changes what the next one makes. What a command writes
// is compared by its pixels, and what it answers line by line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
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

std::string bytesOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(Readme, EverySampleGivesTheSameResultInAFreshHomeAndInAUsedOne) {
    if (!fs::exists(testutil::plughost())) GTEST_SKIP() << "plughost not built";
    std::vector<CommandLine> skipped, samples;
    for (const CommandLine& c : readmeCommands(testutil::sourceDir() + "/README.md", &skipped))
        if (c.text.find(" --play samples/") != std::string::npos) samples.push_back(c);
    ASSERT_GE(samples.size(), 6u) << "the README's sample commands were not found";
    TempDir dir;
    const fs::path work = dir.path();
    makeProjectFolder(work);

    std::vector<Outcome> fresh;
    for (size_t k = 0; k < samples.size(); ++k) {
        SCOPED_TRACE("README.md:" + std::to_string(samples[k].number) + " in a fresh home");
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
        SCOPED_TRACE("README.md:" + std::to_string(samples[k].number) + ": " + samples[k].text);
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
