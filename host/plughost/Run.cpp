// A run's session, its plug-ins and its script, and the parsers of option values.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "Plughost.h"
#include "Terminal.h"

#ifdef PLUGHOST_WITH_TOOLKIT
#include <toolkit/HostSession.h>
#endif

namespace plughost {
namespace {

std::string withArticle(const std::string& word) {
    return (word.empty() || std::string("aeiou").find(word[0]) == std::string::npos ? "a " : "an ") + word;
}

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

}  // namespace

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

void Run::startSession() {
    host::SessionOptions so;
    so.hostVersion = o.hostVersion;
    so.message = [](const std::string& m) { say(m); };
    so.progress = [](const std::string& phase, int64_t done, int64_t total) { terminal().progress(phase, done, total); };
#ifdef PLUGHOST_WITH_TOOLKIT
    so.pickColor = [](const std::string& prompt, int rgb[3]) { return tk::hostPickColor(prompt, rgb); };
#endif
    session.emplace(so);
    for (const auto& f : o.faults) applyFault(session->faults, f);
    host::registerPluginEvents(*session, scan);
}

const host::LoadedPlugin& Run::plugin(const std::string& name, PIType kind) {
    const host::LoadedPlugin* p = host::findPlugin(scan, name);
    if (!p) {
        for (const auto& e : scan.errors) sayError(e);
        throw PluginError("no plug-in named \"" + name + "\" in " + o.plugins);
    }
    if (kind && p->kind != kind)
        throw PluginError("\"" + name + "\" is " + withArticle(host::kindName(p->kind)) + " plug-in, not " +
                          withArticle(host::kindName(kind)) + " plug-in");
    return *p;
}

void Run::loadScript(const std::string& path) {
#ifdef PLUGHOST_WITH_TOOLKIT
    std::string err;
    if (!tk::script::load(path, &err)) throw UsageError(err.empty() ? path + ": cannot read the script" : err);
    tk::script::start();
    scriptLoaded = true;
#else
    throw UsageError(path + ": this plughost was built without the toolkit, so it cannot play scripts");
#endif
}

int Run::endScript() {
#ifdef PLUGHOST_WITH_TOOLKIT
    if (!scriptLoaded) return kExitOk;
    std::string err;
    if (tk::script::failed()) {
        sayError("script failed: " + tk::script::failure());
        return kExitScript;
    }
    if (!tk::script::finish(&err)) {
        sayError("script failed: " + err);
        return kExitScript;
    }
#endif
    return kExitOk;
}

void Run::want(size_t lo, size_t hi) const {
    if (a.pos.size() < lo || a.pos.size() > hi) throw UsageError("wrong number of arguments for " + command);
}

}  // namespace plughost
