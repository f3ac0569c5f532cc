// A run's terminal: the progress line of long work and every line printed past it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace plughost {

// The progress line is one line on stderr, rewritten in place. Plug-ins report progress and
// log from their worker threads, so one lock covers the line and whatever is printed past it.
class Terminal {
public:
    // `progressShown`: draw the line at all (only on a terminal, so nothing of it reaches a
    // pipe or a file that a script reads); `columns`: its width, 0 to ask `err`'s terminal.
    Terminal(std::FILE* out, std::FILE* err, bool progressShown, int columns = 0);

    void progress(const std::string& phase, int64_t done, int64_t total);
    // The line goes, so the output that follows starts on a clean line.
    void clearProgress();
    // A result line on stdout; a control byte in it (a line break too) is printed escaped.
    void say(const std::string& line);
    // "plughost: TEXT" on stderr, one line, escaped as say's.
    void error(const std::string& text);
    // `text` on stderr, its line breaks kept and every other control byte escaped.
    void log(const std::string& text);

private:
    void clearLocked();
    void write(std::FILE* to, const std::string& text);
    size_t columns() const;

    std::mutex mutex_;
    std::FILE* out_;
    std::FILE* err_;
    const bool drawn_;
    const int columns_;
    std::string shown_;
};

// The progress line's text for `columns` columns: the last column stays free, so the line
// never wraps and erasing it erases all of it; a phase too long loses its middle.
std::string progressText(const std::string& phase, int64_t done, int64_t total, size_t columns);

// The process's own, on stdout and stderr.
Terminal& terminal();

// Shorthands for terminal().say and .error.
void say(const std::string& line);
void sayError(const std::string& text);

}  // namespace plughost
