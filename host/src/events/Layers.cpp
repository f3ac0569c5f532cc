// 'Mrg2': the target merged into the layer below, drawn as the composite draws it; the result
// is the target. Only the target's area is composited, so a merge costs the copy's size (plus
// growing the layer below when the copy lies outside it). Layers of two groups are not merged.
#include "Events.h"
#include "../HostInternal.h"

namespace host::events {

namespace {

// The lower layer's opacity and fill taken into its transparency, so that what is drawn into
// it shows as the two showed and the merged layer is plain.
void foldOpacity(Layer& l, int depth) {
    const double o = (l.opacity / 255.0) * (l.fillOpacity / 255.0);
    l.opacity = l.fillOpacity = 255;
    if (o >= 1.0) return;
    ensureTransparency(l, depth);
    Channel& a = *l.transparency;
    for (int32_t y = 0; y < a.height; ++y)
        for (int32_t x = 0; x < a.width; ++x) a.set(x, y, a.get(x, y) * o);
}

bool mergeDown(Session&, Document& doc, const Descriptor* in) {
    if (in && !in->items.empty()) checkTargetLayer(in);
    Layer& top = targetLayer(doc);
    if (doc.targetLayer < 1) refuse();  // nothing below to merge into
    Layer& below = doc.layers[static_cast<size_t>(doc.targetLayer) - 1];
    if (!below.pixelBased || below.color.size() != top.color.size()) refuse();
    if (top.group != below.group) refuse();  // the two meet only through their groups
    // A lower layer blended otherwise than normally meets what lies under it: no pixels of one
    // layer show what the two showed.
    if (!blendsNormally(below.blendKey)) refuse();
    // The merged layer keeps the lower one's visibility: onto a hidden layer, a shown one would
    // vanish from the composite.
    if (!below.visible && top.visible) refuse();
    const VRect area = top.bounds;
    const fdn::Bounds merged = empty(area) ? bounds(below.bounds) : fdn::unite(bounds(below.bounds), bounds(area));
    if (!empty(area)) checked(merged);

    const bool draws = !empty(area) && top.visible && top.pixelBased;
    const bool grows = draws && !(checked(merged) == below.bounds);
    const bool plain = below.opacity == 255 && below.fillOpacity == 255;
    if (!grows && plain) {
        if (draws) mergeLayerInto(top, below, doc.depth);
    } else {
        // Made on a copy, so that a failure leaves the layer below as it was.
        Layer next = below;
        foldOpacity(next, doc.depth);
        if (grows) {
            // At least to the canvas, as a host's layers are, so that merging copy after copy
            // grows it a few times, not once a copy; only to the two where that passes the limit.
            const fdn::Bounds withCanvas = fdn::unite(merged, bounds(doc.canvas()));
            ensureTransparency(next, doc.depth);
            Document::extendLayer(next, fdn::fits(withCanvas) ? checked(withCanvas) : checked(merged), doc.depth);
        }
        if (draws) mergeLayerInto(top, next, doc.depth);
        below = std::move(next);
    }
    doc.layers.erase(doc.layers.begin() + doc.targetLayer);
    doc.targetLayer -= 1;
    return true;
}

}  // namespace

void registerLayerEvents(Session& s) { s.registerEvent("Mrg2", handler("Merge Down", mergeDown)); }

}  // namespace host::events
