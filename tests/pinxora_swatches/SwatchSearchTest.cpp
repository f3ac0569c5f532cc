// The name search of the swatch list: the timer that each keystroke pushes back, the hits
// (case-sensitive, ASCII names only), the stepper with wrap-around, the "Frog" sound on a
// change of direction and the hit label; in process and driven by the scripted user while
// the window runs modally.
#include "SwatchFixture.h"

#include <toolkit/HostSession.h>
#include <toolkit/Timer.h>

namespace {

using namespace swfix;

const std::vector<Row> kNames = {
    {"Dark Blue", 0, 0, 30000}, {"dark blue", 0, 0, 20000}, {"Blue Grey", 30000, 30000, 40000},
    {"Navy", 0, 0, 10000},      {"Sky Blue", 30000, 50000, 65535}, {"Ros\x8E ancien", 1, 2, 3},  // Mac Roman: "Rosé ancien"
};

std::vector<int> hitRows(PinxoraControler& px) {
    std::vector<int> out;
    for (const auto& h : px.swatchSearch().lostAndFound) out.push_back(h.position());
    return out;
}

TEST_F(Swatches, TypingSearchesOnceTheTimerFiresAndTheStepperBrowsesTheHits) {
    openDesign();
    fill(kNames);
    gMyData->state.selectedSwatch = 5;

    px->findColor->typeText("Bl");
    auto timer = px->swatchSearch().queryStartTimer;
    ASSERT_TRUE(timer && timer->isValid()) << "a keystroke starts the timer";
    px->findColor->typeText("Blue");
    EXPECT_EQ(px->swatchSearch().queryStartTimer, timer) << "later keystrokes push the same timer back";
    EXPECT_GT(timer->timeUntilFire(), 0.2);
    EXPECT_EQ(px->swatchSearch().LAFCount, 0u) << "nothing is searched before the timer fires";

    ASSERT_TRUE(tk::runUntil([&] { return px->swatchSearch().LAFCount > 0; }, 3000));
    EXPECT_EQ(px->swatchSearch().queryStartTimer, nullptr);
    EXPECT_EQ(hitRows(*px), (std::vector<int>{0, 2, 4}));
    EXPECT_DOUBLE_EQ(px->swatchSearch().lostAndFound[1].scrollValue(), double(2.0f / 6.0f));
    EXPECT_EQ(px->foundInfo->stringValue(), " 3 found");
    EXPECT_TRUE(px->foundInfo->isEnabled());
    EXPECT_TRUE(px->seachStep->isEnabled());
    EXPECT_EQ(px->seachStep->maxValue(), 2.0);
    EXPECT_EQ(int(state().selectedSwatch), 0);
    EXPECT_EQ(tk::soundLog(), std::vector<std::string>{"Frog"}) << "the first hit of a search";

    // Forwards twice: no sound; back: a sound; back again: none; forwards: a sound. From the
    // last hit up wraps to the first, a step backwards; from the first down to the last, forwards.
    struct Step {
        bool up;
        int row;
        bool frog;
    } steps[] = {{true, 2, false}, {true, 4, false}, {false, 2, true}, {false, 0, false}, {true, 2, true},
                 {true, 4, false}, {true, 0, true},  {false, 4, true}};
    for (const Step& s : steps) {
        tk::clearSoundLog();
        if (s.up) px->seachStep->stepUp();
        else px->seachStep->stepDown();
        EXPECT_EQ(int(state().selectedSwatch), s.row);
        EXPECT_EQ(tk::soundLog().size(), s.frog ? 1u : 0u) << "to row " << s.row;
    }
    // The shown hit is scrolled to the top of the list's scroll view (as far as it goes).
    px->seachStep->stepDown();
    EXPECT_EQ(int(state().selectedSwatch), 2);
    EXPECT_DOUBLE_EQ(px->swatchScrollView->documentVisibleRect().minY(),
                     std::min(44.0, list()->frame().size.height - px->swatchScrollView->contentSize().height));
}

TEST_F(Swatches, OneHitIsShownWhateverTheStepperShowedAndCaseCounts) {
    openDesign();
    fill(kNames);
    px->queryForColorsByName("Blue");
    px->seachStep->stepDown();  // the stepper now shows hit 2
    ASSERT_EQ(px->seachStep->doubleValue(), 2.0);

    px->queryForColorsByName("blue");
    EXPECT_EQ(hitRows(*px), std::vector<int>{1});
    EXPECT_EQ(int(state().selectedSwatch), 1);
    EXPECT_FALSE(px->seachStep->isEnabled());
    EXPECT_FALSE(px->foundInfo->isEnabled());
    EXPECT_EQ(px->foundInfo->stringValue(), " 1 found");

    px->queryForColorsByName("");
    EXPECT_EQ(px->swatchSearch().LAFCount, 0u);
    EXPECT_EQ(px->foundInfo->stringValue(), " 0 found");
    EXPECT_EQ(int(state().selectedSwatch), 1);
    // Names are searched as the designer reads them, accents included.
    for (const char* text : {"ancien", "Ros\u00e9", "\u00e9 an"}) {
        px->queryForColorsByName(text);
        EXPECT_EQ(hitRows(*px), std::vector<int>{5}) << text;
    }
    px->queryForColorsByName("ros\u00e9");
    EXPECT_EQ(px->swatchSearch().LAFCount, 0u) << "case counts";

    // A new list keeps the old hits: those within it are selected again, the others not.
    px->queryForColorsByName("Blue");
    fill(std::vector<Row>(kNames.begin(), kNames.begin() + 3));
    px->seachStep->stepUp();
    EXPECT_EQ(int(state().selectedSwatch), 2);
    px->seachStep->stepUp();
    EXPECT_EQ(int(state().selectedSwatch), 2) << "row 4 is not in the new list";
}

// The scripted user types, waits for the delayed search to show its count while the window
// runs modally and clicks the stepper's arrows; the sounds are read afterwards.
TEST_F(Swatches, TheScriptedUserSearchesWhileTheWindowRunsModally) {
    openDesign();
    fill(kNames);
    tk::clearSoundLog();
    const std::string up = "mouse Pinxora/seachStep down 9 20\nmouse Pinxora/seachStep up 9 20\n";
    const std::string down = "mouse Pinxora/seachStep down 9 4\nmouse Pinxora/seachStep up 9 4\n";
    std::string error;
    ASSERT_TRUE(tk::script::queue("type Pinxora/findColor Blue\n"
                                  "expect Pinxora/foundInfo \" 3 found\"\n"
                                  "expect Pinxora/swatchList \"Dark Blue\"\n" +
                                      up + "expect Pinxora/swatchList \"Blue Grey\"\n" + up + up +
                                      "expect Pinxora/swatchList \"Dark Blue\"\n" + down +
                                      "expect Pinxora/swatchList \"Sky Blue\"\n"
                                      "type Pinxora/findColor Navy\n"
                                      "expect Pinxora/foundInfo \" 1 found\"\n"
                                      "expect Pinxora/swatchList Navy\n"
                                      "click Pinxora/cancelButton\n",
                                  &error))
        << error;
    px->showWindow();
    EXPECT_FALSE(tk::script::failed()) << tk::script::failure();
    EXPECT_EQ(tk::script::pendingLines(), 0);
    // Search (forwards), up, up to the last (forwards), up wraps to the first (backwards),
    // down wraps to the last (forwards); the one-hit search starts forwards again.
    EXPECT_EQ(tk::soundLog(), (std::vector<std::string>{"Frog", "Frog", "Frog", "Frog"}));
}

}  // namespace
