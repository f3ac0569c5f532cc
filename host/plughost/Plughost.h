// What the files of plughost share: the exit codes, a run's options and state, and the
// command table every command is dispatched from.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/Descriptor.h"
#include "host/Document.h"
#include "host/Plugins.h"
#include "host/Session.h"

namespace plughost {

constexpr int kExitOk = 0, kExitUsage = 1, kExitPlugin = 2, kExitScript = 3;

// A mistake on the command line: reported with the command's usage line.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A plug-in that is missing or of another kind: reported, exit kExitPlugin.
struct PluginError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The options before the command.
struct Options {
    std::string home, plugins;  // empty: the plugins/ folder beside the program's bin/
    std::string sheets;         // --sheets: where the designer's files are copied too
    bool offscreen = false, log = false;
    int hostVersion = 16;
    std::vector<std::string> faults;
};

// The command's arguments and options.
struct Args {
    std::vector<std::string> pos;
    std::optional<std::string> play, save, descriptorFile, record, selection, target, color, eventsFile;
    bool again = false, undo = false;
};

struct Run {
    std::string command;
    Options o;
    Args a;
    std::optional<host::Session> session;
    host::PluginScan scan;
    std::optional<host::Descriptor> played;  // --descriptor, parsed
    bool scriptLoaded = false;
    std::vector<std::string> answers;  // held back under a script until its verdict

    // A line of the plug-in's answer (its result, history, colour, sounds): printed at
    // once, or under a script once the script is known to have gone through.

    Run() = default;
    Run(const Run&) = delete;
    ~Run();  // prints what is still held back of the answer (a run an error ended)

    void startSession();
    // The plug-in named `name` (of `kind` unless 0), or a PluginError.
    const host::LoadedPlugin& plugin(const std::string& name, PIType kind = 0);
    void answer(const std::string& line);
    void loadScript(const std::string& path);
    // kExitScript when the script failed: said first, then the answer marked as coming
    // after it. kExitOk otherwise, the answer printed.
    int endScript();
    // Throws a UsageError unless the command has from `lo` to `hi` arguments.
    void want(size_t lo, size_t hi) const;
};

struct Command {
    const char* name;
    const char* synopsis;  // its arguments and options
    const char* what;
    int (*run)(Run&);
    bool runsPlugin;                  // after the plug-ins are scanned and a session started
    bool offscreen;                   // its windows are never shown
    bool (*asksUser)(const Args&);    // a window that nobody can answer is refused before the run
    void (*check)(const Args&);       // throws a UsageError for a value refused before anything runs
    PIType kind;                      // the kind of plug-in NAME must be; 0 any
};
// plugins/ beside the folder the running program lies in (its bin/), wherever the build was
// copied or moved.
std::string ownPluginFolder();
// Roots every standard folder (preferences, support files, desktop, the host's own) in `home`.
void rootStandardFolders(const std::string& home);

std::span<const Command> commands();
const Command* findCommand(const std::string& name);

// Help.cpp
std::string helpText();
// What a usage error shows under its message: the usage line of `command` (the global one
// before the command is known), not the whole help.
std::string usageLine(const std::string& command);
std::string commandNames();
// `plughost COMMAND --help`: the command's usage line, what it does, and what each of its
// arguments and options means.
std::string commandHelp(const std::string& command);
// Pick.cpp: the colour spaces of --color with the numbers of each.
std::string colorHelp();

// Alerts.cpp
void printAlert(const std::string& message, const std::string& informative, const std::vector<std::string>& buttons);
// Offscreen, or no display to open windows on (as the toolkit decides).
bool hasDisplay(bool offscreen);
int nobodyToAnswer(const std::string& window);
// The sounds the plug-ins asked for, a line each of the answer, so a script's caller can check them.
void reportSounds(Run& run);

// Run.cpp
// Refuses an unknown --inject fault before anything runs and sets those of the host's saves,
// which hold for every command's saves.
void applySaveFaults(const std::vector<std::string>& faults);
long parseInt(const std::string& s, const std::string& what, long lo, long hi);
std::vector<std::string> splitCommas(const std::string& s);

// FileCommands.cpp
// The document at `path`, with what its reader read its own way said on stderr, once.
host::Document openDocument(const std::string& path);
// Saves `doc` at `path`; what the writer left out (a profile the format cannot hold) is said
// on stderr.
void saveWithNotes(const host::Document& doc, const std::string& path);

// Sheets.cpp
// --sheets DIR: the folder (made when missing) that copyIntoSheets copies every file the
// plug-ins write for the designer into, an earlier copy of its name kept as "NAME (2)";
// throws UsageError when it cannot be written.
void setSheetsFolder(const std::string& dir);
void copyIntoSheets(const std::string& path);
// Whether a copy failed (said on stderr): the run then ends with kExitUsage.
bool sheetCopyFailed();

// The commands.
int infoCommand(Run& run);
int convertCommand(Run& run);
int pluginsCommand(Run& run);
int filterCommand(Run& run);
int automateCommand(Run& run);
int aboutCommand(Run& run);
int pickCommand(Run& run);
void checkPick(const Args& args);
int controlsCommand(Run& run);

}  // namespace plughost
