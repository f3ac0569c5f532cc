// The undo manager: a stack of undo groups and a stack of redo groups, each group a list of
// registered actions that run, newest first, when the group is undone or redone.
//
// What the undo panels rely on:
//  - A registration outside an undo or redo discards every redo group.
//  - Registrations made while undoing form the redo group of the step being undone; those made
//    while redoing form its undo group again. The new group inherits the step's action name.
//  - With a level limit (levelsOfUndo > 0) only the newest groups are kept; the oldest go first.
//  - With grouping by event on (the default) a registration outside any explicit group opens
//    one that closes when control returns to the event loop (or at the next undo or redo); with
//    it off every registration outside an explicit group is a group of its own.
//  - Groups nest; only a top-level group is one undo step. Empty groups are dropped.
//
// Main thread only. Not copyable: registered actions usually point back at their owner.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace tk {

class UndoManager {
 public:
  using Action = std::function<void()>;

  UndoManager();
  ~UndoManager();
  UndoManager(const UndoManager&) = delete;
  UndoManager& operator=(const UndoManager&) = delete;

  // 0 (or anything below 1) keeps every step.
  void setLevelsOfUndo(int levels);
  int levelsOfUndo() const;

  void setGroupsByEvent(bool on);
  bool groupsByEvent() const;

  void beginUndoGrouping();
  // Closing a group that was never opened is ignored.
  void endUndoGrouping();
  // Number of open groups, the implicit event group included.
  int groupingLevel() const;

  // Registers `action` to run when the enclosing step is undone (or redone). `target` only
  // identifies the owner, for removeAllActionsWithTarget.
  void registerUndo(const void* target, Action action);

  // The platform form: target, action and one object kept with the step.
  template <class T, class Arg, class Obj>
  void registerUndo(T* target, void (T::*action)(Arg), Obj&& object) {
    registerUndo(static_cast<const void*>(target),
                 [target, action, o = std::decay_t<Obj>(std::forward<Obj>(object))]() {
                   (target->*action)(o);
                 });
  }
  // Target, action and two objects (a snapshot and its action name, say).
  template <class T, class A1, class A2, class O1, class O2>
  void registerUndo(T* target, void (T::*action)(A1, A2), O1&& first, O2&& second) {
    registerUndo(static_cast<const void*>(target),
                 [target, action, a = std::decay_t<O1>(std::forward<O1>(first)),
                  b = std::decay_t<O2>(std::forward<O2>(second))]() { (target->*action)(a, b); });
  }

  // Names the step being built (the open top-level group), or else the newest step: the newest
  // redo step while undoing, the newest undo step otherwise.
  void setActionName(const std::string& name);
  std::string undoActionName() const;
  std::string redoActionName() const;

  bool canUndo() const;
  bool canRedo() const;
  // Undo the newest step; false when there was none (or an undo or redo is running, or more
  // than one group is open).
  bool undo();
  bool redo();
  bool isUndoing() const;
  bool isRedoing() const;

  // Registrations are ignored while disabled; calls nest.
  void disableUndoRegistration();
  void enableUndoRegistration();
  bool isUndoRegistrationEnabled() const;

  // Empties both stacks and closes every open group.
  void removeAllActions();
  void removeAllActionsWithTarget(const void* target);

  // Steps held on each stack.
  int undoCount() const;
  int redoCount() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> d_;
};

}  // namespace tk
