// Drops and drags: the synchronous path that tests and the scripted user drive, and real
// drags through Qt when there is a display.
#include <QDrag>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QWidget>

#include <map>

#include "gfx/QtBridge.h"
#include "services/PasteboardMime.h"
#include "toolkit/Pasteboard.h"
#include "toolkit/ScriptedUser.h"
#include "toolkit/View.h"
#include "toolkit/Application.h"
#include "ui/UiInternal.h"

namespace tk {

namespace {

// Overwritten at the start of each drag and kept after it ends. The operation is filled in later,
// by drop() or once a real drag returns.
std::optional<DragRecord> gLastDrag;
bool gSynchronous = false;
// The view a real drag of this process started from, while QDrag::exec runs.
View* gActiveSource = nullptr;

// Qt has no generic or private operation, so both travel as a move: Copy | Generic becomes
// CopyAction | MoveAction.
Qt::DropActions toQt(DragOperation ops) {
  Qt::DropActions a;
  if (ops & DragOperationCopy) a |= Qt::CopyAction;
  if (ops & (DragOperationMove | DragOperationGeneric | DragOperationPrivate)) a |= Qt::MoveAction;
  if (ops & DragOperationLink) a |= Qt::LinkAction;
  return a;
}

// A Qt move comes back as both Move and Generic, because toQt folds them together. Callers mask
// the result with what the source allows, which takes out the extra bit.
DragOperation fromQt(Qt::DropActions a) {
  DragOperation ops = DragOperationNone;
  if (a & Qt::CopyAction) ops |= DragOperationCopy;
  if (a & Qt::MoveAction) ops |= DragOperationMove | DragOperationGeneric;
  if (a & Qt::LinkAction) ops |= DragOperationLink;
  return ops;
}

// Qt wants a single action where a target may answer with several bits. Copy wins over move and
// move over link, so Move | Link gives MoveAction.
Qt::DropAction firstAction(DragOperation op) {
  if (op & DragOperationCopy) return Qt::CopyAction;
  if (op & (DragOperationMove | DragOperationGeneric | DragOperationPrivate)) return Qt::MoveAction;
  if (op & DragOperationLink) return Qt::LinkAction;
  return Qt::IgnoreAction;
}

// The cast comes before platformName(), since a plain QCoreApplication has no platform to ask
// about.
bool realDragsPossible() {
  if (gSynchronous || script::active()) return false;
  if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return false;
  const QString p = QGuiApplication::platformName();
  return p != QLatin1String("offscreen") && p != QLatin1String("minimal");
}

// A null source, or one that is no DraggingSource, fails the cast and is simply not told.
void tellSource(View* source, Point at, DragOperation op) {
  if (auto* s = dynamic_cast<DraggingSource*>(source)) s->draggedImageEnded(at, op);
}

}  // namespace

// Runs the target's side of a drop, for the synchronous path and for Qt's drops alike.
struct DropDispatch {
  // The target's answer is cut down to what the source permits: Copy | Move against a mask of Copy
  // leaves Copy. The result is stored because both draggingUpdated's default and the final drop
  // read it.
  static DragOperation enter(DropTarget& t, const DraggingInfo& info) {
    DragOperation op = t.draggingEntered(info) & info.draggingSourceOperationMask();
    t.lastEntered_ = op;
    return op;
  }
  static DragOperation update(DropTarget& t, const DraggingInfo& info) {
    DragOperation op = t.draggingUpdated(info) & info.draggingSourceOperationMask();
    t.lastEntered_ = op;
    return op;
  }
  static DragOperation last(const DropTarget& t) { return t.lastEntered_; }
  // Each step depends on the one before: prepare, then perform, then conclude. An operation of
  // None takes the exit call instead. draggingEnded comes last on both routes, so a target can
  // drop its drag state there.
  static DropResult finish(DropTarget& t, const DraggingInfo& info, DragOperation entered) {
    DropResult r;
    r.reached = true;
    r.entered = entered;
    if (entered != DragOperationNone) {
      r.prepared = t.prepareForDragOperation(info);
      if (r.prepared) r.performed = t.performDragOperation(info);
      if (r.performed) t.concludeDragOperation(info);
    } else {
      t.draggingExited(info);
    }
    t.draggingEnded(info);
    return r;
  }
};

namespace {

// Lets Qt's drags reach the views registered for them.
class DropFilter : public QObject {
 public:
  static DropFilter& instance() {
    static auto* f = new DropFilter;  // lives as long as the application
    return *f;
  }
  // Registering a widget again only replaces its entry. The filter and the destroyed connection
  // are set up once, on the first call.
  void attach(QWidget* w, View* view, DropTarget* target) {
    // This has to be read before the assignment below, which inserts the key.
    bool known = targets_.count(w) != 0;
    targets_[w] = {view, target};
    if (known) return;
    w->setAcceptDrops(true);
    w->installEventFilter(this);
    // The lambda uses w only as a map key, which is fine at a time when the widget is already
    // being torn down.
    connect(w, &QObject::destroyed, this, [this, w] { targets_.erase(w); });
  }
  // Searches by target rather than by widget, because the target may be in its destructor and only
  // its address is compared. The connection goes too, so the filter keeps no tie to the widget.
  void detach(DropTarget* target) {
    for (auto it = targets_.begin(); it != targets_.end();) {
      if (it->second.target == target) {
        disconnect(it->first, &QObject::destroyed, this, nullptr);
        it->first->removeEventFilter(this);
        it->first->setAcceptDrops(false);
        it = targets_.erase(it);
      } else {
        ++it;
      }
    }
  }

 protected:
  // Returning true keeps the event from the widget's own handlers. Events of other types, and
  // widgets without an entry, pass through untouched.
  bool eventFilter(QObject* obj, QEvent* e) override {
    auto t = e->type();
    if (t != QEvent::DragEnter && t != QEvent::DragMove && t != QEvent::DragLeave && t != QEvent::Drop)
      return false;
    auto it = targets_.find(static_cast<QWidget*>(obj));
    if (it == targets_.end()) return false;
    View& view = *it->second.view;
    DropTarget& target = *it->second.target;
    if (t == QEvent::DragLeave) {
      // A leave event carries neither data nor position, so the target gets the details kept from
      // the last enter or move.
      if (pending_) target.draggingExited(info(view, *pending_));
      pending_.reset();
      return true;
    }
    // Enter and move events derive from QDropEvent in Qt, so one cast serves the three types left
    // here.
    auto* de = static_cast<QDropEvent*>(e);
    Pending p;
    p.pasteboard = detail::pasteboardFromMime(de->mimeData());
    // Qt reports a source only for drags begun in this application. The view behind it is then the
    // one dragImage noted before exec.
    p.source = de->source() ? gActiveSource : nullptr;
    p.mask = fromQt(de->possibleActions());
    p.inView = view.impl().fromQt(de->position());
    pending_ = std::move(p);
    if (!target.acceptsTypesOf(pending_->pasteboard)) {
      de->ignore();
      return true;
    }
    // Built from pending_, since p has been moved from by now.
    DraggingInfo di = info(view, *pending_);
    if (t == QEvent::DragEnter || t == QEvent::DragMove) {
      DragOperation op = t == QEvent::DragEnter ? DropDispatch::enter(target, di) : DropDispatch::update(target, di);
      if (op == DragOperationNone) {
        de->ignore();
      } else {
        de->setDropAction(firstAction(op));
        de->accept();
      }
      return true;
    }
    // The drop goes ahead with what the target last answered while the drag moved over it.
    DropResult r = DropDispatch::finish(target, di, DropDispatch::last(target) & pending_->mask);
    if (r.performed) {
      // The action set here is what the drag's source gets back from exec.
      de->setDropAction(firstAction(r.entered));
      de->accept();
    } else {
      de->ignore();
    }
    // Cleared so that a later leave event does not report an exit for a drag that is over.
    pending_.reset();
    return true;
  }

 private:
  struct Entry {
    View* view;
    DropTarget* target;
  };
  struct Pending {
    Pasteboard pasteboard;
    View* source = nullptr;
    DragOperation mask = DragOperationNone;
    Point inView;
  };
  DraggingInfo info(View& view, const Pending& p) {
    return DraggingInfo(p.pasteboard, p.source, p.mask, view.convertTo(p.inView, nullptr), p.inView);
  }
  std::map<QWidget*, Entry> targets_;  // entries leave when their widget goes
  std::optional<Pending> pending_;
};

}  // namespace

// The filter holds raw target pointers, so the entry must go before the target does.
DropTarget::~DropTarget() {
  if (QCoreApplication::instance()) DropFilter::instance().detach(this);
}

// A target that overrides only draggingEntered thus keeps its first answer for the whole drag.
DragOperation DropTarget::draggingUpdated(const DraggingInfo&) { return lastEntered_; }

// The types are stored even without an application or widget, which is enough for drop(). Only a
// view that already has a widget is attached for Qt's drags.
void DropTarget::registerForDraggedTypes(const std::vector<std::string>& types) {
  types_ = types;
  if (!QCoreApplication::instance()) return;
  if (auto* view = dynamic_cast<View*>(this))
    if (QWidget* w = view->impl().widget) DropFilter::instance().attach(w, view, this);
}

void DropTarget::unregisterDraggedTypes() {
  types_.clear();
  if (QCoreApplication::instance()) DropFilter::instance().detach(this);
}

// One shared type is enough, and a target with no registered types accepts nothing.
bool DropTarget::acceptsTypesOf(const Pasteboard& pasteboard) const {
  for (const auto& t : types_)
    if (pasteboard.hasType(t)) return true;
  return false;
}

// Plays a whole drop in one call, with no Qt events. If the target takes no drops or shares no
// type, the result is empty and neither side is called.
DropResult drop(View& target, Point pointInView, const Pasteboard& pasteboard, View* source,
                DragOperation sourceMask) {
  auto* t = dynamic_cast<DropTarget*>(&target);
  if (!t || !t->acceptsTypesOf(pasteboard)) return {};
  if (auto* s = dynamic_cast<DraggingSource*>(source)) sourceMask &= s->draggingSourceOperationMask(true);
  DraggingInfo info(pasteboard, source, sourceMask, target.convertTo(pointInView, nullptr), pointInView);
  DropResult r = DropDispatch::finish(*t, info, DropDispatch::enter(*t, info));
  tellSource(source, pointInView, r.performed ? r.entered : DragOperationNone);
  // Completes the record left by dragImage, but only when the drop comes from that same source
  // view.
  if (gLastDrag && source && gLastDrag->source == source) gLastDrag->operation = r.performed ? r.entered : 0;
  return r;
}

// A named colour is also offered as a string, so targets registered only for strings can take the
// name.
DropResult dropColor(View& target, Point pointInView, const Color& color, const std::string& name,
                     View* source) {
  Pasteboard pb;
  pb.declareTypes({kColorPasteboardType});
  pb.writeColor(color, name);
  if (!name.empty()) pb.setString(name);
  return drop(target, pointInView, pb, source);
}

// Records the drag first, so lastDrag() works in either mode. Without real drags it tells the
// source None and returns at once; a later drop() from the same view supplies the outcome.
DragOperation dragImage(View& source, const Image& image, Point at, Point mouse, Size offset,
                        const Pasteboard& pasteboard, bool slideBack) {
  DragRecord rec;
  rec.source = &source;
  rec.image = image;
  rec.at = at;
  rec.mouse = mouse;
  rec.offset = offset;
  rec.pasteboard = pasteboard;
  rec.slideBack = slideBack;
  gLastDrag = rec;

  QWidget* widget = source.impl().widget;
  if (!realDragsPossible() || !widget) {
    tellSource(&source, at, DragOperationNone);
    return DragOperationNone;
  }

  // Qt deletes the QDrag itself after the drag, and the QDrag owns its mime data.
  auto* drag = new QDrag(widget);
  drag->setMimeData(detail::pasteboardToMime(pasteboard));
  if (!image.isNull()) {
    QImage img = bridge::toQImage(image);
    drag->setPixmap(QPixmap::fromImage(img));
    // `at` is the image's lower-left corner as the view sees it; Qt wants the pointer's
    // place in the image measured from its top-left.
    double h = image.height();
    // With `at` (10, 20) and height 30, the top edge is y = 50 in an unflipped view and y = -10 in
    // a flipped one.
    Point topLeft{at.x, source.isFlipped() ? at.y - h : at.y + h};
    QPointF hot = source.impl().toQt(mouse) - source.impl().toQt(topLeft);
    drag->setHotSpot(hot.toPoint());
  }
  DragOperation allowed = DragOperationEvery;
  if (auto* s = dynamic_cast<DraggingSource*>(&source)) allowed = s->draggingSourceOperationMask(true);
  gActiveSource = &source;
  // exec blocks until the drag ends while events keep arriving, so DropFilter may run inside this
  // call. That is why gActiveSource is set around it.
  Qt::DropAction done = drag->exec(toQt(allowed), firstAction(allowed & DragOperationCopy ? DragOperationCopy : allowed));
  gActiveSource = nullptr;
  DragOperation op = done == Qt::IgnoreAction ? DragOperationNone : fromQt(done) & allowed;
  // Checked again because a drag started from another view during exec would have replaced the
  // record.
  if (gLastDrag && gLastDrag->source == &source) gLastDrag->operation = op;
  tellSource(&source, at, op);
  return op;
}

DragOperation dragImage(View& source, const Image& image, Point at, Size offset, const Event& event,
                        const Pasteboard& pasteboard, bool slideBack) {
  return dragImage(source, image, at, event.locationIn(source), offset, pasteboard, slideBack);
}

std::optional<DragRecord> lastDrag() { return gLastDrag; }
void setSynchronousDrags(bool on) { gSynchronous = on; }
// Also true when no real drag could run, whatever the switch says.
bool synchronousDrags() { return gSynchronous || !realDragsPossible(); }

}  // namespace tk
