#include "toolkit/UndoManager.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <deque>
#include <vector>

namespace tk {

namespace {

struct Entry {
  const void* target;
  UndoManager::Action action;
};

// Nested groups are flattened into their top-level group: undoing the whole group runs the
// same actions in the same (reversed) order either way.
struct Group {
  std::string name;
  std::vector<Entry> entries;
  bool implicit = false;  // opened by a registration while grouping by event
};

}  // namespace

struct UndoManager::Impl {
  enum class State { Normal, Undoing, Redoing };

  std::deque<Group> undoStack, redoStack;  // back = newest
  Group open;                              // the top-level group being built
  int level = 0;                           // open groups
  int levels = 0;
  bool byEvent = true;
  int disabled = 0;
  bool closePosted = false;
  State state = State::Normal;

  std::deque<Group>& destination() { return state == State::Undoing ? redoStack : undoStack; }

  void trim(std::deque<Group>& stack) {
    if (levels > 0)
      while (stack.size() > static_cast<size_t>(levels)) stack.pop_front();
  }

  void closeTopLevel() {
    level = 0;
    Group g = std::move(open);
    open = Group{};
    if (g.entries.empty()) return;
    auto& dest = destination();
    dest.push_back(std::move(g));
    trim(dest);
  }

  void end() {
    if (level == 0) return;
    if (--level == 0) closeTopLevel();
  }

  // The implicit group of grouping by event closes when control returns to the event loop.
  void closeImplicit() {
    if (level == 1 && open.implicit) end();
  }

  // A step may be undone with one group still open, which is closed first; deeper nesting is
  // a caller's fault and refused.
  bool closeForReplay() {
    if (level == 1) end();
    return level == 0;
  }

  // Runs one step's actions newest first, collecting what they register into the opposite
  // stack. The state is restored even when an action throws.
  bool replay(std::deque<Group>& from, State as) {
    if (state != State::Normal || !closeForReplay() || from.empty()) return false;
    Group step = std::move(from.back());
    from.pop_back();

    struct Scope {
      Impl& d;
      ~Scope() {
        // Whatever the actions left open belongs to this step.
        if (d.level > 0) {
          d.level = 1;
          d.end();
        }
        d.state = State::Normal;
      }
    } scope{*this};

    state = as;
    level = 1;
    open = Group{};
    open.name = step.name;
    for (auto it = step.entries.rbegin(); it != step.entries.rend(); ++it) it->action();
    return true;
  }
};

UndoManager::UndoManager() : d_(std::make_shared<Impl>()) {}
UndoManager::~UndoManager() = default;

void UndoManager::setLevelsOfUndo(int levels) {
  d_->levels = levels > 0 ? levels : 0;
  d_->trim(d_->undoStack);
  d_->trim(d_->redoStack);
}
int UndoManager::levelsOfUndo() const { return d_->levels; }

void UndoManager::setGroupsByEvent(bool on) { d_->byEvent = on; }
bool UndoManager::groupsByEvent() const { return d_->byEvent; }

void UndoManager::beginUndoGrouping() {
  if (d_->level++ == 0) d_->open = Group{};
}

void UndoManager::endUndoGrouping() { d_->end(); }

int UndoManager::groupingLevel() const { return d_->level; }

void UndoManager::registerUndo(const void* target, Action action) {
  Impl& d = *d_;
  if (d.disabled > 0 || !action) return;
  if (d.state == Impl::State::Normal) d.redoStack.clear();
  if (d.level == 0) {
    if (d.byEvent && d.state == Impl::State::Normal) {
      beginUndoGrouping();
      d.open.implicit = true;
      if (!d.closePosted && QCoreApplication::instance()) {
        d.closePosted = true;
        std::weak_ptr<Impl> weak = d_;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak]() {
              if (auto self = weak.lock()) {
                self->closePosted = false;
                if (self->state == Impl::State::Normal) self->closeImplicit();
              }
            },
            Qt::QueuedConnection);
      }
    } else {
      // A lone registration is a step of its own.
      beginUndoGrouping();
      d.open.entries.push_back({target, std::move(action)});
      d.end();
      return;
    }
  }
  d.open.entries.push_back({target, std::move(action)});
}

void UndoManager::setActionName(const std::string& name) {
  Impl& d = *d_;
  if (d.level > 0) {
    d.open.name = name;
    return;
  }
  auto& stack = d.destination();
  if (!stack.empty()) stack.back().name = name;
}

std::string UndoManager::undoActionName() const {
  const Impl& d = *d_;
  if (d.level > 0 && d.open.implicit && !d.open.entries.empty()) return d.open.name;
  return d.undoStack.empty() ? std::string() : d.undoStack.back().name;
}

std::string UndoManager::redoActionName() const {
  return d_->redoStack.empty() ? std::string() : d_->redoStack.back().name;
}

bool UndoManager::canUndo() const {
  const Impl& d = *d_;
  if (d.level > 0 && d.open.implicit && !d.open.entries.empty()) return true;
  return !d.undoStack.empty();
}

bool UndoManager::canRedo() const { return !d_->redoStack.empty(); }

bool UndoManager::undo() { return d_->replay(d_->undoStack, Impl::State::Undoing); }
bool UndoManager::redo() { return d_->replay(d_->redoStack, Impl::State::Redoing); }

bool UndoManager::isUndoing() const { return d_->state == Impl::State::Undoing; }
bool UndoManager::isRedoing() const { return d_->state == Impl::State::Redoing; }

void UndoManager::disableUndoRegistration() { ++d_->disabled; }
void UndoManager::enableUndoRegistration() {
  if (d_->disabled > 0) --d_->disabled;
}
bool UndoManager::isUndoRegistrationEnabled() const { return d_->disabled == 0; }

void UndoManager::removeAllActions() {
  Impl& d = *d_;
  d.undoStack.clear();
  d.redoStack.clear();
  d.open = Group{};
  d.level = 0;
}

void UndoManager::removeAllActionsWithTarget(const void* target) {
  Impl& d = *d_;
  auto strip = [target](std::vector<Entry>& entries) {
    std::erase_if(entries, [target](const Entry& e) { return e.target == target; });
  };
  for (auto* stack : {&d.undoStack, &d.redoStack}) {
    for (auto& g : *stack) strip(g.entries);
    std::erase_if(*stack, [](const Group& g) { return g.entries.empty(); });
  }
  strip(d.open.entries);
}

int UndoManager::undoCount() const { return static_cast<int>(d_->undoStack.size()); }
int UndoManager::redoCount() const { return static_cast<int>(d_->redoStack.size()); }

}  // namespace tk
