// Undo and redo of the main window: the record and the coverage planes of each step come
// back, the header's live pointers stay, the buttons follow the counters, and the undo
// folder holds no more steps than the history.
#include "WindowFixture.h"

#include <algorithm>
#include <regex>
#include <set>

namespace {

using namespace wfix;

std::vector<uint8_t> stateBytes() {
    const auto* p = reinterpret_cast<const uint8_t*>(&gMyData->state);
    return {p, p + sizeof(PinxoraStateRecord)};
}

// The step numbers of the undo copies in "Pinxora_Undo/".
std::set<int> undoSteps(const fs::path& dir) {
    std::set<int> steps;
    static const std::regex name("com_VlxPnxUndo([0-9]+)Layer_([0-9]+)\\.bld");
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        std::smatch m;
        const std::string f = e.path().filename().string();
        if (std::regex_match(f, m, name)) steps.insert(std::stoi(m[1]));
    }
    return steps;
}

TEST_F(Window, UndoAndRedoBringBackTheRecordAndThePlanesOfEachStep) {
    open(fourBlocks());
    uint8_t* const liveRGBA = gMyData->workImageRGBA.get();
    uint8_t* const liveSelection = gMyData->selectionMap.get();
    const auto s0 = stateBytes();
    reduceTo(4);
    const auto s1 = stateBytes();
    std::vector<std::vector<uint8_t>> p1;
    for (int c = 0; c < 4; ++c) p1.push_back(plane(c));
    gMyData->zoomFactor = 2.0f;
    reduceTo(2);  // merges the four colours into two: planes 0 and 1 change
    const auto s2 = stateBytes();
    const auto p2 = std::vector<std::vector<uint8_t>>{plane(0), plane(1)};
    ASSERT_NE(p2[0], p1[0]);

    px->undoButton->performClick();
    EXPECT_EQ(stateBytes(), s1);
    EXPECT_FLOAT_EQ(float(gMyData->zoomFactor), 2.0f);  // the header comes back too
    for (int c = 0; c < 4; ++c) EXPECT_EQ(plane(c), p1[c]) << c;
    EXPECT_EQ(gMyData->workImageRGBA.get(), liveRGBA);
    EXPECT_EQ(gMyData->selectionMap.get(), liveSelection);
    ASSERT_NE(gMyData->currentPicture.get(), nullptr);  // rendered anew for the restored mode
    EXPECT_TRUE(px->undoButton->isEnabled());
    EXPECT_TRUE(px->redoButton->isEnabled());

    px->undoButton->performClick();
    EXPECT_EQ(stateBytes(), s0);
    EXPECT_FLOAT_EQ(float(gMyData->zoomFactor), 1.0f);
    EXPECT_FALSE(px->undoButton->isEnabled());
    EXPECT_TRUE(px->redoButton->isEnabled());
    px->doUndo();  // nothing left to undo
    EXPECT_EQ(stateBytes(), s0);

    px->redoButton->performClick();
    EXPECT_EQ(stateBytes(), s1);
    for (int c = 0; c < 4; ++c) EXPECT_EQ(plane(c), p1[c]) << c;
    px->redoButton->performClick();
    EXPECT_EQ(stateBytes(), s2);
    EXPECT_EQ(plane(0), p2[0]);
    EXPECT_EQ(plane(1), p2[1]);
    EXPECT_FALSE(px->redoButton->isEnabled());
    EXPECT_TRUE(px->undoButton->isEnabled());
    px->doRedo();  // nothing to redo: nothing changes
    EXPECT_EQ(stateBytes(), s2);
    EXPECT_EQ(gMyData->workImageRGBA.get(), liveRGBA);
}

TEST_F(Window, PanelAndWindowButtonsShareOneHistory) {
    open(fourBlocks());
    reduceTo(4);
    const auto s1 = stateBytes();
    // A colour added by hand (as the pipette does) is a step of its own.
    ASSERT_TRUE(gProtocolController->setUndoablePosition("!Pipette color added!"));
    gMyData->state.colorTableCount = 5;
    gMyData->state.foundColors[4].red = 9;
    px->enableDisableOutput(false);

    gProtocolController->undoAction(nullptr);  // the panel's button
    EXPECT_EQ(stateBytes(), s1);
    EXPECT_TRUE(px->undoButton->isEnabled());
    EXPECT_TRUE(px->redoButton->isEnabled());
    EXPECT_TRUE(gProtocolController->getRedoButton()->isEnabled());
    px->undoButton->performClick();
    EXPECT_FALSE(px->undoButton->isEnabled());
    EXPECT_FALSE(gProtocolController->getUndoButton()->isEnabled());

    // A new step after an undo: redo is gone.
    px->redoButton->performClick();
    reduceTo(3);
    EXPECT_FALSE(px->redoButton->isEnabled());
    const auto s3 = stateBytes();
    px->doRedo();
    EXPECT_EQ(stateBytes(), s3);
}

TEST_F(Window, UndoMaskFilesAreTheStepsPlanes) {
    open(rgbDoc(100, 50, [](int x, int) { return x < 50 ? std::array<int, 3>{200, 30, 30} : std::array<int, 3>{20, 30, 200}; }));
    const fs::path dir = home / ".local/share/VPlugSuport/Pinxora_Undo";
    px->saveUndoLayers(3);  // no colours yet: no file
    EXPECT_TRUE(undoSteps(dir).empty());
    reduceTo(2);
    px->saveUndoLayers(3);
    for (int c = 0; c < 2; ++c) {
        const auto copy = readFile((dir / ("com_VlxPnxUndo3Layer_" + std::to_string(c) + ".bld")).string());
        EXPECT_EQ(copy.size(), 5000u);
        EXPECT_EQ(copy, plane(c));
    }
}

TEST_F(Window, UndoFolderKeepsNoMoreStepsThanTheHistoryAndStartsEmpty) {
    open(fourBlocks());
    const fs::path dir = home / ".local/share/VPlugSuport/Pinxora_Undo";
    for (int i = 0; i < 24; ++i) reduceTo(2 + i % 3);
    const std::set<int> steps = undoSteps(dir);
    ASSERT_FALSE(steps.empty());
    EXPECT_LE(steps.size(), 20u);
    EXPECT_EQ(*steps.rbegin(), 23);
    EXPECT_GE(*steps.begin(), 4);
    // Only the newest 20 steps can be undone; the button stays on while the count is above 0.
    for (int i = 0; i < 22; ++i) px->doUndo();
    EXPECT_TRUE(px->undoButton->isEnabled());
    close();

    open(fourBlocks());
    EXPECT_TRUE(undoSteps(dir).empty());
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(dir, ec) || !fs::exists(dir));
}

}  // namespace
