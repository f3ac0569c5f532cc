// Preferences file and state files: the record byte for byte, then (state files) one
// coverage plane per found colour.
#include "PinxoraControler.h"

#include <foundation/Printable.h>
#include <foundation/Sizes.h>
#include <toolkit/Foundation.h>
#include <toolkit/Graphics.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace {
template <class F>
void clampField(F& field, int lo, int hi) {
    const int v = static_cast<int>(field.get());
    field = static_cast<decltype(field.get())>(std::clamp(v, lo, hi));
}

size_t workPlaneBytes() {
    const int32_t w = gMyData->workWidth, h = gMyData->workHeight;
    return (w > 0 && h > 0) ? fdn::sizeOf(w, h).saturated() : 0;
}

// The colour count of a state file's record (its first bytes), held to the planes there are.
size_t storedColorCount(const uint8_t* record) {
    common::le<int16_t> stored;
    std::memcpy(&stored, record + offsetof(PinxoraStateRecord, colorCount), 2);
    return static_cast<size_t>(std::clamp<int>(stored, 0, kMaxColors));
}

// What a state file holds for this image: its record, then one plane for each colour it counts.
size_t stateFileBytes(const uint8_t* record) { return kStateRecordSize + storedColorCount(record) * workPlaneBytes(); }
}  // namespace

void PinxoraControler::validateRecord(PinxoraStateRecord& s) {
    clampField(s.colorCount, 0, kMaxColors);
    clampField(s.colorTableCount, 0, kMaxColors);
    clampField(s.swatchCount, 0, kMaxSwatches);
    clampField(s.currentVariant, 0, kVariantCount - 1);
    clampField(s.activeColor, 0, kMaxColors - 1);
    clampField(s.selectionColor, 0, kMaxColors - 1);
    clampField(s.displayMode, 0, 3);
    clampField(s.renderingMode, 0, 2);
    clampField(s.selectedSwatch, -1, kMaxSwatches - 1);
}

bool PinxoraControler::savePrefs(std::string* why) {
    if (!gMyData) return false;
    // A file there that could not be read is left as it is (told when it was not read).
    return common::writeSettingsFile(common::applicationDataDirectory(kPinxoraPrefsFileName), &gMyData->state,
                                     kStateRecordSize, why);
}

void PinxoraControler::savePrefsTelling() {
    std::string why;
    if (savePrefs(&why)) return;
    // The design is not lost, but the next run will not open with these colours.
    tk::logMessage("Pinxora: preferences not saved: " + why);
    showAlert({"The preferences could not be saved.", why + "\nThe next run will not start from this one's colours.", {"OK"}});
}

bool PinxoraControler::loadPrefs() {
    if (!gMyData) return false;
    // No more than the record takes: a longer file gives its first bytes.
    const common::URL url = common::applicationDataDirectory(kPinxoraPrefsFileName);
    std::string why;
    auto data = common::readSettingsFile(url, kStateRecordSize, &why);
    if (!data) {
        if (!why.empty()) {
            tk::logMessage("Pinxora: preferences not read: " + fdn::printable(why));
            showAlert({"The preferences could not be read.",
                       why + "\nThis run starts from the defaults and saves nothing over the file.", {"OK"}});
        }
        return false;
    }
    applyPrefs(data->data(), data->size());
    return true;
}

void PinxoraControler::applyPrefs(const uint8_t* bytes, size_t size) {
    if (!gMyData || !bytes) return;
    std::memcpy(&gMyData->state, bytes, std::min(size, kStateRecordSize));
    validateRecord(gMyData->state);
}

void PinxoraControler::concatData(std::vector<uint8_t>& data) {
    if (!gMyData) return;
    const auto* rec = reinterpret_cast<const uint8_t*>(&gMyData->state);
    data.insert(data.end(), rec, rec + kStateRecordSize);
    const int32_t w = gMyData->workWidth, h = gMyData->workHeight;
    if (w <= 0 || h <= 0) return;
    const size_t plane = fdn::sizeOf(w, h).saturated();
    const int count = std::clamp<int>(gMyData->state.colorCount, 0, kMaxColors);
    for (int c = 0; c < count; ++c) {
        uint8_t* buffer = nullptr;
        if (loadOneChannel(static_cast<int16_t>(c), &buffer)) {
            data.insert(data.end(), buffer, buffer + plane);
        } else {
            // A blank plane keeps the later planes at their colours' places.
            data.insert(data.end(), plane, uint8_t{255});
        }
        disposeBuffer(&buffer);
    }
}

bool PinxoraControler::dispachData(const std::vector<uint8_t>& data) {
    if (!gMyData || data.size() < kStateRecordSize || data.size() < stateFileBytes(data.data())) return false;
    const size_t count = storedColorCount(data.data()), plane = workPlaneBytes();
    // What the window set when it opened stays, as over the preferences' values: the undo
    // limit is the history's (a state file does not lift it) and the source kind is this
    // document's, which also holds the rendering of layers and channels to their planes.
    const int16_t undoLevels = gMyData->state.undoLevels, sourceKind = gMyData->state.sourceKind;
    std::memcpy(&gMyData->state, data.data(), kStateRecordSize);
    gMyData->state.undoLevels = undoLevels;
    gMyData->state.sourceKind = sourceKind;
    validateRecord(gMyData->state);
    setInterface();
    if (plane == 0) return true;
    for (size_t c = 0; c < count; ++c)
        saveAlphaChannel(static_cast<int16_t>(c), data.data() + kStateRecordSize + c * plane, static_cast<double>(plane));
    return true;
}

std::string PinxoraControler::saveStateToPath(const std::string& path, std::string* why) {
    std::filesystem::path p(path);
    p.replace_extension(".rdX");
    std::vector<uint8_t> data;
    concatData(data);
    if (data.empty()) {
        if (why) *why = "There is no design to save.";
        return {};
    }
    // A state that could not be read in this run may be all the designer has of it.
    if (common::keptAsItIs(p.string())) {
        if (why) *why = p.string() + ": it could not be read in this run, so nothing is saved over it.";
        return {};
    }
    // Through a temporary file: a full disk leaves the state saved before whole.
    if (!tk::writeFileAtomically(p.string(), data, why)) return {};
    if (gMyData && gMyData->currentPicture.get()) tk::setFileIcon(p.string(), *gMyData->currentPicture.get());
    return p.string();
}

bool PinxoraControler::loadStateFromPath(const std::string& path, std::string* why) {
    if (!common::isRegularFile(path)) {
        if (why) *why = "“" + path + "” is not a file.";
        return false;
    }
    // No more than the state holds. One that is there but cannot be read is kept as it is.
    std::string unread;
    const auto head = common::readSettingsFile(path, kStateRecordSize, &unread);
    if (!head && !unread.empty()) {
        if (why) *why = unread;
        return false;
    }
    if (!gMyData || !head || head->size() < kStateRecordSize) return false;
    auto data = common::readDataFromFileAtURL(path, stateFileBytes(head->data()));
    if (!data || !dispachData(*data)) return false;
    gMyData->state.selectionShown = 0;
    gMyData->planesOfThisWindow = 1;
    return true;
}
