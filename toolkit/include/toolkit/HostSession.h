// What the test host (plughost) needs of the toolkit: the application object, the
// scripted user, and the host's own colour-pick dialog. Plug-ins never include this.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tk {

// Creates the process's one application object. `offscreen` selects Qt's offscreen
// platform; without a display it is chosen anyway. Later calls do nothing.
void initApplication(int& argc, char** argv, bool offscreen);

// Called with the window's name when a window is about to run modally offscreen with no
// script to answer it: nobody can, so the host says so and ends instead of waiting for ever.
// Without a handler the run waits, as a test that stops it itself expects.
void onWindowWithoutUser(std::function<void(const std::string& window)> handler);

// Called when an alert is answered offscreen with no script to answer it (it gives its first
// button at once), so the host can show what it said: its text, informative text and buttons.
using AlertShown = std::function<void(const std::string& message, const std::string& informative,
                                      const std::vector<std::string>& buttons)>;
void onAlertWithoutUser(AlertShown handler);

namespace script {

// Reads a script of the scripted-user language. On a fault returns false and sets
// `error` to "FILE:LINE: what is wrong".
bool load(const std::string& path, std::string* error);

// From now on commands are fed from whatever event loop is running (the plug-ins'
// modal runs), each once the window it names is on screen.
void start();

// True once a command failed; the failing line's message ("FILE:LINE: ...") is in failure().
// A failure aborts every modal run, so the plug-in returns.
bool failed();
std::string failure();

// Called after the plug-in returned: runs what is left that needs no window, and fails
// on lines that never ran (their window never opened). True when every line ran.
bool finish(std::string* error);

}  // namespace script

// The host's own colour picker, as a plug-in reaches it through the colour services.
// Scripted: answered by the next `pick R G B` or `pick cancel` line. Interactive: a colour
// dialog. Returns false when cancelled; rgb in and out are 0..255.
bool hostPickColor(const std::string& prompt, int rgb[3]);

}  // namespace tk
