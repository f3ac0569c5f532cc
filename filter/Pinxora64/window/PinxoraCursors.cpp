// The preview's twelve cursor images, drawn here as 24 x 24 pixel art (black strokes with a
// white halo on transparency) and encoded as GIF, the resource type the preview loads. They
// are registered in memory with the plug-in's bundle, except where the module's resource
// folder already holds a file of that name and type, which then takes their place.
#include "window/PinxoraView.h"

#include "PinxoraShared.h"
#include "window/IndexedGIF.h"

#include <toolkit/Foundation.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kSide = 24;
enum Ink : uint8_t { Clear = 0, Black = 1, White = 2 };

struct Canvas {
    std::array<uint8_t, kSide * kSide> px{};
    void set(int x, int y) {
        if (x >= 0 && y >= 0 && x < kSide && y < kSide) px[size_t(y * kSide + x)] = Black;
    }
    void line(int x0, int y0, int x1, int y1) {
        const int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        int err = dx + dy;
        for (;;) {
            set(x0, y0);
            if (x0 == x1 && y0 == y1) break;
            const int e2 = 2 * err;
            if (e2 >= dy) { err += dy; x0 += sx; }
            if (e2 <= dx) { err += dx; y0 += sy; }
        }
    }
    void box(int x0, int y0, int x1, int y1) {
        line(x0, y0, x1, y0); line(x1, y0, x1, y1); line(x1, y1, x0, y1); line(x0, y1, x0, y0);
    }
    void circle(int cx, int cy, int r) {
        for (int a = 0; a < 360; a += 3) {
            const double t = a * 3.14159265358979 / 180.0;
            set(cx + int(std::lround(r * std::cos(t))), cy + int(std::lround(r * std::sin(t))));
        }
    }
    // White around every black pixel, so the cursor reads on dark and light pictures.
    void halo() {
        std::array<uint8_t, kSide * kSide> out = px;
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x) {
                if (px[size_t(y * kSide + x)] != Clear) continue;
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i) {
                        const int u = x + i, v = y + j;
                        if (u >= 0 && v >= 0 && u < kSide && v < kSide && px[size_t(v * kSide + u)] == Black)
                            out[size_t(y * kSide + x)] = White;
                    }
            }
        px = out;
    }
};

// Badges in the lower right corner.
void plusBadge(Canvas& c) { c.line(15, 19, 21, 19); c.line(18, 16, 18, 22); }
void minusBadge(Canvas& c) { c.line(15, 19, 21, 19); }
void squareBadge(Canvas& c) { c.box(14, 14, 18, 18); }
void notBadge(Canvas& c) { c.circle(18, 18, 4); c.line(15, 21, 21, 15); }

// The select tool: a cross whose centre is the hot spot (10, 10), and a small wand.
void selectBase(Canvas& c) {
    c.line(10, 3, 10, 8); c.line(10, 12, 10, 17);
    c.line(3, 10, 8, 10); c.line(12, 10, 17, 10);
    c.set(10, 10);
}
// The pipette: tip at the hot spot (7, 18), body up to the right.
void pipetteBase(Canvas& c) {
    c.line(7, 18, 14, 11);
    c.line(8, 19, 15, 12);
    c.line(14, 9, 18, 13);
    c.box(16, 5, 19, 8);
    c.line(17, 6, 18, 7);
}
// The magnifier: lens around the hot spot (12, 14), handle to the lower right.
void loupeBase(Canvas& c) {
    c.circle(12, 14, 6);
    c.line(16, 18, 21, 23); c.line(17, 18, 22, 23);
}

bool draw(const std::string& name, Canvas& c) {
    if (name.rfind("Select", 0) == 0) {
        selectBase(c);
        if (name == "Select") {}
        else if (name == "SelectPlus") plusBadge(c);
        else if (name == "SelectMoins") minusBadge(c);
        else if (name == "SelectCarre") squareBadge(c);
        else if (name == "SelectCarrePlus") { squareBadge(c); c.line(20, 20, 23, 20); c.line(21, 19, 21, 22); }
        else if (name == "SelectCarreMoins") { squareBadge(c); c.line(20, 20, 23, 20); }
        else if (name == "SelectNot") notBadge(c);
        else return false;
        return true;
    }
    if (name == "Pipette") { pipetteBase(c); return true; }
    if (name == "PipetteNo") { pipetteBase(c); notBadge(c); return true; }
    if (name.rfind("Loupe", 0) == 0) {
        loupeBase(c);
        if (name == "LoupePlus") { c.line(9, 14, 15, 14); c.line(12, 11, 12, 17); }
        else if (name == "LoupeMoins") c.line(9, 14, 15, 14);
        else if (name == "LoupeNon") { c.line(9, 11, 15, 17); c.line(15, 11, 9, 17); }
        else return false;
        return true;
    }
    return false;
}

// Clear (shown black), black, white, grey.
std::vector<uint8_t> encodeGIF(const Canvas& c) {
    return encodeIndexedGIF(kSide, kSide, c.px.data(), {{0, 0, 0}, {0, 0, 0}, {255, 255, 255}, {128, 128, 128}});
}

constexpr const char* kCursorNames[] = {
    "SelectNot", "SelectCarreMoins", "SelectCarrePlus", "SelectCarre", "SelectMoins", "SelectPlus",
    "Select", "PipetteNo", "Pipette", "LoupeNon", "LoupeMoins", "LoupePlus",
};

}  // namespace

std::vector<uint8_t> pinxoraCursorGIF(const std::string& name) {
    Canvas c;
    if (!draw(name, c)) return {};
    c.halo();
    return encodeGIF(c);
}

void registerPinxoraCursorImages() {
    tk::Bundle bundle(kPinxoraBundleId);
    for (const char* name : kCursorNames) {
        if (bundle.resourceData(name, "gif")) continue;
        tk::Bundle::addResource(kPinxoraBundleId, name, "gif", pinxoraCursorGIF(name));
    }
}
