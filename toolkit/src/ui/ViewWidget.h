// The Qt widget behind a custom view: paints through the view's draw() and turns Qt's
// input events into the view's event methods.
#pragma once

#include <QWidget>

namespace tk::detail {

struct ViewImpl;

class ViewWidget : public QWidget {
 public:
  explicit ViewWidget(ViewImpl* view);
  ViewImpl* view;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent*) override;
  void mouseDoubleClickEvent(QMouseEvent*) override;
  void mouseMoveEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void wheelEvent(QWheelEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void keyReleaseEvent(QKeyEvent*) override;
  void enterEvent(QEnterEvent*) override;
  void leaveEvent(QEvent*) override;
  void focusInEvent(QFocusEvent*) override;
};

// Draws `view` into `painter`'s device over the widget rectangle: the view's draw() runs
// on a bitmap context that is then painted (y-up or flipped as the view says).
void paintView(ViewImpl& view, QPainter& painter, const QRect& dirty);

}  // namespace tk::detail
