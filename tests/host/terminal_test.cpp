// plughost's terminal in process: the progress line fitted to the terminal's width, and the
// progress and log lines of worker threads under the one lock.
#include <gtest/gtest.h>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "LogFile.h"
#include "TestUtil.h"
#include "Terminal.h"

namespace {

using plughost::progressText;

size_t columnsOf(const std::string& s) {
    return static_cast<size_t>(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

TEST(PlughostTerminal, TheProgressLineFitsTheTerminalWithTheMiddleOfItsPathElided) {
    const std::string longPath = "saving /home/designer/projects/spring/collection/final.png";
    struct Case {
        std::string phase;
        int64_t done, total;
        size_t columns;
        std::string text;
    } cases[] = {
        {"reducing", 5, 10, 80, "plughost: reducing 50%"},
        {"reducing", 0, 0, 80, "plughost: reducing"},
        {"reading layers", 7, 0, 80, "plughost: reading layers (7)"},
        {longPath, 0, 0, 80, "plughost: " + longPath},
        {longPath, 0, 0, 40, "plughost: saving /home/d\u2026tion/final.png"},
        {longPath, 3, 4, 40, "plughost: saving /home\u2026on/final.png 75%"},
        // A letter of a path is one column and never cut in two.
        {"saving /t\u00e9\u00e9\u00e9\u00e9/\u00e9t\u00e9-\u00e9t\u00e9-\u00e9t\u00e9.tif", 0, 0, 30,
         "plughost: saving /t\u2026\u00e9-\u00e9t\u00e9.tif"},
        // Too narrow to elide: cut, still within the width.
        {longPath, 1, 2, 12, "plughost: s"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase + " in " + std::to_string(c.columns));
        const std::string text = progressText(c.phase, c.done, c.total, c.columns);
        EXPECT_EQ(text, c.text);
        EXPECT_LT(columnsOf(text), c.columns);
    }
}

// Workers report progress and log (half of it to the terminal too) while the main thread
// prints results, stdout and stderr on one terminal as a designer's are: every line arrives
// whole, on a line of its own (a result line never runs on from the progress line), and every
// drawn progress line fits the width.
TEST(PlughostTerminal, ProgressAndLogLinesFromWorkerThreadsKeepEveryLineWhole) {
    testutil::TempDir dir;
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios raw{};
    ASSERT_EQ(::tcgetattr(slave, &raw), 0);
    ::cfmakeraw(&raw);  // the bytes as written: no newline made "\r\n"
    ASSERT_EQ(::tcsetattr(slave, TCSANOW, &raw), 0);
    std::string text;
    std::thread reader([&] {
        char buf[4096];
        for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    });
    std::FILE* out = ::fdopen(::dup(slave), "w");
    std::FILE* err = ::fdopen(::dup(slave), "w");
    ::close(slave);
    ASSERT_TRUE(out && err);
    const size_t columns = 50;
    {
        plughost::Terminal terminal(out, err, true, static_cast<int>(columns));
        const std::string logPath = dir / "plug-ins.log";
        const int workers = 4, lines = 150;
        std::vector<std::thread> threads;
        for (int w = 0; w < workers; ++w)
            threads.emplace_back([&, w] {
                for (int k = 0; k < lines; ++k) {
                    terminal.progress("reducing /a/rather/long/path/of/worker/" + std::to_string(w) + "/design.tif", k, lines);
                    plughost::logLine(terminal, logPath, "worker " + std::to_string(w) + " line " + std::to_string(k), k % 2 == 0);
                }
            });
        for (int k = 0; k < lines; ++k) {
            terminal.progress("saving", k, 0);
            terminal.say("result " + std::to_string(k));
        }
        for (auto& t : threads) t.join();
        terminal.clearProgress();

        const std::regex logged(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[\d+\] (worker \d+ line \d+))");
        std::set<std::string> inFile;
        std::ifstream in(logPath);
        std::string line;
        std::smatch m;
        while (std::getline(in, line)) {
            ASSERT_TRUE(std::regex_match(line, m, logged)) << line;
            EXPECT_TRUE(inFile.insert(m[1]).second) << line;
        }
        EXPECT_EQ(inFile.size(), static_cast<size_t>(workers * lines));
        std::fclose(out);
        std::fclose(err);
        reader.join();
        ::close(master);

        // The progress line is drawn as "\r\e[K" TEXT and erased as "\r\e[K"; every other line
        // starts where the line was erased, or after another whole line.
        const std::string erase = "\r\033[K";
        std::set<std::string> onTerminal;
        std::vector<std::string> results;
        size_t at = 0;
        while (at < text.size()) {
            if (text.compare(at, erase.size(), erase) == 0) {
                at += erase.size();
                const size_t next = text.find('\r', at);
                const std::string drawnOrLine = text.substr(at, next == std::string::npos ? std::string::npos : next - at);
                if (drawnOrLine.find('\n') == std::string::npos) {
                    if (!drawnOrLine.empty()) {
                        EXPECT_EQ(drawnOrLine.rfind("plughost: ", 0), 0u) << drawnOrLine;
                        EXPECT_LT(columnsOf(drawnOrLine), columns) << drawnOrLine;
                    }
                    at += drawnOrLine.size();
                    continue;
                }
            }
            const size_t nl = text.find('\n', at);
            ASSERT_NE(nl, std::string::npos) << text.substr(at);
            const std::string whole = text.substr(at, nl - at);
            if (whole.rfind("result ", 0) == 0 && whole.find_first_not_of("0123456789", 7) == std::string::npos) {
                results.push_back(whole);
            } else {
                ASSERT_TRUE(std::regex_match(whole, m, logged)) << "[" << whole << "]";
                EXPECT_TRUE(onTerminal.insert(m[1]).second) << whole;
            }
            at = nl + 1;
        }
        EXPECT_EQ(onTerminal.size(), static_cast<size_t>(workers * lines / 2));
        ASSERT_EQ(results.size(), static_cast<size_t>(lines));
        for (int k = 0; k < lines; ++k) EXPECT_EQ(results[static_cast<size_t>(k)], "result " + std::to_string(k));
    }
}

}  // namespace
