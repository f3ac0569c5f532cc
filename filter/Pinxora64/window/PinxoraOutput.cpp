// OK and Cancel of the main window: the outputs offered, what OK makes of them (the
// write-back itself is the engine's, engine/PinxoraWriteBack.cpp), the run without a window.
#include "PinxoraControler.h"

#include <common/ProtocolControler.h>
#include <pisupport/Support.h>
#include <toolkit/Application.h>
#include <toolkit/Controls.h>
#include <toolkit/Window.h>

#include <new>
#include <string>

bool PinxoraControler::outputProducesSomething(int16_t sourceKind, int index) {
    // "Colorize Design" of a multichannel document
    // and "Colorize each Layer" cannot be written through a filter, which writes only the
    // target layer of the document.
    switch (sourceKind) {
    case 1: return index == 1 || index == 2;
    case 2: return index == 0 || index == 1 || index == 2;
    case 3: return index == 1 || index == 2;
    case 4: return index == 0 || index == 2;
    default: return false;
    }
}

void PinxoraControler::offerOnlyWorkingOutputs() {
    if (!okPop || !gMyData) return;
    const int16_t kind = gMyData->state.sourceKind;
    int first = -1;
    for (int i = 0; i < okPop->numberOfItems(); ++i) {
        const bool on = outputProducesSomething(kind, i);
        okPop->setItemEnabled(i, on);
        if (on && first < 0) first = i;
    }
    const int selected = okPop->indexOfSelectedItem();
    if (first >= 0 && (selected < 0 || !outputProducesSomething(kind, selected))) okPop->selectItem(first);
}

void PinxoraControler::okMenu() {
    outputError = noErr;
    rowsWrittenBack = 0;
    gMyData->state.outcomeWord = 1;
    const int index = okPop ? okPop->indexOfSelectedItem() : -1;
    gMyData->state.outputIndex = static_cast<int16_t>(index);
    const int16_t kind = gMyData->state.sourceKind;
    // Planes left by an earlier run belong to another design: nothing is written from them;
    // nor from colours found without the host's conversions.
    if (colorServicesFailed()) {
        outputError = colorServiceError;
    } else if (gMyData->planesOfThisWindow && outputProducesSomething(kind, index)) {
        bool writeBack = false;
        const bool variations = (kind == 1 && index == 2) || (kind == 2 && index == 1) || (kind == 3 && index == 1) ||
                                (kind == 4 && index == 2);
        try {
            if (variations) {
                if (kind == 3) gMyData->state.colorTableCount = gMyData->state.colorCount;
                outputError = doOneLayerVariations();
            } else {
                switch (kind) {
                case 1: outputError = doChannelAsRGB(); break;
                case 2:
                    if (index == 0) writeBack = true;
                    else outputError = doChanelFromLayerFilter();
                    break;
                case 3: outputError = doChannelAsRGB(); break;
                case 4: writeBack = true; break;
                default: break;
                }
            }
            if (writeBack) {
                // The window goes as OK is pressed: what it painted with (its bitmaps, Qt's
                // backing store) is not held through the write-back.
                if (pinxoraWindow) pinxoraWindow->orderOut();
                colorizeForWriteBack();
                // Nothing after the picture reads the Lab image or the selection: their memory
                // serves the host's in and out areas instead of fresh pages.
                work_.releaseLab();
                releaseSelectionBuffers();
                outputError = doOneLayerFilter();
            }
        } catch (const std::bad_alloc&) {
            outputError = memFullErr;
        }
        // A conversion that failed on the way is told by its own alert, with the rows kept.
        if (colorServicesFailed(rowsWrittenBack)) {
            outputError = colorServiceError;
        } else if (writeBack && outputError != noErr) {
            // A host that refuses a later band keeps the rows it took: that is said, not hidden.
            const std::string after = rowsWrittenBack ? " Its top " + std::to_string(rowsWrittenBack) +
                                                         " rows were written; undo the filter to get the document back."
                                                   : " The document is unchanged.";
            showAlert({"The design could not be written back.",
                       outputError == memFullErr ? "There is not enough memory for it." + after
                                                 : "The host refused it (error " + std::to_string(outputError) + ")." + after,
                       {"OK"}});
        }
        else if (!writeBack && outputError == memFullErr)
            showAlert({"The images could not be made.", "There is not enough memory for them.", {"OK"}});
    }
    savePrefsTelling();
    if (gProtocolController) gProtocolController->shutDownProtocol();
    setCurrentPicture(nullptr);
    releaseWorkImages();
    tk::stopModalWithCode(tk::ModalResponseOK);
}

void PinxoraControler::cancelPressed() {
    outputError = noErr;
    gMyData->state.outcomeWord = 0;
    gMyData->state.outputIndex = -1;
    setCurrentPicture(nullptr);
    if (gProtocolController) gProtocolController->shutDownProtocol();
    savePrefsTelling();
    releaseWorkImages();
    tk::stopModalWithCode(tk::ModalResponseCancel);
}

void PinxoraControler::doLayersPinxora() {
    loadPrefs();
    MakeProxy();
    makeImage();
    // Planes that could not be written leave the last run's on the disk: nothing is written back.
    if (decomposeImage()) {
        colorizeForWriteBack();
        outputError = doOneLayerFilter();
    } else {
        outputError = writErr;
    }
    setCurrentPicture(nullptr);
    tk::stopModalWithCode(tk::ModalResponseCancel);
}

