// 'CnvS' and 'Crop': the canvas grows or shrinks; layers keep their pixels outside it until
// a crop deletes them.
#include <cstring>

#include "Events.h"
#include "host/Formats.h"

namespace host::events {

namespace {

// The background (the bottom layer when it has no transparency) follows the canvas and is
// extended in white; other layers keep their pixels and bounds.
void extendBackground(Document& doc, const VRect& canvas) {
    if (doc.layers.empty() || doc.layers[0].transparency) return;
    Layer& bg = doc.layers[0];
    const VRect grown = unite(bg.bounds, canvas);
    if (grown == bg.bounds) return;
    Layer n = blankLayer(bg.name, grown, static_cast<int>(bg.color.size()), doc.depth, false);
    const double white = doc.mode == ColorMode::CMYK ? 0.0 : 1.0;
    for (size_t p = 0; p < n.color.size(); ++p) {
        n.color[p].fill(doc.mode == ColorMode::Lab && p > 0 ? 0.5 : white);
        const int bps = doc.depth / 8;
        for (int32_t y = 0; y < bg.height(); ++y)
            std::memcpy(n.color[p].row(y + bg.bounds.top - grown.top) + static_cast<size_t>(bg.bounds.left - grown.left) * bps,
                        bg.color[p].row(y), bg.color[p].rowBytes());
    }
    n.visible = bg.visible;
    n.opacity = bg.opacity;
    n.fillOpacity = bg.fillOpacity;
    n.blendKey = bg.blendKey;
    bg = std::move(n);
}

void shiftAll(Document& doc, int32_t dx, int32_t dy) {
    for (Layer& l : doc.layers) l.bounds = VRect{l.bounds.top + dy, l.bounds.left + dx, l.bounds.bottom + dy, l.bounds.right + dx};
}

bool canvasSize(Session&, Document& doc, const Descriptor* in) {
    const int32_t w = distancePixels(need(in, PIFourCC('W', 'd', 't', 'h'), typeUnitFloat), doc.hRes);
    const int32_t h = distancePixels(need(in, PIFourCC('H', 'g', 'h', 't'), typeUnitFloat), doc.vRes);
    checkBounds(VRect{0, 0, h, w});
    uint32_t hz = PIFourCC('L', 'e', 'f', 't'), vt = PIFourCC('T', 'o', 'p', ' ');
    if (const Value* v = optional(in, PIFourCC('H', 'r', 'z', 'n'), typeEnumerated)) hz = enumValue(*v, PIFourCC('H', 'r', 'z', 'L'));
    if (const Value* v = optional(in, PIFourCC('V', 'r', 't', 'c'), typeEnumerated)) vt = enumValue(*v, PIFourCC('V', 'r', 't', 'L'));
    int32_t dx, dy;
    if (hz == PIFourCC('L', 'e', 'f', 't')) dx = 0;
    else if (hz == PIFourCC('C', 'n', 't', 'r')) dx = half(int64_t(w) - doc.width);
    else if (hz == PIFourCC('R', 'g', 'h', 't')) dx = w - doc.width;
    else refuse();
    if (vt == PIFourCC('T', 'o', 'p', ' ')) dy = 0;
    else if (vt == PIFourCC('C', 'n', 't', 'r')) dy = half(int64_t(h) - doc.height);
    else if (vt == PIFourCC('B', 't', 't', 'm')) dy = h - doc.height;
    else refuse();
    if (w == doc.width && h == doc.height) return false;
    Document next = doc;  // all of it or nothing
    next.history.clear();
    shiftAll(next, dx, dy);
    next.width = w;
    next.height = h;
    next.selection.reset();
    for (AlphaChannel& a : next.alphas) {
        Channel c(w, h, a.data.depth, 0.0);
        const VRect keep = intersect(VRect{dy, dx, dy + a.data.height, dx + a.data.width}, next.canvas());
        const int bps = a.data.bytesPerSample();
        for (int32_t y = keep.top; y < keep.bottom; ++y)
            std::memcpy(c.row(y) + static_cast<size_t>(keep.left) * bps, a.data.row(y - dy) + static_cast<size_t>(keep.left - dx) * bps,
                        static_cast<size_t>(keep.right - keep.left) * bps);
        a.data = std::move(c);
    }
    extendBackground(next, next.canvas());
    next.history = std::move(doc.history);
    doc = std::move(next);
    return true;
}

// Cuts a layer to r, in document coordinates; a layer left with nothing keeps an empty body.
void cutLayer(Layer& l, const VRect& r, int depth) {
    const VRect keep = intersect(l.bounds, r);
    if (keep == l.bounds) return;
    if (empty(keep)) {
        Layer n = blankLayer(l.name, VRect{r.top, r.left, r.top, r.left}, static_cast<int>(l.color.size()), depth, true);
        n.visible = l.visible, n.opacity = l.opacity, n.fillOpacity = l.fillOpacity, n.blendKey = l.blendKey;
        l.color = std::move(n.color);
        l.transparency = std::move(n.transparency);
        l.bounds = n.bounds;
        return;
    }
    const int bps = depth / 8;
    auto cut = [&](const Channel& c) {
        Channel o = Channel::unset(keep.right - keep.left, keep.bottom - keep.top, depth);
        for (int32_t y = keep.top; y < keep.bottom; ++y)
            std::memcpy(o.row(y - keep.top), c.row(y - l.bounds.top) + static_cast<size_t>(keep.left - l.bounds.left) * bps, o.rowBytes());
        return o;
    };
    for (Channel& c : l.color) c = cut(c);
    if (l.transparency) l.transparency = cut(*l.transparency);
    l.bounds = keep;
}

bool crop(Session&, Document& doc, const Descriptor* in) {
    (void)in;
    const VRect r = doc.selectionBounds();
    if (empty(r)) refuse();
    Document next = doc;
    next.history.clear();
    for (Layer& l : next.layers) cutLayer(l, r, doc.depth);
    shiftAll(next, -r.left, -r.top);
    for (AlphaChannel& a : next.alphas) {
        Channel c = Channel::unset(r.right - r.left, r.bottom - r.top, a.data.depth);
        for (int32_t y = r.top; y < r.bottom; ++y)
            std::memcpy(c.row(y - r.top), a.data.row(y) + static_cast<size_t>(r.left) * a.data.bytesPerSample(), c.rowBytes());
        a.data = std::move(c);
    }
    next.width = r.right - r.left;
    next.height = r.bottom - r.top;
    next.selection.reset();
    next.history = std::move(doc.history);
    doc = std::move(next);
    return true;
}

}  // namespace

void registerCanvasEvents(Session& s) {
    s.registerEvent("CnvS", handler("Canvas Size", canvasSize));
    s.registerEvent("Crop", handler("Crop", crop));
}

}  // namespace host::events
