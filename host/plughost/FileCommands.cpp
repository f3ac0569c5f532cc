// The commands that run no plug-in: info, convert and plugins.
#include <cstdio>
#include <filesystem>

#include <foundation/Printable.h>

#include "Plughost.h"
#include "Terminal.h"
#include "host/Formats.h"

namespace plughost {
namespace {

// Prints what an image file holds, saves it again under another name or type, and lists the
// plug-ins found in a folder. The two document commands load through openDocument, which passes
// the loader's notes to the terminal's log, while the answers themselves go to stdout. Saving goes
// through saveWithNotes, which treats the notes of the save in the same way. Failures in loading
// and saving leave these functions as exceptions; only the plug-in list turns errors into an exit
// code itself.
std::string codeText(uint32_t c) {
    std::string s;
    // The highest byte comes first, so 0x6e6f726d gives "norm" on any machine, whatever its byte
    // order.
    for (int i = 0; i < 4; ++i) s += static_cast<char>((c >> (24 - 8 * i)) & 0xff);
    return s;
}

// x,y width×height: the numbers --selection takes, in its order.
std::string rectText(const VRect& r) {
    // The rectangle holds edges, so the size is a difference: left 10, top 20, right 110, bottom
    // 70 prints as 10,20 100×50.
    return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "\u00d7" +
           std::to_string(r.bottom - r.top);
}

// An opacity as the file holds it (0..255) and as an editor's layer panel shows it.
std::string opacityText(int opacity) {
    // Adding 127 before the division rounds to the nearest percent: 127 gives 12827 / 255 = 50,
    // where the plain division would give 49.
    return std::to_string(opacity) + " (" + std::to_string((opacity * 100 + 127) / 255) + " %)";
}

void printInfo(const host::Document& d, const std::string& path) {
    std::printf("file: %s\n", fdn::printable(path).c_str());
    std::printf("size: %d x %d\n", d.width, d.height);
    std::printf("mode: %s (image mode %d)\n", host::modeName(d.mode), d.imageMode());
    // The host's 16-bit range is 0..32768: a 16-bit file does not come back bit for bit.
    std::printf("depth: %d%s\n", d.depth,
                d.depth == 16 ? " (held as the host's 0\u201332768: saved again, about half the file's values move by one)" : "");
    std::printf("resolution: %g x %g ppi\n", d.hRes, d.vRes);
    // Orientation 1 and values outside 1 to 8 print nothing. The test also guards the table below,
    // whose seven entries stand for 2 to 8 and are read at o - 2.
    if (const uint16_t o = d.metadata.orientation; o >= 2 && o <= 8) {
        static const char* const shown[] = {"mirrored left to right", "turned 180\u00b0", "mirrored top to bottom",
                                            "turned 90\u00b0 clockwise and mirrored left to right", "turned 90\u00b0 clockwise",
                                            "turned 90\u00b0 clockwise and mirrored top to bottom",
                                            "turned 90\u00b0 counter-clockwise"};
        std::printf("orientation: %s, as the file asks (orientation %d)\n", shown[o - 2], o);
    }
    if (d.icc.empty()) std::printf("icc profile: none\n");
    else std::printf("icc profile: %zu bytes\n", d.icc.size());
    // A multichannel document is listed by channels instead of layers. It may hold fewer names
    // than channels, so a channel past the end of the names is shown with an empty one.
    if (d.isMultichannel()) {
        std::printf("channels: %d\n", d.channelsPerLayer());
        for (int i = 0; i < d.channelsPerLayer(); ++i)
            std::printf("  channel %d \"%s\"\n", i,
                        i < static_cast<int>(d.channelNames.size()) ? fdn::printable(d.channelNames[i]).c_str() : "");
    } else {
        std::printf("layers: %zu\n", d.layers.size());
        for (size_t i = 0; i < d.layers.size(); ++i) {
            const host::Layer& l = d.layers[i];
            // Its place in the groups; a group that hides it or changes its opacity is said.
            std::string groups = " path \"" + fdn::printable(d.groupPath(l)) + "\"";
            // A negative index means that no group hides the layer, so it is tested before it is
            // used to look up the group.
            if (const int g = d.hidingGroup(l); g >= 0)
                groups += " hidden by group \"" + fdn::printable(d.groups[static_cast<size_t>(g)].name) + "\"";
            if (d.shownOpacity(l) != l.opacity) groups += " shown at opacity " + opacityText(d.shownOpacity(l));
            // The number printed is the layer's index from 0, the same count that --target-layer
            // takes and that d.targetLayer is compared with.
            std::printf("  layer %zu \"%s\": bounds %s opacity %s fill %d blend '%s' %s%s%s%s\n", i,
                        fdn::printable(l.name).c_str(), rectText(l.bounds).c_str(), opacityText(l.opacity).c_str(),
                        l.fillOpacity,
                        codeText(l.blendKey).c_str(), l.visible ? "visible" : "hidden",
                        l.transparency ? " transparency" : "", static_cast<int>(i) == d.targetLayer ? " target" : "",
                        groups.c_str());
        }
    }
    std::printf("alpha channels: %zu\n", d.alphas.size());
    for (size_t i = 0; i < d.alphas.size(); ++i) std::printf("  alpha %zu \"%s\"\n", i, fdn::printable(d.alphas[i].name).c_str());
    // Without a selection there is no line at all; with one, only its bounds are given, not its
    // shape.
    if (d.selection) {
        const VRect b = d.selectionBounds();
        std::printf("selection: %s\n", rectText(b).c_str());
    }
}

}  // namespace

// A path that cannot be examined, such as a missing one, does not count as a folder here, because
// the error code form of is_directory answers false; loadDocument then deals with it. Notes are
// logged only once the load has returned.
host::Document openDocument(const std::string& path) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) throw host::Error(path + " is a folder, not an image file");
    std::vector<std::string> notes;
    host::Document d = host::loadDocument(path, &notes);
    for (const std::string& note : notes) terminal().log(fdn::printable(note) + "\n");
    return d;
}

void saveWithNotes(const host::Document& doc, const std::string& path) {
    std::vector<std::string> notes;
    host::saveDocument(doc, path, &notes);
    for (const std::string& note : notes) terminal().log(fdn::printable(note) + "\n");
}

int infoCommand(Run& run) {
    run.want(1, 1);
    const host::Document d = openDocument(run.a.pos[0]);
    printInfo(d, run.a.pos[0]);
    return kExitOk;
}

// The "saved" line comes after the save has returned, so a save that throws never prints it.
int convertCommand(Run& run) {
    run.want(2, 2);
    const host::Document d = openDocument(run.a.pos[0]);
    host::checkSavable(d, run.a.pos[1]);  // a read-only file is refused as a filter's save is
    saveWithNotes(d, run.a.pos[1]);
    std::printf("saved: %s\n", fdn::printable(run.a.pos[1]).c_str());
    return kExitOk;
}

int pluginsCommand(Run& run) {
    run.want(0, 0);
    const host::PluginScan scan = host::scanPlugins(run.o.plugins);
    std::printf("kind\tname\tvendor\tevent\tfile\n");
    for (const auto& p : scan.plugins)
        std::printf("%s\t%s\t%s\t%s\t%s\n", host::kindName(p.kind), fdn::printable(p.name).c_str(),
                    fdn::printable(p.vendor).c_str(), fdn::printable(p.eventID).c_str(), fdn::printable(p.path).c_str());
    // Errors stand beside the plug-ins found, so the table is printed even when some failed. One
    // error is enough for kExitPlugin, so a caller must not take that code for an empty list.
    for (const auto& e : scan.errors) sayError(e);
    return scan.errors.empty() ? kExitOk : kExitPlugin;
}

}  // namespace plughost
