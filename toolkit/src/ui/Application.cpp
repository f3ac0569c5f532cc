#include "toolkit/Application.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryFile>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <cstring>
#include <memory>

#include "toolkit/Foundation.h"
#include "toolkit/HostSession.h"
#include "toolkit/Window.h"
#include "ui/Prompts.h"
#include "ui/UiInternal.h"

namespace tk {

namespace {

QElapsedTimer& clock() {
  static QElapsedTimer t;
  if (!t.isValid()) t.start();
  return t;
}

bool gOffscreen = false;
bool gTornDown = false;
std::function<void(const std::string&)> gWithoutUser;

bool hasDisplay() {
  const char* d = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (d && *d) || (w && *w);
}

// Qt's offscreen platform has an 800 x 800 screen, smaller than the windows a designer's
// display holds; windows would be squeezed and their controls overlap. The offscreen runs
// get a desktop-sized screen instead (unless the caller gave a configuration of its own).
std::unique_ptr<QTemporaryFile> desktopSizedOffscreenScreen() {
  auto file = std::make_unique<QTemporaryFile>(QDir::tempPath() + "/toolkit-screen-XXXXXX.json");
  if (!file->open()) return nullptr;
  file->write(R"({"screens":[{"name":"Desktop","x":0,"y":0,"width":1920,"height":1200,)"
              R"("logicalDpi":96,"logicalBaseDpi":96,"dpr":1}]})");
  file->flush();
  return file;
}

// Qt shows a panel by raising it, which the offscreen platform cannot do and says so on
// stderr each time; there is no stacking order to change there, so that one line goes.
QtMessageHandler gQtHandler = nullptr;
void quietOffscreenRaise(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && message == QLatin1String("This plugin does not support raise()")) return;
  if (gQtHandler) gQtHandler(type, context, message);
  else std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

void makeApplication(int& argc, char** argv, bool offscreen) {
  if (QCoreApplication::instance()) return;
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  // An offscreen platform the caller configured (a screen of another size) is kept.
  const bool givenOffscreen = platform && std::string_view(platform).starts_with("offscreen");
  if ((offscreen && !givenOffscreen) || (!hasDisplay() && !(platform && *platform)))
    qputenv("QT_QPA_PLATFORM", "offscreen");
  std::unique_ptr<QTemporaryFile> screen;
  if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && (screen = desktopSizedOffscreenScreen()))
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" + QFile::encodeName(screen->fileName()));
  new QApplication(argc, argv);  // lives as long as the process
  // The screen's file was read while the application was made; processes started later must
  // not be sent to a file that is gone.
  if (screen) qputenv("QT_QPA_PLATFORM", "offscreen");
  screen.reset();
  QByteArray p = QGuiApplication::platformName().toLatin1();
  gOffscreen = p == "offscreen" || p == "minimal";
  if (gOffscreen) gQtHandler = qInstallMessageHandler(quietOffscreenRaise);
  // Windows are hidden, not closed, and the last one hiding ends nothing.
  QApplication::setQuitOnLastWindowClosed(false);
  clock();
}

}  // namespace

void initApplication(int& argc, char** argv, bool offscreen) {
  makeApplication(argc, argv, offscreen);
}

void onWindowWithoutUser(std::function<void(const std::string& window)> handler) { gWithoutUser = std::move(handler); }

namespace detail {

void ensureApplication() {
  static int argc = 1;
  static char name[] = "toolkit";
  static char* argv[] = {name, nullptr};
  makeApplication(argc, argv, false);
}

std::vector<ModalSession*>& modalStack() {
  static std::vector<ModalSession*> s;
  return s;
}

void tearDownRuns() {
  gTornDown = true;
  for (ModalSession* s : modalStack()) {
    s->code = ModalResponseAbort;
    s->done = true;
    if (s->loop) s->loop->exit(0);
  }
  wakeTrackingLoops();
}
bool tornDown() { return gTornDown; }
void resetTearDown() { gTornDown = false; }

void logLine(const std::string& text) { logMessage(text); }

namespace {
std::string gGuardedFailure;
}

void guarded(const std::string& what, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    gGuardedFailure = e.what();
    logLine(what + " failed: " + gGuardedFailure);
  } catch (...) {
    gGuardedFailure = "an unknown exception";
    logLine(what + " failed: " + gGuardedFailure);
  }
}

std::string takeGuardedFailure() {
  std::string s;
  s.swap(gGuardedFailure);
  return s;
}

}  // namespace detail

bool loadApplication() {
  detail::ensureApplication();
  return true;
}

bool isOffscreen() {
  detail::ensureApplication();
  return gOffscreen;
}

int runModalForWindow(Window& window) {
  detail::ensureApplication();
  if (gTornDown) return ModalResponseAbort;
  if (gOffscreen && gWithoutUser && !detail::scriptAnswersPrompts()) gWithoutUser(window.name());
  detail::ModalSession s;
  s.window = &window;
  QEventLoop loop;
  s.loop = &loop;
  detail::modalStack().push_back(&s);
  // With a display, Qt blocks the other windows too; the modal window's child windows stay
  // usable. Modality takes effect when a window is shown, so a shown one is shown again.
  QWidget* qw = window.impl().widget;
  Qt::WindowModality before = qw->windowModality();
  if (!gOffscreen && before != Qt::ApplicationModal) {
    bool shown = qw->isVisible();
    if (shown) qw->hide();
    qw->setWindowModality(Qt::ApplicationModal);
  }
  window.makeKeyAndOrderFront();
  if (!s.done) loop.exec(QEventLoop::AllEvents);
  if (!gOffscreen && before != Qt::ApplicationModal && s.window) {
    bool shown = qw->isVisible();
    if (shown) qw->hide();
    qw->setWindowModality(before);
    if (shown) qw->show();
  }
  auto& st = detail::modalStack();
  st.erase(std::remove(st.begin(), st.end(), &s), st.end());
  if (!st.empty() && st.back()->window && st.back()->window->isVisible())
    st.back()->window->makeKeyWindow();
  return s.code;
}

static void stopTop(int code) {
  auto& st = detail::modalStack();
  if (st.empty()) return;
  detail::ModalSession* s = st.back();
  s->code = code;  // a later stop before the run returns replaces it
  s->done = true;
  s->loop->exit(0);
}

void stopModal() { stopTop(ModalResponseStop); }
void stopModalWithCode(int code) { stopTop(code); }
void abortModal() { stopTop(ModalResponseAbort); }

Window* modalWindow() {
  auto& st = detail::modalStack();
  return st.empty() ? nullptr : st.back()->window;
}
int modalDepth() { return int(detail::modalStack().size()); }

Window* keyWindow() { return detail::currentKeyWindow(); }

void runFor(int ms) {
  detail::ensureApplication();
  QEventLoop loop;
  QTimer::singleShot(std::max(0, ms), &loop, [&] { loop.exit(0); });
  loop.exec();
}

bool runUntil(const std::function<bool()>& done, int timeoutMs) {
  detail::ensureApplication();
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() >= timeoutMs) return false;
    QEventLoop loop;
    QTimer::singleShot(5, &loop, [&] { loop.exit(0); });
    loop.exec();
  }
  return true;
}

double uptime() { return clock().nsecsElapsed() / 1e9; }

}  // namespace tk
