#include "IteranaControler.h"

#include <cstring>

#include <common/ProtocolControler.h>
#include <pisupport/AutoSuite.h>
#include <toolkit/Application.h>
#include <toolkit/Controls.h>
#include <toolkit/Events.h>
#include <toolkit/Foundation.h>
#include <toolkit/Graphics.h>
#include <toolkit/UndoManager.h>
#include <toolkit/View.h>
#include <toolkit/Window.h>

#include "Iterana.h"

namespace iterana {

IteranaControler* gIteranaControler = nullptr;

namespace {
AutoSuite<PSBufferSuite1> sBuffer(kPSBufferSuite, kPSBufferSuiteVersion1);
std::unique_ptr<IteranaControler> gOwned;
}  // namespace

IteranaControler::IteranaControler() { gIteranaControler = this; }

IteranaControler::~IteranaControler() {
    releaseProxyImage();
    if (proxyBuffer_) {
        try {
            sBuffer->Dispose(&proxyBuffer_);
        } catch (...) {
        }
    }
    sBuffer.Unload();
    if (window_) window_->orderOut();
    if (gIteranaControler == this) gIteranaControler = nullptr;
}

SPErr IteranaControler::init() {
    // 1.-2.
    tk::loadApplication();
    gIteranaControler = this;
    loadProxyMakeImage();
    // 3.
    writeDefaults(*gData);
    // 4.
    tk::loadLayout("IteranaWindow", [this] {
        auto w = std::make_shared<tk::Window>("Iterana", tk::Rect{120, 120, 640, 520}, tk::TitledWindow);
        w->setTitle("Iterana");
        tk::View* content = w->contentView();
        content->setFlipped(true);
        proxyView = content->add<tk::View>(tk::Rect{16, 16, 608, 440});
        proxyView->setOutlet("proxyView");
        cancelButton = content->add<tk::Button>(tk::Rect{432, 476, 90, 28}, "Cancel");
        cancelButton->setOutlet("cancelButton");
        cancelButton->setAction("cancelPressed:", [this](tk::Control&) { cancelPressed(); });
        cancelButton->setKeyEquivalent("\x1b");
        okButton = content->add<tk::Button>(tk::Rect{534, 476, 90, 28}, "OK");
        okButton->setOutlet("okButton");
        okButton->setAction("okPressed:", [this](tk::Control&) { okPressed(); });
        okButton->setDefaultButton(true);
        w->shouldClose = [this] {
            cancelPressed();
            return false;
        };
        window_ = w;
        iteranaWindow = w.get();
        return true;
    }, "failed to load Iterana xib");
    // 5. The last settings, unless Option is held.
    if (!(tk::currentModifierFlags() & tk::OptionKey)) readImage(*gData, prefsFile());
    // 6. The document values are the current document's again; without them the run ends.
    if (SPErr e = callHidden()) return e;
    validate(*gData);
    // 7.-9.
    if (iteranaWindow) {
        iteranaWindow->makeKeyAndOrderFront();
        restoreUI();
        iteranaWindow->undoManager().removeAllActions();
    }
    return 0;
}

void IteranaControler::restoreUI() {
    if (proxyView) proxyView->setNeedsDisplay();
}

void IteranaControler::releaseProxyImage() {
    if (!gData) return;
    delete gData->proxyImage.get();
    gData->proxyImage = nullptr;
}

void IteranaControler::loadProxyMakeImage() {
    RapportRecord& r = *gData;
    const auto data = common::readDataFromFileAtURL(common::workFile("com_VlxItr.bld"));
    const size_t n = data ? data->size() : 0;
    releaseProxyImage();
    if (n == 0) return;
    uint32_t size = static_cast<uint32_t>(std::min<size_t>(n, UINT32_MAX));
    if (proxyBuffer_) sBuffer->Dispose(&proxyBuffer_);
    proxyBuffer_ = sBuffer->New(&size, size);
    if (!proxyBuffer_) return;
    std::memcpy(proxyBuffer_, data->data(), size);
    // The image needs 4 × width × height bytes: a shorter (or stale) file makes none.
    const double w = r.motifWidth, h = r.motifHeight;
    if (!(w >= 1 && h >= 1 && w <= 1e6 && h <= 1e6)) return;
    const auto iw = static_cast<unsigned>(w), ih = static_cast<unsigned>(h);
    if (uint64_t(iw) * ih * 4 > size) return;
    tk::Image img = tk::Image::fromRGBA(proxyBuffer_, static_cast<int>(iw), static_cast<int>(ih), size_t(iw) * 4, tk::AlphaInfo::Last);
    if (img) r.proxyImage = new tk::Image(std::move(img));
}

int IteranaControler::showWindow() {
    if (!iteranaWindow) return 0;
    iteranaWindow->makeKeyAndOrderFront();
    const int code = tk::runModalForWindow(*iteranaWindow);
    iteranaWindow->orderOut();
    return code;
}

void IteranaControler::okPressed() {
    releaseProxyImage();
    // The settings file always holds pixels: it is written before the engine turns them into points.
    writeImage(*gData, prefsFile());
    tk::stopModalWithCode(1);
}

void IteranaControler::cancelPressed() {
    releaseProxyImage();
    tk::stopModalWithCode(0);
}

SPErr initializeCocoaIterana() {
    gOwned = std::make_unique<IteranaControler>();
    const SPErr e = gOwned->init();
    if (e) gRunError = e;
    return e;
}

int orderWindowFrontIterana() {
    IteranaControler* c = IteranaControler::iteranaControler();
    return c ? c->showWindow() : 0;
}

void releaseIteranaControler() { gOwned.reset(); }

// Interim bodies; the window's fields come with the layout.
void IteranaTextField::textDidEndEditing() {
    if (gIteranaControler) gIteranaControler->displayIt();
    tk::TextField::textDidEndEditing();
}
void IteranaScalRotField::textDidEndEditing() {
    if (gIteranaControler) gIteranaControler->scalRotIt();
    tk::TextField::textDidEndEditing();
}
double unitShown(double v, int, double) { return v; }
double unitRead(double v, int, double) { return v; }
double presetFraction(int) { return 0; }
double IteranaControler::RefreshUnitDisplay(double v, int16_t) const { return v; }
double IteranaControler::ComputePoint(double v, int16_t) const { return v; }
void IteranaControler::VerifDropdDown(int16_t) {}
void IteranaControler::dropPopH() {}
void IteranaControler::dropPopV() {}
void IteranaControler::dropUnitH() {}
void IteranaControler::dropUnitV() {}
void IteranaControler::displayIt() {}
void IteranaControler::scalRotIt() {}
void IteranaControler::setRotScale() {}
void IteranaControler::setDecalH(double v) { if (dropdownH) dropdownH->setDoubleValue(v); }
void IteranaControler::setDecalV(double v) { if (dropdownV) dropdownV->setDoubleValue(v); }
void IteranaControler::setRotationValue(double v) { if (curRot) curRot->setDoubleValue(v); }
void IteranaControler::setScaleValue(double v) { if (curScale) curScale->setDoubleValue(v); }
void IteranaControler::takeUndoStep() {}
void IteranaControler::setRandomSeedForTesting(unsigned) {}


}  // namespace iterana
