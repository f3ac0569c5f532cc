// Window state and commands of the main window: display modes, tools, output enabling,
// refresh, the colour-count field and its arrows.
#include "PinxoraControler.h"
#include "sheets/LayoutEditor.h"
#include "sheets/AllVariantes.h"
#include "sheets/Variante.h"

#include <toolkit/Application.h>
#include <toolkit/Controls.h>
#include <toolkit/Events.h>
#include <toolkit/Window.h>

#include <algorithm>

// Takes the mode from the control that sent it, fits the tools to it and builds the matching
// picture. With a null sender the mode already in the record is used, which lets restoreUndoUI
// refresh without reading the control.
void PinxoraControler::displayModeChanged(tk::SegmentedControl* sender) {
    if (!gMyData) return;
    PinxoraStateRecord& s = gMyData->state;
    if (sender) s.displayMode = static_cast<int16_t>(sender->selectedSegment());
    const int kind = s.sourceKind;
    const bool oneLayer = kind == 2 || kind == 4;
    switch (int(s.displayMode)) {
    case 0:
        // Only kinds 2 and 4 swap their tools here; for the other kinds the segments stay as
        // setInterfaceControls left them.
        if (oneLayer && toolSegmentControl) {
            toolSegmentControl->setEnabled(0, false);
            toolSegmentControl->setEnabled(1, true);
            // The tool being switched off may be the current one. It is then replaced by tool 2,
            // in the record and in the control together, so that the two agree.
            if (s.currentTool == 0) {
                s.currentTool = 2;
                toolSegmentControl->setSelectedSegment(2);
            }
        }
        makeImage();
        break;
    case 1:
        if (oneLayer && toolSegmentControl) {
            // Without a selection map (no memory for it) the select tool stays off.
            toolSegmentControl->setEnabled(0, gMyData->selectionMap.get() != nullptr);
            toolSegmentControl->setEnabled(1, false);
            if (s.currentTool == 1) {
                s.currentTool = 2;
                toolSegmentControl->setSelectedSegment(2);
            }
        }
        colorizeAlphaLayerPict();
        break;
    case 2: masquedAlphaLayerPict(); break;
    case 3: inverseMasquedAlphaLayerPict(); break;
    default: break;
    }
    if (previewScroll && previewScroll->documentView()) previewScroll->documentView()->setNeedsDisplay();
}

void PinxoraControler::enableDisableOutput(bool on) {
    // Segment 1 is the result display, which has nothing to show before a reduction. The other
    // segments are left alone.
    if (segmentedControl) segmentedControl->setEnabled(1, on);
    for (tk::Control* c : {static_cast<tk::Control*>(okPop), static_cast<tk::Control*>(goLayout),
                           static_cast<tk::Control*>(goVariantes)})
        if (c) c->setEnabled(on);
}

// OK follows planesOfThisWindow and not the display mode, so this has to be called again whenever
// the planes are made or taken back, as restoreUndoUI does.
void PinxoraControler::enableOkForPlanes() {
    if (!okButton || !gMyData) return;
    const bool own = gMyData->planesOfThisWindow != 0;
    okButton->setEnabled(own);
    okButton->setToolTip(own ? "" : "Reduce the colours first: OK writes only what this window made for this design.");
}

// Rebuilds the picture for the current mode as displayModeChanged does, but neither reads the
// control nor changes the tools. A new display mode needs a case in both switches.
void PinxoraControler::redraw() {
    if (!gMyData) return;
    switch (int(gMyData->state.displayMode)) {
    case 0: makeImage(); break;
    case 1: colorizeAlphaLayerPict(); break;
    case 2: masquedAlphaLayerPict(); break;
    case 3: inverseMasquedAlphaLayerPict(); break;
    default: break;
    }
    if (previewScroll && previewScroll->documentView()) previewScroll->documentView()->setNeedsDisplay();
}

void PinxoraControler::reductionModeChanged() {
    if (!gMyData || !renderingPop) return;
    const int i = renderingPop->indexOfSelectedItem();
    // An index outside 0 to 2, such as -1 for no selection, leaves the record unchanged.
    if (i < 0 || i > 2) return;
    gMyData->state.renderingMode = static_cast<int16_t>(i);
    redraw();
    restoreUI();
}

void PinxoraControler::chooseVariant() {
    if (!gMyData || !variantePop) return;
    const int i = variantePop->indexOfSelectedItem();
    if (i < 0 || i >= kVariantCount) return;
    // The variant is stored first, because setColorNames and redraw both work from the record's
    // current variant.
    gMyData->state.currentVariant = static_cast<int16_t>(i);
    setColorNames();
    redraw();
    restoreUI();
}

void PinxoraControler::setVariPop(const std::string& name) {
    if (!gMyData || !variantePop) return;
    // Only the menu title changes here. setColorNames then fills the name field from the record,
    // so the caller must have stored the name there for the two to match.
    variantePop->setItemTitle(gMyData->state.currentVariant, name);
    setColorNames();
}

void PinxoraControler::chooseTool() {
    if (!gMyData || !toolSegmentControl) return;
    const int tool = toolSegmentControl->selectedSegment();
    if (tool < 0 || tool > 2) return;
    gMyData->state.currentTool = static_cast<uint8_t>(tool);
    auto show = [](tk::View* v, bool on) { if (v) v->setHidden(!on); };
    // Option is read at the moment tool 0 is chosen: with it the range controls appear, without it
    // the contiguous box. Pressing the key later changes nothing until the next choice.
    const bool range = tool == 0 && (tk::currentModifierFlags() & tk::OptionKey);
    const bool tolerance = tool == 0 && !range;
    for (tk::View* v : {static_cast<tk::View*>(maxRangeSelect), static_cast<tk::View*>(maxSelector),
                        static_cast<tk::View*>(minSelector), static_cast<tk::View*>(minRangeSelect)})
        show(v, range);
    for (tk::TextField* label : rangeLabels) show(label, range);
    show(contiguousCheck, tolerance);
    show(killSelection, tool == 0);
}

void PinxoraControler::ShowLayoutPanel() {
    // One editor an opening; the one before goes first, with its window.
    layoutEditor.reset();
    layoutEditor = std::make_shared<NewLayoutController>();
    layoutEditor->showNewLayoutWindow();
}

void PinxoraControler::ShowVariantPanel() {
    if (!gMyData) return;
    // Each window lives for its run: its thumbnails and views go with it.
    if (tk::currentModifierFlags() & tk::OptionKey) {
        allVariantesControler all;
        if (all.init()) all.showAllVariantWindow();
    } else {
        VarianteProController variants;
        if (variants.init()) variants.showVarianteProWindow();
    }
    // The variant may have changed while the window ran, so the menu, names, column and picture
    // are all brought back in line with the record. This also happens when init fails and no
    // window was shown.
    if (variantePop) variantePop->selectItem(gMyData->state.currentVariant);
    setColorNames();
    if (variView) variView->setNeedsDisplay();
    displayModeChanged(segmentedControl);
}

void PinxoraControler::makeActiveWindow() {
    if (pinxoraWindow) pinxoraWindow->makeKeyAndOrderFront();
}

void PinxoraControler::restoreUI() {
    // The conditional guards the missing scroll view, and the loop skips null entries, so this can
    // be called before all the views exist.
    for (tk::View* v : {swatchList, static_cast<tk::View*>(previewScroll ? previewScroll->documentView() : nullptr),
                        variView, foundcolors})
        if (v) v->setNeedsDisplay();
}

void PinxoraControler::restoreUndoUI() {
    if (colorsFound) colorsFound->setStringValue("");  // it spoke of a reduction taken back
    enableOkForPlanes();
    displayModeChanged(nullptr);
    setColorNames();
    restoreUI();
}

void PinxoraControler::setChooserColor() {
    if (!gMyData || !colorChooser) return;
    const RGBColor& c = gMyData->state.pickedColor;
    colorChooser->setColor(tk::Color::rgb(c.red / 256.0, c.green / 256.0, c.blue / 256.0, 1.0));
}

// The counterpart of doKey: here the count goes from ncolorsdesired to the field, there from the
// field to the count.
void PinxoraControler::flecheOfColor() {
    if (colorsWanted) colorsWanted->setIntValue(ncolorsdesired);
}

void PinxoraControler::doKey() {
    if (!gMyData) return;
    // A newly typed count starts afresh: the edited flag and the text about the colours found are
    // cleared before the count is taken.
    gMyData->state.colorsEditedFlag = 0;
    if (colorsFound) colorsFound->setStringValue("");
    if (colorsWanted) setNcolorsdesired(static_cast<int16_t>(colorsWanted->intValue()));
    if (colorCountStepper) colorCountStepper->refreshFromBinding();
}

// Sets the field, the wanted count and the stepper from the number of colours in the table, so the
// three start from the same value.
void PinxoraControler::setColorField() {
    if (!gMyData) return;
    const int16_t n = gMyData->state.colorTableCount;
    if (colorsWanted) colorsWanted->setIntValue(n);
    setNcolorsdesired(n);
    if (colorCountStepper) colorCountStepper->refreshFromBinding();
}

