// Actions and history: the action control suite (play, ids, suspended history) and the
// session's event table and history states.

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "CallbackEdge.h"
#include "host/FilterRun.h"
#include "SuiteInternal.h"

namespace host {
using namespace suite;

namespace {
SPErr acPlay(PIActionDescriptor* result, DescriptorEventID event, PIActionDescriptor descriptor, PIDialogPlayOptions options) {
    Session& s = S();
    if (result) *result = nullptr;
    const Descriptor* in = nullptr;
    if (descriptor) {
        in = s.descriptorOf(descriptor);
        if (!in) return kSPBadParameterError;
    }
    Descriptor reply;
    const SPErr e = s.play(event, in, reply, options);
    if (e == kSPNoError && result) {
        *result = s.newDescriptor(std::move(reply));
        if (!*result) return kSPOutOfMemoryError;
    }
    return e;
}
SPErr acStringIDToTypeID(const char* id, DescriptorTypeID* t) {
    if (!id || !t) return kSPBadParameterError;
    *t = S().typeID(id);
    return kSPNoError;
}
SPErr acTypeIDToStringID(DescriptorTypeID t, char* out, uint32_t n) {
    if (!out || n == 0) return kSPBadParameterError;
    auto name = S().stringID(t);
    if (!name) return errAEParamMissed;
    const size_t k = std::min<size_t>(n - 1, name->size());
    std::memcpy(out, name->data(), k);
    out[k] = 0;
    return kSPNoError;
}
SPErr acSuspendHistory(PIActionReference ref, SuspendHistoryCallback proc, void* context, ASZString name) {
    Session& s = S();
    if (!proc) return kSPBadParameterError;
    if (ref && !gReferences.count(ref)) return kSPBadParameterError;
    std::string title = (name && gStrings.count(name)) ? name->utf8 : std::string("Plug-in");
    if (FilterRun* run = FilterRun::current(); run && run->aboutToChange() != noErr) return kSPOutOfMemoryError;
    const uint64_t before = s.changeCount();
    // The outermost suspension keeps the document as it was, for its one state, and the room
    // for that state: what follows the callback allocates nothing but the way back.
    std::shared_ptr<const Document> snapshot;
    if (s.suspendDepth == 0 && s.activeDocument) {
        snapshot = s.historySnapshot();
        s.activeDocument->history.reserve(s.activeDocument->history.size() + 1);
    }
    ++s.suspendDepth;
    SPErr e;
    try {
        e = proc(context);
    } catch (...) {
        e = kSPBadParameterError;  // an exception must not unwind through the host
    }
    --s.suspendDepth;
    if (s.changeCount() != before && s.suspendDepth == 0 && s.activeDocument) {
        if (e == kSPNoError) {
            s.activeDocument->history.push_back(HistoryState{std::move(title), std::move(snapshot)});
        } else if (snapshot) {
            // All or nothing: a callback that answers an error (a build stopped part-way, a
            // cancel) leaves the document as it was before the suspension, with no state.
            try {
                Document restored = *snapshot;
                restored.history = std::move(s.activeDocument->history);
                *s.activeDocument = std::move(restored);
            } catch (const std::bad_alloc&) {
                // No memory to go back: the changes stay, as a state that undo takes back (in
                // the room reserved for it, so this allocates nothing).
                s.activeDocument->history.push_back(HistoryState{std::move(title), std::move(snapshot)});
            }
        }
    }
    return e;
}

}  // namespace

PSActionControlProcs suite::gControlSuite = {HOST_EDGE(acPlay), HOST_EDGE(acStringIDToTypeID), HOST_EDGE(acTypeIDToStringID),
                                             HOST_EDGE(acSuspendHistory)};
uint32_t Session::typeID(const std::string& id) {
    if (id.size() == 4) return PIFourCC(id[0], id[1], id[2], id[3]);
    auto it = ids_.find(id);
    if (it != ids_.end()) return it->second;
    // FNV-1a with the top bit set never meets a printable four-character code; a collision
    // between two long ids moves on to the next free value.
    uint32_t h = 2166136261u;
    for (unsigned char c : id) h = (h ^ c) * 16777619u;
    h |= 0x80000000u;
    while (names_.count(h)) h = (h + 1) | 0x80000000u;
    ids_[id] = h;
    names_[h] = id;
    return h;
}

std::optional<std::string> Session::stringID(uint32_t t) const {
    auto it = names_.find(t);
    if (it != names_.end()) return it->second;
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        s[i] = static_cast<char>((t >> (24 - 8 * i)) & 0xff);
        if (s[i] < 32 || s[i] > 126) return std::nullopt;
    }
    return s;
}

void Session::registerEvent(const std::string& id, EventHandler h) { registerEvent(typeID(id), std::move(h)); }
void Session::registerEvent(uint32_t id, EventHandler h) { events_[id] = std::move(h); }

// The play's record and its room are made before the event, so that what follows an event
// that ran cannot fail.
SPErr Session::play(uint32_t eventID, const Descriptor* in, Descriptor& reply, PIDialogPlayOptions options) {
    PlayedEvent rec;
    std::optional<std::string> name;
    std::string phase;
    try {
        name = stringID(eventID);
        rec.id = name ? (name->size() == 4 ? fourccText(eventID) : *name) : fourccText(eventID);
        rec.descriptor = in ? toText(*in) : std::string();
        phase = "event " + rec.id;
        played.reserve(played.size() + 1);
    } catch (const std::bad_alloc&) {
        return kSPOutOfMemoryError;
    }
    rec.suspended = suspendDepth > 0;
    reportProgress(phase, static_cast<int64_t>(played.size()) + 1, 0);
    rec.result = playEvent(eventID, name, in, reply, options);
    const SPErr e = rec.result;
    try {
        played.push_back(std::move(rec));
    } catch (const std::bad_alloc&) {
        // Events played inside this one took the room: the event stands, unrecorded.
    }
    return e;
}

SPErr Session::playEvent(uint32_t eventID, const std::optional<std::string>& name, const Descriptor* in, Descriptor& reply,
                         PIDialogPlayOptions options) {
    if (name && (faults.failingEvents.count(*name) || faults.failingEvents.count(fourccText(eventID))))
        return errAEEventFailed;
    auto it = events_.find(eventID);
    if (it == events_.end()) return errAEEventNotHandled;
    // An event played by a filter may change its document: the run's copy of it as it was
    // comes first.
    if (FilterRun* run = FilterRun::current(); run && run->aboutToChange() != noErr) return kSPOutOfMemoryError;
    EventHandler handler = it->second;  // a handler may register further events
    try {
        return handler(*this, in, reply, options);
    } catch (const Error&) {
        return errAEEventFailed;
    } catch (const std::bad_alloc&) {
        return kSPOutOfMemoryError;
    }
}

void Session::documentChanged(const std::string& what, std::shared_ptr<const Document> before) {
    ++changes_;
    if (suspendDepth == 0 && activeDocument) activeDocument->history.push_back(HistoryState{what, std::move(before)});
}

std::shared_ptr<const Document> Session::historySnapshot() const {
    if (!activeDocument) return nullptr;
    auto copy = std::make_shared<Document>();
    std::vector<HistoryState> keep = std::move(activeDocument->history);
    activeDocument->history.clear();
    try {
        *copy = *activeDocument;
    } catch (...) {
        activeDocument->history = std::move(keep);
        throw;
    }
    activeDocument->history = std::move(keep);
    return copy;
}

bool Session::undo(Document& doc) {
    if (doc.history.empty() || !doc.history.back().before) return false;
    std::vector<HistoryState> keep = std::move(doc.history);
    std::shared_ptr<const Document> before = keep.back().before;
    keep.pop_back();
    doc = *before;
    doc.history = std::move(keep);
    return true;
}

}  // namespace host
