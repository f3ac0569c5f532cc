// The four-corner gradient of the picker window: 16 x 16 square cells blending four
// corner colours; a colour dropped on it replaces the corner of the quadrant it lands in.
// Printed, the gradient chart: the 16 x 16 swatches with their values on one page, the
// screen grid upside down.
#pragma once

#include "ColorChartView.h"
#include "ColorMath.h"

class degradeView : public ColorChartView, public tk::DropTarget {
public:
    // Starts with the four start corners and takes dragged colours.
    explicit degradeView(const tk::Rect& frame);

    void draw(tk::Context& ctx, const tk::Rect& dirty) override;
    // The chart's cells on `page` (view coordinates).
    void printRect(tk::Context& ctx, const tk::Rect& page);

    tk::DragOperation draggingEntered(const tk::DraggingInfo& info) override;
    bool performDragOperation(const tk::DraggingInfo& info) override;

    const tablora::GradientCorners& corners() const { return corners_; }

private:
    tablora::GradientCorners corners_;
};
