// The scripted user: parsing errors with their line numbers, typing and expectations, and
// a window that never opens.
#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "toolkit/Application.h"
#include "toolkit/Controls.h"
#include "toolkit/ScriptedUser.h"
#include "toolkit/Window.h"

using namespace tk;

namespace {
struct Script : ::testing::Test {
  void SetUp() override {
    loadApplication();
    script::reset();
    script::setWaitLimit(2000);
  }
  void TearDown() override { script::reset(); }
};
}  // namespace

TEST_F(Script, ParseErrorsNameEveryFaultyLine) {
  std::string err;
  EXPECT_FALSE(script::queue("# a comment\n"
                             "click Pinxora/ok\n"
                             "clik Pinxora/ok\n"
                             "type Pinxora\n"
                             "mouse W/v sideways 1 2\n"
                             "choose W/pop #2   # index, then a comment\n"
                             "drop W/v 1 2 rgb 1 2 300\n"
                             "type W/f \"unclosed\n"
                             "hold option meta\n"
                             "wait soon\n",
                             &err, "play.txt"));
  EXPECT_EQ(err,
            "play.txt:3: unknown command 'clik'\n"
            "play.txt:4: 'type' takes 2 arguments, not 1\n"
            "play.txt:5: 'sideways' is not down, drag, up or right\n"
            "play.txt:7: colour component '300' is not 0 to 255\n"
            "play.txt:8: unclosed quote\n"
            "play.txt:9: unknown key 'meta' (option, shift, command, control or none)\n"
            "play.txt:10: 'soon' is not a number of milliseconds");
  EXPECT_EQ(script::pendingLines(), 0);  // nothing of a faulty script is queued
}

TEST_F(Script, TypesIntoFieldsAndChecksWhatControlsShow) {
  Window w("Form", {0, 0, 300, 200});
  auto* count = w.contentView()->add<TextField>(Rect{10, 150, 100, 22}, "8");
  count->setOutlet("colorsWanted");
  std::vector<std::string> changes;
  int begins = 0, ends = 0, actions = 0;
  count->onBeginEditing = [&](TextField&) { ++begins; };
  count->onTextChange = [&](TextField& f) { changes.push_back(f.stringValue()); };
  count->onEndEditing = [&](TextField&) { ++ends; };
  count->setAction([&](Control&) { ++actions; });
  auto* ok = w.contentView()->add<Button>(Rect{10, 10, 80, 24}, "OK");
  ok->setAction("okMenu:", [](Control&) { stopModalWithCode(1); });

  ASSERT_TRUE(script::queue("type Form/colorsWanted \"12 colours\"\n"
                            "expect Form/colorsWanted \"12 colours\"\n"
                            "expect Form/okMenu OK\n"
                            "click Form/okMenu\n"));
  EXPECT_EQ(runModalForWindow(w), 1);
  EXPECT_TRUE(script::finish(nullptr)) << script::failure();
  EXPECT_EQ(changes.size(), 10u);  // keystroke by keystroke
  EXPECT_EQ(changes.front(), "1");
  EXPECT_EQ(begins, 1);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(actions, 1);
  EXPECT_EQ(count->intValue(), 12);
  EXPECT_DOUBLE_EQ(count->doubleValue(), 12.0);
}

TEST_F(Script, AFailedExpectationEndsTheRunWithItsLine) {
  Window w("Shown", {0, 0, 200, 100});
  auto* f = w.contentView()->add<TextField>(Rect{10, 10, 100, 22}, "abc");
  f->setOutlet("field");
  ASSERT_TRUE(script::queue("expect Shown/field abc\nexpect Shown/field xyz\nclick Shown/never\n", nullptr, "t.play"));
  EXPECT_EQ(runModalForWindow(w), ModalResponseAbort);  // the failure aborts the run
  std::string err;
  EXPECT_FALSE(script::finish(&err));
  EXPECT_EQ(err, "t.play:2: Shown/field shows \"abc\", expected \"xyz\"");
}

TEST_F(Script, AWindowThatNeverOpensFailsAfterTheWaitLimit) {
  script::setWaitLimit(100);
  Window w("Here", {0, 0, 100, 100});
  ASSERT_TRUE(script::queue("wait 10\nclick Elsewhere/ok\n", nullptr, "late.play"));
  EXPECT_EQ(runModalForWindow(w), ModalResponseAbort);
  EXPECT_EQ(script::failure().rfind("late.play:2: window 'Elsewhere' never opened", 0), 0u) << script::failure();
}

TEST_F(Script, LinesLeftWhenThePlugInReturnsFailAtFinish) {
  ASSERT_TRUE(script::queue("hold shift\nclick Gone/ok\n", nullptr, "left.play"));
  std::string err;
  EXPECT_FALSE(script::finish(&err));
  EXPECT_EQ(err, "left.play:2: window 'Gone' never opened");
  EXPECT_EQ(heldModifiers(), unsigned(ShiftKey));  // what needs no window still ran
}

TEST_F(Script, AScriptFileTakesRelativePathsFromItsOwnFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QString path = dir.filePath("demo.play");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("# the demo\nexpect Demo \"Demo window\"\nsnapshot Demo shot.png\nclick Demo/close\n");
  f.close();

  Window w("Demo", {0, 0, 160, 90});
  w.setTitle("Demo window");
  auto* close = w.contentView()->add<Button>(Rect{10, 10, 60, 24}, "Close");
  close->setAction("close:", [](Control&) { stopModalWithCode(5); });
  std::string err;
  ASSERT_TRUE(script::load(path.toStdString(), &err)) << err;
  script::start();
  EXPECT_EQ(runModalForWindow(w), 5);
  EXPECT_TRUE(script::finish(&err)) << err;
  QImage shot(dir.filePath("shot.png"));
  EXPECT_EQ(shot.size(), QSize(160, 90));

  EXPECT_FALSE(script::load(dir.filePath("none.play").toStdString(), &err));
  EXPECT_EQ(err, dir.filePath("none.play").toStdString() + ": cannot read the script");
}

TEST_F(Script, AnActionThatThrowsFailsItsLine) {
  Window w("Throws", {0, 0, 100, 60});
  auto* b = w.contentView()->add<Button>(Rect{10, 10, 60, 24}, "Go");
  b->setAction("go:", [](Control&) { throw std::runtime_error("out of memory"); });
  ASSERT_TRUE(script::queue("click Throws/go", nullptr, "x.play"));
  EXPECT_EQ(runModalForWindow(w), ModalResponseAbort);
  EXPECT_EQ(script::failure(), "x.play:1: the action failed: out of memory");
}
