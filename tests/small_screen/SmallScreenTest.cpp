// Every window of the four plug-ins on a 1280 x 800 screen (run under xvfb-run): `plughost
// controls` on the display opens each window as a user reaches it, and says where the window
// and each of its controls are on the screen. All of it must lie inside the screen's free
// area, the OK, Cancel and Close rows included, so that nothing needs scrolling to be reached.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "TestUtil.h"

using namespace testutil;

namespace {

struct Box {
    long x = 0, y = 0, w = 0, h = 0;
    bool inside(const Box& o) const { return x >= o.x && y >= o.y && x + w <= o.x + o.w && y + h <= o.y + o.h; }
};

std::string str(const Box& b) {
    return std::to_string(b.x) + " " + std::to_string(b.y) + " " + std::to_string(b.w) + " " + std::to_string(b.h);
}

Box boxOf(const std::smatch& m, size_t first) {
    return {std::stol(m[first]), std::stol(m[first + 1]), std::stol(m[first + 2]), std::stol(m[first + 3])};
}

struct Listing {
    std::set<std::string> windows;
    std::vector<std::string> outside;  // what lies outside the free area, one line each
    size_t placed = 0;                 // controls that said where they are
    Box area;
};

// Reads the listing of `controls` on a display.
Listing read(const std::string& output) {
    Listing l;
    const std::regex window(R"(^window (\S+): \d+ controls, at (-?\d+) (-?\d+) (\d+) (\d+) on a screen whose free area is at (-?\d+) (-?\d+) (\d+) (\d+)$)");
    const std::regex control(R"(^  (\S+).* at (-?\d+) (-?\d+) (\d+) (\d+)$)");
    std::istringstream in(output);
    std::string line, current;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_match(line, m, window)) {
            current = m[1];
            l.windows.insert(current);
            l.area = boxOf(m, 6);
            const Box frame = boxOf(m, 2);
            if (!frame.inside(l.area)) l.outside.push_back("window " + current + " at " + str(frame));
        } else if (!current.empty() && std::regex_match(line, m, control)) {
            ++l.placed;
            const Box at = boxOf(m, 2);
            if (!at.inside(l.area)) l.outside.push_back(m[1].str() + " at " + str(at));
        }
    }
    return l;
}

}  // namespace

TEST(SmallScreen, EveryWindowOfTheFourPlugInsIsWholeOnA1280By800Screen) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X display (run under xvfb-run)";
    TempDir dir;
    const std::string design = sourceDir() + "/samples/textile-design.png", layers = sourceDir() + "/samples/layers.ora";
    struct Case {
        const char* plugin;
        std::string document;
        std::vector<const char*> windows;  // some of the windows it must open
    };
    const Case cases[] = {
        {"Pinxora64", design, {"Pinxora", "variantePro", "allVariantes", "NewLayout", "RaportWindow"}},
        {"Pinxora64", layers, {"Pinxora"}},
        {"Tablora64", "", {"tabloraWindow", "SwatchPrintOptions"}},
        {"iterana64", layers, {"IteranaWindow"}},
        {"Hidden", design, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.plugin) + " " + c.document);
        const CommandResult r =
            run("env QT_QPA_PLATFORM=xcb PLUGHOST_ON_SCREEN=1 " + quote(plughost()) + " --plugins " + quote(pluginDir()) +
                " --home " + quote(dir / "home") + " controls " + c.plugin + (c.document.empty() ? "" : " " + quote(c.document)));
        ASSERT_EQ(r.exitCode, 0) << r.output;
        const Listing l = read(r.output);
        for (const char* w : c.windows) EXPECT_TRUE(l.windows.count(w)) << "no window " << w << "\n" << r.output;
        if (c.windows.empty()) {
            EXPECT_NE(r.output.find("opened no window"), std::string::npos) << r.output;
            continue;
        }
        EXPECT_EQ(str(l.area), "0 0 1280 800") << "not the screen this test is about";
        EXPECT_GT(l.placed, 20u) << r.output;
        for (const std::string& o : l.outside) ADD_FAILURE() << o << " lies outside the screen's free area";
    }
}
