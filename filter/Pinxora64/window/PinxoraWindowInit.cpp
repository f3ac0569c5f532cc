// The main window's initialiser, the record defaults and the filling of the controls.
#include "PinxoraControler.h"
#include "window/PinxoraStrings.h"

#include <common/ProtocolControler.h>
#include <toolkit/Alerts.h>
#include <toolkit/Application.h>
#include <toolkit/Controls.h>
#include <toolkit/Events.h>
#include <toolkit/Foundation.h>
#include <toolkit/UndoManager.h>
#include <toolkit/Window.h>

#include <algorithm>
#include <cstring>

namespace {

// The alert as the toolkit shows it: codes 1, 0, -1 for the first, second and third button.
int toolkitAlert(const AlertRequest& request) {
    const AlertRequest r = shownAlert(request);
    tk::Alert alert;
    alert.setMessageText(r.message);
    alert.setInformativeText(r.informative);
    for (const std::string& b : r.buttons) alert.addButton(b);
    // runModal counts its results up from AlertFirstButtonReturn, so the difference is the
    // button's place in r.buttons: place 0 gives 1, place 1 gives 0, and the third button or
    // anything else gives -1. The order of the buttons therefore decides the code the caller gets.
    const int index = alert.runModal() - tk::AlertFirstButtonReturn;
    return index == 0 ? 1 : index == 1 ? 0 : -1;
}

}  // namespace

// Sets the record to its starting values before init loads the window and the preferences, so that
// loadPrefs can replace them afterwards. sourceKind is not touched here: later steps of init
// choose their controls by it, so it has to be set already.
void PinxoraControler::zeroInit() {
    if (!gMyData) return;
    PinxoraData& d = *gMyData;
    PinxoraStateRecord& s = d.state;
    s.recordMarker = 4001.0f;
    d.currentPicture = nullptr;
    d.workImageRGBA = nullptr;
    d.workImageLab = nullptr;
    d.selectionMap = nullptr;
    selectionTempBuffer = nullptr;
    s.colorCount = 0;
    s.colorTableCount = 0;
    s.currentVariant = 0;
    d.zoomFactor = 1.0f;
    s.currentTool = 2;
    s.displayMode = 0;
    s.renderingMode = 2;
    s.selectionShown = 0;
    s.swatchCount = 0;
    s.colorsEditedFlag = 0;
    for (RGBColor& c : s.variantColors.entries) {
        c.red = 32768;
        c.green = 2500;
        c.blue = 1900;
    }
    for (FoundColorEntry& f : s.foundColors) f.visible = 1;

    // The seventh frame takes its width and height from the logo, so the image is looked up before
    // the table is built. Each row of the table reads x, y, width, height.
    const tk::Image logo = tk::Bundle(kPinxoraBundleId).imageResource("Vora Logo 2011", "bmp");
    const double frames[9][4] = {{5, 5, 140, 30},  {5, 40, 140, 15},  {5, 60, 140, 15},
                                 {5, 80, 140, 15}, {5, 75, 200, 300}, {255, 75, 140, 300},
                                 {5, 5, logo.size().width, logo.size().height}, {70, 5, 250, 15}, {70, 20, 250, 15}};
    for (int i = 0; i < 9; ++i) {
        s.layoutItemFrames[i].x = frames[i][0];
        s.layoutItemFrames[i].y = frames[i][1];
        s.layoutItemFrames[i].width = frames[i][2];
        s.layoutItemFrames[i].height = frames[i][3];
    }
    s.layoutTextA[0] = s.layoutTextA[1] = 0;
    s.layoutTextB[0] = s.layoutTextB[1] = 0;
    for (int i = 0; i < 4; ++i) s.layoutItemOrder[i] = static_cast<uint16_t>(i);
    // Entry 6 is not in the list and keeps the value it had.
    for (int i : {0, 1, 2, 3, 4, 5, 7}) s.layoutSwitches[i] = 1;
    for (int i = 0; i < 5; ++i) s.layoutFieldOrder[i] = static_cast<uint16_t>(i);
    for (int i = 0; i < kVariantCount; ++i) {
        // The two X places, at index 8 and 9, take the variant's number counted from 1: i = 0
        // gives "Tintura 01" and i = 9 gives "Tintura 10". Two digits hold numbers up to 99.
        char name[] = "Tintura XX";
        name[8] = static_cast<char>('0' + (i + 1) / 10);
        name[9] = static_cast<char>('0' + (i + 1) % 10);
        s.variantes[i].name.setRaw(name);
        s.variantOpenFlags[i] = 1;
    }
    // A zero length byte makes the name empty; init fills the swatchName field only when the
    // length is above 0.
    s.swatchListName.bytes[0] = 0;
}

void PinxoraControler::initPopOut() {
    if (!okPop || !gMyData) return;
    // Emptied first, so a second call does not append to the old items. A kind outside 1 to 4 then
    // leaves the menu empty.
    okPop->removeAllItems();
    static const char* const kTitles[4][3] = {
        {"Colorize Design", "Colorize as RGB", "Variations"},
        {"Colorize Design", "Variations", "Make Channels"},
        {"Colorize each Layer", "Variatons", "Colorize on Background"},
        {"Colorize on Background", "Colorize each Layer", "Variatons"},
    };
    // The kind counts from 1 and the table rows from 0: kind 2 takes kTitles[1]. The texts are
    // lookup keys for the bundle's strings, so their spelling must match the keys there.
    const int kind = gMyData->state.sourceKind;
    if (kind < 1 || kind > 4) return;
    const tk::Bundle bundle(kPinxoraBundleId);
    for (const char* key : kTitles[kind - 1]) okPop->addItem(bundle.localizedString(key, ""));
    okPop->selectItem(0);
}

void PinxoraControler::initInterface() {
    if (!gMyData) return;
    PinxoraStateRecord& s = gMyData->state;
    if (renderingPop) renderingPop->selectItem(s.renderingMode);
    if (variantePop) variantePop->selectItem(s.currentVariant);
    // The wanted count is set before the stepper refreshes from its binding; doKey and
    // setColorField keep the same order.
    setNcolorsdesired(s.colorTableCount);
    if (colorsWanted) colorsWanted->setIntValue(s.colorTableCount);
    if (colorCountStepper) colorCountStepper->refreshFromBinding();
    if (foundInfo) foundInfo->setIntValue(0);
    // The box is the inverse of the flag: it is ticked when mixFlag is 0.
    if (noMix) noMix->setState(s.mixFlag == 0 ? 1 : 0);
    if (multiField) multiField->setIntValue(30);
    s.currentTool = 2;
    if (toolSegmentControl) toolSegmentControl->setSelectedSegment(2);
    if (segmentedControl) segmentedControl->setSelectedSegment(s.displayMode);
    setColorNames();
    initPopOut();
}

void PinxoraControler::setInterfaceControls() {
    if (!gMyData) return;
    const int kind = gMyData->state.sourceKind;
    // Only kinds 1 and 3 go on, as their colours need no reduction. For the other kinds nothing is
    // changed, and nothing hidden earlier is shown again.
    if (kind != 1 && kind != 3) return;
    for (tk::View* v : {static_cast<tk::View*>(colorsWanted), static_cast<tk::View*>(colorChooser),
                        static_cast<tk::View*>(computeReduction), static_cast<tk::View*>(colorCountStepper)})
        if (v) v->setHidden(true);
    if (toolSegmentControl) {
        toolSegmentControl->setEnabled(0, false);
        toolSegmentControl->setEnabled(1, false);
    }
    // Written to the record even when there is no menu. init calls this before initInterface,
    // which selects the menu item from the record and so shows the forced mode.
    gMyData->state.renderingMode = 2;
    if (renderingPop) {
        renderingPop->selectItem(2);
        renderingPop->setEnabled(false);
    }
    if (noMix) noMix->setHidden(true);
}

void PinxoraControler::init() {
    tk::loadApplication();
    gPinxoraControler = this;
    registerPinxoraStrings();  // before the undo panel and the first alert look texts up
    // A handler set before init stays in place; the toolkit's alert is only the fallback.
    if (!runAlert) runAlert = toolkitAlert;
    zeroInit();
    loadWindow();
    // Holding Option while the window opens skips the preferences and leaves the defaults of
    // zeroInit.
    if (!(tk::currentModifierFlags() & tk::OptionKey)) loadPrefs();
    if (pinxoraWindow) pinxoraWindow->zoom();
    if (!gMyData) return;
    PinxoraData& d = *gMyData;
    PinxoraStateRecord& s = d.state;
    d.zoomFactor = 1.0f;
    clearUndoFolder();
    MakeProxy();
    // Channels and layers come already split into colours: the colourway starts from the
    // colours read, as a reduction makes it start from the colours it found.
    if ((s.sourceKind == 1 || s.sourceKind == 3) && d.planesOfThisWindow) {
        s.currentVariant = 0;
        copyOriginalColors();
    }
    setInterface();
    setInterfaceControls();
    previewDidLoad();
    makeImage();
    s.selectionShown = 0;
    initInterface();

    // The selection map (255: nothing selected) and its saved copy; without the map the
    // selection tool stays off.
    if (!makeSelectionBuffers()) {
        if (toolSegmentControl) toolSegmentControl->setEnabled(0, false);
    }
    // These controls belong to tool 0, while the window opens with tool 2. chooseTool shows them
    // again when tool 0 is chosen.
    for (tk::View* v : {static_cast<tk::View*>(maxRangeSelect), static_cast<tk::View*>(maxSelector),
                        static_cast<tk::View*>(minSelector), static_cast<tk::View*>(minRangeSelect),
                        static_cast<tk::View*>(contiguousCheck), static_cast<tk::View*>(killSelection)})
        if (v) v->setHidden(true);
    for (tk::TextField* label : rangeLabels) label->setHidden(true);
    if (pinxoraWindow) pinxoraWindow->setAcceptsMouseMovedEvents(true);
    // A failed read has told the designer already.
    if (!d.currentPicture && acquisitionError == noErr) showAlert({"No image!", "Image was not created", {"noµemory"}});
    if (pinxoraWindow) pinxoraWindow->undoManager().removeAllActions();
    makeProtocolPanel();
    s.recordMarker = 4001.0f;
    if (seachStep) seachStep->setEnabled(false);
    if (foundInfo) foundInfo->setEnabled(false);
    // The loader stores the name in MacRoman, of which ASCII is the first half.
    if (swatchName && s.swatchListName.length() > 0) swatchName->setStringValue(tk::macRomanToUtf8(s.swatchListName.raw()));
    restoreUI();
    previewDidLoad();
    // The mode goes back to 0 in both the record and the control, since displayModeChanged reads
    // the control when there is one and the record when there is none.
    s.displayMode = 0;
    if (segmentedControl) segmentedControl->setSelectedSegment(0);
    displayModeChanged(segmentedControl);
    // A design read as one picture has no result before its first reduction: the result
    // and the outputs open with it. Layers and channels come with their planes.
    if (s.sourceKind == 2 || s.sourceKind == 4) enableDisableOutput(false);
    enableOkForPlanes();
    disableUndo();
    disableRedo();
    s.colorsEditedFlag = 0;
    // The titles are set after loadPrefs, so the menu shows the names now in the record and not
    // only the defaults.
    if (variantePop)
        for (int i = 0; i < kVariantCount; ++i)
            variantePop->setItemTitle(i, tk::macRomanToUtf8(s.variantes[i].name.raw()));
    if (variView) variView->setNeedsDisplay();
}
