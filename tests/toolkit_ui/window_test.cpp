// Windows: layouts built by name, frame strings, zoom, the key-view loop; the host's colour
// pick answered by the script; colours in HSB.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QWindow>

#include <cmath>

#include "toolkit/Application.h"
#include "toolkit/Color.h"
#include "toolkit/Controls.h"
#include "toolkit/Foundation.h"
#include "toolkit/HostSession.h"
#include "toolkit/ScriptedUser.h"
#include "toolkit/Window.h"

using namespace tk;

namespace {
struct Windows : ::testing::Test {
  void SetUp() override {
    loadApplication();
    script::reset();
    script::setWaitLimit(3000);
  }
  void TearDown() override {
    script::reset();
    setLogHook({});
  }
};
}  // namespace

TEST_F(Windows, LayoutsAreBuiltByNameAndAFailureLogsThePlugInsMessage) {
  std::vector<std::string> log;
  setLogHook([&](const std::string& line) { log.push_back(line); });
  std::unique_ptr<Window> built;
  registerLayout("ProtocolPanel", [&] {
    built = std::make_unique<Panel>("ProtocolPanel", Rect{0, 0, 200, 300});
    return true;
  });
  registerLayout("Broken", [] { return false; });
  EXPECT_TRUE(loadLayout("ProtocolPanel", "Failed to load ProtocolPanel"));
  ASSERT_TRUE(built);
  EXPECT_EQ(Window::named("ProtocolPanel"), built.get());
  EXPECT_TRUE(built->isPanel());
  EXPECT_FALSE(loadLayout("Broken", "Failed to load Broken"));
  EXPECT_FALSE(loadLayout("Missing", "Failed to load Missing"));
  EXPECT_FALSE(loadLayout("Throws", [] () -> bool { throw std::runtime_error("no memory"); }, ""));
  EXPECT_EQ(log, (std::vector<std::string>{"Failed to load Broken", "Failed to load Missing", "layout Throws: no memory"}));
}

TEST_F(Windows, FrameStringsRoundTripAndZoomToggles) {
  Window w("Layout", {120, 80, 400, 300}, TitledWindow | ResizableWindow);
  w.orderFront();
  EXPECT_EQ(w.frame(), (Rect{120, 80, 400, 300}));
  std::string saved = w.frameString();
  EXPECT_EQ(saved.substr(0, 15), "120 80 400 300 ");
  w.setFrame({0, 0, 200, 100});
  EXPECT_TRUE(w.setFrameFromString(saved));
  EXPECT_EQ(w.frame(), (Rect{120, 80, 400, 300}));
  for (const char* bad : {"", "1 2 3", "a b c d", "0 0 -5 10", "0 0 nan 10"}) EXPECT_FALSE(w.setFrameFromString(bad)) << bad;
  EXPECT_EQ(w.frame(), (Rect{120, 80, 400, 300}));

  w.zoom();
  EXPECT_TRUE(w.isZoomed());
  EXPECT_GT(w.frame().width(), 400);
  EXPECT_EQ(w.contentView()->frame().size, w.frame().size);  // the content follows
  w.zoom();
  EXPECT_FALSE(w.isZoomed());
  EXPECT_EQ(w.frame(), (Rect{120, 80, 400, 300}));
}

// A window opens inside the screen's free area (y up): moved there when it fits, its title bar
// and top row first; cut to the area at its top left when it does not, its content scrolling.
TEST(WindowPlacement, EveryWindowOpensWithItsTopRowInsideTheFreeArea) {
  const Rect laptop{0, 0, 1280, 800}, desk{0, 0, 1440, 900};
  const struct {
    const char* what;
    Rect frame, area;
    double titleBar;
    Rect placed;
  } cases[] = {
      {"inside: stays", {100, 100, 320, 240}, laptop, 0, {100, 100, 320, 240}},
      {"picker taller than a laptop: at the top, cut", {6, 40, 1180, 822}, laptop, 0, {6, 0, 1180, 800}},
      {"picker on a desk screen: top moved down", {6, 40, 1180, 822}, desk, 0, {6, 40, 1180, 822}},
      {"picker with a title bar: room left for it", {6, 40, 1180, 822}, desk, 30, {6, 40, 1180, 822}},
      {"filter hanging over the top", {60, 60, 1180, 790}, laptop, 0, {60, 10, 1180, 790}},
      {"filter with a title bar", {60, 60, 1180, 790}, laptop, 24, {60, 0, 1180, 776}},
      {"wider and taller: the top left", {30, 30, 1380, 830}, laptop, 0, {0, 0, 1280, 800}},
      {"off the right", {1200, 100, 300, 200}, laptop, 0, {980, 100, 300, 200}},
      {"below and left of the area", {-50, -30, 300, 200}, laptop, 0, {0, 0, 300, 200}},
      {"a bar below the area", {60, 20, 400, 300}, Rect{0, 40, 1440, 836}, 0, {60, 40, 400, 300}},
      {"no area: as asked", {60, 20, 400, 300}, Rect{0, 0, 0, 0}, 0, {60, 20, 400, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Rect p = placeInside(c.frame, c.area, c.titleBar);
    EXPECT_EQ(p, c.placed);
    if (c.area.width() > 0) {
      EXPECT_LE(p.maxY() + c.titleBar, c.area.maxY());  // the title bar and the top row on screen
      EXPECT_GE(p.x(), c.area.x());
    }
  }
}

// A window larger than the free area opens as large as the area, down to its content's
// minimum; a side with no minimum, or that fits, keeps its size (and a side still too large
// scrolls).
TEST(WindowPlacement, AWindowOpensNoLargerThanTheRoomDownToItsMinimum) {
  const struct {
    const char* what;
    Size whole, least, room, fitted;
  } cases[] = {
      {"fits: as built", {1180, 790}, {1090, 730}, {1280, 800}, {1180, 790}},
      {"repeat window on a laptop", {1380, 830}, {1100, 764}, {1280, 800}, {1280, 800}},
      {"picker below a title bar", {1180, 822}, {1180, 694}, {1280, 770}, {1180, 770}},
      {"no minimum: its own size, scrolled", {1380, 830}, {0, 0}, {1280, 800}, {1380, 830}},
      {"minimum on one side only", {1380, 830}, {0, 764}, {1280, 800}, {1380, 800}},
      {"room below the minimum: the minimum, scrolled", {920, 840}, {920, 640}, {1024, 600}, {920, 640}},
      {"a minimum above the window's size changes nothing", {400, 300}, {800, 600}, {300, 200}, {400, 300}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(fittedContentSize(c.whole, c.least, c.room), c.fitted);
  }
}

// Below the size a window was built at its views give way by their give-way masks; back at
// that size they stand as built, and beyond it only the autoresizing masks count, so a window
// grown larger (zoomed) than its layout is laid out as if it had never been smaller.
TEST_F(Windows, ViewsGiveWayOnlyBelowTheBuiltSize) {
  Window w("GiveWay", {0, 0, 400, 300});
  w.contentView()->setFlipped(true);
  View* list = w.contentView()->add<View>(Rect{10, 10, 380, 200});  // gives way, never grows
  list->setGiveWayMask(HeightSizable);
  View* foot = w.contentView()->add<View>(Rect{10, 260, 100, 30});  // rises with the foot, stays put above
  foot->setGiveWayMask(MinYMargin);
  View* both = w.contentView()->add<View>(Rect{200, 220, 100, 30});  // follows the bottom either way
  both->setAutoresizingMask(MinYMargin);
  w.setFrame({0, 0, 400, 250});
  EXPECT_EQ(list->frame(), (Rect{10, 10, 380, 150}));
  EXPECT_EQ(foot->frame(), (Rect{10, 210, 100, 30}));
  EXPECT_EQ(both->frame(), (Rect{200, 170, 100, 30}));
  // From below to beyond the built size in one step.
  w.setFrame({0, 0, 500, 400});
  EXPECT_EQ(list->frame(), (Rect{10, 10, 380, 200}));
  EXPECT_EQ(foot->frame(), (Rect{10, 260, 100, 30}));
  EXPECT_EQ(both->frame(), (Rect{200, 320, 100, 30}));
  // And back down past it.
  w.setFrame({0, 0, 400, 280});
  EXPECT_EQ(list->frame(), (Rect{10, 10, 380, 180}));
  EXPECT_EQ(foot->frame(), (Rect{10, 240, 100, 30}));
  EXPECT_EQ(both->frame(), (Rect{200, 200, 100, 30}));
}

TEST_F(Windows, TabFollowsTheKeyViewLoop) {
  Window w("Fields", {0, 0, 300, 200});
  auto* a = w.contentView()->add<TextField>(Rect{10, 150, 100, 22});
  auto* b = w.contentView()->add<TextField>(Rect{10, 120, 100, 22});
  auto* hidden = w.contentView()->add<TextField>(Rect{10, 90, 100, 22});
  auto* c = w.contentView()->add<TextField>(Rect{10, 60, 100, 22});
  hidden->setHidden(true);
  a->setNextKeyView(b);
  b->setNextKeyView(hidden);
  hidden->setNextKeyView(c);
  c->setNextKeyView(a);
  w.setInitialFirstResponder(a);
  w.makeKeyAndOrderFront();
  EXPECT_EQ(w.firstResponder(), a);
  w.selectNextKeyView();
  EXPECT_EQ(w.firstResponder(), b);
  w.selectNextKeyView();
  EXPECT_EQ(w.firstResponder(), c);  // the hidden field is passed over
  w.selectNextKeyView();
  EXPECT_EQ(w.firstResponder(), a);
}

TEST_F(Windows, TheHostsColourPickIsAnsweredByTheScript) {
  Window w("Picker", {0, 0, 200, 100});
  std::vector<std::array<int, 4>> picks;
  auto* b = w.contentView()->add<Button>(Rect{10, 10, 60, 24}, "Pick");
  b->setAction("pick:", [&](Control&) {
    int rgb[3] = {1, 2, 3};
    bool ok = hostPickColor("Choose a colour:", rgb);
    picks.push_back({ok, rgb[0], rgb[1], rgb[2]});
    if (picks.size() == 2) stopModal();
  });
  ASSERT_TRUE(script::queue("click Picker/pick\npick 10 200 30\nclick Picker/pick\npick cancel"));
  runModalForWindow(w);
  EXPECT_TRUE(script::finish(nullptr)) << script::failure();
  ASSERT_EQ(picks.size(), 2u);
  EXPECT_EQ(picks[0], (std::array<int, 4>{1, 10, 200, 30}));
  EXPECT_EQ(picks[1], (std::array<int, 4>{0, 1, 2, 3}));  // cancelled: the colour is kept
}

TEST_F(Windows, APopoverNextToARectangleTakesInputWhileItsWindowIsModal) {
  Window w("Pinxora", {100, 100, 400, 300});
  auto* column = w.contentView()->add<View>(Rect{300, 20, 80, 260});
  Popover note("ColorNote", {200, 80});
  auto* field = note.contentView()->add<TextField>(Rect{10, 40, 180, 22});
  field->setOutlet("popInfoField");
  std::string stored;
  auto* done = note.contentView()->add<Button>(Rect{10, 8, 80, 24}, "Done");
  done->setAction("closePopOver:", [&](Control&) {
    stored = field->stringValue();
    note.close();
  });
  auto* show = w.contentView()->add<Button>(Rect{10, 10, 80, 24}, "Note");
  show->setAction("showNote:", [&](Control&) { note.showRelativeTo({0, 100, 80, 20}, *column, RectEdge::MinX); });
  auto* ok = w.contentView()->add<Button>(Rect{100, 10, 80, 24}, "OK");
  ok->setAction("okMenu:", [](Control&) { stopModal(); });
  ASSERT_TRUE(script::queue("click Pinxora/showNote\ntype ColorNote/popInfoField \"dye lot 7\"\n"
                            "click ColorNote/closePopOver\nclick Pinxora/okMenu"));
  runModalForWindow(w);
  EXPECT_TRUE(script::finish(nullptr)) << script::failure();
  EXPECT_EQ(stored, "dye lot 7");
  EXPECT_FALSE(note.isShown());
  // Left of the rectangle, which is at (400, 220, 80, 20) on the screen.
  EXPECT_EQ(note.window().frame(), (Rect{200, 190, 200, 80}));  // centred on y 230
}

TEST(Colors, HueSaturationBrightnessMatchTheRgbComponents) {
  struct Case {
    int r, g, b;
    double h, s, v;
  } cases[] = {{255, 0, 0, 0, 1, 1},          {0, 255, 0, 1.0 / 3, 1, 1}, {0, 0, 255, 2.0 / 3, 1, 1},
               {255, 255, 0, 1.0 / 6, 1, 1},  {128, 128, 128, 0, 0, 128 / 255.0},
               {255, 0, 128, 0.9163, 1, 1},   {0, 0, 0, 0, 0, 0}};
  for (const Case& c : cases) {
    Color col = Color::rgb255(c.r, c.g, c.b);
    EXPECT_NEAR(col.hue(), c.h, 1e-3) << c.r << " " << c.g << " " << c.b;
    EXPECT_NEAR(col.saturation(), c.s, 1e-9);
    EXPECT_NEAR(col.brightness(), c.v, 1e-9);
    Color back = Color::hsb(col.hue(), col.saturation(), col.brightness());
    EXPECT_EQ(back.red255(), c.r);
    EXPECT_EQ(back.green255(), c.g);
    EXPECT_EQ(back.blue255(), c.b);
  }
  EXPECT_EQ(Color::hsb(1.0, 1, 1).red255(), 255);  // hue 1 is red again
}

TEST_F(Windows, ReturnAndEscapeClickTheButtonsThatAnswerThem) {
  Window w("Keys2", {0, 0, 200, 100});
  std::vector<std::string> clicked;
  auto* ok = w.contentView()->add<Button>(Rect{10, 10, 60, 24}, "OK");
  ok->setDefaultButton(true);
  ok->setAction([&](Control&) { clicked.push_back("OK"); });
  auto* cancel = w.contentView()->add<Button>(Rect{80, 10, 60, 24}, "Cancel");
  cancel->setKeyEquivalent("\x1b");
  cancel->setAction([&](Control&) { clicked.push_back("Cancel"); });
  auto* area = w.contentView()->add<View>(Rect{10, 50, 100, 40});
  w.makeKeyAndOrderFront();
  Event e;
  e.type = EventType::KeyDown;
  e.characters = "\r";
  postEvent(e, area);  // the view leaves it to its superviews, then to the window
  e.characters = "\x1b";
  postEvent(e, area);
  e.characters = "q";
  postEvent(e, area);  // no button answers a plain q
  EXPECT_EQ(clicked, (std::vector<std::string>{"OK", "Cancel"}));
  ok->setEnabled(false);
  e.characters = "\r";
  postEvent(e, area);
  EXPECT_EQ(clicked.size(), 2u);  // a disabled default button does nothing
}

namespace {
struct CountingView : tk::View {
  using View::View;
  int draws = 0;
  void draw(tk::Context&, const tk::Rect&) override { ++draws; }
};
struct ResizeCounter : View {
  using View::View;
  int ends = 0;
  void viewDidEndLiveResize() override { ++ends; }
};
void spin(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}
}  // namespace

TEST_F(Windows, DisplayIfNeededPaintsTheMarkedViewsAtOnce) {
  tk::Window w("Counting", {0, 0, 200, 100});
  auto* v = w.contentView()->add<CountingView>(tk::Rect{10, 10, 50, 50});
  w.orderFront();
  tk::runFor(50);
  const int before = v->draws;
  v->setNeedsDisplay();
  w.displayIfNeeded();
  EXPECT_EQ(v->draws, before + 1);
  w.displayIfNeeded();  // nothing marked: nothing drawn
  EXPECT_EQ(v->draws, before + 1);
  w.orderOut();
}


TEST_F(Windows, AUserResizeEndsWithOneNoticeToEveryViewAfterAQuarterSecond) {
  Window w("LiveResize", Rect{100, 100, 300, 200}, TitledWindow | ResizableWindow);
  auto* outer = w.contentView()->add<ResizeCounter>(Rect{0, 0, 100, 100});
  auto* inner = outer->add<ResizeCounter>(Rect{0, 0, 50, 50});
  w.makeKeyAndOrderFront();
  w.setFrame({100, 100, 320, 220});  // the program's own resize tells nobody
  spin(400);
  EXPECT_EQ(outer->ends, 0);
  QWindow* widget = nullptr;
  for (QWindow* q : QGuiApplication::topLevelWindows())
    if (q->title() == "LiveResize") widget = q;
  ASSERT_NE(widget, nullptr);
  // The user drags the corner: several resizes, each less than 250 ms after the last (each
  // is handled at once, with no time left for the one-shot to fire between them).
  for (int k = 1; k <= 4; ++k) {
    widget->resize(320 + 10 * k, 220 + 5 * k);
    QCoreApplication::processEvents();
  }
  EXPECT_EQ(outer->ends, 0);
  ASSERT_TRUE(tk::runUntil([&] { return outer->ends > 0; }, 10000));
  EXPECT_EQ(outer->ends, 1);
  EXPECT_EQ(inner->ends, 1);
  EXPECT_EQ(w.contentView()->frame().width(), 360);
}
