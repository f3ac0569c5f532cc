// Undo and redo of the main window, over the undo-history panel, with the coverage planes.
//
// The panel's steps copy the data block only; the planes live in their work files. So each
// step keeps its planes in "Pinxora_Undo/": "com_VlxPnxUndo<step>Layer_<c>.bld" holds plane c
// as it was before step <step> changed it, "com_VlxPnxRedo<step>Layer_<c>.bld" as it was after
// (written when the step is undone). Step numbers are the positions in the history (the
// panel's undoCount when the step was recorded), so a step recorded after an undo replaces
// the copies of the step it supersedes. Copies are hard links where the file system allows
// (plane files are replaced whole, never written in place), else byte copies.
#include "PinxoraControler.h"

#include <common/ProtocolControler.h>
#include <common/SupportFiles.h>
#include <toolkit/Controls.h>
#include <toolkit/Foundation.h>
#include <toolkit/UndoManager.h>
#include <toolkit/Window.h>

#include <charconv>
#include <cstdio>
#include <filesystem>
#include <vector>
#include <string_view>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

constexpr const char* kUndoFolder = "Pinxora_Undo";

std::optional<fs::path> undoFolder(bool create) {
    const common::URL work = common::workFolder();
    if (!work) return std::nullopt;
    fs::path dir = fs::path(*work) / kUndoFolder;
    if (create) {
        std::error_code ec;
        fs::create_directories(dir, ec);
    }
    return dir;
}

std::string planeFileName(int16_t color) {
    char name[64];
    std::snprintf(name, sizeof name, "com_VlxPnxLayer_%hu.bld", static_cast<unsigned short>(color));
    return name;
}

std::string maskFileName(bool redo, int16_t step, int16_t color) {
    char name[80];
    std::snprintf(name, sizeof name, redo ? "com_VlxPnxRedo%huLayer_%hu.bld" : "com_VlxPnxUndo%huLayer_%hu.bld",
                  static_cast<unsigned short>(step), static_cast<unsigned short>(color));
    return name;
}

size_t workSize() {
    if (!gMyData || gMyData->workWidth <= 0 || gMyData->workHeight <= 0) return 0;
    return size_t(int32_t(gMyData->workWidth)) * size_t(int32_t(gMyData->workHeight));
}

int colorCountNow() {
    return gMyData ? std::clamp<int>(gMyData->state.colorCount, 0, kMaxColors) : 0;
}

// The step a copy's file name (as maskFileName makes it) belongs to; -1 for other names.
int maskFileStep(const std::string& name) {
    for (std::string_view prefix : {std::string_view("com_VlxPnxUndo"), std::string_view("com_VlxPnxRedo")}) {
        if (name.compare(0, prefix.size(), prefix) != 0) continue;
        const char* end = name.data() + name.size();
        const char* at = name.data() + prefix.size();
        unsigned step = 0, color = 0;
        const auto s = std::from_chars(at, end, step);
        if (s.ec != std::errc() || s.ptr == at || std::string_view(s.ptr, size_t(end - s.ptr)).substr(0, 6) != "Layer_")
            return -1;
        const auto c = std::from_chars(s.ptr + 6, end, color);
        if (c.ec != std::errc() || c.ptr == s.ptr + 6 || std::string_view(c.ptr, size_t(end - c.ptr)) != ".bld")
            return -1;
        return step <= 0xFFFF ? int(step) : -1;
    }
    return -1;
}

// Copies the current planes 0 .. count-1 as the copies of `step` (hard links when possible).
void keepPlanes(PinxoraControler& controler, bool redo, int16_t step, int count) {
    const size_t n = workSize();
    if (!n) return;
    auto dir = undoFolder(true);
    if (!dir) return;
    const common::URL work = common::workFolder();
    for (int c = 0; c < kMaxColors; ++c) {
        std::error_code ec;
        fs::path target = *dir / maskFileName(redo, step, int16_t(c));
        fs::remove(target, ec);
        if (c >= count || !work) continue;
        const fs::path plane = fs::path(*work) / planeFileName(int16_t(c));
        ec.clear();
        if (fs::file_size(plane, ec) == n && !ec) {
            fs::create_hard_link(plane, target, ec);
            if (!ec) continue;
        }
        uint8_t* buffer = nullptr;
        if (controler.loadOneChannel(int16_t(c), &buffer) && buffer) {
            if (!redo)
                controler.saveUndoAlphaChannel(int16_t(c), buffer, double(n), step);
            else
                common::writeDataToFileAtURL(target.string(), buffer, n);
        }
        controler.disposeBuffer(&buffer);
    }
}

// Writes the copies of `step` back as the planes 0 .. count-1. A missing or short copy
// leaves its plane as it is.
void restorePlanes(PinxoraControler& controler, bool redo, int16_t step, int count) {
    const size_t n = workSize();
    auto dir = undoFolder(false);
    if (!n || !dir) return;
    for (int c = 0; c < count; ++c) {
        auto data = common::readDataFromFileAtURL((*dir / maskFileName(redo, step, int16_t(c))).string());
        if (!data || data->size() != n) {
            if (data) tk::logMessage("Pinxora: undo copy of plane " + std::to_string(c) + " has the wrong size");
            continue;
        }
        controler.saveAlphaChannel(int16_t(c), data->data(), double(n));
    }
}

}  // namespace

void PinxoraControler::saveUndoAlphaChannel(int16_t color, const uint8_t* plane, double size, int16_t step) {
    if (!plane || !(size > 0)) return;
    auto dir = undoFolder(true);
    if (!dir) return;
    const size_t n = std::min(size_t(size), workSize());
    common::writeDataToFileAtURL((*dir / maskFileName(false, step, color)).string(), plane, n);
}

void PinxoraControler::saveUndoLayers(int16_t step) {
    if (!gMyData || step < 0) return;
    if (auto dir = undoFolder(true)) {
        // What could have been redone is gone, and so are the steps the history no longer holds.
        const int levels = gMyData->state.undoLevels;
        std::vector<fs::path> gone;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(*dir, ec)) {
            const int k = maskFileStep(entry.path().filename().string());
            if (k >= 0 && (k >= step || (levels > 0 && k <= step - levels))) gone.push_back(entry.path());
        }
        for (const fs::path& p : gone) fs::remove(p, ec);
    }
    keepPlanes(*this, false, step, colorCountNow());
}

void PinxoraControler::clearUndoFolder() {
    auto dir = undoFolder(false);
    if (!dir) return;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(*dir, ec)) {
        std::error_code rm;
        if (entry.is_regular_file(rm)) fs::remove(entry.path(), rm);
    }
}

void PinxoraControler::planesBeforeRestore() {
    undoStackBefore_ = redoStackBefore_ = 0;
    stepBefore_ = 0;
    if (!gProtocolController) return;
    tk::UndoManager& um = gProtocolController->undoManager();
    undoStackBefore_ = um.undoCount();
    redoStackBefore_ = um.redoCount();
    stepBefore_ = gProtocolController->undoCount();
    // Undoing step k (the panel counts k + 1 now): the planes after its change are kept for redo.
    if (stepBefore_ > 0 && um.canUndo()) keepPlanes(*this, true, int16_t(stepBefore_ - 1), colorCountNow());
}

void PinxoraControler::planesAfterRestore() {
    if (!gProtocolController || !gMyData) return;
    tk::UndoManager& um = gProtocolController->undoManager();
    const bool undone = um.redoCount() > redoStackBefore_ || um.undoCount() < undoStackBefore_;
    const bool redone = !undone && (um.undoCount() > undoStackBefore_ || um.redoCount() < redoStackBefore_);
    // The restored block tells how many planes its step had.
    if (undone && stepBefore_ > 0)
        restorePlanes(*this, false, int16_t(stepBefore_ - 1), colorCountNow());
    else if (redone)
        restorePlanes(*this, true, stepBefore_, colorCountNow());
}

void PinxoraControler::makeProtocolPanel() {
    protocol_.reset();
    ProtocolOwner o = ProtocolOwner::filter(pinxoraWindow);
    o.block = [] { return ProtocolBlock{gMyData, gMyData ? sizeof(PinxoraData) : 0}; };
    o.readUndoLevels = [] { return gMyData ? int16_t(gMyData->state.undoLevels) : int16_t(20); };
    o.writeUndoLevels = [](int16_t v) {
        if (gMyData) gMyData->state.undoLevels = v;
    };
    o.savePrefs = [this] { savePrefs(); };
    o.saveUndoLayers = [this](int16_t step) { saveUndoLayers(step); };
    // The snapshot is copied whole, header included; the header's pointers are the window's
    // live buffers and picture, which the copy must not replace with those of its time.
    o.beforeRestore = [this] {
        planesBeforeRestore();
        if (!gMyData) return;
        savedPointers_ = {gMyData->workImageRGBA.get(), gMyData->workImageLab.get(), gMyData->selectionMap.get()};
        setCurrentPicture(nullptr);
    };
    o.afterRestore = [this] {
        if (gMyData) {
            gMyData->workImageRGBA = savedPointers_.rgba;
            gMyData->workImageLab = savedPointers_.lab;
            gMyData->selectionMap = savedPointers_.selection;
            gMyData->currentPicture = nullptr;
        }
        planesAfterRestore();
        restoreUndoUI();
    };
    // With no room beside the window, the panel lies over the picture, not the controls or
    // the scroll bars.
    o.coverableArea = [this]() -> tk::Rect {
        if (!previewScroll || !pinxoraWindow) return pinxoraWindow ? pinxoraWindow->frame() : tk::Rect{};
        // The clip view's part of the scroll view: its top left, the scrollers right and below.
        const tk::Size clip = previewScroll->contentSize();
        const double top = previewScroll->isFlipped() ? 0 : previewScroll->bounds().height() - clip.height;
        const tk::Rect inWindow = previewScroll->convertRectTo({0, top, clip.width, clip.height}, nullptr);
        return inWindow.offsetBy(pinxoraWindow->frame().x(), pinxoraWindow->frame().y());
    };
    o.makeActiveWindow = [this] { makeActiveWindow(); };
    o.setUndoEnabled = [this](bool on) { on ? enableUndo() : disableUndo(); };
    o.setRedoEnabled = [this](bool on) { on ? enableRedo() : disableRedo(); };
    protocol_ = std::make_shared<ProtocolControler>(std::move(o));
    protocol_->forceHideProtocolWindow();
}

void PinxoraControler::doUndo() {
    if (gProtocolController) gProtocolController->undoOutAction();
}

void PinxoraControler::doRedo() {
    if (gProtocolController) gProtocolController->redoOutAction();
}

void PinxoraControler::enableUndo() {
    if (undoButton) undoButton->setEnabled(true);
}
void PinxoraControler::disableUndo() {
    if (undoButton) undoButton->setEnabled(false);
}
void PinxoraControler::enableRedo() {
    if (redoButton) redoButton->setEnabled(true);
}
void PinxoraControler::disableRedo() {
    if (redoButton) redoButton->setEnabled(false);
}

void PinxoraControler::showHistory() {
    if (gProtocolController) gProtocolController->showProtocolWindow();
}
