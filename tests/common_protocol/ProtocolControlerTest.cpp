// The undo-history panel on a small block and owner window of the tests' own, offscreen:
// steps, undo and redo chains, button states, the level limit, both sets of buttons, the
// variants' differences, failures, and a scripted user driving the panel.
#include <gtest/gtest.h>

#include <common/ProtocolControler.h>

#include <toolkit/Application.h>
#include <toolkit/Controls.h>
#include <toolkit/Foundation.h>
#include <toolkit/ScriptedUser.h>
#include <toolkit/UndoManager.h>
#include <toolkit/Window.h>

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr size_t kBlockSize = 1500;
constexpr size_t kLevelsOffset = 10;  // a little-endian int16 in the block
constexpr const char* kBundle = "com.velorix.prototest";

// The owning plug-in: a window with its undo and redo buttons, a block, and a log of what
// the panel asked of it.
struct Owner {
  std::vector<uint8_t> block = std::vector<uint8_t>(kBlockSize, 0);
  size_t blockSize = kBlockSize;
  tk::Window window{"ProtoOwner", tk::Rect{100, 100, 320, 200}};
  tk::Button* undoButton = nullptr;
  tk::Button* redoButton = nullptr;
  std::vector<std::string> log;
  std::vector<std::string> failures;
  std::function<void()> onSavePrefs;
  bool failedDuringReplay = false;
  std::unique_ptr<ProtocolControler> panel;

  Owner() {
    undoButton = window.contentView()->add<tk::Button>(tk::Rect{10, 10, 80, 24}, "Undo");
    undoButton->setOutlet("undoButton");
    undoButton->setAction("doUndo:", [](tk::Control&) { gProtocolController->undoOutAction(); });
    redoButton = window.contentView()->add<tk::Button>(tk::Rect{100, 10, 80, 24}, "Redo");
    redoButton->setOutlet("redoButton");
    redoButton->setAction("doRedo:", [](tk::Control&) { gProtocolController->redoOutAction(); });
    for (size_t i = 0; i < block.size(); ++i) block[i] = uint8_t(i * 7);
  }
  ~Owner() { panel.reset(); }

  int16_t levelsWord() const {
    return int16_t(uint16_t(block[kLevelsOffset]) | uint16_t(block[kLevelsOffset + 1]) << 8);
  }
  void setLevelsWord(int16_t v) {
    block[kLevelsOffset] = uint8_t(uint16_t(v) & 0xff);
    block[kLevelsOffset + 1] = uint8_t(uint16_t(v) >> 8);
  }

  // Fills in the callbacks of a preset and makes the panel.
  ProtocolControler& make(ProtocolOwner o, bool bringsWindowForward = true) {
    o.block = [this] { return ProtocolBlock{block.data(), blockSize}; };
    o.readUndoLevels = [this] { return levelsWord(); };
    o.writeUndoLevels = [this](int16_t v) { setLevelsWord(v); };
    o.savePrefs = [this] {
      log.push_back("savePrefs");
      if (onSavePrefs) onSavePrefs();
    };
    o.saveUndoLayers = [this](int16_t step) { log.push_back("layers " + std::to_string(step)); };
    o.beforeRestore = [this] { log.push_back("before"); };
    o.afterRestore = [this] { log.push_back("after"); };
    if (bringsWindowForward)
      o.makeActiveWindow = [this] {
        log.push_back("active");
        window.makeKeyAndOrderFront();
      };
    o.setUndoEnabled = [this](bool on) { undoButton->setEnabled(on); };
    o.setRedoEnabled = [this](bool on) { redoButton->setEnabled(on); };
    o.reportFailure = [this](const std::string& m) {
      failures.push_back(m);
      // An alert shown here runs an event loop: never in the middle of a replayed step.
      if (panel && (panel->undoManager().isUndoing() || panel->undoManager().isRedoing()))
        failedDuringReplay = true;
    };
    panel = std::make_unique<ProtocolControler>(std::move(o));
    return *panel;
  }

  // An editing command: records its step, then changes the block.
  void edit(int n, const std::string& name = "!Selection!") {
    ASSERT_TRUE(panel->setUndoablePosition(name));
    for (size_t i = 200; i < 260; ++i) block[i] = uint8_t(n * 31 + i);
    block[kBlockSize - 1] = uint8_t(n);
  }
};

struct Protocol : ::testing::Test {
  void SetUp() override {
    tk::loadApplication();
    tk::script::reset();
    tk::script::setWaitLimit(3000);
    UndoSnapshot::failNextAllocations(0);
  }
  void TearDown() override {
    tk::script::reset();
    UndoSnapshot::failNextAllocations(0);
  }
};

struct Buttons {
  bool undo, redo;
};
void expectButtons(const Owner& o, Buttons b, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(o.undoButton->isEnabled(), b.undo);
  EXPECT_EQ(o.redoButton->isEnabled(), b.redo);
  // The panel's buttons follow the same counts.
  EXPECT_EQ(o.panel->getUndoButton()->isEnabled(), b.undo);
  EXPECT_EQ(o.panel->getRedoButton()->isEnabled(), b.redo);
}

}  // namespace

TEST_F(Protocol, UndoAndRedoChainsRestoreTheBlockByteForByte) {
  Owner o;
  o.undoButton->setEnabled(false);
  o.redoButton->setEnabled(false);
  ProtocolControler& p = o.make(ProtocolOwner::filter(&o.window));
  EXPECT_EQ(o.levelsWord(), 20);  // written when the panel is made
  expectButtons(o, {false, false}, "new panel");

  std::vector<std::vector<uint8_t>> states{o.block};
  for (int n = 1; n <= 4; ++n) {
    o.edit(n);
    states.push_back(o.block);
  }
  EXPECT_EQ(p.undoCount(), 4);
  EXPECT_EQ(p.maxUndoSteps(), 4);
  expectButtons(o, {true, false}, "after four steps");

  for (int n = 3; n >= 0; --n) {
    p.undoOutAction();
    EXPECT_EQ(o.block, states[size_t(n)]) << "undo to state " << n;
    EXPECT_EQ(p.undoCount(), n);
  }
  expectButtons(o, {false, true}, "all undone");

  p.undoOutAction();  // nothing left: nothing happens
  EXPECT_EQ(o.block, states[0]);
  EXPECT_EQ(p.undoCount(), 0);

  for (int n = 1; n <= 4; ++n) {
    p.redoOutAction();
    EXPECT_EQ(o.block, states[size_t(n)]) << "redo to state " << n;
    expectButtons(o, {true, n < 4}, "redo " + std::to_string(n));
  }

  // Undo twice, then a new step: redo is gone, even though two steps could have been redone.
  p.undoOutAction();
  p.undoOutAction();
  EXPECT_EQ(o.block, states[2]);
  o.edit(9);
  expectButtons(o, {true, false}, "new step after undo");
  EXPECT_FALSE(p.undoManager().canRedo());
  EXPECT_EQ(p.undoCount(), 3);
  EXPECT_EQ(p.maxUndoSteps(), 3);
  p.undoOutAction();
  EXPECT_EQ(o.block, states[2]);
}

TEST_F(Protocol, StepAndRestoreCallTheOwnerInOrder) {
  Owner o;
  ProtocolOwner preset = ProtocolOwner::filter(&o.window);
  ProtocolControler& p = o.make(preset);
  o.log.clear();
  o.edit(1);
  o.edit(2);
  EXPECT_EQ(o.log, (std::vector<std::string>{"savePrefs", "layers 0", "savePrefs", "layers 1"}));

  o.log.clear();
  p.undoOutAction();  // the owner's button: the window is not brought forward
  p.undoAction(nullptr);  // the panel's: it is
  p.redoOutAction();  // redo from either: it is
  p.redoAction(nullptr);
  EXPECT_EQ(o.log, (std::vector<std::string>{"before", "after", "before", "after", "active", "before", "after",
                                             "active", "before", "after", "active"}));
}

TEST_F(Protocol, WhatSavingThePrefsPutsIntoTheBlockIsInTheSnapshot) {
  Owner o;
  // The picker's savePrefs copies its list counts into the block before the snapshot.
  o.onSavePrefs = [&o] { o.block[50] = 42; };
  ProtocolControler& p = o.make(ProtocolOwner::picker(&o.window));
  o.block[50] = 1;
  ASSERT_TRUE(p.setUndoablePosition("!Delete Swatch!"));
  o.block[50] = 7;
  p.undoOutAction();
  EXPECT_EQ(o.block[50], 42);
}

TEST_F(Protocol, TheLevelLimitDropsTheOldestSteps) {
  Owner o;
  ProtocolControler& p = o.make(ProtocolOwner::filter(&o.window));
  std::vector<std::vector<uint8_t>> states{o.block};
  for (int n = 1; n <= 21; ++n) {
    o.edit(n);
    states.push_back(o.block);
  }
  for (int n = 0; n < 20; ++n) p.undoOutAction();
  EXPECT_EQ(o.block, states[1]);  // the first step was dropped
  // The counter still says 1: the undo button stays on, and undo does nothing.
  EXPECT_EQ(p.undoCount(), 1);
  expectButtons(o, {true, true}, "after twenty undos");
  p.undoOutAction();
  p.undoAction(nullptr);
  EXPECT_EQ(o.block, states[1]);
  EXPECT_EQ(p.undoCount(), 1);

  // The level count is read from the block word at every step.
  for (int n = 0; n < 20; ++n) p.redoOutAction();
  EXPECT_EQ(o.block, states[21]);
  o.setLevelsWord(2);
  o.edit(30);
  o.edit(31);
  o.edit(32);
  EXPECT_EQ(p.undoManager().undoCount(), 2);
}

TEST_F(Protocol, PanelAndOwnerButtonsShareOneHistory) {
  Owner o;
  ProtocolControler& p = o.make(ProtocolOwner::filter(&o.window));
  std::vector<std::vector<uint8_t>> states{o.block};
  for (int n = 1; n <= 3; ++n) {
    o.edit(n);
    states.push_back(o.block);
  }
  p.getUndoButton()->performClick();  // the panel's button
  EXPECT_EQ(o.block, states[2]);
  o.undoButton->performClick();  // the owner's
  EXPECT_EQ(o.block, states[1]);
  expectButtons(o, {true, true}, "two undone, one from each");
  o.redoButton->performClick();
  EXPECT_EQ(o.block, states[2]);
  p.getRedoButton()->performClick();
  EXPECT_EQ(o.block, states[3]);
  expectButtons(o, {true, false}, "all redone, one from each");
  EXPECT_EQ(p.undoCount(), 3);

  // The panel's redo with nothing to redo neither restores nor counts.
  p.redoAction(nullptr);
  EXPECT_EQ(p.undoCount(), 3);
  EXPECT_EQ(o.block, states[3]);
}

TEST_F(Protocol, StepNamesAreLocalisedAndShownInThePanel) {
  tk::Bundle::addStrings(kBundle, "Localizable", "!Selection!", "Selection");
  Owner o;
  ProtocolOwner preset = ProtocolOwner::filter(&o.window);
  preset.bundleId = kBundle;
  ProtocolControler& p = o.make(preset);
  o.edit(1, "!Selection!");
  o.edit(2, "!LoadSwatch!");  // no entry in the table: the key itself
  EXPECT_EQ(p.undoManager().undoActionName(), "!LoadSwatch!");
  EXPECT_EQ(p.getUndoView()->stringValue(), "!LoadSwatch!");
  p.undoOutAction();
  EXPECT_EQ(p.getUndoView()->stringValue(), "Selection");
  EXPECT_EQ(p.getRedoView()->stringValue(), "!LoadSwatch!");
  EXPECT_EQ(p.undoManager().redoActionName(), "!LoadSwatch!");
  EXPECT_EQ(p.getNubersUndo()->stringValue(), "20");
}

TEST_F(Protocol, RepeatVariantKeepsStepsInTheOwnerWindowWithLevelsFromTheField) {
  Owner o;
  o.undoButton->setEnabled(true);
  o.redoButton->setEnabled(true);
  o.setLevelsWord(5);
  ProtocolControler& p = o.make(ProtocolOwner::repeat(&o.window), false);
  EXPECT_EQ(&p.undoManager(), &o.window.undoManager());
  EXPECT_EQ(o.levelsWord(), 5);  // not written when the panel is made
  EXPECT_EQ(p.getNubersUndo()->stringValue(), "20");

  std::vector<uint8_t> before = o.block;
  o.edit(1, "!Iterana undo!");
  EXPECT_EQ(o.levelsWord(), 20);  // written at the step, after the snapshot
  p.undoRemoteAction();
  EXPECT_EQ(o.block, before);  // the old level count came back with the block
  EXPECT_EQ(o.levelsWord(), 5);
  EXPECT_EQ(o.window.undoManager().redoActionName(), "!Iterana undo!");  // names as they stand
  p.redoRemoteAction();
  EXPECT_EQ(o.block[kBlockSize - 1], 1);

  // The field's count is used at every step; typed counts are held to the 16-bit word.
  p.getNubersUndo()->typeText("2");
  for (int n = 2; n <= 5; ++n) o.edit(n, "!Iterana undo!");
  EXPECT_EQ(o.window.undoManager().undoCount(), 2);
  p.getNubersUndo()->typeText("99999");
  o.edit(6, "!Iterana undo!");
  EXPECT_EQ(o.levelsWord(), INT16_MAX);

  // No counters: the owner's buttons are never touched and the window not brought forward.
  EXPECT_TRUE(o.undoButton->isEnabled());
  EXPECT_TRUE(o.redoButton->isEnabled());
  o.log.clear();
  p.undoAction(nullptr);
  p.redoAction(nullptr);
  EXPECT_EQ(o.log, (std::vector<std::string>{"before", "after", "before", "after"}));
}

TEST_F(Protocol, LackOfMemoryLosesNothingAndSaysSo) {
  Owner o;
  ProtocolControler& p = o.make(ProtocolOwner::filter(&o.window));
  o.edit(1);
  std::vector<uint8_t> afterOne = o.block;

  // No memory for a step: nothing recorded, nothing counted, the block untouched.
  UndoSnapshot::failNextAllocations(1);
  EXPECT_FALSE(p.setUndoablePosition("!Selection!"));
  EXPECT_EQ(o.block, afterOne);
  EXPECT_EQ(p.undoCount(), 1);
  EXPECT_EQ(p.undoManager().undoCount(), 1);
  ASSERT_EQ(o.failures.size(), 1u);
  EXPECT_NE(o.failures[0].find("Not enough memory to record an undo step"), std::string::npos);

  // No memory for the inverse step: the undo is refused before anything changes.
  o.log.clear();
  UndoSnapshot::failNextAllocations(1);
  p.undoOutAction();
  EXPECT_EQ(o.block, afterOne);
  EXPECT_EQ(p.undoCount(), 1);
  EXPECT_TRUE(p.undoManager().canUndo());
  EXPECT_TRUE(o.log.empty());  // nothing released, nothing to rebuild
  ASSERT_EQ(o.failures.size(), 2u);
  EXPECT_NE(o.failures[1].find("Nothing was changed"), std::string::npos);
  // With memory again the step is still there.
  p.undoOutAction();
  EXPECT_EQ(p.undoCount(), 0);
  p.redoOutAction();
  EXPECT_EQ(o.block, afterOne);
}

TEST_F(Protocol, ASnapshotIsNeverCopiedIntoABlockOfAnotherSize) {
  Owner o;
  ProtocolControler& p = o.make(ProtocolOwner::filter(&o.window));
  o.edit(1);
  o.blockSize = kBlockSize - 100;  // the block the owner now answers is smaller
  std::vector<uint8_t> now = o.block;
  p.undoOutAction();
  EXPECT_EQ(o.block, now);
  ASSERT_EQ(o.failures.size(), 1u);
  EXPECT_NE(o.failures[0].find("does not fit"), std::string::npos);
  EXPECT_FALSE(o.failedDuringReplay);

  EXPECT_FALSE(UndoSnapshot::take(o.block.data(), 8)->restoreInto(o.block.data(), 9));
  EXPECT_FALSE(UndoSnapshot::take(o.block.data(), 8)->restoreInto(nullptr, 8));
}

TEST_F(Protocol, PanelHangsOnTheOwnerAndTogglesItsVisibility) {
  Owner o;
  std::vector<std::string> logged;
  tk::LogHook old = tk::setLogHook([&](const std::string& m) { logged.push_back(m); });
  ProtocolControler& p = o.make(ProtocolOwner::picker(&o.window));
  tk::setLogHook(old);
  EXPECT_EQ(gProtocolController, &p);
  EXPECT_EQ(ProtocolControler::protocolController(), &p);
  EXPECT_NE(std::find(logged.begin(), logged.end(), "Done with init protocolcontroler"), logged.end());

  tk::Panel* panel = p.getProtocolWindow();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->name(), "ProtocolPanel");
  EXPECT_EQ(panel->parentWindow(), &o.window);
  EXPECT_TRUE(panel->isFloatingPanel());
  EXPECT_TRUE(panel->worksWhenModal());
  EXPECT_FALSE(panel->isVisible());
  EXPECT_EQ(panel->find("undoView"), p.getUndoView());
  EXPECT_NE(panel->find("undoAction"), nullptr);
  EXPECT_NE(panel->find("redoAction"), nullptr);

  o.window.orderFront();
  EXPECT_EQ(p.showProtocolWindow(), 0);
  EXPECT_TRUE(panel->isVisible());
  EXPECT_EQ(p.showProtocolWindow(), 0);
  EXPECT_FALSE(panel->isVisible());
  p.showProtocolWindow();
  p.forceHideProtocolWindow();
  EXPECT_FALSE(panel->isVisible());
  p.forceHideProtocolWindow();
  EXPECT_FALSE(panel->isVisible());

  o.panel.reset();
  EXPECT_EQ(gProtocolController, nullptr);
}

TEST_F(Protocol, AScriptedUserDrivesThePanelWhileTheOwnerRunsModally) {
  Owner o;
  ProtocolOwner preset = ProtocolOwner::filter(&o.window);
  preset.bundleId = kBundle;
  ProtocolControler& p = o.make(preset);
  o.undoButton->setEnabled(false);
  o.redoButton->setEnabled(false);
  int edits = 0;
  auto* editButton = o.window.contentView()->add<tk::Button>(tk::Rect{10, 50, 80, 24}, "Edit");
  editButton->setOutlet("edit");
  editButton->setAction("edit:", [&](tk::Control&) { o.edit(++edits, "!Random from Swatch!"); });
  auto* history = o.window.contentView()->add<tk::Button>(tk::Rect{100, 50, 80, 24}, "History");
  history->setAction("showHistory:", [&](tk::Control&) { gProtocolController->showProtocolWindow(); });
  auto* ok = o.window.contentView()->add<tk::Button>(tk::Rect{200, 50, 80, 24}, "OK");
  ok->setAction("okMenu:", [&](tk::Control&) {
    gProtocolController->shutDownProtocol();
    tk::stopModalWithCode(1);
  });
  std::vector<uint8_t> first = o.block;

  ASSERT_TRUE(tk::script::queue(
      "click ProtoOwner/edit\n"
      "click ProtoOwner/edit\n"
      "click ProtoOwner/showHistory\n"
      "expect ProtocolPanel/undoView \"!Random from Swatch!\"\n"
      "expect ProtocolPanel/nubersUndo 20\n"
      "click ProtocolPanel/undoAction\n"
      "click ProtocolPanel/undoAction\n"
      "expect ProtocolPanel/redoView \"!Random from Swatch!\"\n"
      "expect ProtocolPanel/undoView \"\"\n"
      "click ProtoOwner/redoButton\n"
      "click ProtocolPanel/redoAction\n"
      "click ProtoOwner/undoButton\n"
      "click ProtoOwner/okMenu\n"));
  EXPECT_EQ(tk::runModalForWindow(o.window), 1);
  std::string err;
  EXPECT_TRUE(tk::script::finish(&err)) << err;
  EXPECT_EQ(p.undoCount(), 1);
  EXPECT_EQ(p.maxUndoSteps(), 2);
  expectButtons(o, {true, true}, "after the script");
  // Back at the state after the first edit.
  o.panel->undoOutAction();
  EXPECT_EQ(o.block, first);
}

// The panel is shown where it can be used: beside the owner when the screen has room, over
// the owner's edge when the owner fills the screen, and never outside the screen.
TEST(ProtocolPanelPlace, InsideTheScreenBesideTheOwnerWhenThereIsRoom) {
  const tk::Size panel{236, 176};
  const tk::Rect wide{0, 0, 1440, 877}, small{0, 0, 1024, 745};  // visible frames under a bar
  const struct {
    tk::Rect owner, screen;
    double x, y;
  } cases[] = {
      {{100, 200, 900, 600}, wide, 1008, 624},   // room on the right: tops aligned
      {{500, 200, 900, 600}, wide, 256, 624},    // none on the right: on the left
      {wide, wide, 1196, 701},                   // zoomed: over its right edge
      {small, small, 780, 569},
      {{-300, 500, 1200, 600}, small, 780, 569}, // partly off the screen, the top too
      {{200, -400, 300, 300}, small, 508, 0},    // below the screen's bottom
  };
  for (const auto& c : cases) {
    const tk::Rect f = ProtocolControler::panelFrameBeside(c.owner, panel, c.screen);
    EXPECT_EQ(f.x(), c.x) << c.owner.x() << "," << c.owner.y();
    EXPECT_EQ(f.y(), c.y) << c.owner.x() << "," << c.owner.y();
    EXPECT_EQ(f.size.width, panel.width);
    EXPECT_EQ(f.size.height, panel.height);
  }
}
