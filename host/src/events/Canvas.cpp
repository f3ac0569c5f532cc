// 'CnvS' and 'Crop': the canvas grows or shrinks; layers keep their pixels outside it until
// a crop deletes them.
#include <cstring>

#include "Events.h"
#include "host/Formats.h"

namespace host::events {

namespace {

// The background (the bottom layer when it has no transparency) follows the canvas and is
// extended in white; other layers keep their pixels and bounds. Null when it needs no change.
// `bounds` is the background's place after the canvas change.
std::optional<Layer> extendedBackground(const Document& doc, const VRect& bounds, const VRect& canvas) {
    if (doc.layers.empty() || doc.layers[0].transparency) return std::nullopt;
    const Layer& bg = doc.layers[0];
    // The union never cuts the background: where the canvas shrinks, the pixels outside it stay.
    const VRect grown = checked(fdn::unite(events::bounds(bounds), events::bounds(canvas)));
    if (grown == bounds) return std::nullopt;
    Layer n = blankLayer(bg.name, grown, static_cast<int>(bg.color.size()), doc.depth, false);
    // CMYK white is no ink, 0.0; in Lab the first channel is full and the two others take their
    // neutral middle, 0.5.
    const double white = doc.mode == ColorMode::CMYK ? 0.0 : 1.0;
    const int bps = doc.depth / 8;
    for (size_t p = 0; p < n.color.size(); ++p) {
        n.color[p].fill(doc.mode == ColorMode::Lab && p > 0 ? 0.5 : white);
        // Rows go to their place inside the larger layer. If a 100 wide canvas becomes 200 wide
        // around its centre, bounds.left is 50 and grown.left 0, so each row starts 50 samples in.
        for (int32_t y = 0; y < bg.height(); ++y)
            std::memcpy(n.color[p].row(y + bounds.top - grown.top) + static_cast<size_t>(bounds.left - grown.left) * bps,
                        bg.color[p].row(y), bg.color[p].rowBytes());
    }
    n.visible = bg.visible;
    n.opacity = bg.opacity;
    n.fillOpacity = bg.fillOpacity;
    n.blendKey = bg.blendKey;
    keepPlace(n, bg);
    return n;
}

// An alpha channel of the new canvas: the old one at (dx, dy), zero elsewhere.
Channel movedAlpha(const Channel& old, int32_t w, int32_t h, int32_t dx, int32_t dy) {
    Channel c(w, h, old.depth, 0.0);
    // The part of the old channel that lands on the new canvas, in new coordinates. For old width
    // 100, dx = -30 and w = 40, the old one spans -30 to 70, columns 0 to 40 are kept, and reading
    // starts at old column 30.
    const VRect keep = intersect(VRect{dy, dx, dy + old.height, dx + old.width}, VRect{0, 0, h, w});
    if (empty(keep)) return c;
    const int bps = old.bytesPerSample();
    for (int32_t y = keep.top; y < keep.bottom; ++y)
        std::memcpy(c.row(y) + static_cast<size_t>(keep.left) * bps, old.row(y - dy) + static_cast<size_t>(keep.left - dx) * bps,
                    static_cast<size_t>(keep.right - keep.left) * bps);
    return c;
}

// Everything that needs memory is made first; the document changes only after it.
bool canvasSize(Session&, Document& doc, const Descriptor* in) {
    const int32_t w = distancePixels(need(in, PIFourCC('W', 'd', 't', 'h'), typeUnitFloat), doc.hRes);
    const int32_t h = distancePixels(need(in, PIFourCC('H', 'g', 'h', 't'), typeUnitFloat), doc.vRes);
    checkBounds(VRect{0, 0, h, w});
    // Without an anchor in the descriptor the old canvas stays at the top left.
    uint32_t hz = PIFourCC('L', 'e', 'f', 't'), vt = PIFourCC('T', 'o', 'p', ' ');
    if (const Value* v = optional(in, PIFourCC('H', 'r', 'z', 'n'), typeEnumerated)) hz = enumValue(*v, PIFourCC('H', 'r', 'z', 'L'));
    if (const Value* v = optional(in, PIFourCC('V', 'r', 't', 'c'), typeEnumerated)) vt = enumValue(*v, PIFourCC('V', 'r', 't', 'L'));
    // The shift of the old content on the new canvas. From 100 to 160 wide, dx is 0 for left, 30
    // for centre and 60 for right; from 100 to 60, right gives -40.
    int32_t dx, dy;
    if (hz == PIFourCC('L', 'e', 'f', 't')) dx = 0;
    else if (hz == PIFourCC('C', 'n', 't', 'r')) dx = half(int64_t(w) - doc.width);
    else if (hz == PIFourCC('R', 'g', 'h', 't')) dx = w - doc.width;
    else refuse();
    if (vt == PIFourCC('T', 'o', 'p', ' ')) dy = 0;
    else if (vt == PIFourCC('C', 'n', 't', 'r')) dy = half(int64_t(h) - doc.height);
    else if (vt == PIFourCC('B', 't', 't', 'm')) dy = h - doc.height;
    else refuse();
    // Tested after the anchors are read, so an unknown anchor is refused even when the size stays
    // the same.
    if (w == doc.width && h == doc.height) return false;
    std::vector<VRect> moved;
    for (const Layer& l : doc.layers) moved.push_back(shiftedBounds(l.bounds, dx, dy));
    std::vector<Channel> alphas;
    for (const AlphaChannel& a : doc.alphas) alphas.push_back(movedAlpha(a.data, w, h, dx, dy));
    std::optional<Layer> bg;
    if (!doc.layers.empty()) bg = extendedBackground(doc, moved[0], VRect{0, 0, h, w});

    // The moved bounds go in before the background is replaced: the extended layer brings its own
    // larger bounds, which moved[0] would otherwise overwrite.
    for (size_t i = 0; i < doc.layers.size(); ++i) doc.layers[i].bounds = moved[i];
    if (bg) doc.layers[0] = std::move(*bg);
    for (size_t i = 0; i < alphas.size(); ++i) doc.alphas[i].data = std::move(alphas[i]);
    doc.width = w;
    doc.height = h;
    // The selection was made for the old canvas and its coordinates, so it cannot outlive the
    // change.
    doc.selection.reset();
    doc.selectionRect.reset();
    return true;
}

// A layer cut to r, in document coordinates (null when it lies inside); a layer left with
// nothing keeps an empty body.
std::optional<Layer> cutLayer(const Layer& l, const VRect& r, int depth) {
    const VRect keep = intersect(l.bounds, r);
    if (keep == l.bounds) return std::nullopt;
    // An emptied layer becomes a zero-size rectangle at the crop's corner and gets transparency
    // even if it had none, so a later canvasSize() does not take it for a background to extend in
    // white.
    Layer n = blankLayer(l.name, empty(keep) ? VRect{r.top, r.left, r.top, r.left} : keep, static_cast<int>(l.color.size()), depth,
                         l.transparency.has_value() || empty(keep));
    n.visible = l.visible, n.pixelBased = l.pixelBased, n.opacity = l.opacity, n.fillOpacity = l.fillOpacity, n.blendKey = l.blendKey;
    keepPlace(n, l);
    if (empty(keep)) return n;
    const int bps = depth / 8;
    // Copies the kept window of one channel. With the layer's left at 10 and the crop's at 30,
    // each row skips 20 samples, 40 bytes at 16 bits.
    auto cut = [&](const Channel& c, Channel& o) {
        for (int32_t y = keep.top; y < keep.bottom; ++y)
            std::memcpy(o.row(y - keep.top), c.row(y - l.bounds.top) + static_cast<size_t>(keep.left - l.bounds.left) * bps, o.rowBytes());
    };
    for (size_t p = 0; p < l.color.size(); ++p) cut(l.color[p], n.color[p]);
    if (l.transparency) cut(*l.transparency, *n.transparency);
    return n;
}

// Cuts to the selection's bounds, not its shape. As in canvasSize(), the new layers and channels
// are built before the document is touched.
bool crop(Session&, Document& doc, const Descriptor*) {
    const VRect r = doc.selectionBounds();
    if (empty(r)) refuse();
    checkBounds(r);
    std::vector<std::optional<Layer>> layers;
    std::vector<VRect> moved;
    for (const Layer& l : doc.layers) {
        layers.push_back(cutLayer(l, r, doc.depth));
        // Shifts the crop's corner to (0, 0), starting from the cut bounds if there was a cut. A
        // layer from 10 to 100 cropped to 30 to 80 is cut to 30 to 80 and ends up at 0 to 50.
        moved.push_back(shiftedBounds(layers.back() ? layers.back()->bounds : l.bounds, -int64_t(r.left), -int64_t(r.top)));
    }
    std::vector<Channel> alphas;
    for (const AlphaChannel& a : doc.alphas) alphas.push_back(movedAlpha(a.data, r.right - r.left, r.bottom - r.top, -r.left, -r.top));

    for (size_t i = 0; i < layers.size(); ++i) {
        // Here the replacement comes first and the bounds second, because a cut layer still
        // carries its bounds in the old coordinates.
        if (layers[i]) doc.layers[i] = std::move(*layers[i]);
        doc.layers[i].bounds = moved[i];
    }
    for (size_t i = 0; i < alphas.size(); ++i) doc.alphas[i].data = std::move(alphas[i]);
    doc.width = r.right - r.left;
    doc.height = r.bottom - r.top;
    doc.selection.reset();
    doc.selectionRect.reset();
    return true;
}

}  // namespace

void registerCanvasEvents(Session& s) {
    s.registerEvent("CnvS", handler("Canvas Size", canvasSize));
    s.registerEvent("Crop", handler("Crop", crop));
}

}  // namespace host::events
