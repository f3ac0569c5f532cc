// The tone and gradient charts printed to PDF and read back with poppler's tools: the
// page count, every label in its cell, the swatches against their labels, the frame and
// the printing flags put back, and the refusal of a page too small for a cell.
#include "ChartPrinting.h"
#include "ColorMath.h"
#include "DegradeView.h"
#include "Owner.h"
#include "PdfCheck.h"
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
using namespace pdfcheck;

namespace {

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
    checkChart(pdf, dir_.path(), 8, 32, 16, tk::PrintInfo::shared(), [&](int i, int j) {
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
    checkChart(pdf, dir_.path(), 16, 16, 16, tk::PrintInfo::shared(), [&](int r, int c) { return toColor(gradientCell(r, c, gradient.corners())); });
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
