// A run's session, its plug-ins and its script, and the parsers of option values.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "Plughost.h"
#include "Terminal.h"
#include "host/Formats.h"

#include <foundation/Faults.h>
#include <foundation/Printable.h>

#ifdef PLUGHOST_WITH_TOOLKIT
#include <toolkit/HostSession.h>
#endif

namespace plughost {
namespace {
// The writers' faults of --inject save-…, installed behind the one seam when asked for.
fdn::WriteFaults& writeFaults() {
    // Static because the library keeps using the object through the pointer after this call
    // returns. Later calls install the same object again, so faults already set in it stay set.
    static fdn::WriteFaults f;
    fdn::installWriteFaults(&f);
    return f;
}

// Edits from `a` to `b`, letters compared without case: how near a mistyped name is.
size_t editDistance(const std::string& a, const std::string& b) {
    // One row of the edit table is enough: after pass i, row[j] is the distance from the first i
    // letters of `a` to the first j of `b`. It starts as the row for an empty `a`, where reaching
    // j letters takes j insertions.
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Keeps the previous row's value at j - 1, which the loop has overwritten by the time a
        // replacement needs it.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) == std::tolower(static_cast<unsigned char>(b[j - 1]));
            const size_t up = row[j];
            // The cheapest of dropping a letter of `a`, adding one of `b`, or replacing one (free
            // when they match). "blr" against "Blur" gives 1: only the u is added.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

std::string withArticle(const std::string& word) {
    return (word.empty() || std::string("aeiou").find(word[0]) == std::string::npos ? "a " : "an ") + word;
}

// Splits at the first colon only, so "proc:NAME:2" leaves "NAME:2" as the argument. "handle",
// "lock" and "buffer" without a number fail every time, while "suite", "event" and "proc" without
// an argument fall through to the unknown fault error.
void applyFault(host::Faults& f, const std::string& fault) {
    const size_t colon = fault.find(':');
    const std::string what = fault.substr(0, colon), arg = colon == std::string::npos ? "" : fault.substr(colon + 1);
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
        // Both parts may be left out: "advance-state:-50:2" sets error -50 and count 2,
        // "advance-state::2" keeps memFullErr with count 2, and plain "advance-state" sets
        // memFullErr alone.
        const size_t after = arg.find(':');
        const std::string code = arg.substr(0, after);
        f.advanceStateError = static_cast<OSErr>(code.empty() ? long(memFullErr) : parseInt(code, "--inject advance-state:CODE", -32768, 32767));
        if (after != std::string::npos)
            f.advanceStateAfter = static_cast<int>(parseInt(arg.substr(after + 1), "--inject advance-state:CODE:N", 0, 1000000));
    } else if (what == "event" && !arg.empty()) {
        f.failingEvents.insert(arg);
    } else if (what == "proc" && !arg.empty()) {
        const size_t count = arg.find(':');
        f.failingProcs[arg.substr(0, count)] =
            count == std::string::npos ? 0 : static_cast<int>(parseInt(arg.substr(count + 1), "--inject proc:NAME:N", 0, 1000000));
    } else if (what == "save-stop") {
        // Set in the process-wide writer faults, not in `f`, so it holds even when the caller
        // throws `f` away.
        writeFaults().stopHalfway = true;
    } else if (what == "save-named-temporary") {
        writeFaults().namedTemporary = true;
    } else {
        throw UsageError("unknown fault \"" + fault + "\"");
    }
}

}  // namespace

void applySaveFaults(const std::vector<std::string>& faults) {
    // Thrown away: this pass is for its usage errors and the writer faults. startSession applies
    // the same list again to the session's own faults.
    host::Faults checked;
    for (const std::string& f : faults) applyFault(checked, f);
}

long parseInt(const std::string& s, const std::string& what, long lo, long hi) {
    char* end = nullptr;
    // strtol sets errno on overflow but never resets it, so an old error would otherwise refuse a
    // good number.
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 10);
    // `*end` catches trailing text such as "12px". An empty string needs its own test, since there
    // `end` already points at the terminator.
    if (s.empty() || *end || errno || v < lo || v > hi)
        throw UsageError(what + " must be a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) +
                         ", not \"" + s + "\"");
    return v;
}

std::vector<std::string> splitCommas(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    // Empty fields between commas are kept, but nothing follows a final comma: "1,,3" gives three
    // parts, "1,2," gives two and an empty string none.
    std::string part;
    while (std::getline(ss, part, ',')) out.push_back(part);
    return out;
}

std::string ownPluginFolder() {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Resolves symbolic links, so a link to the program elsewhere still leads to the real folder:
    // /opt/x/bin/plughost gives /opt/x/plugins.
    const fs::path self = fs::canonical("/proc/self/exe", ec);
    if (ec) throw std::runtime_error("cannot tell where plughost lies (" + ec.message() + "); give --plugins DIR");
    return (self.parent_path().parent_path() / "plugins").string();
}

void rootStandardFolders(const std::string& home) {
    // Replaces values already in the environment. Only what reads these variables afterwards sees
    // the new home, so this has to come before such code.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_DESKTOP_DIR", (home + "/Desktop").c_str(), 1);
}

void Run::startSession() {
    host::SessionOptions so;
    so.hostVersion = o.hostVersion;
    so.message = [](const std::string& m) { say(m); };
    so.progress = [](const std::string& phase, int64_t done, int64_t total) { terminal().progress(phase, done, total); };
#ifdef PLUGHOST_WITH_TOOLKIT
    so.pickColor = [](const std::string& prompt, int rgb[3]) { return tk::hostPickColor(prompt, rgb); };
#endif
    session.emplace(so);
    // The faults are in place before the plug-ins' events are registered, and `scan` must be
    // filled by then.
    for (const auto& f : o.faults) applyFault(session->faults, f);
    host::registerPluginEvents(*session, scan);
}

const host::LoadedPlugin& Run::plugin(const std::string& name, PIType kind) {
    const host::LoadedPlugin* p = host::findPlugin(scan, name);
    if (!p) {
        // The plug-in asked for may be one that the scan could not take, so the scan's errors are
        // said before the list of names.
        for (const auto& e : scan.errors) sayError(e);
        std::vector<std::string> names;
        for (const auto& q : scan.plugins) names.push_back(q.name);
        // Nearest names first, so a mistyped name finds its likely match at the head of the list.
        // Equally near ones keep their scan order.
        std::stable_sort(names.begin(), names.end(), [&](const std::string& x, const std::string& y) {
            return editDistance(name, x) < editDistance(name, y);
        });
        std::string there;
        for (const std::string& n : names) there += (there.empty() ? "" : ", ") + n;
        throw PluginError("no plug-in named \"" + name + "\" in " + o.plugins +
                          (there.empty() ? std::string(" (it holds none)") : "; the plug-ins there: " + there));
    }
    if (kind && p->kind != kind)
        throw PluginError("\"" + name + "\" is " + withArticle(host::kindName(p->kind)) + " plug-in, not " +
                          withArticle(host::kindName(kind)) + " plug-in");
    return *p;
}

void Run::loadScript(const std::string& path) {
#ifdef PLUGHOST_WITH_TOOLKIT
    std::string err;
    if (!tk::script::load(path, &err)) throw UsageError(err.empty() ? fdn::printable(path) + ": cannot read the script" : err);
    tk::script::start();
    // From here answer() holds lines back until endScript() knows the verdict.
    scriptLoaded = true;
#else
    throw UsageError(path + ": this plughost was built without the toolkit, so it cannot play scripts");
#endif
}

Run::~Run() {
    // Empty after endScript(), so this prints only when an exception ended the run before it.
    for (const std::string& line : answers) say(line);
}

void Run::answer(const std::string& line) {
    if (scriptLoaded) answers.push_back(line);
    else say(line);
}

int Run::endScript() {
    std::string failure;
#ifdef PLUGHOST_WITH_TOOLKIT
    // finish() is asked only when the script has not failed already. An empty `failure` counts as
    // success below, so a finish() that fails without a reason is given one here.
    if (scriptLoaded && tk::script::failed()) failure = tk::script::failure();
    else if (scriptLoaded && !tk::script::finish(&failure) && failure.empty()) failure = "the script did not end";
#endif
    // Lines answered after this point are printed at once again.
    scriptLoaded = false;
    if (!failure.empty()) sayError("script failed: " + failure);
    // What the plug-in answered a user who did not do what the script said is no success.
    for (const std::string& line : answers) say((failure.empty() ? "" : "after the failed script: ") + line);
    // Without this the destructor would print the same lines a second time.
    answers.clear();
    return failure.empty() ? kExitOk : kExitScript;
}

void Run::want(size_t lo, size_t hi) const {
    if (a.pos.size() < lo || a.pos.size() > hi) throw UsageError("wrong number of arguments for " + command);
}

}  // namespace plughost
