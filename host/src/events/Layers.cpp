// 'Mrg2': the target merged into the layer below, drawn as the composite draws it; the result
// is the target. Only the target's area is composited, so a merge costs the copy's size (plus
// growing the layer below when the copy lies outside it). Layers of two groups are not merged.
#include "Events.h"
#include "../HostInternal.h"

namespace host::events {

namespace {

bool mergeDown(Session&, Document& doc, const Descriptor* in) {
    if (in && !in->items.empty()) checkTargetLayer(in);
    Layer& top = targetLayer(doc);
    if (doc.targetLayer < 1) refuse();  // nothing below to merge into
    Layer& below = doc.layers[static_cast<size_t>(doc.targetLayer) - 1];
    if (!below.pixelBased || below.color.size() != top.color.size()) refuse();
    if (top.group != below.group) refuse();  // the two meet only through their groups
    const VRect area = top.bounds;
    if (!empty(area)) checkBounds(unite(below.bounds, area));

    if (!empty(area) && top.visible && top.pixelBased) {
        if (!(unite(below.bounds, area) == below.bounds)) {
            // Grown on a copy, so that a failure leaves the layer below as it was; at least to
            // the canvas, as a host's layers are, so that merging copy after copy grows it a
            // few times, not once a copy.
            VRect grow = unite(area, doc.canvas());
            if (static_cast<int64_t>(grow.right - grow.left) * (grow.bottom - grow.top) > (int64_t(1) << 31)) grow = area;
            Layer grown = below;
            ensureTransparency(grown, doc.depth);
            Document::extendLayer(grown, grow, doc.depth);
            below = std::move(grown);
        }
        mergeLayerInto(top, below, doc.depth);
    }
    doc.layers.erase(doc.layers.begin() + doc.targetLayer);
    doc.targetLayer -= 1;
    return true;
}

}  // namespace

void registerLayerEvents(Session& s) { s.registerEvent("Mrg2", handler("Merge Down", mergeDown)); }

}  // namespace host::events
