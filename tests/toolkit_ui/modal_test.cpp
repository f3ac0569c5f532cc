// Modal runs, child panels and held modifiers, each with a small window built here.
#include <gtest/gtest.h>

#include "toolkit/Application.h"
#include "toolkit/Controls.h"
#include "toolkit/ScriptedUser.h"
#include "toolkit/Window.h"

using namespace tk;

namespace {

// Puts every Modal test on the same footing: the application is loaded, and the script state,
// which is reached through free functions and not owned by a test, is reset before and after each
// one. A test may shorten the wait limit for itself.
struct ScriptReset : ::testing::Test {
  void SetUp() override {
    loadApplication();
    script::reset();
    script::setWaitLimit(2000);
  }
  void TearDown() override { script::reset(); }
};

}  // namespace

using Modal = ScriptReset;

TEST_F(Modal, NestedRunsStopWithTheirCodesAndTheLastStopWins) {
  Window outer("Outer", {100, 100, 200, 120});
  Window inner("Inner", {120, 120, 150, 80});
  auto* open = outer.contentView()->add<Button>(Rect{10, 10, 80, 24}, "Open");
  open->setOutlet("open");
  int innerCode = 0;
  // The action blocks in a second modal run inside the outer one, so innerCode is set only once
  // Done has stopped that run. The window is then put away before the script goes on to Outer.
  open->setAction("openInner:", [&](Control&) {
    innerCode = runModalForWindow(inner);
    inner.orderOut();
  });
  auto* done = inner.contentView()->add<Button>(Rect{10, 10, 80, 24}, "Done");
  done->setAction("done:", [&](Control&) {
    stopModalWithCode(7);
    stopModalWithCode(42);  // the last one wins
  });
  auto* ok = outer.contentView()->add<Button>(Rect{100, 10, 80, 24}, "OK");
  ok->setOutlet("ok");
  ok->setAction([&](Control&) {
    // By now the inner run has returned, so only the outer one is counted.
    EXPECT_EQ(modalDepth(), 1);
    stopModalWithCode(ModalResponseOK);
  });

  // All three lines are queued before any run starts, and the runs play them: the first click
  // opens Inner, the second is played inside the nested run, the third after it has ended.
  ASSERT_TRUE(script::queue("click Outer/open\nclick Inner/done\nclick Outer/ok\n"));
  int code = runModalForWindow(outer);
  EXPECT_EQ(code, ModalResponseOK);
  EXPECT_EQ(innerCode, 42);
  EXPECT_EQ(modalDepth(), 0);
  std::string err;
  EXPECT_TRUE(script::finish(&err)) << err;
}

TEST_F(Modal, AbortEndsTheInnermostRun) {
  Window w("Aborted", {0, 0, 100, 100});
  auto* b = w.contentView()->add<Button>(Rect{0, 0, 50, 20}, "Abort");
  b->setOutlet("abort");
  b->setAction([](Control&) { abortModal(); });
  ASSERT_TRUE(script::queue("click Aborted/abort"));
  EXPECT_EQ(runModalForWindow(w), ModalResponseAbort);
  EXPECT_TRUE(script::finish(nullptr));
}

TEST_F(Modal, FloatingChildPanelAnswersWhileItsParentIsModal) {
  Window main("Main", {100, 100, 300, 200});
  Panel history("History", {420, 100, 120, 100});
  Panel stranger("Stranger", {420, 300, 120, 100});
  history.setFloatingPanel(true);
  main.addChildWindow(history);
  int clicks = 0;
  auto* undo = history.contentView()->add<Button>(Rect{10, 10, 80, 24}, "Undo");
  undo->setAction("doUndo:", [&](Control&) { ++clicks; });
  auto* close = main.contentView()->add<Button>(Rect{10, 10, 80, 24}, "Close");
  close->setOutlet("close");
  close->setAction([&](Control&) {
    EXPECT_TRUE(history.acceptsInput());
    EXPECT_FALSE(stranger.acceptsInput());  // a panel that is no child of the modal window
    // The click count doubles as the modal code, so a result of 2 shows that both spellings of the
    // action name reached the button before Close.
    stopModalWithCode(clicks);
  });
  history.orderFront();
  stranger.orderFront();

  // The panel found by its action name, without the colon.
  ASSERT_TRUE(script::queue("click History/doUndo\nclick History/doUndo:\nclick Main/close"));
  EXPECT_EQ(runModalForWindow(main), 2);
  EXPECT_TRUE(script::finish(nullptr));
}

TEST_F(Modal, AWindowOutsideTheModalRunTakesNoInput) {
  Window main("Main2", {100, 100, 300, 200});
  Window other("Other", {500, 100, 100, 100});
  auto* b = other.contentView()->add<Button>(Rect{10, 10, 80, 24}, "Go");
  b->setOutlet("go");
  other.orderFront();
  // The refused click is given up after 200 ms instead of the fixture's 2000. That failure is what
  // ends the run, as Main2 has no control to stop it.
  script::setWaitLimit(200);
  ASSERT_TRUE(script::queue("click Other/go"));
  EXPECT_EQ(runModalForWindow(main), ModalResponseAbort);
  EXPECT_TRUE(script::failed());
  EXPECT_NE(script::failure().find("script:1: window 'Other' takes no input while 'Main2' runs modally"),
            std::string::npos)
      << script::failure();
}

TEST_F(Modal, HeldModifiersAreReadInsideAnAction) {
  Window w("Keys", {0, 0, 200, 100});
  auto* b = w.contentView()->add<Button>(Rect{0, 0, 80, 24}, "Read");
  b->setOutlet("read");
  std::vector<unsigned> seen;
  // Records the flags at each click and ends the run at the third.
  b->setAction([&](Control&) {
    seen.push_back(currentModifierFlags());
    if (seen.size() == 3) stopModal();
  });
  // Each hold line replaces the one before: the second click sees command and control without
  // option and shift, and the third sees 0.
  ASSERT_TRUE(script::queue("hold option shift\nclick Keys/read\nhold command control\nclick Keys/read\n"
                            "hold none\nclick Keys/read"));
  EXPECT_EQ(runModalForWindow(w), ModalResponseStop);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], unsigned(OptionKey | ShiftKey));
  EXPECT_EQ(seen[1], unsigned(CommandKey | ControlKey));
  EXPECT_EQ(seen[2], 0u);
  // Tests hold keys directly too.
  holdModifiers(OptionKey);
  EXPECT_EQ(currentModifierFlags(), unsigned(OptionKey));
  // Lets go of the key held directly above.
  holdModifiers(0);
}
