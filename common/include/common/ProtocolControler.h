// The undo-history panel that every windowed plug-in builds in.
//
// Undo works on whole copies of the plug-in's flat block: before an editing command changes
// anything it sends setUndoablePosition with its action name, the panel copies the whole block
// into an UndoSnapshot and registers the step with an undo manager. Undoing a step first
// registers a copy of the block as it is (the redo step, since it is registered while
// undoing), then copies the snapshot back; redo is the same the other way round.
//
// The panel window "ProtocolPanel" (outlets undoView, redoView, nubersUndo; its buttons are
// found by their actions, ProtocolPanel/undoAction and ProtocolPanel/redoAction) hangs on
// the owning window as a floating child that works while the owner runs modally. Its buttons
// act on the same history as the owner's own undo and redo buttons (doUndo: -> undoOutAction,
// doRedo: -> redoOutAction).
//
// What differs between the plug-ins is given by a ProtocolOwner: the block, where the steps
// live, whether steps are counted (and buttons enabled from the counts), where the level count
// comes from, and what the owner does around a step and a restore. Start from one of the
// presets and fill in the callbacks.
//
// Main thread only. Destroy the controller before the owner window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <toolkit/Geometry.h>

namespace tk {
class Button;
class Control;
class Panel;
class TextField;
class UndoManager;
class Window;
}  // namespace tk

// One undo step: an immutable byte copy of the whole block. Cheap to copy (shared bytes).
class UndoSnapshot {
 public:
  // A copy of `size` bytes from `block`; nothing when the memory could not be had.
  static std::optional<UndoSnapshot> take(const void* block, size_t size);

  size_t size() const { return size_; }
  const uint8_t* bytes() const { return bytes_.get(); }

  // Copies the snapshot over a block of the same size. A block of another size (or none) is
  // left untouched and the answer is false.
  bool restoreInto(void* block, size_t size) const;

  // Failure injection for tests: the next `count` allocations of snapshot memory fail.
  static void failNextAllocations(int count);

 private:
  friend class ProtocolControler;
  UndoSnapshot(std::shared_ptr<uint8_t[]> bytes, size_t size) : bytes_(std::move(bytes)), size_(size) {}
  // Uninitialised memory for a snapshot of `size` bytes, or null.
  static std::shared_ptr<uint8_t[]> allocate(size_t size);

  std::shared_ptr<uint8_t[]> bytes_;
  size_t size_ = 0;
};

// The block the steps copy: the plug-in's whole flat record, from its first byte.
struct ProtocolBlock {
  void* bytes = nullptr;
  size_t size = 0;
};

struct ProtocolOwner {
  // Where the steps are held: the panel's own undo manager, or the owning window's.
  enum class History { Panel, OwnerWindow };
  // Where the number of undo levels comes from at every step: the block's undo-levels word
  // (written with initialUndoLevels when the panel is made), or the panel's nubersUndo field
  // (written into the block's word at every step).
  enum class Levels { BlockWord, LevelsField };

  // The bundle whose table localises the step names and the panel's texts; with none the
  // names are used as they stand.
  std::string bundleId;
  // The owning window: the panel is its child, makeActiveWindow brings it back.
  tk::Window* window = nullptr;
  // The block as it is now.
  std::function<ProtocolBlock()> block;

  History history = History::Panel;
  // Counted: undoCount and maxUndoSteps, undo only while undoCount > 0, and the owner's and
  // the panel's buttons enabled from them. Uncounted: the buttons are left alone.
  bool counted = true;
  Levels levels = Levels::BlockWord;
  int16_t initialUndoLevels = 20;
  std::function<int16_t()> readUndoLevels;
  std::function<void(int16_t)> writeUndoLevels;

  // Around a recorded step: before the snapshot (the preferences file then holds the state
  // before the change), and after it with the step's number (the filter's undo mask files).
  std::function<void()> savePrefs;
  std::function<void(int16_t step)> saveUndoLayers;
  // Around an undo or redo: before the restore (release what the block refers to) and after it
  // (forget stale references, render and refresh the window).
  std::function<void()> beforeRestore;
  std::function<void()> afterRestore;
  // Brings the owning window back to the front and makes it key (empty: it is not asked).
  std::function<void()> makeActiveWindow;
  // The owner's undoButton and redoButton (enableUndo/disableUndo, enableRedo/disableRedo).
  std::function<void(bool)> setUndoEnabled;
  std::function<void(bool)> setRedoEnabled;

  // Logged when the panel is made (empty: nothing).
  std::string initLogMessage;
  // Tells the designer that something failed (a step not recorded, an undo refused). Default:
  // the system log and an alert with the localised text.
  std::function<void(const std::string& message)> reportFailure;

  // The three plug-ins' variants; fill in the block and the callbacks.
  static ProtocolOwner filter(tk::Window* window);  // the colour-reduction filter's bundle
  static ProtocolOwner picker(tk::Window* window);  // as the filter; set the picker's bundleId
  static ProtocolOwner repeat(tk::Window* window);  // steps in the window, levels from the field
};

class ProtocolControler {
 public:
  // Builds the panel (hidden), stores itself in gProtocolController, hangs the panel on the
  // owner, and sets the counters and, for a block word, the level count.
  explicit ProtocolControler(ProtocolOwner owner);
  ~ProtocolControler();
  ProtocolControler(const ProtocolControler&) = delete;
  ProtocolControler& operator=(const ProtocolControler&) = delete;

  static ProtocolControler* protocolController();

  tk::Panel* getProtocolWindow() const { return protocolWindow_.get(); }
  tk::TextField* getUndoView() const { return undoView_; }
  tk::TextField* getRedoView() const { return redoView_; }
  tk::TextField* getNubersUndo() const { return nubersUndo_; }
  tk::Button* getUndoButton() const { return undoButton_; }
  tk::Button* getRedoButton() const { return redoButton_; }

  // Records one step under `name` (a localisation key such as "!Selection!"), before the
  // change. False when no step could be recorded (the designer has been told why); the
  // block is never touched here.
  bool setUndoablePosition(const std::string& name);

  // The panel's buttons.
  void undoAction(tk::Control* sender);
  void redoAction(tk::Control* sender);
  // The owning window's buttons (doUndo:, doRedo:).
  void undoOutAction();
  void redoOutAction();
  // The same, under the pattern-repeat window's names.
  void undoRemoteAction() { undoOutAction(); }
  void redoRemoteAction() { redoOutAction(); }

  // The registered step: registers the inverse step with a copy of the current block, then
  // copies `snapshot` over the block. Run by the undo manager.
  void pushgMyData(const UndoSnapshot& snapshot, const std::string& name);
  void pushgData(const UndoSnapshot& snapshot, const std::string& name) { pushgMyData(snapshot, name); }

  void setUndoableGroup(const std::string& name);
  void endUndoableGroup(tk::Control* sender = nullptr);
  void dumpUndo();

  // Stops the current modal run with code 1; the panel stays.
  void shutDownProtocol();
  void forceHideProtocolWindow();
  // Closes the panel when it is visible, else shows it above the owner, placed by
  // panelFrameBeside on the owner's screen. Always 0.
  int showProtocolWindow();
  // The panel's frame: beside the owner's right edge, tops aligned, when the screen has room
  // there; else beside its left edge; else over the owner's right edge. Always inside
  // `screen` (as far as the panel is not larger than it).
  static tk::Rect panelFrameBeside(const tk::Rect& owner, tk::Size panel, const tk::Rect& screen);

  int16_t undoCount() const { return undoCount_; }
  int16_t maxUndoSteps() const { return maxUndoSteps_; }
  // Where the steps are held.
  tk::UndoManager& undoManager() const;
  const ProtocolOwner& owner() const { return owner_; }

 private:
  enum class From { Panel, Owner };
  void buildPanel();
  void performUndo(From from);
  void performRedo(From from);
  // Runs the manager's undo or redo with the inverse step's memory reserved beforehand.
  bool restoreStep(bool undo);
  void setUndoEnabled(bool on);
  void setRedoEnabled(bool on);
  void refreshViews();
  int16_t levelsForStep();
  std::string localized(const std::string& key) const;
  void fail(const std::string& key);

  ProtocolOwner owner_;
  std::unique_ptr<tk::Panel> protocolWindow_;
  tk::TextField* undoView_ = nullptr;
  tk::TextField* redoView_ = nullptr;
  tk::TextField* nubersUndo_ = nullptr;
  tk::Button* undoButton_ = nullptr;
  tk::Button* redoButton_ = nullptr;
  // Used when the panel could not be built and the steps were to live in it.
  std::unique_ptr<tk::UndoManager> ownHistory_;
  tk::UndoManager* history_ = nullptr;
  int16_t undoCount_ = 0;
  int16_t maxUndoSteps_ = 0;
  // Memory for the inverse step of the undo or redo under way, had before it starts.
  std::shared_ptr<uint8_t[]> reserved_;
  size_t reservedSize_ = 0;
  bool restoring_ = false;
  std::string pendingFailure_;
};

// The panel of the current run of this plug-in's window (each plug-in module has its own).
extern ProtocolControler* gProtocolController;
