// The progress line of long work and the result lines printed past it.
#pragma once

#include <cstdint>
#include <string>

namespace plughost {

// Progress of long work as one line on stderr, rewritten in place: only when stderr is a
// terminal, so nothing of it reaches a pipe or a file that a script or a test reads.
class ProgressLine {
public:
    ProgressLine();
    void show(const std::string& phase, int64_t done, int64_t total);
    // Before anything else is printed: the line goes, the output starts on a clean line.
    void clear();

private:
    bool on_;
    std::string shown_;
};
extern ProgressLine gProgress;

// A result line on stdout, after the progress line has gone.
void say(const std::string& line);

}  // namespace plughost
