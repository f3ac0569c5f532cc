// plughost: the test host's command line. Loads documents and plug-in modules and runs the
// plug-ins as a host does; with a display in real windows, otherwise (or with --offscreen)
// on Qt's offscreen platform, driven by a scripted user with --play.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <tbb/global_control.h>
#include <unistd.h>

#include "host/ColorServices.h"
#include "host/Descriptor.h"
#include "host/FilterRun.h"
#include "host/Formats.h"
#include "host/Plugins.h"
#include "host/Session.h"

#ifdef PLUGHOST_WITH_TOOLKIT
#include <toolkit/HostSession.h>
#include <toolkit/Foundation.h>
#include <toolkit/ScriptedUser.h>
#include <toolkit/Window.h>
#endif

namespace {

// The sounds the plug-ins asked for, a line each, so a script's caller can check them.
void reportSounds() {
#ifdef PLUGHOST_WITH_TOOLKIT
    for (const std::string& name : tk::soundLog()) std::printf("sound: %s\n", name.c_str());
    tk::clearSoundLog();
    std::fflush(stdout);
#endif
}

constexpr int kExitOk = 0, kExitUsage = 1, kExitPlugin = 2, kExitScript = 3;

// ---- Usage: the one place that knows each command's synopsis ------------------------------

const char* kGlobalSynopsis =
    "plughost [--home DIR] [--plugins DIR] [--offscreen] [--log] [--host-version N] [--inject FAULT]... COMMAND";

struct CommandHelp {
    const char* name;
    const char* synopsis;  // its arguments and options
    const char* what;
};
const CommandHelp kCommands[] = {
    {"info", "DOC", "describe a document"},
    {"convert", "IN OUT", "load IN and save it as OUT (.png, .tif, .tiff, .ora)"},
    {"plugins", "", "list the plug-ins of the plug-in folder"},
    {"filter",
     "NAME DOC [--play SCRIPT] [--save OUT] [--descriptor FILE] [--record FILE] [--selection X,Y,W,H] "
     "[--target-layer N] [--again] [--events FILE] [--undo]",
     "run a filter on a document"},
    {"pick", "[NAME] [--color SPACE:C0,C1,C2,C3] [--play SCRIPT] [--again]",
     "ask a colour picker (without NAME the host's own) for a colour"},
    {"automate", "NAME DOC [--play SCRIPT] [--save OUT] [--selection X,Y,W,H] [--target-layer N] [--events FILE] [--undo]",
     "run an automation plug-in on a document"},
    {"about", "NAME", "the plug-in's about box"},
    {"controls", "NAME [DOC]", "the names, kinds and texts of the controls of the plug-in's window"},
};

const char* kFaultsHelp =
    "faults (tests): handle[:N] lock[:N] buffer[:N] suite:NAME no-color-services no-basic-suite\n"
    "                advance-state[:CODE] event:ID\n";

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

const CommandHelp* findCommand(const std::string& name) {
    for (const CommandHelp& c : kCommands)
        if (name == c.name) return &c;
    return nullptr;
}

std::string commandLine(const CommandHelp& c) { return std::string(c.name) + (*c.synopsis ? " " : "") + c.synopsis; }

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
    for (const CommandHelp& c : kCommands) {
        std::string entry = "  " + wrapped(commandLine(c), 3 + std::strlen(c.name));
        entry.pop_back();
        const size_t column = 34;
        if (entry.find('\n') == std::string::npos && entry.size() < column) entry += std::string(column - entry.size(), ' ');
        else entry += "\n" + std::string(column, ' ');
        text += entry + c.what + "\n";
    }
    return text + kFaultsHelp;
}

// What a usage error shows under its message: the usage line of the command it was made
// for (the global one before the command is known), not the whole help.
std::string usageLine(const std::string& command) {
    const CommandHelp* c = findCommand(command);
    std::string line = c ? "plughost [options] " + commandLine(*c) : std::string(kGlobalSynopsis);
    return wrapped("usage: " + line, 8) + "(plughost --help lists every command and option)\n";
}

std::string commandNames() {
    std::string names;
    for (const CommandHelp& c : kCommands) names += std::string(names.empty() ? "" : ", ") + c.name;
    return names;
}

// The command a usage error is reported against, once it is known.
std::string gCommand;

// ---- What a run shows on the terminal besides its results ---------------------------------

// Progress of long work as one line on stderr, rewritten in place: only when stderr is a
// terminal, so nothing of it reaches a pipe or a file that a script or a test reads.
class ProgressLine {
public:
    ProgressLine() : on_(isatty(STDERR_FILENO) == 1) {}

    void show(const std::string& phase, int64_t done, int64_t total) {
        if (!on_) return;
        if (total > 0 && done >= total) {  // the phase has ended
            clear();
            return;
        }
        std::string text = "plughost: " + phase;
        if (total > 0) text += " " + std::to_string(std::clamp<int64_t>(done * 100 / total, 0, 99)) + "%";
        else if (done > 0) text += " (" + std::to_string(done) + ")";
        if (text == shown_) return;
        std::fprintf(stderr, "\r\033[K%s", text.c_str());
        std::fflush(stderr);
        shown_ = text;
    }
    // Before anything else is printed: the line goes, the output starts on a clean line.
    void clear() {
        if (shown_.empty()) return;
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        shown_.clear();
    }

private:
    bool on_;
    std::string shown_;
};
ProgressLine gProgress;

// A result line on stdout, after the progress line has gone.
void say(const std::string& line) {
    gProgress.clear();
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// The lines the plug-ins log go to plug-ins.log in the desktop folder (beside the filter's
// own log), stamped with time and process; with --log to stderr as well. A log file that
// cannot be written leaves its lines on stderr rather than losing them.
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

// An alert nobody can answer (offscreen, no script) gives its first button; what it said
// is printed, so an about box or a warning is seen.
void printAlert(const std::string& message, const std::string& informative, const std::vector<std::string>& buttons) {
    say("alert: " + message);
    if (!informative.empty()) say("  " + informative);
    std::string titles;
    for (const std::string& b : buttons) titles += (titles.empty() ? "\"" : " \"") + b + "\"";
    say("  buttons: " + titles + " (answered \"" + (buttons.empty() ? std::string() : buttons.front()) + "\")");
}

// Offscreen, or no display to open windows on (as the toolkit decides).
bool hasDisplay(bool offscreen) {
    if (offscreen) return false;
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform) return std::strncmp(platform, "offscreen", 9) != 0 && std::strncmp(platform, "minimal", 7) != 0;
    const char* x = std::getenv("DISPLAY");
    const char* wl = std::getenv("WAYLAND_DISPLAY");
    return (x && *x) || (wl && *wl);
}

int nobodyToAnswer(const std::string& window) {
    gProgress.clear();
    std::fprintf(stderr,
                 "plughost: no display and no --play script: nobody can answer the %s window; run with a display, or "
                 "give --play SCRIPT\n",
                 window.c_str());
    return kExitUsage;
}

// The event recorder of a run: one "event ID result N [suspended]" line a played event,
// then its descriptor as host text, indented.
void writeEvents(const std::string& path, const std::vector<host::Session::PlayedEvent>& events) {
    std::string text;
    for (const auto& e : events) {
        text += "event " + e.id + " result " + std::to_string(e.result) + (e.suspended ? " suspended" : "") + "\n";
        size_t at = 0;
        while (at < e.descriptor.size()) {
            const size_t nl = e.descriptor.find('\n', at);
            const size_t end = nl == std::string::npos ? e.descriptor.size() : nl;
            text += "  " + e.descriptor.substr(at, end - at) + "\n";
            at = end + 1;
        }
    }
    host::writeFileBytes(path, std::vector<uint8_t>(text.begin(), text.end()));
}

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

long parseInt(const std::string& s, const std::string& what, long lo, long hi) {
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    if (s.empty() || *end || errno || v < lo || v > hi)
        throw UsageError(what + " must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                         ", not \"" + s + "\"");
    return v;
}

std::vector<std::string> splitCommas(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    std::string part;
    while (std::getline(ss, part, ',')) out.push_back(part);
    return out;
}

std::string codeText(uint32_t c) {
    std::string s;
    for (int i = 0; i < 4; ++i) s += static_cast<char>((c >> (24 - 8 * i)) & 0xff);
    return s;
}

// x,y width×height: the numbers --selection takes, in its order.
std::string rectText(const VRect& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "\u00d7" +
           std::to_string(r.bottom - r.top);
}

void printInfo(const host::Document& d, const std::string& path) {
    std::printf("file: %s\n", path.c_str());
    std::printf("size: %d x %d\n", d.width, d.height);
    std::printf("mode: %s (image mode %d)\n", host::modeName(d.mode), d.imageMode());
    std::printf("depth: %d\n", d.depth);
    std::printf("resolution: %g x %g ppi\n", d.hRes, d.vRes);
    if (d.icc.empty()) std::printf("icc profile: none\n");
    else std::printf("icc profile: %zu bytes\n", d.icc.size());
    if (d.isMultichannel()) {
        std::printf("channels: %d\n", d.channelsPerLayer());
        for (int i = 0; i < d.channelsPerLayer(); ++i)
            std::printf("  channel %d \"%s\"\n", i,
                        i < static_cast<int>(d.channelNames.size()) ? d.channelNames[i].c_str() : "");
    } else {
        std::printf("layers: %zu\n", d.layers.size());
        for (size_t i = 0; i < d.layers.size(); ++i) {
            const host::Layer& l = d.layers[i];
            // Its place in the groups; a group that hides it or changes its opacity is said.
            std::string groups = " path \"" + d.groupPath(l) + "\"";
            if (const int g = d.hidingGroup(l); g >= 0) groups += " hidden by group \"" + d.groups[static_cast<size_t>(g)].name + "\"";
            if (d.shownOpacity(l) != l.opacity) groups += " shown at opacity " + std::to_string(d.shownOpacity(l));
            std::printf("  layer %zu \"%s\": bounds %s opacity %d fill %d blend '%s' %s%s%s%s\n", i, l.name.c_str(),
                        rectText(l.bounds).c_str(), l.opacity, l.fillOpacity,
                        codeText(l.blendKey).c_str(), l.visible ? "visible" : "hidden",
                        l.transparency ? " transparency" : "", static_cast<int>(i) == d.targetLayer ? " target" : "",
                        groups.c_str());
        }
    }
    std::printf("alpha channels: %zu\n", d.alphas.size());
    for (size_t i = 0; i < d.alphas.size(); ++i) std::printf("  alpha %zu \"%s\"\n", i, d.alphas[i].name.c_str());
    if (d.selection) {
        const VRect b = d.selectionBounds();
        std::printf("selection: %s\n", rectText(b).c_str());
    }
}

int16_t spaceCode(const std::string& name) {
    static const char* names[] = {"rgb", "hsb", "cmyk", "lab", "gray", "hsl", "xyz"};
    for (int i = 0; i < 7; ++i)
        if (name == names[i]) return static_cast<int16_t>(i);
    throw UsageError("unknown colour space \"" + name + "\" (rgb, hsb, cmyk, lab, gray, hsl, xyz)");
}
const char* spaceName(int16_t code) {
    static const char* names[] = {"rgb", "hsb", "cmyk", "lab", "gray", "hsl", "xyz"};
    return code >= 0 && code < 7 ? names[code] : "?";
}

std::string withArticle(const std::string& word) {
    return (word.empty() || std::string("aeiou").find(word[0]) == std::string::npos ? "a " : "an ") + word;
}

struct Options {
    std::string home, plugins = SUITE_PLUGIN_DIR;
    bool offscreen = false, log = false;
    int hostVersion = 16;
    std::vector<std::string> faults;
    std::vector<std::string> args;
};

void applyFault(host::Faults& f, const std::string& spec) {
    const size_t colon = spec.find(':');
    const std::string what = spec.substr(0, colon), arg = colon == std::string::npos ? "" : spec.substr(colon + 1);
    if (what == "handle") {
        if (arg.empty()) f.allHandlesFail = true;
        else f.handleFailAt = static_cast<int>(parseInt(arg, "--inject handle:N", 0, 1000000));
    } else if (what == "lock") {
        if (arg.empty()) f.allLocksFail = true;
        else f.lockFailAt = static_cast<int>(parseInt(arg, "--inject lock:N", 0, 1000000));
    } else if (what == "buffer") {
        if (arg.empty()) f.allBuffersFail = true;
        else f.bufferFailAt = static_cast<int>(parseInt(arg, "--inject buffer:N", 0, 1000000));
    } else if (what == "suite" && !arg.empty()) {
        f.missingSuites.insert(arg);
    } else if (what == "no-color-services") {
        f.noColorServices = true;
    } else if (what == "no-basic-suite") {
        f.noBasicSuite = true;
    } else if (what == "advance-state") {
        f.advanceStateError = static_cast<OSErr>(arg.empty() ? long(memFullErr) : parseInt(arg, "--inject advance-state:CODE", -32768, 32767));
    } else if (what == "event" && !arg.empty()) {
        f.failingEvents.insert(arg);
    } else {
        throw UsageError("unknown fault \"" + spec + "\"");
    }
}

struct Run {
    Options o;
    std::optional<host::Session> session;
    host::PluginScan scan;
    bool scriptLoaded = false;

    void startSession() {
        host::SessionOptions so;
        so.hostVersion = o.hostVersion;
        so.message = [](const std::string& m) { say(m); };
        so.progress = [](const std::string& phase, int64_t done, int64_t total) { gProgress.show(phase, done, total); };
#ifdef PLUGHOST_WITH_TOOLKIT
        so.pickColor = [](const std::string& prompt, int rgb[3]) { return tk::hostPickColor(prompt, rgb); };
#endif
        session.emplace(so);
        for (const auto& f : o.faults) applyFault(session->faults, f);
        host::registerPluginEvents(*session, scan);
    }

    const host::LoadedPlugin& plugin(const std::string& name, PIType kind) {
        const host::LoadedPlugin* p = host::findPlugin(scan, name);
        if (!p) {
            for (const auto& e : scan.errors) std::fprintf(stderr, "plughost: %s\n", e.c_str());
            throw std::runtime_error("no plug-in named \"" + name + "\" in " + o.plugins);
        }
        if (p->kind != kind)
            throw std::runtime_error("\"" + name + "\" is " + withArticle(host::kindName(p->kind)) + " plug-in, not " +
                                     withArticle(host::kindName(kind)) + " plug-in");
        return *p;
    }

    void loadScript(const std::string& path) {
#ifdef PLUGHOST_WITH_TOOLKIT
        std::string err;
        if (!tk::script::load(path, &err)) throw UsageError(err.empty() ? path + ": cannot read the script" : err);
        tk::script::start();
        scriptLoaded = true;
#else
        throw UsageError(path + ": this plughost was built without the toolkit, so it cannot play scripts");
#endif
    }

    // Non-zero exit code when the script failed.
    int endScript() {
#ifdef PLUGHOST_WITH_TOOLKIT
        if (!scriptLoaded) return kExitOk;
        std::string err;
        if (tk::script::failed()) {
            std::fprintf(stderr, "plughost: script failed: %s\n", tk::script::failure().c_str());
            return kExitScript;
        }
        if (!tk::script::finish(&err)) {
            std::fprintf(stderr, "plughost: script failed: %s\n", err.c_str());
            return kExitScript;
        }
#endif
        return kExitOk;
    }
};

void applyDocOptions(host::Document& doc, const std::optional<std::string>& selection, const std::optional<std::string>& target) {
    if (selection) {
        const auto parts = splitCommas(*selection);
        if (parts.size() != 4) throw UsageError("--selection wants X,Y,W,H, not \"" + *selection + "\"");
        // One field at a time, so the message names the first wrong one.
        static const char* names[] = {"--selection X (left edge)", "--selection Y (top edge)", "--selection W (width)",
                                      "--selection H (height)"};
        int32_t v[4];
        for (int k = 0; k < 4; ++k)
            v[k] = static_cast<int32_t>(parseInt(parts[k], names[k], k < 2 ? -host::kMaxSide : 1, host::kMaxSide));
        doc.selectRect(v[0], v[1], v[2], v[3]);
    }
    if (target) {
        if (doc.isMultichannel()) throw UsageError("--target-layer: a multichannel document has no layers");
        doc.targetLayer = static_cast<int>(parseInt(*target, "--target-layer", 0, static_cast<long>(doc.layers.size()) - 1));
    }
}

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

#ifdef PLUGHOST_WITH_TOOLKIT
// `controls NAME [DOC]`: runs the plug-in offscreen (a filter or a repeat on DOC) and, as its
// window opens, prints what a script can name in it, one control a line ("WINDOW/NAME",
// the action's name too when it has both, the kind, the text `expect` reads), then ends.
int listControls(Run& run, const std::vector<std::string>& pos) {
    if (pos.empty() || pos.size() > 2) throw UsageError("wrong number of arguments for controls");
    const host::LoadedPlugin* p = host::findPlugin(run.scan, pos[0]);
    if (!p) {
        for (const auto& e : run.scan.errors) std::fprintf(stderr, "plughost: %s\n", e.c_str());
        std::fprintf(stderr, "plughost: no plug-in named \"%s\" in %s\n", pos[0].c_str(), run.o.plugins.c_str());
        return kExitPlugin;
    }
    const bool onDocument = p->kind == kPIKindFilter || p->kind == kPIKindAutomation;
    if (onDocument != (pos.size() == 2))
        throw UsageError(onDocument ? "controls " + p->name + " needs a document to open on" : "controls " + p->name + " takes no document");
    tk::onWindowWithoutUser([](const std::string& name) {
        const tk::Window* w = tk::Window::named(name);
        std::vector<tk::script::ControlName> all;
        if (w) all = tk::script::controlsOf(*w);
        std::vector<std::string> names;
        size_t nameWidth = 0, kindWidth = 0;
        for (const auto& c : all) {
            names.push_back(name + "/" + c.name + (c.alias.empty() ? "" : " (" + c.alias + ")"));
            nameWidth = std::max(nameWidth, names.back().size());
            kindWidth = std::max(kindWidth, c.kind.size());
        }
        std::printf("window %s: %zu controls\n", name.c_str(), all.size());
        for (size_t k = 0; k < all.size(); ++k) {
            std::string text = all[k].text;
            std::replace(text.begin(), text.end(), '\n', ' ');
            std::printf("  %-*s  %-*s  \"%s\"\n", int(nameWidth), names[k].c_str(), int(kindWidth), all[k].kind.c_str(),
                        text.c_str());
        }
        std::fflush(stdout);
        std::_Exit(kExitOk);
    });
    host::Session& s = *run.session;
    if (p->kind == kPIKindPicker) {
        const uint16_t comps[4] = {0, 0, 0, 0};
        host::runPicker(s, p->name, p->main, plugIncolorServicesRGBSpace, comps);
    } else {
        host::Document doc = host::loadDocument(pos[1]);
        s.activeDocument = &doc;
        if (p->kind == kPIKindFilter) host::runFilter(s, doc, p->name, p->main, host::FilterRunOptions{});
        else host::runAutomation(s, p->name, p->autoMain);
    }
    std::printf("%s opened no window\n", p->name.c_str());
    return kExitOk;
}
#endif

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
    // Every standard folder under --home, before anything can read one; the folders
    // themselves are made once the run is known to go ahead.
    std::string runtimeToMake;
    if (!o.home.empty()) {
        std::error_code ec;
        const std::string home = std::filesystem::absolute(o.home, ec).string();
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        setenv("XDG_DESKTOP_DIR", (home + "/Desktop").c_str(), 1);
        if (!std::getenv("XDG_RUNTIME_DIR")) {
            runtimeToMake = home + "/.runtime";
            setenv("XDG_RUNTIME_DIR", runtimeToMake.c_str(), 1);
        }
    }
    auto makeHome = [&] {
        namespace fs = std::filesystem;
        std::error_code ec;
        if (!o.home.empty()) fs::create_directories(o.home, ec);
        if (!runtimeToMake.empty()) {
            fs::create_directories(runtimeToMake, ec);
            fs::permissions(runtimeToMake, fs::perms::owner_all, ec);
        }
    };
    if (i >= argc) throw UsageError("no command");
    const std::string cmd = argv[i++];
    if (!findCommand(cmd)) throw UsageError("unknown command \"" + cmd + "\" (" + commandNames() + ")");
    gCommand = cmd;
    std::vector<std::string> pos;
    std::optional<std::string> play, save, descriptorFile, record, selection, target, color, eventsFile;
    bool again = false, undo = false;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError(a + " needs a value");
            return argv[++i];
        };
        if (a == "--play") play = value();
        else if (a == "--save") save = value();
        else if (a == "--descriptor") descriptorFile = value();
        else if (a == "--record") record = value();
        else if (a == "--selection") selection = value();
        else if (a == "--target-layer") target = value();
        else if (a == "--color") color = value();
        else if (a == "--again") again = true;
        else if (a == "--events") eventsFile = value();
        else if (a == "--undo") undo = true;
        else if (!a.empty() && a[0] == '-') throw UsageError("unknown option " + a + " for " + cmd);
        else pos.push_back(a);
    }
    auto want = [&](size_t lo, size_t hi) {
        if (pos.size() < lo || pos.size() > hi) throw UsageError("wrong number of arguments for " + cmd);
    };

    const bool runsPlugin = cmd == "filter" || cmd == "pick" || cmd == "automate" || cmd == "about" || cmd == "controls";
    if (!runsPlugin) makeHome();
    if (cmd == "info") {
        want(1, 1);
        const host::Document d = host::loadDocument(pos[0]);
        printInfo(d, pos[0]);
        return kExitOk;
    }
    if (cmd == "convert") {
        want(2, 2);
        const host::Document d = host::loadDocument(pos[0]);
        host::saveDocument(d, pos[1]);
        std::printf("saved: %s\n", pos[1].c_str());
        return kExitOk;
    }
    if (cmd == "plugins") {
        want(0, 0);
        const host::PluginScan scan = host::scanPlugins(o.plugins);
        std::printf("kind\tname\tvendor\tevent\n");
        for (const auto& p : scan.plugins)
            std::printf("%s\t%s\t%s\t%s\n", host::kindName(p.kind), p.name.c_str(), p.category.c_str(), p.eventID.c_str());
        for (const auto& e : scan.errors) std::fprintf(stderr, "plughost: %s\n", e.c_str());
        return scan.errors.empty() ? kExitOk : kExitPlugin;
    }

    // A window that nobody can answer would wait for ever: refuse the run before any file
    // is touched. A filter played from a descriptor shows no dialog; alerts need no refusal,
    // since offscreen and unscripted they give their first button.
    run.scan = host::scanPlugins(o.plugins);
    const bool nobody = !play && !hasDisplay(o.offscreen);
    // An injected fault may end the run before its window; the check at the window stays.
    if (nobody && o.faults.empty() && !pos.empty() && (cmd == "pick" || cmd == "automate" || (cmd == "filter" && !descriptorFile))) {
        const host::LoadedPlugin* p = host::findPlugin(run.scan, pos[0]);
        if (p && !p->window.empty()) return nobodyToAnswer(p->window);
    }
    makeHome();

    // Everything below runs plug-ins: one application object, then the session.
#ifdef PLUGHOST_WITH_TOOLKIT
    tk::initApplication(argc, argv, o.offscreen || cmd == "controls");
    tk::setLogHook([log = o.log](const std::string& m) { logToFile(m, log); });
    tk::onAlertWithoutUser(printAlert);
    // What the refusal above cannot know of (a plug-in that names no window, a dialog a
    // played run opens after all) still ends the run instead of waiting.
    if (nobody) tk::onWindowWithoutUser([](const std::string& window) {
        std::fflush(stdout);
        nobodyToAnswer(window);
        std::fflush(stderr);
        std::_Exit(kExitUsage);
    });
#endif
    std::optional<host::Descriptor> played;
    if (descriptorFile) {
        const auto bytes = host::readFileBytes(*descriptorFile);
        try {
            played = host::parseDescriptor(std::string(bytes.begin(), bytes.end()), *descriptorFile);
        } catch (const host::Error& e) {
            throw UsageError(e.what());  // a parse error: with the command's usage line
        }
    }
    run.startSession();
    host::Session& s = *run.session;
#ifdef PLUGHOST_WITH_TOOLKIT
    if (cmd == "controls") return listControls(run, pos);
#endif

    if (cmd == "about") {
        want(1, 1);
        const host::LoadedPlugin* p = host::findPlugin(run.scan, pos[0]);
        if (!p) {
            for (const auto& e : run.scan.errors) std::fprintf(stderr, "plughost: %s\n", e.c_str());
            std::fprintf(stderr, "plughost: no plug-in named \"%s\" in %s\n", pos[0].c_str(), o.plugins.c_str());
            return kExitPlugin;
        }
        if (play) run.loadScript(*play);
        const int r = p->kind == kPIKindAutomation ? host::runAutomation(s, p->name, p->autoMain, true)
                                                   : host::runAbout(s, p->name, p->main);
        say("result: " + std::to_string(r));
        reportSounds();
        return run.endScript();
    }

    if (cmd == "pick") {
        want(0, 1);
        int16_t space = 0;
        uint16_t comps[4] = {0, 0, 0, 0};
        if (color) {
            const size_t colon = color->find(':');
            if (colon == std::string::npos) throw UsageError("--color wants SPACE:C0,C1,C2,C3");
            space = spaceCode(color->substr(0, colon));
            const auto parts = splitCommas(color->substr(colon + 1));
            if (parts.empty() || parts.size() > 4) throw UsageError("--color wants one to four components");
            for (size_t k = 0; k < parts.size(); ++k)
                comps[k] = static_cast<uint16_t>(parseInt(parts[k], "colour component", 0, 65535));
        }
        const host::LoadedPlugin* p = nullptr;
        if (!pos.empty()) {
            try {
                p = &run.plugin(pos[0], kPIKindPicker);
            } catch (const std::runtime_error& e) {
                std::fprintf(stderr, "plughost: %s\n", e.what());
                return kExitPlugin;
            }
        }
        if (play) run.loadScript(*play);
        if (p) {
            // --again: a second pick in the same host session, as a designer asking again.
            for (int pass = 0; pass < (again ? 2 : 1); ++pass) {
                const host::PickOutcome out = host::runPicker(s, p->name, p->main, space, comps);
                say("result: " + std::to_string(out.result));
                std::printf("color: %s:%u,%u,%u,%u\n", spaceName(out.space), out.components[0], out.components[1],
                            out.components[2], out.components[3]);
                std::fflush(stdout);
            }
        } else {
            // The host's own picker: 16-bit components to the host's 8-bit ranges.
            int16_t c[4];
            for (int k = 0; k < 4; ++k)
                c[k] = static_cast<int16_t>(space == plugIncolorServicesHSBSpace && k == 0 ? comps[k] % 360 : (comps[k] + 128) / 257);
            host::color::convert(space, plugIncolorServicesRGBSpace, c);
            int rgb[3] = {c[0], c[1], c[2]};
            bool ok = false;
            if (s.options.pickColor) ok = s.options.pickColor("", rgb);
            say("result: " + std::to_string(ok ? 0 : static_cast<int>(userCanceledErr)));
            if (ok) std::printf("color: rgb:%d,%d,%d,0\n", rgb[0] * 257, rgb[1] * 257, rgb[2] * 257);
        }
        std::fflush(stdout);
        reportSounds();
        return run.endScript();
    }

    // filter and automate work on a document.
    want(2, 2);
    const host::LoadedPlugin* p = nullptr;
    try {
        p = &run.plugin(pos[0], cmd == "filter" ? kPIKindFilter : kPIKindAutomation);
    } catch (const std::runtime_error& e) {
        std::fprintf(stderr, "plughost: %s\n", e.what());
        return kExitPlugin;
    }
    host::Document doc = host::loadDocument(pos[1]);
    applyDocOptions(doc, selection, target);
    if (save) host::checkSavable(doc, *save);  // refused before the run, not after it
    s.activeDocument = &doc;
    if (play) run.loadScript(*play);
    const size_t statesBefore = doc.history.size();

    if (cmd == "filter") {
        host::FilterRunOptions fo;
        if (played) {
            // A played step runs without its dialog, as an action whose dialog is off.
            fo.descriptor = played;
            fo.showDialog = false;
            fo.playInfo = plugInDialogDontDisplay;
        }
        host::FilterOutcome out = host::runFilter(s, doc, p->name, p->main, fo);
        say("result: " + std::to_string(out.result));
        if (again) {
            host::FilterRunOptions ao;
            ao.showDialog = false;
            ao.playInfo = plugInDialogDontDisplay;
            ao.descriptor = s.plugins[p->name].lastDescriptor;
            out = host::runFilter(s, doc, p->name, p->main, ao);
            say("result: " + std::to_string(out.result));
        }
        if (record) {
            const auto& last = s.plugins[p->name].lastDescriptor;
            const std::string text = last ? host::toText(*last) : std::string();
            host::writeFileBytes(*record, std::vector<uint8_t>(text.begin(), text.end()));
            say("recorded: " + *record);
        }
    } else {
        const SPErr r = host::runAutomation(s, p->name, p->autoMain);
        say("result: " + std::to_string(static_cast<int>(r)));
    }
    for (size_t k = statesBefore; k < doc.history.size(); ++k) say("history: " + doc.history[k].name);
    if (eventsFile) writeEvents(*eventsFile, s.played);
    if (undo) {
        const std::string name = doc.history.empty() ? std::string() : doc.history.back().name;
        if (!host::Session::undo(doc)) throw host::Error("--undo: the document has no history state to take back");
        say("undone: " + name);
    }
    std::fflush(stdout);
    reportSounds();
    const int scriptCode = run.endScript();
    // A run whose script failed did not do what was asked: its document is not saved.
    if (save && scriptCode == kExitOk) {
        gProgress.show("saving " + *save, 0, 0);
        host::saveDocument(doc, *save);
        say("saved: " + *save);
    }
    return scriptCode;
}


}  // namespace

int main(int argc, char** argv) {
    try {
        return realMain(argc, argv);
    } catch (const UsageError& e) {
        gProgress.clear();
        std::fprintf(stderr, "plughost: %s\n%s", e.what(), usageLine(gCommand).c_str());
        return kExitUsage;
    } catch (const host::Error& e) {
        gProgress.clear();
        std::fprintf(stderr, "plughost: %s\n", e.what());
        return kExitUsage;
    } catch (const std::exception& e) {
        gProgress.clear();
        std::fprintf(stderr, "plughost: %s\n", e.what());
        return kExitUsage;
    }
}
