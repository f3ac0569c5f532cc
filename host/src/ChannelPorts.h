// Channel ports: what each port a filter run hands out stands for, resolved at every read
// since a layer may grow, and the suite and record procedures that read them.
#pragma once

#include <pluginapi/PluginAPI.h>

#include "host/Document.h"

namespace host {

class FilterRun;

enum class PortKind { LayerColor, LayerTransparency, Alpha, Selection, Merged, MergedTransparency };
struct PortRef {
    PortKind kind;
    int layer = 0;
    int plane = 0;
    FilterRun* run = nullptr;
    VRect bounds{};
};

// `ref` as a port the procedures answer for, until it is closed; any other pointer a plug-in
// hands back is refused with paramErr.
PIChannelPort openPort(PortRef& ref);
void closePort(PIChannelPort port);

}  // namespace host
