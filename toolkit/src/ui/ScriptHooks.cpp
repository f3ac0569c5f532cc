/*
 * Turns a scripted click, choice, setting or drop on one view into a function to be run later.
 * Each entry point finds the view's kind by dynamic_cast and checks the command against the view
 * as it stands, then returns true with the action in *act, or false with the reason in *err. The
 * view is not changed until the caller runs the action. Actions capture views by plain pointer or
 * reference, so the view, and any source view of a drop, must still exist when the action runs.
 */
#include "ui/ScriptHooks.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "toolkit/Application.h"
#include "toolkit/Controls.h"
#include "toolkit/Events.h"
#include "toolkit/Pasteboard.h"
#include "toolkit/View.h"
#include "toolkit/Window.h"

namespace tk::detail {

// Accepts a word only if strtod uses all of it and the result is finite: "-2.5" passes, while "3
// px", "nan" and the empty string do not.
static bool parseValue(const std::string& s, double* v) {
  char* end = nullptr;
  *v = std::strtod(s.c_str(), &end);
  return !s.empty() && end && *end == 0 && std::isfinite(*v);
}

// Button and TextField have rules of their own and are tested before the general Control; what is
// left is treated as a plain view and gets mouse events.
bool scriptClick(View& v, std::function<void()>* act, std::string* err) {
  if (auto* b = dynamic_cast<Button*>(&v)) {
    *act = [b] { b->performClick(); };
    return true;
  }
  if (dynamic_cast<TextField*>(&v)) {
    *err = "a text field takes 'type', not 'click'";
    return false;
  }
  if (auto* c = dynamic_cast<Control*>(&v)) {
    *act = [c] { c->sendAction(); };
    return true;
  }
  // A plain view: a press and release at its centre.
  Rect b = v.bounds();
  // The centre is fixed now in the view's own coordinates and converted to the window's when the
  // action runs. A view that moves is still hit at this point, but a later resize does not shift
  // it.
  Point mid{b.midX(), b.midY()};
  *act = [&v, mid] {
    Event e;
    e.type = EventType::LeftMouseDown;
    e.locationInWindow = v.convertTo(mid, nullptr);
    e.clickCount = 1;
    e.modifierFlags = currentModifierFlags();
    e.window = v.window();
    e.timestamp = uptime();
    postEvent(e, &v);
    e.type = EventType::LeftMouseUp;
    postEvent(e, &v);
  };
  return true;
}

// "#N" picks by index, anything else by title.
static int pickIndex(const std::string& item, const std::vector<std::string>& titles, std::string* err) {
  if (item.size() > 1 && item[0] == '#' && item.find_first_not_of("0123456789", 1) == std::string::npos) {
    // More than six digits are refused before atoi could overflow: "#12" gives 12, "#1234567"
    // gives -1 and the "no item" message.
    int i = item.size() > 7 ? -1 : std::atoi(item.c_str() + 1);
    if (i < 0 || i >= int(titles.size())) {
      *err = "has no item " + item + " (" + std::to_string(titles.size()) + " items)";
      return -1;
    }
    return i;
  }
  // Titles must match exactly; among duplicates the first is taken, and the others need "#N".
  for (size_t i = 0; i < titles.size(); ++i)
    if (titles[i] == item) return int(i);
  std::string list;
  for (const auto& t : titles) list += (list.empty() ? "" : ", ") + ("\"" + t + "\"");
  *err = "has no item \"" + item + "\" (items: " + list + ")";
  return -1;
}

bool scriptChoose(View& v, const std::string& item, std::function<void()>* act, std::string* err) {
  if (auto* p = dynamic_cast<PopUpButton*>(&v)) {
    int i = pickIndex(item, p->itemTitles(), err);
    if (i < 0) return false;
    if (!p->isItemEnabled(i)) {
      *err = "item \"" + p->itemTitle(i) + "\" is disabled";
      return false;
    }
    *act = [p, i] {
      // Selecting comes first, so that the action's receiver sees the new item.
      p->selectItem(i);
      p->sendAction();
    };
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
    *act = [s, i] { s->performClick(i); };
    return true;
  }
  if (auto* m = dynamic_cast<Matrix*>(&v)) {
    // Flattened row by row so that one index names a cell: with 4 columns, row 2, column 1 is 2 *
    // 4 + 1 = 9, and the action gets back 9 / 4 = 2 and 9 % 4 = 1.
    std::vector<std::string> titles;
    for (int r = 0; r < m->rows(); ++r)
      for (int c = 0; c < m->columns(); ++c) titles.push_back(m->cellTitle(r, c));
    int i = pickIndex(item, titles, err);
    if (i < 0) return false;
    *act = [m, i] {
      m->selectCell(i / m->columns(), i % m->columns());
      m->sendAction();
    };
    return true;
  }
  *err = "is not a pop-up, segmented control or matrix";
  return false;
}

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
    *act = [b, s] {
      // Sets the named state whatever it was before, and sends the action even if nothing changed.
      b->setState(s);
      b->sendAction();
    };
    return true;
  }
  if (auto* t = dynamic_cast<TextField*>(&v)) {
    *act = [t, value] { t->typeText(value); };
    return true;
  }
  if (auto* c = dynamic_cast<Control*>(&v)) {
    double d;
    if (!parseValue(value, &d)) {
      *err = "'" + value + "' is not a number";
      return false;
    }
    // Asked before the general case, because a stepper takes its number through takeValue with no
    // separate sendAction.
    if (auto* st = dynamic_cast<Stepper*>(c)) {
      *act = [st, d] { st->takeValue(d); };
      return true;
    }
    *act = [c, d] {
      c->setDoubleValue(d);
      c->sendAction();
    };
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
  // The cast was tested just above, so it is not null here. Being registered for either colours or
  // strings is enough.
  const auto& types = dynamic_cast<DropTarget*>(&v)->registeredDraggedTypes();
  if (std::find(types.begin(), types.end(), kColorPasteboardType) == types.end() &&
      std::find(types.begin(), types.end(), kStringPasteboardType) == types.end()) {
    *err = "takes no colour drops";
    return false;
  }
  Color c = Color::rgb255(d.rgb[0], d.rgb[1], d.rgb[2]);
  *act = [&v, d, c] { dropColor(v, d.at, c, d.hasName ? d.name : std::string(), d.source); };
  return true;
}

bool scriptDropImage(View& v, Point at, const Image& image, std::function<void()>* act, std::string* err) {
  auto* target = dynamic_cast<DropTarget*>(&v);
  // The empty list stands in for a view that is no drop target, so both refusals share the one
  // message below.
  const auto& types = target ? target->registeredDraggedTypes() : std::vector<std::string>();
  if (std::find(types.begin(), types.end(), kImagePasteboardType) == types.end()) {
    *err = "takes no image drops";
    return false;
  }
  *act = [&v, at, image] {
    Pasteboard pb;
    pb.writeImage(image);
    drop(v, at, pb);
  };
  return true;
}

bool scriptDropDragged(View& v, Point at, std::function<void()>* act, std::string* err) {
  auto* target = dynamic_cast<DropTarget*>(&v);
  if (!target) {
    *err = "takes no drops";
    return false;
  }
  // The types tested and the contents dropped come from this one record, which then moves into the
  // action, so a later drag does not alter the drop.
  std::optional<DragRecord> drag = lastDrag();
  if (!drag) {
    *err = "no drag has been started to drop";
    return false;
  }
  if (!target->acceptsTypesOf(drag->pasteboard)) {
    *err = "takes none of the dragged types";
    return false;
  }
  *act = [&v, at, drag = std::move(*drag)] { drop(v, at, drag.pasteboard, drag.source); };
  return true;
}

}  // namespace tk::detail
