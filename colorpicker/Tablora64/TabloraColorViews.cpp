// The colour views of the picker window: the colour wheel, the brightness bar, the tone
// wheel and the four-corner gradient, with the harmony and tone controls they drive. Each
// view is made by its own factory member; the controller reaches them only through the
// members below.
//
// Until the views are built these are plain placeholders that draw a framed caption, so
// the window keeps its layout.
#include "TabloraControler.h"

#include <toolkit/Graphics.h>
#include <toolkit/Text.h>
#include <toolkit/View.h>

namespace {

class PlaceholderView : public tk::View {
public:
    PlaceholderView(const tk::Rect& frame, std::string caption) : tk::View(frame), caption_(std::move(caption)) {}
    void draw(tk::Context& ctx, const tk::Rect&) override {
        const tk::Rect b = bounds();
        ctx.setFillColor(tk::Color::rgb(0.93, 0.93, 0.93));
        ctx.fillRect(b);
        ctx.setStrokeColor(tk::Color::rgb(0.6, 0.6, 0.6));
        ctx.strokeRect(b);
        tk::drawTextInRect(ctx, caption_, tk::Rect{b.x(), b.midY() - 8, b.width(), 16}, tk::Font::systemFont(11),
                           tk::Color::rgb(0.4, 0.4, 0.4), tk::TextAlignment::Center);
    }

private:
    std::string caption_;
};

}  // namespace

std::unique_ptr<tk::View> TabloraControler::makeChromaView(const tk::Rect& frame) {
    return std::make_unique<PlaceholderView>(frame, "Colour wheel");
}
std::unique_ptr<tk::View> TabloraControler::makeLumiView(const tk::Rect& frame) {
    return std::make_unique<PlaceholderView>(frame, "");
}
std::unique_ptr<tk::View> TabloraControler::makeToneView(const tk::Rect& frame) {
    return std::make_unique<PlaceholderView>(frame, "Tone wheel");
}
std::unique_ptr<tk::View> TabloraControler::makeDegradeView(const tk::Rect& frame) {
    return std::make_unique<PlaceholderView>(frame, "Gradient");
}

void TabloraControler::wireColorControls() {}
void TabloraControler::redrawCircle() {}
void TabloraControler::setHarmonyColors() {}
void TabloraControler::wheelFollowsSecondColor() {}
void TabloraControler::lumiFollowsSecondColor() {}
void TabloraControler::redrawToneViews() {}
void TabloraControler::setChartsPrinting(bool) {}
void TabloraControler::printToneOrDegrade() {}

void TabloraControler::switchTone() {
    const bool tone = toneOrDegrade && toneOrDegrade->state() == 1;
    if (myDegrade) myDegrade->setHidden(tone);
    for (tk::View* v : {myToneView, static_cast<tk::View*>(absOrRel), static_cast<tk::View*>(toneSlider),
                        static_cast<tk::View*>(toneLabel)})
        if (v) v->setHidden(!tone);
}
