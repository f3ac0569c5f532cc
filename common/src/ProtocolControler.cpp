// The undo-history panel: whole-block undo steps, the panel window and its buttons.
#include "common/ProtocolControler.h"

#include <toolkit/Alerts.h>
#include <toolkit/Application.h>
#include <toolkit/Controls.h>
#include <toolkit/Foundation.h>
#include <toolkit/UndoManager.h>
#include <toolkit/Window.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <exception>
#include <new>

// The controller built last. A destructor clears it only if it still points to the object going
// away, so the end of an older controller does not unset a newer one.
ProtocolControler* gProtocolController = nullptr;

namespace {

constexpr const char* kPanelLayout = "ProtocolPanel";
constexpr const char* kPanelLoadFailure = "failed to load ProtocolPanel xib";
// Texts shown to the designer (localisation keys; the key is the English text).
constexpr const char* kNoMemoryForStep = "Not enough memory to record an undo step. The change can not be undone.";
constexpr const char* kNoMemoryForRestore = "Not enough memory to undo or redo. Nothing was changed.";
constexpr const char* kStepDoesNotFit = "This undo step does not fit the current data and was not restored.";

// While above 0, each call of UndoSnapshot::allocate uses up one and fails, which lets the paths
// for lack of memory be run on purpose.
int gFailAllocations = 0;

// A button's action runs inside the event loop, which no exception may cross.
template <class F>
void guarded(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    tk::logMessage(std::string("undo panel: ") + e.what());
  } catch (...) {
    tk::logMessage("undo panel: unknown exception");
  }
}

}  // namespace

// ---- UndoSnapshot ------------------------------------------------------------------------

void UndoSnapshot::failNextAllocations(int count) { gFailAllocations = std::max(0, count); }

// Gives null instead of throwing when memory runs out. The bytes are not initialised, so the
// caller must fill them all. A size of 0 still asks for one byte, which keeps null for failure
// alone.
std::shared_ptr<uint8_t[]> UndoSnapshot::allocate(size_t size) {
  if (gFailAllocations > 0) {
    --gFailAllocations;
    return nullptr;
  }
  try {
    // Every byte is overwritten by the copy that follows; no need to clear it first.
    return std::make_shared_for_overwrite<uint8_t[]>(size == 0 ? 1 : size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// A null block is accepted only with size 0, which gives an empty snapshot; otherwise no value
// means a null block or no memory.
std::optional<UndoSnapshot> UndoSnapshot::take(const void* block, size_t size) {
  if (!block && size) return std::nullopt;
  auto bytes = allocate(size);
  if (!bytes) return std::nullopt;
  if (size) std::memcpy(bytes.get(), block, size);
  return UndoSnapshot(std::move(bytes), size);
}

// The sizes must match exactly. If the block has changed size since the snapshot, nothing is
// written.
bool UndoSnapshot::restoreInto(void* block, size_t size) const {
  if (!block || !bytes_ || size != size_) return false;
  if (size) std::memcpy(block, bytes_.get(), size);
  return true;
}

// ---- ProtocolOwner presets ---------------------------------------------------------------

ProtocolOwner ProtocolOwner::filter(tk::Window* window) {
  ProtocolOwner o;
  o.bundleId = "com.velorix.pinxora";
  o.window = window;
  o.history = History::Panel;
  o.counted = true;
  // The level count is kept by the owner and goes through its read and write functions; the
  // panel's field only displays it.
  o.levels = Levels::BlockWord;
  return o;
}

// With the bundle cleared, texts appear as their keys until the caller sets its own bundle.
ProtocolOwner ProtocolOwner::picker(tk::Window* window) {
  ProtocolOwner o = filter(window);
  o.bundleId.clear();  // the picker's caller gives its own bundle
  o.initLogMessage = "Done with init protocolcontroler";
  return o;
}

// Steps go to the undo manager of the owner's window and are not counted, so the controller leaves
// the enabled state of the undo and redo buttons alone. The level count is typed into the panel.
ProtocolOwner ProtocolOwner::repeat(tk::Window* window) {
  ProtocolOwner o;
  o.window = window;
  o.history = History::OwnerWindow;
  o.counted = false;
  o.levels = Levels::LevelsField;
  o.initLogMessage = "Done with init";
  return o;
}

// ---- ProtocolControler -------------------------------------------------------------------

ProtocolControler::ProtocolControler(ProtocolOwner owner) : owner_(std::move(owner)) {
  tk::loadApplication();
  // Comes before the history is chosen, as that may be the undo manager of the panel's own window.
  buildPanel();
  gProtocolController = this;

  // An OwnerWindow history without a window falls through to the panel's, and without a panel to
  // one of the controller's own, so history_ is set in every case.
  if (owner_.history == ProtocolOwner::History::OwnerWindow && owner_.window)
    history_ = &owner_.window->undoManager();
  else if (protocolWindow_)
    history_ = &protocolWindow_->undoManager();
  else {
    // Without its panel the history still works, from the owner's buttons.
    ownHistory_ = std::make_unique<tk::UndoManager>();
    history_ = ownHistory_.get();
  }

  if (protocolWindow_) {
    if (owner_.window) owner_.window->addChildWindow(*protocolWindow_);
    protocolWindow_->setFloatingPanel(true);
    protocolWindow_->setWorksWhenModal(true);
  }
  // Written before refreshViews, which reads the count back to show it.
  if (owner_.levels == ProtocolOwner::Levels::BlockWord && owner_.writeUndoLevels)
    owner_.writeUndoLevels(owner_.initialUndoLevels);
  undoCount_ = 0;
  maxUndoSteps_ = 0;
  // There is nothing to undo yet. Only the panel's buttons are set here; the owner's callbacks are
  // not called.
  if (owner_.counted) {
    if (undoButton_) undoButton_->setEnabled(false);
    if (redoButton_) redoButton_->setEnabled(false);
  }
  refreshViews();
  if (!owner_.initLogMessage.empty()) tk::logMessage(owner_.initLogMessage);
}

ProtocolControler::~ProtocolControler() {
  if (gProtocolController == this) gProtocolController = nullptr;
  // Steps held by the owner's window point back here; they go with the controller.
  if (history_ && history_ != ownHistory_.get() &&
      !(protocolWindow_ && history_ == &protocolWindow_->undoManager()))
    history_->removeAllActionsWithTarget(this);
  // Cleared first, as it may point into the window destroyed next.
  history_ = nullptr;
  protocolWindow_.reset();  // detaches itself from the owner
}

ProtocolControler* ProtocolControler::protocolController() { return gProtocolController; }

tk::UndoManager& ProtocolControler::undoManager() const { return *history_; }

std::string ProtocolControler::localized(const std::string& key) const {
  if (owner_.bundleId.empty()) return key;
  return tk::Bundle(owner_.bundleId).localizedString(key, std::string());
}

void ProtocolControler::fail(const std::string& key) {
  // Only the first failure of a replay is kept; restoreStep passes it back to this method once
  // restoring_ is off.
  if (restoring_) {
    // Inside the undo manager's replay: tell the designer once it is over, so no alert's
    // event loop runs while the manager is in the middle of a step.
    if (pendingFailure_.empty()) pendingFailure_ = key;
    return;
  }
  std::string message = localized(key);
  if (owner_.reportFailure) {
    owner_.reportFailure(message);
    return;
  }
  tk::logMessage(message);
  tk::Alert alert;
  alert.setMessageText(message);
  alert.runModal();
}

// The views and buttons are plain pointers into the panel and valid only as long as it lives. If
// the layout fails to load they are all nulled with it, so the other methods test them before use.
void ProtocolControler::buildPanel() {
  auto build = [this]() -> bool {
    // Beside the owner's right edge, tops aligned.
    tk::Rect frame{40, 400, 236, 176};
    if (owner_.window) {
      tk::Rect w = owner_.window->frame();
      // y grows upwards, so maxY is the top edge. An owner whose right edge is at 500 and top at
      // 700 puts the panel at (508, 524).
      frame.origin = {w.maxX() + 8, w.maxY() - frame.height()};
    }
    auto panel = std::make_unique<tk::Panel>(kPanelLayout, frame);
    panel->setTitle(localized("Undo History"));
    tk::View* content = panel->contentView();

    auto* undo = content->add<tk::Button>(tk::Rect{12, 136, 100, 28}, localized("Undo"));
    // The action holds this controller by address, which works because the controller owns the
    // panel and destroys it in its own destructor.
    undo->setAction("undoAction:", [this](tk::Control& sender) { guarded([&] { undoAction(&sender); }); });
    auto* redo = content->add<tk::Button>(tk::Rect{124, 136, 100, 28}, localized("Redo"));
    redo->setAction("redoAction:", [this](tk::Control& sender) { guarded([&] { redoAction(&sender); }); });

    content->addSubview(tk::TextField::label(tk::Rect{12, 108, 212, 18}, localized("Undo:")));
    auto undoView = tk::TextField::label(tk::Rect{12, 88, 212, 20}, std::string());
    undoView->setOutlet("undoView");
    undoView->setSelectable(true);
    undoView->setTruncation(tk::Truncation::Tail);
    undoView_ = content->addSubview(std::move(undoView));

    content->addSubview(tk::TextField::label(tk::Rect{12, 64, 212, 18}, localized("Redo:")));
    auto redoView = tk::TextField::label(tk::Rect{12, 44, 212, 20}, std::string());
    redoView->setOutlet("redoView");
    redoView->setSelectable(true);
    redoView->setTruncation(tk::Truncation::Tail);
    redoView_ = content->addSubview(std::move(redoView));

    content->addSubview(tk::TextField::label(tk::Rect{12, 12, 120, 20}, localized("Undo levels:")));
    auto levels = std::make_unique<tk::TextField>(tk::Rect{140, 12, 84, 22});
    levels->setOutlet("nubersUndo");
    levels->setAlignment(tk::TextAlignment::Right);
    if (owner_.levels == ProtocolOwner::Levels::LevelsField) {
      levels->setStringValue(std::to_string(owner_.initialUndoLevels));
    } else {
      // The count lives in the block here; the field only shows it.
      levels->setEditable(false);
      levels->setBordered(false);
      levels->setDrawsBackground(false);
    }
    nubersUndo_ = content->addSubview(std::move(levels));

    undoButton_ = undo;
    redoButton_ = redo;
    protocolWindow_ = std::move(panel);
    return true;
  };
  if (!tk::loadLayout(kPanelLayout, build, kPanelLoadFailure)) {
    protocolWindow_.reset();
    undoView_ = redoView_ = nubersUndo_ = nullptr;
    undoButton_ = redoButton_ = nullptr;
  }
}

int16_t ProtocolControler::levelsForStep() {
  if (owner_.levels == ProtocolOwner::Levels::LevelsField) {
    // A typed count is held to the word it is kept in; without the field it reads as 0 (all).
    int typed = nubersUndo_ ? nubersUndo_->intValue() : 0;
    // Typing 40000 gives 32767, where a plain cast would wrap to a negative count.
    auto levels = int16_t(std::clamp(typed, int(INT16_MIN), int(INT16_MAX)));
    if (owner_.writeUndoLevels) owner_.writeUndoLevels(levels);
    return levels;
  }
  return owner_.readUndoLevels ? owner_.readUndoLevels() : owner_.initialUndoLevels;
}

// Saves the block as it is at this moment, so it must be called before the change that the step is
// to undo. True means that a step was recorded.
bool ProtocolControler::setUndoablePosition(const std::string& name) {
  tk::UndoManager& um = undoManager();
  if (um.isUndoing() || um.isRedoing()) {
    // A step recorded now would land in the history being replayed.
    tk::logMessage("undo step " + name + " ignored: an undo or redo is under way");
    return false;
  }
  // The step keeps its key; the panel shows the key's text (refreshViews).
  const std::string& actionName = name;
  ProtocolBlock block = owner_.block ? owner_.block() : ProtocolBlock{};
  if (!block.bytes || !block.size) {
    tk::logMessage("undo step " + actionName + " not recorded: no data block");
    return false;
  }

  if (owner_.savePrefs) owner_.savePrefs();
  block = owner_.block();  // saving may have moved counts into it
  std::optional<UndoSnapshot> snapshot = UndoSnapshot::take(block.bytes, block.size);
  if (!snapshot) {
    fail(kNoMemoryForStep);
    return false;
  }

  um.setLevelsOfUndo(levelsForStep());
  // With grouping by event off, the group opened and closed here makes this step a unit; two steps
  // made in one event can be undone one by one.
  um.setGroupsByEvent(false);
  um.beginUndoGrouping();
  try {
    um.registerUndo(this, &ProtocolControler::pushgMyData, *snapshot, actionName);
    um.setActionName(actionName);
  } catch (const std::bad_alloc&) {
    // The group must be closed on this way out too, or later steps would land inside it.
    um.endUndoGrouping();
    fail(kNoMemoryForStep);
    return false;
  }
  um.endUndoGrouping();

  // The owner gets the count from before this step: 0 for the first one.
  if (owner_.saveUndoLayers) owner_.saveUndoLayers(undoCount_);
  if (owner_.counted) {
    if (undoCount_ < INT16_MAX) ++undoCount_;
    // A new step leaves nothing to redo, so the count is also the highest that redo can reach.
    // After three steps and two undos the count is 1 with a maximum of 3; a new step sets both to
    // 2.
    maxUndoSteps_ = undoCount_;
    setRedoEnabled(false);
    setUndoEnabled(true);
  }
  refreshViews();
  return true;
}

// The undo manager calls this for undo and redo alike. It registers the block's present state
// under the same name and then copies the snapshot in, so each replay leaves behind the step that
// reverses it.
void ProtocolControler::pushgMyData(const UndoSnapshot& snapshot, const std::string& name) {
  tk::UndoManager& um = undoManager();
  ProtocolBlock block = owner_.block ? owner_.block() : ProtocolBlock{};
  std::shared_ptr<uint8_t[]> memory;
  // restoreStep sets this memory aside beforehand. It fits only if the block still has the same
  // size, which beforeRestore may have changed; otherwise new memory is asked for.
  if (reserved_ && reservedSize_ == block.size) {
    memory = std::move(reserved_);
    reservedSize_ = 0;
  } else if (block.bytes) {
    memory = UndoSnapshot::allocate(block.size);
  }
  if (!block.bytes || !memory) {
    // Without the inverse step the block as it is would be lost: leave it as it is.
    fail(kNoMemoryForRestore);
    return;
  }
  // Must come before restoreInto, which overwrites the block.
  std::memcpy(memory.get(), block.bytes, block.size);
  UndoSnapshot current(std::move(memory), block.size);

  um.beginUndoGrouping();
  um.registerUndo(this, &ProtocolControler::pushgMyData, current, name);
  um.setActionName(name);
  um.endUndoGrouping();

  if (!snapshot.restoreInto(block.bytes, block.size)) {
    tk::logMessage("undo step of " + std::to_string(snapshot.size()) + " bytes not restored over a block of " +
                   std::to_string(block.size) + " bytes");
    fail(kStepDoesNotFit);
  }
}

// Runs one undo or redo between the owner's beforeRestore and afterRestore. It returns what the
// manager reported, or false if no memory could be had for the inverse step.
bool ProtocolControler::restoreStep(bool undo) {
  ProtocolBlock block = owner_.block ? owner_.block() : ProtocolBlock{};
  // The inverse step is had before anything changes, so a lack of memory leaves all as it was.
  reserved_ = block.bytes ? UndoSnapshot::allocate(block.size) : nullptr;
  reservedSize_ = block.size;
  // Leaving here, ahead of beforeRestore, means the owner has released nothing and afterRestore is
  // not needed.
  if (!reserved_) {
    fail(kNoMemoryForRestore);
    return false;
  }
  tk::UndoManager& um = undoManager();
  bool done = false;
  auto finish = [this] {
    reserved_.reset();
    reservedSize_ = 0;
    restoring_ = false;
  };
  try {
    if (owner_.beforeRestore) owner_.beforeRestore();
    // From here until finish runs, fail only notes its message.
    restoring_ = true;
    done = undo ? um.undo() : um.redo();
  } catch (...) {
    // Without this reset restoring_ would stay set after an exception, and later failures would be
    // held back and not shown.
    finish();
    pendingFailure_.clear();
    throw;
  }
  // Must precede the call of fail below, which would otherwise just store the key again.
  finish();
  if (!pendingFailure_.empty()) {
    std::string key = std::move(pendingFailure_);
    // A moved-from string has no guaranteed content; clearing it makes sure the next replay starts
    // with no failure noted.
    pendingFailure_.clear();
    fail(key);
  }
  // Run even when the manager refused: whatever was released before is rebuilt here.
  if (owner_.afterRestore) owner_.afterRestore();
  return done;
}

// A click in the panel also activates the owner's window through makeActiveWindow; the owner's own
// button does not.
void ProtocolControler::performUndo(From from) {
  tk::UndoManager& um = undoManager();
  // In a counted history the counter is a second limit beside canUndo: at 0 nothing is undone,
  // even if the manager still holds a step.
  if (owner_.counted && undoCount_ <= 0) return;
  if (!um.canUndo()) return;
  if (!restoreStep(true)) {
    refreshViews();
    return;
  }
  if (from == From::Panel && owner_.makeActiveWindow) owner_.makeActiveWindow();
  if (owner_.counted) {
    --undoCount_;
    setRedoEnabled(true);
    // With one step recorded, undoing it brings the count to 0: undo goes off and redo on.
    if (undoCount_ < 1) setUndoEnabled(false);
  }
  refreshViews();
}

// The origin is ignored, as redo activates the owner's window whichever button asked.
void ProtocolControler::performRedo(From) {
  tk::UndoManager& um = undoManager();
  // Only a step that is there is redone and counted, whichever button asked.
  if (!um.canRedo()) return;
  if (!restoreStep(false)) {
    refreshViews();
    return;
  }
  if (owner_.makeActiveWindow) owner_.makeActiveWindow();
  if (owner_.counted) {
    if (undoCount_ < INT16_MAX) ++undoCount_;
    setUndoEnabled(true);
    // With a maximum of 3 and a count of 1, two redos reach 3 and switch redo off.
    if (undoCount_ >= maxUndoSteps_) setRedoEnabled(false);
  }
  refreshViews();
}

void ProtocolControler::undoAction(tk::Control*) { performUndo(From::Panel); }
void ProtocolControler::redoAction(tk::Control*) { performRedo(From::Panel); }
void ProtocolControler::undoOutAction() { performUndo(From::Owner); }
void ProtocolControler::redoOutAction() { performRedo(From::Owner); }

// Sets the owner's button and the panel's together, so the two do not drift apart.
void ProtocolControler::setUndoEnabled(bool on) {
  if (owner_.setUndoEnabled) owner_.setUndoEnabled(on);
  if (undoButton_) undoButton_->setEnabled(on);
}

void ProtocolControler::setRedoEnabled(bool on) {
  if (owner_.setRedoEnabled) owner_.setRedoEnabled(on);
  if (redoButton_) redoButton_->setEnabled(on);
}

// Action names are stored as keys and translated only here. A view is emptied when its direction
// has no step left.
void ProtocolControler::refreshViews() {
  if (!history_) return;
  if (undoView_) undoView_->setStringValue(history_->canUndo() ? localized(history_->undoActionName()) : std::string());
  if (redoView_) redoView_->setStringValue(history_->canRedo() ? localized(history_->redoActionName()) : std::string());
  // In LevelsField mode the field is left alone, since it holds what the designer typed and
  // levelsForStep reads it.
  if (nubersUndo_ && owner_.levels == ProtocolOwner::Levels::BlockWord) {
    int16_t levels = owner_.readUndoLevels ? owner_.readUndoLevels() : owner_.initialUndoLevels;
    nubersUndo_->setStringValue(std::to_string(levels));
  }
}

// The group stays open until endUndoableGroup, so each call needs its partner. Steps recorded in
// between nest inside it and are undone together.
void ProtocolControler::setUndoableGroup(const std::string& name) {
  tk::UndoManager& um = undoManager();
  um.setGroupsByEvent(false);
  um.beginUndoGrouping();
  um.setActionName(name);
}

void ProtocolControler::endUndoableGroup(tk::Control*) {
  tk::UndoManager& um = undoManager();
  um.setGroupsByEvent(false);
  um.endUndoGrouping();
}

// Blanks only the text in the panel; the history keeps its steps, and the next refreshViews shows
// the name again.
void ProtocolControler::dumpUndo() {
  if (undoView_) undoView_->setStringValue(" ");
}

void ProtocolControler::shutDownProtocol() { tk::stopModalWithCode(1); }

void ProtocolControler::forceHideProtocolWindow() {
  if (protocolWindow_ && protocolWindow_->isVisible()) protocolWindow_->close();
}

// Tries the right of the owner, then the left, then a place over it, and finally holds the result
// to the screen. On a screen from 0 to 1440, an owner from 1000 to 1300 and a panel 236 wide, the
// right side would end at 1544, so x becomes 1000 - 8 - 236 = 756.
tk::Rect ProtocolControler::panelFrameBeside(const tk::Rect& owner, tk::Size panel, const tk::Rect& screen) {
  constexpr double kGap = 8;
  double x = owner.maxX() + kGap;
  if (x + panel.width > screen.maxX()) {
    x = owner.minX() - kGap - panel.width;
    // No room on either side (a window zoomed to the screen): over the owner's right edge.
    if (x < screen.minX()) x = screen.maxX() - kGap - panel.width;
  }
  double y = owner.maxY() - panel.height;
  // The maximum is taken last, so a panel larger than the screen starts at the screen's left and
  // bottom edges.
  x = std::max(screen.minX(), std::min(x, screen.maxX() - panel.width));
  y = std::max(screen.minY(), std::min(y, screen.maxY() - panel.height));
  return {x, y, panel.width, panel.height};
}

// Works as a switch: a visible panel is closed, a hidden one is placed and shown. The result is 0
// either way and says nothing about which happened.
int ProtocolControler::showProtocolWindow() {
  if (!protocolWindow_) return 0;
  if (protocolWindow_->isVisible()) {
    protocolWindow_->close();
    return 0;
  }
  // Placed now, not when it was built: the owner may have been zoomed or moved since.
  if (owner_.window)
    protocolWindow_->setFrame(
        panelFrameBeside(owner_.window->frame(), protocolWindow_->frame().size, tk::screenVisibleFrame()));
  if (owner_.window) owner_.window->addChildWindow(*protocolWindow_);
  protocolWindow_->setWorksWhenModal(true);
  protocolWindow_->makeKeyAndOrderFront();
  protocolWindow_->orderFrontRegardless();
  refreshViews();
  return 0;
}
