// The scripted user: parses the play-script language and feeds its commands to the windows
// from whatever event loop runs (the plug-ins' modal runs, tracking loops, alerts).
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>

#include "toolkit/Application.h"
#include "toolkit/Controls.h"
#include "toolkit/HostSession.h"
#include "toolkit/ScriptedUser.h"
#include "toolkit/Window.h"
#include "ui/Prompts.h"
#include "ui/ScriptHooks.h"
#include "ui/UiInternal.h"

namespace tk {

namespace {

// One line that has passed checkLine. Lines reach the player only through parse, so runLine relies
// on the word counts and number formats without testing them again.
struct Line {
  std::string file;
  int number = 0;
  std::string baseDir;  // for relative paths
  std::vector<std::string> w;  // the words; w[0] is the command
};

// A prompt waiting for its line. The queue and the asker share it, so it outlives its removal from
// the queue; either loop or later is set, depending on how it was asked.
struct Pending {
  detail::PromptRequest request;
  detail::PromptAnswer answer;
  bool answered = false;
  QEventLoop* loop = nullptr;                                   // a blocking ask
  std::function<void(const detail::PromptAnswer&)> later;       // a sheet
};

// The whole state of the scripted user. Lines that have been played stay in the list and next
// moves past them, so later lines can be appended at any time; only reset empties it.
struct Player {
  std::vector<Line> lines;
  size_t next = 0;
  bool started = false;
  bool failed = false;
  std::string failure;
  // Here and in waitUntil and endSince, -1 means that the clock is not running.
  double lineSince = -1;
  double waitUntil = -1;
  int limitMs = 10000;
  // Set while tick works through lines, so that a tick arriving from a nested event loop returns
  // at once.
  bool stepping = false;
  bool actionPending = false;
  size_t pendingLine = 0;  // the line whose action is posted, while actionPending
  struct Press {
    View* view = nullptr;
    Point origin, unit;  // the view's (0, 0) and unit steps in the window, at the press
  } press;
  uint64_t generation = 0;  // bumped by finish and reset
  double endSince = -1;     // since when the lines ran out with a window waiting for the user
  std::vector<int> actionDepths;  // modal depth at the start of each action still running
  QTimer* timer = nullptr;
  std::deque<std::shared_ptr<Pending>> prompts;
};

Player& P() {
  // A single player, made on first use, serves the prompts, the timer and the public functions.
  static Player p;
  return p;
}

std::string where(const Line& l) { return l.file + ":" + std::to_string(l.number) + ": "; }

// --- parsing

bool isIndexWord(const std::string& s) {
  // Separates an index from a comment: "#2" is an index word, while a lone "#" or "#2nd" is not
  // and starts a comment in splitWords.
  return s.size() > 1 && s[0] == '#' && std::all_of(s.begin() + 1, s.end(), ::isdigit);
}

// Splits at blanks, with quoted text kept as one word even when it is empty; there is no escape
// for a quote inside it. The line: choose "My Win/list" #2 # note gives the three words choose, My
// Win/list and #2.
bool splitWords(const std::string& text, std::vector<std::string>* out, std::string* err) {
  size_t i = 0, n = text.size();
  while (i < n) {
    while (i < n && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) ++i;
    if (i >= n) break;
    if (text[i] == '"') {
      size_t j = text.find('"', i + 1);
      if (j == std::string::npos) {
        *err = "unclosed quote";
        return false;
      }
      out->push_back(text.substr(i + 1, j - i - 1));
      i = j + 1;
      continue;
    }
    size_t j = i;
    while (j < n && text[j] != ' ' && text[j] != '\t' && text[j] != '\r') ++j;
    std::string word = text.substr(i, j - i);
    if (word[0] == '#' && !isIndexWord(word)) break;  // a comment to the end of the line
    out->push_back(word);
    i = j;
  }
  return true;
}

bool parseNumber(const std::string& s, double* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  std::string c = s;
  *v = std::strtod(c.c_str(), &end);
  // The whole word must be used up, so "12x" fails. strtod also accepts "inf" and "nan", which the
  // finite test turns away.
  return end && *end == 0 && std::isfinite(*v);
}

bool parseInt(const std::string& s, int lo, int hi, int* v) {
  double d;
  // The range is compared while the number is still a double, so the conversion to int below
  // cannot overflow. A fraction such as 2.5 is refused.
  if (!parseNumber(s, &d) || d != std::floor(d) || d < lo || d > hi) return false;
  *v = int(d);
  return true;
}

bool isOutlet(const std::string& s, bool windowAlone) {
  size_t slash = s.find('/');
  if (slash == std::string::npos) return windowAlone && !s.empty();
  // Text is needed on both sides of the slash: "Main/" and "/ok" both fail. A window name alone
  // passes only where the caller allows it, as for expect and snapshot.
  return slash > 0 && slash + 1 < s.size();
}

// Returns an empty string for a good line and the error message otherwise. It looks at the words
// only; whether windows, controls and files exist is found out when the line runs.
std::string checkLine(const std::vector<std::string>& w) {
  const std::string& c = w[0];
  size_t n = w.size();
  // The limits count arguments without the command word, hence n - 1.
  auto need = [&](size_t lo, size_t hi) -> std::string {
    if (n - 1 < lo || n - 1 > hi)
      return "'" + c + "' takes " + (lo == hi ? std::to_string(lo) : std::to_string(lo) + " to " + std::to_string(hi)) +
             " argument" + (hi == 1 ? "" : "s") + ", not " + std::to_string(n - 1);
    return {};
  };
  auto outlet = [&](size_t i, bool alone) -> std::string {
    if (!isOutlet(w[i], alone)) return "'" + w[i] + "' is not WINDOW/OUTLET";
    return {};
  };
  std::string e;
  double d;
  int k;
  if (c == "hold") {
    if (n < 2) return "'hold' needs keys or 'none'";
    for (size_t i = 1; i < n; ++i) {
      const std::string& key = w[i];
      if (key != "none" && key != "option" && key != "alt" && key != "shift" && key != "command" &&
          key != "cmd" && key != "control" && key != "ctrl")
        return "unknown key '" + key + "' (option, shift, command, control or none)";
      if (key == "none" && n > 2) return "'none' stands alone";
    }
    return {};
  }
  if (c == "click") return !(e = need(1, 1)).empty() ? e : outlet(1, false);
  // Must come before the general choose below, which would reject "menu" because it is not
  // WINDOW/OUTLET.
  if (c == "choose" && n > 1 && w[1] == "menu") return need(2, 2);
  if (c == "type" || c == "choose" || c == "set") {
    if (!(e = need(2, 2)).empty() || !(e = outlet(1, false)).empty()) return e;
    return {};
  }
  if (c == "mouse") {
    // Five words without a click count, seven with one, as in: mouse Main/view down 5 5 clicks 2.
    if (n != 5 && n != 7) return "'mouse' takes OUTLET down|drag|up X Y [clicks N] or OUTLET right X Y";
    if (!(e = outlet(1, false)).empty()) return e;
    if (w[2] != "down" && w[2] != "drag" && w[2] != "up" && w[2] != "right")
      return "'" + w[2] + "' is not down, drag, up or right";
    if (!parseNumber(w[3], &d) || !parseNumber(w[4], &d)) return "bad coordinates '" + w[3] + " " + w[4] + "'";
    if (n == 7 && w[2] == "right") return "a right click takes no 'clicks N'";
    if (n == 7 && (w[5] != "clicks" || !parseInt(w[6], 1, 100, &k))) return "expected 'clicks N' with N from 1 to 100";
    return {};
  }
  if (c == "drop" && n >= 5 && w[4] == "image") {
    if (n != 6) return "'drop OUTLET X Y image PATH' takes one path";
    if (!(e = outlet(1, false)).empty()) return e;
    if (!parseNumber(w[2], &d) || !parseNumber(w[3], &d)) return "bad coordinates '" + w[2] + " " + w[3] + "'";
    return {};
  }
  if (c == "drop") {
    if (n == 5 && w[4] == "dragged") {
      if (!(e = outlet(1, false)).empty()) return e;
      if (!parseNumber(w[2], &d) || !parseNumber(w[3], &d)) return "bad coordinates '" + w[2] + " " + w[3] + "'";
      return {};
    }
    if (n < 8) return "'drop' takes OUTLET X Y rgb R G B [name TEXT] [from OUTLET], OUTLET X Y image PATH, or OUTLET X Y dragged";
    if (!(e = outlet(1, false)).empty()) return e;
    if (!parseNumber(w[2], &d) || !parseNumber(w[3], &d)) return "bad coordinates '" + w[2] + " " + w[3] + "'";
    if (w[4] != "rgb") return "expected 'rgb R G B'";
    for (int i = 5; i < 8; ++i)
      if (!parseInt(w[i], 0, 255, &k)) return "colour component '" + w[i] + "' is not 0 to 255";
    // Options come in pairs after the eight fixed words, so i stands on a keyword and i + 1 on its
    // value.
    for (size_t i = 8; i < n; i += 2) {
      if (i + 1 >= n) return "'" + w[i] + "' needs a value";
      if (w[i] == "name") continue;
      if (w[i] == "from") {
        if (!(e = outlet(i + 1, false)).empty()) return e;
        continue;
      }
      return "unexpected '" + w[i] + "' (name TEXT or from OUTLET)";
    }
    return {};
  }
  if (c == "alert") return need(1, 1);
  if (c == "open" || c == "save") return need(1, 1);
  if (c == "pick") {
    if (n == 2 && w[1] == "cancel") return {};
    if (n != 4) return "'pick' takes R G B or cancel";
    for (int i = 1; i < 4; ++i)
      if (!parseInt(w[i], 0, 255, &k)) return "colour component '" + w[i] + "' is not 0 to 255";
    return {};
  }
  if (c == "wait") {
    if (!(e = need(1, 1)).empty()) return e;
    if (!parseInt(w[1], 0, 3600000, &k)) return "'" + w[1] + "' is not a number of milliseconds";
    return {};
  }
  if (c == "snapshot") {
    if (!(e = need(2, 2)).empty() || !(e = outlet(1, true)).empty()) return e;
    return {};
  }
  if (c == "expect") {
    // With four words, the third being "cursor", the line checks the cursor and needs a control;
    // the three-word form checks text and takes a window alone too.
    if (n == 4 && w[2] == "cursor") return outlet(1, false);
    if (!(e = need(2, 2)).empty() || !(e = outlet(1, true)).empty()) return e;
    return {};
  }
  return "unknown command '" + c + "'";
}

// Goes on after a bad line, so one call reports the errors of the whole text. Good lines are added
// to out even when the result is false, which is why the callers parse into a list of their own
// first.
bool parse(const std::string& text, const std::string& name, const std::string& baseDir, std::vector<Line>* out,
           std::string* error) {
  std::istringstream in(text);
  std::string s, errors;
  int number = 0;
  while (std::getline(in, s)) {
    ++number;
    std::vector<std::string> words;
    std::string err;
    if (!splitWords(s, &words, &err)) {
      errors += name + ":" + std::to_string(number) + ": " + err + "\n";
      continue;
    }
    if (words.empty()) continue;
    err = checkLine(words);
    if (!err.empty()) {
      errors += name + ":" + std::to_string(number) + ": " + err + "\n";
      continue;
    }
    out->push_back({name, number, baseDir, std::move(words)});
  }
  if (!errors.empty()) {
    // Each message ends in a newline; the last one is dropped.
    errors.pop_back();
    if (error) *error = errors;
    return false;
  }
  return true;
}

// --- running

void tick();

void ensureTimer() {
  Player& p = P();
  // One timer is made and then reused; finish, reset and fail stop it but do not delete it.
  if (p.timer) return;
  detail::ensureApplication();
  p.timer = new QTimer();
  p.timer->setInterval(5);
  QObject::connect(p.timer, &QTimer::timeout, [] { tick(); });
}

void answer(const std::shared_ptr<Pending>& pr, const detail::PromptAnswer& a) {
  auto& q = P().prompts;
  // Taken off the queue first, so that a callback which raises another prompt does not find this
  // one still at the front.
  q.erase(std::remove(q.begin(), q.end(), pr), q.end());
  pr->answer = a;
  pr->answered = true;
  // Ends the nested loop in which askScript is waiting.
  if (pr->loop) pr->loop->exit(0);
  if (pr->later) {
    // Moved out and cleared before the call, so the callback runs once even if this prompt is
    // answered again.
    auto fn = std::move(pr->later);
    pr->later = nullptr;
    fn(a);
  }
}

// A failing run tells every waiting prompt (the plug-in is still there to return); a reset
// only releases the blocking ones, since the sheets' owners may be gone.
void cancelAllPrompts(bool tellSheets = true) {
  // Works on a copy, because answer removes each prompt from the real queue during the loop.
  auto q = P().prompts;
  for (auto& pr : q) {
    if (!tellSheets) pr->later = nullptr;
    answer(pr, detail::PromptAnswer{});
  }
}

void fail(const Line& l, const std::string& msg) {
  Player& p = P();
  // The first failure is kept; later ones are often only its consequences and would hide the
  // cause.
  if (p.failed) return;
  // Set before the prompts are cancelled: code that resumes and asks again then gets its cancel at
  // once from askScript and does not wait on a stopped script.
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

std::string resolvePath(const Line& l, const std::string& path) {
  QString q = QString::fromStdString(path);
  // mid(1) drops only the tilde and keeps the slash, so "~/a.png" becomes the home folder followed
  // by "/a.png".
  if (q.startsWith("~/")) q = QDir::homePath() + q.mid(1);
  QFileInfo fi(q);
  // Relative paths start at the script's own folder: with a base of /s/play, "../out/a.png"
  // resolves to /s/out/a.png.
  if (fi.isRelative()) fi = QFileInfo(QDir(QString::fromStdString(l.baseDir.empty() ? "." : l.baseDir)), q);
  return QDir::cleanPath(fi.absoluteFilePath()).toStdString();
}

enum class Step { Done, Wait };

// Wait leaves the line current, and runLine is called for it again at the next tick, so a line
// must change nothing before it waits, apart from its own timing. Done moves on, and a function in
// then is posted to run afterwards.
struct Result {
  Step step = Step::Done;
  std::string waitReason;            // the message if the wait runs out
  std::function<void()> then;        // plug-in code to run once the line counts as done
};

Result waitFor(std::string why) { return {Step::Wait, std::move(why), nullptr}; }
Result done(std::function<void()> f = nullptr) { return {Step::Done, {}, std::move(f)}; }

unsigned keysOf(const std::vector<std::string>& w) {
  // "none" matches no key and leaves 0, so holding it releases whatever was held.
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
    // The deadline is fixed at the first try and kept over the following ticks: "wait 250" at an
    // uptime of 10.0 ends at 10.25.
    if (p.waitUntil < 0) p.waitUntil = now + std::stoi(w[1]) / 1000.0;
    // The empty reason exempts this wait from the time limit in tick, so a script may pause for
    // longer than the limit.
    if (now < p.waitUntil) return {Step::Wait, {}, nullptr};
    p.waitUntil = -1;
    return done();
  }
  if (isAnswer(w)) return answerLine(l);
  // A command on a window. Looking (expect, snapshot) is possible while a prompt waits;
  // using a window is not.
  bool reading = c == "expect" || c == "snapshot";
  if (!reading && !p.prompts.empty()) {
    fail(l, describe(*p.prompts.front()) + " is waiting for an answer");
    return done();
  }
  const std::string& target = w[1];
  size_t slash = target.find('/');
  // "Main/ok" splits into Main and ok. Without a slash the position is npos, substr takes the
  // whole word as the window, and the control name stays empty.
  std::string wname = target.substr(0, slash);
  std::string oname = slash == std::string::npos ? std::string() : target.substr(slash + 1);
  Window* win = Window::named(wname);
  // A window that is not up yet may still open, so the line waits. A control missing from a
  // visible window fails at once further down.
  if (!win || !win->isVisible()) return waitFor("window '" + wname + "' never opened");
  if (!reading && !win->acceptsInput())
    return waitFor("window '" + wname + "' takes no input while '" + (modalWindow() ? modalWindow()->name() : "") +
                   "' runs modally");
  View* view = oname.empty() ? nullptr : win->find(oname);
  if (!oname.empty() && !view) {
    fail(l, "no control '" + oname + "' in window '" + wname + "'");
    return done();
  }
  if (!reading) {
    // The view is not null here: checkLine demands a control name for commands that use a window,
    // and a name that was not found has already failed.
    if (view->isHiddenOrHasHiddenAncestor()) {
      fail(l, target + " is hidden");
      return done();
    }
    auto* ctl = dynamic_cast<Control*>(view);
    if (ctl && !ctl->isEnabled()) {
      fail(l, target + " is disabled");
      return done();
    }
  }
  std::string err;
  if (c == "expect" && w.size() == 4) {
    // Throws away any failure left from earlier, so that the second call reports only what the
    // cursor update itself did.
    detail::takeGuardedFailure();
    std::string shown = detail::cursorOver(*view);
    if (std::string err = detail::takeGuardedFailure(); !err.empty()) {
      fail(l, target + ": the cursor update failed: " + err);
      return done();
    }
    if (shown != w[3]) fail(l, target + " shows the cursor \"" + shown + "\", expected \"" + w[3] + "\"");
    return done();
  }
  if (c == "expect") {
    // Compared once and exactly, without waiting for the text to change; a script that expects a
    // later change needs a wait line before this one.
    std::string shown = view ? view->displayedText() : win->title();
    if (shown != w[2]) fail(l, target + " shows \"" + shown + "\", expected \"" + w[2] + "\"");
    return done();
  }
  if (c == "snapshot") {
    std::string path = resolvePath(l, w[2]);
    bool ok = view ? view->writeSnapshotPNG(path) : win->writeSnapshotPNG(path);
    if (!ok) fail(l, "cannot write " + path);
    return done();
  }
  if (c == "click") {
    std::function<void()> act;
    if (!detail::scriptClick(*view, &act, &err)) {
      fail(l, target + ": " + err);
      return done();
    }
    // The control's code is only handed back here. tick counts the line as done and then posts it,
    // so the code may open a modal window that the next lines operate.
    return done(act);
  }
  if (c == "type") {
    auto* tf = dynamic_cast<TextField*>(view);
    if (!tf) {
      fail(l, target + " is not a text field");
      return done();
    }
    if (!tf->isEditable()) {
      fail(l, target + " is not editable");
      return done();
    }
    // The text is copied into the function, which runs from a later event, when the list of lines
    // may have grown and moved.
    return done([tf, text = w[2]] { tf->typeText(text); });
  }
  if (c == "choose" || c == "set") {
    std::function<void()> act;
    bool ok = c == "choose" ? detail::scriptChoose(*view, w[2], &act, &err) : detail::scriptSet(*view, w[2], &act, &err);
    if (!ok) {
      fail(l, target + ": " + err);
      return done();
    }
    return done(act);
  }
  if (c == "mouse" && w[2] == "right") {
    Event e;
    e.type = EventType::RightMouseDown;
    e.locationInWindow = view->convertTo({std::stod(w[3]), std::stod(w[4])}, nullptr);
    e.clickCount = 1;
    e.modifierFlags = currentModifierFlags();
    e.window = win;
    e.timestamp = uptime();
    // A right click ends any drag in progress, so a later drag measures the view's position
    // afresh.
    p.press = {};
    return done([e, view] {
      // Taken before the event is sent, so that the comparison afterwards shows whether this click
      // brought up a menu.
      unsigned menus = detail::contextMenuCount();
      postEvent(e, view);
      // A menu that popped up took the release; otherwise the button comes up here.
      if (detail::contextMenuCount() != menus) return;
      Event up = e;
      up.type = EventType::RightMouseUp;
      up.timestamp = uptime();
      postEvent(up, view);
    });
  }
  if (c == "mouse") {
    Event e;
    e.type = w[2] == "down" ? EventType::LeftMouseDown : w[2] == "up" ? EventType::LeftMouseUp : EventType::LeftMouseDragged;
    Point at{std::stod(w[3]), std::stod(w[4])};
    e.location = at;
    // Drags and the release are placed as the view lay at the press: a user's pointer moves
    // on the screen, not with the item it drags.
    if (e.type == EventType::LeftMouseDown || p.press.view != view) {
      // Maps the view's corner and its (1, 1) point into the window. The difference is one step
      // along each axis, and a negative value means that the axis runs the other way.
      Point o = view->convertTo({0, 0}, nullptr), u = view->convertTo({1, 1}, nullptr);
      p.press = {view, o, {u.x - o.x, u.y - o.y}};
    }
    // With an origin of (100, 50) and a unit of (1, -1), the point (5, 3) lies at (105, 47) in the
    // window, even if the view has moved since the press.
    e.locationInWindow = {p.press.origin.x + at.x * p.press.unit.x, p.press.origin.y + at.y * p.press.unit.y};
    // Forgotten only after the release has been placed with it; the next press or drag measures
    // anew.
    if (e.type == EventType::LeftMouseUp) p.press = {};
    // A drag carries a count of 0; a press or a release carries the N of "clicks N", or 1 without
    // it.
    e.clickCount = e.type == EventType::LeftMouseDragged ? 0 : (w.size() == 7 ? std::stoi(w[6]) : 1);
    e.modifierFlags = currentModifierFlags();
    e.window = win;
    e.timestamp = uptime();
    return done([e, view] { postEvent(e, view); });
  }
  if (c == "drop" && w[4] == "image") {
    const std::string path = resolvePath(l, w[5]);
    // Loaded while the line runs, so a missing or unreadable file fails the line before anything
    // is dropped on the view.
    const Image image = Image::fromFile(path);
    if (image.isNull()) {
      fail(l, "no image to drop in '" + path + "'");
      return done();
    }
    std::function<void()> act;
    if (!detail::scriptDropImage(*view, {std::stod(w[2]), std::stod(w[3])}, image, &act, &err)) {
      fail(l, target + ": " + err);
      return done();
    }
    return done(act);
  }
  if (c == "drop" && w[4] == "dragged") {
    std::function<void()> act;
    if (!detail::scriptDropDragged(*view, {std::stod(w[2]), std::stod(w[3])}, &act, &err)) {
      fail(l, target + ": " + err);
      return done();
    }
    return done(act);
  }
  if (c == "drop") {
    detail::ScriptDrop d;
    d.at = {std::stod(w[2]), std::stod(w[3])};
    d.rgb[0] = std::stoi(w[5]);
    d.rgb[1] = std::stoi(w[6]);
    d.rgb[2] = std::stoi(w[7]);
    // If name or from is given twice, the later one wins.
    for (size_t i = 8; i + 1 < w.size(); i += 2) {
      if (w[i] == "name") d.name = w[i + 1], d.hasName = true;
      if (w[i] == "from") {
        const std::string& src = w[i + 1];
        size_t s2 = src.find('/');
        Window* sw = Window::named(src.substr(0, s2));
        // A source window that is not there and a source control that is not there both end as
        // null and give the same message. Unlike the target, the source is not waited for.
        d.source = sw ? sw->find(src.substr(s2 + 1)) : nullptr;
        if (!d.source) {
          fail(l, "no control '" + src + "' to drag from");
          return done();
        }
      }
    }
    std::function<void()> act;
    if (!detail::scriptDrop(*view, d, &act, &err)) {
      fail(l, target + ": " + err);
      return done();
    }
    return done(act);
  }
  fail(l, "unknown command '" + c + "'");
  return done();
}

// The button or item a word names: "#N" by index, otherwise by title; -1 when none.
int indexNamed(const std::vector<std::string>& titles, const std::string& word) {
  if (isIndexWord(word)) {
    // A long run of digits is out of range too, not a number to overflow on.
    int idx = word.size() > 7 ? -1 : std::stoi(word.substr(1));
    // Indexes count from 0, so "#1" is the second entry.
    return idx < int(titles.size()) ? idx : -1;
  }
  // The first of several equal titles is taken; a later one can be reached only by "#N".
  for (size_t i = 0; i < titles.size(); ++i)
    if (titles[i] == word) return int(i);
  return -1;
}

std::string listed(const std::vector<std::string>& titles) {
  std::string list;
  // Separators have empty titles and are left out of the list shown in the message.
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
  // A prompt may still be on its way, so the line waits for it within the time limit. A prompt of
  // the wrong kind fails at once below.
  if (p.prompts.empty()) {
    const char* noun = kind == detail::PromptKind::Alert  ? "alert"
                       : kind == detail::PromptKind::Open ? "open panel"
                       : kind == detail::PromptKind::Save ? "save panel"
                       : kind == detail::PromptKind::Menu ? "context menu"
                                                          : "colour pick";
    return waitFor(std::string("no ") + noun + " came up for '" + c + " " + w[1] + (c == "choose" ? " " + w[2] : "") + "'");
  }
  // The oldest prompt is answered first when several are waiting.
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
      // An index can land on a separator, which shows as an empty title and counts as no item.
      if (idx < 0 || items[size_t(idx)].empty()) {
        fail(l, describe(*pr) + " has no item '" + what + "' (items: " + listed(items) + ")");
        return done();
      }
      // Items beyond the end of the enabled list count as enabled.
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
      // Leaves the answer as it was made, and there cancel is already true.
      if (w[1] == "cancel") break;
      std::string path = resolvePath(l, w[1]);
      QFileInfo fi(QString::fromStdString(path));
      const auto& types = pr->request.fileTypes;
      std::string ext = fi.suffix().toStdString();
      // An empty list admits every type. The comparison is exact and uses only the part after the
      // last dot, so "a.tar.gz" counts as "gz", and "PNG" does not match "png".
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
        // Only the folder has to exist; the file itself may be new.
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
  // The answer is given after the line counts as done, because it resumes the code that asked, and
  // that code may run loops in which the next lines play.
  return done([pr, a] { answer(pr, a); });
}

// With its lines used up, a script whose modal window waits for the user leaves it waiting
// for ever; after the same time a line may wait, the run fails naming the window. An action
// still busy in a loop of its own (a progress, a long computation) is not waiting for the
// user; a window it opened modally is.
void checkWindowLeftOpen() {
  Player& p = P();
  Window* m = modalWindow();
  // actionDepths.back() is the modal depth at which the innermost running action began. If it
  // began at depth 1 and opened a modal window, the depth is now 2 and the script counts as waited
  // for; a busy action still at 1 does not.
  const bool waiting = !p.failed && p.next >= p.lines.size() && p.prompts.empty() && !p.actionPending && m &&
                       m->isVisible() && (p.actionDepths.empty() || modalDepth() > p.actionDepths.back());
  if (!waiting) {
    p.endSince = -1;
    return;
  }
  const double now = uptime();
  if (p.endSince < 0) p.endSince = now;
  if ((now - p.endSince) * 1000 < p.limitMs) return;
  Line last = p.lines.empty() ? Line{"script", 0, {}, {}} : p.lines.back();
  // Cutting to four characters shortens the seconds: a limit of 10000 ms gives "10.000000", which
  // is shown as "10.0".
  fail(last, "the script ended with window '" + m->name() + "' still open (waited " +
                 std::to_string(p.limitMs / 1000.0).substr(0, 4) + " s); end it with a line that closes it");
}

void tick() {
  Player& p = P();
  // While an action is posted but has not begun, ticks do nothing. Once it has begun they go on,
  // even from loops inside it.
  if (!p.started || p.failed || p.stepping || p.actionPending) return;
  p.stepping = true;
  // Lines without plug-in code run one after another within a single tick, until one waits, fails
  // or has an action to post.
  while (p.next < p.lines.size() && !p.failed) {
    const Line& l = p.lines[p.next];
    if (p.lineSince < 0) p.lineSince = uptime();
    Result r = runLine(l);
    if (p.failed) break;
    if (r.step == Step::Wait) {
      // Measured from the first try of this line, not from the start of the script.
      if (!r.waitReason.empty() && (uptime() - p.lineSince) * 1000 >= p.limitMs) {
        // fail tells the waiting code, which may queue more lines and move the list, so it is
        // given a copy of the line.
        Line copy = l;
        fail(copy, r.waitReason + " (waited " + std::to_string(p.limitMs / 1000.0).substr(0, 4) + " s)");
      }
      break;
    }
    ++p.next;
    p.lineSince = -1;
    if (r.then) {
      // The plug-in's code may run its own loops, in which the next lines play.
      // Run from a posted event, not inside this timer's slot: Qt does not fire a timer
      // again while its slot runs, and the nested loops need the ticks.
      p.stepping = false;
      p.actionPending = true;  // the next line waits until this one's action has started
      p.pendingLine = p.next - 1;
      QMetaObject::invokeMethod(
          qApp,
          [fn = std::move(r.then), gen = p.generation, line = l] {
            // A script that was finished or reset meanwhile has no business running it.
            if (gen != P().generation) return;
            P().actionPending = false;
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
  // Nobody is left to answer this prompt, so the run fails at once instead of waiting for the
  // limit.
  if (!p.failed && p.next >= p.lines.size() && !p.prompts.empty()) {
    Line last = p.lines.empty() ? Line{"script", 0, {}, {}} : p.lines.back();
    fail(last, describe(*p.prompts.front()) + " came up, but the script has no more lines to answer it");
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
  // Set even after a failure, which keeps scriptAnswersPrompts true; the timer, however, starts
  // only for a run that has not failed.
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
  // The default answer is a cancel with button 0, returned at once when no script can reply.
  if (!P().started || P().failed) return none;
  auto pr = std::make_shared<Pending>();
  pr->request = request;
  QEventLoop loop;
  // Lets answer end the loop below. The while around exec starts it again if something else ends
  // it before an answer or a failure.
  pr->loop = &loop;
  P().prompts.push_back(pr);
  while (!pr->answered && !P().failed) loop.exec();
  // The loop is a local variable, and the shared Pending may outlive this call, so the pointer to
  // it is cleared.
  pr->loop = nullptr;
  if (!pr->answered) return none;
  return pr->answer;
}

void askScriptLater(const PromptRequest& request, std::function<void(const PromptAnswer&)> doneFn) {
  if (!P().started || P().failed) {
    PromptAnswer none;
    // Goes through the event loop even though the answer is known, so the callback does not run
    // before this function has returned.
    QTimer::singleShot(0, [doneFn, none] { doneFn(none); });
    return;
  }
  auto pr = std::make_shared<Pending>();
  pr->request = request;
  pr->later = std::move(doneFn);
  P().prompts.push_back(pr);
}

}  // namespace detail

// --- public API

namespace script {

bool load(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = path + ": cannot read the script";
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  std::vector<Line> lines;
  QString dir = QFileInfo(QString::fromStdString(path)).absolutePath();
  if (!parse(ss.str(), path, dir.toStdString(), &lines, error)) return false;
  Player& p = P();
  // Appended only after the whole file has parsed, so a bad file adds nothing. Scripts loaded one
  // after another play in that order.
  for (auto& l : lines) p.lines.push_back(std::move(l));
  return true;
}

void start() { startPlaying(); }

bool failed() { return P().failed; }
std::string failure() { return P().failure; }

// Ends the run and reports whether it succeeded. The timer is stopped first, so that no further
// line plays while what remains is judged: an unanswered prompt or a leftover line that needs a
// window or a prompt is a failure.
bool finish(std::string* error) {
  Player& p = P();
  if (p.timer) p.timer->stop();
  p.started = false;
  // Actions already posted compare this number when they run, and drop out because it has changed.
  ++p.generation;
  // A hold posted as the run ended still counts: keys need no window.
  if (p.actionPending && !p.failed && p.pendingLine < p.lines.size() && p.lines[p.pendingLine].w[0] == "hold")
    holdModifiers(keysOf(p.lines[p.pendingLine].w));
  p.actionPending = false;
  if (!p.failed && !p.prompts.empty() && p.next >= p.lines.size()) {
    // The plug-in has returned; its sheet's owners may be gone, so nobody is told.
    std::string what = describe(*p.prompts.front());
    // Done before fail, which would otherwise cancel the same prompts and call the sheets'
    // callbacks.
    cancelAllPrompts(false);
    Line last = p.lines.empty() ? Line{"script", 0, {}, {}} : p.lines.back();
    fail(last, what + " came up, but the script has no more lines to answer it");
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
      } else if (isAnswer(l.w)) {
        fail(l, std::string("nothing came up for '") + c + " " + l.w[1] + (c == "choose" ? " " + l.w[2] : "") +
                    "' to answer");
        break;
      } else {
        // A window that still exists under this name was closed or hidden too soon; one that
        // cannot be found is reported as never opened.
        std::string wname = l.w[1].substr(0, l.w[1].find('/'));
        Window* w = Window::named(wname);
        fail(l, w ? "window '" + wname + "' was closed before this line ran"
                  : "window '" + wname + "' never opened");
        break;
      }
      ++p.next;
    }
  }
  // Comes after the last possible fail, which tears down the running loops, so that a later run
  // starts without that state.
  detail::resetTearDown();
  if (p.failed) {
    if (error) *error = p.failure;
    return false;
  }
  return true;
}

bool queue(const std::string& text, std::string* error, const std::string& name) {
  std::vector<Line> lines;
  // Text passed in directly has no folder of its own, so its relative paths start at the current
  // directory.
  if (!parse(text, name, QDir::currentPath().toStdString(), &lines, error)) return false;
  Player& p = P();
  for (auto& l : lines) p.lines.push_back(std::move(l));
  // Works for a running script as well: the timer is reused and play goes on from next with the
  // new lines behind it.
  startPlaying();
  return true;
}

// Zero and negative limits become 1 ms.
void setWaitLimit(int ms) { P().limitMs = std::max(1, ms); }
int waitLimit() { return P().limitMs; }
// Taking the smaller of the two keeps the unsigned subtraction from wrapping below zero.
int pendingLines() { return int(P().lines.size() - std::min(P().next, P().lines.size())); }
bool active() { return P().started && !P().failed && pendingLines() > 0; }

void reset() {
  Player& p = P();
  // Sheets are dropped without a call and blocking asks are released with a cancel, before the
  // state they depend on is cleared.
  cancelAllPrompts(false);
  if (p.timer) p.timer->stop();
  // The wait limit is a setting rather than part of a run, so it survives the reset.
  int limit = p.limitMs;
  p.lines.clear();
  p.next = 0;
  p.started = false;
  p.failed = false;
  p.failure.clear();
  p.lineSince = -1;
  p.waitUntil = -1;
  p.actionPending = false;
  p.press = {};
  p.endSince = -1;
  p.actionDepths.clear();
  // Counted up and not set to 0, so that an action posted before the reset cannot match a later
  // run.
  ++p.generation;
  p.limitMs = limit;
  // Keys held by the old script are released and do not carry over into the next one.
  holdModifiers(0);
  detail::resetTearDown();
}

}  // namespace script
}  // namespace tk
