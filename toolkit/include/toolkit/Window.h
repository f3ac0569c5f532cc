// Windows and panels, built in code and registered under their layout names.
//
// Screen coordinates are y-up from the bottom-left of the main screen, as the plug-ins
// expect; a window's frame includes no title bar here (frame == content rectangle).
// The scripted user finds a window by its name and a control in it by its outlet name or by
// its action's name without the colon (also when the control has an outlet).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/Geometry.h"
#include "toolkit/View.h"

namespace tk {

class UndoManager;

namespace detail {
struct WindowImpl;
}

enum WindowStyle : unsigned {
  BorderlessWindow = 0,
  TitledWindow = 1,
  ClosableWindow = 2,
  MiniaturizableWindow = 4,
  ResizableWindow = 8,
  UtilityWindow = 16,  // a panel's small title bar
};

class Window {
 public:
  // `name` is the window's layout name (how scripts and tests find it).
  Window(const std::string& name, const Rect& contentRect,
         unsigned style = TitledWindow | ClosableWindow | MiniaturizableWindow);
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& name() const;
  void setTitle(const std::string& title);
  std::string title() const;

  // The root view, as big as the window's content. Owned by the window.
  View* contentView() const;
  View* setContentView(std::unique_ptr<View> view);
  // The view for outlet `name`, or failing that the control whose action is `name` (with
  // or without the colon); searched depth-first in the content view. Null when none.
  View* find(const std::string& name) const;
  template <class T>
  T* find(const std::string& name) const {
    return dynamic_cast<T*>(find(name));
  }

  // --- frame, in screen coordinates
  Rect frame() const;
  void setFrame(const Rect& frame);
  void setFrameOrigin(Point origin);
  void setContentSize(Size size);
  // How small the window may open on a screen whose free area is smaller than it: down to
  // this size its content gives way by the views' autoresizing masks (no scrolling); what
  // is still too big scrolls. Unset (or larger than the window), the content keeps its size.
  void setContentMinSize(Size size);
  Size contentMinSize() const;
  void center();
  // "x y w h sx sy sw sh": the frame and the screen's visible frame, integers.
  std::string frameString() const;
  // Applies the frame of a frameString(); false (and no change) when it does not parse.
  bool setFrameFromString(const std::string& s);
  // Toggles between the frame the user gave and the screen's visible frame.
  void zoom();
  bool isZoomed() const;

  // --- ordering
  void makeKeyAndOrderFront();
  void orderFront();
  void orderFrontRegardless();
  void orderOut();
  // Hides the window; runs onClose first. The window object stays.
  void close();
  // As the close button does: asks shouldClose, then close().
  void performClose();
  bool isVisible() const;
  bool isKeyWindow() const;
  void makeKeyWindow();

  // Child windows move with their parent and stay above it.
  void addChildWindow(Window& child);
  void removeChildWindow(Window& child);
  Window* parentWindow() const;

  // --- responders and events
  bool makeFirstResponder(View* view);
  View* firstResponder() const;
  void setInitialFirstResponder(View* view);
  void selectNextKeyView();
  void setAcceptsMouseMovedEvents(bool on);
  bool acceptsMouseMovedEvents() const;

  // The window's own undo manager (made on first use).
  UndoManager& undoManager();

  // Hooks a controller sets instead of subclassing.
  std::function<bool()> shouldClose;
  std::function<void()> onClose;

  // False, with the reason in `why` when given, when the file cannot be written.
  bool writeSnapshotPNG(const std::string& path, std::string* why = nullptr) const;
  // Draws now what views of the window have asked to redraw, instead of at the next pass
  // of the event loop.
  void displayIfNeeded();

  // Panels.
  bool isPanel() const;
  // A floating panel stays above normal windows.
  void setFloatingPanel(bool on);
  bool isFloatingPanel() const;
  // Usable while another window runs modally (a child panel of the modal window is anyway).
  void setWorksWhenModal(bool on);
  bool worksWhenModal() const;
  // True unless another window runs modally and this one may not be used meanwhile.
  bool acceptsInput() const;

  // The most recently made visible window of that name, else the most recent one.
  static Window* named(const std::string& name);
  static std::vector<Window*> all();

  detail::WindowImpl& impl() const { return *impl_; }

 protected:
  struct PanelTag {};
  Window(PanelTag, const std::string& name, const Rect& contentRect, unsigned style);

 private:
  std::unique_ptr<detail::WindowImpl> impl_;
};

// A panel: a utility window that hides when the application is inactive, may float, and
// may work while another window runs modally.
class Panel : public Window {
 public:
  Panel(const std::string& name, const Rect& contentRect,
        unsigned style = TitledWindow | ClosableWindow | UtilityWindow);
};

// The main screen's visible frame (without the desktop's bars), in screen coordinates: the
// frame a zoomed window takes.
Rect screenVisibleFrame();

// Where a window of `frame` opens on a screen whose free area is `available` (screen
// coordinates, y up), `titleBar` the height of its title bar above the frame: moved inside
// the area, the title bar and the top row first; cut to the area at its top left where it
// is larger. Every window on a screen opens by this rule.
Rect placeInside(const Rect& frame, const Rect& available, double titleBar = 0);
// The size a window of `whole` size with the content minimum `least` (0 on a side: no
// minimum there, it keeps `whole`) opens at in `room`, the free area less the window's frame:
// `whole` where it fits, else `room` but not below `least`, and never above `whole`. A side
// still larger than `room` then scrolls.
Size fittedContentSize(Size whole, Size least, Size room);

// Window layouts: the code that builds a layout's windows, run by name. A layout that
// fails to build (returns false, throws, or makes no window) logs `failureMessage` when it
// is not empty, and loadLayout() returns false.
using LayoutBuilder = std::function<bool()>;
void registerLayout(const std::string& name, LayoutBuilder build);
bool loadLayout(const std::string& name, const std::string& failureMessage = {});
// Builds in place, without registering.
bool loadLayout(const std::string& name, const LayoutBuilder& build,
                const std::string& failureMessage);

}  // namespace tk
