/*
 * Turns a click into a kept colour and a drag into an export of it, and supplies the geometry and
 * drawing of printed chart cells. mouseDragged depends on an earlier mouseDown having stored a
 * colour. The static functions use nothing from the view itself.
 */
#include "ColorChartView.h"

#include "ColorMath.h"

#include <toolkit/Graphics.h>
#include <toolkit/Printing.h>
#include <toolkit/Text.h>

#include <algorithm>
#include <cmath>

using namespace tablora;

void ColorChartView::mouseDown(const tk::Event& e) {
    // If no snapshot can be made, the previously kept colour stays.
    const tk::Image snap = snapshotImage();
    if (!snap) return;
    // The pointer may sit on the view's last half pixel or its edge: held to the snapshot.
    const double px = std::clamp(std::trunc(e.location.x), 0.0, double(snap.width() - 1));
    // Event y grows upward while snapshot rows count from the top: in a view 100 high, y = 99.5
    // gives row 0.
    const double py = std::clamp(std::trunc(bounds().height() - e.location.y), 0.0, double(snap.height() - 1));
    selectedColor_ = snap.pixel(int(px), int(py));
}

void ColorChartView::mouseDragged(const tk::Event& e) {
    if (!selectedColor_) return;
    const tk::Image swatch = tk::Image::filled(20, 20, *selectedColor_);
    tk::Pasteboard& pb = tk::Pasteboard::general();
    pb.declareTypes({tk::kColorPasteboardType});
    pb.writeColor(*selectedColor_);
    const tk::Point p = e.location;
    tk::dragImage(*this, swatch, {p.x - 10, p.y - 10}, {0, 0}, e, pb, true);
}

tk::Size ColorChartView::printableSize() {
    if (tk::PrintOperation* op = tk::PrintOperation::currentOperation()) return op->printInfo().pageSizeInViewUnits();
    return tk::PrintInfo::shared().pageSizeInViewUnits();
}

void ColorChartView::drawChartCell(tk::Context& ctx, double x, double y, double cw, double ch,
                                   const tk::Color& color) {
    // chartCellFits must hold for this cell, or the swatch gets a zero or negative side.
    const double w = cw - kChartSwatchInsetX, swatchHeight = ch - kChartSwatchInsetY;
    // Alpha is forced to 1, so a translucent colour still prints solid, in line with labels that
    // give only R, G and B.
    ctx.setFillColor(tk::Color::rgb(color.red, color.green, color.blue, 1));
    ctx.fillRect({x, y, w, swatchHeight});
    const tk::Font font = tk::Font::messageFont(kChartFontSize);
    const char channels[3] = {'R', 'G', 'B'};
    const double components[3] = {color.red, color.green, color.blue};
    for (int i = 0; i < 3; ++i)
        tk::drawTextInRect(ctx, chartLabel(channels[i], components[i]),
                           {x, y + swatchHeight + kChartLabelTop[i], w, kChartLabelHeight}, font);
}

bool ColorChartView::cellOnPage(const tk::Rect& page, double x, double y, double cw, double ch) {
    // A hair inside the cell: a row that ends on the page's edge belongs to one page only.
    return tk::Rect{x, y, cw, ch}.insetBy(0.01, 0.01).intersects(page);
}
