#include "LogFile.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include "Progress.h"

#ifdef PLUGHOST_WITH_TOOLKIT
#include <toolkit/Foundation.h>
#endif

namespace plughost {

void logToFile(const std::string& message, bool alsoToTerminal) {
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
    const std::string text = line + message + "\n";
    static std::mutex mutex;  // a plug-in may log from its worker threads
    const std::lock_guard<std::mutex> lock(mutex);
    bool written = false;
#ifdef PLUGHOST_WITH_TOOLKIT
    const std::string folder = tk::standardFolder(tk::Folder::Desktop);
    if (!folder.empty() && tk::createDirectories(folder)) {
        // One write on a file opened for appending: lines of runs side by side never mix.
        const int fd = ::open(tk::joinPath(folder, "plug-ins.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
            written = ::close(fd) == 0 && written;
        }
    }
#endif
    if (alsoToTerminal || !written) {
        gProgress.clear();
        std::fputs(text.c_str(), stderr);
    }
}

}  // namespace plughost
