// Segmented controls: a row of segments that select one, any or none.
#include <QHBoxLayout>
#include <QToolButton>

#include "toolkit/Controls.h"
#include "ui/ControlsInternal.h"
#include "ui/NativeWidgets.h"

namespace tk {

// --- SegmentedControl

struct SegmentedControl::Segments {
  QWidget* box = nullptr;
  std::vector<QToolButton*> buttons;
  SegmentTracking tracking = SegmentTracking::SelectOne;
  // -1 means none. For momentary tracking this is the selection itself, since those buttons hold
  // no checked state.
  int lastClicked = -1;
};

namespace {
// The state lives in the widget, and the control's methods reach it through qsegs.
struct SegmentBox : detail::Forwarding<QWidget> {
  SegmentedControl::Segments segs;
};
SegmentBox* qsegs(const View* v) { return static_cast<SegmentBox*>(v->impl().widget.data()); }
}  // namespace

SegmentedControl::SegmentedControl(const Rect& frame, int n, SegmentTracking tracking)
    : Control(frame, detail::fromQt(new SegmentBox())) {
  SegmentBox* b = qsegs(this);
  b->view = &impl();
  b->segs.box = b;
  b->segs.tracking = tracking;
  auto* lay = new QHBoxLayout(b);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  // Comes last because new buttons read the tracking mode and are added to the layout set up
  // above.
  setSegmentCount(n);
}
SegmentedControl::~SegmentedControl() = default;

int SegmentedControl::segmentCount() const { return int(qsegs(this)->segs.buttons.size()); }

void SegmentedControl::setSegmentCount(int n) {
  n = std::clamp(n, 0, 64);
  Segments& s = qsegs(this)->segs;
  while (int(s.buttons.size()) > n) {
    // Segments go from the end, so the index each remaining button's handler captured stays right.
    // Deleting the button also takes it out of the layout and ends its connection.
    delete s.buttons.back();
    s.buttons.pop_back();
  }
  while (int(s.buttons.size()) < n) {
    int index = int(s.buttons.size());
    auto* btn = new QToolButton(s.box);
    // A momentary button cannot be checked, which is why the methods below answer from lastClicked
    // in that mode.
    btn->setCheckable(s.tracking != SegmentTracking::Momentary);
    btn->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    btn->setToolButtonStyle(Qt::ToolButtonTextOnly);
    s.box->layout()->addWidget(btn);
    QObject::connect(btn, &QToolButton::clicked, btn, [this, index] {
      Segments& ss = qsegs(this)->segs;
      ss.lastClicked = index;
      // Qt has already toggled the clicked button by now. Setting the selection again unchecks the
      // others and turns the button back on when the selected segment was clicked a second time.
      // With SelectAny, Qt's toggle stands.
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
  // The QImage only borrows the image's bytes, so the icon is built from a deep copy that does not
  // depend on them.
  QImage q(img.bytes(), img.width(), img.height(), int(img.bytesPerRow()), QImage::Format_RGBA8888_Premultiplied);
  QToolButton* b = qsegs(this)->segs.buttons[i];
  b->setIcon(QIcon(QPixmap::fromImage(q.copy())));
  // The style follows the label as it is now: set the label before the image to have both shown.
  b->setToolButtonStyle(b->text().isEmpty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
}
void SegmentedControl::setWidth(int i, double w) {
  // Written as a negation so that NaN is refused along with zero and negative widths.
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
  // Selecting has to clear the other segments, so it goes through setSelectedSegment. Deselecting
  // falls through and can leave no segment selected.
  if (on && s.tracking == SegmentTracking::SelectOne) {
    setSelectedSegment(i);
    return;
  }
  if (s.tracking == SegmentTracking::Momentary) {
    // Switching a momentary segment off changes nothing.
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
  // With several segments checked the lowest index wins: 1 and 3 give 1.
  for (int i = 0; i < segmentCount(); ++i)
    if (s.buttons[i]->isChecked()) return i;
  return -1;
}
void SegmentedControl::setSelectedSegment(int i) {
  Segments& s = qsegs(this)->segs;
  // -1 is accepted and clears the selection.
  if (i < -1 || i >= segmentCount()) return;
  s.lastClicked = i;
  if (s.tracking == SegmentTracking::Momentary) return;
  // setChecked does not emit clicked, so changing the selection from code sends no action.
  for (int k = 0; k < segmentCount(); ++k) s.buttons[k]->setChecked(k == i);
}
void SegmentedControl::setToolTip(int i, const std::string& t) {
  if (i < 0 || i >= segmentCount()) return;
  qsegs(this)->segs.buttons[i]->setToolTip(QString::fromStdString(t));
}
void SegmentedControl::performClick(int i) {
  if (i < 0 || i >= segmentCount() || !isEnabled() || !isEnabled(i)) return;
  Segments& s = qsegs(this)->segs;
  s.lastClicked = i;
  // No Qt click takes place here, so the toggle is done by hand and the action is sent once,
  // below.
  if (s.tracking == SegmentTracking::SelectAny) s.buttons[i]->setChecked(!s.buttons[i]->isChecked());
  else setSelectedSegment(i);
  sendAction();
}
// With no selection the index is -1, for which label returns an empty string.
std::string SegmentedControl::stringValue() const { return label(selectedSegment()); }

}  // namespace tk
