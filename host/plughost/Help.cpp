// plughost --help and the usage lines of usage errors, from the one command table.
#include <cstring>
#include <string>
#include <vector>

#include "Plughost.h"

namespace plughost {
namespace {

// Builds the help and usage texts as strings and leaves the printing to the caller. The list of
// commands comes from commands(), and a single command is looked up with findCommand, so a command
// added to that table shows up here by itself. What its arguments and options mean comes from
// kTerms, matched by the first word of each part of the synopsis. Long synopses are folded by
// wrapped, and the play, fault and colour sections are appended whole where they apply.
const char* kGlobalSynopsis =
    "plughost [--home DIR] [--plugins DIR] [--sheets DIR] [--offscreen] [--log] [--host-version N] [--inject FAULT]... "
    "COMMAND";

// Used by the full help and by the help of commands that take --play. Its last line ends in a
// newline because more text is appended straight after it.
const char* kPlayHelp =
    "play scripts (--play SCRIPT): a step a line; `plughost controls NAME` lists what a window names\n"
    "  click|type|choose|set WINDOW/CONTROL [VALUE]     work a control\n"
    "  mouse WINDOW/VIEW down|drag|up|right X Y         the mouse in a view; `choose menu ITEM` after right\n"
    "  drop WINDOW/VIEW X Y rgb R G B|image PATH|dragged  drop onto a view\n"
    "  hold option|shift|command|control|none           modifier keys held from now on\n"
    "  alert|open|save|pick ANSWER                      answer the next alert, panel or colour picker\n"
    "  wait MS | snapshot WINDOW[/VIEW] FILE.png | expect WINDOW[/CONTROL] TEXT\n"
    "  (docs/USING.md, \"The play-script language\", gives every form)\n";

const char* kFaultsHelp =
    "faults (tests): handle[:N] lock[:N] buffer[:N] suite:NAME no-color-services no-basic-suite\n"
    "                advance-state[:CODE[:N]] event:ID proc:NAME[:N] save-stop save-named-temporary\n";

// `text` in lines of at most 100 columns, broken between words but never inside a
// [bracketed option]; lines after the first start at column `indent`.
std::string wrapped(const std::string& text, size_t indent) {
    // First the text is cut into units at blanks outside brackets: "NAME [--play SCRIPT]" becomes
    // "NAME" and "[--play SCRIPT]". Two blanks in a row leave an empty unit, which the second loop
    // skips.
    std::vector<std::string> units;
    int depth = 0;
    for (size_t k = 0; k < text.size(); ++k) {
        const char c = text[k];
        if (c == ' ' && depth == 0) {
            units.emplace_back();
            continue;
        }
        if (units.empty()) units.emplace_back();
        // The brackets are counted but stay in the unit, since the usage line shows them. An
        // opening bracket that is never closed would keep the rest of the text in one unit.
        depth += c == '[' ? 1 : c == ']' ? -1 : 0;
        units.back() += c;
    }
    std::string out, line;
    for (const std::string& u : units) {
        if (u.empty()) continue;
        // The added 1 is the blank between units: a line of 90 takes a unit of 9 and is then
        // exactly 100 wide, but a unit of 10 starts a new line. While the line is no longer than
        // the indent nothing is broken off, so "usage:" never stands alone. A unit too long for
        // any line is left whole.
        if (line.size() > indent && line.size() + 1 + u.size() > 100) {
            out += line + "\n";
            line = std::string(indent, ' ') + u;
        } else {
            line += (line.empty() ? "" : " ") + u;
        }
    }
    return out + line + "\n";
}

// A command without arguments needs an empty synopsis, not a null one, as its first character is
// read here.
std::string commandLine(const Command& c) { return std::string(c.name) + (*c.synopsis ? " " : "") + c.synopsis; }

// What each argument and option of a synopsis means; an entry naming a command holds for it
// alone, before the entry for every command.
struct Term {
    // The bare first word, without brackets or value: "--play", not "[--play SCRIPT]".
    const char* word;
    const char* command;  // nullptr: every command
    const char* what;
};
const Term kTerms[] = {
    {"NAME", nullptr, "the plug-in's name (`plughost plugins` lists them)"},
    {"DOC", nullptr, "a PNG, TIFF or OpenRaster (.ora) file"},
    {"IN", nullptr, "a PNG, TIFF or OpenRaster (.ora) file"},
    {"OUT", nullptr, "the file to write; its name says the type (.png, .tif, .tiff, .ora)"},
    {"--play", nullptr, "a play script works the windows (docs/USING.md, \"The play-script language\")"},
    {"--save", nullptr, "save the document after the run (.png, .tif, .tiff, .ora); checked before it"},
    {"--descriptor", nullptr, "play recorded values without the window, as an action step"},
    {"--record", nullptr, "write the values the run recorded, for --descriptor"},
    {"--selection", nullptr, "select the rectangle at X,Y, W wide and H high, in pixels"},
    {"--target-layer", nullptr, "the layer to work on, counted from the bottom from 0 (`plughost info` lists them)"},
    {"--again", "pick", "pick a second time in the same host session"},
    {"--again", nullptr, "run the filter a second time without its window, as the host's repeat-last-filter"},
    {"--events", nullptr, "write every event the run played, with its descriptor"},
    {"--undo", nullptr, "take back the newest history state before --save"},
    {"--color", nullptr, "the colour the picker starts from (the spaces below)"},
};

const char* meaning(const std::string& word, const char* command) {
    // The first fit wins, so an entry for one command must stand above the general one. For
    // "--again", pick gets its own text, and other commands pass over that entry to the next. In
    // the opposite order pick would get the filter's text.
    for (const Term& t : kTerms)
        if (word == t.word && (!t.command || std::strcmp(t.command, command) == 0)) return t.what;
    // A word without an entry is still listed, with nothing beside it, so a new argument or option
    // needs a line in kTerms.
    return "";
}

}  // namespace

std::string helpText() {
    // 15 is the length of "usage: plughost", so the first option stays on that line and later
    // lines start below its end.
    std::string text = wrapped(std::string("usage: ") + kGlobalSynopsis, 15) +
                       "options:\n"
                       "  --home DIR                      every standard folder (preferences, logs, the host's registry)\n"
                       "                                  under DIR instead of your home folder\n"
                       "  --plugins DIR                   the plug-in folder (default: plugins/ beside the folder\n"
                       "                                  plughost lies in, as build/plugins for build/bin/plughost)\n"
                       "  --sheets DIR                    a copy of every sheet, export and printed page the plug-ins\n"
                       "                                  write, in DIR (made when missing); an earlier copy of the\n"
                       "                                  same name is kept as \"NAME (2).tiff\"\n"
                       "  --offscreen                     windows off the screen, answered by a --play script\n"
                       "  --log                           the plug-ins' log lines on stderr too (they always go to\n"
                       "                                  Desktop/plug-ins.log under the home folder)\n"
                       "  --host-version N                the host's version (13-16 choose the colour-book folder)\n"
                       "  --inject FAULT                  a failure to inject (tests; the faults below)\n"
                       "commands:\n";
    for (const Command& c : commands()) {
        // The indent counts the two blanks put in front, the name and the blank after it, so
        // continued lines start under the first argument: column 7 for "pick".
        std::string entry = "  " + wrapped(commandLine(c), 3 + std::strlen(c.name));
        // Drops the newline that wrapped puts at the end, so that the description can follow on
        // the same line.
        entry.pop_back();
        const size_t column = 34;
        // 34 is the column where the option texts above start. An entry of 33 characters gets one
        // blank; one of 34 or more, or one already folded, has its description on the next line at
        // that column.
        if (entry.find('\n') == std::string::npos && entry.size() < column) entry += std::string(column - entry.size(), ' ');
        else entry += "\n" + std::string(column, ' ');
        text += entry + c.what + "\n";
    }
    text += "(plughost COMMAND --help: the command's arguments and options, each with what it means)\n";
    return text + colorHelp() + kPlayHelp + kFaultsHelp;
}

// An unknown command gets the general synopsis, so a usage error has a usage line even when the
// command itself was wrong.
std::string usageLine(const std::string& command) {
    const Command* c = findCommand(command);
    std::string line = c ? "plughost [options] " + commandLine(*c) : std::string(kGlobalSynopsis);
    return wrapped("usage: " + line, 8) + "(plughost --help lists every command and option)\n";
}

// Falls back to the full help when the command is unknown.
std::string commandHelp(const std::string& command) {
    const Command* c = findCommand(command);
    if (!c) return helpText();
    std::string text = wrapped("usage: plughost [options] " + commandLine(*c), 8) + c->what + "\n";
    // Each argument and option of the synopsis, in its order, with what it means; a
    // [bracketed option] is one unit, whatever blanks it holds.
    std::vector<std::string> units(1);
    // Unlike in wrapped, the brackets themselves are dropped, so "[--play SCRIPT]" is listed as
    // "--play SCRIPT". Starting with one empty unit lets the first character be appended without a
    // test.
    int depth = 0;
    for (const char ch : std::string(c->synopsis)) {
        if (ch == ' ' && depth == 0) units.emplace_back();
        else if (ch == '[') ++depth;
        else if (ch == ']') --depth;
        else units.back() += ch;
    }
    bool args = false, options = false;
    for (const std::string& unit : units) {
        if (unit.empty()) continue;
        const std::string word = unit.substr(0, unit.find(' '));
        const bool option = word.rfind("--", 0) == 0;
        // Each heading is written once, before the first unit of its kind, so a synopsis has to
        // name its arguments before its options for the lines to fall under the right one.
        if (option ? !options : !args) text += option ? "options:\n" : "arguments:\n";
        (option ? options : args) = true;
        // Meanings start at column 24: "--play SCRIPT" has 13 characters and gets 9 blanks. A unit
        // of 22 or more gets a single blank and pushes its meaning to the right.
        text += "  " + unit + std::string(unit.size() < 22 ? 22 - unit.size() : 1, ' ') + meaning(word, c->name) + "\n";
    }
    // The colour table goes with the check function, not with a command's name, so another command
    // checked by checkPick would show it too.
    if (c->check == checkPick) text += colorHelp();
    if (std::strstr(c->synopsis, "--play")) text += kPlayHelp;
    return text + "(the options before the command: plughost --help)\n";
}

// Joins the names in table order with a comma and a blank, with none after the last.
std::string commandNames() {
    std::string names;
    for (const Command& c : commands()) names += std::string(names.empty() ? "" : ", ") + c.name;
    return names;
}

}  // namespace plughost
