// Internals of the UI core shared by its sources: the view and window implementations,
// the application state and the hooks the scripted user drives.
#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/Application.h"
#include "toolkit/Events.h"
#include "toolkit/View.h"
#include "toolkit/Window.h"

class QEventLoop;
class QScrollArea;
class QMouseEvent;
class QPixmap;

namespace tk {
class UndoManager;
class Menu;
}

namespace tk::detail {

// A snapshot written as a PNG file: false, with the file's reason in `why` when given.
bool writePixmapPNG(const QPixmap& pm, const std::string& path, std::string* why);

inline QWidget* toQt(NativeWidget* w) { return reinterpret_cast<QWidget*>(w); }
inline NativeWidget* fromQt(QWidget* w) { return reinterpret_cast<NativeWidget*>(w); }

struct ViewImpl {
  View* self = nullptr;
  // Expires when the view is deleted: what is posted for later holds it weakly (ViewRef).
  std::shared_ptr<char> alive = std::make_shared<char>();
  QPointer<QWidget> widget;
  bool ownsWidget = true;
  bool native = false;            // a Qt control, drawn by Qt
  bool placedByParent = false;    // a scroll area places it (the document view)
  Rect frame;
  bool flipped = false;
  bool hidden = false;
  unsigned autoresizing = 0;
  std::optional<unsigned> giveWay;  // View::setGiveWayMask
  View* super = nullptr;
  std::vector<View*> subs;        // owned
  Window* window = nullptr;       // set on a window's content view
  std::string outlet;
  long tag = 0;
  View* nextKey = nullptr;
  bool cursorUpdates = false;
  bool plain = false;             // its draw() paints nothing: painting is skipped
  // For native controls: the Qt handler the view's default event method falls back to.
  std::function<void()> nativeDefault;
  std::shared_ptr<Menu> menu;     // its context menu

  void attachTo(View* parent);
  void place();                   // Qt geometry from the frame
  void resizeChildren(Size oldSize);
  QPointF toQt(Point p) const;    // view coordinates -> widget pixels
  Point fromQt(QPointF q) const;
  Window* findWindow() const;
};

// Builds a tk::Event from a Qt mouse event on `view`'s widget.
Event mouseEvent(View& view, EventType type, QPointF local, Qt::KeyboardModifiers mods,
                 int clicks);
unsigned fromQtModifiers(Qt::KeyboardModifiers mods);

// Clicks the button of the window whose key equivalent the key event is; false when none.
bool performKeyEquivalent(Window& w, const Event& e);

// A mouse-down makes the view first responder when it accepts that.
void clickFocus(View& v, const Event& e);

// A view's widget took the keyboard focus: it becomes its window's first responder.
void noteFocus(ViewImpl& v);

// Delivers a tk event to the view's handler for its type.
void deliver(View& view, const Event& e);
// Qt widget event → view (or the innermost tracking loop). Returns true when consumed.
bool routeMouse(View& view, QMouseEvent* e, EventType type);

struct WindowImpl;

// The content widget of a window; sizes the content view.
class WindowWidget : public QWidget {
 public:
  WindowWidget(WindowImpl* w, Qt::WindowFlags flags);
  WindowImpl* owner;

 protected:
  void resizeEvent(QResizeEvent*) override;
  void closeEvent(QCloseEvent*) override;
  void moveEvent(QMoveEvent*) override;
  void changeEvent(QEvent*) override;
  void keyPressEvent(QKeyEvent*) override;
  void keyReleaseEvent(QKeyEvent*) override;
};

// The sides (1 across, 2 up) on which a window's content is being resized below the size it
// was built at: there the views' give-way masks stand for their autoresizing masks.
extern unsigned gGivingWay;
// Resizes a window's content to `size`; the part of the change below the size the window
// was built at goes by the give-way masks.
void resizeContent(WindowImpl& w, Size size);

struct WindowImpl {
  Window* self = nullptr;
  // Expires when the window is deleted: a sheet answered later holds it weakly.
  std::shared_ptr<char> alive = std::make_shared<char>();
  std::string name;
  unsigned style = 0;
  bool panel = false;
  bool floating = false;
  bool worksWhenModal = false;
  bool acceptsMouseMoved = false;
  bool zoomed = false;
  Rect userFrame;                 // before zoom
  WindowWidget* widget = nullptr; // owned
  std::unique_ptr<View> content;
  Window* parent = nullptr;
  std::vector<Window*> children;
  View* firstResponder = nullptr;
  View* initialFirstResponder = nullptr;
  std::unique_ptr<UndoManager> undo;
  uint64_t shownSerial = 0;       // when it was last made visible
  bool inClose = false;
  std::function<void()> onResignKey;  // a transient popover closes
  // A resize the window did not ask for itself (the user's) restarts this 250 ms one-shot;
  // its end tells the views (viewDidEndLiveResize).
  QSize requestedSize;
  QTimer* liveResizeEnd = nullptr;  // owned by the widget
  // A window opened on a screen smaller than itself is cut to the screen's free area, and its
  // content, at its own size, scrolls inside it (null and empty while the window fits).
  QScrollArea* scroller = nullptr;  // owned by the widget
  QSize scrolledSize;
  // The content's least size on a small screen (Window::setContentMinSize); empty: its own.
  QSize minSize;
  // The size the window asked for while a small screen has it smaller or scrolling (empty
  // while it has its own size); the next showing starts from it.
  QSize wholeSize;
  Size builtSize;  // the content's size when the window was made

  void applyFlags();
};

// Context menus popped up so far: a scripted right click whose press opened one sends no
// release, as the menu takes it.
void noteContextMenu();
unsigned contextMenuCount();

// The cursor shown with the pointer over `v`: where the pointer last was when that lies on
// the view, otherwise at its middle, as the view sets it on the pointer's coming.
std::string cursorOver(View& v);

// Application state.
void ensureApplication();
bool scriptActive();
std::vector<Window*>& windowList();
uint64_t nextShowSerial();
void setKeyWindow(Window* w);
Window* currentKeyWindow();
void forgetWindow(Window* w);
void forgetView(View* v);

// Modal sessions.
struct ModalSession {
  Window* window = nullptr;
  QEventLoop* loop = nullptr;
  int code = ModalResponseStop;
  bool done = false;
};
std::vector<ModalSession*>& modalStack();
// Ends every modal run with Abort and makes new ones return at once (a failed script).
void tearDownRuns();
bool tornDown();
void resetTearDown();

// Tracking loop (nextEvent).
bool offerToTracking(const Event& e);
// Wakes every waiting tracking loop (they return a mouse-up once runs are torn down).
void wakeTrackingLoops();

// Alerts, panels and picks answered by the script. Implemented by the script player.
struct Prompt;

// Runs plug-in code called from Qt (actions, editing hooks, timers) so that nothing it
// throws unwinds through Qt: the failure is logged and kept for takeGuardedFailure().
void guarded(const std::string& what, const std::function<void()>& fn);
// The message of the last guarded failure since the previous call, or empty.
std::string takeGuardedFailure();

// System log line of the UI core (goes to the toolkit's log when it exists).
void logLine(const std::string& text);

}  // namespace tk::detail
