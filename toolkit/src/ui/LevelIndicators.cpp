// Level indicators.
#include <algorithm>
#include <cmath>

#include "toolkit/Controls.h"
#include "ui/ControlsInternal.h"

namespace tk {

// --- LevelIndicator

struct LevelIndicator::State {
  // NAN means that no threshold is set: draw() tests both with isfinite before comparing, so an
  // unset one does not change the colour.
  double min = 0, max = 1, value = 0, warning = NAN, critical = NAN;
  LevelStyle style = LevelStyle::Continuous;
};
namespace {
LevelIndicator::State& ls(const LevelIndicator* l) { return l->state(); }
}  // namespace

LevelIndicator::LevelIndicator(const Rect& frame, double min, double max)
    : Control(frame), state_(std::make_unique<State>()) {
  ls(this).min = detail::finiteOr(min, 0);
  ls(this).max = detail::finiteOr(max, 1);
}
LevelIndicator::~LevelIndicator() = default;
void LevelIndicator::setMinValue(double v) { ls(this).min = detail::finiteOr(v, 0); setNeedsDisplay(); }
void LevelIndicator::setMaxValue(double v) { ls(this).max = detail::finiteOr(v, 1); setNeedsDisplay(); }
double LevelIndicator::minValue() const { return ls(this).min; }
double LevelIndicator::maxValue() const { return ls(this).max; }
void LevelIndicator::setWarningValue(double v) { ls(this).warning = v; setNeedsDisplay(); }
void LevelIndicator::setCriticalValue(double v) { ls(this).critical = v; setNeedsDisplay(); }
void LevelIndicator::setStyle(LevelStyle s) { ls(this).style = s; setNeedsDisplay(); }
double LevelIndicator::doubleValue() const { return ls(this).value; }
void LevelIndicator::setDoubleValue(double v) {
  State& s = ls(this);
  // The limits are sorted because std::clamp requires lo <= hi. With min 10 and max 0 the value is
  // kept within 0 to 10.
  double lo = std::min(s.min, s.max), hi = std::max(s.min, s.max);
  // A value that is not finite becomes the lower limit, so NaN does not reach the drawing
  // arithmetic from here.
  s.value = std::clamp(detail::finiteOr(v, lo), lo, hi);
  setNeedsDisplay();
}
std::string LevelIndicator::stringValue() const { return detail::formatNumber(doubleValue()); }
void LevelIndicator::draw(Context& ctx, const Rect&) {
  const State& s = ls(this);
  Rect b = bounds();
  double span = s.max - s.min;
  // An empty or reversed range draws as empty, which also avoids dividing by zero.
  double f = span > 0 ? (s.value - s.min) / span : 0;
  Color fill = Color::rgb(0.2, 0.7, 0.25);
  // Critical is tested first and wins when both thresholds are passed: with warning 6 and critical
  // 8, a value of 9 is red and 7 is yellow.
  if (std::isfinite(s.critical) && s.value >= s.critical) fill = Color::rgb(0.85, 0.15, 0.1);
  else if (std::isfinite(s.warning) && s.value >= s.warning) fill = Color::rgb(0.95, 0.75, 0.1);
  ctx.setFillColor(Color::rgb(0.85, 0.85, 0.85));
  ctx.fillRect(b);
  ctx.setFillColor(fill);
  if (s.style == LevelStyle::Continuous || span <= 0) {
    ctx.fillRect({b.x(), b.y(), b.width() * f, b.height()});
  } else {
    // One cell for each unit of the range, from 1 to 100. A range of 0 to 5 gives 5 cells, and a
    // value of 3 gives f = 0.6 and lights round(0.6 * 5) = 3.
    int cells = int(std::clamp(std::lround(span), 1L, 100L));
    double w = b.width() / cells;
    int on = int(std::lround(f * cells));
    // Each lit cell is inset by 1 on every side, which leaves a gap of 2 between neighbours.
    for (int i = 0; i < on; ++i) ctx.fillRect({b.x() + i * w + 1, b.y() + 1, w - 2, b.height() - 2});
  }
  ctx.setStrokeColor(Color::rgb(0.5, 0.5, 0.5));
  ctx.frameRect(b, 1);
}

}  // namespace tk
