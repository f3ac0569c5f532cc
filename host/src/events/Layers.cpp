// 'Mrg2': the target merged into the layer below; the result is the target. Only the
// target's area is composited, so a merge costs the copy's size (plus growing the layer
// below when the copy lies outside it).
#include <cmath>

#include "Events.h"

namespace host::events {

namespace {

bool mergeDown(Session&, Document& doc, const Descriptor* in) {
    if (in && !in->items.empty()) checkTargetLayer(in);
    Layer& top = targetLayer(doc);
    if (doc.targetLayer < 1) refuse();  // nothing below to merge into
    Layer& below = doc.layers[static_cast<size_t>(doc.targetLayer) - 1];
    if (!below.pixelBased || below.color.size() != top.color.size()) refuse();
    const VRect area = top.bounds;
    if (!empty(area)) checkBounds(unite(below.bounds, area));

    if (!empty(area) && top.visible) {
        if (!(unite(below.bounds, area) == below.bounds)) {
            // Grown on a copy, so that a failure leaves the layer below as it was.
            Layer grown = below;
            ensureTransparency(grown, doc.depth);
            Document::extendLayer(grown, area, doc.depth);
            below = std::move(grown);
        }
        Layer& merged = below;
        const double opacity = top.opacity / 255.0 * top.fillOpacity / 255.0;
        const size_t np = top.color.size();
        const bool bytes = doc.depth == 8;
        for (int32_t y = area.top; y < area.bottom; ++y) {
            const int32_t ty = y - top.bounds.top, my = y - merged.bounds.top;
            for (int32_t x = area.left; x < area.right; ++x) {
                const int32_t tx = x - top.bounds.left, mx = x - merged.bounds.left;
                const double sa = (top.transparency ? top.transparency->get(tx, ty) : 1.0) * opacity;
                if (sa <= 0) continue;
                if (sa >= 1 && bytes) {  // opaque copies land exactly
                    for (size_t p = 0; p < np; ++p) merged.color[p].row(my)[mx] = top.color[p].row(ty)[tx];
                    if (merged.transparency) merged.transparency->row(my)[mx] = 255;
                    continue;
                }
                const double da = merged.transparency ? merged.transparency->get(mx, my) : 1.0;
                const double oa = sa + da * (1 - sa);
                for (size_t p = 0; p < np; ++p) {
                    const double v = (top.color[p].get(tx, ty) * sa + merged.color[p].get(mx, my) * da * (1 - sa)) / oa;
                    merged.color[p].set(mx, my, v);
                }
                if (merged.transparency) merged.transparency->set(mx, my, oa);
            }
        }
    }
    doc.layers.erase(doc.layers.begin() + doc.targetLayer);
    doc.targetLayer -= 1;
    return true;
}

}  // namespace

void registerLayerEvents(Session& s) { s.registerEvent("Mrg2", handler("Merge Down", mergeDown)); }

}  // namespace host::events
