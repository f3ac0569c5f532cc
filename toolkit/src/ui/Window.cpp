/*
 * Implements top-level windows on Qt: their frames, stacking, key and first-responder roles,
 * parent and child links, modality checks and the registry of layouts that build them. Frames are
 * y-up with the origin at the bottom left of the primary screen and are converted at the Qt
 * boundary. Size changes go through resizeContent(), which passes them down the view tree. Showing
 * a hidden window first fits it to the screen, where content that cannot shrink enough goes into a
 * scroll area. Live windows sit in one shared list, used for lookup by name, for passing on the
 * key role and for clearing pointers to destroyed views.
 */
#include "toolkit/Window.h"

#include <QApplication>
#include <QBackingStore>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QPixmap>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>

#include "toolkit/Application.h"
#include "toolkit/UndoManager.h"
#include "gfx/GfxInternal.h"
#include "ui/UiInternal.h"

namespace tk {

using detail::WindowImpl;

namespace detail {

// Holds the windows in order of creation; initWindow() appends and forgetWindow() removes. named()
// relies on this order to choose among hidden windows.
std::vector<Window*>& windowList() {
  static std::vector<Window*> w;
  return w;
}

// A higher number means shown later. It orders windows by when they last appeared, for named() and
// for the choice of the next key window.
uint64_t nextShowSerial() {
  static uint64_t n = 0;
  return ++n;
}

namespace {
Window* gKey = nullptr;
}

void setKeyWindow(Window* w) { gKey = w; }
// A hidden window does not count as key even while it is still recorded as such.
Window* currentKeyWindow() { return gKey && gKey->isVisible() ? gKey : nullptr; }
void forgetWindow(Window* w) {
  if (gKey == w) gKey = nullptr;
  auto& l = windowList();
  l.erase(std::remove(l.begin(), l.end(), w), l.end());
}
// Called from the view's destructor, so that no listed window keeps a responder pointer to a dead
// view. It compares addresses only and does not touch the view.
void forgetView(View* v) {
  for (Window* w : windowList()) {
    WindowImpl& i = w->impl();
    if (i.firstResponder == v) i.firstResponder = nullptr;
    if (i.initialFirstResponder == v) i.initialFirstResponder = nullptr;
  }
}

static QRect screenRect() {
  QScreen* s = QGuiApplication::primaryScreen();
  // Without a screen a fixed size stands in, so the conversions below still have a height to work
  // with.
  return s ? s->geometry() : QRect(0, 0, 1280, 800);
}
static QRect visibleScreenRect() {
  QScreen* s = QGuiApplication::primaryScreen();
  return s ? s->availableGeometry() : QRect(0, 0, 1280, 800);
}
// y-up screen rectangle <-> Qt's y-down global rectangle.
static Rect fromScreenQt(const QRect& q) {
  // The flip uses the primary screen's height: on a screen 800 high, a Qt rectangle at y 100 and
  // 300 high has its y-up origin at 800 - 100 - 300 = 400. toScreenQt() undoes this and rounds to
  // whole pixels.
  double h = screenRect().height();
  return {double(q.x()), h - q.y() - q.height(), double(q.width()), double(q.height())};
}
static QRect toScreenQt(const Rect& r) {
  double h = screenRect().height();
  return QRect(int(std::lround(r.x())), int(std::lround(h - r.y() - r.height())),
               int(std::lround(r.width())), int(std::lround(r.height())));
}

void resizeContent(WindowImpl& i, Size to) {
  View* c = i.content.get();
  if (!c) return;
  const Size from = c->frame().size, built = i.builtSize;
  // Each side in at most two steps, so that a step lies wholly below the built size (there
  // the give-way masks serve) or wholly at or above it.
  auto mid = [](double a, double b, double l) { return (a < l && b > l) || (a > l && b < l) ? l : b; };
  // With a built width of 600, going from 800 to 400 stops at 600. The first step uses the
  // ordinary masks and the second, from 600 to 400, the give-way ones. Each axis is split on its
  // own.
  const Size step{mid(from.width, to.width, built.width), mid(from.height, to.height, built.height)};
  auto below = [](double a, double b, double l) { return std::max(a, b) <= l && a != b && std::min(a, b) < l; };
  auto resize = [&](Size a, Size b) {
    // Set only for the length of setFrame(), which resizes the whole subtree before it returns.
    // Left set, it would make later, unrelated resizes use the give-way masks.
    gGivingWay = (below(a.width, b.width, built.width) ? 1u : 0u) | (below(a.height, b.height, built.height) ? 2u : 0u);
    c->setFrame({0, 0, b.width, b.height});
    gGivingWay = 0;
  };
  resize(from, step);
  if (step != to) resize(step, to);
}

WindowWidget::WindowWidget(WindowImpl* w, Qt::WindowFlags flags) : QWidget(nullptr, flags), owner(w) {}

static void endLiveResize(View* v) {
  v->viewDidEndLiveResize();
  for (View* c : v->subviews()) endLiveResize(c);
}

// Follows the widget's new size with the content, then decides whether the user is dragging the
// window's edge. A size that the code itself asked for, or a hidden window, ends before the
// live-resize timer.
void WindowWidget::resizeEvent(QResizeEvent*) {
  if (owner->scroller) {
    owner->scroller->setGeometry(rect());
    // The content grows with a window the user makes larger than it, beside the scroll bars.
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    QSize room = size();
    // A bar appears beside the side that does not fit and takes room from the other. With content
    // of 800 by 600, a window of 700 by 700 and bars of 16, the height left is 684, so the content
    // becomes 800 by 684.
    if (room.height() < owner->scrolledSize.height()) room.rwidth() -= bar;
    if (room.width() < owner->scrolledSize.width()) room.rheight() -= bar;
    const QSize shown = owner->scrolledSize.expandedTo(room);
    resizeContent(*owner, {double(shown.width()), double(shown.height())});
  } else if (owner->content) {
    resizeContent(*owner, {double(width()), double(height())});
  }
  if (size() == owner->requestedSize || !isVisible()) return;
  // The timer is made once and restarted at every resize, so the views hear of the end only after
  // 250 milliseconds without a change.
  if (!owner->liveResizeEnd) {
    owner->liveResizeEnd = new QTimer(this);
    owner->liveResizeEnd->setSingleShot(true);
    owner->liveResizeEnd->setInterval(250);
    QObject::connect(owner->liveResizeEnd, &QTimer::timeout, this, [this] {
      owner->requestedSize = size();
      if (owner->content) endLiveResize(owner->content.get());
    });
  }
  owner->liveResizeEnd->start();
}
void WindowWidget::moveEvent(QMoveEvent*) {}
void WindowWidget::closeEvent(QCloseEvent* e) {
  // The title bar's close button: the window decides, and is hidden, never destroyed.
  e->ignore();
  // While close() is running, a close event from Qt must not ask the window again.
  if (!owner->inClose) owner->self->performClose();
}
void WindowWidget::changeEvent(QEvent* e) {
  if (e->type() == QEvent::ActivationChange) {
    // Losing activation reports onResignKey but leaves the key window recorded, so it still counts
    // as key until another window takes over or it is hidden.
    if (isActiveWindow()) setKeyWindow(owner->self);
    else if (owner->onResignKey) owner->onResignKey();
  }
  QWidget::changeEvent(e);
}
// Handles keys that reach the top-level widget. The order is tracking, key equivalents, the first
// responder, then Qt's default. A first responder backed by a native widget is passed over here.
void WindowWidget::keyPressEvent(QKeyEvent* k) {
  Event e;
  e.type = EventType::KeyDown;
  e.characters = k->text().toStdString();
  if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) e.characters = "\r";
  if (k->key() == Qt::Key_Escape) e.characters = "\x1b";
  e.modifierFlags = fromQtModifiers(k->modifiers()) | heldModifiers();
  e.window = owner->self;
  e.timestamp = uptime();
  if (offerToTracking(e)) return;
  // A key nothing took: a button's key equivalent, else the first responder if it is ours.
  if (performKeyEquivalent(*owner->self, e)) return;
  if (View* fr = owner->firstResponder; fr && !fr->impl().native) {
    deliver(*fr, e);
    return;
  }
  QWidget::keyPressEvent(k);
}
void WindowWidget::keyReleaseEvent(QKeyEvent* k) { QWidget::keyReleaseEvent(k); }

// Rebuilds the Qt window flags from the style, panel, floating and parent state, and has to run
// after any of these changes.
void WindowImpl::applyFlags() {
  Qt::WindowFlags f = panel || floating ? Qt::Tool : Qt::Window;
  if (!(style & TitledWindow)) f |= Qt::FramelessWindowHint;
  if (floating && !parent) f |= Qt::WindowStaysOnTopHint;
  // Setting a parent with new flags hides the widget and can move it, so its visibility and
  // geometry are saved before and restored after.
  bool vis = widget->isVisible();
  QRect g = widget->geometry();
  QWidget* pw = parent ? parent->impl().widget : nullptr;
  widget->setParent(pw, f);
  widget->setGeometry(g);
  if (vis) widget->show();
}

// The content at `size` inside a scroll area filling the window, or back in the window itself.
static void scrollContent(WindowImpl& i, QSize size) {
  if (!i.scroller) {
    i.scroller = new QScrollArea(i.widget);
    i.scroller->setFrameShape(QFrame::NoFrame);
    i.scroller->setWidgetResizable(false);
  }
  i.scrolledSize = size;
  i.scroller->setGeometry(i.widget->rect());
  if (i.content) {
    // Must be set before the resize, since place() would otherwise move a widget whose position
    // belongs to the scroll area.
    i.content->impl().placedByParent = true;
    resizeContent(i, {double(size.width()), double(size.height())});
    if (i.scroller->widget() != i.content->impl().widget) i.scroller->setWidget(i.content->impl().widget);
    i.content->impl().widget->show();
  }
  i.scroller->show();
}
// Takes the content out of the scroll area and back into the window, then fits it to the window's
// size. Without a scroll area it does nothing.
static void stopScrolling(WindowImpl& i) {
  if (!i.scroller) return;
  if (i.content && i.scroller->widget() == i.content->impl().widget) {
    // The scroll area owns its widget and would delete it along with itself, so the widget is
    // taken out first.
    QWidget* w = i.scroller->takeWidget();
    w->setParent(i.widget);
    // Cleared before the resize so that place() sets the position again as well as the size.
    i.content->impl().placedByParent = false;
    resizeContent(i, {double(i.widget->width()), double(i.widget->height())});
    w->show();
  }
  delete i.scroller;
  i.scroller = nullptr;
  i.scrolledSize = QSize();
}

// The window at its whole size, top left where it stands, placed inside the screen's free area
// less its frame. Where it is larger, it opens as small as that area but no smaller than its
// content's minimum, its content giving way by its autoresizing masks; what is still larger
// scrolls.
static void placeOnScreen(WindowImpl& i) {
  QWidget* w = i.widget;
  const QRect g = w->geometry(), fg = w->frameGeometry();
  // A window that was cut down earlier starts from its remembered whole size, so it opens whole
  // again once there is room.
  const QSize whole = i.wholeSize.isEmpty() ? g.size() : i.wholeSize;
  // The frame's edges are known once the window was shown (0 before, and without a window manager).
  const int titleBar = std::max(0, g.y() - fg.y()), left = std::max(0, g.x() - fg.x()),
            right = std::max(0, fg.right() - g.right()), bottom = std::max(0, fg.bottom() - g.bottom());
  Rect area = fromScreenQt(visibleScreenRect());
  // The window's borders are taken off the left, right and bottom here. The title bar stays in the
  // height and is handed to placeInside() separately, which keeps it free at the top.
  area = {area.x() + left, area.y() + bottom, std::max(0.0, area.width() - left - right),
          std::max(0.0, area.height() - bottom)};
  const Size room{area.width(), area.height() - titleBar};
  const Size least{double(i.minSize.width()), double(i.minSize.height())};
  const Size fit = fittedContentSize({double(whole.width()), double(whole.height())}, least, room);
  const QSize content(int(std::lround(fit.width)), int(std::lround(fit.height)));
  QRect q = toScreenQt(placeInside(fromScreenQt(QRect(g.topLeft(), content)), area, titleBar));
  // A difference means that placeInside() had to cut the window below what the content needs, so
  // the content has to scroll.
  if (q.size() != content) {
    // Room for the scroll bar of the side that was cut, so the other side need not scroll too.
    const int bar = w->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // Content of 900 by 600 in room for 1000 by 500 is cut in height, so the window asks for 916
    // wide with a bar of 16 and ends up 916 by 500. The content keeps its full 900 in view.
    const QSize barred = content + QSize(q.height() < content.height() ? bar : 0, q.width() < content.width() ? bar : 0);
    q = toScreenQt(placeInside(fromScreenQt(QRect(g.topLeft(), barred)), area, titleBar));
    scrollContent(i, content);
  } else {
    stopScrolling(i);
  }
  // Empty means the window stands at its whole size. Otherwise the size is kept for the next
  // showing and for frameString().
  i.wholeSize = q.size() == whole ? QSize() : whole;
  if (!(i.style & ResizableWindow)) w->setFixedSize(q.size());
  // Recorded before the geometry changes, so that resizeEvent() recognises the size as asked for
  // and does not start a live resize.
  i.requestedSize = q.size();
  w->setGeometry(q);
  // The content takes its size now, not at the resize event Qt sends a hidden window when shown.
  if (!i.scroller) resizeContent(i, {double(q.width()), double(q.height())});
}

}  // namespace detail

// Wanting 900 with room for 700, a side gets 700 if its minimum is 400, and 800 if its minimum is
// 800, which then has to scroll. A minimum of 0 means that none was given and the side keeps its
// 900. The result never exceeds the wanted size, even with a larger minimum.
Size fittedContentSize(Size whole, Size least, Size room) {
  auto side = [](double want, double min, double have) {
    if (want <= have || min <= 0) return want;
    return std::min(want, std::max(min, have));
  };
  return {side(whole.width, least.width, room.width), side(whole.height, least.height, room.height)};
}

// Moves a frame inside the available area and shrinks it only if it is too large, leaving the
// title bar's height free above. In an area of 1000 by 800 at the origin with a title bar of 30, a
// frame at (900, 600) of 300 by 200 moves to (700, 570), its top at 770. An area without room
// returns the frame unchanged.
Rect placeInside(const Rect& frame, const Rect& available, double titleBar) {
  const double roomH = available.height() - std::max(0.0, titleBar);
  if (available.width() <= 0 || roomH <= 0) return frame;
  const double w = std::min(frame.width(), available.width()), h = std::min(frame.height(), roomH);
  return {std::clamp(frame.x(), available.x(), available.maxX() - w),
          std::clamp(frame.y(), available.y(), available.y() + roomH - h), w, h};
}

static void initWindow(Window* self, WindowImpl& i, const std::string& name, const Rect& r, unsigned style,
                       bool panel) {
  detail::ensureApplication();
  i.self = self;
  i.name = name;
  i.style = style;
  i.panel = panel;
  i.widget = new detail::WindowWidget(&i, panel ? Qt::Tool : Qt::Window);
  i.widget->setWindowTitle(QString::fromStdString(name));
  i.widget->setAttribute(Qt::WA_DeleteOnClose, false);
  // The widget was created with the flags of a titled window, so only a window without a title bar
  // needs them rebuilt.
  if (!(style & TitledWindow)) i.applyFlags();
  i.content = std::make_unique<View>(Rect{0, 0, r.width(), r.height()});
  // This link is what lets each view below the content find its window through findWindow().
  i.content->impl().window = self;
  i.content->impl().widget->setParent(i.widget);
  i.content->impl().place();
  i.content->impl().widget->show();
  i.requestedSize = detail::toScreenQt(r).size();
  i.widget->setGeometry(detail::toScreenQt(r));
  if (!(style & ResizableWindow)) i.widget->setFixedSize(int(std::lround(r.width())), int(std::lround(r.height())));
  i.userFrame = r;
  // The size below which the content's give-way masks take over in resizeContent().
  i.builtSize = r.size;
  detail::windowList().push_back(self);
}

Rect screenVisibleFrame() {
  detail::ensureApplication();
  return detail::fromScreenQt(detail::visibleScreenRect());
}

Window::Window(const std::string& name, const Rect& r, unsigned style) : impl_(std::make_unique<WindowImpl>()) {
  initWindow(this, *impl_, name, r, style, false);
}
Window::Window(PanelTag, const std::string& name, const Rect& r, unsigned style)
    : impl_(std::make_unique<WindowImpl>()) {
  initWindow(this, *impl_, name, r, style, true);
}
Panel::Panel(const std::string& name, const Rect& r, unsigned style) : Window(PanelTag{}, name, r, style) {}

Window::~Window() {
  impl_->alive.reset();
  detail::forgetWindow(this);
  // Children are detached, not destroyed. Their Qt widgets are parented to this one and would be
  // deleted with it, so they must be released first. The loop runs over a copy because each
  // removal edits the list.
  for (Window* c : std::vector<Window*>(impl_->children)) removeChildWindow(*c);
  if (impl_->parent) impl_->parent->removeChildWindow(*this);
  // Entries of the modal stack stay in place and only lose their pointer to this window.
  for (auto* s : detail::modalStack())
    if (s->window == this) s->window = nullptr;
  // The views go before the window's widget, so each can still delete its own widget. Detaching
  // from the parent above also has to come earlier, as it rebuilds this widget's flags.
  impl_->content.reset();
  delete impl_->widget;
}

const std::string& Window::name() const { return impl_->name; }
void Window::setTitle(const std::string& t) { impl_->widget->setWindowTitle(QString::fromStdString(t)); }
std::string Window::title() const { return impl_->widget->windowTitle().toStdString(); }
View* Window::contentView() const { return impl_->content.get(); }

// Takes ownership and destroys the previous content. A null view is refused and the current
// content stays. The first responder is cleared beforehand because it belonged to the old tree.
View* Window::setContentView(std::unique_ptr<View> v) {
  if (!v) return nullptr;
  if (v->superview()) v->removeFromSuperview().release();
  impl_->firstResponder = nullptr;
  impl_->content = std::move(v);
  View* c = impl_->content.get();
  c->impl().window = this;
  c->impl().widget->setParent(impl_->widget);
  c->setFrame({0, 0, double(impl_->widget->width()), double(impl_->widget->height())});
  c->impl().widget->show();
  // If the window is scrolling, the new content has to move into the scroll area at the scrolled
  // size.
  if (impl_->scroller) detail::scrollContent(*impl_, impl_->scrolledSize);
  return c;
}

static View* findIn(View* v, const std::string& name, bool byAction);

View* Window::find(const std::string& name) const {
  if (name.empty() || !impl_->content) return nullptr;
  // Outlets are searched through the whole tree before any action name, so an outlet deep in the
  // tree wins over a matching action near the top.
  if (View* v = findIn(impl_->content.get(), name, false)) return v;
  return findIn(impl_->content.get(), name, true);
}

}  // namespace tk

// The action-name lookup lives with the controls; declared here to keep Window free of them.
namespace tk::detail {
std::string actionNameOf(const View* v);
}

namespace tk {

static View* findIn(View* v, const std::string& name, bool byAction) {
  if (!byAction && v->outlet() == name) return v;
  if (byAction) {
    std::string a = detail::actionNameOf(v);
    if (!a.empty()) {  // with or without an outlet, as the scripted user names controls
      if (a == name) return v;
      // An action name that ends in a colon is also found without it: "save:" answers to both
      // "save:" and "save".
      if (a.back() == ':' && a.substr(0, a.size() - 1) == name) return v;
    }
  }
  for (View* c : v->subviews())
    if (View* f = findIn(c, name, byAction)) return f;
  return nullptr;
}

Rect Window::frame() const { return detail::fromScreenQt(impl_->widget->geometry()); }

void Window::setFrame(const Rect& r) {
  detail::stopScrolling(*impl_);  // the frame asked for is the whole window; it is placed again when shown
  impl_->wholeSize = QSize();
  QRect q = detail::toScreenQt(r);
  // A window that is not resizable has its size locked, so the lock must move to the new size
  // before the geometry is set.
  if (!(impl_->style & ResizableWindow)) impl_->widget->setFixedSize(q.size());
  impl_->requestedSize = q.size();
  impl_->widget->setGeometry(q);
  // A hidden window gets its resize event only when it is shown, so the content is sized here
  // already.
  detail::resizeContent(*impl_, {double(q.width()), double(q.height())});
  // Keeps the last frame set outside a zoom, the one zoom() returns to.
  if (!impl_->zoomed) impl_->userFrame = r;
}
void Window::setFrameOrigin(Point o) {
  Rect f = frame();
  f.origin = o;
  setFrame(f);
}
void Window::setContentSize(Size s) {
  Rect f = frame();
  double top = f.maxY();
  // In y-up coordinates a fixed top means moving the origin: a frame at y 100 and 300 high, cut to
  // 200, goes to y 200.
  setFrame({f.x(), top - s.height, s.width, s.height});  // the top edge stays
}
// Negative values become 0, which fittedContentSize() reads as no minimum. Nothing is resized now;
// the value counts the next time the window is placed on screen.
void Window::setContentMinSize(Size s) {
  impl_->minSize = QSize(int(std::lround(std::max(0.0, s.width))), int(std::lround(std::max(0.0, s.height))));
}
Size Window::contentMinSize() const { return {double(impl_->minSize.width()), double(impl_->minSize.height())}; }
void Window::center() {
  Rect f = frame(), s = detail::fromScreenQt(detail::visibleScreenRect());
  // Sits a sixth of the free height above the middle. With 900 free from y 0 and a window 300
  // high, y is 450 - 150 + 150 = 450.
  setFrameOrigin({std::round(s.midX() - f.width() / 2), std::round(s.midY() - f.height() / 2 + s.height() / 6)});
}

// Writes eight whole numbers: the window's x, y, width and height, then the same four for the
// screen's free area. setFrameFromString() reads back the first four and ignores the rest.
std::string Window::frameString() const {
  // The whole window, also while a small screen has it smaller or scrolling.
  const QRect g = impl_->widget->geometry();
  Rect f = detail::fromScreenQt(impl_->wholeSize.isEmpty() ? g : QRect(g.topLeft(), impl_->wholeSize)),
       s = detail::fromScreenQt(detail::visibleScreenRect());
  std::ostringstream o;
  o << std::lround(f.x()) << ' ' << std::lround(f.y()) << ' ' << std::lround(f.width()) << ' '
    << std::lround(f.height()) << ' ' << std::lround(s.x()) << ' ' << std::lround(s.y()) << ' '
    << std::lround(s.width()) << ' ' << std::lround(s.height());
  return o.str();
}

bool Window::setFrameFromString(const std::string& str) {
  std::istringstream in(str);
  double v[4];
  for (double& d : v)
    if (!(in >> d) || !std::isfinite(d)) return false;
  // Sizes that are not positive or exceed 100000 are refused, as are missing or non-finite numbers
  // above. The window is not touched in those cases.
  if (v[2] <= 0 || v[3] <= 0 || v[2] > 100000 || v[3] > 100000) return false;
  setFrame({v[0], v[1], v[2], v[3]});
  return true;
}

void Window::zoom() {
  if (impl_->zoomed) {
    impl_->zoomed = false;
    setFrame(impl_->userFrame);
    return;
  }
  Rect user = frame();
  // Set before setFrame() so that the zoomed frame does not overwrite `userFrame`. Going back, the
  // flag is cleared first and the restored frame is recorded as usual.
  impl_->zoomed = true;
  setFrame(detail::fromScreenQt(detail::visibleScreenRect()));
  impl_->userFrame = user;
}
bool Window::isZoomed() const { return impl_->zoomed; }

void Window::makeKeyAndOrderFront() {
  // Showing must come first, because makeKeyWindow() ignores a window that is not visible.
  orderFront();
  makeKeyWindow();
}
void Window::orderFront() {
  if (!impl_->widget->isVisible()) {
    // Only going from hidden to shown takes a new number; bringing a visible window forward does
    // not.
    impl_->shownSerial = detail::nextShowSerial();
    // On a screen, inside its free area; offscreen windows keep their frames (the platform's
    // screen is a stand-in).
    if (!isOffscreen()) detail::placeOnScreen(*impl_);
  }
  impl_->widget->show();
  if (isOffscreen()) return;  // no stacking order to change
  impl_->widget->raise();
  // Raised after their parent so that the visible children stay above it.
  for (Window* c : impl_->children)
    if (c->isVisible()) c->impl().widget->raise();
}
void Window::orderFrontRegardless() { orderFront(); }
void Window::orderOut() {
  impl_->widget->hide();
  // Out of sight, a window keeps no pixels: Qt's backing store is sized again when it is
  // next painted, and the spare bitmaps its views drew in go back to the system. Empty, not
  // unset: an unset size made the X backing store ask for 17 GB and warn on every close.
  if (QBackingStore* store = impl_->widget->backingStore()) store->resize(QSize(0, 0));
  detail::releaseSparePixels();
  // The window is already hidden, so if it was key, currentKeyWindow() now returns null. Another
  // visible window that holds the role keeps it.
  if (detail::currentKeyWindow() == nullptr || detail::currentKeyWindow() == this) {
    detail::setKeyWindow(nullptr);
    // The key role passes to the innermost modal window, else to the window shown last.
    Window* next = modalWindow();
    if (!next || !next->isVisible()) {
      next = nullptr;
      for (Window* w : detail::windowList())
        if (w != this && w->isVisible() && (!next || w->impl().shownSerial > next->impl().shownSerial)) next = w;
    }
    if (next) detail::setKeyWindow(next);
  }
}
// Hides the window without destroying it, so it can be shown again. The flag stops a second close
// while onClose() is running.
void Window::close() {
  if (impl_->inClose) return;
  impl_->inClose = true;
  if (onClose) onClose();
  orderOut();
  impl_->inClose = false;
}
// The only path that asks shouldClose(); calling close() directly skips the question.
void Window::performClose() {
  if (shouldClose && !shouldClose()) return;
  close();
}
bool Window::isVisible() const { return impl_->widget->isVisible(); }
bool Window::isKeyWindow() const { return detail::currentKeyWindow() == this; }
void Window::makeKeyWindow() {
  if (!isVisible()) return;
  detail::setKeyWindow(this);
  if (!isOffscreen()) impl_->widget->activateWindow();
  // The initial first responder is used only while there is none, so coming back to a window keeps
  // its focus.
  if (!impl_->firstResponder && impl_->initialFirstResponder) makeFirstResponder(impl_->initialFirstResponder);
}

void Window::addChildWindow(Window& child) {
  // A window that is already a child is just brought forward, and a window cannot become its own
  // child.
  if (&child == this || child.impl_->parent == this) {
    if (child.isVisible() && !isOffscreen()) child.impl_->widget->raise();
    return;
  }
  // A window has at most one parent, so it leaves the old one first. applyFlags() then carries the
  // new link over to the Qt widgets.
  if (child.impl_->parent) child.impl_->parent->removeChildWindow(child);
  child.impl_->parent = this;
  impl_->children.push_back(&child);
  child.impl_->applyFlags();
}
void Window::removeChildWindow(Window& child) {
  auto& c = impl_->children;
  if (std::find(c.begin(), c.end(), &child) == c.end()) return;
  c.erase(std::remove(c.begin(), c.end(), &child), c.end());
  child.impl_->parent = nullptr;
  child.impl_->applyFlags();
}
Window* Window::parentWindow() const { return impl_->parent; }

// The old responder may refuse to resign, and then nothing changes. Once it has resigned, a
// refusal by the new view leaves the window with no first responder. A null view clears the role.
bool Window::makeFirstResponder(View* v) {
  View* old = impl_->firstResponder;
  if (old == v) return true;
  if (old && !old->resignFirstResponder()) return false;
  if (v && (v->window() != this || !v->acceptsFirstResponder() || !v->becomeFirstResponder())) {
    impl_->firstResponder = nullptr;
    return false;
  }
  impl_->firstResponder = v;
  // The role is stored before Qt's focus moves, so noteFocus(), which the focus change triggers
  // for a ViewWidget, finds the same view already recorded.
  if (v && v->impl().widget) v->impl().widget->setFocus(Qt::OtherFocusReason);
  return true;
}
View* Window::firstResponder() const { return impl_->firstResponder; }
void Window::setInitialFirstResponder(View* v) { impl_->initialFirstResponder = v; }
void Window::selectNextKeyView() {
  View* start = impl_->firstResponder ? impl_->firstResponder : impl_->initialFirstResponder;
  if (!start) return;
  View* v = start->nextKeyView();
  // Views that are hidden or refuse the role are skipped. The limit ends a chain that loops
  // without coming back to the start, such as A to B to C to B.
  for (int guard = 0; v && v != start && guard < 10000; ++guard, v = v->nextKeyView())
    if (!v->isHiddenOrHasHiddenAncestor() && v->acceptsFirstResponder() && makeFirstResponder(v)) return;
}
void Window::setAcceptsMouseMovedEvents(bool on) { impl_->acceptsMouseMoved = on; }
bool Window::acceptsMouseMovedEvents() const { return impl_->acceptsMouseMoved; }

UndoManager& Window::undoManager() {
  // Created on first use, so a window that never asks for undo has none.
  if (!impl_->undo) impl_->undo = std::make_unique<UndoManager>();
  return *impl_->undo;
}

void Window::displayIfNeeded() {
  // Marked views are painted by the update request Qt posts to the top-level widget.
  QCoreApplication::sendPostedEvents(impl_->widget, QEvent::UpdateRequest);
}

bool Window::writeSnapshotPNG(const std::string& path, std::string* why) const {
  // A window cut to a small screen shows its whole content.
  QWidget* shown = impl_->scroller && impl_->content ? impl_->content->impl().widget.data() : impl_->widget;
  return detail::writePixmapPNG(shown->grab(), path, why);
}

bool Window::isPanel() const { return impl_->panel; }
void Window::setFloatingPanel(bool on) {
  // Rebuilding the flags hides and shows the widget again, so it is avoided when nothing changes.
  if (impl_->floating == on) return;
  impl_->floating = on;
  impl_->applyFlags();
}
bool Window::isFloatingPanel() const { return impl_->floating; }
void Window::setWorksWhenModal(bool on) { impl_->worksWhenModal = on; }
bool Window::worksWhenModal() const { return impl_->worksWhenModal; }

// During a modal run, input is allowed to the modal window itself, to windows marked as working
// when modal, and to windows below the modal one through their parents.
bool Window::acceptsInput() const {
  Window* m = modalWindow();
  if (!m || m == this || impl_->worksWhenModal) return true;
  for (Window* p = impl_->parent; p; p = p->impl().parent)
    if (p == m) return true;
  return false;
}

// Several windows may share a name. A visible one wins over a hidden one, the one shown last wins
// among visible ones, and the one created last among hidden ones. Returns null if none matches.
Window* Window::named(const std::string& name) {
  Window* best = nullptr;
  for (Window* w : detail::windowList()) {
    if (w->name() != name) continue;
    if (!best) best = w;
    else if (w->isVisible() && (!best->isVisible() || w->impl().shownSerial >= best->impl().shownSerial)) best = w;
    else if (!best->isVisible() && !w->isVisible()) best = w;  // the most recent one
  }
  return best;
}
std::vector<Window*> Window::all() { return detail::windowList(); }

// --- layouts

static std::map<std::string, LayoutBuilder>& layouts() {
  // Created at first use, so layouts can be registered from static initialisers in any order.
  // Registering a name again replaces the earlier builder.
  static std::map<std::string, LayoutBuilder> m;
  return m;
}

void registerLayout(const std::string& name, LayoutBuilder build) { layouts()[name] = std::move(build); }

bool loadLayout(const std::string& name, const LayoutBuilder& build, const std::string& failureMessage) {
  detail::ensureApplication();
  size_t before = detail::windowList().size();
  bool ok = false;
  try {
    // An empty builder counts as a failure. Exceptions end here as well and are turned into false,
    // so a failing layout does not reach the caller as a throw.
    ok = build && build();
  } catch (const std::exception& e) {
    detail::logLine("layout " + name + ": " + e.what());
    ok = false;
  } catch (...) {
    ok = false;
  }
  // A builder that reports success must also leave a window behind: either the number of windows
  // has changed or one with the layout's name exists.
  if (ok && detail::windowList().size() == before && !Window::named(name)) ok = false;
  if (!ok && !failureMessage.empty()) detail::logLine(failureMessage);
  return ok;
}

bool loadLayout(const std::string& name, const std::string& failureMessage) {
  auto it = layouts().find(name);
  // An unknown name fails with the same message as a builder that fails, so the caller does not
  // see which it was.
  if (it == layouts().end()) {
    if (!failureMessage.empty()) detail::logLine(failureMessage);
    return false;
  }
  return loadLayout(name, it->second, failureMessage);
}

}  // namespace tk
