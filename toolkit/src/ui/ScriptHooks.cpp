#include "ui/ScriptHooks.h"

#include <cmath>

#include "toolkit/Application.h"
#include "toolkit/Controls.h"
#include "toolkit/Events.h"
#include "toolkit/View.h"
#include "toolkit/Window.h"

namespace tk::detail {

static bool parseValue(const std::string& s, double* v) {
  char* end = nullptr;
  *v = std::strtod(s.c_str(), &end);
  return !s.empty() && end && *end == 0 && std::isfinite(*v);
}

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

bool scriptChoose(View& v, const std::string&, std::function<void()>*, std::string* err) {
  *err = "is not a pop-up, segmented control or matrix";
  (void)v;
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
    *act = [c, d] {
      c->setDoubleValue(d);
      c->sendAction();
    };
    return true;
  }
  *err = "is not a control";
  return false;
}

bool scriptDrop(View&, const ScriptDrop&, std::function<void()>*, std::string* err) {
  *err = "does not take drops";
  return false;
}

}  // namespace tk::detail
