// The scripted user's player: runs the parsed lines from whatever event loop runs (the
// plug-ins' modal runs, tracking loops, alerts), waits for windows and prompts, answers
// the prompts, and fails the run naming the line.
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <foundation/Files.h>
#include <foundation/Printable.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>

#include "toolkit/Application.h"
#include "toolkit/HostSession.h"
#include "toolkit/ScriptedUser.h"
#include "toolkit/Window.h"
#include "ui/Prompts.h"
#include "ui/ScriptInternal.h"
#include "ui/UiInternal.h"

namespace tk {

namespace {

using Line = detail::ScriptLine;
using Result = detail::LineResult;
using detail::done;
using detail::Step;
using detail::waitFor;
using detail::where;

struct Pending {
  detail::PromptRequest request;
  detail::PromptAnswer answer;
  bool answered = false;
  QEventLoop* loop = nullptr;                                   // a blocking ask
  std::function<void(const detail::PromptAnswer&)> later;       // a sheet
};

struct Player {
  std::vector<Line> lines;
  size_t next = 0;
  bool started = false;
  bool failed = false;
  std::string failure;
  double lineSince = -1;
  double waitUntil = -1;
  int limitMs = 10000;
  bool stepping = false;
  bool actionPending = false;
  size_t pendingLine = 0;  // the line whose action is posted, while actionPending
  uint64_t generation = 0;  // bumped by finish and reset
  double endSince = -1;     // since when the lines ran out with a window waiting for the user
  std::vector<int> actionDepths;  // modal depth at the start of each action still running
  QTimer* timer = nullptr;
  std::deque<std::shared_ptr<Pending>> prompts;
  // The blocking asks running, innermost last, with the modal depth each began at.
  std::vector<std::pair<const Pending*, int>> asking;
  std::string lastWait;  // what the current line waited for at its last try
  detail::LineSource source;
};

Player& P() {
  static Player p;
  return p;
}

// --- running

void tick();

void ensureTimer() {
  Player& p = P();
  if (p.timer) return;
  detail::ensureApplication();
  p.timer = new QTimer();
  p.timer->setInterval(5);
  QObject::connect(p.timer, &QTimer::timeout, [] { tick(); });
}

void answer(const std::shared_ptr<Pending>& pr, const detail::PromptAnswer& a) {
  if (pr->answered) return;  // a failing run cancelled it before the posted answer ran
  auto& q = P().prompts;
  q.erase(std::remove(q.begin(), q.end(), pr), q.end());
  pr->answer = a;
  pr->answered = true;
  if (pr->loop) pr->loop->exit(0);
  if (pr->later) {
    auto fn = std::move(pr->later);
    pr->later = nullptr;
    fn(a);
  }
}

// A failing run tells every waiting prompt (the plug-in is still there to return); a reset
// only releases the blocking ones, since the sheets' owners may be gone.
void cancelAllPrompts(bool tellSheets = true) {
  auto q = P().prompts;
  for (auto& pr : q) {
    if (!tellSheets) pr->later = nullptr;
    answer(pr, detail::PromptAnswer{});
  }
}

void fail(const Line& l, const std::string& msg) {
  Player& p = P();
  if (p.failed) return;
  p.failed = true;
  p.failure = where(l) + msg;
  detail::logLine(p.failure);
  if (p.timer) p.timer->stop();
  detail::tearDownRuns();
  cancelAllPrompts();
}

const char* kindName(detail::PromptKind k) {
  switch (k) {
    case detail::PromptKind::Alert: return "an alert";
    case detail::PromptKind::Open: return "an open panel";
    case detail::PromptKind::Save: return "a save panel";
    case detail::PromptKind::Menu: return "a context menu";
    default: return "a colour pick";
  }
}

std::string describe(const Pending& pr) {
  std::string s = kindName(pr.request.kind);
  if (!pr.request.description.empty()) s += " (\"" + pr.request.description + "\")";
  return s;
}

std::string listed(const std::vector<std::string>& titles);

// "PROMPT WHAT", then what the prompt offers and a line that answers it.
std::string withAnswer(const Pending& pr, const std::string& what) {
  const auto& b = pr.request.buttons;
  const auto& on = pr.request.enabled;
  const auto first = std::find_if(b.begin(), b.end(), [&](const std::string& s) {
    const size_t i = size_t(&s - b.data());
    return !s.empty() && (i >= on.size() || on[i]);
  });
  switch (pr.request.kind) {
    case detail::PromptKind::Alert:
    case detail::PromptKind::Menu: {
      const bool alert = pr.request.kind == detail::PromptKind::Alert;
      std::string s = describe(pr) + what + (alert ? " (buttons: " : " (items: ") + listed(b) + ")";
      if (first == b.end()) return s;
      return s + "; answer it with a line such as " + (alert ? "alert" : "choose menu") + " \"" + *first + "\"";
    }
    case detail::PromptKind::Open: return describe(pr) + what + "; answer it with open PATH or open cancel";
    case detail::PromptKind::Save: return describe(pr) + what + "; answer it with save PATH or save cancel";
    default: return describe(pr) + what + "; answer it with pick R G B or pick cancel";
  }
}

unsigned keysOf(const std::vector<std::string>& w) {
  unsigned f = 0;
  for (size_t i = 1; i < w.size(); ++i) {
    const std::string& k = w[i];
    if (k == "option" || k == "alt") f |= OptionKey;
    else if (k == "shift") f |= ShiftKey;
    else if (k == "command" || k == "cmd") f |= CommandKey;
    else if (k == "control" || k == "ctrl") f |= ControlKey;
  }
  return f;
}

// A line that answers a prompt rather than using a window.
bool isAnswer(const std::vector<std::string>& w) {
  const std::string& c = w[0];
  return c == "alert" || c == "open" || c == "save" || c == "pick" || (c == "choose" && w[1] == "menu");
}

Result answerLine(const Line& l);

// Runs one line or says what it waits for. Failures call fail() and return Done.
Result runLine(const Line& l) {
  Player& p = P();
  const auto& w = l.w;
  const std::string& c = w[0];
  if (c == "hold") return done([f = keysOf(w)] { holdModifiers(f); });
  if (c == "wait") {
    double now = uptime();
    if (p.waitUntil < 0) p.waitUntil = now + std::stoi(w[1]) / 1000.0;
    if (now < p.waitUntil) return waitFor({});
    p.waitUntil = -1;
    return done();
  }
  if (isAnswer(w)) return answerLine(l);
  // A command on a window. Looking (expect, snapshot) is possible while a prompt waits;
  // using a window is not.
  bool reading = c == "expect" || c == "snapshot";
  if (!reading && !p.prompts.empty()) {
    fail(l, withAnswer(*p.prompts.front(), " is waiting for an answer"));
    return done();
  }
  return detail::runWindowLine(l);
}

// The button or item a word names: "#N" by index, otherwise by title; -1 when none.
int indexNamed(const std::vector<std::string>& titles, const std::string& word) {
  if (detail::isIndexWord(word)) {
    // A long run of digits is out of range too, not a number to overflow on.
    int idx = word.size() > 7 ? -1 : std::stoi(word.substr(1));
    return idx < int(titles.size()) ? idx : -1;
  }
  for (size_t i = 0; i < titles.size(); ++i)
    if (titles[i] == word) return int(i);
  return -1;
}

std::string listed(const std::vector<std::string>& titles) {
  std::string list;
  for (const auto& s : titles)
    if (!s.empty()) list += (list.empty() ? "" : ", ") + s;
  return list;
}

Result answerLine(const Line& l) {
  Player& p = P();
  const auto& w = l.w;
  const std::string& c = w[0];
  const std::string& what = c == "choose" ? w[2] : w[1];
  detail::PromptKind kind = c == "alert"    ? detail::PromptKind::Alert
                            : c == "open"   ? detail::PromptKind::Open
                            : c == "save"   ? detail::PromptKind::Save
                            : c == "choose" ? detail::PromptKind::Menu
                                            : detail::PromptKind::Pick;
  if (p.prompts.empty()) {
    const char* noun = kind == detail::PromptKind::Alert  ? "alert"
                       : kind == detail::PromptKind::Open ? "open panel"
                       : kind == detail::PromptKind::Save ? "save panel"
                       : kind == detail::PromptKind::Menu ? "context menu"
                                                          : "colour pick";
    return waitFor(std::string("no ") + noun + " came up for '" + c + " " + w[1] + (c == "choose" ? " " + w[2] : "") + "'");
  }
  std::shared_ptr<Pending> pr = p.prompts.front();
  if (pr->request.kind != kind) {
    fail(l, std::string("'") + c + "' answers " + kindName(kind) + ", but " + describe(*pr) + " is showing");
    return done();
  }
  detail::PromptAnswer a;
  switch (kind) {
    case detail::PromptKind::Alert: {
      int idx = indexNamed(pr->request.buttons, what);
      if (idx < 0) {
        fail(l, describe(*pr) + " has no button '" + what + "' (buttons: " + listed(pr->request.buttons) + ")");
        return done();
      }
      a.cancel = false;
      a.button = idx;
      break;
    }
    case detail::PromptKind::Menu: {
      const auto& items = pr->request.buttons;
      int idx = indexNamed(items, what);
      if (idx < 0 || items[size_t(idx)].empty()) {
        fail(l, describe(*pr) + " has no item '" + what + "' (items: " + listed(items) + ")");
        return done();
      }
      if (size_t(idx) < pr->request.enabled.size() && !pr->request.enabled[size_t(idx)]) {
        fail(l, describe(*pr) + ": '" + items[size_t(idx)] + "' is disabled");
        return done();
      }
      a.cancel = false;
      a.button = idx;
      break;
    }
    case detail::PromptKind::Open:
    case detail::PromptKind::Save: {
      if (w[1] == "cancel") break;
      std::string path = detail::resolveScriptPath(l, w[1]);
      QFileInfo fi(QString::fromStdString(path));
      const auto& types = pr->request.fileTypes;
      std::string ext = fi.suffix().toStdString();
      bool typeOk = types.empty() || std::find(types.begin(), types.end(), ext) != types.end();
      if (kind == detail::PromptKind::Open) {
        if (!fi.exists()) {
          fail(l, "no such file: " + path);
          return done();
        }
        if (fi.isDir() ? !pr->request.canChooseDirectories : !pr->request.canChooseFiles) {
          fail(l, path + (fi.isDir() ? " is a folder" : " is a file") + ", which the panel does not offer");
          return done();
        }
        if (!fi.isDir() && !typeOk) {
          std::string list;
          for (const auto& s : types) list += (list.empty() ? "" : ", ") + s;
          fail(l, path + " is not of the types the panel offers (" + list + ")");
          return done();
        }
      } else {
        if (!fi.absoluteDir().exists()) {
          fail(l, "no such folder: " + fi.absolutePath().toStdString());
          return done();
        }
        // The panel adds the first allowed extension when the name has none of them.
        if (!typeOk) path += "." + types.front();
      }
      a.cancel = false;
      a.path = path;
      break;
    }
    case detail::PromptKind::Pick: {
      if (w[1] == "cancel") break;
      a.cancel = false;
      for (int i = 0; i < 3; ++i) a.rgb[i] = std::stoi(w[1 + i]);
      break;
    }
  }
  return done([pr, a] { answer(pr, a); });
}

// With its lines used up, a script whose modal window waits for the user leaves it waiting
// for ever; after the same time a line may wait, the run fails naming the window. An action
// still busy in a loop of its own (a progress, a long computation) is not waiting for the
// user; a window it opened modally is.
void checkWindowLeftOpen() {
  Player& p = P();
  Window* m = modalWindow();
  const bool waiting = !p.failed && !p.source && p.next >= p.lines.size() && p.prompts.empty() && !p.actionPending && m &&
                       m->isVisible() && (p.actionDepths.empty() || modalDepth() > p.actionDepths.back());
  if (!waiting) {
    p.endSince = -1;
    return;
  }
  const double now = uptime();
  if (p.endSince < 0) p.endSince = now;
  if ((now - p.endSince) * 1000 < p.limitMs) return;
  Line last = p.lines.empty() ? Line{"script", 0, {}, {}} : p.lines.back();
  fail(last, "the script ended with window '" + m->name() + "' still open (waited " +
                 std::to_string(p.limitMs / 1000.0).substr(0, 4) + " s); end it with a line that closes it");
}

// True while the innermost loop has been told to end and has not yet returned to the code
// that ran it: a modal run stopped, or an alert or panel answered. Qt may still fire this
// timer in the loop's last pass, but a user's next event comes after the plug-in has gone on
// from the run (a stopped window's OK updates the main window first), so the next line
// waits for that too.
bool innermostLoopEnding() {
  const Player& p = P();
  const auto& runs = detail::modalStack();
  if (!p.asking.empty() && p.asking.back().second >= int(runs.size())) return p.asking.back().first->answered;
  return !runs.empty() && runs.back()->done;
}

// Asks the line source for more lines once the script's own have run.
bool refill() {
  Player& p = P();
  if (!p.source) return false;
  detail::PlayerNow now;
  now.actionsRunning = p.actionDepths.size();
  if (!p.prompts.empty()) now.prompt = &p.prompts.front()->request;
  const std::string text = p.source(now);
  std::vector<Line> more;
  std::string err;
  if (text.empty() || !detail::parseScript(text, "controls", QDir::currentPath().toStdString(), &more, &err)) return false;
  for (auto& l : more) p.lines.push_back(std::move(l));
  return !more.empty();
}

void tick() {
  Player& p = P();
  if (!p.started || p.failed || p.stepping || p.actionPending || innermostLoopEnding()) return;
  p.stepping = true;
  while (!p.failed && (p.next < p.lines.size() || refill())) {
    const Line& l = p.lines[p.next];
    if (p.lineSince < 0) p.lineSince = uptime();
    Result r = runLine(l);
    if (p.failed) break;
    if (r.step == Step::Wait) {
      p.lastWait = r.waitReason;
      if (!r.waitReason.empty() && (uptime() - p.lineSince) * 1000 >= p.limitMs) {
        Line copy = l;
        fail(copy, r.waitReason + " (waited " + std::to_string(p.limitMs / 1000.0).substr(0, 4) + " s)");
      }
      break;
    }
    ++p.next;
    p.lineSince = -1;
    p.lastWait.clear();
    if (r.then) {
      // The plug-in's code may run its own loops, in which the next lines play.
      // Run from a posted event, not inside this timer's slot: Qt does not fire a timer
      // again while its slot runs, and the nested loops need the ticks.
      p.stepping = false;
      p.actionPending = true;  // the next line waits until this one's action has started
      p.pendingLine = p.next - 1;
      QMetaObject::invokeMethod(
          qApp,
          [fn = std::move(r.then), targets = std::move(r.targets), gen = p.generation, line = l] {
            // A script that was finished or reset meanwhile has no business running it.
            if (gen != P().generation) return;
            P().actionPending = false;
            // Its view went while the action waited to run (its window was rebuilt or
            // closed): the line runs again and finds its target afresh, as a user's hand
            // would go to the window now on screen.
            for (const detail::ViewRef& t : targets)
              if (t.gone()) {
                P().next = P().pendingLine;
                return;
              }
            // Nothing may unwind into Qt's event loop: what the action throws fails the line.
            detail::takeGuardedFailure();
            P().actionDepths.push_back(modalDepth());
            detail::guarded("line " + std::to_string(line.number), fn);
            P().actionDepths.pop_back();
            std::string err = detail::takeGuardedFailure();
            if (!err.empty()) fail(line, "the action failed: " + err);
          },
          Qt::QueuedConnection);
      return;
    }
  }
  if (!p.failed && !p.source && p.next >= p.lines.size() && !p.prompts.empty()) {
    Line last = p.lines.empty() ? Line{"script", 0, {}, {}} : p.lines.back();
    fail(last, withAnswer(*p.prompts.front(), " came up, but the script has no more lines to answer it"));
  }
  checkWindowLeftOpen();
  p.stepping = false;
}

void startPlaying() {
  Player& p = P();
  ensureTimer();
  // Keys held from the first lines are down before anything is called, as a user holds
  // them while opening the window: an initialiser that reads them sees them.
  while (!p.failed && !p.actionPending && p.next < p.lines.size() && p.lines[p.next].w[0] == "hold") {
    holdModifiers(keysOf(p.lines[p.next].w));
    ++p.next;
  }
  p.started = true;
  if (!p.failed) p.timer->start();
}

}  // namespace

// --- the prompts

namespace detail {

bool scriptAnswersPrompts() {
  // A failed script still keeps real dialogs away: nobody is there to answer them, and
  // askScript answers at once with a cancel.
  return P().started;
}

PromptAnswer askScript(const PromptRequest& request) {
  PromptAnswer none;
  if (request.kind == PromptKind::Alert) none.button = 0;
  if (!P().started || P().failed) return none;
  auto pr = std::make_shared<Pending>();
  pr->request = request;
  QEventLoop loop;
  pr->loop = &loop;
  P().prompts.push_back(pr);
  P().asking.push_back({pr.get(), modalDepth()});
  while (!pr->answered && !P().failed) loop.exec();
  auto& asking = P().asking;
  asking.erase(std::remove_if(asking.begin(), asking.end(), [&](const auto& a) { return a.first == pr.get(); }),
               asking.end());
  pr->loop = nullptr;
  if (!pr->answered) return none;
  return pr->answer;
}

void askScriptLater(const PromptRequest& request, std::function<void(const PromptAnswer&)> doneFn) {
  if (!P().started || P().failed) {
    PromptAnswer none;
    QTimer::singleShot(0, [doneFn, none] { doneFn(none); });
    return;
  }
  auto pr = std::make_shared<Pending>();
  pr->request = request;
  pr->later = std::move(doneFn);
  P().prompts.push_back(pr);
}

void failLine(const ScriptLine& l, const std::string& msg) { fail(l, msg); }

void setLineSource(LineSource source) { P().source = std::move(source); }

std::string resolveScriptPath(const ScriptLine& l, const std::string& path) {
  QString q = QString::fromStdString(path);
  if (q.startsWith("~/")) q = QDir::homePath() + q.mid(1);
  QFileInfo fi(q);
  if (fi.isRelative()) fi = QFileInfo(QDir(QString::fromStdString(l.baseDir.empty() ? "." : l.baseDir)), q);
  return QDir::cleanPath(fi.absoluteFilePath()).toStdString();
}

}  // namespace detail

// --- public API

namespace script {

bool load(const std::string& path, std::string* error) {
  fdn::FileError why;
  constexpr uint64_t kLargest = 16 << 20;
  const auto bytes = fdn::readRegularFile(path, kLargest, &why);
  if (!bytes) {
    if (error) {
      const std::string name = fdn::printable(path);
      if (why.code == EISDIR || why.code == ENODEV) *error = name + ": " + why.reason;
      else if (why.code == EFBIG) *error = name + ": cannot read the script (" + why.reason + "; a script holds at most 16 MB)";
      else *error = name + ": cannot read the script (" + why.reason + ")";
    }
    return false;
  }
  std::vector<Line> lines;
  QString dir = QFileInfo(QString::fromStdString(path)).absolutePath();
  if (!detail::parseScript(std::string(bytes->begin(), bytes->end()), path, dir.toStdString(), &lines, error)) return false;
  Player& p = P();
  for (auto& l : lines) p.lines.push_back(std::move(l));
  return true;
}

void start() { startPlaying(); }

bool failed() { return P().failed; }
std::string failure() { return P().failure; }

bool finish(std::string* error) {
  Player& p = P();
  if (p.timer) p.timer->stop();
  p.started = false;
  ++p.generation;
  // A hold posted as the run ended still counts: keys need no window.
  if (p.actionPending && !p.failed && p.pendingLine < p.lines.size() && p.lines[p.pendingLine].w[0] == "hold")
    holdModifiers(keysOf(p.lines[p.pendingLine].w));
  p.actionPending = false;
  if (!p.failed && !p.prompts.empty() && p.next >= p.lines.size()) {
    // The plug-in has returned; its sheet's owners may be gone, so nobody is told.
    std::string what = withAnswer(*p.prompts.front(), " came up, but the script has no more lines to answer it");
    cancelAllPrompts(false);
    Line last = p.lines.empty() ? Line{"script", 0, {}, {}} : p.lines.back();
    fail(last, what);
  }
  cancelAllPrompts(false);
  if (!p.failed) {
    // What needs no window can still run; anything else never got its window or prompt.
    while (p.next < p.lines.size()) {
      const Line& l = p.lines[p.next];
      const std::string& c = l.w[0];
      if (c == "hold") {
        holdModifiers(keysOf(l.w));
      } else if (c == "wait") {
        // Nothing is left to run for, so time need not pass.
      } else if (c == "expect" && !p.lastWait.empty()) {
        // It was still waiting for its value when the plug-in returned.
        fail(l, p.lastWait + ", when the plug-in returned");
        break;
      } else if (isAnswer(l.w)) {
        fail(l, std::string("nothing came up for '") + c + " " + l.w[1] + (c == "choose" ? " " + l.w[2] : "") +
                    "' to answer");
        break;
      } else {
        std::string wname = l.w[1].substr(0, l.w[1].find('/'));
        Window* w = Window::named(wname);
        fail(l, w ? "window '" + wname + "' was closed before this line ran"
                  : "window '" + wname + "' never opened");
        break;
      }
      ++p.next;
    }
  }
  detail::resetTearDown();
  if (p.failed) {
    if (error) *error = p.failure;
    return false;
  }
  return true;
}

bool queue(const std::string& text, std::string* error, const std::string& name) {
  std::vector<Line> lines;
  if (!detail::parseScript(text, name, QDir::currentPath().toStdString(), &lines, error)) return false;
  Player& p = P();
  for (auto& l : lines) p.lines.push_back(std::move(l));
  startPlaying();
  return true;
}

void setWaitLimit(int ms) { P().limitMs = std::max(1, ms); }
int waitLimit() { return P().limitMs; }
int pendingLines() { return int(P().lines.size() - std::min(P().next, P().lines.size())); }
// A line source (the window explorer) plays until it is taken away: the print and page panels
// it meets on a display are answered by it, not shown to nobody.
bool active() { return P().started && !P().failed && (pendingLines() > 0 || P().source); }

void reset() {
  Player& p = P();
  cancelAllPrompts(false);
  if (p.timer) p.timer->stop();
  int limit = p.limitMs;
  p.lines.clear();
  p.next = 0;
  p.started = false;
  p.failed = false;
  p.failure.clear();
  p.lineSince = -1;
  p.waitUntil = -1;
  p.lastWait.clear();
  p.actionPending = false;
  detail::forgetPress();
  p.endSince = -1;
  p.actionDepths.clear();
  p.source = nullptr;
  ++p.generation;
  p.limitMs = limit;
  holdModifiers(0);
  detail::resetTearDown();
}

}  // namespace script
}  // namespace tk
