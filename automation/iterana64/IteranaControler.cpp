#include "IteranaControler.h"

#include <cstring>
#include <filesystem>

#include <common/ProtocolControler.h>
#include <common/TellDesigner.h>
#include <pisupport/AutoSuite.h>
#include <toolkit/Alerts.h>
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
// "PATH: it is no plain file." for something at the path that the reads refuse unopened (a
// named pipe, a device, a folder); empty for a plain file or nothing there.
std::string notAPlainFile(const common::URL& url) {
    std::error_code ec;
    const auto st = url ? std::filesystem::status(*url, ec) : std::filesystem::file_status{};
    if (!url || ec || st.type() == std::filesystem::file_type::not_found || std::filesystem::is_regular_file(st)) return {};
    return *url + ": it is no plain file.";
}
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
    buildWindow();
    // 5. The last settings, unless Option is held. A missing or short file is passed over in
    // silence; one there that cannot be read (a named pipe, no access) is told, and left as it
    // is: OK and Cancel save nothing over it.
    std::string unread;
    if (!(tk::currentModifierFlags() & tk::OptionKey) && !readImage(*gData, prefsFile(), &unread) && !unread.empty())
        alert("The settings could not be read.", unread + ". The window opens with the defaults and saves nothing over the file.");
    // 6. The document values are the current document's again; without them the run ends.
    const SPErr e = callHidden();
    releasePreviewFile();  // nothing reads what this play wrote
    if (e) return e;
    validate(*gData);
    // 7.-10.
    if (iteranaWindow) {
        iteranaWindow->makeKeyAndOrderFront();
        restoreUI();
        iteranaWindow->undoManager().removeAllActions();
        createProtocol();
    }
    return 0;
}

void IteranaControler::createProtocol() {
    protocol_.reset();
    if (!iteranaWindow) return;
    ProtocolOwner o = ProtocolOwner::repeat(iteranaWindow);
    o.block = [] { return ProtocolBlock{gData, gData ? sizeof(RapportRecord) : 0}; };
    o.writeUndoLevels = [](int16_t v) {
        if (gData) gData->undoLevels = v;
    };
    o.afterRestore = [this] { restoreUI(); };
    // Over the preview rather than the controls when the screen has no room beside the window.
    o.coverableArea = [this] {
        // The preview as it stands: smaller than its layout frame on a small screen.
        const tk::Rect w = iteranaWindow->frame(), p = proxyView ? proxyView->frame() : previewFrame();
        return tk::Rect{w.x() + p.x(), w.maxY() - p.maxY(), p.width(), p.height()};
    };
    protocol_ = std::make_unique<ProtocolControler>(std::move(o));
    protocol_->forceHideProtocolWindow();
}

void IteranaControler::releaseProxyImage() {
    if (!gData) return;
    delete gData->proxyImage.get();
    gData->proxyImage = nullptr;
}

void IteranaControler::loadProxyMakeImage() {
    RapportRecord& r = *gData;
    releaseProxyImage();
    if (proxyBuffer_) sBuffer->Dispose(&proxyBuffer_);
    // The image needs 4 × width × height bytes of the file, and no more is read: a shorter
    // (or stale) file makes none, a longer one gives its first bytes.
    const double w = r.motifWidth, h = r.motifHeight;
    const auto iw = static_cast<unsigned>(w >= 1 && w <= 1e6 ? w : 0), ih = static_cast<unsigned>(h >= 1 && h <= 1e6 ? h : 0);
    const uint64_t need = uint64_t(iw) * ih * 4;
    if (need == 0 || need > UINT32_MAX) return releasePreviewFile();
    // The file goes straight into the host buffer: a motif of tens of megabytes is not read
    // into memory of its own and copied.
    bool refused = false;
    const common::URL url = common::workFile("com_VlxItr.bld");
    const auto read = common::readDataFromFileAtURL(
        url,
        [&](size_t n) -> void* {
            uint32_t want = static_cast<uint32_t>(n);
            proxyBuffer_ = sBuffer->New(&want, want);
            refused = !proxyBuffer_;
            return proxyBuffer_;
        },
        static_cast<size_t>(need));
    releasePreviewFile();  // read: other runs may play now, also while an alert below waits
    if (refused) {
        // The repeat can still be set up and built; only the preview lacks its motif.
        alert("Not enough memory to show the motif.", "The preview shows the cells without it.");
        return;
    }
    const size_t size = read.value_or(0);
    if (size >= need) {
        tk::Image img = tk::Image::fromRGBA(proxyBuffer_, static_cast<int>(iw), static_cast<int>(ih), size_t(iw) * 4, tk::AlphaInfo::Last);
        if (img) r.proxyImage = new tk::Image(std::move(img));
    } else {
        // The hidden filter answered, yet its file is gone or cut: the cells are shown
        // without the motif, and the designer is told why.
        alert("The motif could not be read from the preview file.",
              url.value_or("com_VlxItr.bld") + ": " +
                  (read ? std::to_string(size) + " of " + std::to_string(need) + " bytes" : std::string("missing or unreadable")) +
                  ". The preview shows the cells without it.");
    }
    // The image holds its own copy of the pixels: the buffer goes back now, so that the second
    // hidden play finds its memory instead of faulting in as much again.
    if (proxyBuffer_) sBuffer->Dispose(&proxyBuffer_);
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
    std::string error;
    if (gData && !common::writeSettingsFile(prefsFile(), imageSlice(*gData), kImageBytes, &error))
        alert("The settings could not be saved.", error.empty() ? prefsFile().value_or("") : error);  // error names the file
    if (protocol_) protocol_->shutDownProtocol();
    tk::stopModalWithCode(1);
}

void IteranaControler::cancelPressed() {
    releaseProxyImage();
    tk::stopModalWithCode(0);
}

void IteranaControler::alert(const std::string& message, const std::string& informative) {
    if (runAlert) {
        tk::logMessage(message + (informative.empty() ? "" : " " + informative));
        runAlert(message, informative);
        return;
    }
    common::tellDesigner(message, informative);
}

void IteranaControler::takeUndoStep() { undoStep("!Iterana undo!"); }

void IteranaControler::undoStep(const char* name) {
    if (protocol_) protocol_->setUndoablePosition(name);
}

void IteranaControler::doUndo() {
    if (protocol_) protocol_->undoRemoteAction();
}
void IteranaControler::doRedo() {
    if (protocol_) protocol_->redoRemoteAction();
}
void IteranaControler::showProtocolWindow() {
    if (protocol_) protocol_->showProtocolWindow();
}

void IteranaControler::saveRepeat() {
    if (!iteranaWindow || !gData) return;
    auto panel = std::make_shared<tk::SavePanel>();
    panel->setTitle("Save repeat");
    panel->setNameFieldStringValue("Repeat");
    panel->beginSheetModal(*iteranaWindow, [this, panel](int code) {
        if (code != tk::ModalResponseOK || !gData || panel->path().empty()) return;
        std::string error;
        if (!common::writeDataToFileAtURL(panel->path(), imageSlice(*gData), kImageBytes, &error))
            alert("The repeat file could not be saved.", panel->path() + (error.empty() ? "" : ": " + error));
    });
}

void IteranaControler::loadRepeat() {
    if (!iteranaWindow || !gData) return;
    // Before the sheet, so that a cancelled load has its step too.
    undoStep("!IteranaUndo!");
    auto panel = std::make_shared<tk::OpenPanel>();
    panel->setTitle("Load repeat");
    panel->beginSheetModal(*iteranaWindow, [this, panel](int code) {
        if (code == tk::ModalResponseOK && !panel->path().empty()) readRepeatFile(panel->path());
        restoreUI();
    });
}

void IteranaControler::readRepeatFile(const std::string& path) {
    RapportRecord& r = *gData;
    const auto data = common::readDataFromFileAtURL(path, kImageBytes);
    const std::string name = std::filesystem::path(path).filename().string();
    if (!data) {
        const std::string why = notAPlainFile(path);
        alert("The repeat file \"" + name + "\" could not be read.", why.empty() ? path : why);
        return;
    }
    if (data->size() < kImageBytes) {
        alert("The repeat file \"" + name + "\" is too short to be a repeat file.",
              std::to_string(data->size()) + " bytes, " + std::to_string(kImageBytes) + " needed. Nothing was loaded.");
        return;
    }
    // The file carries the document it was saved with; the preview and the engine work on
    // this one, so its values stay.
    const double motifW = r.motifWidth, motifH = r.motifHeight, res = r.resolution;
    const int32_t top = r.motifTop, left = r.motifLeft, bottom = r.motifBottom, right = r.motifRight;
    const uint8_t sel = r.hasSelection;
    uint8_t echo[sizeof r.echoBlock];
    std::memcpy(echo, r.echoBlock, sizeof echo);
    std::memcpy(imageSlice(r), data->data(), kImageBytes);
    r.motifWidth = motifW;
    r.motifHeight = motifH;
    r.resolution = res;
    r.motifTop = top;
    r.motifLeft = left;
    r.motifBottom = bottom;
    r.motifRight = right;
    r.hasSelection = sel;
    std::memcpy(r.echoBlock, echo, sizeof echo);
    validate(r);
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

}  // namespace iterana
