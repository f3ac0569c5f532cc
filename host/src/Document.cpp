/*
 * Builds, edits and checks an in-memory picture made of sample planes, layers, nested groups,
 * alpha channels and an optional selection mask. Planes hold raw bytes at 8, 16 or 32 bits, while
 * callers read and write them as unit values, so the conversion by depth sits in one pair of
 * functions. New documents are allocated first and filled second, which lets a caller that will
 * overwrite the samples skip the fill. Group lookups climb parent links from a layer towards the
 * root and rely on the ordering that validate() enforces.
 */
#include "host/Document.h"

#include "Samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <foundation/Sizes.h>

namespace host {

// Gives 0 for multichannel because that mode fixes no count; callers must take the number from the
// document instead.
int colorChannelCount(ColorMode mode) {
    switch (mode) {
    case ColorMode::Gray: return 1;
    case ColorMode::RGB: return 3;
    case ColorMode::CMYK: return 4;
    case ColorMode::Lab: return 3;
    case ColorMode::Multichannel: return 0;
    }
    return 0;
}

const char* modeName(ColorMode mode) {
    switch (mode) {
    case ColorMode::Gray: return "grayscale";
    case ColorMode::RGB: return "RGB";
    case ColorMode::CMYK: return "CMYK";
    case ColorMode::Lab: return "Lab";
    case ColorMode::Multichannel: return "multichannel";
    }
    return "?";
}

// Depth picks the column and the enum's numeric value picks the row, so the rows must stay in
// enumerator order. RGB at 16 bits reads row 1, column 1 and gives 11. The result is -1 for a
// depth other than 8, 16 or 32, and for a pair the table marks -1, such as CMYK at 32 bits.
int16_t imageModeCode(ColorMode mode, int depth) {
    const int i = depth == 8 ? 0 : depth == 16 ? 1 : depth == 32 ? 2 : -1;
    if (i < 0) return -1;
    static const int16_t table[5][3] = {
        {1, 10, 17},   // grey
        {3, 11, 16},   // RGB
        {4, 13, -1},   // CMYK
        {9, 12, -1},   // Lab
        {7, 14, -1}};  // multichannel
    return table[static_cast<int>(mode)][i];
}

// Any depth other than 8 or 16 is read as 32-bit, so the caller must have checked the depth and
// have that many bytes behind p.
double sampleToUnit(const uint8_t* p, int depth) {
    switch (depth) {
    case 8: return unitAt<8>(p, 0);
    case 16: return unitAt<16>(p, 0);
    default: return unitAt<32>(p, 0);
    }
}

void unitToSample(uint8_t* p, int depth, double v) {
    switch (depth) {
    case 8: return storeUnit<8>(p, 0, v);
    case 16: return storeUnit<16>(p, 0, v);
    default: return storeUnit<32>(p, 0, v);
    }
}

// Delegates to unset() for the checks and the allocation, then gives every sample a value. A zero
// fill clears the bytes directly; the empty test keeps memset away from a plane with no storage.
Channel::Channel(int32_t w, int32_t h, int d, double fillValue) : Channel(unset(w, h, d)) {
    if (fillValue != 0.0) fill(fillValue);
    else if (!data.empty()) std::memset(data.data(), 0, data.size());
}

// Makes no promise about sample values, so write them before reading. A zero width or height is
// accepted and gives an empty plane; a 100 by 50 plane at 16 bits takes 10000 bytes.
Channel Channel::unset(int32_t w, int32_t h, int d) {
    if (w < 0 || h < 0 || (d != 8 && d != 16 && d != 32)) throw Error("bad channel geometry");
    Channel c;
    c.width = w;
    c.height = h;
    c.depth = d;
    c.data.resize(fdn::sizeOf(w, h, d / 8).saturated());
    return c;
}

// Coordinates count from the plane's own corner, not the canvas, and are not range checked.
// Widening y before the multiplication keeps the offset of a large plane out of 32-bit arithmetic.
double Channel::get(int32_t x, int32_t y) const {
    return sampleToUnit(data.data() + (static_cast<size_t>(y) * width + x) * bytesPerSample(), depth);
}
void Channel::set(int32_t x, int32_t y, double v) {
    unitToSample(data.data() + (static_cast<size_t>(y) * width + x) * bytesPerSample(), depth, v);
}
// Encodes the value once at the plane's depth, then repeats those bytes, so the conversion cost
// does not grow with the plane.
void Channel::fill(double v) {
    const int b = bytesPerSample();
    uint8_t s[4];
    unitToSample(s, depth, v);
    if (b == 1) {
        std::memset(data.data(), s[0], data.size());
        return;
    }
    for (size_t i = 0; i + b <= data.size(); i += b) std::memcpy(data.data() + i, s, b);
}

Document Document::make(int32_t w, int32_t h, ColorMode mode, int depth, bool withTransparency, int channels) {
    Document d = makeUnset(w, h, mode, depth, withTransparency, channels);
    // A new document is white (CMYK: no ink is 1.0 in the host's planes; Lab: L 1, a and b 0).
    Layer& l = d.layers[0];
    // Unit values run from 0 to 1, so the zero point of a and b lies in the middle, at 0.5.
    for (size_t c = 0; c < l.color.size(); ++c) l.color[c].fill((mode == ColorMode::Lab && c > 0) ? 0.5 : 1.0);
    if (l.transparency) l.transparency->fill(1.0);
    return d;
}

// Each plane covers the whole canvas, but the samples still have to be filled, as make() does.
// Throws before allocating any plane if the size, the mode and depth pair or the channel count is
// unusable.
Document Document::makeUnset(int32_t w, int32_t h, ColorMode mode, int depth, bool withTransparency, int channels) {
    if (w <= 0 || h <= 0 || w > 300000 || h > 300000) throw Error("document size out of range");
    Document d;
    d.width = w;
    d.height = h;
    d.mode = mode;
    d.depth = depth;
    // Mode and depth must already be stored here, since the check reads them from the document.
    if (d.imageMode() < 0) throw Error(std::string(modeName(mode)) + " documents have no " + std::to_string(depth) + "-bit form");
    Layer l;
    l.name = mode == ColorMode::Multichannel ? "Channels" : "Background";
    l.bounds = d.canvas();
    // The channels argument counts for multichannel only; the other modes take their fixed number
    // and ignore it.
    const int n = mode == ColorMode::Multichannel ? channels : colorChannelCount(mode);
    if (n <= 0) throw Error("a multichannel document needs at least one channel");
    for (int c = 0; c < n; ++c) l.color.push_back(Channel::unset(w, h, depth));
    if (withTransparency) l.transparency = Channel::unset(w, h, depth);
    d.layers.push_back(std::move(l));
    return d;
}

int Document::channelsPerLayer() const {
    if (mode == ColorMode::Multichannel) return layers.empty() ? 0 : static_cast<int>(layers[0].color.size());
    return colorChannelCount(mode);
}

// An index past the end falls back to the last layer: with three layers, 7 gives layer 2. Only an
// empty layer list throws.
Layer& Document::target() {
    if (layers.empty()) throw Error("the document has no layer");
    return layers[std::clamp<size_t>(targetLayer, 0, layers.size() - 1)];
}
const Layer& Document::target() const {
    if (layers.empty()) throw Error("the document has no layer");
    return layers[std::clamp<size_t>(targetLayer, 0, layers.size() - 1)];
}

// Clips the rectangle to the canvas and replaces any earlier selection with a mask of 255 inside
// and 0 outside. On a 100 by 80 canvas, -10,5,30,20 selects columns 0 to 20 and rows 5 to 25, ends
// excluded.
void Document::selectRect(int32_t x, int32_t y, int32_t w, int32_t h) {
    // The edges are 64-bit so that x + w and y + h cannot overflow for large arguments.
    const int64_t l = std::max<int64_t>(0, x), t = std::max<int64_t>(0, y);
    const int64_t r = std::min<int64_t>(width, int64_t(x) + w), b = std::min<int64_t>(height, int64_t(y) + h);
    if (w <= 0 || h <= 0 || r <= l || b <= t)
        throw Error("selection " + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
                    std::to_string(h) + " does not overlap the " + std::to_string(width) + "x" + std::to_string(height) +
                    " canvas");
    Channel s(width, height, 8);
    for (int64_t yy = t; yy < b; ++yy) std::memset(s.row(static_cast<int32_t>(yy)) + l, 255, static_cast<size_t>(r - l));
    selection = std::move(s);
    // Kept so that selectionBounds() can skip the scan. Code that changes the mask some other way
    // must reset or update this rectangle too, or the old bounds are still reported.
    selectionRect = VRect{static_cast<int32_t>(t), static_cast<int32_t>(l), static_cast<int32_t>(b), static_cast<int32_t>(r)};
}

VRect Document::selectionBounds() const {
    if (!selection) return canvas();
    if (selectionRect) return *selectionRect;
    // Starts inside out, so the first selected pixel sets all four edges. A mask with no selected
    // pixel leaves it that way, which the test after the loop turns into a zero rectangle.
    VRect r{height, width, 0, 0};
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = selection->row(y);
        for (int32_t x = 0; x < width; ++x)
            if (row[x]) {
                r.top = std::min(r.top, y);
                r.bottom = std::max(r.bottom, y + 1);
                r.left = std::min(r.left, x);
                r.right = std::max(r.right, x + 1);
            }
    }
    if (r.bottom <= r.top) return VRect{0, 0, 0, 0};
    return r;
}

// Climbs from the innermost group outwards and lets later hits overwrite earlier ones, so the
// outermost hidden group wins; -1 means no group hides the layer. The climb ends because
// validate() requires each parent to come before its child.
int Document::hidingGroup(const Layer& l) const {
    int hiding = -1;
    for (int k = l.group; k >= 0 && k < static_cast<int>(groups.size()); k = groups[static_cast<size_t>(k)].parent)
        if (!groups[static_cast<size_t>(k)].visible) hiding = k;
    return hiding;
}

double Document::groupOpacity(const Layer& l) const {
    double o = 1.0;
    for (int k = l.group; k >= 0 && k < static_cast<int>(groups.size()); k = groups[static_cast<size_t>(k)].parent)
        o *= groups[static_cast<size_t>(k)].opacity;
    return o;
}

std::string Document::groupPath(const Layer& l) const {
    std::string path = l.name;
    for (int k = l.group; k >= 0 && k < static_cast<int>(groups.size()); k = groups[static_cast<size_t>(k)].parent)
        path = groups[static_cast<size_t>(k)].name + "/" + path;
    return "Root/" + path;
}

// A layer outside any group keeps its exact byte. Otherwise the product is rounded: 255 inside two
// groups at 0.5 each is 63.75, shown as 64.
uint8_t Document::shownOpacity(const Layer& l) const {
    if (l.group < 0) return l.opacity;
    return static_cast<uint8_t>(std::lround(std::clamp(l.opacity * groupOpacity(l), 0.0, 255.0)));
}

// Grows the layer to the union of its bounds and r, keeping old pixels at their canvas position
// and making the added area transparent. Bounds of 10 to 20 both ways joined with rows 0 to 15,
// columns 5 to 30 become rows 0 to 20, columns 5 to 30, so old row 0 lands in row 10, five samples
// in.
void Document::extendLayer(Layer& layer, const VRect& r, int depth) {
    VRect nb{std::min(layer.bounds.top, r.top), std::min(layer.bounds.left, r.left),
             std::max(layer.bounds.bottom, r.bottom), std::max(layer.bounds.right, r.right)};
    // An empty layer has no pixels to keep, so its old origin must not stretch the union.
    if (layer.width() <= 0 || layer.height() <= 0) nb = r;
    if (nb.top == layer.bounds.top && nb.left == layer.bounds.left && nb.bottom == layer.bounds.bottom &&
        nb.right == layer.bounds.right)
        return;
    const int32_t w = nb.right - nb.left, h = nb.bottom - nb.top;
    auto move = [&](const Channel& old, double fill) {
        Channel c(w, h, depth, fill);
        const int b = depth / 8;
        for (int32_t y = 0; y < old.height; ++y)
            std::memcpy(c.row(y + layer.bounds.top - nb.top) + static_cast<size_t>(layer.bounds.left - nb.left) * b,
                        old.row(y), old.rowBytes());
        return c;
    };
    // The old area has to be opaque before the move, because the move fills the added area with 0
    // and that difference is what marks it as transparent.
    if (!layer.transparency) layer.transparency = Channel(layer.width(), layer.height(), depth, 1.0);
    for (auto& c : layer.color) c = move(c, 0.0);
    layer.transparency = move(*layer.transparency, 0.0);
    // Set last, since move() works out its offsets from the old bounds.
    layer.bounds = nb;
}

// Throws on the first broken rule. Layer planes must match their layer's bounds, while alpha
// channels and the selection must match the canvas; FilterRun calls this before it describes the
// document to a plug-in.
void Document::validate() const {
    if (width <= 0 || height <= 0) throw Error("empty canvas");
    if (imageMode() < 0) throw Error("unsupported mode and depth");
    if (layers.empty()) throw Error("the document has no layer");
    if (isMultichannel() && layers.size() != 1) throw Error("a multichannel document has one set of channels");
    const int n = channelsPerLayer();
    for (const Layer& l : layers) {
        if (static_cast<int>(l.color.size()) != n) throw Error("layer \"" + l.name + "\" has the wrong channel count");
        for (const Channel& c : l.color)
            if (c.width != l.width() || c.height != l.height() || c.depth != depth)
                throw Error("layer \"" + l.name + "\" has channels of the wrong size");
        if (l.transparency && (l.transparency->width != l.width() || l.transparency->height != l.height() ||
                               l.transparency->depth != depth))
            throw Error("layer \"" + l.name + "\" has a transparency of the wrong size");
    }
    for (const AlphaChannel& a : alphas)
        if (a.data.width != width || a.data.height != height || a.data.depth != depth)
            throw Error("alpha channel \"" + a.name + "\" has the wrong size");
    // A parent must have a lower index than its child, which rules out cycles and lets the loops
    // that climb the groups end.
    for (size_t g = 0; g < groups.size(); ++g)
        if (groups[g].parent < -1 || groups[g].parent >= static_cast<int>(g))
            throw Error("layer group \"" + groups[g].name + "\" has a bad parent");
    for (const Layer& l : layers)
        if (l.group < -1 || l.group >= static_cast<int>(groups.size())) throw Error("layer \"" + l.name + "\" is in no known group");
    if (selection && (selection->width != width || selection->height != height || selection->depth != 8))
        throw Error("selection of the wrong size");
}

}  // namespace host
