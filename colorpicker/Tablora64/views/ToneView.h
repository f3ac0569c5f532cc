// The tone wheel of the picker window: 7 rings of 32 sectors around a disc of the second
// colour, each ring a seventh of the way from the second colour (inside) to a base colour
// set scaled by the tone slider (outside). Printed, the tone chart: 32 rows (the sectors) of
// 8 swatches (the second colour, then rings 1 to 7 at full tone) over two pages.
#pragma once

#include "ColorChartView.h"
#include "ColorViewsOwner.h"

#include <toolkit/Graphics.h>

#include <memory>
#include <vector>

class toneView : public ColorChartView {
public:
    explicit toneView(const tk::Rect& frame, ColorViewsOwner* owner = nullptr);
    void setOwner(ColorViewsOwner* owner) { owner_ = owner; }

    // The wheel on screen, the chart when the drawing does not go to the screen.
    void draw(tk::Context& ctx, const tk::Rect& dirty) override;
    void drawWheel(tk::Context& ctx);
    // The wheel's cells and centre drawn straight into `ctx`.
    void drawCells(tk::Context& ctx);
    // The chart's cells on `page` (view coordinates).
    void printRect(tk::Context& ctx, const tk::Rect& page);

private:
    ColorViewsOwner* owner_;
    // The wheel from the cells' shapes kept for the view's size, into the scratch bitmap.
    void drawKeptCells(tk::Context& ctx);

    // Kept from one drawing to the next while the view keeps its size.
    std::unique_ptr<tk::ScratchContext> scratch_;
    struct KeptCell {
        tk::Path sector, outline;
    };
    std::vector<KeptCell> kept_;
    float keptFor_ = -1;
};
