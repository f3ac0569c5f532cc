// Pop-up buttons and steppers.
#include <QComboBox>
#include <QStandardItemModel>

#include <algorithm>
#include <cmath>

#include "toolkit/Controls.h"
#include "ui/ControlsInternal.h"
#include "ui/NativeWidgets.h"
#include "ui/ViewWidget.h"

namespace tk {

// --- PopUpButton

static QComboBox* qcombo(const View* v) { return static_cast<QComboBox*>(v->impl().widget.data()); }

// The combo box is built before the view part exists, so it starts without a view pointer.
// bindNative sets that pointer, and from then on mouse events go through the view's event methods
// first.
PopUpButton::PopUpButton(const Rect& frame) : Control(frame, detail::makeNative<QComboBox>()) {
  detail::bindNative<QComboBox>(this);
  QComboBox* c = qcombo(this);
  // Qt emits activated for a choice made by the user, not for setCurrentIndex, so selectItem does
  // not send the action. With c as the context object, the connection ends with the combo box.
  QObject::connect(c, &QComboBox::activated, c, [this](int) { sendAction(); });
}
PopUpButton::~PopUpButton() = default;

void PopUpButton::addItem(const std::string& t) {
  // Qt selects the first item added to an empty combo box and signals the change; the blocker
  // keeps such changes made from code silent.
  QSignalBlocker b(qcombo(this));
  qcombo(this)->addItem(QString::fromStdString(t));
}
void PopUpButton::addItems(const std::vector<std::string>& ts) {
  for (const auto& t : ts) addItem(t);
}
void PopUpButton::insertItem(const std::string& t, int i) {
  QSignalBlocker b(qcombo(this));
  // Out-of-range positions are pulled in, not refused: with 3 items, 10 appends at 3 and -4
  // inserts at 0.
  qcombo(this)->insertItem(std::clamp(i, 0, numberOfItems()), QString::fromStdString(t));
}
void PopUpButton::removeItem(int i) {
  if (i < 0 || i >= numberOfItems()) return;
  QSignalBlocker b(qcombo(this));
  qcombo(this)->removeItem(i);
}
void PopUpButton::removeAllItems() {
  QSignalBlocker b(qcombo(this));
  qcombo(this)->clear();
}
int PopUpButton::numberOfItems() const { return qcombo(this)->count(); }
std::string PopUpButton::itemTitle(int i) const {
  if (i < 0 || i >= numberOfItems()) return {};
  return qcombo(this)->itemText(i).toStdString();
}
void PopUpButton::setItemTitle(int i, const std::string& t) {
  if (i < 0 || i >= numberOfItems()) return;
  qcombo(this)->setItemText(i, QString::fromStdString(t));
}
std::vector<std::string> PopUpButton::itemTitles() const {
  std::vector<std::string> out;
  for (int i = 0; i < numberOfItems(); ++i) out.push_back(itemTitle(i));
  return out;
}
int PopUpButton::indexOfItem(const std::string& t) const { return qcombo(this)->findText(QString::fromStdString(t), Qt::MatchExactly); }
void PopUpButton::setItemEnabled(int i, bool on) {
  // Qt's combo box has no call for enabling single items, so the flag is set on the item of its
  // standard model. With another kind of model the call does nothing.
  auto* m = qobject_cast<QStandardItemModel*>(qcombo(this)->model());
  if (!m || i < 0 || i >= numberOfItems()) return;
  if (QStandardItem* it = m->item(i)) it->setEnabled(on);
}
bool PopUpButton::isItemEnabled(int i) const {
  auto* m = qobject_cast<QStandardItemModel*>(qcombo(this)->model());
  if (!m || i < 0 || i >= numberOfItems()) return false;
  QStandardItem* it = m->item(i);
  return it && it->isEnabled();
}
void PopUpButton::selectItem(int i) {
  // -1 is let through because it clears the selection in Qt; other indexes outside the list leave
  // the selection alone.
  if (i < -1 || i >= numberOfItems()) return;
  QSignalBlocker b(qcombo(this));
  qcombo(this)->setCurrentIndex(i);
}
bool PopUpButton::selectItemWithTitle(const std::string& t) {
  int i = indexOfItem(t);
  if (i < 0) return false;
  selectItem(i);
  return true;
}
int PopUpButton::indexOfSelectedItem() const { return qcombo(this)->currentIndex(); }
std::string PopUpButton::titleOfSelectedItem() const { return itemTitle(indexOfSelectedItem()); }
// Shows the title by selecting it, appending it first if the list lacks it. Setting the same title
// twice therefore adds one item at most.
void PopUpButton::setTitle(const std::string& t) {
  if (!selectItemWithTitle(t)) {
    addItem(t);
    selectItem(numberOfItems() - 1);
  }
}

// --- Stepper

struct Stepper::State {
  // Until the setters are called, the stepper runs from 0 to 59 in steps of 1 and stops at the
  // ends.
  double min = 0, max = 59, inc = 1, value = 0;
  bool wraps = false;
  std::function<double()> get;
  std::function<void(double)> set;
};

namespace {
Stepper::State& st(const Stepper* s) { return s->state(); }

class StepperWidget : public detail::ViewWidget {
 public:
  using ViewWidget::ViewWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QRect r = rect().adjusted(0, 0, -1, -1);
    p.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.setBrush(palette().button());
    p.drawRoundedRect(r, 3, 3);
    p.drawLine(r.left(), r.center().y(), r.right(), r.center().y());
    p.setBrush(p.pen().color());
    int cx = r.center().x(), h = r.height() / 2;
    // Half the width of an arrow, and at least 2 so that it stays visible. In an 18 by 28 widget r
    // is 17 by 27, h is 13, and aw = min(17 / 3, 13 / 2) = min(5, 6) = 5.
    int aw = std::max(2, std::min(r.width() / 3, h / 2));
    QPolygon up({QPoint(cx - aw, h / 2 + aw / 2), QPoint(cx + aw, h / 2 + aw / 2), QPoint(cx, h / 2 - aw / 2)});
    QPolygon down({QPoint(cx - aw, h + h / 2 - aw / 2), QPoint(cx + aw, h + h / 2 - aw / 2), QPoint(cx, h + h / 2 + aw / 2)});
    p.drawPolygon(up);
    p.drawPolygon(down);
  }
};
}  // namespace

Stepper::Stepper(const Rect& frame) : Control(frame), state_(std::make_unique<State>()) {
  // Replace the plain view widget with one that draws the arrows.
  QWidget* old = impl().widget;
  auto* w = new StepperWidget(&impl());
  // The view points at the new widget before the old one is deleted, and place() comes last so
  // that it works on the new one.
  impl().widget = w;
  delete old;
  impl().place();
}
Stepper::~Stepper() = default;

// Setting the value again pulls it into the new range. The setter for the maximum does the same:
// with a value of 40, a new maximum of 30 leaves 30.
void Stepper::setMinValue(double v) { st(this).min = detail::finiteOr(v, 0); setDoubleValue(doubleValue()); }
void Stepper::setMaxValue(double v) { st(this).max = detail::finiteOr(v, 0); setDoubleValue(doubleValue()); }
void Stepper::setIncrement(double v) { st(this).inc = detail::finiteOr(v, 1); }
void Stepper::setValueWraps(bool on) { st(this).wraps = on; }
double Stepper::minValue() const { return st(this).min; }
double Stepper::maxValue() const { return st(this).max; }
double Stepper::increment() const { return st(this).inc; }
bool Stepper::valueWraps() const { return st(this).wraps; }
double Stepper::doubleValue() const { return st(this).value; }
// Only stores the clamped value: neither the bound setter nor the action runs. takeValue and the
// step methods are the paths that report a change.
void Stepper::setDoubleValue(double v) {
  State& s = st(this);
  double lo = std::min(s.min, s.max), hi = std::max(s.min, s.max);
  s.value = std::clamp(detail::finiteOr(v, lo), lo, hi);
}
std::string Stepper::stringValue() const { return detail::formatNumber(doubleValue()); }

// Shared by stepUp and stepDown. Going past an end stops there, or jumps to the opposite end when
// wrapping, with no remainder carried over: from 58 with a range of 0 to 59 and a step of 5, 63
// becomes 0.
static void step(Stepper& sp, int dir) {
  if (!sp.isEnabled()) return;
  Stepper::State& s = st(&sp);
  double lo = std::min(s.min, s.max), hi = std::max(s.min, s.max);
  double v = s.value + dir * s.inc;
  if (v > hi) v = s.wraps ? lo : hi;
  if (v < lo) v = s.wraps ? hi : lo;
  s.value = v;
  // The bound value is written before the action is sent, so a handler that reads the bound
  // variable finds the new number.
  if (s.set) s.set(v);
  sp.sendAction();
}
void Stepper::stepUp() { step(*this, +1); }
void Stepper::takeValue(double v) {
  if (!isEnabled()) return;
  setDoubleValue(v);
  // Passes on the stored value rather than v, so the binding receives the number after clamping.
  if (st(this).set) st(this).set(st(this).value);
  sendAction();
}
void Stepper::mouseDown(const Event& e) {
  // The half with the larger y steps up, and the middle line belongs to it: at a height of 20, y =
  // 10 steps up and y = 9 steps down.
  if (e.location.y >= bounds().height() / 2) stepUp();
  else stepDown();
}
void Stepper::stepDown() { step(*this, -1); }

void Stepper::bindValue(std::function<double()> get, std::function<void(double)> set) {
  st(this).get = std::move(get);
  st(this).set = std::move(set);
  // Fetches the first value from the getter at once. This goes through setDoubleValue, so binding
  // does not call the setter or send the action.
  refreshFromBinding();
}
void Stepper::refreshFromBinding() {
  if (st(this).get) setDoubleValue(st(this).get());
}

}  // namespace tk
