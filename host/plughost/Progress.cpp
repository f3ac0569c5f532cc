/*
 * Rewrites one progress line in place on stderr and erases it before a result line goes to stdout.
 * The text last drawn decides both whether a redraw is needed and whether there is anything to
 * erase, so with drawing off clearing does nothing.
 */
#include "Progress.h"

#include <algorithm>
#include <cstdio>

#include <unistd.h>

namespace plughost {

ProgressLine gProgress;

ProgressLine::ProgressLine() : on_(isatty(STDERR_FILENO) == 1) {}

void ProgressLine::show(const std::string& phase, int64_t done, int64_t total) {
    if (!on_) return;
    if (total > 0 && done >= total) {  // the phase has ended
        clear();
        return;
    }
    std::string text = "plughost: " + phase;
    // Whole percent, rounded down: 2 of 3 gives 66%.
    if (total > 0) text += " " + std::to_string(std::clamp<int64_t>(done * 100 / total, 0, 99)) + "%";
    else if (done > 0) text += " (" + std::to_string(done) + ")";
    if (text == shown_) return;
    std::fprintf(stderr, "\r\033[K%s", text.c_str());
    std::fflush(stderr);
    shown_ = text;
}

void ProgressLine::clear() {
    if (shown_.empty()) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_.clear();
}

void say(const std::string& line) {
    gProgress.clear();
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

}  // namespace plughost
