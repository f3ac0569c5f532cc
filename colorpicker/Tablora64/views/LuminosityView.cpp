/*
 * Paints the bar band by band from the owner's second colour, and turns the height of a click or
 * drag into a new brightness that is handed back to the owner.
 */
#include "LuminosityView.h"

#include "ColorMath.h"

#include <toolkit/Graphics.h>

using namespace tablora;

luminosityView::luminosityView(const tk::Rect& frame, ColorViewsOwner* owner) : tk::View(frame), owner_(owner) {}

void luminosityView::draw(tk::Context& ctx, const tk::Rect&) {
    const tk::Rect b = bounds();
    const double step = b.height() / kBrightnessBands;
    // Without an owner the bar is that of black; its brightness 0 marks no band.
    const tk::Color second = owner_ ? owner_->getSecondColor() : tk::Color::black();
    const float H = float(second.hue()), S = float(second.saturation()), V = float(second.brightness());
    for (int k = 0; k < kBrightnessBands; ++k) {
        const tk::Rect band{b.x(), b.y() + k * step, b.width(), step};
        // For V = 0.5 this is band 49, as 49 / 99 is about 0.495. The black set afterwards is for
        // the frame; other bands are framed in their own colour.
        if (isMarkerBand(k, V)) {
            ctx.setFillColor(tk::Color::white());
            ctx.fillRect(band);
            ctx.setFillColor(tk::Color::black());
        } else {
            ctx.setFillColor(tk::Color::hsb(H, S, bandBrightness(k)));
            ctx.fillRect(band);
        }
        ctx.frameRect(band, 1);
    }
}

void luminosityView::setBrightness(const tk::Event& e) {
    const float L = brightnessAt(e.location.y, bounds().height());
    setNeedsDisplay();
    if (!owner_) return;
    // The luminosity goes first, because the wheel is rendered at the value the owner then holds.
    owner_->setLuminosity(L);
    owner_->redrawCircle();
    owner_->setHarmonyColors();
}

void luminosityView::mouseDown(const tk::Event& e) { setBrightness(e); }
void luminosityView::mouseDragged(const tk::Event& e) { setBrightness(e); }
