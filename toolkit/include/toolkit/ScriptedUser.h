// The scripted user from C++: tests queue the same commands a play script holds and let
// the windows run. The language, one command a line:
//
//   hold option shift | hold none       click W/OUTLET          type W/OUTLET TEXT
//   choose W/OUTLET ITEM|#INDEX         set W/OUTLET VALUE      wait MS
//   mouse W/OUTLET down|drag|up X Y [clicks N]                  expect W[/OUTLET] TEXT
//   mouse W/OUTLET right X Y    choose menu ITEM|#INDEX         expect W/OUTLET cursor NAME
//   drop W/OUTLET X Y rgb R G B [name TEXT] [from W/OUTLET]     snapshot W[/OUTLET] FILE.png
//   drop W/OUTLET X Y dragged       (what the last drag carries, from the view it started in)
//   alert BUTTON|#INDEX    open PATH|cancel    save PATH|cancel    pick R G B|cancel
//
// Leading `hold` lines are in force before anything else runs (before the plug-in is
// called, when a host starts the script). A right click delivers the press and, unless it
// popped up a context menu, the release; `choose menu` answers the menu as alerts are.
// `expect ... cursor` reads the cursor with the pointer over the view: where the last
// mouse line left it when that is on the view, else its middle, entered as a user would.
// An `expect` waits for what it expects: it holds as soon as the control (the title, the
// cursor) shows it and fails at the wait limit naming what was shown last, so a script needs
// no `wait` for a timer to fire first.
//
// `#` starts a comment (except `#N` as an index), "double quotes" group words. A command
// runs once the window it names is on screen and takes input; an answer waits for the next
// alert, open or save panel, or host colour pick. A line that fails, or waits longer than
// the wait limit, ends the script with "FILE:LINE: message" and aborts every modal run.
// Relative paths are taken from the script file's folder (queued text: the working folder).
// `mouse ... drag|up X Y` are in the view's coordinates as the view lay at the last `down`,
// so the steps of a dragged item add up as a user's pointer moves would.
#pragma once

#include <string>
#include <vector>

#include "toolkit/Geometry.h"
#include "toolkit/HostSession.h"

namespace tk {
class Window;
}

namespace tk::script {

// Parses `text` and appends its lines, then starts playing. `name` stands for the file in
// messages. On a parse fault nothing is appended, the result is false and `error` holds
// every faulty line as "NAME:LINE: message", one a line.
bool queue(const std::string& text, std::string* error = nullptr, const std::string& name = "script");

// How long a line may wait for its window or its prompt (milliseconds, default 10000).
void setWaitLimit(int ms);
int waitLimit();

// Lines not yet run.
int pendingLines();
// True while a script is loaded, not failed and not finished.
bool active();

// Forgets every line, the failure and the held keys; the next queue() starts afresh.
void reset();

// The names a script can give the controls of a window: every named view by its outlet, or
// by its action's name without the colon (`alias` holds the action's name when it has both),
// with its kind ("button", "text field", "pop-up", ... "view") and the text `expect` reads
// from it; in the window's order, a container before what it holds.
// A pop-up's, segmented control's or matrix's `items` are what `choose` takes.
// `onScreen` is where a user sees it, in screen coordinates (y up): its frame, or for what
// lies in a scroll view's document the scroll view's, since it is reached by scrolling.
struct ControlName {
  std::string name, alias, kind, text;
  std::vector<std::string> items;
  Rect onScreen;
};
std::vector<ControlName> controlsOf(const Window& w);
// The names in `w` nearest to `name` (a slip of a letter or two), the closest first, three
// at most; a line naming no control of the window offers them ("did you mean ...?").
std::vector<std::string> nearestNames(const Window& w, const std::string& name);
// The same for any list of names (commands, plug-ins).
std::vector<std::string> nearestOf(const std::vector<std::string>& names, const std::string& word);

// The windows a plug-in opens from its main window, found as a user would: every button of
// each window is pressed once (and, when it opened a window, once more with Option held), an
// alert is given its first button, a panel or pick cancelled. A window found is listed and
// closed again; one that a button ended is opened again for the buttons still to press.
// Pressing the main window's OK or Cancel ends the plug-in's run: the host runs the plug-in
// again, and the next run first presses again the main window's buttons that enabled others.
struct WindowFound {
  std::string name;
  // The play lines that open it from the main window, with the one that enabled its button
  // ("click Pinxora/computeReduction", "click Pinxora/goVariantes"); empty for the main window.
  std::vector<std::string> reach;
  std::vector<ControlName> controls;
  // Where it opened: its frame with the title bar and borders, and the screen's free area
  // (screen coordinates, y up).
  Rect outerFrame, freeArea;
};
// The window's frame with its title bar and borders, in screen coordinates (y up).
Rect outerFrameOf(const Window& w);
// Forgets what an earlier exploration found.
void beginExploring();
// Plays the explorer in the run about to start (after reset(); before the plug-in is called).
void exploreThisRun();
// True once every window found has had each of its buttons pressed, or the bounds ran out.
bool explorationDone();
std::vector<WindowFound> windowsFound();

}  // namespace tk::script
