// The palette's plane operations: merging two colours, splitting the selection off as a new
// colour, and moving the selection into a colour. Planes are read into host buffers and
// written back whole; the colour table and the colourways follow.
//
// A plane that does not load at the working size (a colour added with the pipette has none
// until the next reduction; a plane left from a picture of another size) would give a null
// or short buffer, so every plane an operation needs is checked before anything is changed,
// and the designer is told why nothing happened.
#include "window/FoundColors.h"

#include "PinxoraControler.h"

#include <toolkit/Alerts.h>
#include <toolkit/Events.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

size_t planeSize() {
    if (!gMyData || gMyData->workWidth <= 0 || gMyData->workHeight <= 0) return 0;
    return size_t(int32_t(gMyData->workWidth)) * size_t(int32_t(gMyData->workHeight));
}

int colorCount() { return gMyData ? std::clamp<int>(gMyData->state.colorCount, 0, kMaxColors) : 0; }

// Two host buffers that go back to the host however the operation ends.
struct PlaneBuffers {
    PinxoraControler& c;
    uint8_t* a = nullptr;
    uint8_t* b = nullptr;
    explicit PlaneBuffers(PinxoraControler& controler) : c(controler) {}
    ~PlaneBuffers() {
        c.disposeBuffer(&a);
        c.disposeBuffer(&b);
    }
    PlaneBuffers(const PlaneBuffers&) = delete;
    PlaneBuffers& operator=(const PlaneBuffers&) = delete;
};

// Moves every colourway's colour, rendered colour and name of colour `from` to `to`.
void moveColourwayEntries(PinxoraStateRecord& s, int from, int to) {
    for (int v = 0; v < kVariantCount; ++v) {
        s.variantColors.at(v, to) = s.variantColors.at(v, from);
        s.renderedColors.at(v, to) = s.renderedColors.at(v, from);
        s.variantes[v].colorNames[to] = s.variantes[v].colorNames[from];
    }
}

}  // namespace

// Through the controller's alerts (the window's, or a test's), else the toolkit's own.
void FoundColors::refuse(const std::string& message, const std::string& informative) const {
    PinxoraControler* c = gPinxoraControler;
    if (c && c->runAlert)
        c->runAlert({message, informative, {"OK"}});
    else
        tk::runAlert(message, informative, "OK", "", "");
}

bool FoundColors::planesLoad(const std::vector<int>& colors, const char* what) const {
    PinxoraControler* c = gPinxoraControler;
    if (!c || !gMyData) return false;
    if (planeSize() == 0) {
        refuse(what, "There is no reduced picture yet.");
        return false;
    }
    for (int k : colors)
        if (!c->viewPlane(int16_t(k))) {
            refuse(what, "Colour " + std::to_string(k + 1) +
                             " has no coverage of this picture yet. Reduce the colours again to give every "
                             "colour its coverage.");
            return false;
        }
    return true;
}

bool FoundColors::MergeLayers(int16_t from, int16_t into) {
    PinxoraControler* c = gPinxoraControler;
    if (!c || !gMyData || from == into) return false;
    PinxoraStateRecord& s = gMyData->state;
    const int n = colorCount();
    static const char* what = "The colours could not be merged.";
    if (from < 0 || into < 0 || from >= n || into >= n) {
        refuse(what, "Only found colours can be merged.");
        return false;
    }
    std::vector<int> needed{from, into};
    for (int k = from + 1; k < n; ++k) needed.push_back(k);
    if (!planesLoad(needed, what)) return false;

    const size_t size = planeSize();
    PlaneBuffers buf(*c);
    if (!c->loadOneChannel(from, &buf.a) || !buf.a || !c->loadOneChannel(into, &buf.b) || !buf.b) {
        refuse(what, "There is not enough memory for the two colours' coverage.");
        return false;
    }
    // Option weighs the two colours: the lighter one's coverage counts less. A weight that
    // is zero (or not a number) gives no ratio, so such colours merge plainly.
    float fa = 1.0f, fb = 1.0f;
    bool weighted = (tk::currentModifierFlags() & tk::OptionKey) != 0;
    const float wFrom = s.foundColors[from].weight, wInto = s.foundColors[into].weight;
    float ratio = 0.0f;
    if (weighted) {
        weighted = std::isfinite(wFrom) && std::isfinite(wInto) && wFrom > 0.0f && wInto > 0.0f;
        if (weighted) ratio = wInto / wFrom;
        weighted = weighted && std::isfinite(ratio) && ratio > 0.0f;
    }
    if (weighted) {
        if (ratio > 1.0f) fa = 1.0f / ratio;
        else fb = ratio;
        for (size_t i = 0; i < size; ++i)
            buf.b[i] = uint8_t(std::min(float(buf.a[i]) * fa, float(buf.b[i]) * fb));
    } else {
        for (size_t i = 0; i < size; ++i) buf.b[i] = std::min(buf.a[i], buf.b[i]);
    }
    c->saveAlphaChannel(into, buf.b, double(size));

    for (int k = from; k + 1 < n; ++k) {
        if (c->loadOneChannel(int16_t(k + 1), &buf.a) && buf.a)
            c->saveAlphaChannel(int16_t(k), buf.a, double(size));
        s.foundColors[k] = s.foundColors[k + 1];
        moveColourwayEntries(s, k + 1, k);
    }
    s.colorCount = int16_t(n - 1);
    s.colorTableCount = int16_t(std::clamp<int>(s.colorTableCount - 1, 0, kMaxColors));
    return true;
}

bool FoundColors::addColorLayer() {
    PinxoraControler* c = gPinxoraControler;
    if (!c || !gMyData) return false;
    PinxoraStateRecord& s = gMyData->state;
    const int n = colorCount();
    const int sel = s.selectionColor;
    static const char* what = "The selection could not be made a new colour.";
    if (n >= kMaxColors) {
        refuse(what, "The found colours hold " + std::to_string(kMaxColors) + " colours at most.");
        return false;
    }
    if (sel < 0 || sel >= n) {
        refuse(what, "The selection's colour is not one of the found colours.");
        return false;
    }
    if (!planesLoad({sel}, what)) return false;
    const size_t size = planeSize();
    PlaneBuffers buf(*c);
    if (!c->loadOneChannel(int16_t(sel), &buf.a) || !buf.a || !(buf.b = c->newBuffer(size))) {
        refuse(what, "There is not enough memory for the new colour's coverage.");
        return false;
    }
    // The new colour starts as a copy of the one it is split from, in the found colours and
    // in every colourway, so the picture looks the same until the designer changes it.
    s.foundColors[n] = s.foundColors[sel];
    s.foundColors[n].visible = 1;
    moveColourwayEntries(s, sel, n);

    std::fill(buf.b, buf.b + size, uint8_t(255));
    if (const uint8_t* map = c->liveSelectionMap())
        for (size_t i = 0; i < size; ++i)
            if (map[i] == 0) {
                buf.b[i] = buf.a[i];
                buf.a[i] = 255;
            }
    c->saveAlphaChannel(int16_t(sel), buf.a, double(size));
    c->saveAlphaChannel(int16_t(n), buf.b, double(size));
    s.colorCount = int16_t(n + 1);
    s.colorTableCount = int16_t(std::clamp<int>(s.colorTableCount + 1, 0, kMaxColors));
    return true;
}

bool FoundColors::mergeDropLayer(int16_t target) {
    PinxoraControler* c = gPinxoraControler;
    if (!c || !gMyData) return false;
    PinxoraStateRecord& s = gMyData->state;
    const int n = colorCount();
    const int sel = s.selectionColor;
    static const char* what = "The selection could not be moved into the colour.";
    if (target < 0 || target >= n || sel < 0 || sel >= n) {
        refuse(what, "The selection's colour is not one of the found colours.");
        return false;
    }
    if (!planesLoad({sel, target}, what)) return false;
    const size_t size = planeSize();
    PlaneBuffers buf(*c);
    if (!c->loadOneChannel(int16_t(sel), &buf.a) || !buf.a || !c->loadOneChannel(target, &buf.b) || !buf.b) {
        refuse(what, "There is not enough memory for the two colours' coverage.");
        return false;
    }
    // The selected pixels' ink of both colours goes into the target colour.
    if (const uint8_t* map = c->liveSelectionMap())
        for (size_t i = 0; i < size; ++i)
            if (map[i] == 0) {
                const int ink = (255 - buf.a[i]) + (255 - buf.b[i]);
                buf.b[i] = uint8_t(std::clamp(255 - ink, 0, 255));
                buf.a[i] = 255;
            }
    // Onto its own colour the second write wins: the selected pixels keep their colour with
    // its ink doubled.
    c->saveAlphaChannel(int16_t(sel), buf.a, double(size));
    c->saveAlphaChannel(target, buf.b, double(size));
    return true;
}
