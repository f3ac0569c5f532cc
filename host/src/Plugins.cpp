/*
 * Loads plug-in modules from a folder and calls their entry points for a session. A scan turns
 * each shared object into either a record or an error line. Registration then binds the filters
 * that carry an event ID to the session, so that a played event ends in runFilter. Pickers and
 * automation modules are called directly, with a parameter block built on the stack for the one
 * call. Both kinds of call go through session.plugins, which keeps a plug-in's data under its name
 * from run to run, and session.currentPlugin, which names the running plug-in and is put back
 * afterwards.
 */
#include "host/Plugins.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "host/Document.h"
#include "host/FilterRun.h"

namespace host {

const char* kindName(PIType kind) {
    switch (kind) {
    case kPIKindFilter: return "filter";
    case kPIKindPicker: return "picker";
    case kPIKindAutomation: return "automation";
    default: return "unknown";
    }
}

namespace {
// A string from a module, bounded so a missing terminator cannot run away.
bool moduleString(const char* s, std::string& out, bool required) {
    out.clear();
    // A null pointer is accepted for an optional string and leaves `out` empty.
    if (!s) return !required;
    // The terminator has to be among the first 1024 bytes, so the longest string taken has 1023
    // characters.
    const void* end = std::memchr(s, 0, 1024);
    if (!end) return false;
    out.assign(s);
    return !required || !out.empty();
}
}  // namespace

PluginScan scanPlugins(const std::string& folder) {
    PluginScan scan;
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        scan.errors.push_back(folder + ": no such plug-in folder");
        return scan;
    }
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(folder, ec))
        if (e.is_regular_file() && e.path().extension() == ".so") files.push_back(e.path());
    // Directory order is unspecified; sorting fixes which of two modules with the same plug-in
    // name is kept: a.so wins over b.so.
    std::sort(files.begin(), files.end());
    for (const fs::path& f : files) {
        const std::string path = f.string();
        // RTLD_NOW makes an unresolved function fail here, with a reason, and not at its first
        // call; RTLD_LOCAL keeps the entry symbols, named alike in the modules, from resolving one
        // another's references.
        void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            // dlerror clears its message when read, so it is called once and the result kept.
            const char* why = dlerror();
            scan.errors.push_back(path + ": cannot load the module (" + (why ? why : "unknown reason") + ")");
            continue;
        }
        auto props = reinterpret_cast<PluginPropertiesProc>(dlsym(h, kPIPluginPropertiesSymbol));
        if (!props) {
            scan.errors.push_back(path + ": not a plug-in (no " kPIPluginPropertiesSymbol " function)");
            continue;
        }
        const PIPluginProperties* p = props();
        LoadedPlugin lp;
        lp.path = path;
        // The version is compared before any other field is read, as the layout is known for this
        // version only.
        if (!p || p->version != kPIPluginPropertiesVersion) {
            scan.errors.push_back(path + ": properties of an unknown version");
            continue;
        }
        if (!moduleString(p->name, lp.name, true) || !moduleString(p->category, lp.category, false) ||
            !moduleString(p->eventID, lp.eventID, false)) {
            scan.errors.push_back(path + ": properties without a sound name");
            continue;
        }
        lp.kind = p->kind;
        lp.flags = p->flags;
        // The symbol is optional: a module without it passes with an empty window name, and only
        // an unterminated string rejects it.
        if (auto window = reinterpret_cast<PluginWindowProc>(dlsym(h, kPIPluginWindowSymbol));
            window && !moduleString(window(), lp.window, false)) {
            scan.errors.push_back(path + ": a window name that is not a sound string");
            continue;
        }
        if (auto vendor = reinterpret_cast<PluginVendorProc>(dlsym(h, kPIPluginVendorSymbol));
            vendor && !moduleString(vendor(), lp.vendor, false)) {
            scan.errors.push_back(path + ": a vendor that is not a sound string");
            continue;
        }
        // The two kinds of entry point differ in signature, so the kind decides which symbol is
        // looked up and which field is filled.
        if (lp.kind == kPIKindAutomation) {
            lp.autoMain = reinterpret_cast<AutoPluginMainProc>(dlsym(h, kPIAutoPluginMainSymbol));
            if (!lp.autoMain) {
                scan.errors.push_back(path + ": automation plug-in without " kPIAutoPluginMainSymbol);
                continue;
            }
        } else if (lp.kind == kPIKindFilter || lp.kind == kPIKindPicker) {
            lp.main = reinterpret_cast<PluginMainProc>(dlsym(h, kPIPluginMainSymbol));
            if (!lp.main) {
                scan.errors.push_back(path + ": plug-in without " kPIPluginMainSymbol);
                continue;
            }
        } else {
            scan.errors.push_back(path + ": plug-in of an unknown kind");
            continue;
        }
        // Names find plug-ins here and key their state in the session, so a second module of the
        // same name is refused.
        if (findPlugin(scan, lp.name)) {
            scan.errors.push_back(path + ": a plug-in named \"" + lp.name + "\" is already loaded");
            continue;
        }
        scan.plugins.push_back(std::move(lp));
    }
    return scan;
}

// The result points into `scan.plugins`: it lasts only until that vector is changed or destroyed.
// Null means no plug-in has exactly this name.
const LoadedPlugin* findPlugin(const PluginScan& scan, const std::string& name) {
    for (const auto& p : scan.plugins)
        if (p.name == name) return &p;
    return nullptr;
}

void registerPluginEvents(Session& session, const PluginScan& scan) {
    for (const auto& p : scan.plugins) {
        if (p.kind != kPIKindFilter || p.eventID.empty()) continue;
        // Name and entry are copied into the callback, which therefore does not need `scan` to
        // outlive the registration.
        const std::string name = p.name;
        const PluginMainProc entry = p.main;
        session.registerEvent(p.eventID, [name, entry](Session& s, const Descriptor* in, Descriptor& reply,
                                                       PIDialogPlayOptions options) -> SPErr {
            if (!s.activeDocument) return errAEEventFailed;
            FilterRunOptions o;
            // Only plugInDialogDisplay shows the dialog; the other options run without it but
            // still reach the plug-in as playInfo.
            o.showDialog = options == plugInDialogDisplay;
            o.playInfo = static_cast<int16_t>(options);
            if (in) o.descriptor = *in;
            FilterOutcome out = runFilter(s, *s.activeDocument, name, entry, o);
            // Without a recorded descriptor the caller's reply stays as it was.
            if (out.recorded) reply = *out.recorded;
            return out.result;
        });
    }
}

PickOutcome runPicker(Session& session, const std::string& name, PluginMainProc entry, int16_t sourceSpace,
                      const uint16_t components[4], const std::string& prompt) {
    PickOutcome out;
    PickerRecord rec{};
    rec.abortProc = [] { return Boolean(false); };
    rec.progressProc = [](int32_t, int32_t) {};
    rec.maxSpace = 1 << 30;
    rec.hostSig = kHostSignature;
    rec.handleProcs = session.handleProcs();
    rec.colorServices = session.colorServices();
    rec.propertyProcs = session.propertyProcs();
    rec.sSPBasic = session.basicSuite();
    rec.pickParms.sourceSpace = sourceSpace;
    // This value doubles as a marker: if it is still there after the call, the plug-in named no
    // space and the result is taken to be in `sourceSpace`.
    rec.pickParms.resultSpace = plugIncolorServicesChosenSpace;
    for (int i = 0; i < 4; ++i) rec.pickParms.colorComponents[i] = components[i];
    unsigned char pascal[256] = {0};
    if (!prompt.empty()) {
        // A Pascal string is a length byte and at most 255 characters: a prompt of 300 is cut to
        // 255 and fills the buffer exactly.
        const size_t n = std::min<size_t>(255, prompt.size());
        pascal[0] = static_cast<unsigned char>(n);
        std::memcpy(pascal + 1, prompt.data(), n);
        rec.pickParms.pickerPrompt = pascal;
    }
    const std::string previous = session.currentPlugin;
    session.currentPlugin = name;
    int16_t result = 0;
    // An exception from the plug-in becomes result -1, so that the lines restoring currentPlugin
    // still run.
    try {
        entry(pickerSelectorPick, &rec, &session.plugins[name].data, &result);
    } catch (...) {
        result = -1;
    }
    session.currentPlugin = previous;
    out.result = result;
    out.space = rec.pickParms.resultSpace == plugIncolorServicesChosenSpace ? sourceSpace : rec.pickParms.resultSpace;
    out.chosen = rec.pickParms.resultSpace != plugIncolorServicesChosenSpace;
    for (int i = 0; i < 4; ++i) {
        out.components[i] = rec.pickParms.colorComponents[i];
        // A change of space or of a single component counts as a choice: 10, 20, 30, 0 coming back
        // as 10, 21, 30, 0 is chosen, the same four in an unchanged space are not.
        out.chosen = out.chosen || out.components[i] != components[i];
    }
    return out;
}

int16_t runPickerAbout(Session& session, const std::string& name, PluginMainProc entry) {
    return runAbout(session, name, entry);
}

SPErr runAutomation(Session& session, const std::string& name, AutoPluginMainProc entry, bool about) {
    PluginState& st = session.plugins[name];
    PIActionParameters params{};
    params.playInfo = plugInDialogDisplay;
    params.recordInfo = plugInDialogOptional;
    PSActionsPlugInMessage msg{};
    msg.d.SPCheck = kSPValidSPMessageData;
    // The plug-in's globals go in through the message and are read back after the call, which is
    // how they last from one run to the next.
    msg.d.globals = st.globals;
    msg.d.basic = session.basicSuite();
    msg.actionParameters = &params;
    const std::string previous = session.currentPlugin;
    session.currentPlugin = name;
    SPErr e;
    try {
        e = about ? entry(kSPInterfaceCaller, kSPInterfaceAboutSelector, &msg) : entry(kPSPhotoshopCaller, kPSDoIt, &msg);
    } catch (...) {
        e = -1;
    }
    session.currentPlugin = previous;
    st.globals = msg.d.globals;
    if (params.descriptor) {
        // The copy has to come before the free, which ends the handle the plug-in left in the
        // parameters; the handle is freed even if no descriptor is found for it.
        if (Descriptor* d = session.descriptorOf(params.descriptor)) st.lastDescriptor = *d;
        session.freeDescriptor(params.descriptor);
    }
    return e;
}

}  // namespace host
