// A real window on a real X display (under xvfb-run): it opens, draws, and a screenshot of
// the screen shows it.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <cmath>
#include <cstdlib>
#include <string>
#include <set>
#include <vector>

#include "toolkit/Application.h"
#include "toolkit/Controls.h"
#include "toolkit/Graphics.h"
#include "toolkit/HostSession.h"
#include "toolkit/ScriptedUser.h"
#include "toolkit/Window.h"

using namespace tk;

namespace {
struct Chip : View {
  using View::View;
  void draw(Context& ctx, const Rect&) override {
    ctx.setFillColor(Color::rgb255(220, 20, 60));
    ctx.fillRect(bounds());
    ctx.setFillColor(Color::rgb255(20, 60, 220));
    ctx.fillOval(bounds().insetBy(20, 20));
  }
};

// The application on the X display, when there is one.
bool startOnDisplay() {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return false;
  static int argc = 1;
  static char name[] = "toolkit_ui_smoke";
  static char* argv[] = {name, nullptr};
  initApplication(argc, argv, false);
  return true;
}
}  // namespace

TEST(RealDisplay, AWindowOpensAndTheScreenShowsIt) {
  if (!startOnDisplay()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  ASSERT_FALSE(isOffscreen()) << "platform " << QGuiApplication::platformName().toStdString();

  Window w("Smoke", {100, 100, 320, 240});
  w.setTitle("Smoke test");
  w.contentView()->add<Chip>(Rect{20, 20, 200, 160});
  auto* ok = w.contentView()->add<Button>(Rect{230, 20, 80, 28}, "OK");
  ok->setAction("ok:", [](Control&) { stopModalWithCode(9); });
  w.makeKeyAndOrderFront();
  runUntil([&] { return w.isVisible(); }, 5000);

  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  QImage shot;
  std::set<QRgb> colours;
  int red = 0;
  auto grab = [&] {
    shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    colours.clear();
    red = 0;
    for (int y = 0; y < shot.height(); y += 2)
      for (int x = 0; x < shot.width(); x += 2) {
        QRgb p = shot.pixel(x, y);
        colours.insert(p);
        if (qRed(p) > 200 && qGreen(p) < 40 && qBlue(p) > 40 && qBlue(p) < 80) ++red;
      }
    return red > 100;
  };
  // The window manager-less server maps and paints it in its own time: grab until it has.
  runUntil(grab, 10000);
  ASSERT_FALSE(shot.isNull());
  EXPECT_GT(colours.size(), 3u) << "the screenshot is blank";
  EXPECT_GT(red, 100) << "the view's red chip is not on screen";
  shot.save(QString::fromStdString(std::string(std::getenv("SUITE_BINARY_DIR") ? std::getenv("SUITE_BINARY_DIR") : ".") +
                                   "/toolkit_ui_smoke.png"));

  // The same window run modally on the real display, with a child panel that stays usable.
  Panel history("History", {440, 100, 120, 80});
  int undos = 0;
  history.contentView()->add<Button>(Rect{10, 10, 80, 28}, "Undo")->setAction("doUndo:", [&](Control&) { ++undos; });
  w.addChildWindow(history);
  history.orderFront();
  ASSERT_TRUE(script::queue("click History/doUndo\nclick Smoke/ok"));
  EXPECT_EQ(runModalForWindow(w), 9);
  EXPECT_TRUE(script::finish(nullptr)) << script::failure();
  EXPECT_EQ(undos, 1);
}

// A window taller than the screen opens with its top row on the screen, cut to the screen's
// free area; its content keeps its size and scrolls, and the frame it reports is the whole one.
TEST(RealDisplay, AWindowTallerThanTheScreenOpensWithItsTopRowOnIt) {
  if (!startOnDisplay()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  const Rect area = screenVisibleFrame();
  const double tall = area.height() + 120;
  Window w("Tall", {40, 20, 400, tall});
  w.contentView()->setFlipped(true);
  w.contentView()->add<Chip>(Rect{10, 0, 200, 60});  // the top row
  w.makeKeyAndOrderFront();
  runUntil([&] { return w.isVisible(); }, 5000);
  // At the top of the free area, as high as it, with room beside the content for a scroll bar.
  EXPECT_EQ(w.frame().origin, (Point{40, area.y()}));
  EXPECT_EQ(w.frame().height(), area.height());
  EXPECT_GE(w.frame().width(), 400);
  EXPECT_EQ(w.contentView()->frame().size, (Size{400, tall}));
  const std::string whole = "40 " + std::to_string(std::lround(area.maxY() - tall)) + " 400 " + std::to_string(std::lround(tall)) + " ";
  EXPECT_EQ(w.frameString().substr(0, whole.size()), whole);

  // The top row's red is on the screen's top rows.
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  int red = 0;
  runUntil([&] {
    const QImage shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    red = 0;
    for (int y = 0; y < 60 && y < shot.height(); ++y)
      for (int x = 40; x < 250 && x < shot.width(); ++x) {
        const QRgb p = shot.pixel(x, y);
        if (qRed(p) > 200 && qGreen(p) < 40 && qBlue(p) < 80) ++red;
      }
    return red > 1000;
  }, 10000);
  EXPECT_GT(red, 1000) << "the window's top row is not on the screen";
  w.orderOut();
}

namespace {
std::vector<std::string> gQtWarnings;
void keepWarning(QtMsgType type, const QMessageLogContext&, const QString& text) {
  if (type != QtDebugMsg && type != QtInfoMsg) gQtWarnings.push_back(text.toStdString());
}
}  // namespace

// Put away, a window gives its pixels back without asking the display for an impossible
// buffer (an unset size once asked X for 17 GB of shared memory and warned on every close),
// and shown again it is drawn again.
TEST(RealDisplay, AWindowPutAwayAndShownAgainIsDrawnAndWarnsNothing) {
  if (!startOnDisplay()) GTEST_SKIP() << "no X display (run under xvfb-run)";
  Window w("Again", {60, 60, 260, 200});
  w.contentView()->add<Chip>(Rect{10, 10, 200, 160});
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  auto redOnScreen = [&] {
    const QImage shot = screen->grabWindow(0).toImage().convertToFormat(QImage::Format_RGB32);
    int red = 0;
    for (int y = 0; y < shot.height(); y += 2)
      for (int x = 0; x < shot.width(); x += 2) {
        const QRgb p = shot.pixel(x, y);
        if (qRed(p) > 200 && qGreen(p) < 40 && qBlue(p) < 80) ++red;
      }
    return red > 100;
  };
  w.makeKeyAndOrderFront();
  runUntil([&] { return w.isVisible() && redOnScreen(); }, 10000);
  ASSERT_TRUE(redOnScreen());

  gQtWarnings.clear();
  const QtMessageHandler before = qInstallMessageHandler(keepWarning);
  w.orderOut();
  runUntil([&] { return !w.isVisible(); }, 5000);
  w.makeKeyAndOrderFront();
  runUntil([&] { return w.isVisible() && redOnScreen(); }, 10000);
  const bool drawn = redOnScreen();
  w.orderOut();
  qInstallMessageHandler(before);
  EXPECT_TRUE(drawn) << "the window shown again is not drawn";
  for (const std::string& m : gQtWarnings) ADD_FAILURE() << "Qt warned: " << m;
}
