#include "ToneView.h"

#include "ColorMath.h"

#include <toolkit/Graphics.h>

using namespace tablora;

toneView::toneView(const tk::Rect& frame, ColorViewsOwner* owner) : ColorChartView(frame), owner_(owner) {}

void toneView::draw(tk::Context& ctx, const tk::Rect& dirty) {
    if (ctx.isDrawingToScreen()) drawWheel(ctx);
    else printRect(ctx, dirty);  // on the paper's white
}

void toneView::drawWheel(tk::Context& ctx) {
    const float R = float(bounds().height() / 2);
    const tk::Point centre{R, R};
    ctx.setFillColor(tk::Color::rgb(0.9, 0.9, 0.9));
    ctx.fillRect(bounds());
    const tk::Color second = owner_ ? owner_->getSecondColor() : tk::Color::black();
    const float T = owner_ ? owner_->getToneShadeValue() / 100 : 1;
    const ToneBaseSet base = toneBaseSet(T, second, owner_ && owner_->absoluteTone());
    for (int k = kToneRings; k >= 1; --k) {
        const double inner = double(R) * k / 8, outer = double(R) * (k + 1) / 8;
        for (int i = kToneSectors - 1; i >= 0; --i) {
            const double a0 = 11.25 * i, a1 = 11.25 * (i + 1);
            tk::Path sector;
            sector.addArc(centre, outer, a0, a1);
            sector.addArc(centre, inner, a1, a0, true);
            sector.close();
            const tk::Color c = toColor(toneCell(i, k, base, second));
            ctx.setFillColor(c);
            ctx.fillPath(sector);
            // Process-wide, as the drawing system's default is: the wheel's markers use it too.
            tk::Path::setDefaultLineWidth(1.5);
            ctx.setStrokeColor(c);
            ctx.strokePath(sector);
        }
    }
    const tk::Path disc = tk::Path::oval({R - R / 8, R - R / 8, R / 4, R / 4});
    ctx.setColor(tk::Color::rgb(second.red, second.green, second.blue, 1));
    ctx.fillPath(disc);
    ctx.strokePath(disc);
}

void toneView::printRect(tk::Context& ctx, const tk::Rect& page) {
    const tk::Size size = printableSize();
    const double cw = size.width / 8, ch = size.height / 16;
    const tk::Color second = owner_ ? owner_->getSecondColor() : tk::Color::black();
    // The chart shows the base colours at full tone whatever the slider says.
    const ToneBaseSet base = toneBaseSet(1, second, owner_ && owner_->absoluteTone());
    for (int i = kToneSectors - 1; i >= 0; --i)
        for (int j = kToneRings; j >= 0; --j)
            if (cellOnPage(page, j * cw, i * ch, cw, ch))
                drawChartCell(ctx, j * cw, i * ch, cw, ch, j == 0 ? second : toColor(toneCell(i, j, base, second)));
}
