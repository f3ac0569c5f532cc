// The commands that run a plug-in on a document (filter, automate) and its about box.
#include <cstdio>

#include "Plughost.h"
#include "Terminal.h"
#include "host/FilterRun.h"
#include "host/Formats.h"

namespace plughost {
namespace {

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

using DocumentRun = void (*)(Run&, host::Document&, const host::LoadedPlugin&);

// The plug-in NAME of `kind` run by `body` on DOC: the document's new history states, the
// events played and what --undo took back are said; the document is saved after a run
// whose script did not fail.
int runOnDocument(Run& run, PIType kind, DocumentRun body) {
    run.want(2, 2);
    const Args& a = run.a;
    const host::LoadedPlugin& p = run.plugin(a.pos[0], kind);
    host::Document doc = openDocument(a.pos[1]);
    applyDocOptions(doc, a.selection, a.target);
    // Every file the run writes after its work is refused before it, not after.
    if (a.save) host::checkSavable(doc, *a.save);
    for (const auto& out : {a.record, a.eventsFile})
        if (out) host::checkWritable(*out);
    host::Session& s = *run.session;
    s.activeDocument = &doc;
    if (a.play) run.loadScript(*a.play);
    const size_t statesBefore = doc.history.size();
    body(run, doc, p);
    for (size_t k = statesBefore; k < doc.history.size(); ++k) run.answer("history: " + doc.history[k].name);
    if (a.eventsFile) writeEvents(*a.eventsFile, s.played);
    if (a.undo) {
        const std::string name = doc.history.empty() ? std::string() : doc.history.back().name;
        if (!host::Session::undo(doc)) throw host::Error("--undo: the document has no history state to take back");
        run.answer("undone: " + name);
    }
    reportSounds(run);
    const int scriptCode = run.endScript();
    // A run whose script failed did not do what was asked: its document is not saved.
    if (a.save && scriptCode == kExitOk) {
        terminal().progress("saving " + *a.save, 0, 0);
        saveWithNotes(doc, *a.save);
        say("saved: " + *a.save);
    }
    return scriptCode;
}

}  // namespace

int filterCommand(Run& run) {
    return runOnDocument(run, kPIKindFilter, [](Run& run, host::Document& doc, const host::LoadedPlugin& p) {
        host::Session& s = *run.session;
        host::FilterRunOptions fo;
        if (run.played) {
            // A played step runs without its dialog, as an action whose dialog is off.
            fo.descriptor = run.played;
            fo.showDialog = false;
            fo.playInfo = plugInDialogDontDisplay;
        }
        host::FilterOutcome out = host::runFilter(s, doc, p.name, p.main, fo);
        run.answer("result: " + std::to_string(out.result));
        if (run.a.again) {
            host::FilterRunOptions ao;
            ao.showDialog = false;
            ao.playInfo = plugInDialogDontDisplay;
            ao.descriptor = s.plugins[p.name].lastDescriptor;
            out = host::runFilter(s, doc, p.name, p.main, ao);
            run.answer("result: " + std::to_string(out.result));
        }
        if (run.a.record) {
            const auto& last = s.plugins[p.name].lastDescriptor;
            const std::string text = last ? host::toText(*last) : std::string();
            host::writeFileBytes(*run.a.record, std::vector<uint8_t>(text.begin(), text.end()));
            run.answer("recorded: " + *run.a.record);
        }
    });
}

int automateCommand(Run& run) {
    return runOnDocument(run, kPIKindAutomation, [](Run& run, host::Document&, const host::LoadedPlugin& p) {
        const SPErr r = host::runAutomation(*run.session, p.name, p.autoMain);
        run.answer("result: " + std::to_string(static_cast<int>(r)));
    });
}

int aboutCommand(Run& run) {
    run.want(1, 1);
    const host::LoadedPlugin& p = run.plugin(run.a.pos[0]);
    if (run.a.play) run.loadScript(*run.a.play);
    host::Session& s = *run.session;
    const int r = p.kind == kPIKindAutomation ? host::runAutomation(s, p.name, p.autoMain, true)
                                              : host::runAbout(s, p.name, p.main);
    run.answer("result: " + std::to_string(r));
    reportSounds(run);
    return run.endScript();
}

}  // namespace plughost
