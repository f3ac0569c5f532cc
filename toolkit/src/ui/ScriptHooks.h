// What the scripted user's click, choose, set and drop do to each kind of view. Each
// checks the command against the view and, when it applies, returns the plug-in-facing
// part as `act` (run once the line counts as done, since it may run loops of its own).
#pragma once

#include <functional>
#include <string>

#include "toolkit/Geometry.h"
#include "toolkit/Graphics.h"

namespace tk {
class View;
}

namespace tk::detail {

struct ScriptDrop {
  Point at;
  int rgb[3] = {0, 0, 0};
  bool hasName = false;
  std::string name;
  View* source = nullptr;
};

bool scriptClick(View& v, std::function<void()>* act, std::string* err);
bool scriptChoose(View& v, const std::string& item, std::function<void()>* act, std::string* err);
bool scriptSet(View& v, const std::string& value, std::function<void()>* act, std::string* err);
bool scriptDrop(View& v, const ScriptDrop& d, std::function<void()>* act, std::string* err);
// An image dropped at `at` (the view's coordinates), from no source view.
bool scriptDropImage(View& v, Point at, const Image& image, std::function<void()>* act, std::string* err);

// The last drag's pasteboard, from its source, dropped on `v` at `at`.
bool scriptDropDragged(View& v, Point at, std::function<void()>* act, std::string* err);

}  // namespace tk::detail
