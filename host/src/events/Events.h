// What the host's editing events share: the checks every event makes of its descriptor,
// the frame that refuses an event whole (the document stays byte for byte as it was) and
// records a history state, and pixel helpers at the document's depth.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <foundation/Geometry.h>
#include <pluginapi/PluginAPI.h>

#include "host/Descriptor.h"
#include "host/Document.h"
#include "host/Session.h"

namespace host::events {

// Thrown by an event that cannot run; nothing of the document has changed by then.
struct Refused {
    SPErr code;
};
[[noreturn]] inline void refuse(SPErr code = errAEEventFailed) { throw Refused{code}; }

// The value of `key` of the given type, or a refusal (missing: errAEParamMissed).
const Value& need(const Descriptor* d, uint32_t key, uint32_t type);
const Value* optional(const Descriptor* d, uint32_t key, uint32_t type);
// 'null' must be the target layer (or absent); the selection reference for 'setd'.
void checkTargetLayer(const Descriptor* d);
void checkSelection(const Descriptor* d);
// A distance in points ('#Rlt') or pixels ('#Pxl') as whole pixels: value × resolution ÷ 72,
// rounded; finite and within the host's largest side.
int32_t distancePixels(const Value& v, double resolution);
// A finite unit float in the unit, within ±limit.
double unitValue(const Value& v, uint32_t unit, double limit);
uint32_t enumValue(const Value& v, uint32_t type);

// The document events act on: the active one, not multichannel.
Document& document(Session& s);
// The target layer when it holds pixels.
Layer& targetLayer(Document& doc);

// An event body: acts on the document and says whether anything changed.
using Body = std::function<bool(Session& s, Document& doc, const Descriptor* in)>;
// The handler of an event named `history` (the name of its state when played outside a
// suspended history).
EventHandler handler(std::string history, Body body);

// Selection masks: a cleared canvas-sized mask (the spare when it fits), and the selection
// dropped (its mask kept as the spare when its rectangle is known).
Channel takeMask(Session& s, const Document& doc);
void dropSelection(Session& s, Document& doc);

// Layers at the document's depth.
Layer blankLayer(const std::string& name, const VRect& bounds, int colorPlanes, int depth, bool transparent);
// A layer made in place of `from` takes its place in the groups and what its file held of it.
inline void keepPlace(Layer& to, const Layer& from) {
    to.group = from.group;
    to.fileKey = from.fileKey;
}
// Transparency of a layer that has none: fully opaque.
void ensureTransparency(Layer& layer, int depth);
inline VRect intersect(const VRect& a, const VRect& b) {
    return VRect{std::max(a.top, b.top), std::max(a.left, b.left), std::min(a.bottom, b.bottom), std::min(a.right, b.right)};
}
inline bool empty(const VRect& r) { return r.right <= r.left || r.bottom <= r.top; }
inline bool operator==(const VRect& a, const VRect& b) {
    return a.top == b.top && a.left == b.left && a.bottom == b.bottom && a.right == b.right;
}
inline VRect unite(const VRect& a, const VRect& b) {
    if (empty(a)) return b;
    if (empty(b)) return a;
    return VRect{std::min(a.top, b.top), std::min(a.left, b.left), std::max(a.bottom, b.bottom), std::max(a.right, b.right)};
}
// Half of v rounded down (towards the top left for positions).
inline int32_t half(int64_t v) { return static_cast<int32_t>(fdn::half(v)); }
// Every rectangle an event makes is worked out as Bounds and taken through `checked`: the
// rectangle as a layer holds it, or a refusal where its sides, area or place pass what the
// host can hold.
inline fdn::Bounds bounds(const VRect& r) { return {r.top, r.left, r.bottom, r.right}; }
VRect checked(const fdn::Bounds& b);
inline void checkBounds(const VRect& r) { checked(bounds(r)); }
// A layer's bounds moved: checked where it holds pixels (an empty one has no size to check).
VRect shiftedBounds(const VRect& r, int64_t dx, int64_t dy);

// Each family registers its events.
void registerSelectionEvents(Session& s);
void registerClipboardEvents(Session& s);
void registerCanvasEvents(Session& s);
void registerPlacementEvents(Session& s);
void registerLayerEvents(Session& s);

}  // namespace host::events
