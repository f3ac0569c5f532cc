/*
 * Implements the view tree on top of Qt widgets: each view keeps a frame in its parent's
 * coordinates, y-up unless the parent is flipped, and mirrors it onto a widget. Qt input arrives
 * at ViewWidget, becomes an Event holding both view and window positions, may be taken by
 * offerToTracking(), and otherwise goes through deliver() to the view's handlers, whose defaults
 * pass many events up to the superview. Painting runs draw() on a bitmap that is then copied to
 * the widget. A parent owns its subviews through raw pointers, and frame changes cascade from
 * setFrame() through resizeChildren(). Geometry and painting both depend on the flip conversions
 * in toQt() and fromQt().
 */
#include "toolkit/View.h"

#include <QApplication>
#include <QBuffer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QThread>
#include <QWheelEvent>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>

#include <foundation/Faults.h>
#include <foundation/Sizes.h>

#include "toolkit/Application.h"
#include "toolkit/Graphics.h"
#include "toolkit/Menu.h"
#include "gfx/GfxInternal.h"
#include "gfx/QtBridge.h"
#include "ui/UiInternal.h"
#include "ui/ViewWidget.h"

namespace tk {

using detail::ViewImpl;

namespace detail {

// Qt's Control becomes CommandKey and its Meta becomes ControlKey, so the two are not mapped by
// name. Modifiers without a line here, such as the keypad flag, are dropped.
unsigned fromQtModifiers(Qt::KeyboardModifiers m) {
  unsigned f = 0;
  if (m & Qt::ShiftModifier) f |= ShiftKey;
  if (m & Qt::AltModifier) f |= OptionKey;
  if (m & Qt::ControlModifier) f |= CommandKey;
  if (m & Qt::MetaModifier) f |= ControlKey;
  return f;
}

// Widget coordinates run down from the top left. In a y-up view 100 high, a point at y 30 lands at
// Qt y 70; a flipped view already agrees with Qt. fromQt() is the exact inverse, so both must
// change together.
QPointF ViewImpl::toQt(Point p) const {
  double h = frame.size.height;
  return self->isFlipped() ? QPointF(p.x, p.y) : QPointF(p.x, h - p.y);
}

Point ViewImpl::fromQt(QPointF q) const {
  double h = frame.size.height;
  return self->isFlipped() ? Point{q.x(), q.y()} : Point{q.x(), h - q.y()};
}

Window* ViewImpl::findWindow() const {
  // Walks to the topmost view and reads its window there. The pointer is set on a window's content
  // view, so a subtree that is not under one yields null.
  const ViewImpl* v = this;
  while (v->super) v = v->super->impl_.get();
  return v->window;
}

void ViewImpl::place() {
  if (!widget) return;
  if (placedByParent) {
    // A scroll area positions its document; only the size is the view's.
    QSize want(int(std::lround(frame.size.width)), int(std::lround(frame.size.height)));
    if (widget->size() != want) widget->resize(want);
    return;
  }
  // A y-up parent needs the child's top edge measured from the parent's top: with a parent 200
  // high and a child at y 20, 50 high, Qt's y is 200 - 20 - 50 = 130. The result depends on the
  // parent's height, so it goes stale when the parent resizes or flips. A window's content view
  // has its y pinned to 0.
  double y = frame.origin.y;
  if (super && !super->isFlipped()) y = super->impl().frame.size.height - frame.origin.y - frame.size.height;
  if (!super && window) y = 0;
  // The edges are rounded, not the size, so neighbours that share an edge share a pixel. A view at
  // x 10.4 and 10.4 wide covers 10 to 21, and the next one, at 20.8, starts at 21.
  int x0 = int(std::lround(frame.origin.x)), y0 = int(std::lround(y));
  int x1 = int(std::lround(frame.origin.x + frame.size.width));
  int y1 = int(std::lround(y + frame.size.height));
  widget->setGeometry(x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0));
}

// Bit 1 means the width is below the window's built size, bit 2 the height. resizeContent() sets
// it just around the content's setFrame(), and the nested resizeChildren() calls read it to choose
// between the two masks.
unsigned gGivingWay = 0;

// Shares the parent's size change among the flexible parts of each child. `frame` must already
// hold the new size when this runs, as setFrame() arranges. A changed child goes through
// setFrame(), so its own subviews follow in turn.
void ViewImpl::resizeChildren(Size old) {
  double dw = frame.size.width - old.width, dh = frame.size.height - old.height;
  for (View* c : subs) {
    ViewImpl& ci = c->impl();
    const unsigned across = ci.giveWay && (gGivingWay & 1) ? *ci.giveWay : ci.autoresizing;
    const unsigned up = ci.giveWay && (gGivingWay & 2) ? *ci.giveWay : ci.autoresizing;
    if ((across || up) && (dw != 0 || dh != 0)) {
      Rect f = ci.frame;
      // The change is divided equally among the flexible parts. With 30 extra units, a flexible
      // low margin and a flexible length, the position and the length each gain 15; a flexible
      // high margin takes its share by leaving both alone.
      auto spread = [](double delta, bool lo, bool mid, bool hi, double& pos, double& len) {
        int n = int(lo) + int(mid) + int(hi);
        if (n == 0) return;
        double part = delta / n;
        if (lo) pos += part;
        if (mid) len += part;
      };
      spread(dw, across & MinXMargin, across & WidthSizable, across & MaxXMargin, f.origin.x, f.size.width);
      spread(dh, up & MinYMargin, up & HeightSizable, up & MaxYMargin, f.origin.y, f.size.height);
      // A length stops at zero, and what was cut off is not remembered: a sizable width of 10
      // shrunk by 30 becomes 0, and growing back by 30 makes it 30.
      f.size.width = std::max(0.0, f.size.width);
      f.size.height = std::max(0.0, f.size.height);
      c->setFrame(f);
    } else {
      // The frame stays, but in a y-up parent the widget's Qt position still depends on the
      // parent's new height, so it has to be placed again.
      ci.place();
    }
  }
}

void ViewImpl::attachTo(View* parent) {
  super = parent;
  if (!widget) return;
  QWidget* pw = parent ? parent->impl().widget.data() : nullptr;
  // A clip view's document goes into the scroll area, which reparents it itself.
  if (parent && dynamic_cast<ClipView*>(parent)) return;
  // Changing a widget's parent hides it, hence the show() afterwards. place() comes in between so
  // that it appears in the right spot, and it needs `super` to be set already.
  widget->setParent(pw);
  place();
  if (!hidden) widget->show();
}

Event mouseEvent(View& view, EventType type, QPointF local, Qt::KeyboardModifiers mods, int clicks) {
  Event e;
  e.type = type;
  Point p = view.impl().fromQt(local);
  e.location = p;
  e.locationInWindow = view.convertTo(p, nullptr);
  e.modifierFlags = fromQtModifiers(mods) | heldModifiers();
  e.clickCount = clicks;
  e.timestamp = uptime();
  e.window = view.window();
  return e;
}

// Works on a copy and derives `location` again from `locationInWindow`, so one event can climb the
// view chain and each receiver finds the position in its own coordinates. Event types without a
// case are dropped.
void deliver(View& v, const Event& in) {
  Event e = in;
  if (e.window == nullptr) e.window = v.window();
  e.location = v.convertFrom(e.locationInWindow, nullptr);
  switch (e.type) {
    case EventType::LeftMouseDown: v.mouseDown(e); break;
    case EventType::LeftMouseUp: v.mouseUp(e); break;
    case EventType::LeftMouseDragged: v.mouseDragged(e); break;
    case EventType::RightMouseDown: v.rightMouseDown(e); break;
    case EventType::RightMouseUp: v.rightMouseUp(e); break;
    // Right drags share mouseDragged() with left drags; a handler that must tell them apart has to
    // look at the event's type.
    case EventType::RightMouseDragged: v.mouseDragged(e); break;
    case EventType::MouseMoved: v.mouseMoved(e); break;
    case EventType::MouseEntered: v.mouseEntered(e); break;
    case EventType::MouseExited: v.mouseExited(e); break;
    case EventType::KeyDown: v.keyDown(e); break;
    case EventType::KeyUp: v.keyUp(e); break;
    case EventType::FlagsChanged: v.flagsChanged(e); break;
    case EventType::CursorUpdate: v.cursorUpdate(e); break;
    case EventType::ScrollWheel: v.scrollWheel(e); break;
  }
}

// Runs before the press is delivered, so mouseDown() already finds the view as first responder if
// the change was accepted. A refusal does not stop the click.
void clickFocus(View& v, const Event& e) {
  if (e.type != EventType::LeftMouseDown && e.type != EventType::RightMouseDown) return;
  Window* w = v.window();
  if (w && w->firstResponder() != &v && v.acceptsFirstResponder()) w->makeFirstResponder(&v);
}

bool routeMouse(View& view, QMouseEvent* qe, EventType type) {
  // The count is 1 or 2, never more: Qt's double-click event gives 2, while other presses and
  // releases give 1. Moves and drags are set to 0 below.
  int clicks = qe->type() == QEvent::MouseButtonDblClick ? 2 : 1;
  if (type == EventType::MouseMoved || type == EventType::LeftMouseDragged ||
      type == EventType::RightMouseDragged)
    clicks = 0;
  Event e = mouseEvent(view, type, qe->position(), qe->modifiers(), clicks);
  // An event taken by tracking changes neither focus nor view state here, as both clickFocus() and
  // deliver() are skipped.
  if (offerToTracking(e)) return true;
  clickFocus(view, e);
  deliver(view, e);
  return true;
}

// --- the widget

ViewWidget::ViewWidget(ViewImpl* v) : view(v) {
  setAttribute(Qt::WA_NoSystemBackground, false);
  setAutoFillBackground(false);
  setFocusPolicy(Qt::ClickFocus);
  setMouseTracking(true);  // moved events are filtered by the window's setting
}

namespace {
// Raised by the base View::draw() and lowered by paintView() before each draw. An override that
// calls the base raises it too, so it only suggests an empty view and the pixels are still
// checked.
bool gDefaultDrawRan = false;
}

// Renders the exposed part of a view into a bitmap and copies it to the widget. A view found to be
// empty is marked `plain` and costs nothing here until setNeedsDisplay(), setNeedsDisplayInRect()
// or display() clears the mark.
void paintView(ViewImpl& v, QPainter& painter, const QRect& dirtyQt) {
  if (v.plain) return;
  int w = int(std::ceil(v.frame.size.width)), h = int(std::ceil(v.frame.size.height));
  // Only the exposed part gets a bitmap: a zoomed preview may be far larger than the screen.
  QRect area = dirtyQt.intersected(QRect(0, 0, w, h));
  if (area.isEmpty()) return;
  // A large bitmap is this paint's alone: kept for the next paint, it would stay resident
  // through whatever the window's run does in between.
  const size_t bytes = fdn::sizeOf(area.width(), area.height(), 4).saturated();
  std::optional<detail::PaintPixels> own;
  // The limit is 4 MiB: 1024 by 1024 pixels at 4 bytes reach it exactly. `own` is declared before
  // the context because the context draws into its memory and must go first; if it holds no data,
  // the context is created without it.
  if (bytes >= (size_t(4) << 20)) own.emplace(bytes);
  BitmapContext ctx = own && own->data() ? BitmapContext(own->data(), area.width(), area.height(), size_t(area.width()) * 4)
                                         : BitmapContext(area.width(), area.height());
  if (!ctx.isValid()) return;
  double fh = v.frame.size.height;
  // The context is y-up, so a flipped view is mirrored over the bitmap's height. For a y-up view
  // 100 high with Qt rows 10 to 30 exposed, the shift is -(100 - 10 - 20) = -70, which brings view
  // y 70 to 90 onto bitmap y 0 to 20.
  if (v.self->isFlipped()) {
    ctx.translate(0, area.height());
    ctx.scale(1, -1);
    ctx.translate(-area.x(), -area.y());
  } else {
    ctx.translate(-area.x(), -(fh - area.y() - area.height()));
  }
  // The dirty rectangle in view coordinates.
  Point a = v.fromQt(QPointF(area.topLeft())), b = v.fromQt(QPointF(area.x() + area.width(), area.y() + area.height()));
  // In a y-up view the second corner lies below the first, so the corners are sorted. Exposed rows
  // 10 to 30 of a view 100 high give y values 90 and 70, hence a rectangle at y 70, 20 high.
  Rect dirty{std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
  ctx.saveGState();
  ctx.clipToRect(dirty);
  gDefaultDrawRan = false;
  {
    CurrentContextScope scope(ctx);
    v.self->draw(ctx, dirty);
  }
  ctx.restoreGState();
  // Only a paint of the whole view can prove it empty; a blank strip says nothing about the rest.
  if (gDefaultDrawRan && area == QRect(0, 0, w, h)) {
    // Containers draw nothing; skip their bitmap until they ask to be drawn again.
    const uint8_t* px = ctx.pixels();
    const size_t rowLen = size_t(ctx.width()) * 4, stride = ctx.bytesPerRow();
    const int rows = ctx.height();
    bool empty = true;
    for (int y = 0; y < rows && empty; ++y) {
      const uint8_t* row = px + size_t(y) * stride;
      uint8_t any = 0;  // a whole row at a time, so the scan runs in vector registers
      for (size_t x = 0; x < rowLen; ++x) any |= row[x];
      empty = any == 0;
    }
    if (empty) {
      v.plain = true;
      return;
    }
  }
  // This QImage wraps the context's pixels without copying them, so the context must stay alive
  // until drawImage() has returned.
  QImage img(ctx.pixels(), ctx.width(), ctx.height(), int(ctx.bytesPerRow()),
             QImage::Format_RGBA8888_Premultiplied);
  painter.drawImage(area.topLeft(), img);
}

void ViewWidget::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  paintView(*view, p, e->rect());
}

void ViewWidget::mousePressEvent(QMouseEvent* e) {
  // Any button other than the right one, the middle one included, is reported as the left;
  // mouseReleaseEvent() does the same, so presses and releases pair up.
  routeMouse(*view->self, e,
             e->button() == Qt::RightButton ? EventType::RightMouseDown : EventType::LeftMouseDown);
}
// Hands on the same Qt event, whose type is still the double click; routeMouse() reads that to
// report 2 clicks.
void ViewWidget::mouseDoubleClickEvent(QMouseEvent* e) { mousePressEvent(e); }
void ViewWidget::mouseMoveEvent(QMouseEvent* e) {
  EventType t = EventType::MouseMoved;
  // With both buttons held, the drag counts as a left drag. Plain moves go on only when the window
  // has asked for them.
  if (e->buttons() & Qt::LeftButton) t = EventType::LeftMouseDragged;
  else if (e->buttons() & Qt::RightButton) t = EventType::RightMouseDragged;
  if (t == EventType::MouseMoved) {
    Window* w = view->findWindow();
    if (!w || !w->acceptsMouseMovedEvents()) return;
  }
  routeMouse(*view->self, e, t);
}
void ViewWidget::mouseReleaseEvent(QMouseEvent* e) {
  routeMouse(*view->self, e,
             e->button() == Qt::RightButton ? EventType::RightMouseUp : EventType::LeftMouseUp);
}
void ViewWidget::wheelEvent(QWheelEvent* qe) {
  Event e = mouseEvent(*view->self, EventType::ScrollWheel, qe->position(), qe->modifiers(), 0);
  // Qt reports 120 for one notch of an ordinary wheel, which becomes 1.0 here; finer devices give
  // fractions.
  e.deltaX = qe->angleDelta().x() / 120.0;
  e.deltaY = qe->angleDelta().y() / 120.0;
  deliver(*view->self, e);
}

static Event keyEvent(View& v, QKeyEvent* k, EventType type) {
  Event e;
  e.type = type;
  e.characters = k->text().toStdString();
  // Return and the keypad's Enter both arrive as "\r", and Escape as "\x1b", whatever text Qt
  // attached, so handlers can compare characters alone.
  if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) e.characters = "\r";
  if (k->key() == Qt::Key_Escape) e.characters = "\x1b";
  e.keyCode = unsigned(k->nativeScanCode());
  e.modifierFlags = fromQtModifiers(k->modifiers()) | heldModifiers();
  e.timestamp = uptime();
  e.window = v.window();
  // Key events carry no position, so the pointer's current one is used; a view without a widget
  // falls back to Qt's (0, 0).
  QPoint g = v.impl().widget ? v.impl().widget->mapFromGlobal(QCursor::pos()) : QPoint();
  e.locationInWindow = v.convertTo(v.impl().fromQt(g), nullptr);
  return e;
}

static bool isModifierKey(int key) {
  return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Alt ||
         key == Qt::Key_Meta || key == Qt::Key_CapsLock;
}

void ViewWidget::keyPressEvent(QKeyEvent* k) {
  Event e = keyEvent(*view->self, k, isModifierKey(k->key()) ? EventType::FlagsChanged : EventType::KeyDown);
  // A modifier's own press reports the state before it; the flags event wants the new one.
  if (e.type == EventType::FlagsChanged) e.modifierFlags = currentModifierFlags();
  if (offerToTracking(e)) return;
  deliver(*view->self, e);
}
void ViewWidget::keyReleaseEvent(QKeyEvent* k) {
  Event e = keyEvent(*view->self, k, isModifierKey(k->key()) ? EventType::FlagsChanged : EventType::KeyUp);
  if (e.type == EventType::FlagsChanged) e.modifierFlags = currentModifierFlags();
  if (offerToTracking(e)) return;
  deliver(*view->self, e);
}
void ViewWidget::enterEvent(QEnterEvent* qe) {
  Event e = mouseEvent(*view->self, EventType::MouseEntered, qe->position(), qe->modifiers(), 0);
  deliver(*view->self, e);
  // A view that asked for cursor updates gets a second event right after the first, the same but
  // for its type.
  if (view->cursorUpdates) {
    e.type = EventType::CursorUpdate;
    deliver(*view->self, e);
  }
}
void ViewWidget::leaveEvent(QEvent*) {
  // Qt's leave event has no position, so the pointer is asked for it; it normally lies outside the
  // view by now.
  QPoint g = mapFromGlobal(QCursor::pos());
  Event e = mouseEvent(*view->self, EventType::MouseExited, g, QGuiApplication::keyboardModifiers(), 0);
  deliver(*view->self, e);
}
void ViewWidget::focusInEvent(QFocusEvent*) { noteFocus(*view); }

// Qt has already moved the focus, so this only records it: neither the old nor the new responder
// is asked, unlike in makeFirstResponder(). A view that does not accept the role leaves the record
// as it was.
void noteFocus(ViewImpl& v) {
  if (!v.self || !v.self->acceptsFirstResponder()) return;
  if (Window* w = v.findWindow()) w->impl().firstResponder = v.self;
}

}  // namespace detail

// --- View

View::View(const Rect& frame) : impl_(std::make_unique<ViewImpl>()) {
  // Must come first, because Qt cannot create a widget before the application object exists. The
  // new widget has no parent and stays unshown until the view is attached.
  detail::ensureApplication();
  impl_->self = this;
  impl_->frame = frame;
  impl_->widget = new detail::ViewWidget(impl_.get());
  impl_->place();
}

View::View(const Rect& frame, detail::NativeWidget* w) : impl_(std::make_unique<ViewImpl>()) {
  detail::ensureApplication();
  impl_->self = this;
  impl_->frame = frame;
  impl_->widget = detail::toQt(w);
  impl_->native = true;
  impl_->place();
}

// Removes every reference to the view before its parts go: the windows' responder pointers through
// forgetView(), then the entry in the parent's list. Deleting a view also deletes its whole
// subtree.
View::~View() {
  impl_->alive.reset();
  detail::forgetView(this);
  if (impl_->super) {
    auto& s = impl_->super->impl_->subs;
    s.erase(std::remove(s.begin(), s.end(), this), s.end());
  }
  // Loops over a copy, and clears each child's `super` first so that the child's destructor does
  // not edit this list. The children go before this view's own widget, whose deletion would take
  // their widgets with it.
  for (View* c : std::vector<View*>(impl_->subs)) {
    c->impl_->super = nullptr;
    delete c;
  }
  if (impl_->ownsWidget && impl_->widget) delete impl_->widget.data();
}

Rect View::frame() const { return impl_->frame; }

// The new frame is stored first because place() and resizeChildren() read it. A pure move leaves
// the subviews alone, since their frames are relative to this view.
void View::setFrame(const Rect& f) {
  Size old = impl_->frame.size;
  impl_->frame = f;
  impl_->place();
  if (old != f.size) impl_->resizeChildren(old);
  setNeedsDisplay();
}
void View::setFrameOrigin(Point o) { setFrame({o, impl_->frame.size}); }
void View::setFrameSize(Size s) { setFrame({impl_->frame.origin, s}); }
Rect View::bounds() const { return {{0, 0}, impl_->frame.size}; }
bool View::isFlipped() const { return impl_->flipped; }
void View::setFlipped(bool f) {
  if (impl_->flipped == f) return;
  impl_->flipped = f;
  // The subviews' frames keep their numbers but now count from the other edge, so each widget has
  // to move.
  for (View* c : impl_->subs) c->impl_->place();
  setNeedsDisplay();
}
void View::setAutoresizingMask(unsigned m) { impl_->autoresizing = m; }
unsigned View::autoresizingMask() const { return impl_->autoresizing; }
// Once set, this mask replaces the autoresizing mask on an axis that is below the built size. A
// mask of 0 counts as set and holds the view still there.
void View::setGiveWayMask(unsigned m) { impl_->giveWay = m; }
bool View::isHidden() const { return impl_->hidden; }
void View::setHidden(bool h) {
  impl_->hidden = h;
  // A detached view only records the flag: its widget has no parent, and showing it would open it
  // as a window of its own. attachTo() applies the flag later.
  if (impl_->widget && (impl_->super || impl_->window)) impl_->widget->setVisible(!h);
}
bool View::isHiddenOrHasHiddenAncestor() const {
  for (const View* v = this; v; v = v->superview())
    if (v->isHidden()) return true;
  // A view outside a window, or in a window that is not visible, counts as hidden too.
  Window* w = window();
  return !w || !w->isVisible();
}

View* View::superview() const { return impl_->super; }
const std::vector<View*>& View::subviews() const { return impl_->subs; }

// Takes ownership and returns a plain pointer for the caller's use. The view is released before it
// leaves an old parent, and the pointer that removal returns is released as well, so that nothing
// deletes it on the way. Raising the widget keeps the last subview on top, the order hitTest()
// relies on.
View* View::addSubview(std::unique_ptr<View> v) {
  if (!v) return nullptr;
  View* p = v.release();
  if (p->impl_->super) p->removeFromSuperview().release();
  impl_->subs.push_back(p);
  p->impl_->attachTo(this);
  if (p->impl_->widget) p->impl_->widget->raise();
  return p;
}

// Hands ownership to the caller; dropping the result deletes the view. Without a superview it
// returns null and changes nothing, so a window's content view cannot be taken out this way.
std::unique_ptr<View> View::removeFromSuperview() {
  View* s = impl_->super;
  if (!s) return nullptr;
  auto& subs = s->impl_->subs;
  subs.erase(std::remove(subs.begin(), subs.end(), this), subs.end());
  impl_->super = nullptr;
  // The window is found through the old parent, as this view is already detached. The role is
  // cleared if any view in the removed subtree holds it.
  if (Window* w = s->window(); w && w->impl().firstResponder && w->impl().firstResponder->isDescendantOf(this))
    w->impl().firstResponder = nullptr;
  if (impl_->widget) {
    impl_->widget->hide();
    impl_->widget->setParent(nullptr);
  }
  return std::unique_ptr<View>(this);
}

bool View::isDescendantOf(const View* o) const {
  for (const View* v = this; v; v = v->superview())
    if (v == o) return true;
  return false;
}

Window* View::window() const { return impl_->findWindow(); }

// Through Qt pixel positions, which already hold the scroll offsets of clip views.
static QPointF toRootQt(const View* v, Point p, const View** root) {
  // Each widget's position is relative to its parent, so summing them on the way up gives the
  // point in the root's widget. The root's own position is left out.
  QPointF q = v->impl().toQt(p);
  while (v->superview()) {
    if (v->impl().widget) q += v->impl().widget->pos();
    v = v->superview();
  }
  *root = v;
  return q;
}

// With a null target the result is in window content coordinates, which are y-up even when the
// content view is flipped. Any other target is left to convertFrom() with the roles swapped.
Point View::convertTo(Point p, const View* to) const {
  const View* root;
  QPointF q = toRootQt(this, p, &root);
  Point w = root->impl().fromQt(q);  // the root's own coordinates
  if (!to) {
    // Window content coordinates are y-up over the content view.
    double h = root->impl().frame.size.height;
    return root->isFlipped() ? Point{w.x, h - w.y} : w;
  }
  return to->convertFrom(p, this);
}

Point View::convertFrom(Point p, const View* from) const {
  if (from) {
    const View* r1;
    QPointF q = toRootQt(from, p, &r1);
    const View* r2;
    // In a y-up view the point (0, 0) is the bottom left corner, so adding `mine` back yields an
    // offset from the widget's top left. For a view 50 high whose widget sits at (10, 20), q (15,
    // 30) gives (15, 30) - (10, 70) + (0, 50) = (5, 10), which is view point (5, 40). Both views
    // must share a root for this to hold.
    QPointF origin = toRootQt(this, {0, 0}, &r2);
    // Position of q relative to this view's widget.
    QPointF mine = impl_->toQt({0, 0});
    return impl_->fromQt(q - origin + mine);
  }
  // From window content coordinates.
  const View* root;
  QPointF origin = toRootQt(this, {0, 0}, &root);
  double h = root->impl().frame.size.height;
  QPointF q(p.x, h - p.y);
  return impl_->fromQt(q - origin + impl_->toQt({0, 0}));
}

Rect View::convertRectFrom(const Rect& r, const View* from) const {
  // Converting between flipped and unflipped views swaps top and bottom, so two opposite corners
  // are converted and then sorted.
  Point a = convertFrom(r.origin, from), b = convertFrom({r.maxX(), r.maxY()}, from);
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
}
Rect View::convertRectTo(const Rect& r, const View* to) const {
  Point a = convertTo(r.origin, to), b = convertTo({r.maxX(), r.maxY()}, to);
  return {std::min(a.x, b.x), std::min(a.y, b.y), std::abs(b.x - a.x), std::abs(b.y - a.y)};
}

// The point is in the superview's coordinates, or in the view's own for a root. Subviews are tried
// from last to first, so the topmost wins, and a hidden view rules out its whole subtree.
View* View::hitTest(Point p) {
  if (isHidden()) return nullptr;
  Point local = superview() ? convertFrom(p, superview()) : p;
  if (!bounds().contains(local) && !dynamic_cast<ClipView*>(this)) return nullptr;
  for (auto it = impl_->subs.rbegin(); it != impl_->subs.rend(); ++it)
    if (View* h = (*it)->hitTest(local)) return h;
  return this;
}

// Display requests from other threads become requests on the main thread.
static bool offMainThread(ViewImpl& v, std::function<void()> again) {
  if (QThread::currentThread() == QCoreApplication::instance()->thread()) return false;
  // The widget pointer is checked again when the queued call runs, so a request whose widget has
  // been deleted in the meantime is dropped.
  QPointer<QWidget> w = v.widget;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [w, again] { if (w) again(); }, Qt::QueuedConnection);
  return true;
}

void View::setNeedsDisplay() {
  if (offMainThread(*impl_, [this] { setNeedsDisplay(); })) return;
  // Without clearing this, paintView() would return at once and the new content would not appear.
  impl_->plain = false;
  if (impl_->widget) impl_->widget->update();
}
void View::setNeedsDisplayInRect(const Rect& r) {
  if (offMainThread(*impl_, [this, r] { setNeedsDisplayInRect(r); })) return;
  impl_->plain = false;
  if (!impl_->widget) return;
  QPointF a = impl_->toQt(r.origin), b = impl_->toQt({r.maxX(), r.maxY()});
  // The corners are sorted because y-up views give them upside down, and the rectangle is widened
  // to whole pixels so that partly covered ones are repainted as well.
  impl_->widget->update(QRectF(a, b).normalized().toAlignedRect());
}
// Paints at once instead of waiting for the event loop. There is no hand-over to the main thread
// here, so it must be called there.
void View::display() {
  impl_->plain = false;
  if (impl_->widget) impl_->widget->repaint();
}

Rect View::visibleRect() const {
  Rect vis = bounds();
  const View* v = this;
  while (v->superview()) {
    const View* s = v->superview();
    // Each ancestor's bounds are brought into this view's coordinates and cut from the result, so
    // clipping by any level counts.
    vis = vis.intersected(convertRectFrom(s->bounds(), s));
    v = s;
  }
  return vis;
}

namespace detail {
bool writePixmapPNG(const QPixmap& pm, const std::string& path, std::string* why) {
  // Encoded in memory first: the file's own failure is said once, with its reason, and the
  // encoder never prints one of its own.
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!pm.save(&buffer, "PNG")) {
    if (why) *why = "the picture could not be encoded";
    return false;
  }
  // Whole or not at all, through the foundation: a named pipe at the name is refused instead
  // of waited on, a file's hard links keep the old picture, and a kill leaves no cut file.
  fdn::FileError error;
  if (!fdn::replaceFile(path, png.constData(), size_t(png.size()), &error, fdn::withFaults())) {
    if (why) *why = error.reason;
    return false;
  }
  return true;
}
}  // namespace detail

bool View::writeSnapshotPNG(const std::string& path, std::string* why) const {
  if (!impl_->widget) {
    if (why) *why = "the view is not on screen";
    return false;
  }
  return detail::writePixmapPNG(impl_->widget->grab(), path, why);
}

Image View::snapshotImage() const {
  QWidget* w = impl_->widget;
  if (!w || w->width() <= 0 || w->height() <= 0) return {};
  // Rendered into an image of device pixel ratio 1, so a pixel is a view unit on every
  // screen (grab() would give device pixels).
  QImage img(w->size(), QImage::Format_RGBA8888_Premultiplied);
  // A new QImage holds undefined pixels; without this, whatever the widget leaves unpainted would
  // show them.
  img.fill(Qt::transparent);
  w->render(&img);
  return bridge::fromQImage(img);
}

// Unhandled events go up the view chain, as the platform's responder chain does.
#define TK_FORWARD(method)                       \
  void View::method(const Event& e) {            \
    if (impl_->nativeDefault) {                  \
      impl_->nativeDefault();                    \
      return;                                    \
    }                                            \
    if (View* s = superview()) detail::deliver(*s, e); \
  }
void View::draw(Context&, const Rect&) { detail::gDefaultDrawRan = true; }
// With a native default set, reaching the base handler runs that default and the event stops
// there; otherwise it climbs to the superview, and at the root it is dropped.
TK_FORWARD(mouseDown)
TK_FORWARD(mouseDragged)
TK_FORWARD(mouseUp)
void View::rightMouseDown(const Event& e) {
  // A context menu comes before both the native default and the superview, so the innermost view
  // that has a menu shows its own.
  if (std::shared_ptr<Menu> m = menuForEvent(e)) {
    popUpContextMenu(*m, e, *this);  // the copy keeps the menu while it is up
    return;
  }
  if (impl_->nativeDefault) {
    impl_->nativeDefault();
    return;
  }
  if (View* s = superview()) detail::deliver(*s, e);
}
TK_FORWARD(rightMouseUp)
TK_FORWARD(scrollWheel)
void View::keyDown(const Event& e) {
  if (impl_->nativeDefault) {
    impl_->nativeDefault();
    return;
  }
  if (View* s = superview()) detail::deliver(*s, e);
  else if (Window* w = window()) detail::performKeyEquivalent(*w, e);
}
TK_FORWARD(keyUp)
#undef TK_FORWARD
void View::mouseMoved(const Event& e) {
  if (View* s = superview()) s->mouseMoved(e);
}
void View::mouseEntered(const Event&) {}
void View::mouseExited(const Event&) {}
void View::flagsChanged(const Event& e) {
  if (View* s = superview()) s->flagsChanged(e);
}
void View::cursorUpdate(const Event&) {}
void View::viewDidEndLiveResize() {}
bool View::acceptsFirstResponder() const { return false; }
bool View::becomeFirstResponder() { return true; }
bool View::resignFirstResponder() { return true; }
std::string View::displayedText() const { return {}; }

void View::setMenu(std::shared_ptr<Menu> m) { impl_->menu = std::move(m); }
std::shared_ptr<Menu> View::menu() const { return impl_->menu; }
std::shared_ptr<Menu> View::menuForEvent(const Event&) { return impl_->menu; }
void View::setWantsCursorUpdates(bool on) { impl_->cursorUpdates = on; }
bool View::wantsCursorUpdates() const { return impl_->cursorUpdates; }
void View::setOutlet(const std::string& n) { impl_->outlet = n; }
const std::string& View::outlet() const { return impl_->outlet; }
void View::setTag(long t) { impl_->tag = t; }
long View::tag() const { return impl_->tag; }
void View::setToolTip(const std::string& t) {
  if (impl_->widget) impl_->widget->setToolTip(QString::fromStdString(t));
}
void View::setNextKeyView(View* n) {
  impl_->nextKey = n;
  // The link serves selectNextKeyView(), while Qt's tab order is set alongside so that Qt's own
  // focus movement follows the same path.
  if (n && impl_->widget && n->impl_->widget) QWidget::setTabOrder(impl_->widget, n->impl_->widget);
}
View* View::nextKeyView() const { return impl_->nextKey; }

}  // namespace tk
