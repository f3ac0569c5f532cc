// `controls NAME [DOC]`: runs the plug-in offscreen (a filter or a repeat on DOC), presses
// every button of each window it opens (the toolkit's window explorer) and prints what a
// script can name in each window, one control a line ("WINDOW/NAME", the action's name too
// when it has both, the kind, the text `expect` reads, a pop-up's items), with the play lines
// that open the window. On a display (PLUGHOST_ON_SCREEN=1, for the test of windows on a
// small screen) each window and control also says where it is on the screen.
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <foundation/Printable.h>

#include "Plughost.h"
#include "host/FilterRun.h"
#include "host/Formats.h"

#ifdef PLUGHOST_WITH_TOOLKIT
#include <toolkit/Application.h>
#include <toolkit/Foundation.h>
#include <toolkit/ScriptedUser.h>
#endif

namespace plughost {

#ifdef PLUGHOST_WITH_TOOLKIT
namespace {

// " at X Y W H", screen coordinates (y up), when the windows are on a display.
std::string placeOf(const tk::Rect& r) {
    if (tk::isOffscreen()) return {};
    char b[96];
    std::snprintf(b, sizeof b, " at %ld %ld %ld %ld", std::lround(r.x()), std::lround(r.y()), std::lround(r.width()),
                  std::lround(r.height()));
    return b;
}

void printWindow(const tk::script::WindowFound& w) {
    std::vector<std::string> names;
    size_t nameWidth = 0, kindWidth = 0;
    for (const auto& c : w.controls) {
        names.push_back(w.name + "/" + c.name + (c.alias.empty() ? "" : " (" + c.alias + ")"));
        nameWidth = std::max(nameWidth, names.back().size());
        kindWidth = std::max(kindWidth, c.kind.size());
    }
    std::printf("window %s: %zu controls", w.name.c_str(), w.controls.size());
    if (!tk::isOffscreen())
        std::printf(",%s on a screen whose free area is%s", placeOf(w.outerFrame).c_str(), placeOf(w.freeArea).c_str());
    std::printf("\n");
    std::string reach;
    for (const std::string& line : w.reach) reach += (reach.empty() ? "" : ", ") + line;
    if (!reach.empty()) std::printf("  opened by: %s\n", reach.c_str());
    for (size_t k = 0; k < w.controls.size(); ++k) {
        const tk::script::ControlName& c = w.controls[k];
        std::string text = c.text;
        std::replace(text.begin(), text.end(), '\n', ' ');
        // What a control shows may be a file's or a layer's name.
        std::printf("  %-*s  %-*s  \"%s\"%s\n", int(nameWidth), names[k].c_str(), int(kindWidth), c.kind.c_str(),
                    fdn::printable(text).c_str(), placeOf(c.onScreen).c_str());
        if (c.items.empty()) continue;
        std::string items;
        for (const std::string& item : c.items) items += (items.empty() ? "\"" : " \"") + fdn::printable(item) + "\"";
        std::printf("      items: %s\n", items.c_str());
    }
}

// The presses save preferences, layouts and the host's registry: they go into a copy of
// the home (of an empty one without --home), removed at the end, so that the windows open as
// the designer left them and listing them changes nothing of the designer's.
struct OwnHome {
    std::string dir;
    explicit OwnHome(Run& run) {
        namespace fs = std::filesystem;
        std::string tmpl = (fs::temp_directory_path() / "plughost-controls-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) throw PluginError("cannot make a folder for the run in " + tmpl);
        dir = tmpl;
        if (!run.o.home.empty()) copyHome(run.o.home);
        rootStandardFolders(dir);
        run.session.reset();
        run.startSession();
    }
    ~OwnHome() {
        std::error_code ec;
        if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }

private:
    // Folders, files and links; the host's runtime folder and sockets or pipes hold nothing a
    // window reads.
    void copyHome(const std::string& home) {
        namespace fs = std::filesystem;
        std::error_code ec;
        auto failed = [&](const fs::path& what) {
            const std::string why = ec.message();
            remove_all(fs::path(dir), ec);
            dir.clear();
            throw PluginError("cannot copy " + what.string() + " for the run (" + why + ")");
        };
        fs::recursive_directory_iterator it(home, ec), end;
        if (ec) failed(home);
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path to = fs::path(dir) / fs::relative(it->path(), home, ec);
            const fs::file_status st = it->symlink_status(ec);
            if (it.depth() == 0 && it->path().filename() == ".runtime") {
                it.disable_recursion_pending();
            } else if (fs::is_directory(st)) {
                fs::create_directory(to, ec);
            } else if (fs::is_regular_file(st)) {
                fs::copy_file(it->path(), to, ec);
            } else if (fs::is_symlink(st)) {
                fs::copy_symlink(it->path(), to, ec);
            }
            if (ec) failed(it->path());
        }
        if (ec) failed(home);
    }
};

}  // namespace
#endif

int controlsCommand(Run& run) {
#ifdef PLUGHOST_WITH_TOOLKIT
    const std::vector<std::string>& pos = run.a.pos;
    run.want(1, 2);
    const host::LoadedPlugin* p = &run.plugin(pos[0]);
    const bool onDocument = p->kind == kPIKindFilter || p->kind == kPIKindAutomation;
    if (onDocument != (pos.size() == 2))
        throw UsageError(onDocument ? "controls " + p->name + " needs a document to open on" : "controls " + p->name + " takes no document");
    std::optional<host::Document> doc;
    if (onDocument) doc = openDocument(pos[1]);  // a document that cannot be read is said before any run
    OwnHome home(run);
    host::Session& s = *run.session;
    // The explorer presses and types what it finds; what a window then says of those runs
    // (a colour count taken) is not the list asked for.
    const tk::OutcomeHook told = tk::setOutcomeHook(nullptr);
    // Each run ends with a button that ends the main window (OK, Cancel) or with the explorer
    // done; the next run goes on with the buttons left, on the document as it was.
    tk::script::beginExploring();
    for (;;) {
        tk::script::reset();
        tk::script::exploreThisRun();
        if (tk::script::explorationDone()) break;
        if (p->kind == kPIKindPicker) {
            const uint16_t comps[4] = {0, 0, 0, 0};
            host::runPicker(s, p->name, p->main, plugIncolorServicesRGBSpace, comps);
            continue;
        }
        host::Document d = *doc;
        s.activeDocument = &d;
        if (p->kind == kPIKindFilter) host::runFilter(s, d, p->name, p->main, host::FilterRunOptions{});
        else host::runAutomation(s, p->name, p->autoMain);
        s.activeDocument = nullptr;
    }
    tk::script::reset();
    tk::setOutcomeHook(told);
    const std::vector<tk::script::WindowFound> found = tk::script::windowsFound();
    for (const auto& w : found) printWindow(w);
    if (found.empty()) std::printf("%s opened no window\n", p->name.c_str());
    return kExitOk;
#else
    (void)run;
    throw UsageError("this plughost was built without the toolkit, so it cannot list the controls of a window");
#endif
}

}  // namespace plughost
