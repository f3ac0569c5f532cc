// The undo manager driven the way the undo panels drive it: every step is a snapshot of the
// whole document registered inside an explicit group, and the registered action registers
// the inverse snapshot before restoring its own.
#include "toolkit/UndoManager.h"

#include "toolkit/Application.h"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A document of one integer that is its own undo target. Each registered step holds the value to
// go back to and the step's name.
struct Doc {
  tk::UndoManager undo;
  int value = 0;
  int levels = 0;

  // Runs as the action of an undo or a redo. It registers the current value under the same name
  // before restoring its own, which gives the opposite step. After edits to 1 and 2, undo calls
  // this with 1 and "edit 2"; it registers 2 as "edit 2", sets the value to 1, and redo can then
  // return to 2.
  void push(int snapshot, std::string name) {
    undo.beginUndoGrouping();
    undo.registerUndo(this, &Doc::push, value, name);
    undo.setActionName(name);
    undo.endUndoGrouping();
    // Must follow the registration; otherwise the inverse step would hold the value just restored,
    // and redo would change nothing.
    value = snapshot;
  }
  // Registers the old value first and then takes the new one. Grouping by event is turned off so
  // that each edit is a step as soon as its group closes, with no event loop needed.
  void edit(int v) {
    std::string name = "edit " + std::to_string(v);
    undo.setLevelsOfUndo(levels);
    undo.setGroupsByEvent(false);
    undo.beginUndoGrouping();
    undo.registerUndo(this, &Doc::push, value, name);
    undo.setActionName(name);
    undo.endUndoGrouping();
    value = v;
  }
};

// One row of the table: a level limit, a run of operations and the state expected after it. A
// limit of 0 keeps every step. The strings are held only as pointers, so what they point to must
// outlive the tests.
struct Case {
  const char* what;
  int levels;
  const char* ops;  // eN edit to N, u undo, r redo, x remove all
  int value;
  bool canUndo, canRedo;
  const char* undoName;
  const char* redoName;
};

class UndoTable : public testing::TestWithParam<Case> {};

TEST_P(UndoTable, EndsInExpectedState) {
  const Case& c = GetParam();
  Doc doc;
  doc.levels = c.levels;
  std::istringstream ops(c.ops);
  for (std::string op; ops >> op;) {
    // Extraction with `>>` skips spaces and yields no empty token, so there is always a first
    // character. For an edit the rest is the number: "e21" edits to 21.
    switch (op[0]) {
      case 'e': doc.edit(std::stoi(op.substr(1))); break;
      case 'u': doc.undo.undo(); break;
      case 'r': doc.undo.redo(); break;
      case 'x': doc.undo.removeAllActions(); break;
      default: FAIL() << "bad op " << op;
    }
  }
  EXPECT_EQ(doc.value, c.value);
  EXPECT_EQ(doc.undo.canUndo(), c.canUndo);
  EXPECT_EQ(doc.undo.canRedo(), c.canRedo);
  EXPECT_EQ(doc.undo.undoActionName(), c.undoName);
  EXPECT_EQ(doc.undo.redoActionName(), c.redoName);
  // Whatever the operations were, no group may be left open.
  EXPECT_EQ(doc.undo.groupingLevel(), 0);
}

// `edits(3)` gives "e1 e2 e3 "; the trailing space lets another run be appended directly.
std::string edits(int n) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "e" + std::to_string(i) + " ";
  return s;
}
std::string times(const char* op, int n) {
  std::string s;
  while (n-- > 0) s += std::string(op) + " ";
  return s;
}
// Kept as named objects because the table stores their `c_str()` pointers, which a temporary would
// leave dangling. The second string is built from the first, so the order of the two definitions
// matters.
const std::string kEdits21Undo21 = edits(21) + times("u", 21);
const std::string kEdits21Undo21Redo21 = kEdits21Undo21 + times("r", 21);

// For "levels drop the oldest", three edits with a limit of 2 keep only the steps of edits 2 and
// 3. Two undos go from 3 to 2 to 1, the third finds nothing, and the next redo is "edit 2".
INSTANTIATE_TEST_SUITE_P(
    Cases, UndoTable,
    testing::Values(
        Case{"nothing to undo", 0, "u r", 0, false, false, "", ""},
        Case{"undo twice then redo", 0, "e1 e2 e3 u u r", 2, true, true, "edit 2", "edit 3"},
        Case{"undo to the start", 0, "e1 e2 u u u", 0, false, true, "", "edit 1"},
        Case{"full redo chain", 0, "e1 e2 e3 u u u r r r", 3, true, false, "edit 3", ""},
        Case{"edit after undo drops redo", 0, "e1 e2 e3 u u e7", 7, true, false, "edit 7", ""},
        Case{"undo after the new edit", 0, "e1 e2 e3 u u e7 u", 1, true, true, "edit 1", "edit 7"},
        Case{"levels drop the oldest", 2, "e1 e2 e3 u u u", 1, false, true, "", "edit 2"},
        Case{"levels bound redo too", 2, "e1 e2 e3 u u r r r", 3, true, false, "edit 3", ""},
        // 21 steps with 20 levels: the 21st undo does nothing and the first edit stays.
        Case{"twenty of twenty-one", 20, kEdits21Undo21.c_str(), 1, false, true, "", "edit 2"},
        Case{"redo all twenty", 20, kEdits21Undo21Redo21.c_str(), 21, true, false, "edit 21", ""},
        Case{"remove all", 0, "e1 e2 u x", 1, false, false, "", ""},
        Case{"edits after remove all", 0, "e1 e2 x e3 u u", 2, false, true, "", "edit 3"}),
    [](const testing::TestParamInfo<Case>& info) {
      std::string n = info.param.what;
      // GoogleTest does not accept spaces or punctuation in a parameterised test's name, so "full
      // redo chain" becomes "full_redo_chain". The cast is needed because `isalnum` is undefined
      // for negative `char` values.
      for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST(UndoManager, NestedGroupsAreOneStepUndoneNewestFirst) {
  tk::UndoManager um;
  um.setGroupsByEvent(false);
  std::vector<int> ran;
  um.beginUndoGrouping();
  um.registerUndo(nullptr, [&] { ran.push_back(1); });
  um.beginUndoGrouping();
  um.registerUndo(nullptr, [&] { ran.push_back(2); });
  um.registerUndo(nullptr, [&] { ran.push_back(3); });
  um.endUndoGrouping();
  EXPECT_FALSE(um.canUndo()) << "an inner group is no step of its own";
  um.registerUndo(nullptr, [&] { ran.push_back(4); });
  // The inner group is already closed, so this names the outer one, which becomes the single step.
  um.setActionName("outer");
  um.endUndoGrouping();
  EXPECT_EQ(um.undoCount(), 1);
  EXPECT_EQ(um.undoActionName(), "outer");
  ASSERT_TRUE(um.undo());
  // The reversal covers the whole nest: 4 was registered after the inner group closed, then come
  // that group's 3 and 2, and last the 1 from before it.
  EXPECT_EQ(ran, (std::vector<int>{4, 3, 2, 1}));
  // Nothing was registered during the undo, so there is nothing to redo.
  EXPECT_FALSE(um.canRedo());
}

TEST(UndoManager, LoneRegistrationsAndEmptyGroups) {
  tk::UndoManager um;
  um.setGroupsByEvent(false);
  int n = 0;
  um.registerUndo(nullptr, [&] { ++n; });
  um.registerUndo(nullptr, [&] { n += 10; });
  EXPECT_EQ(um.undoCount(), 2) << "without grouping by event each registration is a step";
  um.setActionName("second");
  EXPECT_EQ(um.undoActionName(), "second");
  um.beginUndoGrouping();
  um.endUndoGrouping();
  um.endUndoGrouping();  // unbalanced: ignored
  EXPECT_EQ(um.undoCount(), 2) << "an empty group is no step";
  um.undo();
  // Only the newest step ran; if the two registrations had been joined, the sum would be 11.
  EXPECT_EQ(n, 10);
}

TEST(UndoManager, RedoStepNamesAndOpenGroupAtUndo) {
  Doc doc;
  doc.edit(5);
  doc.undo.undo();
  EXPECT_EQ(doc.undo.redoActionName(), "edit 5");
  // A name given while undoing names the redo step.
  doc.edit(6);
  doc.undo.beginUndoGrouping();  // left open: undo closes it first
  doc.undo.registerUndo(&doc, &Doc::push, doc.value, std::string("x"));
  EXPECT_EQ(doc.undo.groupingLevel(), 1);
  EXPECT_TRUE(doc.undo.undo());
  EXPECT_EQ(doc.undo.groupingLevel(), 0);
  // The open group holds a snapshot of 6, so undoing it leaves the value at 6. Undoing "edit 6"
  // instead would have given 0, which shows that just the open group was undone.
  EXPECT_EQ(doc.value, 6);
}

TEST(UndoManager, RemoveActionsOfOneTarget) {
  tk::UndoManager um;
  um.setGroupsByEvent(false);
  int a = 0, b = 0;
  um.beginUndoGrouping();
  um.registerUndo(&a, [&] { ++a; });
  um.registerUndo(&b, [&] { ++b; });
  um.endUndoGrouping();
  um.registerUndo(&a, [&] { ++a; });
  // Removal reaches inside groups: the first step keeps b's action and loses a's, while the second
  // step held nothing else and disappears.
  um.removeAllActionsWithTarget(&a);
  EXPECT_EQ(um.undoCount(), 1) << "a step left with no action is dropped";
  um.undo();
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
}

TEST(UndoManager, DisabledRegistrationAndReentrantUndo) {
  tk::UndoManager um;
  um.setGroupsByEvent(false);
  um.disableUndoRegistration();
  um.registerUndo(nullptr, [] {});
  EXPECT_FALSE(um.canUndo());
  um.enableUndoRegistration();
  // Starts true, so the final check can pass only if the nested call ran and returned false.
  bool inner = true;
  um.registerUndo(nullptr, [&] { inner = um.undo(); });
  um.registerUndo(nullptr, [] {});
  EXPECT_TRUE(um.undo());
  EXPECT_TRUE(um.undo());
  EXPECT_FALSE(inner) << "an undo inside an undo is refused";
}

TEST(UndoManager, ThrowingActionLeavesManagerUsable) {
  Doc doc;
  doc.edit(1);
  // `edit` has turned off grouping by event, so this is a step of its own on top of "edit 1".
  doc.undo.registerUndo(nullptr, [] { throw std::runtime_error("boom"); });
  EXPECT_THROW(doc.undo.undo(), std::runtime_error);
  EXPECT_FALSE(doc.undo.isUndoing());
  EXPECT_EQ(doc.undo.groupingLevel(), 0);
  // The step that threw is used up, so this undo reaches "edit 1" and brings the value back to 0.
  EXPECT_TRUE(doc.undo.undo());
  EXPECT_EQ(doc.value, 0);
}

TEST(UndoManager, GroupingByEventCollectsUntilUndo) {
  tk::UndoManager um;  // grouping by event is on by default
  std::vector<int> ran;
  um.registerUndo(nullptr, [&] { ran.push_back(1); });
  um.registerUndo(nullptr, [&] { ran.push_back(2); });
  um.setActionName("typing");
  // The event's group is still open, since no event loop has run, yet it already counts as
  // something to undo. The undo closes it and runs both actions as one step.
  EXPECT_TRUE(um.canUndo());
  EXPECT_EQ(um.undoActionName(), "typing");
  ASSERT_TRUE(um.undo());
  EXPECT_EQ(ran, (std::vector<int>{2, 1}));
  EXPECT_FALSE(um.canUndo());
}

}  // namespace

namespace {

TEST(UndoManager, EventGroupClosesWhenTheEventLoopTurns) {
  tk::loadApplication();
  tk::UndoManager um;
  // The amounts 1, 2 and 4 make each sum show which actions ran: 4 means only the later event's
  // step, and 7 means that both actions of the first event followed together.
  int n = 0;
  um.registerUndo(nullptr, [&] { n += 1; });
  um.registerUndo(nullptr, [&] { n += 2; });
  tk::runFor(20);  // the keystroke's event is over
  um.registerUndo(nullptr, [&] { n += 4; });
  tk::runFor(20);
  EXPECT_EQ(um.undoCount(), 2);
  EXPECT_EQ(um.groupingLevel(), 0);
  um.undo();
  EXPECT_EQ(n, 4);
  um.undo();
  EXPECT_EQ(n, 7);
}

}  // namespace
