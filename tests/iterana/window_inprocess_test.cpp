// The repeat window's controller in process, without a host: the window built over a record
// of the test, then units, presets, the cell commands and the random fill.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <set>

#include <common/ProtocolControler.h>
#include <toolkit/Application.h>
#include <toolkit/Controls.h>
#include <toolkit/UndoManager.h>
#include <toolkit/Window.h>

#include "Iterana.h"
#include "IteranaControler.h"

using iterana::IteranaControler;
using iterana::RapportRecord;

namespace {

TEST(IteranaUnits, ShownAndReadBackPerIndex) {
    struct Case {
        int index;
        double pixels, res, shown;
    };
    const Case cases[] = {
        {0, 600, 300, 600},           // pixels
        {1, 600, 300, 2500},          // pixels × ppi / 72 (not points)
        {1, 600, 72, 600},
        {2, 600, 300, 5.08},          // cm
        {3, 600, 300, 50.8},          // mm
        {4, 600, 300, 2},             // inches
        {5, 600, 300, 600},           // any other index: pixels
        {-1, 600, 300, 600},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_NEAR(iterana::unitShown(c.pixels, c.index, c.res), c.shown, 1e-9);
        EXPECT_NEAR(iterana::unitRead(c.shown, c.index, c.res), c.pixels, 1e-9);
    }
}

TEST(IteranaUnits, PresetFractions) {
    const double expected[] = {0, 0.25, 1.0 / 3, 0.5, 2.0 / 3, 0.75, 0};
    for (int i = 0; i < 7; ++i) EXPECT_DOUBLE_EQ(iterana::presetFraction(i), expected[i]) << i;
    EXPECT_DOUBLE_EQ(iterana::presetFraction(7), 0.25);
    EXPECT_DOUBLE_EQ(iterana::presetFraction(-1), 0.25);
}

// A controller with its window and undo panel over a fresh record: motif 200 × 100, 300 ppi.
class Controller : public ::testing::Test {
protected:
    Controller() {
        tk::loadApplication();
        record_ = std::make_unique<RapportRecord>();
        std::memset(record_.get(), 0, sizeof(RapportRecord));
        iterana::gData = record_.get();
        r().motifWidth = 200;
        r().motifHeight = 100;
        r().resolution = 300;
        iterana::writeDefaults(r());
        c_ = std::make_unique<IteranaControler>();
        c_->runAlert = [this](const std::string& m, const std::string&) { alerts.push_back(m); };
        EXPECT_TRUE(c_->buildWindow());
        c_->restoreUI();
        c_->createProtocol();
    }
    ~Controller() override {
        c_.reset();
        iterana::gData = nullptr;
        IteranaControler::setRandomSeedForTesting(0);
    }
    RapportRecord& r() { return *record_; }
    IteranaControler& c() { return *c_; }

    std::unique_ptr<RapportRecord> record_;
    std::unique_ptr<IteranaControler> c_;
    std::vector<std::string> alerts;
};

TEST_F(Controller, EveryOutletIsInTheWindow) {
    for (const char* name : {"proxyView", "repeatsH", "repeatsV", "documentH", "documentV", "selectH", "selectV", "docMinH",
                             "docMinV", "dropdownH", "dropdownV", "curScale", "curRot", "gapField", "deckung", "scaleMin",
                             "scaleMax", "rotMin", "rotMax", "unitH", "unitV", "popDownH", "popDownV", "pairImpair",
                             "coverageButton", "scalingButton", "rotationButton", "miroringButton", "keepSizeButton", "F1",
                             "F8", "killOne", "killAll", "symH", "symV", "patternMaker", "doRandom", "rapportMin",
                             "saveRepeat", "loadRepeat", "doUndo", "doRedo", "showProtocolWindow", "okButton", "cancelButton"})
        EXPECT_NE(c().iteranaWindow->find(name), nullptr) << name;
    EXPECT_EQ(c().unitH->numberOfItems(), 5);
    EXPECT_EQ(c().popDownV->numberOfItems(), 7);
    EXPECT_EQ(c().unitH->indexOfSelectedItem(), 1);
}

TEST_F(Controller, UnitsShowTheRecordsPixels) {
    c().unitH->selectItem(3);  // mm
    c().dropUnitH();
    EXPECT_EQ(r().unitIndexH, 3);
    // 600 pixels at 300 ppi: 50.8 mm; the vertical fields stay in their unit.
    EXPECT_EQ(c().documentH->stringValue(), "50.8");
    EXPECT_EQ(c().selectH->stringValue(), "16.9333");
    EXPECT_EQ(c().documentV->stringValue(), std::to_string(300 * 300 / 72));
    EXPECT_EQ(r().patternWidth, 600.0);
    // An index no item has (from a file) shows pixels.
    r().unitIndexV = 9;
    c().restoreUI();
    EXPECT_EQ(c().unitV->indexOfSelectedItem(), -1);
    EXPECT_EQ(c().documentV->stringValue(), "300");
}

TEST_F(Controller, PresetsAndVerifDropdDown) {
    struct Case {
        float offset;
        int item;
    };
    // Within 0.01 pixel of a preset (both ends strict); anything else: item 6.
    const Case cases[] = {{0, 0}, {50, 1}, {200.0f / 3, 2}, {100.005f, 3}, {100.02f, 6}, {150, 5}, {-50, 6}, {200, 6}};
    for (const Case& k : cases) {
        r().offsetH = k.offset;
        c().VerifDropdDown(1);
        EXPECT_EQ(c().popDownH->indexOfSelectedItem(), k.item) << k.offset;
    }
    // The vertical axis works on the motif height.
    r().offsetV = 25;
    c().VerifDropdDown(2);
    EXPECT_EQ(c().popDownV->indexOfSelectedItem(), 1);

    c().popDownH->selectItem(2);
    c().dropPopH();
    EXPECT_FLOAT_EQ(r().offsetH, 200.0f / 3);
    EXPECT_EQ(c().dropdownH->stringValue(), "33.3333");
    c().popDownV->selectItem(3);
    c().dropPopV();
    EXPECT_FLOAT_EQ(r().offsetV, 50.0f);
    // No undo step for a preset.
    EXPECT_FALSE(c().iteranaWindow->undoManager().canUndo());
}

TEST_F(Controller, CellCommandsStayInTheGridAndUndo) {
    r().selectedH = 30;  // as a preview could leave it: the commands hold it to the grid
    r().selectedV = -4;
    c().F(7);
    EXPECT_EQ(r().cell(19, 0).rotation, 180.0);
    EXPECT_EQ(r().cell(19, 0).mirrorA, 1);
    r().selectedH = 1;
    r().selectedV = 2;
    auto before = std::make_unique<RapportRecord>(r());
    c().symV();
    c().symV();
    EXPECT_EQ(r().cell(1, 2).mirrorB, 0);
    c().killAll();
    for (int h = 0; h < 20; ++h)
        for (int v = 0; v < 20; ++v) ASSERT_TRUE(r().cell(h, v).active == 0 && r().cell(h, v).scale == 1.0f);
    c().doUndo();
    c().doUndo();
    c().doUndo();
    EXPECT_EQ(std::memcmp(&r(), before.get(), sizeof(RapportRecord)), 0);
    // The switches take no step.
    c().deckungNehmen();
    EXPECT_EQ(r().coverageRandom, 1);
    EXPECT_EQ(c().keepSizeButton->state(), 1);
    c().doRedo();
    EXPECT_EQ(r().cell(1, 2).mirrorB, 1);
}

TEST_F(Controller, RandomFillRangesWithAFixedSeed) {
    r().repeatCountH = 6;
    r().repeatCountV = 5;
    r().coverageRandom = r().mirrorRandom = r().rotateRandom = r().scaleRandom = 1;
    r().cell(6, 0).rotation = 7;  // beyond the counts: kept
    IteranaControler::setRandomSeedForTesting(1234);
    c().doRandom();
    std::set<int> ks;
    int active = 0, mirrored = 0;
    for (int h = 0; h < 6; ++h)
        for (int v = 0; v < 5; ++v) {
            const auto& cell = r().cell(h, v);
            const double k = (cell.rotation - 10) * 99 / 290;
            EXPECT_NEAR(k, std::round(k), 1e-9);
            EXPECT_TRUE(k > -0.5 && k < 99.5);
            ks.insert(int(std::round(k)));
            EXPECT_GE(cell.scale, 0.2f - 1e-6f);
            EXPECT_LE(cell.scale, 1.2f + 1e-6f);
            active += cell.active;
            mirrored += cell.mirrorA + cell.mirrorB;
        }
    EXPECT_GT(ks.size(), 10u);
    EXPECT_GT(active, 5);
    EXPECT_LT(active, 25);
    EXPECT_GT(mirrored, 10);
    EXPECT_EQ(r().cell(6, 0).rotation, 7.0);
    // The same seed, the same fill.
    auto first = std::make_unique<RapportRecord>(r());
    c().doRandom();
    EXPECT_EQ(std::memcmp(r().cells, first->cells, sizeof r().cells), 0);

    // Coverage 100 switches every cell on; bounds that would give no or negative scale are held.
    c().deckung->setStringValue("100");
    c().scaleMin->setStringValue("-50");
    c().scaleMax->setStringValue("0");
    c().doRandom();
    for (int h = 0; h < 6; ++h)
        for (int v = 0; v < 5; ++v) {
            EXPECT_EQ(r().cell(h, v).active, 1);
            EXPECT_FLOAT_EQ(r().cell(h, v).scale, 0.01f);
        }
    // Undo refills the random fields with their initial values.
    c().doUndo();
    EXPECT_EQ(c().deckung->stringValue(), "50");
    EXPECT_EQ(c().scaleMin->stringValue(), "20");
}

TEST_F(Controller, RapportMinAndTheRotationField) {
    r().patternWidth = 999;
    r().repeatCountH = 4;
    c().rapportMin();
    EXPECT_EQ(r().patternWidth, 800.0);
    EXPECT_EQ(c().documentH->stringValue(), "3333.33");
    c().curRot->setStringValue("45.7");
    c().scalRotIt();
    EXPECT_EQ(r().cell(0, 0).rotation, 45.0);
    c().curScale->setStringValue("1e999");
    c().scalRotIt();
    EXPECT_EQ(r().cell(0, 0).scale, 1.0f);
}

}  // namespace
