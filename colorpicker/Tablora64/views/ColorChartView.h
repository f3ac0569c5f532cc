// What the tone wheel and the four-corner gradient share: a click keeps the colour shown
// under the pointer, a drag carries it out alone on the general pasteboard, and while the
// controller prints them they are flipped and draw their chart of swatches with the 8-bit
// values under each.
#pragma once

#include <toolkit/Color.h>
#include <toolkit/Geometry.h>
#include <toolkit/Pasteboard.h>
#include <toolkit/View.h>

#include <optional>

namespace tk { class Context; }

class ColorChartView : public tk::View, public tk::DraggingSource {
public:
    explicit ColorChartView(const tk::Rect& frame) : tk::View(frame) {}

    // y-down while printing, so the chart's row 0 is at the top of the page.
    bool isFlipped() const override { return isPrinting_; }
    void setPrinting(bool on) { isPrinting_ = on; }
    bool isPrinting() const { return isPrinting_; }

    // Keeps the colour of the pixel under the pointer of a snapshot of the view.
    void mouseDown(const tk::Event& e) override;
    // Drags the kept colour out: a 20 x 20 swatch centred on the pointer.
    void mouseDragged(const tk::Event& e) override;
    const std::optional<tk::Color>& selectedColor() const { return selectedColor_; }

    // The printable size of a page in view units: the running print's, else the shared
    // settings'. The chart's frame and its cells are both cut from it.
    static tk::Size printableSize();
    // One chart cell at (x, y) of a flipped page: the swatch, then "R: ", "G: ", "B: " labels
    // stacked in the 24 points under it.
    static void drawChartCell(tk::Context& ctx, double x, double y, double cellWidth, double cellHeight,
                              const tk::Color& color);
    // Whether the cell at (x, y) shows on the page being drawn: a page draws only its own
    // cells, so no label of another page lies hidden under its clip.
    static bool cellOnPage(const tk::Rect& page, double x, double y, double cellWidth, double cellHeight);

private:
    bool isPrinting_ = false;
    std::optional<tk::Color> selectedColor_;
};
