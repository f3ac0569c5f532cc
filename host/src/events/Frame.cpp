// The frame of every editing event: descriptor checks, refusal and history.
#include <cmath>
#include <cstring>
#include <memory>

#include "Events.h"
#include "host/Formats.h"

namespace host::events {

// A missing descriptor or key gives null, so the caller can fall back on a default. A value that
// is present with another type refuses instead, so a malformed argument is not mistaken for one
// left out.
const Value* optional(const Descriptor* d, uint32_t key, uint32_t type) {
    if (!d) return nullptr;
    const Value* v = d->find(key);
    if (!v) return nullptr;
    if (v->type != type) refuse(errAEEventFailed);
    return v;
}

// Built on `optional`, so the two failures keep separate codes: a wrong type has already refused
// with errAEEventFailed, and errAEParamMissed is left for an absent key or a null descriptor.
const Value& need(const Descriptor* d, uint32_t key, uint32_t type) {
    const Value* v = optional(d, key, type);
    if (!v) refuse(errAEParamMissed);
    return *v;
}

namespace {
// The reference must have exactly one entry that agrees with `want` in form, class, type and
// value; a longer chain is refused even if it starts with the right entry. The last member of
// RefEntry is not compared.
void checkReference(const Descriptor* d, const RefEntry& want, bool required) {
    const Value* v = optional(d, keyNull, typeObjectSpecifier);
    if (!v) {
        if (required) refuse(errAEParamMissed);
        return;
    }
    if (v->ref.size() != 1) refuse();
    const RefEntry& e = v->ref.front();
    if (e.form != want.form || e.desiredClass != want.desiredClass || e.type != want.type || e.value != want.value)
        refuse();
}
}  // namespace

void checkTargetLayer(const Descriptor* d) {
    checkReference(d, RefEntry{formEnumerated, classLayer, typeOrdinal, enumTarget, {}}, false);
}
void checkSelection(const Descriptor* d) {
    checkReference(d, RefEntry{formProperty, PIFourCC('C', 'h', 'n', 'l'), 0, PIFourCC('f', 's', 'e', 'l'), {}}, true);
}

// For example, 36 points at 144 pixels per inch give 36 × 144 ÷ 72 = 72 pixels. Halves round away
// from zero, so −2.5 becomes −3. The resolution must be finite and positive even when the value is
// already in pixels.
int32_t distancePixels(const Value& v, double resolution) {
    if (!std::isfinite(v.f) || !std::isfinite(resolution) || resolution <= 0) refuse();
    double px;
    if (v.unit == unitDistance) px = v.f * resolution / 72.0;
    else if (v.unit == unitPixels) px = v.f;
    else refuse();
    px = std::round(px);
    // Tested before the cast, because converting a double outside int32_t's range is undefined. A
    // product that overflowed to infinity is caught here too.
    if (std::fabs(px) > 2.0 * kMaxSide) refuse();
    return static_cast<int32_t>(px);
}

// The finite test is needed beside the limit: a NaN compares false with everything and would pass
// `> limit`. The limit itself is accepted.
double unitValue(const Value& v, uint32_t unit, double limit) {
    if (v.unit != unit || !std::isfinite(v.f) || std::fabs(v.f) > limit) refuse();
    return v.f;
}

uint32_t enumValue(const Value& v, uint32_t type) {
    if (v.enumType != type) refuse();
    return v.enumValue;
}

Document& document(Session& s) {
    if (!s.activeDocument || s.activeDocument->isMultichannel()) refuse();
    return *s.activeDocument;
}

// The reference points into `doc.layers`, so it must not be used after layers are added or erased.
Layer& targetLayer(Document& doc) {
    if (doc.targetLayer < 0 || doc.targetLayer >= static_cast<int>(doc.layers.size())) refuse();
    Layer& l = doc.layers[static_cast<size_t>(doc.targetLayer)];
    if (!l.pixelBased) refuse();
    return l;
}

// `checked` tests against the fdn limits while `distancePixels` uses the host's, so the two sets
// must agree.
static_assert(fdn::kMaxSide == kMaxSide && fdn::kMaxPixels == kMaxPixels, "one limit for files and events");

// The sides are worked out in the wider Bounds type and narrowed only after `fits` has accepted
// them.
VRect checked(const fdn::Bounds& b) {
    if (!fdn::fits(b)) refuse();
    return VRect{static_cast<int32_t>(b.top), static_cast<int32_t>(b.left), static_cast<int32_t>(b.bottom), static_cast<int32_t>(b.right)};
}

// Empty bounds skip the refusal: each edge is clamped to ±2 × kMaxOffset before it is narrowed, so
// an empty layer can still be moved.
VRect shiftedBounds(const VRect& r, int64_t dx, int64_t dy) {
    const fdn::Bounds b = fdn::shifted(bounds(r), dx, dy);
    if (!b.empty()) return checked(b);
    // Nothing to hold: kept where it lands, within reach of the canvas.
    auto place = [](int64_t v) { return static_cast<int32_t>(std::clamp(v, -2 * fdn::kMaxOffset, 2 * fdn::kMaxOffset)); };
    return VRect{place(b.top), place(b.left), place(b.bottom), place(b.right)};
}

// Nothing here rolls the document back, so a body must do its refusing and allocating before its
// first change. A body that returns false still succeeds but records no state. Exceptions other
// than Refused and bad_alloc pass through to the caller.
EventHandler handler(std::string history, Body body) {
    return [history = std::move(history), body = std::move(body)](Session& s, const Descriptor* in, Descriptor&,
                                                                 PIDialogPlayOptions) -> SPErr {
        try {
            Document& doc = document(s);
            // Outside a suspended history the state keeps the document as it was; inside one
            // the suspending call took that copy.
            std::shared_ptr<const Document> before;
            if (s.suspendDepth == 0) before = s.historySnapshot();
            if (body(s, doc, in)) s.documentChanged(history, std::move(before));
            return kSPNoError;
        } catch (const Refused& r) {
            return r.code;
        } catch (const std::bad_alloc&) {
            return kSPOutOfMemoryError;
        }
    };
}

// Reusing the spare relies on its being zero outside `dirty`, so only that rectangle is cleared.
// With a 100 × 50 rectangle on a 4000 × 3000 canvas, that is 5,000 bytes rather than 12 million.
Channel takeMask(Session& s, const Document& doc) {
    auto& spare = s.spareSelection;
    if (spare.mask && spare.mask->width == doc.width && spare.mask->height == doc.height && spare.mask->depth == 8) {
        Channel m = std::move(*spare.mask);
        // A moved-from optional still counts as holding a value, so it is reset to keep the
        // emptied mask from being handed out again.
        spare.mask.reset();
        const VRect d = intersect(spare.dirty, doc.canvas());
        for (int32_t y = d.top; y < d.bottom; ++y) std::memset(m.row(y) + d.left, 0, static_cast<size_t>(d.right - d.left));
        return m;
    }
    return Channel(doc.width, doc.height, 8, 0.0);
}

// Without its rectangle a mask cannot be cleared cheaply by `takeMask`, so it is discarded and any
// earlier spare stays.
void dropSelection(Session& s, Document& doc) {
    if (doc.selection && doc.selectionRect) {
        s.spareSelection.mask = std::move(doc.selection);
        s.spareSelection.dirty = *doc.selectionRect;
    }
    doc.selection.reset();
    doc.selectionRect.reset();
}

Layer blankLayer(const std::string& name, const VRect& bounds, int colorPlanes, int depth, bool transparent) {
    Layer l;
    l.name = name;
    l.bounds = bounds;
    const int32_t w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
    for (int p = 0; p < colorPlanes; ++p) l.color.emplace_back(w, h, depth, 0.0);
    if (transparent) l.transparency = Channel(w, h, depth, 0.0);
    return l;
}

// An existing channel is left alone, whatever its depth.
void ensureTransparency(Layer& layer, int depth) {
    if (!layer.transparency) layer.transparency = Channel(layer.width(), layer.height(), depth, 1.0);
}

}  // namespace host::events

namespace host {
void registerEditingEvents(Session& s) {
    events::registerSelectionEvents(s);
    events::registerClipboardEvents(s);
    events::registerCanvasEvents(s);
    events::registerPlacementEvents(s);
    events::registerLayerEvents(s);
}
}  // namespace host
