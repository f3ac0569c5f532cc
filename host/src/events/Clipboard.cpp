// 'copy' and 'past': the target layer under the selection to the host's clipboard, and the
// clipboard back as a new layer above the target.
#include <algorithm>
#include <cstring>
#include <string>

#include "Events.h"

namespace host::events {

namespace {

// The target × the selection mask over the selection's bounds (not trimmed to the pixels).
bool copy(Session&, Document& doc, const Descriptor* in) {
    if (in && !in->items.empty()) checkTargetLayer(in);
    const Layer& src = targetLayer(doc);
    const VRect b = doc.selectionBounds();
    // A selection that meets none of the layer's pixels (beside, above or below it) copies nothing.
    const VRect inside = intersect(b, src.bounds);
    if (empty(b) || empty(inside)) refuse();
    checkBounds(b);
    const int bps = doc.depth / 8;
    Layer clip = blankLayer("Layer", b, static_cast<int>(src.color.size()), doc.depth, true);
    for (int32_t y = inside.top; y < inside.bottom; ++y) {
        const size_t n = static_cast<size_t>(inside.right - inside.left) * bps;
        const size_t so = static_cast<size_t>(inside.left - src.bounds.left) * bps, d = static_cast<size_t>(inside.left - b.left) * bps;
        for (size_t p = 0; p < src.color.size(); ++p)
            std::memcpy(clip.color[p].row(y - b.top) + d, src.color[p].row(y - src.bounds.top) + so, n);
        if (src.transparency) std::memcpy(clip.transparency->row(y - b.top) + d, src.transparency->row(y - src.bounds.top) + so, n);
        else
            for (int32_t x = inside.left; x < inside.right; ++x) clip.transparency->set(x - b.left, y - b.top, 1.0);
    }
    if (doc.selection)
        for (int32_t y = b.top; y < b.bottom; ++y)
            for (int32_t x = b.left; x < b.right; ++x) {
                const uint8_t m = doc.selection->row(y)[x];
                if (m == 255) continue;
                Channel& a = *clip.transparency;
                a.set(x - b.left, y - b.top, m == 0 ? 0.0 : a.get(x - b.left, y - b.top) * m / 255.0);
            }
    // The selected area holds nothing of the layer: an empty copy.
    const auto& a = clip.transparency->data;
    if (std::all_of(a.begin(), a.end(), [](uint8_t v) { return v == 0; })) refuse();
    doc.clipboard = std::move(clip);
    return false;  // the clipboard is not the document: no history state
}

// "Layer N", N one more than the highest such number in the document, as the host names the
// layers it makes: a pasted layer never takes the name of one already there.
std::string nextLayerName(const Document& doc) {
    unsigned long highest = 0;
    for (const Layer& l : doc.layers) {
        if (l.name.size() < 7 || l.name.compare(0, 6, "Layer ") != 0 || l.name.size() > 15) continue;
        const std::string digits = l.name.substr(6);
        if (digits[0] == '0' || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        highest = std::max(highest, std::stoul(digits));
    }
    return "Layer " + std::to_string(highest + 1);
}

// A new layer above the target, centred on the selection's bounds (the canvas without a
// selection); it becomes the target and the selection is dropped.
bool paste(Session& s, Document& doc, const Descriptor* in) {
    if (const Value* v = optional(in, PIFourCC('A', 'n', 't', 'A'), typeEnumerated)) enumValue(*v, PIFourCC('A', 'n', 'n', 't'));
    if (!doc.clipboard) refuse();
    if (doc.clipboard->color.size() != static_cast<size_t>(doc.channelsPerLayer()) || doc.clipboard->color.empty() ||
        doc.clipboard->color[0].depth != doc.depth)
        refuse();
    const VRect target = doc.selectionBounds();
    Layer l = *doc.clipboard;
    const int32_t w = l.width(), h = l.height();
    // Halves round towards the top left where the two sizes differ by an odd count.
    const int64_t left = target.left + fdn::half(int64_t(target.right - target.left) - w);
    const int64_t top = target.top + fdn::half(int64_t(target.bottom - target.top) - h);
    l.bounds = checked(fdn::Bounds{top, left, top + h, left + w});
    l.name = nextLayerName(doc);
    if (doc.targetLayer >= 0 && doc.targetLayer < static_cast<int>(doc.layers.size()))
        l.group = doc.layers[static_cast<size_t>(doc.targetLayer)].group;  // beside the target, in its group
    const size_t at = static_cast<size_t>(doc.targetLayer) + 1;
    doc.layers.insert(doc.layers.begin() + static_cast<std::ptrdiff_t>(std::min(at, doc.layers.size())), std::move(l));
    doc.targetLayer = static_cast<int>(std::min(at, doc.layers.size() - 1));
    dropSelection(s, doc);
    return true;
}

}  // namespace

void registerClipboardEvents(Session& s) {
    s.registerEvent("copy", handler("Copy", copy));
    s.registerEvent("past", handler("Paste", paste));
}

}  // namespace host::events
