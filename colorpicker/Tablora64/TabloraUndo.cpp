// The picker's undo panel: steps are whole copies of the globals block; undo and redo
// bring the lists back and refresh the list part of the window.
#include "SwatchList.h"
#include "TabloraControler.h"

#include <common/ProtocolControler.h>
#include <toolkit/Controls.h>
#include <toolkit/Window.h>

void TabloraControler::createProtocol() {
    ProtocolOwner o = ProtocolOwner::picker(tabloraWindow);
    o.bundleId = kTabloraBundleId;
    o.block = [] { return ProtocolBlock{gData, gData ? sizeof(TabloraGlobals) : 0}; };
    o.readUndoLevels = [] { return gData ? int16_t(gData->undoLevels) : int16_t(20); };
    o.writeUndoLevels = [](int16_t v) {
        if (gData) gData->undoLevels = v;
    };
    o.savePrefs = [this] { savePrefs(); };
    // The inverse step snapshots the block: the live counts must be in it first, or a
    // redone clear would bring the old rows back.
    o.beforeRestore = [this] { countsIntoBlock(); };
    o.afterRestore = [this] {
        if (gData) validateTabloraGlobals(*gData);
        restoreUndoUI();
    };
    o.makeActiveWindow = [this] { makeActiveWindow(); };
    o.setUndoEnabled = [this](bool on) { on ? enableUndo() : disableUndo(); };
    o.setRedoEnabled = [this](bool on) { on ? enableRedo() : disableRedo(); };
    protocol_.reset();
    protocol_ = std::make_unique<ProtocolControler>(std::move(o));
    if (gData) gData->undoLevels = 20;
    protocol_->forceHideProtocolWindow();
}

bool TabloraControler::setUndoablePosition(const std::string& key) {
    return protocol_ && protocol_->setUndoablePosition(key);
}

void TabloraControler::restoreUndoUI() {
    if (!gData) return;
    if (swatch1) swatch1->setNumberOfColors(gData->count1);
    if (swatch2) swatch2->setNumberOfColors(gData->count2);
    if (gData->count1 > 0) showListName(1);
    if (gData->count2 > 0) showListName(2);
    for (CSwatchList* v : {swatch1, swatch2}) {
        if (!v) continue;
        v->setScrollSize();
        v->setNeedsDisplay();
    }
    // The nearest swatch is of list 1 as it now stands.
    getNearFco();
}

void TabloraControler::makeActiveWindow() {
    if (tabloraWindow) tabloraWindow->makeKeyAndOrderFront();
}

void TabloraControler::enableUndo() {
    if (undoButton) undoButton->setEnabled(true);
}
void TabloraControler::disableUndo() {
    if (undoButton) undoButton->setEnabled(false);
}
void TabloraControler::enableRedo() {
    if (redoButton) redoButton->setEnabled(true);
}
void TabloraControler::disableRedo() {
    if (redoButton) redoButton->setEnabled(false);
}

void TabloraControler::doUndo() {
    if (protocol_) protocol_->undoOutAction();
}
void TabloraControler::doRedo() {
    if (protocol_) protocol_->redoOutAction();
}
void TabloraControler::showProtocol() {
    if (protocol_) protocol_->showProtocolWindow();
}
