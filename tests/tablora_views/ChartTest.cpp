// The tone and gradient charts printed to PDF and read back with poppler's tools: the
// page count, every label in its cell, the swatches against their labels, the frame and
// the printing flags put back, and the refusal of a page too small for a cell.
#include "ChartPrinting.h"
#include "ColorMath.h"
#include "DegradeView.h"
#include "Owner.h"
#include "ToneView.h"

#include <toolkit/Application.h>
#include <toolkit/Controls.h>
#include <toolkit/Graphics.h>
#include <toolkit/Printing.h>
#include <toolkit/ScriptedUser.h>
#include <toolkit/Window.h>

#include <testsupport/FreshHome.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

using namespace tablora;

namespace {

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

int pageCount(const std::string& pdf) {
    std::smatch m;
    const std::string info = run("pdfinfo '" + pdf + "' 2>&1");
    return std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : -1;
}

struct Word {
    int page;
    double x0, y0, x1, y1;
    std::string text;
};

std::vector<Word> words(const std::string& pdf) {
    const std::string html = run("pdftotext -bbox '" + pdf + "' - 2>/dev/null");
    std::vector<Word> out;
    int page = 0;
    const std::regex token("<page |<word xMin=\"([\\d.]+)\" yMin=\"([\\d.]+)\" xMax=\"([\\d.]+)\" yMax=\"([\\d.]+)\">([^<]*)</word>");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), token); it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        if (m.str(0) == "<page ") {
            ++page;
            continue;
        }
        out.push_back({page, std::stod(m[1]), std::stod(m[2]), std::stod(m[3]), std::stod(m[4]), m[5]});
    }
    return out;
}

// Page `page` rendered at 72 dpi: one pixel a point.
tk::Image renderPage(const std::string& pdf, int page, const std::filesystem::path& dir) {
    const std::string prefix = (dir / ("page" + std::to_string(page))).string();
    run("pdftoppm -png -r 72 -f " + std::to_string(page) + " -l " + std::to_string(page) + " -singlefile '" + pdf +
        "' '" + prefix + "'");
    return tk::Image::fromFile(prefix + ".png");
}

class Charts : public ::testing::Test {
protected:
    void SetUp() override {
        tk::loadApplication();
        kept_ = tk::PrintInfo::shared();
    }
    void TearDown() override {
        tk::PrintInfo::shared() = kept_;
        tk::script::reset();
    }

    // Checks the three labels and the swatch of every cell of a chart of `columns` x `rows`
    // cells, `rowsPerPage` to a page, against the colours `colorOf(row, column)`.
    template <class F>
    void checkChart(const std::string& pdf, int columns, int rows, int rowsPerPage, F colorOf) {
        const tk::PrintInfo& info = tk::PrintInfo::shared();
        const tk::Size page = info.pageSizeInViewUnits();
        const double cw = page.width / columns, ch = page.height / 16;
        const double left = info.leftMargin(), top = info.topMargin();
        const std::vector<Word> ws = words(pdf);
        ASSERT_FALSE(ws.empty());
        std::vector<tk::Image> pages;
        for (int p = 1; p <= (rows + rowsPerPage - 1) / rowsPerPage; ++p) pages.push_back(renderPage(pdf, p, dir_.path()));
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < columns; ++j) {
                const tk::Color c = colorOf(i, j);
                const int pg = i / rowsPerPage + 1;
                const double x = left + j * cw, y = top + (i % rowsPerPage) * ch;
                const std::string cell = "row " + std::to_string(i) + " column " + std::to_string(j);
                const double comp[3] = {c.red, c.green, c.blue};
                const char* names[3] = {"R:", "G:", "B:"};
                int shown[3] = {-1, -1, -1};
                for (int k = 0; k < 3; ++k) {
                    const double boxTop = y + ch - 24 + kChartLabelTop[k], boxRight = x + cw - 5;
                    const Word* label = nullptr;
                    for (const Word& w : ws)
                        if (w.page == pg && w.text == names[k] && std::abs(w.x0 - x) < 1.5 && w.y0 >= boxTop - 0.5 &&
                            w.y1 <= boxTop + kChartLabelHeight + 0.5)
                            label = &w;
                    ASSERT_TRUE(label) << names[k] << " missing in " << cell;
                    for (const Word& w : ws)
                        if (w.page == pg && std::abs(w.y0 - label->y0) < 0.5 && w.x0 > label->x1 && w.x1 <= boxRight + 0.5)
                            shown[k] = std::stoi(w.text);
                    EXPECT_EQ(shown[k], to8(comp[k])) << names[k] << " in " << cell;
                }
                const tk::Color px = pages[size_t(pg - 1)].pixel(int(x + (cw - 5) / 2), int(y + (ch - 24) / 2));
                EXPECT_NEAR(c255(px.red), shown[0], 1) << "swatch of " << cell;
                EXPECT_NEAR(c255(px.green), shown[1], 1) << "swatch of " << cell;
                EXPECT_NEAR(c255(px.blue), shown[2], 1) << "swatch of " << cell;
            }
    }

    testsupport::FreshHome dir_{"tablora-charts"};
    tk::PrintInfo kept_;
};

TEST_F(Charts, ToneChartFillsTwoPagesWithEveryLabelInItsCell) {
    TestOwner o;
    o.second = tk::Color::rgb(0.2, 0.45, 0.8);
    o.tone = 30;  // the chart ignores the slider
    toneView tone({0, 0, 224, 224}, &o);
    degradeView gradient({0, 0, 224, 224});
    const std::string pdf = (dir_.path() / "tone.pdf").string();
    tk::PrintInfo::shared().setOutputPath(pdf);
    ASSERT_TRUE(printToneOrDegrade(tone, gradient, true));
    EXPECT_EQ(pageCount(pdf), 2);
    EXPECT_EQ(tone.frame(), (tk::Rect{0, 0, 224, 224}));
    EXPECT_FALSE(tone.isPrinting());
    EXPECT_FALSE(gradient.isPrinting());
    const ToneBaseSet base = toneBaseSet(1, o.second, true);
    checkChart(pdf, 8, 32, 16, [&](int i, int j) {
        return j == 0 ? o.second : toColor(toneCell(i, j, base, o.second));
    });
    // Column 0 is the second colour in all 32 rows; column 7 the pure base colours.
    const std::vector<Word> ws = words(pdf);
    int blues = 0, rLabels = 0;
    for (const Word& w : ws) {
        blues += w.text == "204";  // trunc(0.8 x 255), the second colour's blue
        rLabels += w.text == "R:";
    }
    EXPECT_GE(blues, 32);
    EXPECT_EQ(rLabels, 8 * 32);  // each cell once: rows off the page are not drawn on it
}

TEST_F(Charts, GradientChartIsOnePageUpsideDown) {
    TestOwner o;
    toneView tone({0, 0, 224, 224}, &o);
    degradeView gradient({0, 0, 224, 224});
    const std::string pdf = (dir_.path() / "gradient.pdf").string();
    tk::PrintInfo::shared().setOutputPath(pdf);
    ASSERT_TRUE(printToneOrDegrade(tone, gradient, false));
    EXPECT_EQ(pageCount(pdf), 1);
    EXPECT_EQ(gradient.frame(), (tk::Rect{0, 0, 224, 224}));
    checkChart(pdf, 16, 16, 16, [&](int r, int c) { return toColor(gradientCell(r, c, gradient.corners())); });
    // Its top-left swatch is LR: 229, 25, 255.
    const tk::Image p1 = renderPage(pdf, 1, dir_.path());
    const tk::PrintInfo& info = tk::PrintInfo::shared();
    const tk::Color tl = p1.pixel(int(info.leftMargin() + 5), int(info.topMargin() + 5));
    EXPECT_NEAR(c255(tl.red), 229, 1);
    EXPECT_NEAR(c255(tl.green), 25, 1);
    EXPECT_NEAR(c255(tl.blue), 255, 1);
}

TEST_F(Charts, ScaledPrintKeepsFrameAndCellsOnOneSize) {
    TestOwner o;
    toneView tone({0, 0, 224, 224}, &o);
    degradeView gradient({0, 0, 224, 224});
    const std::string pdf = (dir_.path() / "scaled.pdf").string();
    tk::PrintInfo::shared().setOutputPath(pdf);
    tk::PrintInfo::shared().setScalingFactor(0.5);  // twice the view units on a page
    ASSERT_TRUE(printToneOrDegrade(tone, gradient, true));
    EXPECT_EQ(pageCount(pdf), 2);
    // At half size a page holds twice the view units: still 16 rows a page, each label once.
    const std::vector<Word> ws = words(pdf);
    int rLabels[3] = {0, 0, 0};
    for (const Word& w : ws)
        if (w.text == "R:") ++rLabels[w.page];
    EXPECT_EQ(rLabels[1], 8 * 16);
    EXPECT_EQ(rLabels[2], 8 * 16);
}

TEST_F(Charts, APageTooSmallForACellIsRefusedWithAnAlert) {
    TestOwner o;
    toneView tone({0, 0, 224, 224}, &o);
    degradeView gradient({0, 0, 224, 224});
    const std::string pdf = (dir_.path() / "tiny.pdf").string();
    tk::PrintInfo::shared().setOutputPath(pdf);
    tk::PrintInfo::shared().setLeftMargin(270);
    tk::PrintInfo::shared().setRightMargin(270);  // 55 points across: a tone cell of 6.9, a gradient cell of 3.4
    tk::script::setWaitLimit(3000);
    bool printed = true;
    tk::Window w("ChartDlg", {0, 0, 200, 100});
    auto* go = w.contentView()->add<tk::Button>(tk::Rect{10, 10, 60, 24}, "Go");
    go->setAction("go:", [&](tk::Control&) { printed = printToneOrDegrade(tone, gradient, false); });
    auto* end = w.contentView()->add<tk::Button>(tk::Rect{100, 10, 60, 24}, "End");
    end->setAction("end:", [](tk::Control&) { tk::stopModal(); });
    ASSERT_TRUE(tk::script::queue("click ChartDlg/go\nalert OK\nclick ChartDlg/end"));
    tk::runModalForWindow(w);
    std::string err;
    EXPECT_TRUE(tk::script::finish(&err)) << err;
    EXPECT_FALSE(printed);
    EXPECT_FALSE(std::filesystem::exists(pdf));
    EXPECT_FALSE(gradient.isPrinting());
    // The tone chart's eight columns still fit.
    EXPECT_TRUE(printToneOrDegrade(tone, gradient, true));
    EXPECT_EQ(pageCount(pdf), 2);
}

}  // namespace
