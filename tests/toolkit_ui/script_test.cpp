// The scripted user: parsing errors with their line numbers, typing and expectations, and
// a window that never opens.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QCoreApplication>

#include "toolkit/Alerts.h"
#include "toolkit/Application.h"
#include "toolkit/Controls.h"
#include "toolkit/ScriptedUser.h"
#include "toolkit/Timer.h"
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
                             "wait soon\n"
                             "expcet W/f 6\n"
                             "frobnicate W/f\n",
                             &err, "play.txt"));
  EXPECT_EQ(err,
            "play.txt:3: unknown command 'clik' (did you mean click?)\n"
            "play.txt:4: 'type' takes 2 arguments, not 1\n"
            "play.txt:5: 'sideways' is not down, drag, up or right\n"
            "play.txt:7: colour component '300' is not 0 to 255\n"
            "play.txt:8: unclosed quote\n"
            "play.txt:9: unknown key 'meta' (option, shift, command, control or none)\n"
            "play.txt:10: 'soon' is not a number of milliseconds\n"
            "play.txt:11: unknown command 'expcet' (did you mean expect?)\n"
            "play.txt:12: unknown command 'frobnicate'");
  EXPECT_EQ(script::pendingLines(), 0);  // nothing of a faulty script is queued
}

// A NUL byte, or a line longer than a text field holds, is refused with its line number,
// the message whole and on a line of its own.
TEST_F(Script, ANulByteOrALinePastAFieldsLengthIsRefusedWithItsLine) {
  std::string err;
  const std::string script = std::string("click W/ok\ntype W/f \"a") + '\0' + "b\"\ntype W/f " + std::string(40000, 'x') +
                             "\nclick W/ok\n";
  EXPECT_FALSE(script::queue(script, &err, "play.txt"));
  EXPECT_EQ(err,
            "play.txt:2: the line holds a NUL byte\n"
            "play.txt:3: the line is 40009 bytes long, more than the 32767 a text field holds");
  EXPECT_EQ(script::pendingLines(), 0);
}

// A snapshot to a file that cannot be written fails its line once, with the reason: a
// device or a named pipe at the name is refused at once, never waited on.
TEST_F(Script, ASnapshotThatCannotBeWrittenSaysItsLineAndWhy) {
  QTemporaryDir dir;
  const std::string pipe = dir.filePath("shot.png").toStdString();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ::alarm(120);  // a snapshot that waits on the pipe fails the test instead of hanging it
  for (const std::string& path : {std::string("/dev/full"), pipe}) {
    SCOPED_TRACE(path);
    script::reset();
    script::setWaitLimit(100);
    Window w("Shot", {0, 0, 200, 100});
    w.contentView()->add<TextField>(Rect{10, 10, 100, 22}, "abc")->setOutlet("field");
    ASSERT_TRUE(script::queue("snapshot Shot/field " + path + "\n", nullptr, "s.play"));
    EXPECT_EQ(runModalForWindow(w), ModalResponseAbort);
    std::string err;
    EXPECT_FALSE(script::finish(&err));
    EXPECT_EQ(err, "s.play:1: cannot write " + path + " (it is no plain file)");
  }
  ::alarm(0);
}

// A snapshot over an existing file replaces it whole: a hard link of the old one keeps the
// old picture.
TEST_F(Script, ASnapshotReplacesTheFileAndLeavesItsLinksAlone) {
  QTemporaryDir dir;
  const std::string shot = dir.filePath("shot.png").toStdString(), link = dir.filePath("link.png").toStdString();
  {
    QFile f(QString::fromStdString(shot));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old");
  }
  ASSERT_EQ(::link(shot.c_str(), link.c_str()), 0);
  Window w("Shot", {0, 0, 200, 100});
  w.contentView()->add<TextField>(Rect{10, 10, 100, 22}, "abc")->setOutlet("field");
  w.contentView()->add<Button>(Rect{120, 10, 60, 24}, "Close")->setAction("close:", [](Control&) { stopModalWithCode(1); });
  ASSERT_TRUE(script::queue("snapshot Shot/field " + shot + "\nclick Shot/close\n", nullptr, "s.play"));
  EXPECT_EQ(runModalForWindow(w), 1);
  std::string err;
  EXPECT_TRUE(script::finish(&err)) << err;
  EXPECT_FALSE(QImage(QString::fromStdString(shot)).isNull());
  QFile old(QString::fromStdString(link));
  ASSERT_TRUE(old.open(QIODevice::ReadOnly));
  EXPECT_EQ(old.readAll().toStdString(), "old");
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

// A long line typed key by key: every key's hook reads the text so far, a hook that sets the
// field's text has the next key go where the cursor then is, and the field ends with the
// whole text.
TEST_F(Script, ALongLineIsTypedKeyByKeyAndTheFieldTakesItWhole) {
  Window w("Long", {0, 0, 300, 100});
  auto* f = w.contentView()->add<TextField>(Rect{10, 10, 200, 22}, "old");
  f->setOutlet("field");
  size_t keys = 0, wrong = 0;
  f->onTextChange = [&](TextField& t) {
    ++keys;
    const std::string v = t.stringValue();
    if (v.size() != keys || v.back() != char('a' + (keys - 1) % 26)) ++wrong;
  };
  std::string text;
  for (int i = 0; i < 32000; ++i) text += char('a' + i % 26);
  f->typeText(text);
  EXPECT_EQ(keys, 32000u);
  EXPECT_EQ(wrong, 0u);
  EXPECT_EQ(f->stringValue(), text);
  EXPECT_EQ(f->shownText(), text);

  // A hook that keeps digits only.
  f->onTextChange = [](TextField& t) {
    std::string v = t.stringValue(), digits;
    for (char c : v)
      if (c >= '0' && c <= '9') digits += c;
    if (digits != v) t.setStringValue(digits);
  };
  f->typeText("1x2");
  EXPECT_EQ(f->stringValue(), "21") << "set from the hook, the cursor at its start";
}

TEST_F(Script, AFailedExpectationEndsTheRunWithItsLine) {
  script::setWaitLimit(100);
  Window w("Shown", {0, 0, 200, 100});
  auto* f = w.contentView()->add<TextField>(Rect{10, 10, 100, 22}, "abc");
  f->setOutlet("field");
  ASSERT_TRUE(script::queue("expect Shown/field abc\nexpect Shown/field xyz\nclick Shown/never\n", nullptr, "t.play"));
  EXPECT_EQ(runModalForWindow(w), ModalResponseAbort);  // the failure aborts the run
  std::string err;
  EXPECT_FALSE(script::finish(&err));
  EXPECT_EQ(err, "t.play:2: Shown/field shows \"abc\", expected \"xyz\" (waited 0.10 s)");
}

TEST_F(Script, AnExpectationWaitsForWhatATimerShowsLater) {
  script::setWaitLimit(10000);
  Window w("Search", {0, 0, 200, 100});
  auto* found = w.contentView()->add<TextField>(Rect{10, 60, 150, 22}, " 3 found");
  found->setOutlet("foundInfo");
  std::string shownAtOK;
  auto* ok = w.contentView()->add<Button>(Rect{10, 10, 80, 24}, "OK");
  ok->setAction("ok:", [&](Control&) {
    shownAtOK = found->stringValue();
    stopModalWithCode(1);
  });
  // A delayed search, as a search field's: the count changes 300 ms on, with no wait line.
  auto search = Timer::scheduled(0.3, [&](Timer&) { found->setStringValue(" 1 found"); });
  ASSERT_TRUE(script::queue("expect Search/foundInfo \" 1 found\"\nclick Search/ok\n"));
  EXPECT_EQ(runModalForWindow(w), 1);
  EXPECT_TRUE(script::finish(nullptr)) << script::failure();
  EXPECT_EQ(shownAtOK, " 1 found");
}

namespace {
// A control whose text changes at every reading: what a failed expectation names is the last.
struct Counter : TextField {
  using TextField::TextField;
  mutable int reads = 0;
  int stopAt = 0;  // stops the run after this many readings
  std::string displayedText() const override {
    if (++reads == stopAt) QMetaObject::invokeMethod(qApp, [] { stopModal(); }, Qt::QueuedConnection);
    return "read " + std::to_string(reads);
  }
};
}  // namespace

TEST_F(Script, AnExpectationThatNeverHoldsFailsAtTheLimitNamingTheLastValue) {
  script::setWaitLimit(300);
  Window w("Count", {0, 0, 200, 100});
  auto* c = w.contentView()->add<Counter>(Rect{10, 10, 100, 22});
  c->setOutlet("count");
  ASSERT_TRUE(script::queue("expect Count/count never\n", nullptr, "n.play"));
  EXPECT_EQ(runModalForWindow(w), ModalResponseAbort);
  EXPECT_GT(c->reads, 1);  // it looked again and again
  EXPECT_EQ(script::failure(),
            "n.play:1: Count/count shows \"read " + std::to_string(c->reads) + "\", expected \"never\" (waited 0.30 s)");
  // A run that ends while its expectation waits names what was shown then.
  script::reset();
  script::setWaitLimit(10000);
  c->reads = 0;
  c->stopAt = 2;
  ASSERT_TRUE(script::queue("expect Count/count never\n", nullptr, "c.play"));
  runModalForWindow(w);
  std::string err;
  EXPECT_FALSE(script::finish(&err));
  EXPECT_EQ(err, "c.play:1: Count/count shows \"read 2\", expected \"never\", when the plug-in returned");
}

TEST_F(Script, TheNextLineWaitsUntilTheCodeAfterAStoppedRunHasGoneOn) {
  // With no time to wait at all, the line after the one that ends the inner run sees what
  // the code after that run did: it plays once the run has returned, as a user's next event.
  Window main("Main", {0, 0, 300, 100}), sub("Sub", {0, 0, 200, 80});
  auto* label = main.contentView()->add<TextField>(Rect{10, 60, 200, 22}, "before");
  label->setOutlet("label");
  auto* open = main.contentView()->add<Button>(Rect{10, 10, 80, 24}, "Open");
  open->setAction("open:", [&](Control&) {
    runModalForWindow(sub);
    sub.orderOut();
    label->setStringValue("after");
  });
  auto* done = main.contentView()->add<Button>(Rect{100, 10, 80, 24}, "Done");
  done->setAction("done:", [](Control&) { stopModalWithCode(2); });
  sub.contentView()->add<Button>(Rect{10, 10, 60, 24}, "OK")->setAction("ok:", [](Control&) { stopModal(); });
  for (int round = 0; round < 20; ++round) {
    script::reset();
    script::setWaitLimit(1);
    ASSERT_TRUE(script::queue("click Main/open\nclick Sub/ok\nexpect Main/label after\nclick Main/done\n"));
    EXPECT_EQ(runModalForWindow(main), 2) << script::failure();
    EXPECT_TRUE(script::finish(nullptr)) << script::failure();
    label->setStringValue("before");
  }
}

namespace {
// A window whose button is made anew whenever a probe is read, as a window whose view tree
// is rebuilt by a posted update between a line and its action.
struct Rebuilt {
  Window w{"Rebuilt", {0, 0, 200, 100}};
  int oldClicks = 0;
  int newClicks = 0;
  struct Probe : TextField {
    using TextField::TextField;
    std::function<void()> onRead;
    std::string displayedText() const override {
      if (onRead) QMetaObject::invokeMethod(qApp, onRead, Qt::QueuedConnection);
      return "ready";
    }
  };
  Rebuilt() {
    auto* go = w.contentView()->add<Button>(Rect{10, 10, 60, 24}, "Go");
    go->setOutlet("go");
    go->setAction("go:", [this](Control&) { ++oldClicks; });
    auto* probe = w.contentView()->add<Probe>(Rect{10, 50, 80, 22});
    probe->setOutlet("probe");
    probe->onRead = [this] {
      if (View* old = w.find("go")) old->removeFromSuperview();  // deleted here
      auto* fresh = w.contentView()->add<Button>(Rect{10, 10, 60, 24}, "Go");
      fresh->setOutlet("go");
      fresh->setAction("go:", [this](Control&) {
        ++newClicks;
        stopModalWithCode(3);
      });
      static_cast<Probe*>(w.find("probe"))->onRead = nullptr;
    };
  }
};
}  // namespace

TEST_F(Script, AClickWhoseButtonWasRebuiltMeanwhileFindsTheNewOne) {
  Rebuilt r;
  // The probe's reading posts the rebuild; the click's action, posted after it, finds its
  // button gone and the line plays again on the new one.
  ASSERT_TRUE(script::queue("expect Rebuilt/probe ready\nclick Rebuilt/go\n"));
  EXPECT_EQ(runModalForWindow(r.w), 3);
  EXPECT_TRUE(script::finish(nullptr)) << script::failure();
  EXPECT_EQ(r.oldClicks, 0);
  EXPECT_EQ(r.newClicks, 1);
}

TEST_F(Script, ANameWithASlipOffersTheNearestNames) {
  script::setWaitLimit(100);
  Window w("Pinxora", {0, 0, 300, 100});
  auto* compute = w.contentView()->add<Button>(Rect{10, 10, 80, 24}, "Compute");
  compute->setOutlet("computeReduction");
  auto* count = w.contentView()->add<TextField>(Rect{100, 10, 60, 22}, "8");
  count->setOutlet("colorsWanted");
  w.contentView()->add<Button>(Rect{200, 10, 80, 24}, "OK")->setAction("okMenu:", [](Control&) {});
  ASSERT_TRUE(script::queue("click Pinxora/computeRedution\n", nullptr, "s.play"));
  runModalForWindow(w);
  EXPECT_EQ(script::failure(), "s.play:1: no control 'computeRedution' in window 'Pinxora' (did you mean computeReduction?)");
  EXPECT_EQ(script::nearestNames(w, "okmenu"), std::vector<std::string>{"okMenu"});
  EXPECT_TRUE(script::nearestNames(w, "zoom").empty());

  const auto names = script::controlsOf(w);
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].name, "computeReduction");
  EXPECT_EQ(names[0].kind, "button");
  EXPECT_EQ(names[0].text, "Compute");
  EXPECT_EQ(names[1].kind, "text field");
  EXPECT_EQ(names[2].name, "okMenu");  // found by its action, having no outlet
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
  EXPECT_EQ(err, dir.filePath("none.play").toStdString() + ": cannot read the script (No such file or directory)");
}

TEST_F(Script, AnActionThatThrowsFailsItsLine) {
  Window w("Throws", {0, 0, 100, 60});
  auto* b = w.contentView()->add<Button>(Rect{10, 10, 60, 24}, "Go");
  b->setAction("go:", [](Control&) { throw std::runtime_error("out of memory"); });
  ASSERT_TRUE(script::queue("click Throws/go", nullptr, "x.play"));
  EXPECT_EQ(runModalForWindow(w), ModalResponseAbort);
  EXPECT_EQ(script::failure(), "x.play:1: the action failed: out of memory");
}

// A plug-in's windows as the explorer finds them: a button enabled by another, a modal
// window with and without Option, a panel of that window, an alert, and the main window's
// Cancel that ends the run (the host runs it again).
TEST_F(Script, TheExplorerFindsEveryWindowAndHowItIsReached) {
  struct Plugin {
    Window main{"Studio", {0, 0, 300, 200}};
    Window sheet{"Sheet", {0, 0, 200, 100}};
    Window all{"Everything", {0, 0, 200, 100}};
    Panel report{"Report", {0, 0, 100, 60}};
    Plugin() {
      auto* compute = main.contentView()->add<Button>(Rect{10, 10, 60, 24}, "Compute");
      compute->setOutlet("compute");
      auto* open = main.contentView()->add<Button>(Rect{80, 10, 60, 24}, "Sheet");
      open->setOutlet("openSheet");
      open->setEnabled(false);
      compute->setAction("compute:", [open](Control&) { open->setEnabled(true); });
      open->setAction("openSheet:", [this](Control&) {
        Window& w = currentModifierFlags() & OptionKey ? all : sheet;
        runModalForWindow(w);
        w.orderOut();
      });
      auto* cancel = main.contentView()->add<Button>(Rect{150, 10, 60, 24}, "Cancel");
      cancel->setKeyEquivalent("\x1b");
      cancel->setAction("cancel:", [](Control&) { stopModalWithCode(0); });
      auto* forget = main.contentView()->add<Button>(Rect{220, 10, 60, 24}, "Forget");
      forget->setAction("forget:", [](Control&) { runAlert("Forget the colours?", "", "Forget", "Keep"); });
      auto* mode = sheet.contentView()->add<PopUpButton>(Rect{10, 60, 100, 24});
      mode->setOutlet("mode");
      mode->addItems({"Flat", "Dithered"});
      auto* showReport = sheet.contentView()->add<Button>(Rect{10, 10, 60, 24}, "Report");
      showReport->setOutlet("report");
      showReport->setAction("report:", [this](Control&) { report.orderFront(); });
      auto* done = sheet.contentView()->add<Button>(Rect{80, 10, 60, 24}, "Done");
      done->setOutlet("done");
      done->setDefaultButton(true);
      done->setAction("done:", [](Control&) { stopModalWithCode(1); });
      report.setWorksWhenModal(true);
      auto* close = report.contentView()->add<Button>(Rect{10, 10, 60, 24}, "Close");
      close->setOutlet("closeReport");
      close->setAction("closeReport:", [this](Control&) { report.close(); });
      auto* ok = all.contentView()->add<Button>(Rect{10, 10, 60, 24}, "OK");
      ok->setOutlet("ok");
      ok->setDefaultButton(true);
      ok->setAction("ok:", [](Control&) { stopModalWithCode(1); });
    }
  };
  script::beginExploring();
  int runs = 0;
  for (; !script::explorationDone() && runs < 10; ++runs) {
    script::reset();
    script::exploreThisRun();
    if (script::explorationDone()) break;
    Plugin p;  // each run of the plug-in builds its windows afresh
    runModalForWindow(p.main);
  }
  ASSERT_TRUE(script::explorationDone());
  const std::vector<std::string> afterCompute{"click Studio/compute", "click Studio/openSheet"};
  const struct {
    std::string name;
    std::vector<std::string> reach;
  } want[] = {
      {"Studio", {}},
      {"Sheet", afterCompute},
      {"Report", {"click Studio/compute", "click Studio/openSheet", "click Sheet/report"}},
      {"Everything", {"click Studio/compute", "hold option", "click Studio/openSheet", "hold none"}},
  };
  const std::vector<script::WindowFound> found = script::windowsFound();
  ASSERT_EQ(found.size(), std::size(want));
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].name, want[i].name);
    EXPECT_EQ(found[i].reach, want[i].reach) << found[i].name;
  }
  const auto& sheet = found[1].controls;
  ASSERT_FALSE(sheet.empty());
  EXPECT_EQ(sheet[0].name, "mode");
  EXPECT_EQ(sheet[0].items, (std::vector<std::string>{"Flat", "Dithered"}));
}
