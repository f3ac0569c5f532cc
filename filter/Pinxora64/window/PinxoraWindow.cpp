// The main window "Pinxora": its layout, built in code, and its modal run.
//
// The preview takes the left and most of the window; the controls stand in a column on the
// right, grouped top-down in the order a designer works: the reduction, the found colours,
// the colourway, the swatch list, then undo and the output with OK and Cancel. The tools
// and the display modes sit under the preview they act on, with the selection controls.
#include "PinxoraControler.h"

#include <toolkit/Alerts.h>
#include <toolkit/Application.h>
#include <toolkit/Controls.h>
#include <toolkit/Window.h>

namespace {

constexpr double kWindowWidth = 1180;
constexpr double kWindowHeight = 790;
constexpr double kColumnX = 800;   // the right column
constexpr double kColumnWidth = 370;
constexpr double kPaletteWidth = 150;  // the found colours; the colourway's column takes the rest

// A titled box grouping controls; its title is a label above it. `givesWay` is what the
// group does while the window is lower than its layout (a small screen): stays (0), gives
// way (HeightSizable) or rises with the window's foot (MinYMargin).
tk::View* addGroup(tk::View* content, const char* title, const tk::Rect& r, unsigned givesWay = 0) {
    auto* label = content->addSubview(tk::TextField::label(tk::Rect{r.origin.x, r.origin.y, r.size.width, 16}, title));
    label->setBoldFont(true);
    label->setAutoresizingMask(tk::MinXMargin);
    label->setGiveWayMask(tk::MinXMargin | (givesWay & tk::MinYMargin));
    auto* box = content->add<tk::View>(tk::Rect{r.origin.x, r.origin.y + 18, r.size.width, r.size.height - 18});
    box->setFlipped(true);
    box->setAutoresizingMask(tk::MinXMargin);
    box->setGiveWayMask(tk::MinXMargin | givesWay);
    return box;
}

tk::TextField* addLabel(tk::View* parent, const tk::Rect& r, const std::string& text) {
    return parent->addSubview(tk::TextField::label(r, text));
}

}  // namespace

bool PinxoraControler::loadWindow() {
    if (pinxoraWindow) return true;
    tk::loadApplication();
    return tk::loadLayout("Pinxora", [this] {
        auto window = std::make_shared<tk::Window>("Pinxora", tk::Rect{60, 60, kWindowWidth, kWindowHeight},
                                                   tk::TitledWindow | tk::ClosableWindow |
                                                       tk::MiniaturizableWindow | tk::ResizableWindow);
        window->setTitle("Pinxora");
        tk::View* content = window->contentView();
        content->setFlipped(true);

        // ---- the preview, with its tools, display modes and selection controls below
        previewScroll = content->add<tk::ScrollView>(tk::Rect{10, 10, 780, 680});
        previewScroll->setOutlet("previewScroll");
        previewScroll->setHasVerticalScroller(true);
        previewScroll->setHasHorizontalScroller(true);
        previewScroll->setCentersDocument(true);
        previewScroll->setAutoresizingMask(tk::WidthSizable | tk::HeightSizable);
        previewScroll->setDocumentView(makePreviewView(tk::Rect{0, 0, 760, 660}));

        auto* below = content->add<tk::View>(tk::Rect{10, 696, 780, 90});
        below->setFlipped(true);
        below->setAutoresizingMask(tk::WidthSizable | tk::MinYMargin);
        toolSegmentControl = below->add<tk::SegmentedControl>(tk::Rect{0, 0, 240, 26}, 3);
        toolSegmentControl->setOutlet("toolSegmentControl");
        toolSegmentControl->setAction("chooseTool:", [this](tk::Control&) { chooseTool(); });
        const char* tools[] = {"Select", "Pipette", "Zoom"};
        for (int i = 0; i < 3; ++i) toolSegmentControl->setLabel(i, tools[i]);
        segmentedControl = below->add<tk::SegmentedControl>(tk::Rect{260, 0, 400, 26}, 4);
        segmentedControl->setOutlet("segmentedControl");
        segmentedControl->setAction("displayModeChanged:", [this](tk::Control&) { displayModeChanged(segmentedControl); });
        const char* modes[] = {"Original", "Result", "Masked", "Inverse masked"};
        for (int i = 0; i < 4; ++i) segmentedControl->setLabel(i, modes[i]);

        addLabel(below, tk::Rect{0, 36, 70, 20}, "Tolerance");
        multiField = below->add<tk::TextField>(tk::Rect{72, 34, 44, 22}, "30");
        multiField->setOutlet("multiField");
        addLabel(below, tk::Rect{118, 36, 14, 20}, "%");
        contiguousCheck = below->add<tk::Button>(tk::Rect{140, 34, 100, 22}, "Contiguous", tk::ButtonType::CheckBox);
        contiguousCheck->setOutlet("contiguousCheck");
        killSelection = below->add<tk::Button>(tk::Rect{250, 32, 130, 26}, "Clear Selection");
        killSelection->setOutlet("killSelection");
        // The range of coverage: each limit a labelled slider with its field in percent.
        rangeLabels = {addLabel(below, tk::Rect{0, 66, 66, 20}, "Minimum"),
                       addLabel(below, tk::Rect{318, 66, 14, 20}, "%"),
                       addLabel(below, tk::Rect{350, 66, 66, 20}, "Maximum"),
                       addLabel(below, tk::Rect{668, 66, 14, 20}, "%")};
        minSelector = below->add<tk::Slider>(tk::Rect{68, 64, 200, 22}, 0, 100, 0);
        minSelector->setOutlet("minSelector");
        minSelector->setToolTip("Minimum coverage");
        minRangeSelect = below->add<tk::TextField>(tk::Rect{272, 64, 44, 22}, "0");
        minRangeSelect->setOutlet("minRangeSelect");
        maxSelector = below->add<tk::Slider>(tk::Rect{418, 64, 200, 22}, 0, 100, 100);
        maxSelector->setOutlet("maxSelector");
        maxSelector->setToolTip("Maximum coverage");
        maxRangeSelect = below->add<tk::TextField>(tk::Rect{622, 64, 44, 22}, "100");
        maxRangeSelect->setOutlet("maxRangeSelect");

        // ---- the right column
        const double x = kColumnX;
        const double w = kColumnWidth;
        tk::View* reduce = addGroup(content, "Reduction", tk::Rect{x, 10, w, 92});
        addLabel(reduce, tk::Rect{0, 4, 60, 20}, "Colours");
        colorsWanted = reduce->add<tk::TextField>(tk::Rect{62, 2, 50, 22}, "0");
        colorsWanted->setOutlet("colorsWanted");
        colorsWanted->onTextChange = [this](tk::TextField&) { doKey(); };
        colorsWanted->setAction("inputNColors:", [this](tk::Control&) { inputNColors(); });
        colorCountStepper = reduce->add<tk::Stepper>(tk::Rect{114, 1, 18, 24});
        colorCountStepper->setOutlet("colorCountStepper");
        colorCountStepper->setMinValue(1);
        colorCountStepper->setMaxValue(kMaxColors);
        colorCountStepper->setIncrement(1);
        colorCountStepper->bindValue([this] { return double(ncolorsdesired); },
                                     [this](double v) { setNcolorsdesired(int16_t(v)); });
        colorCountStepper->setAction("flecheOfColor:", [this](tk::Control&) { flecheOfColor(); });
        computeReduction = reduce->add<tk::Button>(tk::Rect{140, 0, 120, 26}, "Reduce");
        computeReduction->setOutlet("computeReduction");
        computeReduction->setAction("getNLabColors:", [this](tk::Control&) { getNLabColors(); });
        computeReduction->setDefaultButton(true);
        noMix = reduce->add<tk::Button>(tk::Rect{268, 2, 100, 22}, "No mix", tk::ButtonType::CheckBox);
        noMix->setOutlet("noMix");
        addLabel(reduce, tk::Rect{0, 40, 80, 20}, "Rendering");
        renderingPop = reduce->add<tk::PopUpButton>(tk::Rect{82, 36, 150, 26});
        renderingPop->setOutlet("renderingPop");
        renderingPop->addItems({"Flat colours", "Dithered", "Coverage planes"});
        renderingPop->setAction("reductionModeChanged:", [this](tk::Control&) { reductionModeChanged(); });
        colorsFound = addLabel(reduce, tk::Rect{240, 40, w - 240, 20}, "");
        colorsFound->setOutlet("colorsFound");

        // The found colours and the current colourway's column share their rows (22 points
        // apart), so they stand side by side in one scrolled view and scroll together.
        tk::View* colours = addGroup(content, "Colours and colourway", tk::Rect{x, 108, w, 316});
        variantePop = colours->add<tk::PopUpButton>(tk::Rect{0, 0, 150, 26});
        variantePop->setOutlet("variantePop");
        for (int i = 0; i < kVariantCount; ++i) variantePop->addItem("Tintura " + std::to_string(i + 1));
        variantePop->setAction("chooseVariant:", [this](tk::Control&) { chooseVariant(); });
        goVariantes = colours->add<tk::Button>(tk::Rect{154, 0, 96, 26}, "Colourways");
        goVariantes->setOutlet("goVariantes");
        goVariantes->setAction("ShowVariantPanel:", [this](tk::Control&) { ShowVariantPanel(); });
        goLayout = colours->add<tk::Button>(tk::Rect{254, 0, 74, 26}, "Layout");
        goLayout->setOutlet("goLayout");
        goLayout->setAction("ShowLayoutPanel:", [this](tk::Control&) { ShowLayoutPanel(); });
        colorChooser = colours->add<tk::ColorWell>(tk::Rect{w - 36, 0, 36, 26});
        colorChooser->setOutlet("colorChooser");
        colorRowsScroll = colours->add<tk::ScrollView>(tk::Rect{0, 32, w, 222});
        colorRowsScroll->setOutlet("colorRowsScroll");
        colorRowsScroll->setHasVerticalScroller(true);
        const double rowsWidth = w - 16;
        const double rowsHeight = kColorRowsTop + kColorRowPitch * kMaxColors + kColorRowsTop;
        tk::View* rows = colorRowsScroll->setDocumentView(std::make_unique<tk::View>(tk::Rect{0, 0, rowsWidth, rowsHeight}));
        rows->setFlipped(true);
        rows->addSubview(makeFoundColorsView(tk::Rect{0, 0, kPaletteWidth, rowsHeight}));
        rows->addSubview(makeVarianteView(tk::Rect{kPaletteWidth + 4, 0, rowsWidth - kPaletteWidth - 4, rowsHeight}));
        auto* wayBar = colours->add<tk::View>(tk::Rect{0, 260, w, 38});
        wayBar->setFlipped(true);
        addColourwayCommands(wayBar);

        // On a screen lower than the window the swatch list gives way, and the history and
        // output rise with the window's foot.
        tk::View* sw = addGroup(content, "Swatches", tk::Rect{x, 430, w, 208}, tk::HeightSizable);
        auto* swatchBar = sw->add<tk::View>(tk::Rect{0, 0, w, 26});
        swatchBar->setFlipped(true);
        addSwatchCommands(swatchBar);
        swatchName = addLabel(sw, tk::Rect{0, 30, w, 18}, "");
        swatchName->setOutlet("swatchName");
        swatchName->setTruncation(tk::Truncation::Middle);
        findColor = sw->add<tk::SearchField>(tk::Rect{0, 52, 200, 22});
        findColor->setOutlet("findColor");
        findColor->setPlaceholder("Colour name");
        seachStep = sw->add<tk::Stepper>(tk::Rect{204, 51, 18, 24});
        seachStep->setOutlet("seachStep");
        foundInfo = addLabel(sw, tk::Rect{228, 54, 140, 18}, "0");
        foundInfo->setOutlet("foundInfo");
        swatchScrollView = sw->add<tk::ScrollView>(tk::Rect{0, 80, w, 110});
        swatchScrollView->setOutlet("swatchScrollView");
        swatchScrollView->setHasVerticalScroller(true);
        swatchScrollView->setGiveWayMask(tk::HeightSizable);
        swatchScrollView->setDocumentView(makeSwatchListView(tk::Rect{0, 0, w - 16, 110}));

        tk::View* hist = addGroup(content, "History", tk::Rect{x, 644, w, 50}, tk::MinYMargin);
        undoButton = hist->add<tk::Button>(tk::Rect{0, 0, 100, 26}, "Undo");
        undoButton->setOutlet("undoButton");
        undoButton->setAction("doUndo:", [this](tk::Control&) { doUndo(); });
        redoButton = hist->add<tk::Button>(tk::Rect{106, 0, 100, 26}, "Redo");
        redoButton->setOutlet("redoButton");
        redoButton->setAction("doRedo:", [this](tk::Control&) { doRedo(); });
        auto* history = hist->add<tk::Button>(tk::Rect{212, 0, 70, 26}, "History");
        history->setAction("showHistory:", [this](tk::Control&) { showHistory(); });
        auto* save = hist->add<tk::Button>(tk::Rect{286, 0, 40, 26}, "Save");
        save->setAction("saveState:", [this](tk::Control&) { saveState(); });
        save->setToolTip("Save the state of this design");
        auto* load = hist->add<tk::Button>(tk::Rect{330, 0, 40, 26}, "Load");
        load->setAction("loadState:", [this](tk::Control&) { loadState(); });
        load->setToolTip("Load a saved state");

        tk::View* out = addGroup(content, "Output", tk::Rect{x, 700, w, 84}, tk::MinYMargin);
        okPop = out->add<tk::PopUpButton>(tk::Rect{0, 0, w, 26});
        okPop->setOutlet("okPop");
        cancelButton = out->add<tk::Button>(tk::Rect{w - 210, 34, 100, 28}, "Cancel");
        cancelButton->setOutlet("cancelButton");
        cancelButton->setAction("cancelPressed:", [this](tk::Control& sender) { sendCancel(sender); });
        okButton = out->add<tk::Button>(tk::Rect{w - 100, 34, 100, 28}, "OK");
        okButton->setOutlet("okButton");
        okButton->setAction("okMenu:", [this](tk::Control& sender) { sendOk(sender); });

        // The colour-note popover: the note of a colour, shown beside it.
        auto note = std::make_shared<tk::Popover>("PinxoraNote", tk::Size{260, 116});
        note->contentView()->setFlipped(true);
        popInfoField = note->contentView()->add<tk::TextField>(tk::Rect{8, 8, 244, 68});
        popInfoField->setOutlet("popInfoField");
        auto* noteDone = note->contentView()->add<tk::Button>(tk::Rect{180, 82, 72, 26}, "Done");
        noteDone->setOutlet("closePopOver");
        noteDone->setAction("closePopOver:", [this](tk::Control& sender) { closePopOver(&sender); });
        popover_ = note;

        // The close button is Cancel: the run must end through the output's path.
        window->shouldClose = [this] {
            if (cancelButton) cancelButton->performClick();
            return false;
        };
        // The swatch list keeps 50 points on a small screen.
        window->setContentMinSize({kWindowWidth - 90, kWindowHeight - 60});
        mainWindow_ = window;
        pinxoraWindow = window.get();
        return true;
    }, "Pinxora: the main window could not be built");
}

int PinxoraControler::showWindow() {
    if (!pinxoraWindow && !loadWindow()) return tk::ModalResponseAbort;
    pinxoraWindow->makeKeyAndOrderFront();
    int code = tk::runModalForWindow(*pinxoraWindow);
    pinxoraWindow->orderOut();
    // OK and Cancel have used the selection by now; nothing of it outlives the window.
    releaseSelectionBuffers();
    return code;
}
