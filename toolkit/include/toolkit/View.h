// The view: a rectangle of a window that draws itself and handles events.
//
// A view's frame is in its superview's coordinates, its bounds in its own. Coordinates are
// y-up with the origin at the bottom-left unless the view is flipped (y-down from the
// top-left); the toolkit converts. Subclass and override draw() and the event handlers.
//
// Ownership: a superview owns its subviews; a window owns its content view. Deleting a view
// deletes its subviews. removeFromSuperview() hands the view back to the caller.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/Events.h"
#include "toolkit/Geometry.h"

namespace tk {

class Context;
class Menu;
class Image;
class Window;

namespace detail {
struct ViewImpl;
struct NativeWidget;  // a toolkit-made widget, opaque outside the toolkit
}  // namespace detail

// How a view's frame follows its superview's size changes (the platform's bit values).
enum Autoresizing : unsigned {
  NotSizable = 0,
  MinXMargin = 1,
  WidthSizable = 2,
  MaxXMargin = 4,
  MinYMargin = 8,
  HeightSizable = 16,
  MaxYMargin = 32,
};

class View {
 public:
  explicit View(const Rect& frame = {});
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  // --- geometry
  Rect frame() const;
  void setFrame(const Rect& frame);
  void setFrameOrigin(Point origin);
  void setFrameSize(Size size);
  // Origin (0, 0) and the frame's size (a clip view: the visible part of its document).
  virtual Rect bounds() const;
  // y-down when true. Printing switches it for the time of a print pass.
  virtual bool isFlipped() const;
  void setFlipped(bool flipped);
  void setAutoresizingMask(unsigned mask);
  unsigned autoresizingMask() const;
  // How the view gives way while its window is smaller than the size it was built at (a
  // screen too small for it, Window::setContentMinSize): this mask instead of the
  // autoresizing mask, on each side where the window is below that size. Unset, the
  // autoresizing mask serves both.
  void setGiveWayMask(unsigned mask);

  bool isHidden() const;
  void setHidden(bool hidden);
  // Hidden itself or through a superview, or not in a visible window.
  bool isHiddenOrHasHiddenAncestor() const;

  // --- hierarchy
  View* superview() const;
  const std::vector<View*>& subviews() const;
  // Takes ownership; the view is placed above its siblings. Returns the view.
  View* addSubview(std::unique_ptr<View> view);
  template <class T>
  T* addSubview(std::unique_ptr<T> view) {
    T* p = view.get();
    addSubview(std::unique_ptr<View>(std::move(view)));
    return p;
  }
  // Makes a T(args...) and adds it: auto* b = content->add<Button>(Rect{...}, "OK").
  template <class T, class... A>
  T* add(A&&... args) {
    return addSubview(std::make_unique<T>(std::forward<A>(args)...));
  }
  // Detaches from the superview and gives the view back (null when it had none).
  std::unique_ptr<View> removeFromSuperview();
  bool isDescendantOf(const View* other) const;
  Window* window() const;

  // --- coordinates (a null view means the window's content coordinates)
  Point convertFrom(Point p, const View* from) const;
  Point convertTo(Point p, const View* to) const;
  Rect convertRectFrom(const Rect& r, const View* from) const;
  Rect convertRectTo(const Rect& r, const View* to) const;
  // The deepest visible descendant (or this) under `p`, in the superview's coordinates.
  View* hitTest(Point p);

  // --- display
  void setNeedsDisplay();
  void setNeedsDisplayInRect(const Rect& dirty);
  // Draws now instead of at the next pass.
  void display();
  // The part of the bounds not scrolled away or clipped by superviews.
  Rect visibleRect() const;
  // Renders the view and its subviews, as shown on screen, to a PNG file.
  // False, with the reason in `why` when given, when the file cannot be written.
  bool writeSnapshotPNG(const std::string& path, std::string* why = nullptr) const;
  // The same rendering as an image of one pixel per view unit, row 0 at the top of the view,
  // the window's ground where the view draws nothing (also for a hidden view); null for an
  // empty view.
  Image snapshotImage() const;

  // --- drawing and events: override in subclasses.
  // `dirty` is the part to redraw, in bounds coordinates; ctx is set up for this view's
  // coordinates (y-down when flipped) and clipped to the dirty part.
  virtual void draw(Context& ctx, const Rect& dirty);
  virtual void mouseDown(const Event& e);
  virtual void mouseDragged(const Event& e);
  virtual void mouseUp(const Event& e);
  // Pops up menuForEvent(e) when there is one (Menu.h); otherwise passes the click up.
  virtual void rightMouseDown(const Event& e);
  virtual void rightMouseUp(const Event& e);
  virtual void mouseMoved(const Event& e);
  virtual void mouseEntered(const Event& e);
  virtual void mouseExited(const Event& e);
  virtual void scrollWheel(const Event& e);
  virtual void keyDown(const Event& e);
  virtual void keyUp(const Event& e);
  virtual void flagsChanged(const Event& e);
  // The pointer entered the view, or the window became key with the pointer inside it,
  // while cursor updates are on (setWantsCursorUpdates).
  virtual void cursorUpdate(const Event& e);
  // The user stopped resizing the window (250 ms without another resize); sent to every
  // view of the window, superviews first. Resizes the program makes send nothing.
  virtual void viewDidEndLiveResize();
  virtual bool acceptsFirstResponder() const;
  virtual bool becomeFirstResponder();
  virtual bool resignFirstResponder();
  // The text the scripted user's `expect` compares; controls show their value or title.
  virtual std::string displayedText() const;

  // The context menu a right click pops up: menu() unless a subclass decides by the event.
  void setMenu(std::shared_ptr<Menu> menu);
  std::shared_ptr<Menu> menu() const;
  virtual std::shared_ptr<Menu> menuForEvent(const Event& e);

  // cursorUpdate() when the pointer enters the view (and while the window is key).
  void setWantsCursorUpdates(bool on);
  bool wantsCursorUpdates() const;

  // --- names: the scripted user finds a view by its outlet name in its window.
  void setOutlet(const std::string& name);
  const std::string& outlet() const;
  void setTag(long tag);
  long tag() const;
  void setToolTip(const std::string& text);

  // Focus order for Tab.
  void setNextKeyView(View* next);
  View* nextKeyView() const;

  detail::ViewImpl& impl() const { return *impl_; }

 protected:
  // For toolkit controls backed by a native widget, made in the toolkit's own sources.
  View(const Rect& frame, detail::NativeWidget* widget);

 private:
  friend struct detail::ViewImpl;
  std::unique_ptr<detail::ViewImpl> impl_;
};

class ClipView;

// A view that shows part of a larger document view through a clip view, with scrollers.
// Scroller values are 0..1; the vertical scroller's 0 is the top of the document.
class ScrollView : public View {
 public:
  explicit ScrollView(const Rect& frame = {});
  ~ScrollView() override;

  // Takes ownership; the previous document view is deleted.
  View* setDocumentView(std::unique_ptr<View> document);
  template <class T>
  T* setDocumentView(std::unique_ptr<T> document) {
    T* p = document.get();
    setDocumentView(std::unique_ptr<View>(std::move(document)));
    return p;
  }
  View* documentView() const;
  ClipView* contentView() const;

  void setHasVerticalScroller(bool on);
  void setHasHorizontalScroller(bool on);
  // The width a scroller takes beside the document.
  static double scrollerWidth();
  bool hasVerticalScroller() const;
  bool hasHorizontalScroller() const;
  // The size of the clip view (the frame less the scrollers).
  Size contentSize() const;
  // The part of the document shown, in the document's coordinates.
  Rect documentVisibleRect() const;

  // The scrollers' values. Setting one moves only the scroller, as on the platform: the
  // value is read back until the clip view next scrolls, and the content stays where it is.
  double verticalScrollerValue() const;
  double horizontalScrollerValue() const;
  void setVerticalScrollerValue(double v);
  void setHorizontalScrollerValue(double v);
  // Scrolls the content to scroller positions (0..1, vertical 0 at the top).
  void scrollToScrollerValues(double horizontal, double vertical);
  // The visible fraction of the document, 0..1.
  double verticalKnobProportion() const;
  double horizontalKnobProportion() const;
  // Scrolls so that `p` (document coordinates) becomes the origin of the visible rect.
  void scrollToPoint(Point p);
  // Updates the scrollers after the document's frame changed.
  void reflectScrolledClipView();
  // A document smaller than the clip view sits in its middle on that axis (a picture
  // view), instead of at the top left (a list).
  void setCentersDocument(bool on);
  // The document takes the width of what shows of it, so only its height scrolls (a table).
  void setDocumentFollowsWidth(bool on);

  std::string displayedText() const override { return {}; }
  // Wheel events of the document that it leaves alone scroll the view.
  void scrollWheel(const Event& e) override;

  struct Data;
  Data& data() const { return *d_; }

 private:
  std::unique_ptr<Data> d_;
};

// The view between a scroll view and its document; its bounds are the visible part of the
// document, in the document's coordinates.
class ClipView : public View {
 public:
  explicit ClipView(ScrollView* owner);
  View* documentView() const;
  Rect bounds() const override;
  Rect documentVisibleRect() const { return bounds(); }
  void scrollToPoint(Point p);

 private:
  ScrollView* owner_;
};

}  // namespace tk
