// Qt controls behind toolkit controls. Their mouse events go through the view's event
// methods first, so a subclass can take over a click (a movable item's own tracking); the
// view's default handlers fall back to the Qt control's own behaviour. A subclass's draw()
// paints over the control (a layout item's frame and handles).
#pragma once

#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QWidget>

#include "ui/UiInternal.h"
#include "ui/ViewWidget.h"

namespace tk::detail {

template <class Base>
class Forwarding : public Base {
 public:
  using Base::Base;
  ViewImpl* view = nullptr;

 protected:
  void paintOverlay(QPaintEvent* e) {
    if (!view || !view->self || view->plain) return;
    QPainter p(this);
    paintView(*view, p, e->rect());
  }
  void paintEvent(QPaintEvent* e) override {
    Base::paintEvent(e);
    paintOverlay(e);
  }
  void focusInEvent(QFocusEvent* e) override {
    Base::focusInEvent(e);
    if (view) noteFocus(*view);
  }
  template <class F>
  void route(QMouseEvent* e, EventType t, F fallback) {
    if (!view || !view->self) return fallback();
    auto saved = view->nativeDefault;
    view->nativeDefault = fallback;
    routeMouse(*view->self, e, t);
    if (view) view->nativeDefault = saved;
  }
  void mousePressEvent(QMouseEvent* e) override {
    route(e, e->button() == Qt::RightButton ? EventType::RightMouseDown : EventType::LeftMouseDown,
          [this, e] { this->Base::mousePressEvent(e); });
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    if (!(e->buttons() & (Qt::LeftButton | Qt::RightButton))) return Base::mouseMoveEvent(e);
    route(e, EventType::LeftMouseDragged, [this, e] { this->Base::mouseMoveEvent(e); });
  }
  void mouseReleaseEvent(QMouseEvent* e) override {
    route(e, e->button() == Qt::RightButton ? EventType::RightMouseUp : EventType::LeftMouseUp,
          [this, e] { this->Base::mouseReleaseEvent(e); });
  }
};

// Makes a Forwarding<W> and returns it as the opaque handle the View constructor takes.
template <class W, class... A>
NativeWidget* makeNative(A&&... args) {
  auto* w = new Forwarding<W>(std::forward<A>(args)...);
  return fromQt(w);
}

// Connects a native widget made by makeNative to its view once the view exists.
template <class W>
Forwarding<W>* bindNative(View* v) {
  auto* w = static_cast<Forwarding<W>*>(v->impl().widget.data());
  w->view = &v->impl();
  return w;
}

}  // namespace tk::detail
