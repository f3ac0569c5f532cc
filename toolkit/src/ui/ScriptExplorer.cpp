// The window explorer: a line source for the player that presses every button of each window
// a plug-in opens, so that a host can list every window and how it is reached.
#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "toolkit/Application.h"
#include "toolkit/Controls.h"
#include "toolkit/ScriptedUser.h"
#include "toolkit/Window.h"
#include "ui/Prompts.h"
#include "ui/ScriptInternal.h"
#include "ui/UiInternal.h"

namespace tk::script {
namespace {

// Bounds for a plug-in whose buttons keep opening windows or ending its run.
constexpr int kMostClicks = 400;
constexpr int kMostRuns = 12;

struct Click {
  std::string window, control;
  bool option = false;
  size_t actions = 0;                // actions running when it was issued
  int depth = 0;                     // modal depth then
  std::set<std::string> before;      // the windows on screen then
  bool handled = false;              // the window it opened was taken care of
  bool replay = false;               // a click that enabled buttons, made again in a later run
  std::string key() const { return window + "/" + control + (option ? " +option" : ""); }
  std::string line() const { return "click " + window + "/" + control; }
};

struct Frame {
  std::string window;
  std::vector<std::string> reach;
  std::optional<Click> pending;
  std::optional<Click> reopen;  // opens again a window of this one that its own button closed
};

struct Explorer {
  std::vector<WindowFound> found;
  std::set<std::string> tried, ends, opens, complete;
  std::set<std::string> rootPressed;  // the main window's buttons seen pressable
  std::map<std::string, std::string> enabledBy;  // W/C -> the line after which C was first enabled
  std::map<std::string, std::vector<std::string>> disabledSeen;  // per window
  std::map<std::string, Click> openers;          // window -> the click that first opened it
  std::vector<Frame> frames;
  std::vector<std::string> rootReplay;           // the main window's buttons that enabled others
  size_t replayed = 0, replayEnd = 0;            // of them, in this run
  int clicks = 0, runs = 0;
  bool done = false;
};

Explorer& E() {
  static Explorer e;
  return e;
}

bool pressable(const View& v) {
  auto* b = dynamic_cast<const Button*>(&v);
  if (!b || b->type() == ButtonType::CheckBox || b->type() == ButtonType::Radio) return false;
  return b->isEnabled() && !b->isHiddenOrHasHiddenAncestor();
}

// The buttons of `w` a user could press now, the ones that answer the window (Return,
// Escape) last: they end it.
std::vector<std::string> buttonsOf(const Window& w, std::vector<std::string>* disabled = nullptr) {
  std::vector<std::string> first, last;
  for (const ControlName& c : controlsOf(w)) {
    const View* v = w.find(c.name);
    auto* b = dynamic_cast<const Button*>(v);
    if (!b) continue;
    if (!pressable(*b)) {
      if (disabled) disabled->push_back(c.name);
      continue;
    }
    const std::string& k = b->keyEquivalent();
    (k == "\r" || k == "\x1b" ? last : first).push_back(c.name);
  }
  first.insert(first.end(), last.begin(), last.end());
  return first;
}

std::set<std::string> visibleWindows() {
  std::set<std::string> out;
  for (Window* w : Window::all())
    if (w->isVisible()) out.insert(w->name());
  return out;
}

WindowFound foundNow(const Window& w, std::vector<std::string> reach) {
  WindowFound f;
  f.name = w.name();
  f.reach = std::move(reach);
  f.controls = controlsOf(w);
  f.outerFrame = outerFrameOf(w);
  f.freeArea = screenVisibleFrame();
  return f;
}

WindowFound* recorded(const std::string& name) {
  for (WindowFound& f : E().found)
    if (f.name == name) return &f;
  return nullptr;
}

std::vector<std::string> reachOf(const Frame& from, const Click& c) {
  std::vector<std::string> r = from.reach;
  const std::string k = c.window + "/" + c.control;
  if (auto it = E().enabledBy.find(k); it != E().enabledBy.end()) r.push_back(it->second);
  if (c.option) r.push_back("hold option");
  r.push_back(c.line());
  if (c.option) r.push_back("hold none");
  return r;
}

bool hasUntried(const Window& w) {
  for (const std::string& b : buttonsOf(w))
    if (!E().tried.count(w.name() + "/" + b)) return true;
  return false;
}

// Closes a window the explorer has done with: a modal run is aborted, a panel closed.
void closeWindow(Window& w) {
  if (modalWindow() == &w) abortModal();
  else w.close();
}

std::string issue(Frame& f, Window& w, const std::string& control, bool option, const detail::PlayerNow& now,
                  bool replay = false) {
  Explorer& e = E();
  Click c;
  c.window = w.name();
  c.control = control;
  c.option = option;
  c.actions = now.actionsRunning;
  c.depth = modalDepth();
  c.before = visibleWindows();
  c.replay = c.handled = replay;
  e.tried.insert(c.key());
  ++e.clicks;
  const std::string line = c.line();
  f.pending = std::move(c);
  return option ? "hold option\n" + line + "\nhold none\n" : line + "\n";
}

// Notes the buttons of `w` that the last click enabled; true when there were some.
bool noteEnabled(const Window& w, const std::string& byLine) {
  Explorer& e = E();
  std::vector<std::string>& was = e.disabledSeen[w.name()];
  std::vector<std::string> still;
  bool enabled = false;
  for (const std::string& b : buttonsOf(w, &still))
    if (!byLine.empty() && std::find(was.begin(), was.end(), b) != was.end() &&
        e.enabledBy.emplace(w.name() + "/" + b, byLine).second)
      enabled = true;
  for (const std::string& b : still)
    if (std::find(was.begin(), was.end(), b) == was.end()) was.push_back(b);
  return enabled;
}

std::string opened(Frame& f, Click& c, Window& n) {
  Explorer& e = E();
  c.handled = true;
  e.opens.insert(c.window + "/" + c.control);
  if (!recorded(n.name())) {
    e.found.push_back(foundNow(n, reachOf(f, c)));
    e.openers[n.name()] = c;
    noteEnabled(n, {});
  } else if (e.complete.count(n.name()) || !hasUntried(n)) {
    e.complete.insert(n.name());
    closeWindow(n);
    return {};
  }
  std::vector<std::string> reach = reachOf(f, c);
  e.frames.push_back({n.name(), std::move(reach), std::nullopt, std::nullopt});
  return {};
}

std::string step(const detail::PlayerNow& now) {
  Explorer& e = E();
  if (e.done) return {};
  if (now.prompt) {
    switch (now.prompt->kind) {
      case detail::PromptKind::Alert: return "alert #0\n";
      case detail::PromptKind::Open: return "open cancel\n";
      case detail::PromptKind::Save: return "save cancel\n";
      case detail::PromptKind::Pick: return "pick cancel\n";
      default: return "choose menu #0\n";
    }
  }
  if (e.frames.empty()) {
    Window* m = modalWindow();
    if (!m || !m->isVisible()) return {};
    e.frames.push_back({m->name(), {}, std::nullopt, std::nullopt});
    if (!recorded(m->name())) e.found.insert(e.found.begin(), foundNow(*m, {}));
    noteEnabled(*m, {});
    e.replayed = 0;
    e.replayEnd = e.rootReplay.size();
  }
  Frame& f = e.frames.back();
  Window* w = Window::named(f.window);
  if (f.pending) {
    Click& c = *f.pending;
    if (now.actionsRunning > c.actions) {
      // Still running: a modal window it opened runs inside it.
      if (!c.handled && modalDepth() > c.depth && modalWindow()) return opened(f, c, *modalWindow());
      return {};
    }
    if (!c.handled)
      for (const std::string& name : visibleWindows())
        if (!c.before.count(name))
          if (Window* n = Window::named(name)) return opened(f, c, *n);
    const Click was = c;
    f.pending.reset();
    if (!w || !w->isVisible()) {
      // The window's own button ended it.
      e.ends.insert(was.key());
      const std::string name = f.window;
      e.frames.pop_back();
      if (!e.frames.empty() && !e.complete.count(name) && e.openers.count(name))
        e.frames.back().reopen = e.openers[name];
      return {};
    }
    if (!was.replay && noteEnabled(*w, was.line()) && e.frames.size() == 1) e.rootReplay.push_back(was.control);
  }
  // One at a time, each answered before the next: a click may bring up a panel.
  while (e.frames.size() == 1 && w && w->isVisible() && e.replayed < e.replayEnd) {
    const std::string& b = e.rootReplay[e.replayed++];
    if (const View* v = w->find(b); v && pressable(*v)) return issue(f, *w, b, false, now, true);
  }
  if (e.clicks >= kMostClicks) {
    e.done = true;
    detail::tearDownRuns();  // every window still open, as a failed script ends them
    return {};
  }
  if (f.reopen) {
    Click c = *f.reopen;
    f.reopen.reset();
    if (Window* from = Window::named(c.window); from && from->isVisible() && from->find(c.control) &&
                                                pressable(*from->find(c.control)))
      return issue(f, *from, c.control, c.option, now);
  }
  if (!w || !w->isVisible()) {
    // Gone without a click of ours (a timer, the plug-in itself).
    e.frames.pop_back();
    return {};
  }
  const std::vector<std::string> buttons = buttonsOf(*w);
  if (e.frames.size() == 1)
    for (const std::string& b : buttons) e.rootPressed.insert(w->name() + "/" + b);
  for (const std::string& b : buttons) {
    const std::string k = w->name() + "/" + b;
    if (!e.tried.count(k) && !e.ends.count(k)) return issue(f, *w, b, false, now);
    if (e.opens.count(k) && !e.tried.count(k + " +option")) return issue(f, *w, b, true, now);
  }
  // Every button pressed: the window is done with.
  e.complete.insert(w->name());
  e.frames.pop_back();
  if (e.frames.empty()) e.done = true;
  closeWindow(*w);
  return {};
}

}  // namespace

void beginExploring() { E() = Explorer{}; }

void exploreThisRun() {
  Explorer& e = E();
  // The run before ended with the click pending last (the main window's OK, a failed line).
  if (!e.frames.empty() && e.frames.back().pending) e.ends.insert(e.frames.back().pending->key());
  else if (!e.frames.empty() && e.frames.front().pending) e.ends.insert(e.frames.front().pending->key());
  else if (e.runs > 0 && !e.done) e.done = true;  // it ended without one: nothing more to find
  // Another run only for main-window buttons still to press.
  if (e.runs > 0 && std::all_of(e.rootPressed.begin(), e.rootPressed.end(),
                                [&](const std::string& k) { return e.tried.count(k) || e.ends.count(k); }))
    e.done = true;
  e.frames.clear();
  if (++e.runs > kMostRuns) e.done = true;
  if (e.done) return;
  detail::setLineSource(step);
  start();
}

bool explorationDone() { return E().done; }

std::vector<WindowFound> windowsFound() { return E().found; }

}  // namespace tk::script
