/*
 * Paints a square grid of blended cells from four corner colours held by the view, and lets a
 * dropped colour replace one of them. On screen the cells follow the view's width; a drawing that
 * goes elsewhere becomes the labelled chart. Both take their colours from the same corners, so a
 * drop changes screen and print alike.
 */
#include "DegradeView.h"

#include <toolkit/Graphics.h>

using namespace tablora;

degradeView::degradeView(const tk::Rect& frame) : ColorChartView(frame) {
    registerForDraggedTypes({tk::kColorPasteboardType});
}

void degradeView::draw(tk::Context& ctx, const tk::Rect& dirty) {
    if (!ctx.isDrawingToScreen()) {
        printRect(ctx, dirty);
        return;
    }
    // Width alone sets the cell size, the measure dropCorner uses too: in a view 320 wide a cell
    // is 20, and a drop at x = 200 lands in column 10, the right half.
    const double s = bounds().width() / kGradientCells;
    for (int r = 0; r < kGradientCells; ++r)
        for (int c = 0; c < kGradientCells; ++c) {
            const tk::Rect cell{c * s, r * s, s, s};
            ctx.setFillColor(toColor(gradientCell(r, c, corners_)));
            ctx.fillRect(cell);
            ctx.frameRect(cell, 1);
        }
}

void degradeView::printRect(tk::Context& ctx, const tk::Rect& page) {
    const tk::Size size = printableSize();
    const double cw = size.width / kGradientCells, ch = size.height / kGradientCells;
    for (int r = 0; r < kGradientCells; ++r)
        for (int c = 0; c < kGradientCells; ++c)
            if (cellOnPage(page, c * cw, r * ch, cw, ch))
                drawChartCell(ctx, c * cw, r * ch, cw, ch, toColor(gradientCell(r, c, corners_)));
}

tk::DragOperation degradeView::draggingEntered(const tk::DraggingInfo& info) {
    if (info.draggingPasteboard().hasType(tk::kColorPasteboardType) &&
        (info.draggingSourceOperationMask() & tk::DragOperationCopy))
        return tk::DragOperationCopy;
    return tk::DragOperationNone;
}

bool degradeView::performDragOperation(const tk::DraggingInfo& info) {
    const tk::Point p = info.locationInView();
    std::optional<tk::Color> color;
    if (info.draggingPasteboard().hasType(tk::kColorPasteboardType)) color = info.draggingPasteboard().readColor();
    if (color) {
        color->alpha = 1;
        switch (dropCorner(p.x, p.y, bounds().width())) {
            case Corner::UL: corners_.UL = *color; break;
            case Corner::UR: corners_.UR = *color; break;
            case Corner::LL: corners_.LL = *color; break;
            case Corner::LR: corners_.LR = *color; break;
        }
    }
    // A colour that could not be read leaves the corners as they were, and the drop is still
    // reported as done.
    setNeedsDisplay();
    return true;
}
