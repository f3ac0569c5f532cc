// The reduction button, the state save and load sheets, and the hand-over to the preview
// and to the output's OK and Cancel.
#include "PinxoraControler.h"
#include "window/PinxoraView.h"

#include <common/ProtocolControler.h>
#include <toolkit/Alerts.h>
#include <toolkit/Application.h>
#include <toolkit/Controls.h>
#include <toolkit/Foundation.h>
#include <toolkit/Window.h>

#include <algorithm>
#include <array>
#include <memory>
#include <set>
#include <string>

void PinxoraControler::getNLabColors() {
    if (!gMyData) return;
    PinxoraStateRecord& s = gMyData->state;
    if (gProtocolController)
        gProtocolController->setUndoablePosition("!Get nColors pressed!");
    if (noMix) s.mixFlag = noMix->state() ? 0 : 1;
    // The found-colour table and the planes hold 40 colours: the field is held to 1 .. 40.
    const std::string typed = colorsWanted ? colorsWanted->stringValue() : std::to_string(ncolorsdesired);
    int n = colorsWanted ? colorsWanted->intValue() : int(ncolorsdesired);
    n = std::clamp(n, 1, kMaxColors);
    const bool edited = s.colorsEditedFlag != 0;  // the colours kept as edited: no count is taken
    if (colorsWanted && !edited && colorsWanted->stringValue() != std::to_string(n)) colorsWanted->setIntValue(n);
    if (foundcolors) foundcolors->setNeedsDisplay();
    if (!reduceColors(n)) {
        // The window shows the record as it was before the press.
        restoreUndoUI();
        return;
    }
    if (!edited) tellColorCount(typed, n);
    colorServicesFailed();  // told when the colours were found without the host's conversions
    setNcolorsdesired(s.colorTableCount);
    if (colorCountStepper) colorCountStepper->refreshFromBinding();
    enableDisableOutput(true);
    enableOkForPlanes();
    s.displayMode = 1;
    if (segmentedControl) segmentedControl->setSelectedSegment(1);
    // reduceColors left the result rendered; this sets the tools for it and renders again
    // only what the mode asks.
    displayModeChanged(segmentedControl);
    s.currentVariant = 0;
    if (variantePop) variantePop->selectItem(0);
    setColorNames();
    restoreUI();
}

// A count the field could not take as typed, and a design with fewer colours than asked,
// are said where the count is typed, and to the host: neither is met in silence.
void PinxoraControler::tellColorCount(const std::string& typed, int taken) {
    if (!gMyData) return;
    const PinxoraStateRecord& s = gMyData->state;
    std::set<std::array<uint16_t, 3>> distinct;
    for (int c = 0; c < std::clamp<int>(s.colorTableCount, 0, kMaxColors); ++c)
        distinct.insert({s.foundColors[c].red, s.foundColors[c].green, s.foundColors[c].blue});
    const int found = static_cast<int>(distinct.size());
    if (typed != std::to_string(taken))
        tk::tellOutcome("colours", "\"" + typed + "\" taken as " + std::to_string(taken) + " (from 1 to " +
                                       std::to_string(kMaxColors) + ")");
    if (found < taken) tk::tellOutcome("colours", std::to_string(found) + " found of " + std::to_string(taken) + " asked");
    if (colorsFound)
        colorsFound->setStringValue(found < taken ? std::to_string(found) + " of " + std::to_string(taken) + " found"
                                                  : std::to_string(found) + (found == 1 ? " colour found" : " colours found"));
}

void PinxoraControler::inputNColors() {
    if (gMyData) gMyData->state.colorsEditedFlag = 0;
}

void PinxoraControler::setDisplayControl() {
    if (!gMyData) return;
    if (segmentedControl) segmentedControl->setSelectedSegment(gMyData->state.displayMode);
    displayModeChanged(segmentedControl);
}

void PinxoraControler::saveState() {
    if (!pinxoraWindow) return;
    auto panel = std::make_shared<tk::SavePanel>();
    panel->setTitle("Save State");
    panel->setMessage("Save the colours, colourways and planes of this design");
    panel->beginSheetModal(*pinxoraWindow, [this, panel](int code) {
        if (code != tk::ModalResponseOK || panel->path().empty()) return;
        std::string why;
        if (saveStateToPath(panel->path(), &why).empty()) {
            tk::logMessage("Pinxora: state not saved: " + why);
            showAlert({"The state could not be saved.", why + "\nA state saved there before is as it was.", {"OK"}});
        }
    });
}

void PinxoraControler::loadState() {
    if (!pinxoraWindow) return;
    auto panel = std::make_shared<tk::OpenPanel>();
    panel->setTitle("Load State");
    panel->setCanChooseFiles(true);
    panel->setAllowedFileTypes({"rdX", "RDX"});
    panel->beginSheetModal(*pinxoraWindow, [this, panel](int code) {
        if (code != tk::ModalResponseOK || panel->path().empty()) return;
        std::string why;
        if (!loadStateFromPath(panel->path(), &why)) {
            if (why.empty()) why = "The file is not a state file, or it is shorter than its colours need.";
            tk::logMessage("Pinxora: state not loaded: " + why);
            showAlert({"The state could not be loaded.", why, {"OK"}});
            return;
        }
        // The window shows what was loaded: its controls and the picture of its display mode.
        initInterface();
        enableOkForPlanes();
        if (variantePop)
            for (int i = 0; i < kVariantCount; ++i)
                variantePop->setItemTitle(i, tk::macRomanToUtf8(gMyData->state.variantes[i].name.raw()));
        setCurrentPicture(nullptr);
        displayModeChanged(nullptr);
        restoreUI();
    });
}

// ---- hand-over to the preview and to the output

std::unique_ptr<tk::View> PinxoraControler::makePreviewView(const tk::Rect& frame) {
    auto view = std::make_unique<PinxoraView>(frame);
    view->setOutlet("pinxoraView");
    pinxoraView = view.get();
    return view;
}

void PinxoraControler::previewDidLoad() {
    if (!pinxoraView) return;
    pinxoraView->setProxyScrollValues();
    pinxoraView->initWithFrame(pinxoraView->frame());
}

void PinxoraControler::sendOk(tk::Control&) { okMenu(); }

void PinxoraControler::sendCancel(tk::Control&) { cancelPressed(); }
