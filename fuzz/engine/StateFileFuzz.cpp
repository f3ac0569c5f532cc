// Preferences and state files from outside bytes. The first byte picks a small working size;
// the rest is the file. A short input is also tried padded to a whole record, so the counts
// and indexes it carries reach the checks.
#include "FuzzHost.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto& w = fuzzhost::world();
    if (size == 0) return 0;
    const int side = data[0] % 5;  // 0 (no image) to 4 x 4
    std::vector<uint8_t> file(data + 1, data + size);
    for (int pass = 0; pass < 2; ++pass) {
        w.reset();
        gMyData->workWidth = side;
        gMyData->workHeight = side;
        w.px.applyPrefs(file.data(), file.size());
        const auto& s = gMyData->state;
        if (s.colorCount < 0 || s.colorCount > kMaxColors || s.swatchCount < 0 || s.swatchCount > kMaxSwatches ||
            s.currentVariant < 0 || s.currentVariant >= kVariantCount || s.activeColor < 0 || s.activeColor >= kMaxColors ||
            s.selectionColor < 0 || s.selectionColor >= kMaxColors || s.displayMode < 0 || s.displayMode > 3 ||
            s.colorTableCount < 0 || s.colorTableCount > kMaxColors)
            __builtin_trap();
        w.reset();
        gMyData->workWidth = side;
        gMyData->workHeight = side;
        if (w.px.dispachData(file)) {
            // Accepted: the planes it named were there, and saving gives a file of the same form.
            std::vector<uint8_t> again;
            w.px.concatData(again);
            if (again.size() != kStateRecordSize + static_cast<size_t>(gMyData->state.colorCount) * side * side)
                __builtin_trap();
        }
        if (file.size() >= kStateRecordSize) break;
        file.resize(kStateRecordSize + 40 * 16, 0);
        std::memcpy(file.data(), data + 1, size - 1);
    }
    PinxoraControler::dropPlaneCache();
    return 0;
}
