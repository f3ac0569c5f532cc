/*
 * Routes input events either to a nested tracking loop or to a view, and keeps the modifier and
 * cursor state that goes with them. nextEvent runs its own QEventLoop and registers it in
 * gTracking; offerToTracking queues a wanted event in gQueue and exits that loop so that nextEvent
 * can return it. postEvent and holdModifiers make that offer first and deliver to a view only when
 * no loop is tracking. Both routes share the last pointer position, which later serves synthesized
 * events and cursorOver.
 */
#include "toolkit/Events.h"

#include <QCursor>
#include <QEventLoop>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRegion>
#include <QTimer>

#include <deque>

#include "toolkit/Application.h"
#include "toolkit/Graphics.h"
#include "toolkit/View.h"
#include "toolkit/Window.h"
#include "ui/UiInternal.h"

namespace tk {

namespace {
unsigned gHeld = 0;
std::string gCursorName = "arrow";

struct Tracking {
  EventMask mask;
  QEventLoop* loop;
};
// Innermost loop last. The entries point to locals of nextEvent, so each return after the push
// must pop first.
std::vector<Tracking*> gTracking;
std::deque<Event> gQueue;  // events handed to the tracking loops, oldest first
// In window coordinates, so it means something only together with gLastWindow.
Point gLastLocation;
Window* gLastWindow = nullptr;
}  // namespace

unsigned currentModifierFlags() {
  detail::ensureApplication();
  // Offscreen the real keyboard is not consulted, and only held flags count.
  unsigned real = isOffscreen() ? 0 : detail::fromQtModifiers(QGuiApplication::queryKeyboardModifiers());
  return real | gHeld;
}

void holdModifiers(unsigned flags) {
  // Other bits are dropped before the comparison, so a call that changes none of these five sends
  // no event.
  flags &= ShiftKey | ControlKey | OptionKey | CommandKey | CapsLockKey;
  if (flags == gHeld) return;
  gHeld = flags;
  Window* w = keyWindow();
  if (!w) return;
  Event e;
  e.type = EventType::FlagsChanged;
  e.modifierFlags = currentModifierFlags();
  e.window = w;
  e.timestamp = uptime();
  // The last position belongs to gLastWindow; for another key window the origin stands in.
  e.locationInWindow = gLastWindow == w ? gLastLocation : Point{};
  if (detail::offerToTracking(e)) return;
  View* target = w->firstResponder();
  if (target) detail::deliver(*target, e);
}

unsigned heldModifiers() { return gHeld; }

Point Event::locationIn(const View& view) const { return view.convertFrom(locationInWindow, nullptr); }

namespace detail {

bool offerToTracking(const Event& e) {
  if (gTracking.empty()) return false;
  if (e.type != EventType::FlagsChanged && e.type != EventType::KeyDown && e.type != EventType::KeyUp) {
    gLastLocation = e.locationInWindow;
    gLastWindow = e.window;
  }
  // Only the innermost loop is offered the event, even if an outer one would want it.
  Tracking* t = gTracking.back();
  if (t->mask & eventMask(e.type)) {
    // Queue before exit, as the woken nextEvent looks in gQueue to learn why it woke.
    gQueue.push_back(e);
    t->loop->exit(0);
  }
  return true;  // what the loop does not want is dropped, as the loop has the mouse
}

// Waking alone ends no wait: a loop that finds no event, timeout or teardown goes back to exec.
void wakeTrackingLoops() {
  for (Tracking* t : gTracking) t->loop->exit(0);
}

}  // namespace detail

std::optional<Event> nextEvent(EventMask mask, double timeoutSeconds) {
  detail::ensureApplication();
  auto takeQueued = [&]() -> std::optional<Event> {
    // Events outside the mask are removed for good during the search, not kept for a later call.
    while (!gQueue.empty()) {
      Event e = gQueue.front();
      gQueue.pop_front();
      if (mask & eventMask(e.type)) return e;
    }
    return std::nullopt;
  };
  // A made-up mouse-up, returned whatever the mask, lets a drag loop waiting for the release
  // finish after teardown.
  auto endOfRun = [&]() {
    Event up;
    up.type = EventType::LeftMouseUp;
    up.locationInWindow = gLastLocation;
    up.window = gLastWindow;
    up.clickCount = 1;
    up.modifierFlags = gHeld;
    up.timestamp = uptime();
    return up;
  };
  if (auto e = takeQueued()) return e;
  if (detail::tornDown()) return endOfRun();
  QEventLoop loop;
  Tracking t{mask, &loop};
  gTracking.push_back(&t);
  bool timedOut = false;
  QTimer timer;
  // From 1e9 seconds up there is no timer and the wait is unbounded; 0.25 gives 250 ms, and a
  // negative timeout counts as 0.
  if (timeoutSeconds < 1e9) {
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
      timedOut = true;
      loop.exit(0);
    });
    timer.start(int(std::max(0.0, timeoutSeconds * 1000)));
  }
  while (true) {
    loop.exec();
    // Checked before timedOut, so an event that arrives along with the timeout is still returned.
    if (auto e = takeQueued()) {
      gTracking.pop_back();
      return e;
    }
    if (timedOut) {
      gTracking.pop_back();
      return std::nullopt;
    }
    if (detail::tornDown()) {
      gTracking.pop_back();
      return endOfRun();
    }
  }
}

bool isTracking() { return !gTracking.empty(); }

void postEvent(const Event& event, View* target) {
  Event e = event;
  // Filled in before the offer, so that a tracking loop and gLastWindow get the window too.
  if (!e.window && target) e.window = target->window();
  if (detail::offerToTracking(e)) return;
  if (e.type != EventType::FlagsChanged && e.type != EventType::KeyDown) {
    gLastLocation = e.locationInWindow;
    gLastWindow = e.window;
  }
  if (target) {
    detail::clickFocus(*target, e);  // a click makes a view that accepts it first responder
    detail::deliver(*target, e);
  }
}

// --- cursors

struct Cursor::Data {
  std::string name;
  Point hotSpot;
  QCursor cursor;
};


Cursor Cursor::system(const char* name, int shape) {
  return Cursor(std::make_shared<Cursor::Data>(Cursor::Data{name, {}, QCursor(Qt::CursorShape(shape))}));
}
static Cursor systemCursor(const char* name, Qt::CursorShape shape) { return Cursor::system(name, int(shape)); }

Cursor Cursor::arrow() { return systemCursor("arrow", Qt::ArrowCursor); }
Cursor Cursor::crosshair() { return systemCursor("crosshair", Qt::CrossCursor); }
Cursor Cursor::pointingHand() { return systemCursor("pointingHand", Qt::PointingHandCursor); }
Cursor Cursor::openHand() { return systemCursor("openHand", Qt::OpenHandCursor); }
Cursor Cursor::closedHand() { return systemCursor("closedHand", Qt::ClosedHandCursor); }
Cursor Cursor::iBeam() { return systemCursor("iBeam", Qt::IBeamCursor); }
Cursor Cursor::resizeLeftRight() { return systemCursor("resizeLeftRight", Qt::SizeHorCursor); }
Cursor Cursor::resizeUpDown() { return systemCursor("resizeUpDown", Qt::SizeVerCursor); }
Cursor Cursor::operationNotAllowed() { return systemCursor("operationNotAllowed", Qt::ForbiddenCursor); }

Cursor::Cursor(const Image& image, Point hotSpot, std::string name) {
  detail::ensureApplication();
  auto d = std::make_shared<Data>();
  d->name = std::move(name);
  d->hotSpot = hotSpot;
  // A null or mask image leaves the default QCursor, while the name and hot spot are kept.
  if (!image.isNull() && !image.isMask()) {
    QImage q(image.bytes(), image.width(), image.height(), int(image.bytesPerRow()),
             QImage::Format_RGBA8888_Premultiplied);
    // q only borrows the image's bytes; copy() gives it pixels of its own. The hot spot is
    // truncated, so 7.9 becomes 7.
    d->cursor = QCursor(QPixmap::fromImage(q.copy()), int(hotSpot.x), int(hotSpot.y));
  }
  d_ = std::move(d);
}

const std::string& Cursor::name() const { return d_->name; }
Point Cursor::hotSpot() const { return d_->hotSpot; }

void Cursor::set() const {
  // Recorded ahead of the offscreen return, so currentCursorName answers there as well.
  gCursorName = d_->name;
  if (isOffscreen()) return;
  // Replacing the top override keeps Qt's override stack from growing with each call.
  if (QGuiApplication::overrideCursor()) QGuiApplication::changeOverrideCursor(d_->cursor);
  else QGuiApplication::setOverrideCursor(d_->cursor);
}

std::string currentCursorName() { return gCursorName; }

namespace detail {

std::string cursorOver(View& v) {
  Window* w = v.window();
  QWidget* widget = v.impl().widget;
  if (!w || !widget) return gCursorName;
  // What is on screen of the view, clipped by its ancestors (a scroll view's document).
  QRegion shown = widget->visibleRegion();
  // A widget that is not showing has an empty visible region; its whole rectangle serves instead.
  if (shown.isEmpty()) shown = QRegion(widget->rect());
  bool over = gLastWindow == w && shown.contains(v.impl().toQt(v.convertFrom(gLastLocation, nullptr)).toPoint());
  if (!over && !shown.isEmpty()) {
    // The pointer comes onto the view's middle; a view that wants cursor updates hears of it.
    gLastLocation = v.convertTo(v.impl().fromQt(QPointF(shown.boundingRect().center())), nullptr);
    gLastWindow = w;
    if (v.wantsCursorUpdates()) {
      Event e;
      e.type = EventType::CursorUpdate;
      e.locationInWindow = gLastLocation;
      e.modifierFlags = currentModifierFlags();
      e.window = w;
      e.timestamp = uptime();
      guarded("cursor update", [&] { deliver(v, e); });
    }
  }
  // Read after the delivery, since the view's handler may have set another cursor.
  return gCursorName;
}

}  // namespace detail

}  // namespace tk
