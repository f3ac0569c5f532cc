// The scripted user's hands: what a window line does to the window and view it names.
// Everything an action needs of a view is found when the action runs, through handles that
// know when the view is gone: a window may be rebuilt between the line and its action.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>

#include <QGuiApplication>
#include <QScreen>

#include "toolkit/Application.h"
#include "toolkit/Controls.h"
#include "toolkit/Events.h"
#include "toolkit/Pasteboard.h"
#include "toolkit/ScriptedUser.h"
#include "toolkit/View.h"
#include "toolkit/Window.h"
#include "ui/ScriptInternal.h"
#include "ui/UiInternal.h"

namespace tk::detail {

// The weak pointer watches the alive token held by the view's impl, so get() turns null once that
// token expires. A null view leaves both fields empty: get() is null and gone() is false, since
// there never was a view to lose.
ViewRef::ViewRef(View* v) : view_(v) {
  if (v) alive_ = v->impl().alive;
}

// Runs `fn` on the view when it is still there.
template <class T, class F>
static std::function<void()> onView(T* v, F fn) {
  // The handle is made now and resolved when the function runs; a view deleted in between turns
  // the call into nothing. The static_cast needs no second type test because the handle was made
  // from a T*.
  return [ref = ViewRef(v), fn] {
    if (auto* t = static_cast<T*>(ref.get())) fn(*t);
  };
}

// strtod stops at the first character it cannot use, so the word counts as a number only if it
// stops at the terminating zero: "12" and "1e3" pass, "12px" does not. isfinite turns away "inf",
// "nan" and an overflow such as "1e999". *v is written even when the answer is false.
static bool parseValue(const std::string& s, double* v) {
  char* end = nullptr;
  *v = std::strtod(s.c_str(), &end);
  return !s.empty() && end && *end == 0 && std::isfinite(*v);
}

// Only chooses the action; nothing is pressed until the caller runs *act. Button and TextField are
// tested before Control so that neither falls through to the bare sendAction.
bool scriptClick(View& v, std::function<void()>* act, std::string* err) {
  if (auto* b = dynamic_cast<Button*>(&v)) {
    *act = onView(b, [](Button& b) { b.performClick(); });
    return true;
  }
  if (dynamic_cast<TextField*>(&v)) {
    *err = "a text field takes 'type', not 'click'";
    return false;
  }
  if (auto* c = dynamic_cast<Control*>(&v)) {
    *act = onView(c, [](Control& c) { c.sendAction(); });
    return true;
  }
  // A plain view: a press and release at its centre, where the view lies when it happens.
  *act = [ref = ViewRef(&v)] {
    View* v = ref.get();
    if (!v) return;
    Rect b = v->bounds();
    Event e;
    e.type = EventType::LeftMouseDown;
    e.locationInWindow = v->convertTo({b.midX(), b.midY()}, nullptr);
    e.clickCount = 1;
    e.modifierFlags = currentModifierFlags();
    e.window = v->window();
    e.timestamp = uptime();
    postEvent(e, v);
    // Handlers run by the press may delete the view, so the handle is asked again before the
    // pointer is used for the release.
    if (!(v = ref.get())) return;  // the press closed its window
    // The release reuses the press's event: location, click count, modifiers and timestamp stay
    // those of the press, and only the type and window are set again.
    e.type = EventType::LeftMouseUp;
    e.window = v->window();
    postEvent(e, v);
  };
  return true;
}

// "#N" picks by index, anything else by title.
static int pickIndex(const std::string& item, const std::vector<std::string>& titles, std::string* err) {
  // A lone "#" or a word like "#2b" fails this test and is looked up as a title. An item really
  // titled "#3" cannot be picked by that title, since the word is taken as index 3.
  if (item.size() > 1 && item[0] == '#' && item.find_first_not_of("0123456789", 1) == std::string::npos) {
    // The length cap keeps atoi within int: seven characters leave at most six digits, 999999.
    // Anything longer becomes -1 and is reported as missing, even "#0000001".
    int i = item.size() > 7 ? -1 : std::atoi(item.c_str() + 1);
    if (i < 0 || i >= int(titles.size())) {
      *err = "has no item " + item + " (" + std::to_string(titles.size()) + " items)";
      return -1;
    }
    return i;
  }
  // The match is exact and the first one wins, so a later item with the same title can be reached
  // only as "#N".
  for (size_t i = 0; i < titles.size(); ++i)
    if (titles[i] == item) return int(i);
  std::string list;
  for (const auto& t : titles) list += (list.empty() ? "" : ", ") + ("\"" + t + "\"");
  *err = "has no item \"" + item + "\" (items: " + list + ")";
  return -1;
}

// The item is resolved and checked against the control as it stands now; the action later applies
// the index found here, not the title.
bool scriptChoose(View& v, const std::string& item, std::function<void()>* act, std::string* err) {
  if (auto* p = dynamic_cast<PopUpButton*>(&v)) {
    int i = pickIndex(item, p->itemTitles(), err);
    if (i < 0) return false;
    if (!p->isItemEnabled(i)) {
      *err = "item \"" + p->itemTitle(i) + "\" is disabled";
      return false;
    }
    *act = onView(p, [i](PopUpButton& p) {
      // The selection is made before the action is sent, so that code run by the action finds the
      // new item selected.
      p.selectItem(i);
      p.sendAction();
    });
    return true;
  }
  if (auto* s = dynamic_cast<SegmentedControl*>(&v)) {
    std::vector<std::string> labels;
    for (int k = 0; k < s->segmentCount(); ++k) labels.push_back(s->label(k));
    int i = pickIndex(item, labels, err);
    if (i < 0) return false;
    if (!s->isEnabled(i)) {
      *err = "segment " + std::to_string(i) + " is disabled";
      return false;
    }
    *act = onView(s, [i](SegmentedControl& s) { s.performClick(i); });
    return true;
  }
  if (auto* m = dynamic_cast<Matrix*>(&v)) {
    // Cells are numbered row by row: with 3 columns, row 1, column 2 becomes index 1 * 3 + 2 = 5.
    std::vector<std::string> titles;
    for (int r = 0; r < m->rows(); ++r)
      for (int c = 0; c < m->columns(); ++c) titles.push_back(m->cellTitle(r, c));
    int i = pickIndex(item, titles, err);
    if (i < 0) return false;
    *act = onView(m, [i](Matrix& m) {
      // Reverses the row-by-row numbering: index 5 with 3 columns is row 5 / 3 = 1, column 5 % 3 =
      // 2.
      m.selectCell(i / m.columns(), i % m.columns());
      m.sendAction();
    });
    return true;
  }
  *err = "is not a pop-up, segmented control or matrix";
  return false;
}

// The value is parsed and refused here, so the action carries a finished state, text or number and
// has no wording left to reject.
bool scriptSet(View& v, const std::string& value, std::function<void()>* act, std::string* err) {
  if (auto* b = dynamic_cast<Button*>(&v)) {
    if (b->type() == ButtonType::Push) {
      *err = "a push button takes 'click', not 'set'";
      return false;
    }
    int s;
    if (value == "on" || value == "1") s = 1;
    else if (value == "off" || value == "0") s = 0;
    else {
      *err = "'" + value + "' is not on, off, 1 or 0";
      return false;
    }
    *act = onView(b, [s](Button& b) {
      // The state is given outright rather than toggled: "on" for a button that is already on
      // leaves it on, and the action is still sent.
      b.setState(s);
      b.sendAction();
    });
    return true;
  }
  if (auto* t = dynamic_cast<TextField*>(&v)) {
    *act = onView(t, [value](TextField& t) { t.typeText(value); });
    return true;
  }
  if (auto* c = dynamic_cast<Control*>(&v)) {
    double d;
    if (!parseValue(value, &d)) {
      *err = "'" + value + "' is not a number";
      return false;
    }
    // A stepper gets the number through takeValue alone; other controls need setDoubleValue
    // followed by sendAction. The test must come before that general case, which would otherwise
    // take steppers too.
    if (auto* st = dynamic_cast<Stepper*>(c)) {
      *act = onView(st, [d](Stepper& st) { st.takeValue(d); });
      return true;
    }
    *act = onView(c, [d](Control& c) {
      c.setDoubleValue(d);
      c.sendAction();
    });
    return true;
  }
  *err = "is not a control";
  return false;
}

bool scriptDrop(View& v, const ScriptDrop& d, std::function<void()>* act, std::string* err) {
  if (!dynamic_cast<DropTarget*>(&v)) {
    *err = "takes no drops";
    return false;
  }
  // The cast cannot be null here, because the test above has already returned for views that are
  // not drop targets. Either type will do: a view registered for strings but not for colours still
  // passes.
  const auto& types = dynamic_cast<DropTarget*>(&v)->registeredDraggedTypes();
  if (std::find(types.begin(), types.end(), kColorPasteboardType) == types.end() &&
      std::find(types.begin(), types.end(), kStringPasteboardType) == types.end()) {
    *err = "takes no colour drops";
    return false;
  }
  Color c = Color::rgb255(d.rgb[0], d.rgb[1], d.rgb[2]);
  *act = [ref = ViewRef(&v), source = ViewRef(d.source), d, c] {
    View* v = ref.get();
    View* from = source.get();
    // The captured `d` still holds the plain source pointer, which is compared with null here but
    // never followed. That tells two cases apart: no source was named, and the drop goes ahead
    // from none; or one was named and has been deleted, and the drop is skipped.
    if (v && (from || !d.source)) dropColor(*v, d.at, c, d.hasName ? d.name : std::string(), from);
  };
  return true;
}

bool scriptDropImage(View& v, Point at, const Image& image, std::function<void()>* act, std::string* err) {
  auto* target = dynamic_cast<DropTarget*>(&v);
  // A view that is no drop target gets an empty list, so it fails the search below with the same
  // message as a target that does not take images.
  const auto& types = target ? target->registeredDraggedTypes() : std::vector<std::string>();
  if (std::find(types.begin(), types.end(), kImagePasteboardType) == types.end()) {
    *err = "takes no image drops";
    return false;
  }
  *act = onView(&v, [at, image](View& v) {
    // The pasteboard is made when the action runs and lives just for this drop; the image waits in
    // the capture until then.
    Pasteboard pb;
    pb.writeImage(image);
    drop(v, at, pb);
  });
  return true;
}

bool scriptDropDragged(View& v, Point at, std::function<void()>* act, std::string* err) {
  auto* target = dynamic_cast<DropTarget*>(&v);
  if (!target) {
    *err = "takes no drops";
    return false;
  }
  // The record is read once: the types checked below and the contents dropped later both come from
  // it, so a drag started in between does not change what this line drops.
  std::optional<DragRecord> drag = lastDrag();
  if (!drag) {
    *err = "no drag has been started to drop";
    return false;
  }
  if (!target->acceptsTypesOf(drag->pasteboard)) {
    *err = "takes none of the dragged types";
    return false;
  }
  // The drag's source may have gone since it started; the drop then comes from nowhere.
  *act = onView(&v, [at, source = ViewRef(drag->source), pasteboard = std::move(drag->pasteboard)](View& v) {
    // A deleted source becomes null and the drop still happens, unlike in scriptDrop, which skips
    // the drop when its named source has gone.
    drop(v, at, pasteboard, source.get());
  });
  return true;
}

// --- the window lines

namespace {

// Where the last `mouse ... down` pressed: the view and its (0, 0) and unit steps in the
// window when the press happened, so that drags and the release are placed as a user's
// pointer moves on the screen, not with the item it drags.
struct Press {
  // An empty or expired handle gives null, which matches no live view, so a drag or release then
  // takes new measures.
  ViewRef view;
  Point origin, unit;
};
// One record serves every window and outlives each line: a press fills it, drags on the same view
// read it, and a release or a right press empties it.
Press& press() {
  static Press p;
  return p;
}

// The window point under a view's point, now.
Point inWindow(View& v, Point at) { return v.convertTo(at, nullptr); }

std::string noControl(const Window& win, const std::string& name) {
  std::string msg = "no control '" + name + "' in window '" + win.name() + "'";
  std::vector<std::string> near = script::nearestNames(win, name);
  if (near.empty()) return msg;
  msg += " (did you mean ";
  // Joins the names as a sentence would: three give "A, B or C", two give "A or B", one stands
  // alone.
  for (size_t i = 0; i < near.size(); ++i) msg += (i == 0 ? "" : i + 1 == near.size() ? " or " : ", ") + near[i];
  return msg + "?)";
}

}  // namespace

// With the handle empty, the next drag or release measures its view anew, even if it is the view
// that was pressed before.
void forgetPress() { press() = {}; }

// Words are read by fixed position and converted without checks, so the line's word count and
// numbers must have been settled before it gets here. A window that is missing or blocked is
// waited for, as that can change; a missing, hidden or disabled control fails the line at once.
LineResult runWindowLine(const ScriptLine& l) {
  const auto& w = l.w;
  const std::string& c = w[0];
  const bool reading = c == "expect" || c == "snapshot";
  const std::string& target = w[1];
  // The first slash splits the target: "main/ok" is control "ok" in window "main", and "a/b/c" is
  // control "b/c" in "a". Without a slash, substr takes the whole word and the empty control name
  // stands for the window itself.
  size_t slash = target.find('/');
  std::string wname = target.substr(0, slash);
  std::string oname = slash == std::string::npos ? std::string() : target.substr(slash + 1);
  Window* win = Window::named(wname);
  if (!win || !win->isVisible()) return waitFor("window '" + wname + "' never opened");
  // Lines that only read go on under a modal window, since they send no input. modalWindow() is
  // tested for null because a window may refuse input with no modal one to name.
  if (!reading && !win->acceptsInput())
    return waitFor("window '" + wname + "' takes no input while '" + (modalWindow() ? modalWindow()->name() : "") +
                   "' runs modally");
  View* view = oname.empty() ? nullptr : win->find(oname);
  // A failure is recorded through failLine and the line then counts as done with no action, so it
  // is neither waited on nor followed by plug-in code.
  auto failed = [&](const std::string& msg) {
    failLine(l, msg);
    return done();
  };
  if (!oname.empty() && !view) return failed(noControl(*win, oname));
  if (!reading) {
    if (view->isHiddenOrHasHiddenAncestor()) return failed(target + " is hidden");
    auto* ctl = dynamic_cast<Control*>(view);
    if (ctl && !ctl->isEnabled()) return failed(target + " is disabled");
  }
  std::string err;
  // An expectation waits for what it expects: it holds as soon as the control shows it, and
  // fails at the line's wait limit naming what was shown last.
  if (c == "expect" && w.size() == 4) {
    // Discards any failure left from earlier, so that the one taken after cursorOver belongs to
    // this cursor update.
    takeGuardedFailure();
    std::string shown = cursorOver(*view);
    if (std::string err = takeGuardedFailure(); !err.empty()) return failed(target + ": the cursor update failed: " + err);
    if (shown != w[3]) return waitFor(target + " shows the cursor \"" + shown + "\", expected \"" + w[3] + "\"");
    return done();
  }
  if (c == "expect") {
    // The comparison is exact. A target without a control is compared by its window's title.
    std::string shown = view ? view->displayedText() : win->title();
    if (shown != w[2]) return waitFor(target + " shows \"" + shown + "\", expected \"" + w[2] + "\"");
    return done();
  }
  if (c == "snapshot") {
    std::string path = resolveScriptPath(l, w[2]);
    std::string why;
    // The picture is written straight away instead of being handed back as an action, so a failed
    // write can still fail this line.
    bool ok = view ? view->writeSnapshotPNG(path, &why) : win->writeSnapshotPNG(path, &why);
    if (!ok) return failed("cannot write " + path + " (" + why + ")");
    return done();
  }
  std::function<void()> act;
  // Goes back with each action so that the player can see the view has gone and run the line
  // again. With only the handle inside the action, the line would quietly do nothing.
  const std::vector<ViewRef> on{ViewRef(view)};
  if (c == "click") {
    if (!scriptClick(*view, &act, &err)) return failed(target + ": " + err);
    return done(act, on);
  }
  if (c == "type") {
    auto* tf = dynamic_cast<TextField*>(view);
    if (!tf) return failed(target + " is not a text field");
    if (!tf->isEditable()) return failed(target + " is not editable");
    return done(onView(tf, [text = w[2]](TextField& f) { f.typeText(text); }), on);
  }
  if (c == "choose" || c == "set") {
    bool ok = c == "choose" ? scriptChoose(*view, w[2], &act, &err) : scriptSet(*view, w[2], &act, &err);
    if (!ok) return failed(target + ": " + err);
    return done(act, on);
  }
  // A mouse line has its kind in w[2], which moves the coordinates one word along: "mouse
  // main/list down 10 5" takes w[3] and w[4], while "drop main/list 10 5 ..." takes w[2] and w[3].
  const Point at = c == "mouse" ? Point{std::stod(w[3]), std::stod(w[4])} : Point{std::stod(w[2]), std::stod(w[3])};
  if (c == "mouse" && w[2] == "right") {
    // Done as the line runs, ahead of its action: a left drag or release after this one measures
    // its view again.
    forgetPress();
    // The event is made when the press happens: where the view lies and the keys held then.
    return done(onView(view, [at](View& v) {
                  Event e;
                  e.type = EventType::RightMouseDown;
                  e.locationInWindow = inWindow(v, at);
                  e.clickCount = 1;
                  e.modifierFlags = currentModifierFlags();
                  e.window = v.window();
                  e.timestamp = uptime();
                  // The press may delete the view, so `v` must not be touched after postEvent
                  // until this handle has been asked.
                  const ViewRef ref(&v);
                  // Compared again after the press: a count that went from 3 to 4 means a menu
                  // opened during it, and no release is sent.
                  unsigned menus = contextMenuCount();
                  postEvent(e, &v);
                  // A menu that popped up took the release; otherwise the button comes up here.
                  if (contextMenuCount() != menus || !ref.get()) return;
                  // The copy keeps the location of the press even if the view has moved;
                  // modifiers, window and time are read again because the press's handlers have
                  // run since.
                  Event up = e;
                  up.type = EventType::RightMouseUp;
                  up.modifierFlags = currentModifierFlags();
                  up.window = v.window();
                  up.timestamp = uptime();
                  postEvent(up, &v);
                }),
                on);
  }
  if (c == "mouse") {
    const EventType type = w[2] == "down" ? EventType::LeftMouseDown
                           : w[2] == "up" ? EventType::LeftMouseUp
                                          : EventType::LeftMouseDragged;
    // The count is read from w[6] only in the seven-word form; a shorter press or release counts
    // as one click, and a drag carries 0.
    const int clicks = type == EventType::LeftMouseDragged ? 0 : (w.size() == 7 ? std::stoi(w[6]) : 1);
    return done(onView(view, [type, at, clicks](View& v) {
                  Press& p = press();
                  // Measures are taken at a press, or when a drag or release comes to a view that
                  // is not the pressed one. A drag on the pressed view keeps the old measures,
                  // even if the view has moved under the pointer.
                  if (type == EventType::LeftMouseDown || p.view.get() != &v) {
                    // Two points give the place and the step of each axis. If (0, 0) lies at (20,
                    // 100) in the window and (1, 1) at (21, 99), the unit is (1, -1), and the view
                    // point (10, 5) becomes (30, 95).
                    Point o = inWindow(v, {0, 0}), u = inWindow(v, {1, 1});
                    p = {ViewRef(&v), o, {u.x - o.x, u.y - o.y}};
                  }
                  Event e;
                  e.type = type;
                  e.location = at;
                  e.locationInWindow = {p.origin.x + at.x * p.unit.x, p.origin.y + at.y * p.unit.y};
                  // Must follow the location's sums, since `p` is the very record being emptied,
                  // and comes before the event is posted, so that code run by the release does not
                  // find the old press.
                  if (type == EventType::LeftMouseUp) forgetPress();
                  e.clickCount = clicks;
                  e.modifierFlags = currentModifierFlags();
                  e.window = v.window();
                  e.timestamp = uptime();
                  postEvent(e, &v);
                }),
                on);
  }
  if (c == "drop" && w[4] == "image") {
    const std::string path = resolveScriptPath(l, w[5]);
    // Loaded while the line runs, so a file that gives no image fails the line before any drop is
    // prepared.
    const Image image = Image::fromFile(path);
    if (image.isNull()) return failed("no image to drop in '" + path + "'");
    if (!scriptDropImage(*view, at, image, &act, &err)) return failed(target + ": " + err);
    return done(act, on);
  }
  if (c == "drop" && w[4] == "dragged") {
    if (!scriptDropDragged(*view, at, &act, &err)) return failed(target + ": " + err);
    return done(act, on);
  }
  if (c == "drop") {
    ScriptDrop d;
    d.at = at;
    d.rgb[0] = std::stoi(w[5]);
    d.rgb[1] = std::stoi(w[6]);
    d.rgb[2] = std::stoi(w[7]);
    // Optional keyword and value pairs start at w[8]: with 12 words, i is 8 and then 10. The bound
    // leaves out a last keyword that has no value, and a repeated keyword overwrites the earlier
    // one.
    for (size_t i = 8; i + 1 < w.size(); i += 2) {
      if (w[i] == "name") d.name = w[i + 1], d.hasName = true;
      if (w[i] == "from") {
        const std::string& src = w[i + 1];
        size_t s2 = src.find('/');
        Window* sw = Window::named(src.substr(0, s2));
        d.source = sw ? sw->find(src.substr(s2 + 1)) : nullptr;
        // A missing source fails at once, even when it is its window that is missing; only the
        // target's window is waited for.
        if (!d.source) return failed(sw ? noControl(*sw, src.substr(s2 + 1)) : "no control '" + src + "' to drag from");
      }
    }
    if (!scriptDrop(*view, d, &act, &err)) return failed(target + ": " + err);
    // The source is watched as well, so the line runs again if either view has gone. Without a
    // source the second handle is empty, and gone() stays false for it.
    return done(act, {ViewRef(view), ViewRef(d.source)});
  }
  return failed("unknown command '" + c + "'");
}

}  // namespace tk::detail

// --- the names a script can use

namespace tk::detail {
std::string actionNameOf(const View* v);
}

namespace tk::script {

namespace {

// The first match wins, so a class must be asked about before any class it derives from. Control
// comes near the end and names only what no earlier test matched.
std::string kindOf(const View& v) {
  if (auto* b = dynamic_cast<const Button*>(&v)) {
    switch (b->type()) {
      case ButtonType::CheckBox: return "check box";
      case ButtonType::Radio: return "radio button";
      case ButtonType::Toggle: return "toggle button";
      default: return "button";
    }
  }
  if (dynamic_cast<const SearchField*>(&v)) return "search field";
  if (auto* t = dynamic_cast<const TextField*>(&v)) return t->isEditable() ? "text field" : "label";
  if (dynamic_cast<const PopUpButton*>(&v)) return "pop-up";
  if (dynamic_cast<const SegmentedControl*>(&v)) return "segmented control";
  if (dynamic_cast<const Slider*>(&v)) return "slider";
  if (dynamic_cast<const Stepper*>(&v)) return "stepper";
  if (dynamic_cast<const ColorWell*>(&v)) return "colour well";
  if (dynamic_cast<const LevelIndicator*>(&v)) return "level indicator";
  if (dynamic_cast<const Matrix*>(&v)) return "matrix";
  if (dynamic_cast<const ImageView*>(&v)) return "image view";
  if (dynamic_cast<const ScrollView*>(&v)) return "scroll view";
  if (dynamic_cast<const Control*>(&v)) return "control";
  return "view";
}

// Qt's y-down global rectangle in screen coordinates, y up from the main screen's foot.
Rect screenRectOf(const QRect& q) {
  const QScreen* s = QGuiApplication::primaryScreen();
  // Turns the top edge, counted downwards, into the bottom edge, counted upwards: on a screen 1080
  // high, a rectangle at y 100 with height 50 gets y 1080 - 100 - 50 = 930.
  const double h = s ? s->geometry().height() : 0;
  return {double(q.x()), h - q.y() - q.height(), double(q.width()), double(q.height())};
}

// The control's place on screen, or its scroll view's for what scrolls in one.
Rect onScreenOf(const View& v) {
  const View* shown = &v;
  // The climb does not stop at the first scroll view, so with nested ones the outermost gives the
  // rectangle.
  for (const View* a = v.superview(); a; a = a->superview())
    if (dynamic_cast<const ScrollView*>(a)) shown = a;
  const QWidget* w = shown->impl().widget;
  if (!w) return {};
  return screenRectOf(QRect(w->mapToGlobal(QPoint(0, 0)), w->size()));
}

// Walks the tree depth first, each view before its subviews. A view with neither outlet nor action
// adds no entry, but its subviews are still visited.
void collect(const View& v, std::vector<ControlName>* out) {
  std::string action = detail::actionNameOf(&v);
  if (!action.empty() && action.back() == ':') action.pop_back();
  if (!v.outlet().empty() || !action.empty()) {
    ControlName c;
    // The outlet is preferred as the name and a differing action becomes the alias: outlet
    // "saveButton" with action "save:" gives "saveButton" and alias "save". Without an outlet the
    // name is "save" and the alias stays empty.
    c.name = v.outlet().empty() ? action : v.outlet();
    if (!v.outlet().empty() && !action.empty() && action != v.outlet()) c.alias = action;
    c.kind = kindOf(v);
    c.text = v.displayedText();
    // Items are listed in the order scriptChoose numbers them, matrices row by row, so a position
    // in this list is the N of "#N".
    if (auto* pop = dynamic_cast<const PopUpButton*>(&v)) c.items = pop->itemTitles();
    if (auto* seg = dynamic_cast<const SegmentedControl*>(&v))
      for (int i = 0; i < seg->segmentCount(); ++i) c.items.push_back(seg->label(i));
    if (auto* m = dynamic_cast<const Matrix*>(&v))
      for (int r = 0; r < m->rows(); ++r)
        for (int k = 0; k < m->columns(); ++k) c.items.push_back(m->cellTitle(r, k));
    c.onScreen = onScreenOf(v);
    out->push_back(std::move(c));
  }
  for (const View* s : v.subviews()) collect(*s, out);
}

}  // namespace

std::vector<ControlName> controlsOf(const Window& w) {
  std::vector<ControlName> out;
  if (w.contentView()) collect(*w.contentView(), &out);
  return out;
}

// frameGeometry takes in the title bar and borders that the window system adds, which a widget's
// own size() leaves out.
Rect outerFrameOf(const Window& w) { return screenRectOf(w.impl().widget->frameGeometry()); }

std::vector<std::string> nearestNames(const Window& w, const std::string& name) {
  std::vector<std::string> names;
  // Names and aliases are both candidates, so a misspelt action name can be matched as well as a
  // misspelt outlet; the empty alias of a control without one is left out.
  for (const ControlName& c : controlsOf(w))
    for (const std::string* n : {&c.name, &c.alias})
      if (!n->empty()) names.push_back(*n);
  return nearestOf(names, name);
}

}  // namespace tk::script
