// The scripted user's three parts and what they share: the parser (ScriptParser.cpp) turns
// text into lines, the player (ScriptPlayer.cpp) runs them from whatever loop runs and
// answers the prompts, the hands (ScriptHands.cpp) do what a window line says to a view.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/Geometry.h"
#include "toolkit/Graphics.h"

namespace tk {
class View;
class Window;
}  // namespace tk

namespace tk::detail {

// --- the parser

struct ScriptLine {
  std::string file;
  int number = 0;
  std::string baseDir;         // for relative paths
  std::vector<std::string> w;  // the words; w[0] is the command
};

// "FILE:LINE: ", the start of every message about a line.
std::string where(const ScriptLine& l);
// "#N", an index rather than a comment.
bool isIndexWord(const std::string& s);
// Every line of `text`, or false with every faulty line in `error`, one a line.
bool parseScript(const std::string& text, const std::string& name, const std::string& baseDir,
                 std::vector<ScriptLine>* out, std::string* error);

// --- between the player and the hands

// A view that may go before a posted call runs: get() is null once it was deleted.
class ViewRef {
 public:
  ViewRef() = default;
  explicit ViewRef(View* v);
  View* get() const { return alive_.expired() ? nullptr : view_; }
  // It named a view, which has been deleted since.
  bool gone() const { return view_ && alive_.expired(); }

 private:
  View* view_ = nullptr;
  std::weak_ptr<void> alive_;
};

enum class Step { Done, Wait };

struct LineResult {
  Step step = Step::Done;
  std::string waitReason;      // the failure if the line's wait runs out
  std::function<void()> then;  // plug-in code to run, from a posted event, once the line counts as done
  // What `then` acts on. When one of them is gone by the time it would run (its window was
  // rebuilt or closed meanwhile), the line runs again and finds its target afresh.
  std::vector<ViewRef> targets;
};

inline LineResult waitFor(std::string why) { return {Step::Wait, std::move(why), nullptr, {}}; }
inline LineResult done(std::function<void()> f = nullptr, std::vector<ViewRef> targets = {}) {
  return {Step::Done, {}, std::move(f), std::move(targets)};
}

// Fails the run with "FILE:LINE: msg" (the player); later failures are dropped.
void failLine(const ScriptLine& l, const std::string& msg);
// `path` of a line, taken from its script's folder; "~/" is the home folder.
std::string resolveScriptPath(const ScriptLine& l, const std::string& path);

// A window line (click, type, choose, set, mouse, drop, expect, snapshot) on the window it
// names: done, or what it waits for. Failures call failLine and return done.
LineResult runWindowLine(const ScriptLine& l);
// Forgets where the last press was (a new script).
void forgetPress();

// --- lines made while playing (the window explorer)

struct PromptRequest;
// What a line source sees when the player has run every line: the actions of lines still
// running (a modal window they opened runs inside them) and the prompt waiting, if any.
struct PlayerNow {
  size_t actionsRunning = 0;
  const PromptRequest* prompt = nullptr;
};
// Asked for more lines whenever the player has none left and no action waits to start;
// returns script text, or nothing for now. While a source is set, a script that runs out
// neither fails on a prompt nor on a window left open: the source answers them.
using LineSource = std::function<std::string(const PlayerNow&)>;
void setLineSource(LineSource source);

// --- what the hands do to each kind of view. Each checks the command against the view and,
// when it applies, returns the plug-in-facing part as `act` (run once the line counts as
// done, since it may run loops of its own). `act` holds handles, not the views.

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
