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
        Layer& merged = below;
        const double opacity = top.opacity / 255.0 * top.fillOpacity / 255.0;
        const size_t np = top.color.size();
        const bool bytes = doc.depth == 8 && opacity >= 1;
        for (int32_t y = area.top; y < area.bottom; ++y) {
            const int32_t ty = y - top.bounds.top, my = y - merged.bounds.top;
            const int32_t tx0 = area.left - top.bounds.left, mx0 = area.left - merged.bounds.left;
            const uint8_t* ta = top.transparency ? top.transparency->row(ty) + tx0 : nullptr;
            uint8_t* ma = merged.transparency ? merged.transparency->row(my) + mx0 : nullptr;
            const uint8_t* tc[4] = {};
            uint8_t* mc[4] = {};
            for (size_t p = 0; p < np && p < 4; ++p) tc[p] = top.color[p].row(ty) + tx0, mc[p] = merged.color[p].row(my) + mx0;
            for (int32_t x = 0; x < area.right - area.left; ++x) {
                if (bytes && np <= 4) {
                    const uint8_t a8 = ta ? ta[x] : 255;
                    if (a8 == 0) continue;
                    if (a8 == 255) {  // opaque copies land exactly
                        for (size_t p = 0; p < np; ++p) mc[p][x] = tc[p][x];
                        if (ma) ma[x] = 255;
                        continue;
                    }
                }
                const int32_t tx = tx0 + x, mx = mx0 + x;
                const double sa = (top.transparency ? top.transparency->get(tx, ty) : 1.0) * opacity;
                if (sa <= 0) continue;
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
