// The application object and modal runs.
//
// The host process owns the one application; a plug-in makes sure it exists with
// loadApplication() before it builds a window (a no-op when the host made it already).
// Modal runs nest: each stop or abort ends the innermost run, and when several stops come
// before the run gets to return, the last one's code is returned.
#pragma once

#include <functional>

namespace tk {

class Window;

constexpr int ModalResponseOK = 1;
constexpr int ModalResponseCancel = 0;
constexpr int ModalResponseStop = -1000;
constexpr int ModalResponseAbort = -1001;
constexpr int ModalResponseContinue = -1002;

// Makes the application object if there is none (offscreen when there is no display).
// Always true.
bool loadApplication();
// True when windows are not shown on a real display.
bool isOffscreen();

// Makes `window` key and front and runs it modally until a stop or abort. While it runs,
// only it, its child windows and the panels that work when modal take input.
int runModalForWindow(Window& window);
void stopModal();  // ModalResponseStop
void stopModalWithCode(int code);
void abortModal();  // ModalResponseAbort
// The window of the innermost modal run, or null.
Window* modalWindow();
int modalDepth();

Window* keyWindow();

// Runs the event loop (timers, the scripted user, painting) for `ms` milliseconds, or until
// `done` returns true; false when it timed out. For tests and for host code that waits.
void runFor(int ms);
bool runUntil(const std::function<bool()>& done, int timeoutMs);

// Seconds since the application started (event time stamps and timers use this clock).
double uptime();

}  // namespace tk
