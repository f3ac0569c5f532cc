/*
 * Shows one document view through a Qt scroll area and translates between Qt's top-left scroll
 * offsets and the document's own coordinates, which run upward unless the document is flipped. The
 * clip view wraps the area's viewport and forwards its bounds and scrolling to the scroll view,
 * which does the arithmetic. Scrolling ends in the area's bars, and Qt reports the movement back
 * through scrollContentsBy, which drops remembered knob positions and asks for a redraw. Setting a
 * scroller value only stores it, while scrollToScrollerValues moves the content.
 */
#include <QApplication>
#include <QScrollArea>
#include <QStyle>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <optional>

#include "toolkit/View.h"
#include "ui/NativeWidgets.h"
#include "ui/UiInternal.h"

namespace tk {

namespace detail {

class ScrollArea : public QScrollArea {
 public:
  // Null until the ScrollView constructor sets it and again from its destructor on, so both
  // overrides test it before use.
  ScrollView* owner = nullptr;
  bool documentFollowsWidth = false;

 protected:
  void scrollContentsBy(int dx, int dy) override;
  bool viewportEvent(QEvent* e) override;
};

}  // namespace detail

struct ScrollView::Data {
  detail::ScrollArea* area = nullptr;
  ClipView* clip = nullptr;
  View* document = nullptr;
  // Both start true although makeArea shows the bars only as needed. Once a setter has run, that
  // bar is forced on or off.
  bool vertical = true, horizontal = true;
  // A knob position set by the program, read back until the clip view next scrolls.
  std::optional<double> vKnob, hKnob;
};

void detail::ScrollArea::scrollContentsBy(int dx, int dy) {
  QScrollArea::scrollContentsBy(dx, dy);
  if (!owner) return;
  // Both knobs are dropped even when only one axis moved, so the getters go back to reading the
  // bars.
  owner->data().vKnob.reset();
  owner->data().hKnob.reset();
  owner->contentView()->setNeedsDisplay();
}

bool detail::ScrollArea::viewportEvent(QEvent* e) {
  const bool handled = QScrollArea::viewportEvent(e);
  // The document as wide as what shows of it, beside a vertical scroller or not.
  if (e->type() == QEvent::Resize && documentFollowsWidth && owner && owner->documentView()) {
    View* d = owner->documentView();
    // The height is kept: a 300 wide document beside a viewport cut to 285 by a scroller becomes
    // 285 wide. The comparison spares the frame a change when only the viewport's height moved.
    if (d->frame().width() != viewport()->width()) d->setFrameSize({double(viewport()->width()), d->frame().height()});
  }
  return handled;
}

static detail::NativeWidget* makeArea() {
  auto* a = new detail::ScrollArea();
  // The document keeps its own size; a resizable widget would be stretched by the area to fit the
  // viewport, overriding the view's frame.
  a->setWidgetResizable(false);
  a->setFrameShape(QFrame::NoFrame);
  a->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  a->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  return detail::fromQt(a);
}

ScrollView::ScrollView(const Rect& frame) : View(frame, makeArea()), d_(std::make_unique<Data>()) {
  d_->area = static_cast<detail::ScrollArea*>(impl().widget.data());
  d_->area->owner = this;
  // ClipView's constructor takes the viewport from this view's widget, so the area has to exist by
  // now.
  auto clip = std::make_unique<ClipView>(this);
  d_->clip = clip.get();
  // The clip view is the scroll area's viewport; the scroll area places and owns it.
  View::addSubview(std::move(clip));
}

// The private data goes before the View base does, so a Qt event sent to the area after that must
// find no owner to call.
ScrollView::~ScrollView() { d_->area->owner = nullptr; }

View* ScrollView::setDocumentView(std::unique_ptr<View> doc) {
  if (d_->document) {
    // QScrollArea owns the widget it was given. Taking it back first leaves the view alone in
    // charge of it when it is deleted.
    d_->area->takeWidget();
    delete d_->document;  // detaches itself from the clip view
    d_->document = nullptr;
  }
  // A null document just removes the old one.
  if (!doc) return nullptr;
  View* v = d_->clip->addSubview(std::move(doc));
  v->impl().placedByParent = true;
  QWidget* w = v->impl().widget;
  // The area derives its bar ranges from the widget's size, so the size is set before the
  // hand-over. Fractions are rounded: 199.6 becomes 200.
  w->resize(int(std::lround(v->frame().width())), int(std::lround(v->frame().height())));
  d_->area->setWidget(w);
  // Qt does not show a widget that is added to an area already on screen.
  w->show();
  d_->document = v;
  // Returns at once while no document is recorded, hence the assignment just before.
  reflectScrolledClipView();
  return v;
}

View* ScrollView::documentView() const { return d_->document; }
ClipView* ScrollView::contentView() const { return d_->clip; }

double ScrollView::scrollerWidth() {
  // This is static and may run before a widget has been made, but the style needs a QApplication.
  detail::ensureApplication();
  return QApplication::style()->pixelMetric(QStyle::PM_ScrollBarExtent);
}

void ScrollView::setHasVerticalScroller(bool on) {
  d_->vertical = on;
  d_->area->setVerticalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}
void ScrollView::setHasHorizontalScroller(bool on) {
  d_->horizontal = on;
  d_->area->setHorizontalScrollBarPolicy(on ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}
bool ScrollView::hasVerticalScroller() const { return d_->vertical; }
void ScrollView::setDocumentFollowsWidth(bool on) {
  d_->area->documentFollowsWidth = on;
  // Applies the width at once; later changes arrive through viewportEvent.
  if (on && d_->document) d_->document->setFrameSize({contentSize().width, d_->document->frame().height()});
}
void ScrollView::setCentersDocument(bool on) {
  // This shows only along an axis where the document is smaller than the viewport.
  d_->area->setAlignment(on ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignTop);
}
bool ScrollView::hasHorizontalScroller() const { return d_->horizontal; }

Size ScrollView::contentSize() const {
  // Used until layout has given the viewport a size: the room there would be with no bars taking
  // part of it.
  QSize s = d_->area->maximumViewportSize();
  QWidget* vp = d_->area->viewport();
  if (vp->width() > 0 || vp->height() > 0) s = vp->size();
  return {double(s.width()), double(s.height())};
}

// Document coordinates of the visible part: Qt's scroll offsets are from the top-left.
Rect ScrollView::documentVisibleRect() const {
  if (!d_->document) return {{0, 0}, contentSize()};
  Size c = contentSize();
  Rect df = d_->document->frame();
  double sx = d_->area->horizontalScrollBar()->value(), sy = d_->area->verticalScrollBar()->value();
  double w = std::min(c.width, df.width()), h = std::min(c.height, df.height());
  // For a document 1000 high with 300 showing and the bar at 200, a flipped document gives y = 200
  // and an unflipped one 1000 - 200 - 300 = 500. The min above keeps a short document from
  // yielding a negative y: 100 high in a 300 viewport gives h = 100 and y = 0.
  double y = d_->document->isFlipped() ? sy : df.height() - sy - h;
  return {sx, y, w, h};
}

static double fraction(const QScrollBar* b) {
  int range = b->maximum() - b->minimum();
  // A document that fits leaves the bar no range, which reads as 0 instead of dividing by zero.
  return range <= 0 ? 0.0 : double(b->value() - b->minimum()) / range;
}
static void setFraction(QScrollBar* b, double v) {
  // NaN and infinities become 0 before the clamp, as rounding them to an int would have no
  // meaning.
  v = std::clamp(std::isfinite(v) ? v : 0.0, 0.0, 1.0);
  b->setValue(b->minimum() + int(std::lround(v * (b->maximum() - b->minimum()))));
}
static double proportion(const QScrollBar* b) {
  // Range plus page is the whole length: a range of 700 and a page of 300 give a knob of 300 /
  // 1000 = 0.3. With nothing to scroll it is 1.
  double total = double(b->maximum() - b->minimum()) + b->pageStep();
  return total <= 0 ? 1.0 : b->pageStep() / total;
}

double ScrollView::verticalScrollerValue() const {
  return d_->vKnob ? *d_->vKnob : fraction(d_->area->verticalScrollBar());
}
double ScrollView::horizontalScrollerValue() const {
  return d_->hKnob ? *d_->hKnob : fraction(d_->area->horizontalScrollBar());
}
static double clampKnob(double v) { return std::clamp(std::isfinite(v) ? v : 0.0, 0.0, 1.0); }
// The content stays where it is; the getter returns this number until the next scroll.
void ScrollView::setVerticalScrollerValue(double v) { d_->vKnob = clampKnob(v); }
void ScrollView::setHorizontalScrollerValue(double v) { d_->hKnob = clampKnob(v); }
void ScrollView::scrollToScrollerValues(double h, double v) {
  setFraction(d_->area->horizontalScrollBar(), h);
  setFraction(d_->area->verticalScrollBar(), v);
}
double ScrollView::verticalKnobProportion() const { return proportion(d_->area->verticalScrollBar()); }
double ScrollView::horizontalKnobProportion() const { return proportion(d_->area->horizontalScrollBar()); }

void ScrollView::scrollToPoint(Point p) {
  if (!d_->document) return;
  Size c = contentSize();
  Rect df = d_->document->frame();
  double h = std::min(c.height, df.height());
  // The inverse of documentVisibleRect: in the 1000 high unflipped document with 300 showing, y =
  // 500 gives 1000 - 500 - 300 = 200. Points beyond the ends are held by the bars' own range.
  double sy = d_->document->isFlipped() ? p.y : df.height() - p.y - h;
  d_->area->horizontalScrollBar()->setValue(int(std::lround(p.x)));
  d_->area->verticalScrollBar()->setValue(int(std::lround(sy)));
}

void ScrollView::reflectScrolledClipView() {
  if (!d_->document) return;
  QWidget* w = d_->document->impl().widget;
  QSize s(int(std::lround(d_->document->frame().width())), int(std::lround(d_->document->frame().height())));
  if (w->size() != s) w->resize(s);
  d_->area->widget();  // the scroll area updates its bars on the resize
}

void ScrollView::scrollWheel(const Event& e) {
  QScrollBar* v = d_->area->verticalScrollBar();
  QScrollBar* h = d_->area->horizontalScrollBar();
  // A positive delta moves toward the start, three single steps per unit: with a step of 20, a
  // delta of 1 lowers the value by 60.
  v->setValue(v->value() - int(std::lround(e.deltaY * v->singleStep() * 3)));
  h->setValue(h->value() - int(std::lround(e.deltaX * h->singleStep() * 3)));
}

// --- clip view

ClipView::ClipView(ScrollView* owner)
    : View(Rect{{0, 0}, owner->frame().size}, detail::fromQt(static_cast<QScrollArea*>(owner->impl().widget.data())->viewport())),
      owner_(owner) {
  // The viewport belongs to the scroll area, so this view must not delete it.
  impl().ownsWidget = false;
  impl().placedByParent = true;
}

View* ClipView::documentView() const { return owner_->documentView(); }
Rect ClipView::bounds() const { return owner_->documentVisibleRect(); }
void ClipView::scrollToPoint(Point p) { owner_->scrollToPoint(p); }

}  // namespace tk
