// Popovers: a borderless panel shown beside a view.
#include "toolkit/Application.h"
#include "toolkit/Controls.h"
#include "toolkit/Window.h"
#include "ui/UiInternal.h"

namespace tk {

// --- Popover

Popover::Popover(const std::string& name, Size size)
    : window_(std::make_unique<Panel>(name, Rect{0, 0, size.width, size.height}, BorderlessWindow)) {}
Popover::~Popover() = default;
View* Popover::contentView() const { return window_->contentView(); }
Window& Popover::window() const { return *window_; }
void Popover::setContentSize(Size s) { window_->setContentSize(s); }
Size Popover::contentSize() const { return window_->frame().size; }
// Read only by showRelativeTo, so a change made while the popover is up counts from the next
// showing.
void Popover::setTransient(bool on) { transient_ = on; }

void Popover::showRelativeTo(const Rect& rect, View& view, RectEdge edge) {
  Window* host = view.window();
  Rect inWin = view.convertRectTo(rect, nullptr);
  Rect anchor = inWin;
  // Moves the rectangle from window to screen coordinates by adding the host window's origin.
  // Without a host the window coordinates are used as they are.
  if (host) anchor = inWin.offsetBy(host->frame().x(), host->frame().y());
  Size s = contentSize();
  Point o;
  // The panel touches the chosen edge from outside and is centred along it. For MaxY, an anchor
  // from x = 100 to 140 and a panel 200 wide give x = 120 - 100 = 20.
  switch (edge) {
    case RectEdge::MaxY: o = {anchor.midX() - s.width / 2, anchor.maxY()}; break;
    case RectEdge::MinY: o = {anchor.midX() - s.width / 2, anchor.minY() - s.height}; break;
    case RectEdge::MaxX: o = {anchor.maxX(), anchor.midY() - s.height / 2}; break;
    case RectEdge::MinX: o = {anchor.minX() - s.width, anchor.midY() - s.height / 2}; break;
  }
  window_->setFrame({o, s});
  if (host) host->addChildWindow(*window_);
  // With a display, a transient popover closes when the user goes elsewhere.
  window_->impl().onResignKey = transient_ && !isOffscreen() ? std::function<void()>([this] { close(); }) : nullptr;
  window_->makeKeyAndOrderFront();
}
void Popover::close() {
  // Closing a popover that is not visible ends here, so a repeated close does not call onClose
  // again.
  if (!window_->isVisible()) return;
  window_->orderOut();
  if (Window* p = window_->parentWindow()) p->removeChildWindow(*window_);
  // Called last, when the panel is already hidden and detached from its parent.
  if (onClose) onClose();
}
bool Popover::isShown() const { return window_->isVisible(); }

}  // namespace tk
