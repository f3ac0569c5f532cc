// The controller's life and its access to the host: buffers and colour services.
#include "PinxoraControler.h"

#include <string>
#include "window/PinxoraStrings.h"
#include "engine/kernels/BigMemory.h"
#include "engine/KeptPlanes.h"
#include "engine/PinxoraEngine.h"

#include <pisupport/AutoSuite.h>
#include <pisupport/Support.h>
#include <toolkit/Alerts.h>
#include <toolkit/Graphics.h>

#include <limits>

PinxoraData* gMyData = nullptr;
PinxoraControler* gPinxoraControler = nullptr;

AutoSuite<PSBufferSuite1> sPSBuffer(kPSBufferSuite, kPSBufferSuiteVersion1);
AutoSuite<PSChannelPortsSuite1> sPSChannelProcs(kPSChannelPortsSuite, kPSChannelPortsSuiteVersion3);

// The engine receives a reference to a controller still under construction: work_ is declared
// after engine_, so the engine's constructor must not touch it.
PinxoraControler::PinxoraControler() : engine_(std::make_unique<PinxoraEngine>(*this)) {}

PinxoraControler::~PinxoraControler() {
    // Cleared only when it still points here, so destroying one controller cannot drop another
    // that has since been registered.
    if (gPinxoraControler == this) gPinxoraControler = nullptr;
}

uint8_t* PinxoraControler::newBuffer(size_t size) {
    // The suite counts in 32 bits: without this check 4294967306 bytes would be cast to a request
    // for 10.
    if (size == 0 || size > std::numeric_limits<uint32_t>::max()) return nullptr;
    uint32_t requested = static_cast<uint32_t>(size);
    Ptr p = sPSBuffer->New(&requested, static_cast<uint32_t>(size));
    // New writes the size it granted back into `requested`; a short block is returned, so callers
    // get the full size or null.
    if (p && requested < size) {
        sPSBuffer->Dispose(&p);
        return nullptr;
    }
    // Work images, planes and pictures are written whole right after they are had.
    if (p) pxe::preferHugePages(p, size);
    return reinterpret_cast<uint8_t*>(p);
}

// Takes the pointer's address so that it can be nulled, which makes a second call harmless.
void PinxoraControler::disposeBuffer(uint8_t** buffer) {
    if (!buffer || !*buffer) return;
    // Must come before Dispose: pictures still showing these pixels copy them while the memory is
    // valid.
    takeBackLentPixels(*buffer);
    Ptr p = reinterpret_cast<Ptr>(*buffer);
    sPSBuffer->Dispose(&p);
    *buffer = nullptr;
}

int16_t PinxoraControler::convertColor(int16_t source, int16_t result, int16_t c[4]) {
    if (colorConverter) return colorConverter(source, result, c);
    return HostCSConvertColor(source, result, c);
}

int16_t PinxoraControler::convertForPicture(int16_t source, int16_t result, int16_t c[4]) {
    // Only the first failure is recorded; later ones leave colorServiceError alone, though each
    // caller still gets its own code.
    const int16_t e = convertColor(source, result, c);
    // A host without colour services is a missing service (-1); otherwise the host's own code.
    if (e != noErr && colorServiceError == noErr) colorServiceError = e == errPlugInHostInsufficient ? OSErr(-1) : OSErr(e);
    return e;
}

// After a failure every call returns true, but only the first shows the alert. With rowsKept 120
// the text says the top 120 rows were written; with 0, that nothing will be.
bool PinxoraControler::colorServicesFailed(int64_t rowsKept) {
    if (colorServiceError == noErr) return false;
    if (!colorServiceFailureTold) {
        colorServiceFailureTold = true;
        const std::string written = rowsKept ? " Its top " + std::to_string(rowsKept) +
                                                   " rows were written; undo the filter to get the document back."
                                             : " Nothing will be written into the document.";
        showAlert({"The colours could not be converted.",
                   "The host's colour services failed (error " + std::to_string(colorServiceError) +
                       "), so the colours found would be wrong." + written,
                   {"OK"}});
    }
    return true;
}

// Takes ownership of `picture`, deleting it when there is no data block to hold it. It must not be
// the picture already current, which is deleted before the new one is stored.
void PinxoraControler::setCurrentPicture(tk::Image* picture) {
    if (!gMyData) {
        delete picture;
        return;
    }
    delete gMyData->currentPicture.get();
    gMyData->currentPicture = picture;
    pxe::pictureChanged();
}

int PinxoraControler::showAlert(const AlertRequest& request) {
    // An installed handler gets the request as it came; shownAlert is applied only for the
    // platform alert.
    if (runAlert) return runAlert(request);
    // The platform's old-style alert: default, alternate and other button, answered 1, 0, -1.
    const AlertRequest shown = shownAlert(request);
    const auto& b = shown.buttons;
    // Buttons the request lacks are passed as empty strings, so a list of one gives its title and
    // two empty ones.
    return tk::runAlert(shown.message, shown.informative, b.size() > 0 ? b[0] : std::string(),
                        b.size() > 1 ? b[1] : std::string(), b.size() > 2 ? b[2] : std::string());
}
