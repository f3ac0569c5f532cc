// Plug-in modules: the loader, and the picker and automation drivers.
#pragma once

#include <string>
#include <vector>

#include <pluginapi/PluginAPI.h>

#include "host/Session.h"

namespace host {

struct LoadedPlugin {
    std::string path;
    std::string name;
    std::string category;
    std::string vendor;              // empty when the module names none
    std::string eventID;             // empty for plug-ins not played as events
    PIType kind = 0;
    uint32_t flags = 0;
    std::string window;              // the window a run with its dialog opens; empty if none is known
    PluginMainProc main = nullptr;   // filters and pickers
    AutoPluginMainProc autoMain = nullptr;
};

struct PluginScan {
    std::vector<LoadedPlugin> plugins;
    std::vector<std::string> errors;  // "FILE: what went wrong", one per module that failed
};

// dlopens every *.so of `folder` (sorted by name) and keeps those whose properties and
// entry are sound. Modules stay loaded for the rest of the process.
PluginScan scanPlugins(const std::string& folder);
const LoadedPlugin* findPlugin(const PluginScan& scan, const std::string& name);
const char* kindName(PIType kind);

// Registers every event-played filter of the scan in the session's event table: a play
// runs it through the filter driver on the active document with the play's descriptor
// (the dialog only for option plugInDialogDisplay); the descriptor it leaves is the reply.
void registerPluginEvents(Session& session, const PluginScan& scan);

struct PickOutcome {
    int16_t result = 0;
    int16_t space = 0;            // space of components (the result space when the plug-in set one)
    uint16_t components[4] = {0, 0, 0, 0};
    // The picker set the result space or wrote the components: a colour was chosen. A
    // picker's Cancel answers no error and leaves the record as the host gave it.
    bool chosen = false;
};
// The pick selector with a picker record; components in the picker record's 16-bit ranges.
PickOutcome runPicker(Session& session, const std::string& name, PluginMainProc entry, int16_t sourceSpace,
                      const uint16_t components[4], const std::string& prompt = "");
int16_t runPickerAbout(Session& session, const std::string& name, PluginMainProc entry);

// The automation entry: "PS Photoshop"/"Do It" (or "SP Interface"/"About").
SPErr runAutomation(Session& session, const std::string& name, AutoPluginMainProc entry, bool about = false);

}  // namespace host
