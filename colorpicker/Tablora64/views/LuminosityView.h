// The brightness bar of the picker window: 100 bands of the second colour's hue and
// saturation from brightness 0 at the bottom to 1 at the top, the band of the second
// colour's own brightness marked white. A click or drag sets the brightness, which renders
// the colour wheel anew and refills the harmony wells. The bar keeps no state.
#pragma once

#include "ColorViewsOwner.h"

#include <toolkit/View.h>

class luminosityView : public tk::View {
public:
    explicit luminosityView(const tk::Rect& frame, ColorViewsOwner* owner = nullptr);

    void setOwner(ColorViewsOwner* owner) { owner_ = owner; }

    void draw(tk::Context& ctx, const tk::Rect& dirty) override;
    void mouseDown(const tk::Event& e) override;
    void mouseDragged(const tk::Event& e) override;
    // The second colour changed: the bar is drawn again.
    void setCursorWithColor(const tk::Color&) { setNeedsDisplay(); }

private:
    void setBrightness(const tk::Event& e);

    ColorViewsOwner* owner_;
};
