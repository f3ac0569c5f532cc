// `controls NAME [DOC]`: runs the plug-in offscreen (a filter or a repeat on DOC) and, as its
// window opens, prints what a script can name in it, one control a line ("WINDOW/NAME",
// the action's name too when it has both, the kind, the text `expect` reads), then ends.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "Plughost.h"
#include "host/FilterRun.h"
#include "host/Formats.h"

#ifdef PLUGHOST_WITH_TOOLKIT
#include <toolkit/HostSession.h>
#include <toolkit/ScriptedUser.h>
#include <toolkit/Window.h>
#endif

namespace plughost {

int controlsCommand(Run& run) {
#ifdef PLUGHOST_WITH_TOOLKIT
    const std::vector<std::string>& pos = run.a.pos;
    run.want(1, 2);
    const host::LoadedPlugin* p = &run.plugin(pos[0]);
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
        host::Document doc = loadDocument(pos[1]);
        s.activeDocument = &doc;
        if (p->kind == kPIKindFilter) host::runFilter(s, doc, p->name, p->main, host::FilterRunOptions{});
        else host::runAutomation(s, p->name, p->autoMain);
    }
    std::printf("%s opened no window\n", p->name.c_str());
    return kExitOk;
#else
    (void)run;
    throw UsageError("this plughost was built without the toolkit, so it cannot list the controls of a window");
#endif
}

}  // namespace plughost
