// Selection tools of the main window: the selection map lies on the coverage plane of one
// found colour (selectionColor); 0 selected, 255 not, 2 a transient mark of a subtract fill.
#include "PinxoraControler.h"
#include "window/PinxoraView.h"

#include <toolkit/Controls.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>

namespace {

// One span of the fill.
struct FoundLine {
    // Both ends are inclusive, so a single pixel is a span whose minx equals its maxx.
    int32_t minx, maxx, y;
};

int32_t mapWidth() { return gMyData ? int32_t(gMyData->workWidth) : 0; }
int32_t mapHeight() { return gMyData ? int32_t(gMyData->workHeight) : 0; }
// Zero stands for "no usable map", and the operations below take it as a reason to stop. The sides
// are widened before the multiplication so that a large picture does not overflow 32 bits.
size_t mapSize() {
    const int32_t w = mapWidth(), h = mapHeight();
    return (w > 0 && h > 0) ? size_t(w) * size_t(h) : 0;
}

// Truncation toward zero of a picture coordinate, saturated so a far-off point stays outside.
int32_t pixelOf(double v) {
    // NaN and infinities become -1, which inside() rejects. The range tests below come before the
    // cast because converting an out-of-range double to an integer is undefined.
    if (!std::isfinite(v)) return -1;
    if (v >= 2147483647.0) return 2147483647;
    if (v <= -2147483648.0) return -2147483647 - 1;
    return int32_t(v);
}

bool inside(int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < mapWidth() && y < mapHeight(); }

// Whole percentages only: anything else typed into a limit field is brought into 0..100 so
// that the byte the limit becomes keeps its meaning.
int percentOf(const tk::Control* c, int fallback) {
    if (!c) return fallback;
    return std::clamp(c->intValue(), 0, 100);
}

}  // namespace

// Allocates the map without filling it; liveSelectionMap does that on first access. Returns false,
// with no map set, when the picture has no size or the buffer cannot be had.
bool PinxoraControler::makeSelectionBuffers() {
    if (!gMyData) return false;
    const size_t n = mapSize();
    gMyData->selectionMap = nullptr;
    if (n == 0) return false;
    uint8_t* map = newBuffer(n);
    if (!map) return false;
    gMyData->selectionMap = map;
    unfilledSelectionMap_ = map;  // its 255s are written when it is first used
    // The copy is made when a selection is first kept: until then what is kept is the full
    // map, which tempLoadSelection restores without one.
    if (selectionTempBuffer) disposeBuffer(&selectionTempBuffer);
    return true;
}

// Code that reads or writes map pixels must get the pointer here, not from the record, or it may
// see unfilled bytes. The first call after allocation writes the 255s and clears the marker, so
// later calls leave the selection alone.
uint8_t* PinxoraControler::liveSelectionMap() const {
    uint8_t* map = gMyData ? gMyData->selectionMap.get() : nullptr;
    if (map && map == unfilledSelectionMap_) std::memset(map, 255, mapSize());
    unfilledSelectionMap_ = nullptr;
    return map;
}

void PinxoraControler::releaseSelectionBuffers() {
    unfilledSelectionMap_ = nullptr;
    if (gMyData) {
        // The record's pointer is read directly, since liveSelectionMap could fill a buffer that
        // is about to go. Only the local copy's address is handed over, so the record's own
        // pointer is cleared separately.
        uint8_t* map = gMyData->selectionMap.get();
        if (map) disposeBuffer(&map);
        gMyData->selectionMap = nullptr;
    }
    if (selectionTempBuffer) disposeBuffer(&selectionTempBuffer);
    selectionTempBuffer = nullptr;
    releaseSelectionPlane();
}

void PinxoraControler::bindSelectionControls() {
    if (killSelection) killSelection->setAction("razSelection:", [this](tk::Control& c) { razSelection(&c); });
    // Both ends of the range share one handler, which reads the two controls together whichever
    // was moved.
    for (tk::Control* c : {static_cast<tk::Control*>(minSelector), static_cast<tk::Control*>(maxSelector)})
        if (c) c->setAction("setSlideRangeSelection:", [this](tk::Control& s) { setSlideRangeSelection(&s); });
    for (tk::Control* c : {static_cast<tk::Control*>(minRangeSelect), static_cast<tk::Control*>(maxRangeSelect)})
        if (c) c->setAction("setNumRangeSelection:", [this](tk::Control& s) { setNumRangeSelection(&s); });
}

// Releases the operation's plane when it returns, whichever way.
struct PlaneScope {
    // Scopes may nest, as when setSelection calls selectNonContiguousPix: the second release finds
    // no buffer and does nothing.
    std::function<void()> release;
    ~PlaneScope() { release(); }
};

void PinxoraControler::releaseSelectionPlane() {
    if (proxyMapBuffer) disposeBuffer(&proxyMapBuffer);
    proxyMapBuffer = nullptr;
}

// Every operation that loads a plane first releases the one before.
bool PinxoraControler::loadSelectionPlane(int16_t color) {
    // On true, proxyMapBuffer holds the colour's coverage; on false it holds nothing from an
    // earlier operation once the size test has passed. Callers pass -1 when there is no record.
    if (!gMyData || mapSize() == 0) return false;
    releaseSelectionPlane();
    if (color < 0 || color >= kMaxColors) return false;
    if (loadOneChannel(color, &proxyMapBuffer) && proxyMapBuffer) return true;
    releaseSelectionPlane();
    return false;
}

void PinxoraControler::redisplayPreview() {
    if (pinxoraView) pinxoraView->setNeedsDisplay();
}

// ---- Copies ----

void PinxoraControler::cleanSelection() {
    // The kept copy is emptied along with the map; otherwise the next rectangle would bring the
    // old selection back through tempLoadSelection.
    uint8_t* map = liveSelectionMap();
    if (map) std::memset(map, 255, mapSize());
    tempSaveSelection();
}

void PinxoraControler::tempSaveSelection() {
    const size_t n = mapSize();
    if (n == 0 || !liveSelectionMap()) return;
    // A fresh copy buffer takes the map at once: restoring it unfilled would pour
    // uninitialised bytes into the selection.
    if (!selectionTempBuffer) selectionTempBuffer = newBuffer(n);
    if (!selectionTempBuffer) return;
    if (uint8_t* map = liveSelectionMap()) std::memcpy(selectionTempBuffer, map, n);
}

// Puts the map back to the last kept state. The rectangle methods start from it, so repeated calls
// with a changing rectangle do not pile up, and changes not kept by tempSaveSelection are dropped.
void PinxoraControler::tempLoadSelection() {
    uint8_t* map = liveSelectionMap();
    if (!map) return;
    if (selectionTempBuffer) std::memcpy(map, selectionTempBuffer, mapSize());
    else std::memset(map, 255, mapSize());
}

// ---- Tests and writes ----

bool PinxoraControler::isInSelection(tk::Point p) const {
    const uint8_t* map = liveSelectionMap();
    // The sign is tested before truncation because -0.4 would become pixel 0. Written as a negated
    // comparison, the test also turns away NaN.
    if (!map || !(p.x >= 0) || !(p.y >= 0)) return false;
    const int32_t x = pixelOf(p.x), y = pixelOf(p.y);
    if (!inside(x, y)) return false;
    return map[size_t(y) * size_t(mapWidth()) + size_t(x)] == 0;
}

// Needs a loaded plane and limits set by setSelection; both limits are inclusive.
bool PinxoraControler::pixelIsInTolerance(int32_t x, int32_t y) const {
    if (!proxyMapBuffer || !inside(x, y)) return false;
    const int v = proxyMapBuffer[size_t(y) * size_t(mapWidth()) + size_t(x)];
    return limInf <= v && v <= limSup;
}

bool PinxoraControler::newPoint(int32_t x, int32_t y, uint8_t mark) const {
    const uint8_t* map = liveSelectionMap();
    if (!map || !inside(x, y)) return false;
    const uint8_t v = map[size_t(y) * size_t(mapWidth()) + size_t(x)];
    // When adding (mark 0) a pixel is new while it is 255; when subtracting, while it is 0.
    // Writing the mark makes the test fail, which is what ends the fill.
    return mark == 0 ? v == 255 : v == 0;
}

void PinxoraControler::writeToSelectionMap(tk::Point p, uint8_t value) {
    uint8_t* map = liveSelectionMap();
    if (!map) return;
    // Only the linear index is bounded, so callers check x and y first: at width 100, x = 100 on
    // row 0 would be index 100, the first pixel of row 1.
    const int64_t index = int64_t(pixelOf(p.y)) * mapWidth() + pixelOf(p.x);
    if (index >= 0 && index < int64_t(mapSize())) map[index] = value;
}

// Marks from p leftward while the plane stays within tolerance and returns the last x marked, or
// p's own x if none was. Pixels already marked do not stop it, so it may start on one.
uint32_t PinxoraControler::searchXMoins(tk::Point p, uint8_t mark) {
    const int32_t y = pixelOf(p.y);
    int32_t last = pixelOf(p.x);
    for (int32_t x = pixelOf(p.x); inside(x, y) && pixelIsInTolerance(x, y); --x) {
        writeToSelectionMap({double(x), double(y)}, mark);
        last = x;
    }
    return uint32_t(last);
}

uint32_t PinxoraControler::searchXPlus(tk::Point p, uint8_t mark) {
    const int32_t y = pixelOf(p.y);
    int32_t last = pixelOf(p.x);
    for (int32_t x = pixelOf(p.x); inside(x, y) && pixelIsInTolerance(x, y); ++x) {
        writeToSelectionMap({double(x), double(y)}, mark);
        last = x;
    }
    return uint32_t(last);
}

// ---- Tolerance click ----

void PinxoraControler::setSelection(tk::Point p, uint8_t mark) {
    PlaneScope scope{[this] { releaseSelectionPlane(); }};
    if (!loadSelectionPlane(gMyData ? int16_t(gMyData->state.selectionColor) : int16_t(-1))) return;
    const int32_t x = pixelOf(p.x), y = pixelOf(p.y);
    if (!(p.x >= 0) || !(p.y >= 0) || !inside(x, y)) return;
    const float v = proxyMapBuffer[size_t(y) * size_t(mapWidth()) + size_t(x)];
    const int t = multiField ? multiField->intValue() : 0;
    // The tolerance is a percentage of the 0..255 range, 2.55 levels per point: a clicked value of
    // 100 with tolerance 10 gives 74.5 and 125.5, truncated to 74 and 125. Clamping keeps the cast
    // to int16_t defined for huge entries.
    limInf = int16_t(std::clamp(v - 2.55f * float(t), -32768.0f, 32767.0f));
    limSup = int16_t(std::clamp(v + 2.55f * float(t), -32768.0f, 32767.0f));
    gMyData->state.selectionShown = 1;
    const bool contiguous = contiguousCheck ? contiguousCheck->intValue() != 0 : true;
    if (contiguous)
        setTheSelection(p, mark);
    else
        selectNonContiguousPix(mark);
}

// Breadth-first fill of horizontal runs, 4-connected; a marked pixel is no longer new, so
// every pixel starts at most one span.
void PinxoraControler::setTheSelection(tk::Point p, uint8_t mark) {
    std::deque<FoundLine> queue;
    // Both searches include the clicked pixel, so the first span is the whole run around it. With
    // limits 74..125 and a row of 80, 90, 200, a click on x = 1 gives the span 0..1.
    const int32_t l = int32_t(searchXMoins(p, mark));
    const int32_t r = int32_t(searchXPlus(p, mark));
    queue.push_back({l, r, pixelOf(p.y)});
    while (!queue.empty()) {
        const FoundLine span = queue.front();
        for (int32_t x = span.minx; x <= span.maxx; ++x) {
            for (const int32_t ny : {span.y + 1, span.y - 1}) {
                // Newness is tested only where a run starts. In a subtract the run may also mark
                // unselected pixels with 2, but minusSelection turns these back to the 255 they
                // had.
                if (newPoint(x, ny, mark) && pixelIsInTolerance(x, ny)) {
                    const tk::Point q{double(x), double(ny)};
                    writeToSelectionMap(q, mark);
                    const int32_t nl = int32_t(searchXMoins(q, mark));
                    const int32_t nr = int32_t(searchXPlus(q, mark));
                    queue.push_back({nl, nr, ny});
                }
            }
        }
        queue.pop_front();
    }
}

void PinxoraControler::selectNonContiguousPix(uint8_t mark) {
    PlaneScope scope{[this] { releaseSelectionPlane(); }};
    // Replaces the plane setSelection loaded with a fresh one of the same colour; the limits it
    // computed still apply. Pixels are judged by coverage alone, whatever the map holds.
    if (!loadSelectionPlane(gMyData ? int16_t(gMyData->state.selectionColor) : int16_t(-1))) return;
    uint8_t* map = liveSelectionMap();
    const int32_t w = mapWidth(), h = mapHeight();
    if (map) {
        for (int32_t x = 0; x < w; ++x)
            for (int32_t y = 0; y < h; ++y)
                if (pixelIsInTolerance(x, y)) map[size_t(y) * size_t(w) + size_t(x)] = mark;
    }
    gMyData->state.selectionShown = 1;
    redisplayPreview();
}

void PinxoraControler::getSelection(tk::Point p) {
    if (!gMyData) return;
    // The colour must be switched before setSelection, which loads the plane of selectionColor.
    // addSelection leaves it alone, so additions stay on the first selection's plane even if the
    // active colour has changed.
    gMyData->state.selectionColor = int16_t(gMyData->state.activeColor);
    cleanSelection();
    setSelection(p, 0);
}

void PinxoraControler::addSelection(tk::Point p) { setSelection(p, 0); }

void PinxoraControler::minusSelection(tk::Point p) {
    uint8_t* map = liveSelectionMap();
    if (!map || !isInSelection(p)) return;
    setSelection(p, 2);
    const size_t n = mapSize();
    // No 2 may stay behind: such a pixel would count neither as selected nor as new for a later
    // fill. If the plane did not load, there are no marks and nothing changes.
    for (size_t i = 0; i < n; ++i)
        if (map[i] == 2) map[i] = 255;
}

// ---- Rectangles ----

void PinxoraControler::fixPoints(tk::Point* a, tk::Point* b) const {
    if (!a || !b) return;
    if (a->x > b->x) { const float t = float(a->x); a->x = b->x; b->x = t; }
    if (a->y > b->y) { const float t = float(a->y); a->y = b->y; b->y = t; }
    a->x = std::max(a->x, 0.0);
    a->y = std::max(a->y, 0.0);
    b->x = std::min(b->x, double(mapWidth() - 1));
    b->y = std::min(b->y, double(mapHeight() - 1));
}

void PinxoraControler::getSquareSelection(tk::Point a, tk::Point b) {
    if (!gMyData) return;
    fixPoints(&a, &b);
    cleanSelection();
    gMyData->state.selectionColor = int16_t(gMyData->state.activeColor);
    addSquareSelection(a, b);
}

void PinxoraControler::addSquareSelection(tk::Point a, tk::Point b) {
    PlaneScope scope{[this] { releaseSelectionPlane(); }};
    fixPoints(&a, &b);
    // The plane is loaded before the map is restored, so a failed load leaves the selection as it
    // was.
    if (!loadSelectionPlane(gMyData ? int16_t(gMyData->state.selectionColor) : int16_t(-1))) return;
    tempLoadSelection();
    uint8_t* map = liveSelectionMap();
    if (!map) return;
    const int32_t w = mapWidth();
    const int32_t x0 = std::max(0, pixelOf(a.x)), y0 = std::max(0, pixelOf(a.y));
    for (int32_t y = y0; y <= b.y && y < mapHeight(); ++y)
        for (int32_t x = x0; x <= b.x && x < w; ++x) {
            const size_t i = size_t(y) * size_t(w) + size_t(x);
            // A coverage of 255 means no ink, so blank pixels inside the rectangle stay out of the
            // selection.
            if (proxyMapBuffer[i] != 255) map[i] = 0;
        }
}

// Needs no plane: every pixel in the rectangle is cleared, inked or not.
void PinxoraControler::minusSquareSelection(tk::Point a, tk::Point b) {
    fixPoints(&a, &b);
    tempLoadSelection();
    uint8_t* map = liveSelectionMap();
    if (!map) return;
    const int32_t w = mapWidth();
    const int32_t x0 = std::max(0, pixelOf(a.x)), y0 = std::max(0, pixelOf(a.y));
    for (int32_t y = y0; y <= b.y && y < mapHeight(); ++y)
        for (int32_t x = x0; x <= b.x && x < w; ++x) map[size_t(y) * size_t(w) + size_t(x)] = 255;
}

// ---- Range selection and clearing ----

void PinxoraControler::setRangeSelect() {
    PlaneScope scope{[this] { releaseSelectionPlane(); }};
    if (!gMyData) return;
    const int16_t color = int16_t(gMyData->state.activeColor);
    if (!loadSelectionPlane(color)) return;
    // Set only after the plane has loaded, so a failure leaves the old selection and its colour
    // together.
    gMyData->state.selectionColor = color;
    cleanSelection();
    // Integer arithmetic rounds down: 50 percent becomes 127, and 100 percent becomes exactly 255.
    // If the lower limit exceeds the upper one, no pixel matches and the selection stays empty.
    const uint8_t lo = uint8_t(percentOf(minRangeSelect, 0) * 255 / 100);
    const uint8_t hi = uint8_t(percentOf(maxRangeSelect, 100) * 255 / 100);
    uint8_t* map = liveSelectionMap();
    if (map) {
        const size_t n = mapSize();
        for (size_t i = 0; i < n; ++i)
            if (lo <= proxyMapBuffer[i] && proxyMapBuffer[i] <= hi) map[i] = 0;
    }
    gMyData->state.selectionShown = 1;
    redisplayPreview();
}

void PinxoraControler::setSlideRangeSelection(tk::Control*) {
    if (minSelector && maxSelector) {
        // The upper slider gives way: raising the lower one past it pushes it along, and pulling
        // it below the lower one brings it back. The fields are then updated because
        // setRangeSelect reads them, not the sliders.
        if (maxSelector->doubleValue() < minSelector->doubleValue())
            maxSelector->setDoubleValue(minSelector->doubleValue());
        if (minRangeSelect) minRangeSelect->setIntValue(minSelector->intValue());
        if (maxRangeSelect) maxRangeSelect->setIntValue(maxSelector->intValue());
    }
    setRangeSelect();
}

void PinxoraControler::setNumRangeSelection(tk::Control*) {
    if (maxSelector && maxRangeSelect) maxSelector->setDoubleValue(percentOf(maxRangeSelect, 100));
    if (minSelector && minRangeSelect) minSelector->setDoubleValue(percentOf(minRangeSelect, 0));
    setRangeSelect();
}

void PinxoraControler::razSelection(tk::Control*) {
    if (gMyData) gMyData->state.selectionShown = 0;
    cleanSelection();
    redisplayPreview();
}
