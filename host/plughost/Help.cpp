// plughost --help and the usage lines of usage errors, from the one command table.
#include <cstring>
#include <string>
#include <vector>

#include "Plughost.h"

namespace plughost {
namespace {

const char* kGlobalSynopsis =
    "plughost [--home DIR] [--plugins DIR] [--offscreen] [--log] [--host-version N] [--inject FAULT]... COMMAND";

const char* kPlayHelp =
    "play scripts (--play SCRIPT): a step a line; `plughost controls NAME` lists what a window names\n"
    "  click|type|choose|set WINDOW/CONTROL [VALUE]     work a control\n"
    "  mouse WINDOW/VIEW down|drag|up|right X Y         the mouse in a view; `choose menu ITEM` after right\n"
    "  drop WINDOW/VIEW X Y rgb R G B|image PATH|dragged  drop onto a view\n"
    "  hold option|shift|command|control|none           modifier keys held from now on\n"
    "  alert|open|save|pick ANSWER                      answer the next alert, panel or colour picker\n"
    "  wait MS | snapshot WINDOW[/VIEW] FILE.png | expect WINDOW[/CONTROL] TEXT\n"
    "  (README.md, \"The play-script language\", gives every form)\n";

const char* kFaultsHelp =
    "faults (tests): handle[:N] lock[:N] buffer[:N] suite:NAME no-color-services no-basic-suite\n"
    "                advance-state[:CODE] event:ID proc:NAME[:N] save-stop save-named-temporary\n";

// `text` in lines of at most 100 columns, broken between words but never inside a
// [bracketed option]; lines after the first start at column `indent`.
std::string wrapped(const std::string& text, size_t indent) {
    std::vector<std::string> units;
    int depth = 0;
    for (size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (c == ' ' && depth == 0) {
            units.emplace_back();
            continue;
        }
        if (units.empty()) units.emplace_back();
        depth += c == '[' ? 1 : c == ']' ? -1 : 0;
        units.back() += c;
    }
    std::string out, line;
    for (const std::string& u : units) {
        if (u.empty()) continue;
        if (line.size() > indent && line.size() + 1 + u.size() > 100) {
            out += line + "\n";
            line = std::string(indent, ' ') + u;
        } else {
            line += (line.empty() ? "" : " ") + u;
        }
    }
    return out + line + "\n";
}

std::string commandLine(const Command& c) { return std::string(c.name) + (*c.synopsis ? " " : "") + c.synopsis; }

}  // namespace

std::string helpText() {
    std::string text = wrapped(std::string("usage: ") + kGlobalSynopsis, 15) +
                       "options:\n"
                       "  --home DIR                      every standard folder (preferences, logs, the host's registry)\n"
                       "                                  under DIR instead of your home folder\n"
                       "  --plugins DIR                   the plug-in folder (default: the build's plugins/)\n"
                       "  --offscreen                     windows off the screen, answered by a --play script\n"
                       "  --log                           the plug-ins' log lines on stderr too (they always go to\n"
                       "                                  Desktop/plug-ins.log under the home folder)\n"
                       "  --host-version N                the host's version (13-16 choose the colour-book folder)\n"
                       "  --inject FAULT                  a failure to inject (tests; the faults below)\n"
                       "commands:\n";
    for (const Command& c : commands()) {
        std::string entry = "  " + wrapped(commandLine(c), 3 + std::strlen(c.name));
        entry.pop_back();
        const size_t column = 34;
        if (entry.find('\n') == std::string::npos && entry.size() < column) entry += std::string(column - entry.size(), ' ');
        else entry += "\n" + std::string(column, ' ');
        text += entry + c.what + "\n";
    }
    return text + colorHelp() + kPlayHelp + kFaultsHelp;
}

std::string usageLine(const std::string& command) {
    const Command* c = findCommand(command);
    std::string line = c ? "plughost [options] " + commandLine(*c) : std::string(kGlobalSynopsis);
    return wrapped("usage: " + line, 8) + "(plughost --help lists every command and option)\n";
}

std::string commandNames() {
    std::string names;
    for (const Command& c : commands()) names += std::string(names.empty() ? "" : ", ") + c.name;
    return names;
}

}  // namespace plughost
