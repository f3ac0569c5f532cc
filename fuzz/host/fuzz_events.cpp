// The host's editing events played in any order on a small layered document, with selections
// inside, beside and across the layers and scales and canvases up to and past the host's
// limits: an event that refuses leaves the document as it was, and none makes memory beyond
// the limits.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string>

#include "host/Descriptor.h"
#include "host/Document.h"
#include "host/Formats.h"
#include "host/Session.h"

namespace {

struct Bytes {
    const uint8_t* p;
    size_t n;
    int next() {
        if (n == 0) return 0;
        --n;
        return *p++;
    }
    int signedNext() { return next() - 128; }
};

const char* kTarget = "'null' obj  { Enmr 'Lyr ' 'Ordn' 'Trgt' }\n";
// Percentages from a shrink to past the host's 2²⁸ pixels for this document.
const double kScales[] = {1, 33, 50, 99, 100, 101, 150, 400, 1000, 1e5, 1e6, 5e6, 1e7};
// Canvas sides, from one pixel to past the host's limits.
const int kSides[] = {1, 2, 7, 24, 40, 64, 20000, 300001};

// Results the host allows but a fuzzer cannot afford to make over and over are left out.
constexpr int64_t kAffordable = int64_t(1) << 16;
bool affordable(double w, double h) { return w * h <= double(kAffordable) || w * h > double(host::kMaxPixels); }

std::string unit(const char* key, const char* u, double v) { return std::string("'") + key + "' UntF '" + u + "' " + std::to_string(v) + "\n"; }

host::Document sample() {
    host::Document d = host::Document::make(24, 16, host::ColorMode::RGB, 8);
    host::Layer top = d.layers[0];
    top.name = "Top";
    top.bounds = {4, 10, 12, 20};
    for (auto& c : top.color) c = host::Channel(10, 8, 8, 0.25);
    top.transparency = host::Channel(10, 8, 8, 1.0);
    d.layers.push_back(top);
    d.targetLayer = 1;
    return d;
}

bool same(const host::Document& a, const host::Document& b) {
    if (a.width != b.width || a.height != b.height || a.layers.size() != b.layers.size() || a.targetLayer != b.targetLayer)
        return false;
    for (size_t i = 0; i < a.layers.size(); ++i) {
        const host::Layer &x = a.layers[i], &y = b.layers[i];
        if (x.bounds.left != y.bounds.left || x.bounds.top != y.bounds.top || x.width() != y.width() || x.height() != y.height() ||
            x.color.size() != y.color.size() || x.transparency.has_value() != y.transparency.has_value())
            return false;
        for (size_t c = 0; c < x.color.size(); ++c)
            if (x.color[c].data != y.color[c].data) return false;
        if (x.transparency && x.transparency->data != y.transparency->data) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    host::Session session;
    host::Document doc = sample();
    session.activeDocument = &doc;
    session.suspendDepth = 1;  // as inside the repeat: no history copies
    Bytes in{data, size};
    for (int step = 0; step < 64 && in.n > 0; ++step) {
        std::string id, text;
        switch (in.next() % 9) {
        case 0: {  // a rectangle anywhere, in pixels, inside, beside or across the layers
            const int left = in.signedNext() / 4, top = in.signedNext() / 4;
            text = std::string("'null' obj  { prop 'Chnl' 'fsel' }\n'T   ' Objc 'Rctn' {\n") + unit("Top ", "#Pxl", top) +
                   unit("Left", "#Pxl", left) + unit("Btom", "#Pxl", top + in.next() % 40) + unit("Rght", "#Pxl", left + in.next() % 40) +
                   "}\n";
            id = "setd";
            break;
        }
        case 1: id = "copy"; break;
        case 2: id = "past"; break;
        case 3: {
            const int w = kSides[in.next() % std::size(kSides)], h = kSides[in.next() % std::size(kSides)];
            const VRect b = doc.layers[0].bounds;  // a background grows to the canvas wherever it lies
            if (!affordable(w, h) || !affordable(std::max(b.right, w) - std::min(b.left, 0), std::max(b.bottom, h) - std::min(b.top, 0)))
                continue;
            id = "CnvS";
            text = unit("Wdth", "#Pxl", w) + unit("Hght", "#Pxl", h) + "'Hrzn' enum 'HrzL' 'Cntr'\n'Vrtc' enum 'VrtL' 'Cntr'\n";
            break;
        }
        case 4:
            id = "move";
            text = std::string(kTarget) + "'T   ' Objc 'Ofst' {\n" + unit("Hrzn", "#Pxl", in.signedNext()) + unit("Vrtc", "#Pxl", in.signedNext()) + "}\n";
            break;
        case 5: {
            const double sx = kScales[in.next() % std::size(kScales)], sy = kScales[in.next() % std::size(kScales)];
            const host::Layer& l = doc.layers[static_cast<size_t>(std::max(doc.targetLayer, 0))];
            const double angle = in.signedNext() * 3, t = angle * M_PI / 180, c = std::fabs(std::cos(t)), n = std::fabs(std::sin(t));
            const double w = l.width() * sx / 100, h = l.height() * sy / 100;
            if (!affordable(w, h) || !affordable(w * c + h * n, w * n + h * c)) continue;
            id = "Trnf";
            text = std::string(kTarget) + unit("Wdth", "#Prc", sx) + unit("Hght", "#Prc", sy) + unit("Angl", "#Ang", angle);
            break;
        }
        case 6:
            id = "Flip";
            text = std::string(kTarget) + (in.next() % 2 ? "'Axis' enum 'Ornt' 'Hrzn'\n" : "'Axis' enum 'Ornt' 'Vrtc'\n");
            break;
        case 7: {  // the layer below grows to the canvas and the target
            if (doc.targetLayer < 1 || doc.targetLayer >= static_cast<int>(doc.layers.size())) continue;
            const VRect a = doc.layers[static_cast<size_t>(doc.targetLayer)].bounds;
            const VRect b = doc.layers[static_cast<size_t>(doc.targetLayer) - 1].bounds;
            const double w = std::max({a.right, b.right, doc.width}) - std::min({a.left, b.left, 0});
            const double h = std::max({a.bottom, b.bottom, doc.height}) - std::min({a.top, b.top, 0});
            if (!affordable(w, h)) continue;
            id = "Mrg2";
            break;
        }
        default: id = "Crop"; break;
        }
        host::Descriptor d = host::parseDescriptor(text), reply;
        const host::Document before = doc;
        if (session.play(session.typeID(id), &d, reply, static_cast<PIDialogPlayOptions>(2)) != 0 && !same(doc, before)) std::abort();
        for (const host::Layer& l : doc.layers)
            if (int64_t(l.width()) * l.height() > host::kMaxPixels) std::abort();
    }
    return 0;
}
