#include "LogFile.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include <foundation/Files.h>
#include <foundation/Printable.h>

#include <fcntl.h>
#include <unistd.h>

namespace plughost {

void logLine(Terminal& terminal, const std::string& path, const std::string& message, bool alsoToTerminal) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    const long ms = static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    char line[64];
    std::snprintf(line, sizeof line, "%s.%03ld [%d] ", stamp, ms, static_cast<int>(getpid()));
    // One line whatever the message holds: a name in it cannot forge a line or reach the terminal's controls.
    const std::string text = line + fdn::printable(message) + "\n";
    bool written = false;
    if (!path.empty()) {
        // One write on a file opened for appending: lines of threads and of runs side by side
        // never mix. Anything but a plain file there (a pipe) is refused, not waited on.
        const int fd = fdn::openRegularFile(path, O_WRONLY | O_CREAT | O_APPEND, nullptr, 0644);
        if (fd >= 0) {
            written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            written = ::close(fd) == 0 && written;
        }
    }
    if (alsoToTerminal || !written) terminal.log(text);
}

}  // namespace plughost
