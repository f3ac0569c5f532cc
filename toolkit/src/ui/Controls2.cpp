// Pop-ups, segmented controls, steppers, sliders, colour wells, level indicators, radio
// matrices, image views and popovers.
#include <QComboBox>
#include <QPainter>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QStandardItemModel>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <map>

#include "toolkit/Controls.h"
#include "toolkit/Application.h"
#include "toolkit/Window.h"
#include "ui/ControlsInternal.h"
#include "ui/NativeWidgets.h"
#include "ui/ViewWidget.h"

namespace tk {

// Keeps NaN and infinities out of ranges and values, where they would upset the clamping and the
// position arithmetic.
static double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// --- PopUpButton

static QComboBox* qcombo(const View* v) { return static_cast<QComboBox*>(v->impl().widget.data()); }

PopUpButton::PopUpButton(const Rect& frame) : Control(frame, detail::makeNative<QComboBox>()) {
  detail::bindNative<QComboBox>(this);
  QComboBox* c = qcombo(this);
  // Qt emits activated when the user picks an item, even the one already selected, but not for
  // setCurrentIndex, so selecting from code sends no action.
  QObject::connect(c, &QComboBox::activated, c, [this](int) { sendAction(); });
}
PopUpButton::~PopUpButton() = default;

void PopUpButton::addItem(const std::string& t) {
  // Changing the list can move Qt's current index; the blocker keeps the combo box from signalling
  // that.
  QSignalBlocker b(qcombo(this));
  qcombo(this)->addItem(QString::fromStdString(t));
}
void PopUpButton::addItems(const std::vector<std::string>& ts) {
  for (const auto& t : ts) addItem(t);
}
void PopUpButton::insertItem(const std::string& t, int i) {
  QSignalBlocker b(qcombo(this));
  // The index is clamped instead of refused: with 3 items, 99 appends and -5 inserts at the front.
  qcombo(this)->insertItem(std::clamp(i, 0, numberOfItems()), QString::fromStdString(t));
}
void PopUpButton::removeItem(int i) {
  // Unlike insertItem, an index out of range is ignored.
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
// Gives the first match when titles repeat, and -1 when there is none.
int PopUpButton::indexOfItem(const std::string& t) const { return qcombo(this)->findText(QString::fromStdString(t), Qt::MatchExactly); }
void PopUpButton::setItemEnabled(int i, bool on) {
  // Enabling single items needs QStandardItemModel, the model a QComboBox has by default; with
  // another model the call does nothing.
  auto* m = qobject_cast<QStandardItemModel*>(qcombo(this)->model());
  if (!m || i < 0 || i >= numberOfItems()) return;
  if (QStandardItem* it = m->item(i)) it->setEnabled(on);
}
bool PopUpButton::isItemEnabled(int i) const {
  auto* m = qobject_cast<QStandardItemModel*>(qcombo(this)->model());
  // An index that does not exist counts as disabled.
  if (!m || i < 0 || i >= numberOfItems()) return false;
  QStandardItem* it = m->item(i);
  return it && it->isEnabled();
}
void PopUpButton::selectItem(int i) {
  // -1 is allowed and leaves nothing selected; other indexes out of range keep the present
  // selection.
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
// With nothing selected the index is -1, which itemTitle turns into an empty string.
std::string PopUpButton::titleOfSelectedItem() const { return itemTitle(indexOfSelectedItem()); }
void PopUpButton::setTitle(const std::string& t) {
  // A title not in the list is appended and then selected, so this call can make the list grow; a
  // known title is only selected.
  if (!selectItemWithTitle(t)) {
    addItem(t);
    selectItem(numberOfItems() - 1);
  }
}

// --- SegmentedControl

struct SegmentedControl::Segments {
  QWidget* box = nullptr;
  // The buttons are Qt children of box, which owns them; the vector holds plain pointers in
  // segment order.
  std::vector<QToolButton*> buttons;
  SegmentTracking tracking = SegmentTracking::SelectOne;
  // In Momentary mode the buttons are not checkable, so this is the only record of the selection
  // there.
  int lastClicked = -1;
};

namespace {
struct SegmentBox : detail::Forwarding<QWidget> {
  SegmentedControl::Segments segs;
};
// The cast relies on the constructor, which installs a SegmentBox as the control's widget.
SegmentBox* qsegs(const View* v) { return static_cast<SegmentBox*>(v->impl().widget.data()); }
}  // namespace

SegmentedControl::SegmentedControl(const Rect& frame, int n, SegmentTracking tracking)
    : Control(frame, detail::fromQt(new SegmentBox())) {
  SegmentBox* b = qsegs(this);
  b->view = &impl();
  b->segs.box = b;
  // Tracking and layout must both be in place before setSegmentCount, which reads the one to make
  // buttons checkable and adds the buttons to the other.
  b->segs.tracking = tracking;
  auto* lay = new QHBoxLayout(b);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  setSegmentCount(n);
}
SegmentedControl::~SegmentedControl() = default;

int SegmentedControl::segmentCount() const { return int(qsegs(this)->segs.buttons.size()); }

void SegmentedControl::setSegmentCount(int n) {
  // Segments are added and removed only at the end, so the index each click handler has captured
  // stays right for its button. Deleting a button also takes it out of the layout.
  n = std::clamp(n, 0, 64);
  Segments& s = qsegs(this)->segs;
  while (int(s.buttons.size()) > n) {
    delete s.buttons.back();
    s.buttons.pop_back();
  }
  while (int(s.buttons.size()) < n) {
    int index = int(s.buttons.size());
    auto* btn = new QToolButton(s.box);
    btn->setCheckable(s.tracking != SegmentTracking::Momentary);
    btn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    btn->setToolButtonStyle(Qt::ToolButtonTextOnly);
    s.box->layout()->addWidget(btn);
    QObject::connect(btn, &QToolButton::clicked, btn, [this, index] {
      Segments& ss = qsegs(this)->segs;
      ss.lastClicked = index;
      // Qt has already toggled the clicked button, so a click on the selected segment has just
      // unchecked it; this checks it again and clears the others. In SelectAny mode Qt's own
      // toggle stands.
      if (ss.tracking == SegmentTracking::SelectOne) setSelectedSegment(index);
      sendAction();
    });
    s.buttons.push_back(btn);
  }
}

void SegmentedControl::setLabel(int i, const std::string& l) {
  if (i < 0 || i >= segmentCount()) return;
  qsegs(this)->segs.buttons[i]->setText(QString::fromStdString(l));
}
std::string SegmentedControl::label(int i) const {
  if (i < 0 || i >= segmentCount()) return {};
  return qsegs(this)->segs.buttons[i]->text().toStdString();
}
void SegmentedControl::setImage(int i, const Image& img) {
  if (i < 0 || i >= segmentCount() || img.isNull() || img.isMask()) return;
  // This QImage only wraps the bytes of img. The copy() below gives the icon's pixmap pixels that
  // do not depend on img staying alive.
  QImage q(img.bytes(), img.width(), img.height(), int(img.bytesPerRow()), QImage::Format_RGBA8888_Premultiplied);
  QToolButton* b = qsegs(this)->segs.buttons[i];
  b->setIcon(QIcon(QPixmap::fromImage(q.copy())));
  // The style follows the label as it is now, so call setLabel first when text and image should
  // both show.
  b->setToolButtonStyle(b->text().isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
}
void SegmentedControl::setWidth(int i, double w) {
  // The negated test refuses NaN as well as zero and negative widths.
  if (i < 0 || i >= segmentCount() || !(w > 0)) return;
  qsegs(this)->segs.buttons[i]->setFixedWidth(int(std::lround(w)));
}
void SegmentedControl::setEnabled(int i, bool on) {
  if (i < 0 || i >= segmentCount()) return;
  qsegs(this)->segs.buttons[i]->setEnabled(on);
}
bool SegmentedControl::isEnabled(int i) const {
  if (i < 0 || i >= segmentCount()) return false;
  return qsegs(this)->segs.buttons[i]->isEnabled();
}
void SegmentedControl::setSelected(int i, bool on) {
  Segments& s = qsegs(this)->segs;
  if (i < 0 || i >= segmentCount()) return;
  // Selecting in SelectOne mode has to clear the other segments, so it goes through
  // setSelectedSegment. Deselecting falls through to setChecked and can leave no segment selected.
  if (on && s.tracking == SegmentTracking::SelectOne) {
    setSelectedSegment(i);
    return;
  }
  if (s.tracking == SegmentTracking::Momentary) {
    // Momentary mode only remembers the last segment switched on; switching one off changes
    // nothing.
    if (on) s.lastClicked = i;
    return;
  }
  s.buttons[i]->setChecked(on);
}
bool SegmentedControl::isSelected(int i) const {
  const Segments& s = qsegs(this)->segs;
  if (i < 0 || i >= segmentCount()) return false;
  if (s.tracking == SegmentTracking::Momentary) return s.lastClicked == i;
  return s.buttons[i]->isChecked();
}
int SegmentedControl::selectedSegment() const {
  const Segments& s = qsegs(this)->segs;
  if (s.tracking == SegmentTracking::Momentary) return s.lastClicked;
  // In SelectAny mode several may be checked, and the lowest index is returned: with 1 and 3
  // checked the answer is 1.
  for (int i = 0; i < segmentCount(); ++i)
    if (s.buttons[i]->isChecked()) return i;
  return -1;
}
void SegmentedControl::setSelectedSegment(int i) {
  Segments& s = qsegs(this)->segs;
  if (i < -1 || i >= segmentCount()) return;
  s.lastClicked = i;
  if (s.tracking == SegmentTracking::Momentary) return;
  // -1 matches no button and so clears them all. Even in SelectAny mode this leaves at most one
  // checked. setChecked does not emit clicked, so no action is sent.
  for (int k = 0; k < segmentCount(); ++k) s.buttons[k]->setChecked(k == i);
}
void SegmentedControl::setToolTip(int i, const std::string& t) {
  if (i < 0 || i >= segmentCount()) return;
  qsegs(this)->segs.buttons[i]->setToolTip(QString::fromStdString(t));
}
// Stands in for a user's click, so both the whole control and the segment must be enabled. The
// state changes before the action is sent, and since setChecked does not emit clicked, the action
// goes out once.
void SegmentedControl::performClick(int i) {
  if (i < 0 || i >= segmentCount() || !isEnabled() || !isEnabled(i)) return;
  Segments& s = qsegs(this)->segs;
  s.lastClicked = i;
  if (s.tracking == SegmentTracking::SelectAny) s.buttons[i]->setChecked(!s.buttons[i]->isChecked());
  else setSelectedSegment(i);
  sendAction();
}
std::string SegmentedControl::stringValue() const { return label(selectedSegment()); }

// --- Stepper

struct Stepper::State {
  double min = 0, max = 59, inc = 1, value = 0;
  bool wraps = false;
  // Optional link to a value kept elsewhere: get is read by refreshFromBinding, and set is called
  // when the user changes the value.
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
    // h is half the height and aw half an arrow's width, at least 2. A 19 by 27 widget gives r 18
    // by 26, h 13 and aw 6, so the upper arrow runs from base y 9 to tip y 3 and the lower one
    // from 16 to 22.
    int cx = r.center().x(), h = r.height() / 2;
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
  // The pointer moves to the new widget before the old one is deleted, and place() runs last, when
  // the new widget is installed.
  impl().widget = w;
  delete old;
  impl().place();
}
Stepper::~Stepper() = default;

// Setting the value to itself clamps it to the new range. It neither calls the bound setter nor
// sends the action.
void Stepper::setMinValue(double v) { st(this).min = finiteOr(v, 0); setDoubleValue(doubleValue()); }
void Stepper::setMaxValue(double v) { st(this).max = finiteOr(v, 0); setDoubleValue(doubleValue()); }
void Stepper::setIncrement(double v) { st(this).inc = finiteOr(v, 1); }
void Stepper::setValueWraps(bool on) { st(this).wraps = on; }
double Stepper::minValue() const { return st(this).min; }
double Stepper::maxValue() const { return st(this).max; }
double Stepper::increment() const { return st(this).inc; }
bool Stepper::valueWraps() const { return st(this).wraps; }
double Stepper::doubleValue() const { return st(this).value; }
void Stepper::setDoubleValue(double v) {
  State& s = st(this);
  // The bounds are sorted because std::clamp needs lo <= hi, and min may pass max while the two
  // are being set one after the other. In 0 to 59, 75 becomes 59 and NaN becomes 0.
  double lo = std::min(s.min, s.max), hi = std::max(s.min, s.max);
  s.value = std::clamp(finiteOr(v, lo), lo, hi);
}
std::string Stepper::stringValue() const { return detail::formatNumber(doubleValue()); }

static void step(Stepper& sp, int dir) {
  if (!sp.isEnabled()) return;
  Stepper::State& s = st(&sp);
  double lo = std::min(s.min, s.max), hi = std::max(s.min, s.max);
  double v = s.value + dir * s.inc;
  // Wrapping jumps to the far end and does not carry the excess: in 0 to 59 with increment 5, a
  // step up from 57 gives 0, not 3. Without wrapping it stops at 59.
  if (v > hi) v = s.wraps ? lo : hi;
  if (v < lo) v = s.wraps ? hi : lo;
  s.value = v;
  // The bound value is written before the action is sent, so the action finds it up to date.
  if (s.set) s.set(v);
  sp.sendAction();
}
void Stepper::stepUp() { step(*this, +1); }
// Enters a value as the user would: it is clamped, written to the binding and followed by the
// action, and a disabled stepper refuses it. setDoubleValue does none of the last three.
void Stepper::takeValue(double v) {
  if (!isEnabled()) return;
  setDoubleValue(v);
  // Passes on the clamped value, not v.
  if (st(this).set) st(this).set(st(this).value);
  sendAction();
}
void Stepper::mouseDown(const Event& e) {
  // The view's y is taken as growing upward, so the larger half is where the up arrow is drawn,
  // although the painter's y grows downward.
  if (e.location.y >= bounds().height() / 2) stepUp();
  else stepDown();
}
void Stepper::stepDown() { step(*this, -1); }

void Stepper::bindValue(std::function<double()> get, std::function<void(double)> set) {
  st(this).get = std::move(get);
  st(this).set = std::move(set);
  // The stepper takes over the bound value at once, so what it held before is dropped when there
  // is a getter.
  refreshFromBinding();
}
void Stepper::refreshFromBinding() {
  // Goes through setDoubleValue, which does not call the bound setter, so reading cannot set off a
  // write.
  if (st(this).get) setDoubleValue(st(this).get());
}

// --- Slider

struct Slider::State {
  double min = 0, max = 1, value = 0;
  // When false, dragging still updates the value, but the action waits for the release.
  bool continuous = true;
};
namespace {
// QSlider holds integers only, so the range is mapped onto this many positions, while the exact
// value stays in State.
constexpr int kSliderSteps = 10000;
struct SliderWidget : detail::Forwarding<QSlider> {
  SliderWidget() : Forwarding<QSlider>(Qt::Horizontal) {}
  Slider::State state;
};
SliderWidget* qslider(const View* v) { return static_cast<SliderWidget*>(v->impl().widget.data()); }
void syncSlider(SliderWidget* w) {
  const Slider::State& s = w->state;
  double span = s.max - s.min;
  // An empty or reversed range puts the knob at 0 and avoids dividing by zero.
  int pos = span > 0 ? int(std::lround((s.value - s.min) / span * kSliderSteps)) : 0;
  // Without the blocker valueChanged would overwrite the exact value with the rounded one and send
  // an action: in 0 to 1, 0.33333 sits at position 3333 and would come back as 0.3333.
  QSignalBlocker b(w);
  w->setValue(pos);
}
}  // namespace

Slider::Slider(const Rect& frame, double min, double max, double value)
    : Control(frame, detail::fromQt(new SliderWidget())) {
  SliderWidget* w = qslider(this);
  w->view = &impl();
  // A frame taller than it is wide makes a vertical slider; this is decided once, here.
  if (frame.height() > frame.width()) w->setOrientation(Qt::Vertical);
  // Range and bounds come before setDoubleValue, which clamps to the bounds and then sets a
  // position that Qt limits to the range.
  w->setRange(0, kSliderSteps);
  w->state.min = finiteOr(min, 0);
  w->state.max = finiteOr(max, 1);
  setDoubleValue(value);
  QObject::connect(w, &QSlider::valueChanged, w, [this](int pos) {
    State& s = qslider(this)->state;
    // The reverse of syncSlider: in a range of 0 to 200, position 2500 gives 0 + 200 * 2500 /
    // 10000 = 50.
    s.value = s.min + (s.max - s.min) * pos / double(kSliderSteps);
    // A slider that is not continuous stays quiet while the knob is held, but keyboard and wheel
    // moves send the action at once, as no release follows them.
    if (s.continuous || !qslider(this)->isSliderDown()) sendAction();
  });
  QObject::connect(w, &QSlider::sliderReleased, w, [this] {
    if (!qslider(this)->state.continuous) sendAction();
  });
}
Slider::~Slider() = default;
void Slider::setMinValue(double v) { qslider(this)->state.min = finiteOr(v, 0); setDoubleValue(doubleValue()); }
void Slider::setMaxValue(double v) { qslider(this)->state.max = finiteOr(v, 1); setDoubleValue(doubleValue()); }
double Slider::minValue() const { return qslider(this)->state.min; }
double Slider::maxValue() const { return qslider(this)->state.max; }
double Slider::doubleValue() const { return qslider(this)->state.value; }
void Slider::setDoubleValue(double v) {
  State& s = qslider(this)->state;
  double lo = std::min(s.min, s.max), hi = std::max(s.min, s.max);
  // A value that is not finite goes to the lower bound, and the bounds are sorted first so that
  // the clamp is valid.
  s.value = std::clamp(finiteOr(v, lo), lo, hi);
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
  // n marks have n - 1 gaps, so 11 marks give an interval of 1000. The cap of 1000 marks keeps the
  // interval at 10 or more.
  w->setTickInterval(kSliderSteps / (std::min(n, 1000) - 1));
}
void Slider::setContinuous(bool on) { qslider(this)->state.continuous = on; }

// --- ColorWell

struct ColorWell::State {
  Color color;
  bool drops = false;
  bool bordered = true;
  std::string droppedName;
};
namespace {
ColorWell::State& ws(const ColorWell* w) { return w->state(); }
}  // namespace

ColorWell::ColorWell(const Rect& frame, const Color& c) : Control(frame), state_(std::make_unique<State>()) {
  ws(this).color = c;
}
ColorWell::~ColorWell() = default;
Color ColorWell::color() const { return ws(this).color; }
void ColorWell::setColor(const Color& c) {
  ws(this).color = c;
  // Only a redraw is asked for; setting the colour from code sends no action.
  setNeedsDisplay();
}
void ColorWell::setAcceptsColorDrops(bool on) {
  ws(this).drops = on;
  // Registration follows the flag, so the view is offered colour drags only while it wants them.
  if (on) registerForDraggedTypes({kColorPasteboardType});
  else unregisterDraggedTypes();
}
bool ColorWell::acceptsColorDrops() const { return ws(this).drops; }
const std::string& ColorWell::droppedColorName() const { return ws(this).droppedName; }
void ColorWell::setBordered(bool on) {
  ws(this).bordered = on;
  setNeedsDisplay();
}
void ColorWell::draw(Context& ctx, const Rect&) {
  Rect b = bounds();
  if (ws(this).bordered) {
    ctx.setFillColor(isEnabled() ? Color::rgb(0.55, 0.55, 0.55) : Color::rgb(0.8, 0.8, 0.8));
    ctx.fillRect(b);
    ctx.setFillColor(Color::white());
    ctx.fillRect(b.insetBy(1, 1));
    // From here b is the inner area, 4 units in from each side; the fill at the end uses it with
    // or without a border.
    b = b.insetBy(4, 4);
  }
  ctx.setFillColor(ws(this).color);
  ctx.fillRect(b);
}
void ColorWell::mouseDown(const Event&) { sendAction(); }
std::string ColorWell::stringValue() const {
  const Color& c = ws(this).color;
  return std::to_string(c.red255()) + " " + std::to_string(c.green255()) + " " + std::to_string(c.blue255());
}
DragOperation ColorWell::draggingEntered(const DraggingInfo& info) {
  // The drag is accepted only if the well takes drops, is enabled and the pasteboard holds a
  // readable colour.
  if (!ws(this).drops || !isEnabled() || !info.draggingPasteboard().readColor()) return DragOperationNone;
  return DragOperationCopy;
}
bool ColorWell::performDragOperation(const DraggingInfo& info) {
  auto c = info.draggingPasteboard().readColor();
  if (!c) return false;
  // Stored before the action is sent, so that the action can ask for the name of the colour just
  // dropped.
  ws(this).droppedName = info.draggingPasteboard().colorName();
  setColor(*c);
  sendAction();
  return true;
}

// --- LevelIndicator

struct LevelIndicator::State {
  // NAN in warning or critical means that the threshold is not set; draw tests for it with
  // isfinite.
  double min = 0, max = 1, value = 0, warning = NAN, critical = NAN;
  LevelStyle style = LevelStyle::Continuous;
};
namespace {
LevelIndicator::State& ls(const LevelIndicator* l) { return l->state(); }
}  // namespace

LevelIndicator::LevelIndicator(const Rect& frame, double min, double max)
    : Control(frame), state_(std::make_unique<State>()) {
  ls(this).min = finiteOr(min, 0);
  ls(this).max = finiteOr(max, 1);
}
LevelIndicator::~LevelIndicator() = default;
void LevelIndicator::setMinValue(double v) { ls(this).min = finiteOr(v, 0); setNeedsDisplay(); }
void LevelIndicator::setMaxValue(double v) { ls(this).max = finiteOr(v, 1); setNeedsDisplay(); }
double LevelIndicator::minValue() const { return ls(this).min; }
double LevelIndicator::maxValue() const { return ls(this).max; }
void LevelIndicator::setWarningValue(double v) { ls(this).warning = v; setNeedsDisplay(); }
void LevelIndicator::setCriticalValue(double v) { ls(this).critical = v; setNeedsDisplay(); }
void LevelIndicator::setStyle(LevelStyle s) { ls(this).style = s; setNeedsDisplay(); }
double LevelIndicator::doubleValue() const { return ls(this).value; }
void LevelIndicator::setDoubleValue(double v) {
  State& s = ls(this);
  double lo = std::min(s.min, s.max), hi = std::max(s.min, s.max);
  s.value = std::clamp(finiteOr(v, lo), lo, hi);
  setNeedsDisplay();
}
std::string LevelIndicator::stringValue() const { return detail::formatNumber(doubleValue()); }
void LevelIndicator::draw(Context& ctx, const Rect&) {
  const State& s = ls(this);
  Rect b = bounds();
  double span = s.max - s.min;
  double f = span > 0 ? (s.value - s.min) / span : 0;
  Color fill = Color::rgb(0.2, 0.7, 0.25);
  // Critical is tested first, so a value past both thresholds shows red, not yellow.
  if (std::isfinite(s.critical) && s.value >= s.critical) fill = Color::rgb(0.85, 0.15, 0.1);
  else if (std::isfinite(s.warning) && s.value >= s.warning) fill = Color::rgb(0.95, 0.75, 0.1);
  ctx.setFillColor(Color::rgb(0.85, 0.85, 0.85));
  ctx.fillRect(b);
  ctx.setFillColor(fill);
  // An empty or reversed range also comes here; f is 0 then, so only the grey background and the
  // frame are seen.
  if (s.style == LevelStyle::Continuous || span <= 0) {
    ctx.fillRect({b.x(), b.y(), b.width() * f, b.height()});
  } else {
    // One cell stands for one unit of the range, between 1 and 100 cells. For 0 to 5 with value 3
    // there are 5 cells, f is 0.6 and 3 cells are lit.
    int cells = int(std::clamp(std::lround(span), 1L, 100L));
    double w = b.width() / cells;
    int on = int(std::lround(f * cells));
    // Each cell is drawn one unit smaller on every side, which leaves the gaps that set the cells
    // apart.
    for (int i = 0; i < on; ++i) ctx.fillRect({b.x() + i * w + 1, b.y() + 1, w - 2, b.height() - 2});
  }
  ctx.setStrokeColor(Color::rgb(0.5, 0.5, 0.5));
  ctx.frameRect(b, 1);
}

// --- Matrix

struct Matrix::State {
  int rows = 0, cols = 0;
  // Row by row: the cell at (r, c) has index r * cols + c, and selected uses the same numbering.
  std::vector<QRadioButton*> cells;
  int selected = -1;
};
namespace {
struct MatrixWidget : detail::Forwarding<QWidget> {
  Matrix::State state;
};
MatrixWidget* qmatrix(const View* v) { return static_cast<MatrixWidget*>(v->impl().widget.data()); }
}  // namespace

Matrix::Matrix(const Rect& frame, int rows, int columns, const std::vector<std::string>& titles)
    : Control(frame, detail::fromQt(new MatrixWidget())) {
  MatrixWidget* w = qmatrix(this);
  w->view = &impl();
  State& s = w->state;
  s.rows = std::clamp(rows, 0, 256);
  s.cols = std::clamp(columns, 0, 256);
  auto* grid = new QGridLayout(w);
  grid->setContentsMargins(0, 0, 0, 0);
  for (int r = 0; r < s.rows; ++r)
    for (int c = 0; c < s.cols; ++c) {
      int index = r * s.cols + c;
      auto* b = new QRadioButton(w);
      // Qt's own exclusive grouping is switched off because selectCell decides which button is
      // checked.
      b->setAutoExclusive(false);
      // Titles are given row by row; cells past the end of the list stay blank.
      if (size_t(index) < titles.size()) b->setText(QString::fromStdString(titles[index]));
      grid->addWidget(b, r, c);
      QObject::connect(b, &QRadioButton::clicked, b, [this, r, c] {
        // A click on the checked button has just unchecked it, and selectCell checks it again
        // before the action is sent.
        selectCell(r, c);
        sendAction();
      });
      s.cells.push_back(b);
    }
  if (!s.cells.empty()) selectCell(0, 0);
}
Matrix::~Matrix() = default;
int Matrix::rows() const { return qmatrix(this)->state.rows; }
int Matrix::columns() const { return qmatrix(this)->state.cols; }
static QRadioButton* cellAt(const Matrix* m, int r, int c) {
  const Matrix::State& s = qmatrix(m)->state;
  // Row and column are tested separately, so in a matrix with 3 columns (0, 3) is refused and does
  // not slip into the next row.
  if (r < 0 || c < 0 || r >= s.rows || c >= s.cols) return nullptr;
  return s.cells[size_t(r * s.cols + c)];
}
void Matrix::setCellTitle(int r, int c, const std::string& t) {
  if (auto* b = cellAt(this, r, c)) b->setText(QString::fromStdString(t));
}
std::string Matrix::cellTitle(int r, int c) const {
  auto* b = cellAt(this, r, c);
  return b ? b->text().toStdString() : std::string();
}
void Matrix::setCellEnabled(int r, int c, bool on) {
  if (auto* b = cellAt(this, r, c)) b->setEnabled(on);
}
// Makes (r, c) the one checked cell and returns false, changing nothing, if it does not exist. It
// sends no action, so code may call it freely.
bool Matrix::selectCell(int r, int c) {
  if (!cellAt(this, r, c)) return false;
  State& s = qmatrix(this)->state;
  s.selected = r * s.cols + c;
  for (size_t i = 0; i < s.cells.size(); ++i) {
    QSignalBlocker b(s.cells[i]);
    s.cells[i]->setChecked(int(i) == s.selected);
  }
  return true;
}
int Matrix::selectedRow() const {
  const State& s = qmatrix(this)->state;
  // selected is 0 or more only after selectCell has found a real cell, so cols cannot be 0 in this
  // division.
  return s.selected < 0 ? -1 : s.selected / s.cols;
}
int Matrix::selectedColumn() const {
  const State& s = qmatrix(this)->state;
  return s.selected < 0 ? -1 : s.selected % s.cols;
}
int Matrix::selectedIndex() const { return qmatrix(this)->state.selected; }
std::string Matrix::stringValue() const { return cellTitle(selectedRow(), selectedColumn()); }
void Matrix::setDoubleValue(double v) {
  const State& s = qmatrix(this)->state;
  int i = int(v);
  // The value is taken as a cell index: with 3 columns, 4 selects row 1, column 1. selectCell
  // refuses an index past the last cell.
  if (s.cols > 0 && i >= 0) selectCell(i / s.cols, i % s.cols);
}

// --- ImageView

struct ImageView::State {
  Image image;
  // By default large images shrink to fit and small ones keep their size.
  ImageScaling scaling = ImageScaling::ProportionallyDown;
};
namespace {
ImageView::State& is(const ImageView* v) { return v->state(); }
}  // namespace

ImageView::ImageView(const Rect& frame) : Control(frame), state_(std::make_unique<State>()) {}
ImageView::~ImageView() = default;
void ImageView::setImage(const Image& img) {
  is(this).image = img;
  setNeedsDisplay();
}
const Image& ImageView::image() const { return is(this).image; }
void ImageView::setImageScaling(ImageScaling s) {
  is(this).scaling = s;
  setNeedsDisplay();
}
void ImageView::draw(Context& ctx, const Rect&) {
  const State& s = is(this);
  if (s.image.isNull()) return;
  Rect b = bounds();
  double iw = s.image.width(), ih = s.image.height();
  double w = iw, h = ih;
  if (s.scaling == ImageScaling::AxesIndependently) {
    w = b.width();
    h = b.height();
  } else if (s.scaling != ImageScaling::None) {
    // The smaller ratio keeps the whole image visible in its proportions. A 200 by 100 image in a
    // 100 by 100 view gives k = 0.5 and is drawn 100 by 50.
    double k = std::min(b.width() / iw, b.height() / ih);
    // Capping k at 1 stops a small image from being enlarged.
    if (s.scaling == ImageScaling::ProportionallyDown) k = std::min(k, 1.0);
    w = iw * k;
    h = ih * k;
  }
  // The image is centred whatever the scaling, so an unscaled image larger than the view extends
  // past it equally on opposite sides.
  ctx.drawImageUpright({b.midX() - w / 2, b.midY() - h / 2, w, h}, s.image);
}

// --- Popover

Popover::Popover(const std::string& name, Size size)
    : window_(std::make_unique<Panel>(name, Rect{0, 0, size.width, size.height}, BorderlessWindow)) {}
Popover::~Popover() = default;
View* Popover::contentView() const { return window_->contentView(); }
Window& Popover::window() const { return *window_; }
void Popover::setContentSize(Size s) { window_->setContentSize(s); }
// The panel is borderless, so its frame and its content have the same size.
Size Popover::contentSize() const { return window_->frame().size; }
void Popover::setTransient(bool on) { transient_ = on; }

// Places the panel against one edge of rect and shows it. The position is worked out afresh on
// each call, so calling again moves the popover.
void Popover::showRelativeTo(const Rect& rect, View& view, RectEdge edge) {
  Window* host = view.window();
  Rect inWin = view.convertRectTo(rect, nullptr);
  Rect anchor = inWin;
  // Adding the host window's origin turns window coordinates into the screen coordinates that
  // setFrame works in.
  if (host) anchor = inWin.offsetBy(host->frame().x(), host->frame().y());
  Size s = contentSize();
  Point o;
  switch (edge) {
    // The popover is centred along the chosen edge, with y growing upward. For an anchor with x
    // 100 to 140 and y 50 to 70 and a 200 by 100 popover, MaxY gives the origin (20, 70) and MinX
    // gives (-100, 10).
    case RectEdge::MaxY: o = {anchor.midX() - s.width / 2, anchor.maxY()}; break;
    case RectEdge::MinY: o = {anchor.midX() - s.width / 2, anchor.minY() - s.height}; break;
    case RectEdge::MaxX: o = {anchor.maxX(), anchor.midY() - s.height / 2}; break;
    case RectEdge::MinX: o = {anchor.minX() - s.width, anchor.midY() - s.height / 2}; break;
  }
  window_->setFrame({o, s});
  // close() undoes this link.
  if (host) host->addChildWindow(*window_);
  // With a display, a transient popover closes when the user goes elsewhere.
  window_->impl().onResignKey = transient_ && !isOffscreen() ? std::function<void()>([this] { close(); }) : nullptr;
  // Ordered front last, so that the panel appears already in its place.
  window_->makeKeyAndOrderFront();
}
void Popover::close() {
  // A popover that is not showing is left alone, so a repeated close does not run onClose again.
  if (!window_->isVisible()) return;
  window_->orderOut();
  if (Window* p = window_->parentWindow()) p->removeChildWindow(*window_);
  // Runs last, so the handler finds the popover hidden and detached from its parent.
  if (onClose) onClose();
}
bool Popover::isShown() const { return window_->isVisible(); }

}  // namespace tk
