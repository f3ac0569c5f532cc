// Alerts and file panels answered by the scripted user, with the codes the plug-ins test.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include "toolkit/Alerts.h"
#include "toolkit/Application.h"
#include "toolkit/Controls.h"
#include "toolkit/ScriptedUser.h"
#include "toolkit/Window.h"

using namespace tk;

namespace {

// Every script starts from a reset queue and a wait limit in milliseconds, so a line that cannot
// succeed gives up after 3 s. A test calls play(), which runs one script inside a modal window,
// and afterwards reads finished and error, the two results play() leaves behind besides its return
// value.
struct Prompts : ::testing::Test {
  void SetUp() override {
    loadApplication();
    script::reset();
    script::setWaitLimit(3000);
  }
  void TearDown() override { script::reset(); }

  // A window with a button whose action is `act`; the script clicks it, answers, and the
  // last line stops the run.
  int play(const std::function<void()>& act, const std::string& answers) {
    Window w("Dlg", {0, 0, 200, 100});
    // No outlet is set, so the script finds this button by its action name without the colon:
    // "go:" becomes Dlg/go.
    auto* go = w.contentView()->add<Button>(Rect{10, 10, 60, 24}, "Go");
    go->setAction("go:", [&](Control&) { act(); });
    auto* end = w.contentView()->add<Button>(Rect{100, 10, 60, 24}, "End");
    end->setAction("end:", [](Control&) { stopModal(); });
    EXPECT_TRUE(script::queue("click Dlg/go\n" + answers + "\nclick Dlg/end", nullptr, "answers.play"));
    // Blocks until the End button stops the run or a failed line aborts it, so play() returns in
    // both cases and the locals captured by reference outlive the actions.
    int code = runModalForWindow(w);
    std::string err;
    finished = script::finish(&err);
    error = err;
    return code;
  }
  bool finished = false;
  std::string error;
};

}  // namespace

TEST_F(Prompts, OldStyleAlertsGiveOneZeroOrMinusOne) {
  // An answer may name a button by title or by zero-based index: "#2" is the third button, Cancel,
  // which gives AlertOtherReturn.
  struct Case {
    std::string answer;
    int code;
  } cases[] = {{"alert Replace", AlertDefaultReturn}, {"alert Keep", AlertAlternateReturn},
               {"alert #2", AlertOtherReturn}};
  for (const Case& c : cases) {
    // 99 is not among the expected codes, so an alert that was never answered cannot pass by
    // accident.
    int got = 99;
    play([&] { got = runAlert("Replace the swatches?", "The list holds 12.", "Replace", "Keep", "Cancel"); }, c.answer);
    EXPECT_TRUE(finished) << error;
    EXPECT_EQ(got, c.code) << c.answer;
  }
}

TEST_F(Prompts, AlertButtonsAnswerWithTheirCodesAndOnlyOkWhenNoneWasAdded) {
  int first = 0, third = 0, plain = 0;
  play(
      [&] {
        Alert a;
        a.setMessageText("Save the layout?");
        a.setInformativeText("It was changed.");
        a.setAlertStyle(AlertStyle::Informational);
        a.addButton("Save");
        a.addButton("Don't save");
        // addButton already returns the code that runModal will give for that button, counted in
        // the order of adding.
        EXPECT_EQ(a.addButton("Cancel"), AlertThirdButtonReturn);
        first = a.runModal();
        // One alert can be run again; the second run takes the next answer line, Cancel, not the
        // one already used.
        third = a.runModal();
        Alert b;
        b.setMessageText("No image!");
        // With no button added the alert still offers OK, and that button counts as the first.
        plain = b.runModal();
      },
      "expect Dlg/go Go\nalert Save\nalert Cancel\nalert OK");  // looking is fine while it waits
  EXPECT_TRUE(finished) << error;
  EXPECT_EQ(first, AlertFirstButtonReturn);
  EXPECT_EQ(third, AlertThirdButtonReturn);
  EXPECT_EQ(plain, AlertFirstButtonReturn);
}

TEST_F(Prompts, AnAnswerForAButtonTheAlertLacksFails) {
  play([] { runAlert("Delete?", "", "Delete", "Keep"); }, "alert Maybe");
  EXPECT_FALSE(finished);
  EXPECT_EQ(error, "answers.play:2: an alert (\"Delete?\") has no button 'Maybe' (buttons: Delete, Keep)");
}

TEST_F(Prompts, AnIndexBeyondTheButtonsFails) {
  // The index is larger than a 32-bit int can hold. It has to be refused as written, not wrapped
  // round to a number that might match a button.
  play([] { runAlert("Delete?", "", "Delete", "Keep"); }, "alert #123456789012");
  EXPECT_FALSE(finished);
  EXPECT_EQ(error, "answers.play:2: an alert (\"Delete?\") has no button '#123456789012' (buttons: Delete, Keep)");
}

TEST_F(Prompts, AWindowCannotBeUsedWhileAnAlertWaits) {
  // The End button exists and is enabled, yet the line fails at once: while an alert waits, a
  // click on the window behind it is an error.
  play([] { runAlert("Delete?", "", "Delete", "Keep"); }, "click Dlg/end");
  EXPECT_FALSE(finished);
  EXPECT_EQ(error, "answers.play:2: an alert (\"Delete?\") is waiting for an answer (buttons: Delete, Keep); "
                   "answer it with a line such as alert \"Delete\"");
}

TEST_F(Prompts, AnOpenSheetIsAnsweredWithAPathOrCancelled) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  QString state = dir.filePath("design.rdX");
  QFile f(state);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("x");
  f.close();

  for (std::string answer : {"open " + state.toStdString(), std::string("open cancel")}) {
    // Neither start value is an expected result, so the checks below also prove that the
    // completion ran; a cancelled panel must change the path to an empty string.
    int code = -5;
    std::string path = "untouched";
    Window w("Main", {0, 0, 200, 100});
    auto* load = w.contentView()->add<Button>(Rect{10, 10, 60, 24}, "Load");
    load->setAction("loadState:", [&](Control&) {
      // The completion captures this shared pointer by value, which keeps the panel alive after
      // the action returns and until the answer arrives.
      auto panel = std::make_shared<OpenPanel>();
      panel->setFloatingPanel(true);
      panel->setCanChooseFiles(true);
      panel->setCanChooseDirectories(false);
      panel->setAllowsMultipleSelection(false);
      panel->setAllowedFileTypes({"rdX", "RDX"});
      panel->beginSheetModal(w, [&, panel](int result) {
        code = result;
        path = panel->path();
        stopModal();  // the completion runs inside the window's modal run
      });
    });
    ASSERT_TRUE(script::queue("click Main/loadState\n" + answer));
    EXPECT_EQ(runModalForWindow(w), ModalResponseStop);
    EXPECT_TRUE(script::finish(nullptr)) << script::failure();
    if (answer == "open cancel") {
      EXPECT_EQ(code, ModalResponseCancel);
      EXPECT_EQ(path, "");
    } else {
      EXPECT_EQ(code, ModalResponseOK);
      // The panel reports a cleaned path, so the expected one goes through cleanPath too.
      EXPECT_EQ(path, QDir::cleanPath(state).toStdString());
    }
    // Clears this pass's script before the next answer is queued.
    script::reset();
  }
}

TEST_F(Prompts, ASheetWhoseWindowWentBeforeItsAnswerIsNotCompleted) {
  // The alert sheet's window is deleted while the sheet waits; the answer then reaches nobody.
  int completions = 0;
  // The modal run belongs to a different window from the sheet, so deleting the sheet's window
  // does not end the run.
  Window main("Main", {0, 0, 200, 100});
  auto sheetOwner = std::make_unique<Window>("Sheeted", Rect{0, 0, 200, 100});
  auto* ask = main.contentView()->add<Button>(Rect{10, 10, 60, 24}, "Ask");
  ask->setAction("ask:", [&](Control&) {
    // This alert is a local and is gone when the action returns, yet the script's "alert Replace"
    // line must still find a waiting alert to answer.
    Alert a;
    a.setMessageText("Replace?");
    a.addButton("Replace");
    a.beginSheetModal(*sheetOwner, [&](int) { ++completions; });
    sheetOwner.reset();
  });
  auto* done = main.contentView()->add<Button>(Rect{80, 10, 60, 24}, "Done");
  done->setAction("done:", [](Control&) { stopModalWithCode(4); });
  ASSERT_TRUE(script::queue("click Main/ask\nalert Replace\nclick Main/done\n"));
  // 4 comes from the Done button alone, which shows that the script got past the orphaned answer.
  EXPECT_EQ(runModalForWindow(main), 4);
  EXPECT_TRUE(script::finish(nullptr)) << script::failure();
  EXPECT_EQ(completions, 0);
}

TEST_F(Prompts, PanelsRefuseWhatTheUserCouldNotChoose) {
  QTemporaryDir dir;
  QString other = dir.filePath("notes.txt");
  QFile f(other);
  // Opening for writing creates the file. The first case needs an existing file of the wrong type,
  // as the second needs a missing file of the right type, so that each breaks a single rule.
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  struct Case {
    std::string answer, error;
  } cases[] = {
      {"open " + other.toStdString(),
       "answers.play:2: " + QDir::cleanPath(other).toStdString() + " is not of the types the panel offers (aco, ACO)"},
      {"open " + dir.filePath("missing.aco").toStdString(),
       "answers.play:2: no such file: " + QDir::cleanPath(dir.filePath("missing.aco")).toStdString()},
      {"save /tmp/x.aco", "answers.play:2: 'save' answers a save panel, but an open panel is showing"},
  };
  for (const Case& c : cases) {
    play(
        [] {
          OpenPanel p;
          p.setAllowedFileTypes({"aco", "ACO"});
          p.runModal();
        },
        c.answer);
    EXPECT_FALSE(finished);
    EXPECT_EQ(error, c.error);
    // The failed script must be cleared before play() queues the next one.
    script::reset();
  }
}

TEST_F(Prompts, ASavePanelAddsTheFirstTypeToANameWithout) {
  QTemporaryDir dir;
  int code = 0;
  std::string path;
  play(
      [&] {
        SavePanel p;
        // "Summer" has no extension, so the first allowed type is appended and the path ends in
        // Summer.aco.
        p.setAllowedFileTypes({"aco"});
        code = p.runModal();
        path = p.path();
      },
      "save " + dir.filePath("Summer").toStdString());
  EXPECT_TRUE(finished) << error;
  EXPECT_EQ(code, ModalResponseOK);
  EXPECT_EQ(path, QDir::cleanPath(dir.filePath("Summer.aco")).toStdString());
}

TEST_F(Prompts, AnAlertTheScriptDoesNotAnswerEndsTheRun) {
  int code = 0;
  // play() is not used here because it adds a closing click after the answers; this script has to
  // run out of lines while the alert is up.
  Window w("Quiet", {0, 0, 100, 100});
  auto* go = w.contentView()->add<Button>(Rect{10, 10, 60, 24}, "Go");
  go->setAction("go:", [&](Control&) { code = runAlert("Unexpected", "", "OK"); });
  ASSERT_TRUE(script::queue("click Quiet/go", nullptr, "short.play"));
  EXPECT_EQ(runModalForWindow(w), ModalResponseAbort);
  EXPECT_EQ(code, AlertDefaultReturn);  // the alert returned, so the plug-in could
  EXPECT_EQ(script::failure(),
            "short.play:1: an alert (\"Unexpected\") came up, but the script has no more lines to answer it "
            "(buttons: OK); answer it with a line such as alert \"OK\"");
}
