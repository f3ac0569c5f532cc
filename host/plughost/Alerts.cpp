// What plughost prints of a plug-in's alerts and sounds, and the refusal of a window that
// nobody can answer.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Plughost.h"
#include "Terminal.h"

#ifdef PLUGHOST_WITH_TOOLKIT
#include <toolkit/Foundation.h>
#endif

namespace plughost {

// An alert nobody can answer (offscreen, no script) gives its first button; what it said
// is printed, so an about box or a warning is seen.
void printAlert(const std::string& message, const std::string& informative, const std::vector<std::string>& buttons) {
    say("alert: " + message);
    if (!informative.empty()) say("  " + informative);
    std::string titles;
    for (const std::string& b : buttons) titles += (titles.empty() ? "\"" : " \"") + b + "\"";
    say("  buttons: " + titles + " (answered \"" + (buttons.empty() ? std::string() : buttons.front()) + "\")");
}

bool hasDisplay(bool offscreen) {
    if (offscreen) return false;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return std::strncmp(platform, "offscreen", 9) != 0 && std::strncmp(platform, "minimal", 7) != 0;
    const char* x = std::getenv("DISPLAY");
    const char* wl = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wl && *wl);
}

int nobodyToAnswer(const std::string& window) {
    sayError("no display and no --play script: nobody can answer the " + window +
             " window; run with a display, or give --play SCRIPT");
    return kExitUsage;
}

void reportSounds(Run& run) {
#ifdef PLUGHOST_WITH_TOOLKIT
    for (const std::string& name : tk::soundLog()) run.answer("sound: " + name);
    tk::clearSoundLog();
#else
    (void)run;
#endif
}

}  // namespace plughost
