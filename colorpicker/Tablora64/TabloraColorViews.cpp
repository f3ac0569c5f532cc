// The colour views of the picker window: the colour wheel, the brightness bar, the tone
// wheel and the four-corner gradient (views/), with the harmony and tone controls they
// drive. Each view is made by its own factory member; the controller reaches them only
// through the members below, and they reach the controller through gTabloraControler.
#include "TabloraControler.h"

#include "ChartPrinting.h"
#include "ChromaticCircleView.h"
#include "DegradeView.h"
#include "LuminosityView.h"
#include "ToneView.h"

#include <toolkit/Controls.h>
#include <toolkit/Window.h>

namespace {

// The views' side of the controller: every call goes to the controller of the current pick.
class ControllerOwner : public ColorViewsOwner {
public:
    // Without a live controller each getter falls back to a plain value: black, full brightness 1,
    // mode 0, alpha 55, tone shift 0, relative tone. The setters below then do nothing, so a view
    // may call in at any moment of the controller's life.
    tk::Color getSecondColor() override { return c() ? c()->getSecondColor() : tk::Color::black(); }
    float getLuminosity() override { return c() ? c()->getLuminosity() : 1; }
    int16_t getHarmonyMode() override { return c() ? c()->getHarmonyMode() : 0; }
    float getAlpha() override { return c() ? c()->getAlpha() : 55; }
    float getToneShadeValue() override { return c() ? c()->getToneShadeValue() : 0; }
    bool absoluteTone() override { return c() && c()->absoluteTone(); }
    void changeSecondColor(const tk::Color& color) override {
        if (c()) c()->changeSecondColor(color);
    }
    void setoppositeColor(const tk::Color& color, int16_t index) override {
        if (c()) c()->setoppositeColor(color, index);
    }
    void setLuminosity(float value) override {
        if (c()) c()->setLuminosity(value);
    }
    void redrawCircle() override {
        if (c()) c()->redrawCircle();
    }
    void setHarmonyColors() override {
        if (c()) c()->setHarmonyColors();
    }

private:
    // Read afresh on each call rather than kept: the controller's destructor clears
    // gTabloraControler when it points at that controller, so a late call from a view finds null
    // instead of a destroyed object.
    static TabloraControler* c() { return gTabloraControler; }
};

// One stateless object serves the views that call back. It has static storage, so the raw pointer
// handed out by the factories below stays valid for as long as the views need it.
ControllerOwner gViewsOwner;

}  // namespace

// These four return null both when the view was not made and when it is of another class, so each
// caller tests the result before using it.
chromaticCircleView* TabloraControler::wheel() const { return dynamic_cast<chromaticCircleView*>(chromaView); }
luminosityView* TabloraControler::bar() const { return dynamic_cast<luminosityView*>(lumiView); }
toneView* TabloraControler::tones() const { return dynamic_cast<toneView*>(myToneView); }
degradeView* TabloraControler::gradient() const { return dynamic_cast<degradeView*>(myDegrade); }

std::unique_ptr<tk::View> TabloraControler::makeChromaView(const tk::Rect& frame) {
    return std::make_unique<chromaticCircleView>(frame, &gViewsOwner);
}
std::unique_ptr<tk::View> TabloraControler::makeLumiView(const tk::Rect& frame) {
    return std::make_unique<luminosityView>(frame, &gViewsOwner);
}
std::unique_ptr<tk::View> TabloraControler::makeToneView(const tk::Rect& frame) {
    return std::make_unique<toneView>(frame, &gViewsOwner);
}
// The gradient is the one view made without an owner: it has no route to the controller through
// gViewsOwner.
std::unique_ptr<tk::View> TabloraControler::makeDegradeView(const tk::Rect& frame) {
    return std::make_unique<degradeView>(frame);
}

void TabloraControler::wireColorControls() {
    // A control that is missing is skipped, so a partly built window can still be wired. The
    // closures passed in hold a bare this, so the controls must not fire once the controller is
    // gone.
    auto wire = [](tk::Control* c, const char* action, std::function<void()> run) {
        if (c) c->setAction(action, [run = std::move(run)](tk::Control&) { run(); });
    };
    wire(complementButton, "complementOn:", [this] { complementOn(); });
    wire(harmoniquesButton, "harmoniquesOn:", [this] { harmoniquesOn(); });
    wire(triComplementButton, "triComplementOn:", [this] { triComplementOn(); });
    wire(quadriButton, "quadriOn:", [this] { quadriOn(); });
    wire(toneOrDegrade, "switchTone:", [this] { switchTone(); });
    wire(absOrRel, "switchAbs:", [this] { switchAbs(); });
    if (toneSlider) toneSlider->setContinuous(true);
    // The colours' wells take the colours dragged out of the tone wheel, the gradient and the lists.
    for (tk::ColorWell* w : {static_cast<tk::ColorWell*>(origFirstColor), static_cast<tk::ColorWell*>(origSecondColor)})
        if (w) w->setAcceptsColorDrops(true);
    wire(toneSlider, "changeTone:", [this] { changeTone(); });
    // The chart of whichever of tone wheel and gradient is shown.
    if (tabloraWindow && myDegrade) {
        // The button sits 12 to the right of the gradient, with its far edge level with the
        // gradient's maxY: for maxX 300 and maxY 200 it starts at x 312 and covers y 172 to 200.
        const tk::Rect g = myDegrade->frame();
        auto* print = tabloraWindow->contentView()->add<tk::Button>(tk::Rect{g.maxX() + 12, g.maxY() - 28, 126, 28},
                                                                     "Print chart…");
        print->setOutlet("printToneOrDegrade");
        wire(print, "printToneOrDegrade:", [this] { printToneOrDegrade(); });
    }
}

void TabloraControler::setHarmonyMode(int16_t mode) {
    harmonyMode = mode;
    // Each mode's button shows whether its markers are on.
    tk::Button* buttons[4] = {complementButton, harmoniquesButton, triComplementButton, quadriButton};
    // Button i stands for mode i + 1: mode 3 lights triComplementButton alone, and mode 0 matches
    // no button, so all four go out.
    for (int i = 0; i < 4; ++i)
        if (buttons[i]) buttons[i]->setState(harmonyMode == i + 1 ? 1 : 0);
    // The mode is stored before this point, so a wheel that asks for it through getHarmonyMode
    // already gets the new one.
    if (chromaticCircleView* w = wheel()) {
        w->setHarmonyColors();
        w->setNeedsDisplay();
    }
}

// Pressing the button of the mode in force goes back to mode 0; from another mode it switches
// straight to its own.
void TabloraControler::complementOn() { setHarmonyMode(harmonyMode == 1 ? 0 : 1); }
void TabloraControler::harmoniquesOn() { setHarmonyMode(harmonyMode == 2 ? 0 : 2); }
void TabloraControler::triComplementOn() { setHarmonyMode(3); }
void TabloraControler::quadriOn() { setHarmonyMode(4); }

void TabloraControler::redrawCircle() {
    if (chromaticCircleView* w = wheel()) {
        w->drawOnce();
        w->setNeedsDisplay();
    }
}

void TabloraControler::setHarmonyColors() {
    if (chromaticCircleView* w = wheel()) w->setHarmonyColors();
}

void TabloraControler::wheelFollowsSecondColor() {
    if (chromaticCircleView* w = wheel()) {
        w->drawOnce();
        w->setCursorWithColor(secondColor);
    }
}

// Hands the colour to the bar and leaves luminosity alone. The callers in the controller run
// setLuminosity first, so the bar gets the colour as rebuilt there.
void TabloraControler::lumiFollowsSecondColor() {
    if (luminosityView* b = bar()) b->setCursorWithColor(secondColor);
}

void TabloraControler::redrawToneViews() {
    if (myToneView) myToneView->setNeedsDisplay();
    if (lumiView) lumiView->setNeedsDisplay();
}

// Nothing is stored here: getToneShadeValue and absoluteTone read the slider and the switch when
// asked, so a repaint request is enough for both controls.
void TabloraControler::changeTone() {
    if (myToneView) myToneView->setNeedsDisplay();
}
void TabloraControler::switchAbs() { changeTone(); }

void TabloraControler::setChartsPrinting(bool on) {
    if (toneView* t = tones()) t->setPrinting(on);
    if (degradeView* g = gradient()) g->setPrinting(on);
}

void TabloraControler::printToneOrDegrade() {
    toneView* t = tones();
    degradeView* g = gradient();
    // The printing function takes both views by reference, so both must exist even though the last
    // argument says which of them is wanted.
    if (!t || !g) return;
    ::printToneOrDegrade(*t, *g, toneOrDegrade && toneOrDegrade->state() == 1);
}

// Takes the state from the button instead of flipping a flag of its own, so init can set the
// button and call this to bring the views in line. A missing button counts as gradient.
void TabloraControler::switchTone() {
    const bool tone = toneOrDegrade && toneOrDegrade->state() == 1;
    if (myDegrade) myDegrade->setHidden(tone);
    for (tk::View* v : {myToneView, static_cast<tk::View*>(absOrRel), static_cast<tk::View*>(toneSlider),
                        static_cast<tk::View*>(toneLabel)})
        if (v) v->setHidden(!tone);
}
