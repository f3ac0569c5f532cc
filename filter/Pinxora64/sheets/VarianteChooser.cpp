// The variants window's 4 x 4 chooser and the current colourway's colour list.
#include "sheets/Variante.h"

#include "PinxoraShared.h"
#include "window/VarianteView.h"

#include <toolkit/Graphics.h>
#include <toolkit/Text.h>

#include <algorithm>
#include <cmath>

// ---- chooser (y-up: row 0 is the top row of cells)

void VarianteChooser::draw(tk::Context& ctx, const tk::Rect&) {
    // A missing controller still gives the blue grid, with no cell filled.
    const float s = float(bounds().size.width) / 4;
    const VarianteProController* c = gVarianteProController;
    ctx.setLineWidth(1);
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
            // Row 0 belongs at the top while y grows upward, hence 3 - b: in a view 100 wide s is
            // 25, and row 0 starts at y = 75.
            const tk::Rect cell{a * s, (3 - b) * s, s, s};
            if (c && c->isSelected(int16_t(a), int16_t(b))) {
                ctx.setFillColor(tk::Color::rgb(1, 0, 0, 1));
                ctx.fillRect(cell.insetBy(1, 1));
            }
            ctx.setStrokeColor(tk::Color::rgb(0, 0, 1, 0.5));
            ctx.strokeRect(cell);
        }
}

// Inverts the layout of draw: with a width of 100, the point (30, 80) gives column 1 and row 3 - 3
// = 0. On false the outputs are left untouched.
bool VarianteChooser::cellAt(tk::Point p, int* column, int* row) const {
    const double s = bounds().size.width * 0.25;
    if (!(s > 0)) return false;
    const double a = std::floor(p.x / s), b = 3 - std::floor(p.y / s);
    // Written as a negated range test so that NaN coordinates fail too. A point on the top edge, y
    // = 100 of 100, gives row -1 and is refused.
    if (!(a >= 0 && a <= 3 && b >= 0 && b <= 3)) return false;
    *column = int(a);
    *row = int(b);
    return true;
}

void VarianteChooser::mouseDown(const tk::Event& e) {
    int column = 0, row = 0;
    if (!gVarianteProController || !cellAt(e.location, &column, &row)) return;
    gVarianteProController->toggleSelected(int16_t(column), int16_t(row));
    gVarianteProController->redraw();
    setNeedsDisplay();
}

// ---- colour list (flipped)

void variColorView::objRGBToCGColor(const RGBColor& c, float out[13]) {
    // Maps 0..65535 to 0..1. Just the first four elements are written, so a caller must not read
    // beyond out[3].
    out[0] = c.red / 65535.0f;
    out[1] = c.green / 65535.0f;
    out[2] = c.blue / 65535.0f;
    out[3] = 1.0f;
}

// Room for kMaxColors rows, whatever the current colour count is, so the height stays the same
// when colours are added.
double variColorView::contentHeight() { return kColorRowPitch * kMaxColors + 2 * kColorRowsTop; }

void variColorView::draw(tk::Context& ctx, const tk::Rect&) {
    if (!gMyData) return;
    const int v = colourway::current();
    // The clamp keeps k inside the colour table and colorNames even if the record holds a count
    // out of range.
    const int n = std::clamp<int>(gMyData->state.colorCount, 0, kMaxColors);
    const tk::Font font = tk::Font::named("ArialMT", 10).withoutLigatures();
    const double width = bounds().size.width - 32;
    ctx.setLineWidth(1);
    for (int k = 0; k < n; ++k) {
        const double y = kColorRowPitch * k + kColorRowsTop;
        const tk::Rect chip{5, y, 32, 16};
        float c[13];
        objRGBToCGColor(gMyData->state.variantColors.at(v, k), c);
        ctx.setFillColor(tk::Color::rgb(c[0], c[1], c[2], c[3]));
        ctx.fillRect(chip);
        ctx.setStrokeColor(tk::Color::black());
        ctx.strokeRect(chip);
        const std::string name = colourway::toField(colourway::slotText(gMyData->state.variantes[v].colorNames[k]));
        // A colour without a name still has its chip, drawn above.
        if (name.empty()) continue;
        const tk::TextLine line = tk::TextLine(name, font).truncated(width, tk::Truncation::Middle);
        if (!line.text().empty()) line.draw(ctx, {42, y + 13});
    }
}
