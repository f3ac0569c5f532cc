// The scripted user's hands beyond clicks and typing: keys held before the window opens,
// right clicks and the context menus they open, controls named by their action, and the
// cursor shown over a view.
#include <gtest/gtest.h>

#include "toolkit/Application.h"
#include "toolkit/Controls.h"
#include "toolkit/Menu.h"
#include "toolkit/ScriptedUser.h"
#include "toolkit/Window.h"

using namespace tk;

namespace {

struct Hands : ::testing::Test {
  void SetUp() override {
    loadApplication();
    script::reset();
    script::setWaitLimit(1000);
  }
  void TearDown() override { script::reset(); }
};

// A view that logs the right button's press and release, as the rows of a list do.
struct Clicks : View {
  using View::View;
  std::vector<std::string> log;
  void rightMouseDown(const Event& e) override {
    log.push_back("down " + std::to_string(int(e.location.x)) + "," + std::to_string(int(e.location.y)));
    View::rightMouseDown(e);
  }
  void rightMouseUp(const Event&) override { log.push_back("up"); }
};

// A window with a list whose context menu deletes or duplicates, and a Done button.
struct MenuWindow {
  Window w{"Lists", {0, 0, 300, 200}};
  Clicks* list = nullptr;
  std::shared_ptr<Menu> menu = std::make_shared<Menu>("Swatches");
  std::vector<std::string> done;
  MenuWindow() {
    list = w.contentView()->add<Clicks>(Rect{10, 40, 200, 150});
    list->setOutlet("swatch1");
    menu->addItem("Delete", [this] { done.push_back("Delete"); });
    menu->addSeparator();
    menu->addItem("Duplicate", [this] { done.push_back("Duplicate"); });
    menu->setItemEnabled(menu->addItem("Sort by Hue", [this] { done.push_back("Sort"); }), false);
    list->setMenu(menu);
    auto* ok = w.contentView()->add<Button>(Rect{220, 10, 70, 24}, "Done");
    ok->setAction("done:", [](Control&) { stopModalWithCode(1); });
  }
};

std::string playFailure(Window& w, const std::string& text) {
  EXPECT_TRUE(script::queue(text, nullptr, "hands.play"));
  EXPECT_EQ(runModalForWindow(w), ModalResponseAbort);
  std::string err;
  EXPECT_FALSE(script::finish(&err));
  return err;
}

}  // namespace

TEST_F(Hands, LeadingHoldLinesAreInForceBeforeAnythingRuns) {
  // Queued, and so started, before any window exists: the keys are down at once, as for a
  // designer who holds Option while choosing the filter.
  ASSERT_TRUE(script::queue("hold option shift\nclick Later/go\nhold none\n", nullptr, "keys.play"));
  EXPECT_EQ(currentModifierFlags(), unsigned(OptionKey | ShiftKey));
  unsigned seenAtOpening = 0;
  Window w("Later", {0, 0, 120, 60});
  auto* go = w.contentView()->add<Button>(Rect{10, 10, 60, 24}, "Go");
  go->setAction("go:", [](Control&) { stopModalWithCode(1); });
  seenAtOpening = currentModifierFlags();
  EXPECT_EQ(runModalForWindow(w), 1);
  EXPECT_TRUE(script::finish(nullptr)) << script::failure();
  EXPECT_EQ(seenAtOpening, unsigned(OptionKey | ShiftKey));
  EXPECT_EQ(heldModifiers(), 0u) << "a later hold runs in its turn";
}

TEST_F(Hands, ARightClickOpensTheMenuAndAChoiceRunsItsItem) {
  MenuWindow m;
  ASSERT_TRUE(script::queue("mouse Lists/swatch1 right 20 30\nchoose menu Duplicate\n"
                            "mouse Lists/swatch1 right 5 6\nchoose menu #0\nclick Lists/done\n"));
  EXPECT_EQ(runModalForWindow(m.w), 1);
  EXPECT_TRUE(script::finish(nullptr)) << script::failure();
  EXPECT_EQ(m.done, (std::vector<std::string>{"Duplicate", "Delete"}));
  // The menu took each release, as a pop-up menu does.
  EXPECT_EQ(m.list->log, (std::vector<std::string>{"down 20,30", "down 5,6"}));

  // Without a menu the click is a press and a release.
  m.list->setMenu(nullptr);
  m.list->log.clear();
  ASSERT_TRUE(script::queue("mouse Lists/swatch1 right 7 8\nclick Lists/done\n"));
  EXPECT_EQ(runModalForWindow(m.w), 1);
  EXPECT_TRUE(script::finish(nullptr)) << script::failure();
  EXPECT_EQ(m.list->log, (std::vector<std::string>{"down 7,8", "up"}));
  EXPECT_EQ(m.done.size(), 2u);
}

TEST_F(Hands, MenuChoicesAUserCouldNotMakeFailTheirLine) {
  const struct {
    const char* script;
    const char* error;
  } cases[] = {
      {"mouse Lists/swatch1 right 1 1\nchoose menu \"Sort by Hue\"\n",
       "hands.play:2: a context menu (\"Swatches\"): 'Sort by Hue' is disabled"},
      {"mouse Lists/swatch1 right 1 1\nchoose menu Rename\n",
       "hands.play:2: a context menu (\"Swatches\") has no item 'Rename' (items: Delete, Duplicate, Sort by Hue)"},
      {"mouse Lists/swatch1 right 1 1\nchoose menu #1\n",
       "hands.play:2: a context menu (\"Swatches\") has no item '#1' (items: Delete, Duplicate, Sort by Hue)"},
      {"mouse Lists/swatch1 right 1 1\nclick Lists/done\n",
       "hands.play:2: a context menu (\"Swatches\") is waiting for an answer (items: Delete, Duplicate, Sort by Hue); "
       "answer it with a line such as choose menu \"Delete\""},
      {"mouse Lists/swatch1 right 1 1\nalert OK\n",
       "hands.play:2: 'alert' answers an alert, but a context menu (\"Swatches\") is showing"},
  };
  for (const auto& c : cases) {
    MenuWindow m;
    EXPECT_EQ(playFailure(m.w, c.script), c.error);
    EXPECT_TRUE(m.done.empty()) << c.script;
    script::reset();
  }
  // A choice with no menu up waits for one, then fails.
  script::setWaitLimit(100);
  MenuWindow m;
  EXPECT_EQ(playFailure(m.w, "choose menu Delete\n").rfind("hands.play:1: no context menu came up for 'choose menu Delete'", 0),
            0u)
      << script::failure();

  std::string err;
  EXPECT_FALSE(script::queue("mouse W/v right 1 2 clicks 2\nmouse W/v left 1 2\nchoose menu\n", &err, "p.play"));
  EXPECT_EQ(err,
            "p.play:1: a right click takes no 'clicks N'\n"
            "p.play:2: 'left' is not down, drag, up or right\n"
            "p.play:3: 'choose' takes 2 arguments, not 1");
}

TEST_F(Hands, AControlIsFoundByItsActionNameBesideItsOutlet) {
  Window w("Pinxora", {0, 0, 300, 100});
  int oks = 0;
  auto* ok = w.contentView()->add<Button>(Rect{10, 10, 80, 24}, "OK");
  ok->setOutlet("okButton");
  ok->setAction("okMenu:", [&](Control&) { ++oks; });
  // An outlet of that name still comes first.
  auto* field = w.contentView()->add<TextField>(Rect{100, 10, 80, 22}, "field");
  field->setOutlet("cancelPressed");
  auto* cancel = w.contentView()->add<Button>(Rect{200, 10, 80, 24}, "Cancel");
  cancel->setOutlet("cancelButton");
  cancel->setAction("cancelPressed:", [](Control&) { stopModalWithCode(0); });
  EXPECT_EQ(w.find("okMenu"), ok);
  EXPECT_EQ(w.find("okMenu:"), ok);
  EXPECT_EQ(w.find("cancelPressed"), field);
  ASSERT_TRUE(script::queue("click Pinxora/okMenu\nclick Pinxora/okButton\nexpect Pinxora/okMenu OK\n"
                            "click Pinxora/cancelButton\n"));
  EXPECT_EQ(runModalForWindow(w), 0);
  EXPECT_TRUE(script::finish(nullptr)) << script::failure();
  EXPECT_EQ(oks, 2);
}

namespace {
// A picture view whose cursor follows Option, as a zoom tool's does.
struct Loupe : View {
  explicit Loupe(const Rect& r) : View(r) { setWantsCursorUpdates(true); }
  int updates = 0;
  bool acceptsFirstResponder() const override { return true; }
  void choose(unsigned flags) {
    Cursor(Image::filled(4, 4, Color::black()), {1, 1}, flags & OptionKey ? "LoupeMoins" : "LoupePlus").set();
  }
  void cursorUpdate(const Event& e) override {
    ++updates;
    choose(e.modifierFlags);
  }
  void flagsChanged(const Event& e) override { choose(e.modifierFlags); }
  void mouseDown(const Event&) override {}
  void mouseUp(const Event& e) override { cursorUpdate(e); }
};
}  // namespace

TEST_F(Hands, ExpectReadsTheCursorShownOverTheView) {
  Window w("Preview", {0, 0, 300, 200});
  auto* loupe = w.contentView()->add<Loupe>(Rect{0, 40, 200, 160});
  loupe->setOutlet("pinxoraView");
  auto* plain = w.contentView()->add<View>(Rect{210, 40, 80, 80});
  plain->setOutlet("plain");
  auto* done = w.contentView()->add<Button>(Rect{220, 10, 70, 24}, "Done");
  done->setAction("done:", [](Control&) { stopModalWithCode(1); });
  Cursor::arrow().set();
  // The pointer comes onto the view (one cursor update); the click leaves it there, so
  // Option then changes the cursor through flagsChanged alone.
  ASSERT_TRUE(script::queue("expect Preview/pinxoraView cursor LoupePlus\n"
                            "mouse Preview/pinxoraView down 50 50\nmouse Preview/pinxoraView up 50 50\n"
                            "hold option\nexpect Preview/pinxoraView cursor LoupeMoins\nhold none\n"
                            "expect Preview/pinxoraView cursor LoupePlus\nclick Preview/done\n"));
  EXPECT_EQ(runModalForWindow(w), 1);
  EXPECT_TRUE(script::finish(nullptr)) << script::failure();
  EXPECT_EQ(loupe->updates, 2) << "the entry and the release";

  EXPECT_EQ(playFailure(w, "expect Preview/pinxoraView cursor LoupeNon\n"),
            "hands.play:1: Preview/pinxoraView shows the cursor \"LoupePlus\", expected \"LoupeNon\" (waited 1.00 s)");
  // A view that sets no cursor shows the one that was there.
  script::reset();
  ASSERT_TRUE(script::queue("expect Preview/plain cursor LoupePlus\nclick Preview/done\n"));
  EXPECT_EQ(runModalForWindow(w), 1);
  EXPECT_TRUE(script::finish(nullptr)) << script::failure();
}
