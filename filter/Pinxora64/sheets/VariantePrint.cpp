// The printed colourways sheet: the colourways marked for output, each a thumbnail with a
// column of its colours, in a grid fitted to one page. Nothing else is printed.
#include "sheets/Variante.h"

#include "PinxoraShared.h"

#include <toolkit/Printing.h>

#include <algorithm>
#include <cmath>

namespace {

// Pictures go to the printer at no more than 300 dpi of their printed size.
constexpr double kPrintDpi = 300;

// The printed size in points becomes pixels at 300/72, rounded up: 100 points give 417 pixels. The
// picture is returned as it is when the size is empty or when neither side would shrink, so small
// pictures are never enlarged here.
tk::Image forPrint(const tk::Image& picture, double widthPoints, double heightPoints) {
    const int w = int(std::ceil(widthPoints * kPrintDpi / 72)), h = int(std::ceil(heightPoints * kPrintDpi / 72));
    if (w <= 0 || h <= 0 || (w >= picture.width() && h >= picture.height())) return picture;
    tk::BitmapContext scaled(w, h, picture.colorSpace());
    scaled.setInterpolationQuality(tk::InterpolationQuality::High);
    scaled.drawImage({0, 0, double(w), double(h)}, picture);
    return scaled.makeImage();
}

}  // namespace

// Fits the grid to the number of colourways marked for output, not to those chosen for display,
// and leaves it in the fields printRect reads next. Without a controller the count is 0.
void VariantePanelProView::setPrintSize(float pw, float ph) {
    const int n = gVarianteProController ? gVarianteProController->getNtoPrint() : 0;
    const tk::Size t = thumbSize();
    const varigeo::PrintLayout p = varigeo::printLayout(pw, ph, float(t.width), float(t.height), n);
    npx = p.grid.nx;
    npy = p.grid.ny;
    scalep = p.grid.scale;
    intervaleHorizontal = p.cellWidth;
    intervaleVertical = p.cellHeight;
}

void VariantePanelProView::printRect(tk::Context& ctx, const tk::Rect&) {
    if (!gMyData) return;
    const tk::PrintOperation* op = tk::PrintOperation::currentOperation();
    const tk::Size page = (op ? op->printInfo() : tk::PrintInfo::shared()).pageSizeInViewUnits();
    setPrintSize(float(page.width), float(page.height));
    // An empty grid has nothing to place, and npx divides below.
    if (npx <= 0) return;
    const tk::Size t = thumbSize();
    const float tw = float(t.width) * scalep, th = float(t.height) * scalep;
    // What the scaled thumbnail leaves free in its cell, below and beside it; the 3 is the gap
    // before the colour column, which makeSwatches adds again to its left edge.
    const float fh = intervaleVertical - th;
    const float fw = intervaleHorizontal - tw - 3;
    ctx.setInterpolationQuality(tk::InterpolationQuality::High);
    // v walks the records while i counts only the marked ones, so the cells fill without gaps.
    // With records 0, 2 and 5 marked and npx 2, record 5 has i = 2 and lands in column 0 of the
    // second row.
    for (int v = 0, i = 0; v < kVariantCount; ++v) {
        if (gMyData->state.variantes[v].outputFlag == 0) continue;
        const float x = float(i % npx) * intervaleHorizontal;
        // The bottom edge of the row, hence the + 1; the thumbnail and its swatches are both
        // measured upwards from it.
        const float yb = float(i / npx + 1) * intervaleVertical;
        ++i;
        const tk::Rect shown{x + 2.0, yb - th + 2.0, tw - 4.0, th - 4.0};
        if (const tk::Image* picture = thumbnail(v); picture && shown.size.width > 0 && shown.size.height > 0)
            ctx.drawImageUpright(shown, forPrint(*picture, shown.size.width, shown.size.height));
        makeSwatches(ctx, {x, yb, tw, th}, int16_t(v), fw, fh);
    }
}

// The rectangle's origin is the bottom left of the thumbnail, not its top, so the column starts at
// origin.y less the height. The swatches are sized to share the thumbnail's height among the n
// colours.
void VariantePanelProView::makeSwatches(tk::Context& ctx, const tk::Rect& r, int16_t v, float fw, float) {
    if (!gMyData || v < 0 || v >= kVariantCount) return;
    const int n = std::clamp<int>(gMyData->state.colorCount, 0, kMaxColors);
    const varigeo::Swatches s = varigeo::swatchColumn(float(r.size.height), fw, n);
    // Written as negations so that a NaN size is turned away along with zero and negative ones.
    if (!(s.height > 0) || !(s.width > 0)) return;
    const double left = r.origin.x + r.size.width + 3;
    ctx.setLineWidth(1);
    ctx.setStrokeColor(tk::Color::black());
    for (int k = 0; k < n; ++k) {
        // With the bottom at 200, a height of 100 and swatches 10 high, the first top is 103 and
        // the second 116.
        const double top = r.origin.y - r.size.height + 3 + k * (s.height + 3.0);
        const tk::Rect swatch{left, top, s.width, s.height};
        float c[13];
        variColorView::objRGBToCGColor(gMyData->state.variantColors.at(v, k), c);
        ctx.setFillColor(tk::Color::rgb(c[0], c[1], c[2], 1));
        ctx.fillRect(swatch);
        ctx.strokeRect(swatch);
    }
}
