// Sliders.
#include <QSlider>

#include <algorithm>
#include <cmath>

#include "toolkit/Controls.h"
#include "ui/ControlsInternal.h"
#include "ui/NativeWidgets.h"

namespace tk {

// --- Slider

struct Slider::State {
  // The exact value is kept here; the widget holds only its nearest step.
  double min = 0, max = 1, value = 0;
  bool continuous = true;
};
namespace {
constexpr int kSliderSteps = 10000;
struct SliderWidget : detail::Forwarding<QSlider> {
  SliderWidget() : Forwarding<QSlider>(Qt::Horizontal) {}
  Slider::State state;
};
SliderWidget* qslider(const View* v) { return static_cast<SliderWidget*>(v->impl().widget.data()); }
void syncSlider(SliderWidget* w) {
  const Slider::State& s = w->state;
  double span = s.max - s.min;
  // Maps the value to a step: 5 in -10 to 10 gives 15 / 20 * 10000 = 7500. An empty or reversed
  // range puts the knob at 0.
  int pos = span > 0 ? int(std::lround((s.value - s.min) / span * kSliderSteps)) : 0;
  // Unblocked, valueChanged would replace the exact value with the rounded step and send an action
  // for a change made by code.
  QSignalBlocker b(w);
  w->setValue(pos);
}
}  // namespace

Slider::Slider(const Rect& frame, double min, double max, double value)
    : Control(frame, detail::fromQt(new SliderWidget())) {
  SliderWidget* w = qslider(this);
  w->view = &impl();
  if (frame.height() > frame.width()) w->setOrientation(Qt::Vertical);
  // Set before the first value, which QSlider would otherwise cut to its default range.
  w->setRange(0, kSliderSteps);
  w->state.min = detail::finiteOr(min, 0);
  w->state.max = detail::finiteOr(max, 1);
  setDoubleValue(value);
  QObject::connect(w, &QSlider::valueChanged, w, [this](int pos) {
    State& s = qslider(this)->state;
    s.value = s.min + (s.max - s.min) * pos / double(kSliderSteps);
    // A slider that is not continuous waits for the release while dragged, but a key or wheel step
    // still sends at once.
    if (s.continuous || !qslider(this)->isSliderDown()) sendAction();
  });
  QObject::connect(w, &QSlider::sliderReleased, w, [this] {
    if (!qslider(this)->state.continuous) sendAction();
  });
}
Slider::~Slider() = default;
// Setting the value again clamps it to the new range and moves the knob.
void Slider::setMinValue(double v) { qslider(this)->state.min = detail::finiteOr(v, 0); setDoubleValue(doubleValue()); }
void Slider::setMaxValue(double v) { qslider(this)->state.max = detail::finiteOr(v, 1); setDoubleValue(doubleValue()); }
double Slider::minValue() const { return qslider(this)->state.min; }
double Slider::maxValue() const { return qslider(this)->state.max; }
double Slider::doubleValue() const { return qslider(this)->state.value; }
void Slider::setDoubleValue(double v) {
  State& s = qslider(this)->state;
  // std::clamp needs ordered bounds, and the range can be reversed between setting one end and the
  // other.
  double lo = std::min(s.min, s.max), hi = std::max(s.min, s.max);
  s.value = std::clamp(detail::finiteOr(v, lo), lo, hi);
  syncSlider(qslider(this));
}
std::string Slider::stringValue() const { return detail::formatNumber(doubleValue()); }
void Slider::setNumberOfTickMarks(int n) {
  SliderWidget* w = qslider(this);
  if (n <= 1) {
    w->setTickPosition(QSlider::NoTicks);
    return;
  }
  w->setTickPosition(QSlider::TicksBelow);
  // n marks enclose n - 1 gaps: 5 marks give an interval of 2500. The early return for n up to 1
  // also keeps the divisor above zero.
  w->setTickInterval(kSliderSteps / (std::min(n, 1000) - 1));
}
void Slider::setContinuous(bool on) { qslider(this)->state.continuous = on; }

}  // namespace tk
