/*
 * Paints rings of sectors blended from the owner's second colour towards a base colour set, or a
 * chart of such blends when the target is not the screen. The screen path normally fills kept
 * shapes into a reused bitmap and copies that over; when the bounds or the bitmap do not allow it,
 * the cells are drawn straight into the target. Both ways must keep the same cell order, outline
 * width and centre disc, or the wheel would look different depending on the path taken.
 */
#include "ToneView.h"

#include "ColorMath.h"

#include <toolkit/Graphics.h>

#include <cmath>

using namespace tablora;

namespace {

constexpr double kOutlineWidth = 1.5;

// The outer arc runs forwards and the inner one back, so closing the path gives one ring segment.
// A sector spans 360 / 32 = 11.25 degrees: i = 8 runs from 90 to 101.25.
tk::Path sectorPath(tk::Point centre, double inner, double outer, int i) {
    const double a0 = 11.25 * i, a1 = 11.25 * (i + 1);
    tk::Path sector;
    sector.addArc(centre, outer, a0, a1);
    sector.addArc(centre, inner, a1, a0, true);
    sector.close();
    return sector;
}

}  // namespace

toneView::toneView(const tk::Rect& frame, ColorViewsOwner* owner) : ColorChartView(frame), owner_(owner) {}

void toneView::draw(tk::Context& ctx, const tk::Rect& dirty) {
    if (ctx.isDrawingToScreen()) drawWheel(ctx);
    else printRect(ctx, dirty);  // on the paper's white
}

void toneView::drawWheel(tk::Context& ctx) {
    // The 224 cells are drawn on a scratch bitmap of the view's size and shown as one image:
    // the same pixels, without the toolkit's per-shape cost on the view's own bitmap.
    const tk::Rect b = bounds();
    const int w = int(std::ceil(b.width())), h = int(std::ceil(b.height()));
    // The bitmap has whole pixels and starts at (0, 0), so a width of 200.5, which rounds up to
    // 201, fails the test, as do empty bounds or a shifted origin.
    if (w <= 0 || h <= 0 || b.x() != 0 || b.y() != 0 || w != b.width() || h != b.height()) {
        drawCells(ctx);  // a view of fractional size: drawn in place
        return;
    }
    if (!scratch_ || scratch_->deviceWidth() != w || scratch_->deviceHeight() != h ||
        !(scratch_->colorSpace() == ctx.colorSpace()))
        scratch_ = std::make_unique<tk::ScratchContext>(w, h, ctx.colorSpace());
    if (!scratch_->isValid()) {
        drawCells(ctx);
        return;
    }
    // The bitmap outlives this call, so its graphics state is put back for the next drawing.
    scratch_->saveGState();
    drawKeptCells(*scratch_);
    scratch_->restoreGState();
    ctx.drawImage(b, scratch_->makeImage());
}

void toneView::drawCells(tk::Context& ctx) {
    const float R = float(bounds().height() / 2);
    const tk::Point centre{R, R};
    ctx.setFillColor(tk::Color::rgb(0.9, 0.9, 0.9));
    ctx.fillRect(bounds());
    const tk::Color second = owner_ ? owner_->getSecondColor() : tk::Color::black();
    // The slider's 0..100 becomes a ratio, 40 giving 0.4; with no owner the tone is full and the
    // base set relative.
    const float T = owner_ ? owner_->getToneShadeValue() / 100 : 1;
    const ToneBaseSet base = toneBaseSet(T, second, owner_ && owner_->absoluteTone());
    // The order shows in the picture: an outline reaches 0.75 beyond its cell's edge, so a cell
    // drawn later covers the rim of its neighbours. Rings go from the outside in, sectors from the
    // last to the first.
    for (int k = kToneRings; k >= 1; --k) {
        // With R = 160, ring 7 lies between 140 and 160 and ring 1 between 20 and 40, which leaves
        // radius 20 for the disc.
        const double inner = double(R) * k / 8, outer = double(R) * (k + 1) / 8;
        for (int i = kToneSectors - 1; i >= 0; --i) {
            const tk::Path sector = sectorPath(centre, inner, outer, i);
            const tk::Color c = toColor(toneCell(i, k, base, second));
            ctx.setFillColor(c);
            ctx.fillPath(sector);
            // Process-wide, as the drawing system's default is: the wheel's markers use it too.
            tk::Path::setDefaultLineWidth(kOutlineWidth);
            ctx.setStrokeColor(c);
            ctx.strokePath(sector);
        }
    }
    const tk::Path disc = tk::Path::oval({R - R / 8, R - R / 8, R / 4, R / 4});
    ctx.setColor(tk::Color::rgb(second.red, second.green, second.blue, 1));
    ctx.fillPath(disc);
    ctx.strokePath(disc);
}


void toneView::drawKeptCells(tk::Context& ctx) {
    const float R = float(bounds().height() / 2);
    const tk::Point centre{R, R};
    // The shapes depend on the height alone through R. The initial -1 matches no real radius, so
    // the first drawing fills the list.
    if (keptFor_ != R) {
        // The cells' shapes and their 1.5 outlines depend on the size alone: made once.
        kept_.clear();
        for (int k = kToneRings; k >= 1; --k)
            for (int i = kToneSectors - 1; i >= 0; --i) {
                tk::Path sector = sectorPath(centre, double(R) * k / 8, double(R) * (k + 1) / 8, i);
                tk::Path outline = sector.strokeOutline(kOutlineWidth);
                kept_.push_back({std::move(sector), std::move(outline)});
            }
        keptFor_ = R;
    }
    ctx.setFillColor(tk::Color::rgb(0.9, 0.9, 0.9));
    ctx.fillRect(bounds());
    const tk::Color second = owner_ ? owner_->getSecondColor() : tk::Color::black();
    const float T = owner_ ? owner_->getToneShadeValue() / 100 : 1;
    const ToneBaseSet base = toneBaseSet(T, second, owner_ && owner_->absoluteTone());
    // n follows the order in which kept_ was filled: ring 7, sector 31 is entry 0 and ring 6,
    // sector 31 is entry 32. Changing one pair of loops without the other would put colours on the
    // wrong cells.
    size_t n = 0;
    for (int k = kToneRings; k >= 1; --k)
        for (int i = kToneSectors - 1; i >= 0; --i, ++n) {
            ctx.setFillColor(toColor(toneCell(i, k, base, second)));
            ctx.fillPath(kept_[n].sector);
            ctx.fillPath(kept_[n].outline);
        }
    tk::Path::setDefaultLineWidth(kOutlineWidth);
    const tk::Path disc = tk::Path::oval({R - R / 8, R - R / 8, R / 4, R / 4});
    ctx.setColor(tk::Color::rgb(second.red, second.green, second.blue, 1));
    ctx.fillPath(disc);
    ctx.strokePath(disc);
}

void toneView::printRect(tk::Context& ctx, const tk::Rect& page) {
    const tk::Size size = printableSize();
    // Sixteen rows fill one printable height, so sectors 16 to 31 fall on the second page.
    const double cw = size.width / 8, ch = size.height / 16;
    const tk::Color second = owner_ ? owner_->getSecondColor() : tk::Color::black();
    // The chart shows the base colours at full tone whatever the slider says.
    const ToneBaseSet base = toneBaseSet(1, second, owner_ && owner_->absoluteTone());
    for (int i = kToneSectors - 1; i >= 0; --i)
        for (int j = kToneRings; j >= 0; --j)
            if (cellOnPage(page, j * cw, i * ch, cw, ch))
                drawChartCell(ctx, j * cw, i * ch, cw, ch, j == 0 ? second : toColor(toneCell(i, j, base, second)));
}
