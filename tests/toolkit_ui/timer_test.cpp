// Timers fire inside modal runs and inside mouse-tracking loops; a fire date can be pushed
// back and a timer invalidated.
#include <gtest/gtest.h>

#include "toolkit/Application.h"
#include "toolkit/Controls.h"
#include "toolkit/Events.h"
#include "toolkit/ScriptedUser.h"
#include "toolkit/Timer.h"
#include "toolkit/Window.h"

using namespace tk;

namespace {

// The script queue and its failure are shared by the whole program, so each test starts and ends
// with a reset; otherwise one test's leftover commands or failure would reach the next.
struct Timers : ::testing::Test {
  void SetUp() override {
    loadApplication();
    script::reset();
    script::setWaitLimit(5000);
  }
  void TearDown() override { script::reset(); }
};

// A view that tracks the mouse itself, as the movable layout items do: from the press it
// takes events until the button comes up.
struct TrackingView : View {
  using View::View;
  // Runs before the loop takes its first event, so a timer scheduled here falls due while the view
  // is still tracking.
  std::function<void()> onPress;
  std::vector<Point> drags;
  // Starts outside the view's bounds, so a recorded release can be told from none.
  Point released{-1, -1};
  void mouseDown(const Event&) override {
    if (onPress) onPress();
    // An empty result also ends the loop, leaving released as it was. Key presses are taken and
    // dropped.
    while (auto e = nextEvent(LeftMouseUpMask | LeftMouseDraggedMask | KeyDownMask)) {
      if (e->type == EventType::LeftMouseUp) {
        released = e->locationIn(*this);
        return;
      }
      if (e->type == EventType::LeftMouseDragged) drags.push_back(e->locationIn(*this));
    }
  }
};

}  // namespace

// The five letters of "Rouge" make five changes: the first schedules the timer and the other four
// push it back, so one search sees the whole word.
TEST_F(Timers, AOneShotFiresInsideAModalRunAndItsFireDateMoves) {
  Window w("Search", {0, 0, 200, 100});
  auto* field = w.contentView()->add<SearchField>(Rect{10, 60, 150, 22});
  field->setOutlet("findColor");
  std::shared_ptr<Timer> pending;
  std::vector<std::string> searches;
  int changes = 0;
  // Every change pushes the search back; one search runs after the last keystroke.
  field->onTextChange = [&](TextField&) {
    ++changes;
    // The pointer is null before the first change and after the search has run; then a new timer
    // is scheduled.
    if (pending && pending->isValid()) {
      pending->setFireDate(0.05);
      return;
    }
    pending = Timer::scheduled(0.05, [&](Timer&) {
      // The text is read when the timer fires, not when it was scheduled, which would give "R".
      searches.push_back(field->stringValue());
      pending.reset();
    });
  };
  auto* done = w.contentView()->add<Button>(Rect{10, 10, 60, 24}, "Done");
  done->setAction("done:", [](Control&) { stopModalWithCode(3); });

  // The wait keeps the modal run going between the last letter and the click that ends it, so the
  // timer has time to fire.
  ASSERT_TRUE(script::queue("type Search/findColor Rouge\nwait 300\nclick Search/done"));
  EXPECT_EQ(runModalForWindow(w), 3);
  EXPECT_TRUE(script::finish(nullptr)) << script::failure();
  EXPECT_EQ(changes, 5);
  EXPECT_EQ(searches, std::vector<std::string>{"Rouge"});
}

TEST_F(Timers, AnInvalidatedTimerNeverFires) {
  Window w("Idle", {0, 0, 100, 100});
  int fired = 0;
  auto t = Timer::scheduled(0.02, [&](Timer&) { ++fired; });
  // Due before t, so t is invalidated while still pending; stop comes well after t's date, so a
  // wrongly fired t would have been counted.
  auto keep = Timer::scheduled(0.01, [&](Timer&) { t->invalidate(); });
  auto stop = Timer::scheduled(0.1, [](Timer&) { stopModal(); });
  EXPECT_EQ(runModalForWindow(w), ModalResponseStop);
  EXPECT_EQ(fired, 0);
  EXPECT_FALSE(t->isValid());
  EXPECT_FALSE(stop->isValid());  // a one-shot is done once it fired
}

TEST_F(Timers, ATimerFiresDuringMouseTracking) {
  Window w("Page", {0, 0, 300, 200});
  auto* item = w.contentView()->add<TrackingView>(Rect{50, 40, 100, 80});
  item->setOutlet("logo");
  bool firedWhileTracking = false;
  // Declared outside the handler so that the reference outlives the press.
  std::shared_ptr<Timer> t;
  item->onPress = [&] {
    // Records whether tracking is on at the moment of firing; a timer that fired only after the
    // release would leave this false.
    t = Timer::scheduled(0.02, [&](Timer&) { firedWhileTracking = isTracking(); });
  };
  auto* ok = w.contentView()->add<Button>(Rect{200, 10, 60, 24}, "OK");
  ok->setAction("ok:", [](Control&) { stopModal(); });

  ASSERT_TRUE(script::queue("mouse Page/logo down 10 10\n"
                            "mouse Page/logo drag 20 15\n"
                            "wait 200\n"
                            "mouse Page/logo drag 30 25\n"
                            "mouse Page/logo up 30 25\n"
                            "click Page/ok"));
  EXPECT_EQ(runModalForWindow(w), ModalResponseStop);
  EXPECT_TRUE(script::finish(nullptr)) << script::failure();
  EXPECT_TRUE(firedWhileTracking);
  ASSERT_EQ(item->drags.size(), 2u);
  EXPECT_EQ(item->drags[0], (Point{20, 15}));
  EXPECT_EQ(item->drags[1], (Point{30, 25}));
  EXPECT_EQ(item->released, (Point{30, 25}));
}

// The script sends no mouse-up, so the view would track on; the failed expect has to end both the
// tracking loop and the modal run.
TEST_F(Timers, AFailingScriptEndsATrackingLoop) {
  Window w("Stuck", {0, 0, 200, 200});
  auto* item = w.contentView()->add<TrackingView>(Rect{0, 0, 100, 100});
  item->setOutlet("item");
  ASSERT_TRUE(script::queue("mouse Stuck/item down 5 5\nexpect Stuck/item nothing\n"));
  EXPECT_EQ(runModalForWindow(w), ModalResponseAbort);
  EXPECT_TRUE(script::failed());
  EXPECT_EQ(item->released, (Point{5, 5}));  // the loop was handed a mouse-up and returned
}
