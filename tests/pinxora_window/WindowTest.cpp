// The main window as the designer finds it: what opening sets, the controls and outputs of
// each source kind, the display modes and tools, the colour-count field, the reduction button
// and the state sheets.
#include "WindowFixture.h"

#include <toolkit/Application.h>
#include <toolkit/ScriptedUser.h>

// Fontconfig keeps its configuration until the process ends; that is not ours to release.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

using namespace wfix;

// A null pop-up gives an empty list, so a missing control fails the comparison of titles instead
// of crashing the test.
std::vector<std::string> titles(tk::PopUpButton* p) { return p ? p->itemTitles() : std::vector<std::string>{}; }

// Three openings share one HOME. The first writes a preferences file, the second must read it, and
// the third, with Option down, must ignore the same file and fall back to the built-in values.
TEST_F(Window, OpeningTakesThePreferencesButNotWithOptionHeld) {
    open(fourBlocks());
    // A designer's earlier run left its own state in the preferences file.
    PinxoraStateRecord& s = gMyData->state;
    // Each value set here differs from what a plain opening gives, so the later checks can tell a
    // loaded value from a default. The tool is saved as 0 on purpose: the next opening must still
    // come up with tool 2.
    s.variantes[0].name.setRaw("Summer");
    s.currentTool = 0;
    s.renderingMode = 1;
    s.variantColors.at(15, 39).red = 7;
    ASSERT_TRUE(px->savePrefs());
    close();

    open(fourBlocks());
    EXPECT_EQ(px->variantePop->itemTitle(0), "Summer");
    // Only the first name was changed before saving, so the second still reads as its default.
    EXPECT_EQ(px->variantePop->itemTitle(1), "Tintura 02");
    EXPECT_EQ(int(state().renderingMode), 1);
    EXPECT_EQ(px->renderingPop->indexOfSelectedItem(), 1);
    // Whatever the file held: the zoom tool, tolerance 30, the unreduced picture, no history.
    EXPECT_EQ(int(state().currentTool), 2);
    EXPECT_EQ(px->toolSegmentControl->selectedSegment(), 2);
    EXPECT_EQ(px->multiField->stringValue(), "30");
    EXPECT_EQ(int(state().displayMode), 0);
    EXPECT_FLOAT_EQ(float(state().recordMarker), 4001.0f);
    EXPECT_FALSE(px->undoButton->isEnabled());
    EXPECT_FALSE(px->redoButton->isEnabled());
    ASSERT_NE(gProtocolController, nullptr);
    EXPECT_FALSE(gProtocolController->getProtocolWindow()->isVisible());
    EXPECT_EQ(int(state().undoLevels), 20);
    EXPECT_NE(gMyData->currentPicture.get(), nullptr);
    // The selection map starts empty (255 everywhere) at the working size.
    ASSERT_NE(px->liveSelectionMap(), nullptr);
    EXPECT_EQ(px->liveSelectionMap()[0], 255);
    // The working size is 16 x 4, so index 63 is the last sample of the map. Checking both ends
    // shows that the whole map was filled.
    EXPECT_EQ(px->liveSelectionMap()[16 * 4 - 1], 255);
    close();

    // Option has to be down while open() runs, because the opening itself decides whether to read
    // the file. It is let go straight afterwards so that no later event sees it held.
    tk::holdModifiers(tk::OptionKey);
    open(fourBlocks());
    tk::holdModifiers(0);
    for (int i = 0; i < kVariantCount; ++i) {
        char expected[16];
        // Names count from 1 with two digits: index 0 gives "Tintura 01" and index 9 gives
        // "Tintura 10". The "Summer" still in the file must not show.
        std::snprintf(expected, sizeof expected, "Tintura %02d", i + 1);
        EXPECT_EQ(px->variantePop->itemTitle(i), expected);
    }
    // The first run saved red 7 in this entry, so the default colour here proves that the file's
    // colours were skipped along with its names.
    const RGBColor& c = state().variantColors.at(15, 39);
    EXPECT_EQ(int(c.red), 32768);
    EXPECT_EQ(int(c.green), 2500);
    EXPECT_EQ(int(c.blue), 1900);
    EXPECT_EQ(int(state().renderingMode), 2);
}

// Builds a 2 x 1 document of a base layer and two fully opaque layers above it. Both layers are
// copied from the base before any recolouring, so a pixel that is not set below keeps 200, 100,
// 50: layer 1 becomes blue in both pixels, layer 2 green in the left one only.
host::Document layered() {
    host::Document d = rgbDoc(2, 1, [](int, int) { return std::array<int, 3>{200, 100, 50}; });
    for (int i = 0; i < 2; ++i) {
        host::Layer l = d.layers[0];
        l.name = "layer " + std::to_string(i + 1);
        l.transparency = host::Channel(2, 1, 8, 1.0);
        d.layers.push_back(l);
    }
    setRGB(d, 1, 0, 0, {10, 20, 220});
    setRGB(d, 1, 1, 0, {10, 20, 220});
    setRGB(d, 2, 0, 0, {30, 180, 40});
    d.targetLayer = 1;
    return d;
}

// Runs one table of expectations over four source kinds. Kinds 3 and 4 open the same layered
// document and differ only in the answer given to the layers question.
TEST_F(Window, EachSourceKindOpensWithItsControlsAndOutputs) {
    struct Case {
        int kind;
        int answer;  // to the several-layers question
        std::vector<std::string> outputs;
        bool reductionControls;
    };
    const Case cases[] = {
        {1, 1, {"Colorize Design", "Colorize as RGB", "Variations"}, false},
        {2, 1, {"Colorize Design", "Variations", "Make Channels"}, true},
        {3, -1, {"Colorize each Layer", "Variatons", "Colorize on Background"}, false},
        {4, 0, {"Colorize on Background", "Colorize each Layer", "Variatons"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        // The answer must be in place before open(), since the question comes up during the
        // opening.
        answer = c.answer;
        if (c.kind == 1)
            open(host::Document::make(3, 2, host::ColorMode::Multichannel, 8, false, 2));
        else if (c.kind == 2)
            open(fourBlocks());
        else
            open(layered());
        // The remaining checks of a case mean nothing for the wrong kind, so a mismatch here ends
        // the test.
        ASSERT_EQ(int(state().sourceKind), c.kind);
        EXPECT_EQ(titles(px->okPop), c.outputs);
        EXPECT_EQ(px->okPop->indexOfSelectedItem(), 0);
        // A braced list in a range-for needs one element type, hence the casts of these different
        // controls to tk::View*.
        for (tk::View* v : {static_cast<tk::View*>(px->colorsWanted), static_cast<tk::View*>(px->computeReduction),
                            static_cast<tk::View*>(px->colorCountStepper), static_cast<tk::View*>(px->noMix),
                            static_cast<tk::View*>(px->colorChooser)})
            EXPECT_EQ(v->isHidden(), !c.reductionControls);
        EXPECT_EQ(px->renderingPop->isEnabled(), c.reductionControls);
        EXPECT_EQ(px->okPop->isEnabled(), !c.reductionControls);  // planes from the source itself
        if (!c.reductionControls) {
            EXPECT_EQ(int(state().renderingMode), 2);
            EXPECT_FALSE(px->toolSegmentControl->isEnabled(0));
            EXPECT_FALSE(px->toolSegmentControl->isEnabled(1));
        }
        close();
        // Alerts gathered in one case must not be counted in the next.
        alerts.clear();
    }
    // Any other source kind leaves the output pop-up empty.
    open(fourBlocks());
    // The opening has already filled the pop-up for kind 2, so an empty list also shows that
    // initPopOut() removes the old items before it adds new ones.
    gMyData->state.sourceKind = 5;
    px->initPopOut();
    EXPECT_EQ(px->okPop->numberOfItems(), 0);
}

// Display mode 0 allows the pipette (segment 1), mode 1 the selection tool (segment 0), and mode 2
// changes neither. When the current tool is taken away, the window falls back to tool 2, which
// this test reaches from both sides.
TEST_F(Window, DisplayModesTakeAwayTheToolTheirPictureCannotServe) {
    open(fourBlocks());
    reduceTo(4);
    ASSERT_EQ(int(state().displayMode), 1);
    // On the result: the selection tool, not the pipette.
    EXPECT_TRUE(px->toolSegmentControl->isEnabled(0));
    EXPECT_FALSE(px->toolSegmentControl->isEnabled(1));
    px->toolSegmentControl->performClick(0);
    ASSERT_EQ(int(state().currentTool), 0);

    px->segmentedControl->performClick(0);  // the unreduced picture
    EXPECT_EQ(int(state().displayMode), 0);
    EXPECT_EQ(int(state().currentTool), 2);
    EXPECT_EQ(px->toolSegmentControl->selectedSegment(), 2);
    EXPECT_FALSE(px->toolSegmentControl->isEnabled(0));
    EXPECT_TRUE(px->toolSegmentControl->isEnabled(1));

    // The pipette is chosen while mode 0 still allows it. It then survives the step to mode 2 and
    // is lost only on entering mode 1.
    px->toolSegmentControl->performClick(1);  // the pipette
    px->segmentedControl->performClick(2);    // masked: the tools stay as they are
    EXPECT_EQ(int(state().currentTool), 1);
    EXPECT_TRUE(px->toolSegmentControl->isEnabled(1));
    px->segmentedControl->performClick(1);
    EXPECT_EQ(int(state().currentTool), 2);
    EXPECT_FALSE(px->toolSegmentControl->isEnabled(1));
}

// Segment 0 stands for two kinds of selection, told apart by Option at the moment of the click.
// The contiguous box belongs to the plain kind, the range controls to the Option kind, and
// killSelection to both.
TEST_F(Window, SelectionToolShowsTheOptionsOfItsKind) {
    open(fourBlocks());
    reduceTo(4);
    auto shown = [](tk::View* v) { return !v->isHidden(); };
    px->toolSegmentControl->performClick(0);
    EXPECT_TRUE(shown(px->contiguousCheck));
    EXPECT_TRUE(shown(px->killSelection));
    EXPECT_FALSE(shown(px->minSelector));
    EXPECT_FALSE(shown(px->maxRangeSelect));

    tk::holdModifiers(tk::OptionKey);
    // The segment is already selected, so a second click on it must still be acted on for the kind
    // to change.
    px->toolSegmentControl->performClick(0);
    tk::holdModifiers(0);
    EXPECT_FALSE(shown(px->contiguousCheck));
    EXPECT_TRUE(shown(px->killSelection));
    for (tk::View* v : {static_cast<tk::View*>(px->minSelector), static_cast<tk::View*>(px->maxSelector),
                        static_cast<tk::View*>(px->minRangeSelect), static_cast<tk::View*>(px->maxRangeSelect)})
        EXPECT_TRUE(shown(v));

    px->toolSegmentControl->performClick(2);
    for (tk::View* v : {static_cast<tk::View*>(px->contiguousCheck), static_cast<tk::View*>(px->killSelection),
                        static_cast<tk::View*>(px->minSelector), static_cast<tk::View*>(px->maxRangeSelect)})
        EXPECT_FALSE(shown(v));
}

// colorsEditedFlag marks a colour table changed by hand. Input from the user into the count field
// clears it, while a count written by the program must leave it alone. The flag is therefore set
// again before each check.
TEST_F(Window, ColourCountFieldArrowsAndPickedColour) {
    open(fourBlocks());
    gMyData->state.colorsEditedFlag = 1;
    px->colorsWanted->typeText("5");
    EXPECT_EQ(int(state().colorsEditedFlag), 0);
    EXPECT_EQ(int(px->ncolorsdesired), 5);
    px->colorCountStepper->stepUp();
    EXPECT_EQ(px->colorsWanted->stringValue(), "6");
    EXPECT_EQ(int(px->ncolorsdesired), 6);

    // Every keystroke clears the flag, not only the end of editing.
    gMyData->state.colorsEditedFlag = 1;
    // Calling the handler directly stands for a single keystroke, without the end of editing that
    // typeText() might bring along.
    px->colorsWanted->onTextChange(*px->colorsWanted);
    EXPECT_EQ(int(state().colorsEditedFlag), 0);
    // Showing the count of a hand-edited table is no keystroke: the edit stays.
    gMyData->state.colorsEditedFlag = 1;
    gMyData->state.colorTableCount = 7;
    px->setColorField();
    EXPECT_EQ(px->colorsWanted->stringValue(), "7");
    EXPECT_EQ(int(px->ncolorsdesired), 7);
    EXPECT_EQ(int(state().colorsEditedFlag), 1);

    gMyData->state.pickedColor.red = 255;
    gMyData->state.pickedColor.green = 0;
    gMyData->state.pickedColor.blue = 128;
    px->setChooserColor();
    // Components are divided by 256, not 255, so 255 shows as 0.99609375 and 128 as exactly 0.5.
    EXPECT_DOUBLE_EQ(px->colorChooser->color().red, 255 / 256.0);
    EXPECT_DOUBLE_EQ(px->colorChooser->color().blue, 128 / 256.0);
}

TEST_F(Window, ReductionButtonShowsTheResultAndOpensTheOutputs) {
    open(fourBlocks());
    EXPECT_EQ(px->undoButton->isEnabled(), false);
    EXPECT_FALSE(px->okPop->isEnabled());  // nothing to put out before the first reduction
    EXPECT_FALSE(px->segmentedControl->isEnabled(1));
    reduceTo(4);
    EXPECT_EQ(int(state().colorCount), 4);
    EXPECT_EQ(int(state().colorTableCount), 4);
    EXPECT_EQ(int(state().displayMode), 1);
    EXPECT_EQ(px->segmentedControl->selectedSegment(), 1);
    EXPECT_TRUE(px->segmentedControl->isEnabled(1));
    EXPECT_TRUE(px->okPop->isEnabled());
    EXPECT_TRUE(px->goVariantes->isEnabled());
    EXPECT_EQ(px->variantePop->indexOfSelectedItem(), 0);
    EXPECT_TRUE(px->undoButton->isEnabled());
    EXPECT_FALSE(px->redoButton->isEnabled());
    for (int c = 0; c < 4; ++c) EXPECT_EQ(plane(c).size(), 64u) << c;
    // Colourway 0 takes the found colours.
    EXPECT_EQ(int(state().variantColors.at(0, 0).red) >> 8, int(state().foundColors[0].red));

    // Hand-edited colours are kept: the button decomposes them and shows the result.
    gMyData->state.colorsEditedFlag = 1;
    // A count of 3 and a red of 1 could not come from reducing again to the 4 in the field.
    // Finding both afterwards shows that the table was used as it stood.
    gMyData->state.colorTableCount = 3;
    gMyData->state.foundColors[0].red = 1;
    // Going back to mode 0 first makes the later check of mode 1 prove that the button switched
    // the display.
    px->segmentedControl->performClick(0);
    px->computeReduction->performClick();
    EXPECT_EQ(int(state().colorCount), 3);
    EXPECT_EQ(int(state().colorTableCount), 3);
    EXPECT_EQ(int(state().foundColors[0].red), 1);
    EXPECT_EQ(int(state().displayMode), 1);
    // The field keeps the count last typed; decomposing a hand-edited table of 3 does not rewrite
    // it.
    EXPECT_EQ(px->colorsWanted->stringValue(), "4");

    // Counts beyond the table are held to 1 .. 40.
    for (const auto& [typed, n] : {std::pair{"0", 1}, std::pair{"-3", 1}, std::pair{"99", 40}}) {
        // Typing also clears the edited flag set above, so each press is a real reduction again.
        // The limit must reach both the record and the field: 99 typed leaves 40 in each.
        px->colorsWanted->typeText(typed);
        px->computeReduction->performClick();
        EXPECT_EQ(int(state().colorCount), n) << typed;
        EXPECT_EQ(px->colorsWanted->intValue(), n) << typed;
    }
    // A hand change of the found colours closes the outputs until the next reduction.
    px->enableDisableOutput(false);
    EXPECT_FALSE(px->okPop->isEnabled());
    EXPECT_FALSE(px->segmentedControl->isEnabled(1));
}

// The sheets finish through the event loop, so every step queues the script's answer first, then
// calls the method, then runs the loop until the effect shows or 5 seconds pass.
TEST_F(Window, StateSheetsSaveAndLoadTheRecordAndPlanes) {
    open(fourBlocks());
    reduceTo(4);
    const std::vector<uint8_t> plane0 = plane(0);
    const fs::path chosen = home / "design.txt";
    // The sheet is answered with a .txt name, yet the file is expected under .rdX: saving replaces
    // the extension.
    const fs::path written = home / "design.rdX";
    ASSERT_TRUE(tk::script::queue("save " + chosen.string() + "\n"));
    px->saveState();
    ASSERT_TRUE(tk::runUntil([&] { return fs::exists(written); }, 5000));
    tk::script::reset();
    // The file is the state record followed by one plane per colour, here 4 planes of 64 bytes.
    EXPECT_EQ(fs::file_size(written), kStateRecordSize + 4 * 64);

    reduceTo(2);
    // Plane 0 must differ before loading, or its later match with the saved copy would prove
    // nothing.
    ASSERT_NE(plane(0), plane0);
    ASSERT_TRUE(tk::script::queue("open " + written.string() + "\n"));
    px->loadState();
    ASSERT_TRUE(tk::runUntil([&] { return int(gMyData->state.colorCount) == 4; }, 5000));
    tk::script::reset();
    EXPECT_EQ(plane(0), plane0);
    EXPECT_EQ(px->colorsWanted->stringValue(), "4");
    EXPECT_NE(gMyData->currentPicture.get(), nullptr);

    // A file shorter than its record and planes is refused with a word, and nothing changes.
    const fs::path bad = home / "short.rdX";
    {
        std::vector<uint8_t> bytes = readFile(written.string());
        // The record stays whole and still announces 4 planes, but only 10 of their 256 bytes
        // follow. The refusal must thus come from comparing the length with the planes.
        bytes.resize(kStateRecordSize + 10);
        std::ofstream(bad, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    }
    // The short file's record says 4 colours. With 3 in the window, a count of 3 at the end shows
    // that not even the record was taken over.
    reduceTo(3);
    alerts.clear();
    ASSERT_TRUE(tk::script::queue("open " + bad.string() + "\n"));
    px->loadState();
    ASSERT_TRUE(tk::runUntil([&] { return !alerts.empty(); }, 5000));
    tk::script::reset();
    EXPECT_EQ(alerts[0].message, "The state could not be loaded.");
    EXPECT_EQ(int(state().colorCount), 3);
}

}  // namespace

namespace {

using namespace wfix;

TEST_F(Window, ClosingTheWindowIsCancel) {
    open(fourBlocks());
    reduceTo(3);
    // A non-zero outcome is planted so that the 0 below can only come from closing. The record
    // stays readable after the close, while the work image is already released.
    gMyData->state.outcomeWord = 1;
    px->pinxoraWindow->performClose();
    EXPECT_EQ(int(state().outcomeWord), 0);
    EXPECT_EQ(int(state().outputIndex), -1);
    EXPECT_EQ(gMyData->workImageRGBA.get(), nullptr);
}

}  // namespace
