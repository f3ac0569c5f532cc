#include "Terminal.h"

#include <algorithm>
#include <cstdlib>

#include <foundation/Printable.h>

#include <sys/ioctl.h>
#include <unistd.h>

namespace plughost {
namespace {

// Columns as code points: a path's UTF-8 letters take one column each.
bool startsCodePoint(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }
size_t width(const std::string& s) { return static_cast<size_t>(std::count_if(s.begin(), s.end(), startsCodePoint)); }
// The byte where code point `n` starts (the end when `s` has fewer).
size_t byteOf(const std::string& s, size_t n) {
    for (size_t at = 0; at < s.size(); ++at)
        if (startsCodePoint(s[at]) && n-- == 0) return at;
    return s.size();
}

// Each line of `text` with its control bytes shown; the line breaks stay.
std::string printableLines(const std::string& text) {
    std::string out;
    for (size_t from = 0; from <= text.size();) {
        const size_t end = std::min(text.find('\n', from), text.size());
        out += fdn::printable(std::string_view(text).substr(from, end - from));
        if (end == text.size()) break;
        out += '\n';
        from = end + 1;
    }
    return out;
}

}  // namespace

std::string progressText(const std::string& phase, int64_t done, int64_t total, size_t columns) {
    const std::string head = "plughost: ";
    std::string tail;
    if (total > 0) tail = " " + std::to_string(std::clamp<int64_t>(done * 100 / total, 0, 99)) + "%";
    else if (done > 0) tail = " (" + std::to_string(done) + ")";
    const size_t room = columns > 1 ? columns - 1 : 0;
    if (width(head + phase + tail) <= room) return head + phase + tail;
    const std::string ellipsis = "\u2026";
    if (room < width(head + tail) + 3) return (head + phase + tail).substr(0, byteOf(head + phase + tail, room));
    const size_t keep = room - width(head + tail) - 1, front = keep / 2, back = keep - front;
    return head + phase.substr(0, byteOf(phase, front)) + ellipsis + phase.substr(byteOf(phase, width(phase) - back)) + tail;
}

Terminal::Terminal(std::FILE* out, std::FILE* err, bool progressShown, int columns)
    : out_(out), err_(err), drawn_(progressShown), columns_(columns) {}

size_t Terminal::columns() const {
    if (columns_ > 0) return static_cast<size_t>(columns_);
    winsize ws{};
    if (ioctl(fileno(err_), TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    const char* c = std::getenv("COLUMNS");
    const long n = c ? std::strtol(c, nullptr, 10) : 0;
    return n > 0 && n < 100000 ? static_cast<size_t>(n) : 80;
}

void Terminal::progress(const std::string& phase, int64_t done, int64_t total) {
    if (!drawn_) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    if (total > 0 && done >= total) {  // the phase has ended
        clearLocked();
        return;
    }
    const std::string text = progressText(fdn::printable(phase), done, total, columns());
    if (text == shown_) return;
    std::fprintf(err_, "\r\033[K%s", text.c_str());
    std::fflush(err_);
    shown_ = text;
}

void Terminal::clearLocked() {
    if (shown_.empty()) return;
    std::fputs("\r\033[K", err_);
    std::fflush(err_);
    shown_.clear();
}

void Terminal::clearProgress() {
    const std::lock_guard<std::mutex> lock(mutex_);
    clearLocked();
}

void Terminal::write(std::FILE* to, const std::string& text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    clearLocked();
    std::fputs(text.c_str(), to);
    std::fflush(to);
}

// A name in a line (a file's, a layer's) may hold any byte: a line break or an escape in it
// is shown, never obeyed, so it can neither forge a line nor change the terminal.
void Terminal::say(const std::string& line) { write(out_, fdn::printable(line) + "\n"); }
void Terminal::error(const std::string& text) { write(err_, "plughost: " + fdn::printable(text) + "\n"); }
void Terminal::log(const std::string& text) { write(err_, printableLines(text)); }

Terminal& terminal() {
    static Terminal t(stdout, stderr, isatty(STDERR_FILENO) == 1);
    return t;
}

void say(const std::string& line) { terminal().say(line); }
void sayError(const std::string& text) { terminal().error(text); }

}  // namespace plughost
