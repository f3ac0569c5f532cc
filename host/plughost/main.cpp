// plughost: the test host's command line. Loads documents and plug-in modules and runs the
// plug-ins as a host does; with a display in real windows, otherwise (or with --offscreen)
// on Qt's offscreen platform, driven by a scripted user with --play.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <tbb/global_control.h>
#include <unistd.h>

#include "LogFile.h"
#include "Plughost.h"
#include "Terminal.h"
#include "host/Formats.h"

#include <foundation/Files.h>
#include <foundation/Printable.h>

#ifdef PLUGHOST_WITH_TOOLKIT
#include <toolkit/Foundation.h>
#include <toolkit/HostSession.h>
#endif

namespace plughost {
namespace {

bool always(const Args&) { return true; }
bool unlessPlayed(const Args& a) { return !a.descriptorFile; }  // a played filter shows no dialog

const Command kCommands[] = {
    {"info", "DOC", "describe a document", infoCommand, false, false, nullptr, nullptr, 0},
    {"convert", "IN OUT", "load IN and save it as OUT (.png, .tif, .tiff, .ora)", convertCommand, false, false, nullptr, nullptr, 0},
    {"plugins", "", "list the plug-ins of the plug-in folder", pluginsCommand, false, false, nullptr, nullptr, 0},
    {"filter",
     "NAME DOC [--play SCRIPT] [--save OUT] [--descriptor FILE] [--record FILE] [--selection X,Y,W,H] "
     "[--target-layer N] [--again] [--events FILE] [--undo]",
     "run a filter on a document", filterCommand, true, false, unlessPlayed, nullptr, kPIKindFilter},
    {"pick", "[NAME] [--color SPACE:NUMBERS] [--play SCRIPT] [--again]",
     "ask a colour picker (without NAME the host's own) for a colour", pickCommand, true, false, always, checkPick, kPIKindPicker},
    {"automate", "NAME DOC [--play SCRIPT] [--save OUT] [--selection X,Y,W,H] [--target-layer N] [--events FILE] [--undo]",
     "run an automation plug-in on a document", automateCommand, true, false, always, nullptr, kPIKindAutomation},
    {"about", "NAME", "the plug-in's about box", aboutCommand, true, false, nullptr, nullptr, 0},
    {"controls", "NAME [DOC]", "every window the plug-in opens, how, and its controls", controlsCommand, true, true,
     nullptr, nullptr, 0},
};

// The command a usage error is reported against, once it is known.
std::string gCommand;

// PLUGHOST_WORKERS=K (benchmarks): the process's worker pool takes at most K workers; the
// plug-ins otherwise use every core.
std::optional<tbb::global_control> workersFromEnvironment() {
    const char* v = std::getenv("PLUGHOST_WORKERS");
    if (!v || !*v) return std::nullopt;
    char* end = nullptr;
    const long k = std::strtol(v, &end, 10);
    if (*end != '\0' || k < 1 || k > 4096) throw UsageError("PLUGHOST_WORKERS must be a count from 1");
    return std::optional<tbb::global_control>(std::in_place, tbb::global_control::max_allowed_parallelism,
                                              static_cast<size_t>(k));
}

int realMain(int argc, char** argv) {
    const auto workers = workersFromEnvironment();
    Run run;
    Options& o = run.o;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](const char* opt) -> std::string {
            if (i + 1 >= argc) throw UsageError(std::string(opt) + " needs a value");
            return argv[++i];
        };
        if (a == "--home") o.home = value("--home");
        else if (a == "--plugins") o.plugins = value("--plugins");
        else if (a == "--sheets") o.sheets = value("--sheets");
        else if (a == "--offscreen") o.offscreen = true;
        else if (a == "--log") o.log = true;
        else if (a == "--host-version") o.hostVersion = static_cast<int>(parseInt(value("--host-version"), "--host-version", 1, 1000));
        else if (a == "--inject") o.faults.push_back(value("--inject"));
        else if (a == "--help" || a == "-h") {
            std::fputs(helpText().c_str(), stdout);
            return kExitOk;
        } else if (!a.empty() && a[0] == '-') throw UsageError("unknown option " + a);
        else break;
    }
    if (o.plugins.empty()) o.plugins = ownPluginFolder();
    // Every standard folder under --home, before anything can read one; the folders
    // themselves are made once the run is known to go ahead.
    std::string runtimeToMake;
    if (!o.home.empty()) {
        std::error_code ec;
        const std::string home = std::filesystem::absolute(o.home, ec).string();
        rootStandardFolders(home);
        if (!std::getenv("XDG_RUNTIME_DIR")) {
            runtimeToMake = home + "/.runtime";
            setenv("XDG_RUNTIME_DIR", runtimeToMake.c_str(), 1);
        }
    }
    auto makeHome = [&](bool plugInsWriteThere) {
        namespace fs = std::filesystem;
        std::error_code ec;
        if (!o.home.empty()) fs::create_directories(o.home, ec);
        // A home the plug-ins cannot write into would fail their run half-way: refused first.
        fdn::FileError why;
        if (plugInsWriteThere && !o.home.empty() && !fdn::checkFolderWritable(o.home, &why)) throw host::Error(why.reason);
        if (!runtimeToMake.empty()) {
            fs::create_directories(runtimeToMake, ec);
            fs::permissions(runtimeToMake, fs::perms::owner_all, ec);
        }
    };
    applySaveFaults(o.faults);
    if (i >= argc) throw UsageError("no command");
    const std::string cmd = argv[i++];
    const Command* command = findCommand(cmd);
    if (!command) throw UsageError("unknown command \"" + cmd + "\" (" + commandNames() + ")");
    gCommand = run.command = cmd;
    Args& args = run.a;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(commandHelp(cmd).c_str(), stdout);
            return kExitOk;
        } else if (a == "--play") args.play = value();
        else if (a == "--save") args.save = value();
        else if (a == "--descriptor") args.descriptorFile = value();
        else if (a == "--record") args.record = value();
        else if (a == "--selection") args.selection = value();
        else if (a == "--target-layer") args.target = value();
        else if (a == "--color") args.color = value();
        else if (a == "--again") args.again = true;
        else if (a == "--events") args.eventsFile = value();
        else if (a == "--undo") args.undo = true;
        else if (!a.empty() && a[0] == '-') throw UsageError("unknown option " + a + " for " + cmd);
        else args.pos.push_back(a);
    }
    if (command->check) command->check(args);

    if (!command->runsPlugin) {
        makeHome(false);
        return command->run(run);
    }

    // A window that nobody can answer would wait for ever: refuse the run before any file
    // is touched. Alerts need no refusal, since offscreen and unscripted they give their
    // first button.
    run.scan = host::scanPlugins(o.plugins);
    // A plug-in of another kind is said first, before a window nobody could answer.
    if (command->kind && !args.pos.empty()) run.plugin(args.pos[0], command->kind);
    const bool nobody = !args.play && !hasDisplay(o.offscreen);
    // An injected fault may end the run before its window; the check at the window stays.
    if (nobody && o.faults.empty() && !args.pos.empty() && command->asksUser && command->asksUser(args)) {
        const host::LoadedPlugin* p = host::findPlugin(run.scan, args.pos[0]);
        if (p && !p->window.empty()) return nobodyToAnswer(p->window);
    }
    makeHome(true);
    if (!o.sheets.empty()) setSheetsFolder(o.sheets);

    // Everything below runs plug-ins: one application object, then the session.
#ifdef PLUGHOST_WITH_TOOLKIT
    // PLUGHOST_ON_SCREEN=1 (the test of the windows on a small screen): `controls` on the display.
    const char* onScreen = std::getenv("PLUGHOST_ON_SCREEN");
    const bool commandOnScreen = onScreen && std::string_view(onScreen) == "1";
    tk::initApplication(argc, argv, o.offscreen || (command->offscreen && !commandOnScreen));
    // The log beside the filter's own, in the desktop folder.
    tk::setLogHook([log = o.log](const std::string& m) {
        const std::string folder = tk::standardFolder(tk::Folder::Desktop);
        const bool made = !folder.empty() && tk::createDirectories(folder);
        logLine(terminal(), made ? tk::joinPath(folder, "plug-ins.log") : std::string(), m, log);
    });
    tk::onAlertWithoutUser(printAlert);
    // Where the sheets, reports, exports and printed pages went, as --save says its file.
    tk::setWrittenHook([](const std::string& path) {
        say("wrote: " + fdn::printable(path));
        copyIntoSheets(path);
    });
    // A file of the same name that an earlier run wrote, not replaced.
    tk::setKeptHook([](const std::string& path, const std::string& keptAs) {
        say("kept: the earlier " + fdn::printable(path) + " as " + fdn::printable(keptAs));
    });
    // What a window shows of an outcome, for the runs that do not see it (colours: 11 found).
    tk::setOutcomeHook([](const std::string& topic, const std::string& text) { say(topic + ": " + fdn::printable(text)); });
    // What the refusal above cannot know of (a plug-in that names no window, a dialog a
    // played run opens after all) still ends the run instead of waiting.
    if (nobody) tk::onWindowWithoutUser([](const std::string& window) {
        std::fflush(stdout);
        nobodyToAnswer(window);
        std::fflush(stderr);
        std::_Exit(kExitUsage);
    });
#endif
    if (args.descriptorFile) {
        const auto bytes = host::readFileBytes(*args.descriptorFile);
        try {
            run.played = host::parseDescriptor(std::string(bytes.begin(), bytes.end()), *args.descriptorFile);
        } catch (const host::Error& e) {
            throw UsageError(e.what());  // a parse error: with the command's usage line
        }
    }
    run.startSession();
    const int code = command->run(run);
    return code == kExitOk && sheetCopyFailed() ? kExitUsage : code;
}

}  // namespace

std::span<const Command> commands() { return kCommands; }

const Command* findCommand(const std::string& name) {
    for (const Command& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

}  // namespace plughost

int main(int argc, char** argv) {
    using namespace plughost;
    // Past a file-size limit a write then fails (EFBIG) and is told as a full disk is, instead
    // of the signal ending the process without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        return realMain(argc, argv);
    } catch (const UsageError& e) {
        terminal().log("plughost: " + std::string(e.what()) + "\n" + usageLine(gCommand));
        return kExitUsage;
    } catch (const PluginError& e) {
        sayError(e.what());
        return kExitPlugin;
    } catch (const std::exception& e) {
        sayError(e.what());
        return kExitUsage;
    }
}
