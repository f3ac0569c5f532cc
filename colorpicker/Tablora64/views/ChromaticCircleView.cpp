#include "ChromaticCircleView.h"

#include <cmath>

#include <foundation/Sizes.h>

using namespace tablora;

namespace {

tk::Rect circleAround(tk::Point c, double diameter) {
    return {c.x - diameter / 2, c.y - diameter / 2, diameter, diameter};
}

tk::Color colorOf(const Pixel8& p) { return tk::Color::rgb255(p.r, p.g, p.b, p.a); }

}  // namespace

chromaticCircleView::chromaticCircleView(const tk::Rect& frame, ColorViewsOwner* owner)
    : tk::View(frame), owner_(owner) {}

void chromaticCircleView::drawOnce() {
    const int W = int16_t(std::trunc(bounds().width()));
    if (W <= 0) {
        pixels_.clear();
        polar_.clear();
        side_ = 0;
        image_ = {};
        return;
    }
    const float R = float(W) / 2;
    if (W != side_) {
        // A wheel of another size: new pixels, and the polar position of each, which only
        // the geometry decides, worked out once for every later brightness.
        side_ = W;
        pixels_.assign(fdn::sizeOf(W, W).saturated(), {});
        polar_.resize(fdn::sizeOf(W, W).saturated());
        for (int y = 0; y < W; ++y)
            for (int x = 0; x < W; ++x) {
                Polar& p = polar_[size_t(y) * size_t(W) + size_t(x)];
                getColorWheelValue(R, x, y, p.hue, p.saturation);
            }
    }
    const float L = owner_ ? owner_->getLuminosity() : 1;
    for (size_t i = 0; i < pixels_.size(); ++i) pixels_[i] = wheelPixelFromPolar(polar_[i].hue, polar_[i].saturation, L);
    image_ = tk::Image::fromRGBA(pixels_.data(), W, W, size_t(W) * 4, tk::AlphaInfo::Last);
}

void chromaticCircleView::draw(tk::Context& ctx, const tk::Rect&) {
    if (!image_) drawOnce();
    if (image_) ctx.drawImage(bounds(), image_);

    tk::Path path;
    path.addOval(circleAround(selected_, 8));
    const HarmonyPoints& h = points_;
    auto marks = [&](std::initializer_list<tk::Point> points) {
        for (tk::Point p : points) path.addOval(circleAround(p, 6));
    };
    auto line = [&](std::initializer_list<tk::Point> points) {
        bool first = true;
        for (tk::Point p : points) {
            if (first) path.moveTo(p);
            else path.lineTo(p);
            first = false;
        }
    };
    switch (owner_ ? owner_->getHarmonyMode() : 0) {
        case 1:
            marks({h.opposite});
            line({selected_, h.opposite});
            break;
        case 2:
            marks({h.equi1, h.equi2});
            line({selected_, h.equi1, h.equi2, selected_});
            break;
        case 3:
            marks({h.balance1, h.balance2});
            line({selected_, h.balance1, h.balance2, selected_});
            break;
        case 4:
            marks({h.quadri1, h.quadri2, h.opposite});
            line({selected_, h.quadri1, h.opposite, h.quadri2, selected_});
            break;
        default:
            break;
    }
    // The default outline width: the tone wheel sets it to 1.5 for the whole process.
    ctx.setStrokeColor(tk::Color::white());
    ctx.strokePath(path);
}

tk::Color chromaticCircleView::getColorAtPoint(tk::Point p) const {
    int column = 0, row = 0;
    if (!wheelPixelIndex(p.x, p.y, bounds().height(), side_, column, row)) {
        const uint8_t g = to8(kWheelBackground);
        return tk::Color::rgb255(g, g, g);
    }
    return colorOf(pixels_[size_t(row) * size_t(side_) + size_t(column)]);
}

bool chromaticCircleView::isInsideWheel(tk::Point p) const {
    int column = 0, row = 0;
    if (!wheelPixelIndex(p.x, p.y, bounds().height(), side_, column, row)) return false;
    const size_t i = size_t(row) * size_t(side_) + size_t(column);
    // Inside the circle (not the opaque background) and short of the rim's fading band.
    return polar_[i].saturation < 1 && pixels_[i].a == 255;
}

tk::Color chromaticCircleView::getHarmonyColorAtPoint(tk::Point p) const {
    if (side_ <= 0 || isInsideWheel(p)) return getColorAtPoint(p);
    // A saturated colour puts its harmony points on the rim, where the pixel under them is
    // the background or the rim's fading band: the colour is that of the nearest opaque
    // pixel toward the centre, the same hue at the rim's saturation. Half-pixel steps along
    // the ray miss no pixel; the centre itself is inside.
    const double R = bounds().width() / 2, cy = bounds().height() / 2;
    const double dx = p.x - R, dy = p.y - cy, d = std::hypot(dx, dy);
    if (!(d > 0) || !std::isfinite(d)) return getColorAtPoint({R, cy});
    for (double t = d - 0.5; t > 0; t -= 0.5) {
        const tk::Point q{R + dx * t / d, cy + dy * t / d};
        if (isInsideWheel(q)) return getColorAtPoint(q);
    }
    return getColorAtPoint({R, cy});
}

void chromaticCircleView::setHarmonyColors() {
    const tk::Rect b = bounds();
    points_ = harmonyPoints(selected_, b.width(), b.height(), owner_ ? owner_->getAlpha() : 55);
    if (!owner_) return;
    const tk::Point order[7] = {points_.opposite, points_.balance1, points_.balance2, points_.equi1,
                                points_.equi2,    points_.quadri1,  points_.quadri2};
    for (size_t i = 0; i < 7; ++i) owner_->setoppositeColor(getHarmonyColorAtPoint(order[i]), kHarmonyWellIndex[i]);
}

void chromaticCircleView::setCursorWithColor(const tk::Color& color) {
    selected_ = placeOnWheel(bounds().width(), color.hue(), color.saturation());
    setHarmonyColors();
    setNeedsDisplay();
}

void chromaticCircleView::pick(const tk::Event& e) {
    const tk::Point p = e.location;
    const double R = bounds().height() / 2;
    if (!(std::sqrt((R - p.x) * (R - p.x) + (R - p.y) * (R - p.y)) < R)) return;
    selected_ = p;
    if (owner_) owner_->changeSecondColor(getColorAtPoint(p));
    setHarmonyColors();
    setNeedsDisplay();
}

void chromaticCircleView::mouseDown(const tk::Event& e) { pick(e); }
void chromaticCircleView::mouseDragged(const tk::Event& e) { pick(e); }
