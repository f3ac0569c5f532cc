// Events, modifier keys, synchronous tracking loops and cursors.
//
// Modifier keys can be read at any moment, not only from an event. The platform's keys map
// to the keyboard here as: Option = Alt, Command = Ctrl, Control = Meta, Shift = Shift.
// Keys held by the scripted user or by a test (holdModifiers) add to the real keyboard's.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "toolkit/Geometry.h"

namespace tk {

class Window;
class View;
class Image;

// Bit values as the platform defines them, so flags stored or compared by the plug-ins keep
// their meaning.
enum ModifierFlag : unsigned {
  CapsLockKey = 1u << 16,
  ShiftKey = 1u << 17,
  ControlKey = 1u << 18,
  OptionKey = 1u << 19,
  CommandKey = 1u << 20,
};
constexpr unsigned DeviceIndependentModifierMask = 0xffff0000u;

// The modifier keys down now: the real keyboard's plus the held ones.
unsigned currentModifierFlags();
// Keys held on behalf of the user (the scripted user's `hold`, tests). Replaces the set;
// 0 releases them. The key window's first responder gets a flagsChanged event.
void holdModifiers(unsigned flags);
unsigned heldModifiers();

enum class EventType : int {
  LeftMouseDown = 1, LeftMouseUp = 2, RightMouseDown = 3, RightMouseUp = 4, MouseMoved = 5,
  LeftMouseDragged = 6, RightMouseDragged = 7, MouseEntered = 8, MouseExited = 9,
  KeyDown = 10, KeyUp = 11, FlagsChanged = 12, CursorUpdate = 17, ScrollWheel = 22,
};

using EventMask = uint64_t;
constexpr EventMask eventMask(EventType t) { return EventMask(1) << static_cast<int>(t); }
constexpr EventMask LeftMouseDownMask = eventMask(EventType::LeftMouseDown);
constexpr EventMask LeftMouseUpMask = eventMask(EventType::LeftMouseUp);
constexpr EventMask LeftMouseDraggedMask = eventMask(EventType::LeftMouseDragged);
constexpr EventMask RightMouseDownMask = eventMask(EventType::RightMouseDown);
constexpr EventMask RightMouseUpMask = eventMask(EventType::RightMouseUp);
constexpr EventMask MouseMovedMask = eventMask(EventType::MouseMoved);
constexpr EventMask KeyDownMask = eventMask(EventType::KeyDown);
constexpr EventMask KeyUpMask = eventMask(EventType::KeyUp);
constexpr EventMask FlagsChangedMask = eventMask(EventType::FlagsChanged);
constexpr EventMask AnyEventMask = ~EventMask(0);

struct Event {
  EventType type = EventType::MouseMoved;
  // y-up from the bottom-left of the window's content.
  Point locationInWindow;
  // The location in the coordinates of the view the event is delivered to (y-up unless that
  // view is flipped). Set by the toolkit on delivery; use locationIn() for another view.
  Point location;
  unsigned modifierFlags = 0;
  int clickCount = 0;
  std::string characters;  // key events, UTF-8
  unsigned keyCode = 0;
  double deltaX = 0, deltaY = 0;  // scroll wheel
  double timestamp = 0;           // seconds since the application started
  Window* window = nullptr;

  Point locationIn(const View& view) const;
  bool has(ModifierFlag f) const { return (modifierFlags & f) != 0; }
};

// The tracking loop of a mouse-down handler: waits, running timers and the scripted user
// meanwhile, for the next event of `mask` (for any window) and returns it; events of other
// types that arrive meanwhile are dropped. Gives nullopt after `timeoutSeconds`, and a
// left-mouse-up at the last location when the run is being torn down (a failed script), so
// that loops waiting for the mouse to come up always end.
std::optional<Event> nextEvent(EventMask mask,
                               double timeoutSeconds = std::numeric_limits<double>::infinity());
// True while some handler waits in nextEvent.
bool isTracking();
// Hands an event to the innermost tracking loop, or delivers it to its view when none
// waits. Used by the scripted user; tests may call it too.
void postEvent(const Event& event, View* target);

// A mouse cursor: one of the system's or an image with a hot spot (in image pixels, from
// the top-left). Each has a name that tests read back through currentCursorName().
class Cursor {
 public:
  static Cursor arrow();
  static Cursor crosshair();
  static Cursor pointingHand();
  static Cursor openHand();
  static Cursor closedHand();
  static Cursor iBeam();
  static Cursor resizeLeftRight();
  static Cursor resizeUpDown();
  static Cursor operationNotAllowed();
  Cursor(const Image& image, Point hotSpot, std::string name);

  const std::string& name() const;
  Point hotSpot() const;
  // Makes this the current cursor (of every window of the application).
  void set() const;

  struct Data;
  const Data* data() const { return d_.get(); }
  static Cursor system(const char* name, int shape);  // toolkit-internal

 private:
  explicit Cursor(std::shared_ptr<const Data> d) : d_(std::move(d)) {}
  std::shared_ptr<const Data> d_;
};

std::string currentCursorName();

}  // namespace tk
